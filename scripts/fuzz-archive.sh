#!/usr/bin/env bash
# Builds the fuzzer of archive and disk-image walking (scripts/build-fuzzers.sh)
# and runs it for a bounded time, from seeds of every format made with the
# tools at hand; its corpus and findings stay in a folder of its own.
#   scripts/fuzz-archive.sh [SECONDS]      default 60
# Exits non-zero when the build fails or the fuzzer finds a crash.
set -euo pipefail

secs="${1:-60}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ARCHIVE_FUZZ_BUILD:-$root/build-fuzz-archive}"

mkdir -p "$build/corpus" "$build/artifacts"

# shellcheck source=scripts/build-fuzzers.sh
source "$root/scripts/build-fuzzers.sh"
build_fuzz_targets archive_fuzz

# Seeds: one small archive of each format, holding a COM, an MZ program
# and a nested ZIP.
seeds="$build/seeds"
work="$build/seed-files"
rm -rf "$seeds" "$work"
mkdir -p "$seeds" "$work/in"
printf '\xe9\x10\x00\x50\x9c\xfc\xbe\x00\x01\x8b\xfe\x8c\xc8\x05\x00\x10' > "$work/in/A.COM"
printf 'MZ\x50\x00\x02\x00\x00\x00\x02\x00\x00\x00\xff\xff\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x1c\x00\x00\x00LZ91' > "$work/in/B.EXE"
have() { command -v "$1" >/dev/null 2>&1; }
(
    cd "$work/in"
    if have zip; then zip -q ../INNER.ZIP A.COM && cp ../INNER.ZIP . && zip -q "$seeds/zip" A.COM B.EXE INNER.ZIP; fi
    if have bsdtar; then
        bsdtar -czf "$seeds/tgz" A.COM B.EXE
        bsdtar -cf "$seeds/tar" A.COM B.EXE
    fi
    if have lha; then lha aq "$seeds/lzh" A.COM B.EXE >/dev/null; fi
    if have 7z; then 7z a -bd -bso0 "$seeds/7z.7z" A.COM B.EXE && mv "$seeds/7z.7z" "$seeds/7z"; fi
    if have gcab; then gcab -c "$seeds/cab" A.COM B.EXE; fi
    if have genisoimage; then genisoimage -quiet -o "$seeds/iso" .; fi
    if have mcopy; then
        mkfs.fat -C -F 12 "$seeds/fat" 160 >/dev/null
        MTOOLS_SKIP_CHECK=1 mcopy -i "$seeds/fat" A.COM B.EXE ::
    fi
) || true

# Each input ends quickly.  Memory is judged per process, with the input
# walked by several readers at once: no one allocation may pass 64 MiB (an
# LZMA dictionary is refused before it is allocated), and what is resident
# stays within the checker's budget plus what the sanitizers keep (their
# quarantine held small here).
ASAN_OPTIONS="${ASAN_OPTIONS:-quarantine_size_mb=16:malloc_context_size=5}" \
"$fuzz_bin/archive_fuzz" -max_total_time="$secs" -max_len=400000 -timeout=20 -malloc_limit_mb=64 \
    -rss_limit_mb=320 -artifact_prefix="$build/artifacts/" -print_final_stats=1 "$build/corpus" "$seeds"
