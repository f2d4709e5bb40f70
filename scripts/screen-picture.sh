#!/usr/bin/env bash
# Draws doc/screen.svg, the picture at the top of the README, from the
# program's own start-up screen; the test screen_picture fails until the
# picture is drawn again after the screen has changed.
# Usage: scripts/screen-picture.sh [BUILD_DIR]   (default build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake --build "$build" --target screen_picture
"$build/doc/screen_picture" > doc/screen.svg
echo "doc/screen.svg drawn"
