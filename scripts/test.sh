#!/usr/bin/env bash
# Installs what is missing, builds Vellicor with its tests and runs every test:
# the offscreen unit and widget tests and the end-to-end runs, each of which
# starts its own Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs="$(nproc)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLICOR_E2E=ON >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"
