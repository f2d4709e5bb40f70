#!/usr/bin/env bash
# Builds the unpacking fuzzer (scripts/build-fuzzers.sh) and runs it once
# per decoder for a bounded time, corpora and logs in their own folder:
#   raw      whole files, any family (seeded with the packed samples)
#   lzexe    an LZEXE stream behind a built header and decoder variables
#   pklite   a PKLITE stream, table and registers, every form
#   exepack  an EXEPACK image behind its variables
#   diet     a DIET stream between its mover and decoder, every form
#   apack    an aPACK COM stream behind its decoder's first instructions
#   wwpack   a WWPACK stream between its stub and decoder (the output's
#            tail run as its relocator)
#   scripts/fuzz-unpack.sh [SECONDS]      default 120
# The seven run two at a time (the last alone), each for a quarter of
# SECONDS, so the whole run takes about SECONDS.  Exits non-zero
# when the build fails or a run finds a crash, a broken bound or a leak.
set -euo pipefail

secs="${1:-120}"
each=$(( secs / 4 > 0 ? secs / 4 : 1 ))
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${UNPACK_FUZZ_BUILD:-$root/build-fuzz-unpack}"
modes=(raw lzexe pklite exepack diet apack wwpack)

mkdir -p "$build/artifacts"
# shellcheck source=scripts/build-fuzzers.sh
source "$root/scripts/build-fuzzers.sh"
build_fuzz_targets unpack_fuzz

# Seeds: the packed samples beside the project, whole for the raw mode,
# and as they are for the others (their first byte only picks a form).
seeds="$build/seeds"
rm -rf "$seeds"
mkdir -p "$seeds"
samples="$root/../shared/samples"
n=0
for f in "$samples"/unpack-pairs/*.exe "$samples"/unpack-pairs/*.EXE "$samples"/unpack-pairs/*.bin \
         "$samples"/real-dos/* "$samples"/real-dos-2/*; do
    [ -f "$f" ] || continue
    case "$f" in *.tsv|*.md) continue ;; esac
    { printf '\x00'; head -c 65536 "$f"; } > "$seeds/s$n"
    n=$((n + 1))
done
[ "$n" -gt 0 ] || { echo "fuzz-unpack: $samples missing, no seeds"; printf '\x00MZ' > "$seeds/mz"; }

run_one() {
    local i="$1" m="${modes[$1]}" corpus="$build/corpus/${modes[$1]}"
    mkdir -p "$corpus"
    UNPACK_FUZZ_MODE="$i" "$fuzz_bin/unpack_fuzz" -max_total_time="$each" -max_len=65536 \
        -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$build/artifacts/$m-" \
        -print_final_stats=1 "$corpus" "$seeds" > "$build/$m.log" 2>&1
}

status=0
for pair in "0 1" "2 3" "4 5" "6"; do
    pids=()
    for i in $pair; do
        run_one "$i" &
        pids+=($!)
    done
    k=0
    for i in $pair; do
        m="${modes[$i]}"
        if wait "${pids[$k]}"; then
            echo "fuzz-unpack: $m: $(grep -E '^stat::number_of_executed_units' "$build/$m.log" | awk '{print $2}') runs in ${each} s, no fault"
        else
            echo "fuzz-unpack: $m FAILED; its log:"
            tail -60 "$build/$m.log"
            status=1
        fi
        k=$((k + 1))
    done
done
exit "$status"
