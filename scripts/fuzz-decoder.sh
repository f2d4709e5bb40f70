#!/usr/bin/env bash
# Builds the key decoder's libFuzzer target (scripts/build-fuzzers.sh) and runs
# it for a bounded time.
#   scripts/fuzz-decoder.sh [seconds]      (default 60)
# Exits nonzero if the fuzzer finds a crash, a failed check or a leak.
set -euo pipefail

# shellcheck source=scripts/build-fuzzers.sh
source "$(dirname "${BASH_SOURCE[0]}")/build-fuzzers.sh"

seconds="${1:-60}"
build_fuzz_targets key_decoder_fuzz
build="$fuzz_build/decoder"
mkdir -p "$build/corpus"

# A few seeds, each a control byte (length in the low bits) and its piece.
seed() { printf "$2" > "$build/corpus/seed-$1"; }
seed keys '\x1fab\x1b[A\x1bOP\x1b[15;5~\x1b[[A\x1b\x1b[B\r'
seed mouse '\x1f\x1b[<0;10;5M\x1b[<64;3;4m\x1b[M !!\x1b[32;1;1M'
seed rxvt '\x1f\x1b[2$\x1b[5^\x1b[3@\x1bOa\x1b[a\x1b[25~\x1b\t'
seed utf8 '\x1f\xc3\xa9\xe2\x94\x82\xf0\x9f\x98\x80\xc3x\x1b\xc3\xa9'
seed timing '\xe1\x1b\xc2\x1bx\xa3\x1b[1\xe0\x01\x1b'

start=$(date +%s)
status=0
"$fuzz_bin/key_decoder_fuzz" -max_total_time="$seconds" -max_len=4096 \
  -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$build/" "$build/corpus" 2> "$build/fuzz.log" || status=$?
elapsed=$(( $(date +%s) - start ))

if [ "$status" -ne 0 ]; then
  grep -E -A 30 'check failed|ERROR|deadly signal' "$build/fuzz.log" | head -n 60 || true
fi
grep -E '^Done|^stat::' "$build/fuzz.log" || true
runs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$build/fuzz.log" |
       grep -oE '[0-9]+$' || echo unknown)
echo "key_decoder_fuzz: $runs executions in ${elapsed}s, exit status $status"
if [ "$status" -ne 0 ]; then
  echo "key_decoder_fuzz: FINDING - see $build/fuzz.log and $build/crash-*" >&2
  exit 1
fi
