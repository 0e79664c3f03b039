#!/bin/sh
# Makes the README's pictures (docs/pictures/*.png) again from the program of
# this checkout, run on its own Xvfb: a lesson slide as the desktop, the card,
# the frozen board with a ring, a rectangle, a line and an arrow, a note, and
# the desktop after Esc.
#   ./scripts/readme-pictures.sh [BUILD_DIR]   (default: build)
# Needs what the end-to-end tests need (./scripts/deps.sh test) and a build
# configured with -DVELLICOR_E2E=ON.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$here/build"}
cmake --build "$build" --target vellicor_readme_pictures vellicor
mkdir -p "$here/docs/pictures"
"$build/tests/e2e/vellicor_readme_pictures" "$here/docs/pictures"
