#!/usr/bin/env bash
# Installs what building and running need, builds Vellicor and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh build run
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLICOR_E2E=OFF >/dev/null
cmake --build build -j"$(nproc)" --target vellicor
exec ./build/vellicor "$@"
