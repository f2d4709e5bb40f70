#!/usr/bin/env bash
# Fuzzes the whole front end over the in-memory platform (fuzz/frontend_fuzz.cpp)
# for a bounded time.
#   scripts/fuzz-frontend.sh [seconds]      (default 60)
set -euo pipefail
# shellcheck source=scripts/console-fuzzing.sh
source "$(dirname "${BASH_SOURCE[0]}")/console-fuzzing.sh"

# Seeds, each a script as the target reads it: control bytes and pieces.
seed_corpus() {
  seed() { printf "$2" > "$1/seed-$3"; }
  # Esc at once; Enter at once.
  seed "$1" '\x01\x1b' esc
  seed "$1" '\x01\r' enter
  # Click {filespec}, type, Enter, click two switches, the hint, Esc.
  seed "$1" '\xc0\x01\x45*.EXE\r\xc0\x06\xc0\x14\xc0\x02\xa1\x1b' field
  # Click the redirect target, paste into it, a control code, Enter.
  seed "$1" '\xc0\x03\xe6OUT\r\nX\x02\x0c\x01\r\xc1\x00\x05\x05' paste
  # A flood of keys and mouse reports, a resize, a suspend, then Esc.
  seed "$1" '\x1fabcdefghijklmnopqrstuvwxyz01234\x1f\x1b[<0;5;24M\x1b[<0;5;24mqqqqqqqqqqq\xf0\xf1\xf2\x61\x1b' flood
  # Too small for a while (a click meanwhile), large enough again, a field.
  seed "$1" '\xf4\xc0\x04\xf4\xc0\x01\x43AB\r\x01\x1b' resize
}

# Long scripts (floods, many clicks) from the start rather than after
# libFuzzer's slow growth of the length.
run_console_fuzzer frontend_fuzz "${1:-60}" -max_len=1024 -len_control=0
