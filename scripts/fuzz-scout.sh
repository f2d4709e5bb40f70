#!/usr/bin/env bash
# Builds the checker's libFuzzer targets (scripts/build-fuzzers.sh) and runs
# them for a bounded time, their corpora and logs in their own folder:
#   scout_fuzz          the analyser, seeded with generated and real samples
#   scout_cli_fuzz      the command line
#   scout_names_fuzz    DOS name matching and the escaping of names
#   scout_listing_fuzz  the listing: no control byte in its output
#   scripts/fuzz-scout.sh [SECONDS]      default 120
# The four run two at a time, each for half of SECONDS, so the whole run
# takes about SECONDS.  Exits non-zero when the build fails or a fuzzer
# finds a crash, a failed check or a leak.
set -euo pipefail

secs="${1:-120}"
each=$(( secs / 2 > 0 ? secs / 2 : 1 ))
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${SCOUT_FUZZ_BUILD:-$root/build-fuzz-scout}"
targets=(scout_fuzz scout_cli_fuzz scout_names_fuzz scout_listing_fuzz)

mkdir -p "$build/artifacts"

# The fuzzers and the sample writer (for the seeds), from the fuzzing build.
# shellcheck source=scripts/build-fuzzers.sh
source "$root/scripts/build-fuzzers.sh"
build_fuzz_targets "${targets[@]}" scout_write_samples

seeds="$build/seeds"
rm -rf "$seeds"
mkdir -p "$seeds"/{scout_fuzz,scout_cli_fuzz,scout_names_fuzz,scout_listing_fuzz}

# The analyser: small headers of each kind, the generated samples of the
# tests, the real DOS samples (../shared beside the project) and programs
# installed here.  The first byte picks the name: 1 COM, 2 EXE.
a="$seeds/scout_fuzz"
printf '\x02MZ\x50\x00\x02\x00\x00\x00\x02\x00\x00\x00\xff\xff\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x1c\x00\x00\x00LZ91' > "$a/mz"
printf '\x01\xe9\x10\x00\x50\x9c\xfc\xbe\x00\x01\x8b\xfe\x8c\xc8\x05\x00\x10' > "$a/com"
printf '\x00\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00' > "$a/elf"
add_sample() {  # FILE: as a seed, the selector from its name
    local f="$1" sel='\x00'
    case "${f,,}" in *.com) sel='\x01' ;; *.exe) sel='\x06' ;; esac
    { printf "$sel"; head -c 16384 "$f"; } > "$a/$(basename "$f" | tr -c 'A-Za-z0-9._\n-' '_')"
}
generated="$build/generated"
rm -rf "$generated"
"$fuzz_build/cmake/tests/scout/scout_write_samples" "$generated" > /dev/null
for f in "$generated"/*; do add_sample "$f"; done
real="$root/../shared/samples/real-dos"
if [ -d "$real" ]; then
    for f in "$real"/*; do [ "$(basename "$f")" = LABELS.tsv ] || add_sample "$f"; done
else
    echo "fuzz-scout: $real missing, the analyser is seeded without the real samples"
fi
for f in /usr/share/clamav-testfiles/clam.exe /usr/share/clamav-testfiles/clam-upx.exe \
         /usr/share/clamav-testfiles/clam-wwpack.exe /usr/share/clamav-testfiles/clam-petite.exe \
         /usr/share/clamav-testfiles/clam-mew.exe /usr/share/clamav-testfiles/clam-upack.exe \
         /usr/share/clamav-testfiles/clam-aspack.exe /usr/share/clamav-testfiles/clam-pespin.exe; do
    [ -f "$f" ] && add_sample "$f"
done
if [ -f /usr/lib/loadlin/loadlin.exe.gz ]; then
    { printf '\x06'; gzip -dc /usr/lib/loadlin/loadlin.exe.gz; } > "$a/loadlin"
fi

# The command line: words parted by NUL.
c="$seeds/scout_cli_fuzz"
printf '/C/L\0games\0/N' > "$c/options"
printf '/CLL\0/Q\0/?\0-x\0*.EXE\0/M' > "$c/typos"
printf -- '--help\0/usr/bin\0-cl-cp\0/T/V/R' > "$c/paths"

# Names: pattern, NUL, name.
n="$seeds/scout_names_fuzz"
printf 'A?.COM\0a.com' > "$n/question"
printf '*.*\0README' > "$n/stars"
printf 'P*G.E?E\0T\033]0;x\007.EXE' > "$n/control"
printf '*.\0\xc3\x84RGER\xff\xe6\xbc\xa2.' > "$n/utf8"

# The listing: options byte, then name, folder, version, detail, bytes.
l="$seeds/scout_listing_fuzz"
printf '\x01T\033]0;x\007.COM\0F\tG\0v\0312\0d\n\0MZ' > "$l/redirect"
printf '\x06\xe6\xbc\xa2\xc2\x9b.EXE\0\xff\0\0\0\xe9\x10\x00' > "$l/wide"
printf '\x1bPLAIN.EXE\0dir\0\0\0' > "$l/plain"

run_one() {
    local t="$1" corpus="$build/corpus/$1"
    mkdir -p "$corpus"
    "$fuzz_bin/$t" -max_total_time="$each" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$build/artifacts/$t-" -print_final_stats=1 "$corpus" "$seeds/$t" \
        > "$build/$t.log" 2>&1
}

status=0
for pair in "0 1" "2 3"; do
    pids=()
    for i in $pair; do
        run_one "${targets[$i]}" &
        pids+=($!)
    done
    for i in 0 1; do
        t="${targets[$(echo "$pair" | cut -d' ' -f$((i + 1)))]}"
        if wait "${pids[$i]}"; then
            echo "fuzz-scout: $t: $(grep -E '^stat::number_of_executed_units' "$build/$t.log" | awk '{print $2}') runs in ${each} s, no fault"
        else
            echo "fuzz-scout: $t FAILED; its log:"
            tail -60 "$build/$t.log"
            status=1
        fi
    done
done
exit "$status"
