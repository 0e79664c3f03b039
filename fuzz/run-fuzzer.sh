#!/usr/bin/env bash
# Builds the fuzz target with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs it for a bounded time.
# Usage: fuzz/run-fuzzer.sh [seconds, default 120]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-120}"
command -v clang++ >/dev/null || { echo "clang++ is needed (apt-get install clang libclang-rt-14-dev)"; exit 1; }
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DVELLICOR_FUZZ=ON -DVELLICOR_E2E=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target fuzz_input
mkdir -p build-fuzz/corpus
LSAN_OPTIONS="suppressions=$(pwd)/tests/lsan.supp" \
  ./build-fuzz/fuzz/fuzz_input -artifact_prefix=build-fuzz/ -max_total_time="$seconds" -max_len=4096 -timeout=20 build-fuzz/corpus
