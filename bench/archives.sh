#!/usr/bin/env bash
# Archives with /Z: members per second through a ZIP that holds the real
# samples 100 times, against the same files unpacked on disk (warm cache,
# best of 5), and the peak memory of the checker over the hostile archives.
#   bench/archives.sh [BUILD_DIR]      default: build
# Needs zip and /usr/bin/time; without the real samples it says so and
# measures nothing.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
pakscout="$build/pakscout"
write_hostile="$build/tests/scout/scout_write_hostile"
samples="$root/../shared/samples/real-dos"
if [ ! -d "$samples" ]; then
    echo "real samples missing ($samples): nothing measured"
    exit 0
fi
work="$(mktemp -d "${TMPDIR:-/tmp}/scout-archives-XXXXXX")"
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
best_of() {  # best_of N CMD...: the best wall seconds of N runs
    local n="$1" best="" t0 t1 t
    shift
    for _ in $(seq "$n"); do
        t0=$(now); "$@" > /dev/null 2>&1 || true; t1=$(now)
        t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }')
        if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best="$t"; fi
    done
    echo "$best"
}

mkdir "$work/tree"
for i in $(seq -w 0 99); do
    mkdir "$work/tree/D$i"
    cp "$samples"/* "$work/tree/D$i/"
done
(cd "$work/tree" && zip -q -r ../SAMPLES.ZIP . && zip -q -0 -r ../STORED.ZIP . && tar -cf ../SAMPLES.TAR .)
files=$(find "$work/tree" -type f | wc -l)
echo "$files files: on disk under $work/tree; in SAMPLES.ZIP (deflated, $(stat -c %s "$work/SAMPLES.ZIP") bytes),"
echo "STORED.ZIP and SAMPLES.TAR"

report() {  # report LABEL SECONDS BASE_SECONDS
    awk -v n="$files" -v l="$1" -v t="$2" -v b="$3" 'BEGIN {
        printf "  %-34s %9.0f per s  (%.3f s, %.2fx the time on disk)\n", l, n / t, t, t / b }'
}

echo "warm cache, best of 5 (files or members per second):"
disk1=$(PAKSCOUT_READERS=1 best_of 5 "$pakscout" /L /A /T "$work/tree")
disk=$(best_of 5 "$pakscout" /L /A /T "$work/tree")
report "on disk, one reader" "$disk1" "$disk1"
report "on disk, default readers" "$disk" "$disk1"
for a in SAMPLES.ZIP STORED.ZIP SAMPLES.TAR; do
    report "/Z $a" "$(best_of 5 "$pakscout" /Z /A /T "$work/$a")" "$disk1"
done

drop_caches() { sync; echo 3 > /proc/sys/vm/drop_caches 2>/dev/null; }
if drop_caches; then
    echo "cold cache, one run each after dropping the page cache:"
    drop_caches; disk=$(best_of 1 "$pakscout" /L /A /T "$work/tree")
    report "on disk, default readers" "$disk" "$disk"
    drop_caches; report "/Z SAMPLES.ZIP" "$(best_of 1 "$pakscout" /Z /A /T "$work/SAMPLES.ZIP")" "$disk"
else
    echo "cold cache: skipped (the page cache cannot be dropped here)"
fi

"$write_hostile" "$work/hostile" 1024 100000
echo "hostile archives: $(ls "$work/hostile" | tr '\n' ' ')"
/usr/bin/time -v "$pakscout" /Z /A "$work/hostile" > "$work/hostile.out" 2> "$work/hostile.err" || true
echo "all of them in one run: $(grep -E "Maximum resident set size" "$work/hostile.err" | sed 's/^\t*//'), one at a time:"
for f in "$work/hostile"/*; do
    peak=$( { /usr/bin/time -f %M "$pakscout" /Z /A "$f" 2>&1 >/dev/null || true; } | tail -1)
    printf '  %-10s %6s KiB\n' "$(basename "$f")" "$peak"
done
