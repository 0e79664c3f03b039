#!/usr/bin/env bash
# Installs what is missing, builds Vellicor with its tests and runs every test:
# the offscreen unit and widget tests, the end-to-end runs (each starts its
# own Xvfb) and the package test. Then the portable build (no X11 and no
# Wayland code: the core, the options dialog, and the unit tests and
# benchmarks that need neither) with its unit tests. Then the first build again with
# AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer; any report
# fails the run.
# VELLICOR_NO_SANITIZE=1 skips the sanitizer build; VELLICOR_WERROR=1 (as CI
# sets it) turns compiler warnings into errors.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test
jobs="$(nproc)"
werror="-DVELLICOR_WERROR=${VELLICOR_WERROR:-0}"
root="$(pwd)"

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLICOR_E2E=ON "$werror" >/dev/null
cmake --build build -j"$jobs"
# The end-to-end tests drive real X servers and compositors on a machine
# that runs two of them at once; one that fails is run once more, and only a
# second failure fails the run. A test that needed the second run is a fault
# all the same (of the test or of the program): the end of the run names
# each one, whatever the outcome.
second_runs() {
  # ctest reports a failed run as "Test #N: name ....***Failed" (or
  # ***Timeout, ***Exception) and a run that passed as "... Passed".
  awk '
    match($0, /Test +#[0-9]+: [^ ]+ /) {
      name = substr($0, RSTART, RLENGTH)
      sub(/^Test +#[0-9]+: /, "", name)
      sub(/ $/, "", name)
      if ($0 ~ /\*\*\*/) failed[name] = 1
      else if ($0 ~ / Passed +[0-9.]+ sec/ && (name in failed)) again[name] = 1
    }
    END { for (n in again) print n }' "$1" | sort
}
logs=()
report() {
  local status=$? log names
  for log in "${logs[@]}"; do
    [ -f "$log" ] || continue
    names="$(second_runs "$log")"
    if [ -n "$names" ]; then
      echo "Passed only on their second run ($log):"
      printf '  %s\n' $names
    else
      echo "No test needed a second run ($log)."
    fi
  done
  exit "$status"
}
trap report EXIT
logs+=("build/ctest-output.log")
ctest --test-dir build --output-on-failure -j"$jobs" --repeat until-pass:2 2>&1 | tee build/ctest-output.log

# Without the platform code: what another platform's build would start from,
# with the other options as a porter's first configure has them (the
# end-to-end tests and the benchmarks that need X11 or Wayland leave
# themselves out).
cmake -S . -B build-portable -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLICOR_X11=OFF -DVELLICOR_WAYLAND=OFF \
  "$werror" >/dev/null
cmake --build build-portable -j"$jobs"
ctest --test-dir build-portable --output-on-failure -j"$jobs" -L unit 2>&1 | tee build-portable/ctest-output.log

if [ "${VELLICOR_NO_SANITIZE:-}" != 1 ]; then
  cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLICOR_SANITIZE=ON -DVELLICOR_E2E=ON \
    -DVELLICOR_BENCH=OFF "$werror" >/dev/null
  cmake --build build-sanitize -j"$jobs"
  logs+=("build-sanitize/ctest-output.log")
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0" \
    ctest --test-dir build-sanitize --output-on-failure -j"$jobs" -LE package --repeat until-pass:2 2>&1 \
    | tee build-sanitize/ctest-output.log
fi
