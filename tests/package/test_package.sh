#!/usr/bin/env bash
# Builds the Debian package, checks its contents and declared dependencies,
# then starts the packaged program the way its desktop entry does, on a
# private Xvfb, and waits for its window.
# Usage: test_package.sh <build dir>
set -euo pipefail
build="$1"
work="$(mktemp -d)"
xvfb=""
cleanup() {
  [ -n "${app:-}" ] && kill "$app" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/out" >/dev/null)
deb="$(ls "$work"/out/vellicor_*.deb)"

contents="$(dpkg-deb -c "$deb")"
for f in ./usr/bin/vellicor ./usr/share/applications/vellicor.desktop \
         ./usr/share/man/man1/vellicor.1.gz ./usr/share/metainfo/org.vellicor.Vellicor.metainfo.xml \
         ./usr/share/icons/hicolor/{16x16,24x24,32x32,48x48,64x64,128x128,256x256}/apps/vellicor.png; do
  grep -qF " $f" <<<"$contents" || fail "package lacks $f"
done

# The program the executable loads, in the library folder.
grep -qE " \./usr/lib/(.*/)?vellicor/vellicor-program\.so\$" <<<"$contents" || fail "package lacks vellicor-program.so"

depends="$(dpkg-deb -f "$deb" Depends)"
for d in libqt6widgets6 libqt6gui6 libqt6core6 libxcb-shm0 qt6-qpa-plugins fonts-wqy-zenhei; do
  grep -q "$d" <<<"$depends" || fail "package does not depend on $d: $depends"
done
# Every dependency can be met from this machine's package sources.
apt-get install -s -q "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "dependencies cannot be met"; }

mkdir "$work/root"
dpkg-deb -x "$deb" "$work/root"
desktop="$work/root/usr/share/applications/vellicor.desktop"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$desktop" || fail "desktop entry is not valid"
fi
grep -q '^Name\[zh_CN\]=' "$desktop" || fail "desktop entry has no Chinese name"
grep -q '^Comment\[zh_CN\]=' "$desktop" || fail "desktop entry has no Chinese comment"
# The Exec line of the entry itself, then those of its actions.
exec_of() { sed -n "/^\[$1\]\$/,/^\[/s/^Exec=//p" "$desktop"; }
exec_line="$(exec_of 'Desktop Entry')"
# KWin lets only a program whose entry names its executable by full path take
# screenshots, so every Exec is the installed path.
[ "$exec_line" = /usr/bin/vellicor ] || fail "unexpected Exec line: $exec_line"
[ -x "$work/root$exec_line" ] || fail "the Exec line does not name the packaged program"
grep -q '^Actions=Board;Quit;$' "$desktop" || fail "desktop entry lacks its actions"
[ "$(exec_of 'Desktop Action Board')" = "/usr/bin/vellicor --board" ] || fail "the Board action does not run vellicor --board"
[ "$(exec_of 'Desktop Action Quit')" = "/usr/bin/vellicor --quit" ] || fail "the Quit action does not run vellicor --quit"
[ "$(grep -c '^Name\[zh_CN\]=' "$desktop")" = 3 ] || fail "an action has no Chinese name"

version="$(dpkg-deb -f "$deb" Version)"
packaged="$work/root/usr/bin/vellicor"

# The manual page: it renders without a warning, man-db finds its name line,
# it is of this version, and it documents every option that --help names.
manual="$work/root/usr/share/man/man1/vellicor.1.gz"
warnings="$(zcat "$manual" | groff -man -ww -z 2>&1)" || fail "groff cannot render the manual page"
[ -z "$warnings" ] || fail "the manual page renders with warnings: $warnings"
lexgrog "$manual" | grep -q 'vellicor - ' || fail "the manual page has no NAME line for lexgrog"
zcat "$manual" | grep -q "^\.TH VELLICOR 1 .*\"Vellicor $version\"" || fail "the manual page is not of version $version"
page="$(MANWIDTH=200 man -l "$manual" 2>/dev/null)"
options="$(env -u DISPLAY -u WAYLAND_DISPLAY "$packaged" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u)"
[ -n "$options" ] || fail "the packaged program's --help names no option"
for o in $options; do
  grep -qF -- "$o" <<<"$page" || fail "the manual page does not document $o"
done
for m in Show Board BoardOn Dock Quit vellicor.conf XDG_RUNTIME_DIR VELLICOR_NO_MITSHM 'EXIT STATUS'; do
  grep -qF -- "$m" <<<"$page" || fail "the manual page does not mention $m"
done

# The AppStream metainfo: valid, of this version, and launching the
# package's own desktop entry.
metainfo="$work/root/usr/share/metainfo/org.vellicor.Vellicor.metainfo.xml"
appstreamcli validate --no-net "$metainfo" >"$work/appstream.log" 2>&1 \
  || { cat "$work/appstream.log" >&2; fail "the metainfo is not valid"; }
grep -qF "<release version=\"$version\"" "$metainfo" || fail "the metainfo's release is not $version"
launchable="$(sed -n 's|.*<launchable type="desktop-id">\(.*\)</launchable>.*|\1|p' "$metainfo")"
[ -f "$work/root/usr/share/applications/$launchable" ] || fail "the metainfo launches '$launchable', which the package lacks"
grep -qF "<id>org.vellicor.Vellicor</id>" "$metainfo" || fail "the metainfo's id is not org.vellicor.Vellicor, the bus name"

# The translations the package carries: built into the program, one
# vellicor_<locale>.qm for each translations/*.ts (rcc keeps resource names
# as UTF-16, which strings -eb reads).
module="$(find "$work/root/usr/lib" -name vellicor-program.so | head -n 1)"
resources="$(strings -a -eb "$module")"
for ts in "$(dirname "$0")"/../../translations/*.ts; do
  qm="$(basename "$ts" .ts).qm"
  grep -qF "$qm" <<<"$resources" || fail "the packaged program lacks the translation $qm"
done

n=150
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
export DISPLAY=":$n"
QT_QPA_PLATFORM=xcb "$work/root$exec_line" >/dev/null 2>&1 &
app=$!
for _ in $(seq 100); do
  if xwininfo -root -tree 2>/dev/null | grep -q '"Form1": .*159x233+857+468'; then
    echo "packaged program started and showed its docked window"
    exit 0
  fi
  kill -0 "$app" 2>/dev/null || fail "packaged program exited"
  sleep 0.1
done
xwininfo -root -tree >&2 || true
fail "no docked Form1 window from the packaged program"
