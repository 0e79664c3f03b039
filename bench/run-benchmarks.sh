#!/usr/bin/env bash
# Runs the benchmarks on Xvfb at 1920 x 1080 and 3840 x 2160 and prints the
# figures. Build first (cmake --build build). Programs named after the build
# folder (for instance an earlier build of vellicor) are measured beside this
# build's, run for run, so that a busy machine weighs on all of them alike.
# Usage: bench/run-benchmarks.sh [build dir] [other vellicor...]
set -uo pipefail
build="${1:-build}"
shift || true
runs="${BENCH_RUNS:-5}"
for b in bench_gestures bench_memory bench_lectern bench_lesson; do
  [ -x "$build/bench/$b" ] && "$build/bench/$b" 2>/dev/null
done
for size in 1920x1080 3840x2160; do
  n=70
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 "${size}x24" -nolisten tcp -noreset >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  [ -x "$build/bench/bench_snapshot" ] && DISPLAY=":$n" "$build/bench/bench_snapshot" 2>/dev/null
  [ -x "$build/bench/bench_view" ] && DISPLAY=":$n" "$build/bench/bench_view" 2>/dev/null
  DISPLAY=":$n" "$build/bench/bench_board" "$runs" "$@" "$build/vellicor" 2>/dev/null
  DISPLAY=":$n" "$build/bench/bench_instance" "$build/vellicor" "$build/bench/bench_qtstart" 5 "$@" 2>/dev/null
  kill "$xvfb"; wait "$xvfb" 2>/dev/null
done
# Under compositing managers (most X11 desktops run one all the time) the
# copy waits until the screen no longer shows the card: a frame or two, or
# a whole fade (about 330 ms for both fading ones). Each compositor at both
# sizes, double-click -> board and the clear key among bench_board's figures.
for size in 1920x1080 3840x2160; do
  for compositor in "xcompmgr" "xcompmgr -f" "picom --config /dev/null --backend xrender" \
    "picom --config /dev/null --backend xrender --fading"; do
    command -v "${compositor%% *}" >/dev/null || continue
    n=70
    while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
    Xvfb ":$n" -screen 0 "${size}x24" -nolisten tcp -noreset >/dev/null 2>&1 &
    xvfb=$!
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
    # shellcheck disable=SC2086 # the command line is split on purpose
    DISPLAY=":$n" $compositor >/dev/null 2>&1 &
    cm=$!
    sleep 1
    echo "under $compositor at $size:"
    DISPLAY=":$n" "$build/bench/bench_board" "$runs" "$@" "$build/vellicor" 2>/dev/null
    # `vellicor --board` goes the double-click's way once the running program
    # has the request.
    if [ "$size" = 1920x1080 ]; then
      DISPLAY=":$n" "$build/bench/bench_instance" "$build/vellicor" "$build/bench/bench_qtstart" "$runs" "$@" \
        2>/dev/null
    fi
    kill "$cm"; wait "$cm" 2>/dev/null
    kill "$xvfb"; wait "$xvfb" 2>/dev/null
  done
done
# Wayland: headless sway at both sizes (starts its own sessions); then the
# board on headless GNOME Shell (needs root for its namespace) and KWin, the
# first after the program's start and later ones.
if [ -x "$build/bench/bench_wayland" ]; then
  "$build/bench/bench_wayland" 2>/dev/null
  "$build/bench/bench_wayland" --gnome "$runs" 2>/dev/null
  "$build/bench/bench_wayland" --kde "$runs" 2>/dev/null
fi
