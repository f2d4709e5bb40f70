#!/usr/bin/env bash
# Fuzzes the renderer against the test terminal (fuzz/render_fuzz.cpp) for
# a bounded time.
#   scripts/fuzz-render.sh [seconds]      (default 60)
set -euo pipefail
# shellcheck source=scripts/console-fuzzing.sh
source "$(dirname "${BASH_SOURCE[0]}")/console-fuzzing.sh"

# Seeds: UTF-8 or not, then runs of cells, cursor moves, updates, upsets.
seed_corpus() {
  seed() { printf "$2" > "$1/seed-$3"; }
  seed "$1" '\x01\x03\x00\x00A\x07B\x0fC\x1e\x01\x4f\xe0\xc1\x15\x0e\xe0' utf8
  seed "$1" '\x00\x03\x07\xcf\xb3\x1f\x82\x47\xdb\x70\x01\x10\xe0\xe2\x05\x05\x01\xe0' plain
  seed "$1" '\x01\x3f\x07\xc0ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn\xe0\xe1\x03\x04\xe0' wrap
}

run_console_fuzzer render_fuzz "${1:-60}"
