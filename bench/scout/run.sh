#!/usr/bin/env bash
# pakscout benchmark over a generated tree, against the bare read loop
# (nftw + open/pread 4 KiB/close, one file after the other) over the same
# files: warm and cold cache times and their ratios, `file` for scale, and
# peak memory.
#   run.sh PAKSCOUT MAKE_TREE BARE_LOOP [COUNT]     COUNT defaults to 50000
# The cold runs drop the page cache (needs root); without that they are
# skipped and say so.
set -euo pipefail

pakscout="$1"
make_tree="$2"
bare="$3"
count="${4:-50000}"
tree="$(mktemp -d "${TMPDIR:-/tmp}/scout-bench-XXXXXX")"
trap 'rm -rf "$tree"' EXIT

now() { date +%s.%N; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
rate() { awk -v n="$1" -v s="$2" 'BEGIN { printf "%.0f", n / s }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "generating $count files in $tree"
"$make_tree" "$tree" "$count"
files=$(find "$tree" -type f | wc -l)

drop_caches() {
    sync
    echo 3 > /proc/sys/vm/drop_caches 2>/dev/null
}

# time_of CMD...: wall seconds of one run, output thrown away
time_of() {
    local t0 t1
    t0=$(now); "$@" > /dev/null; t1=$(now)
    secs "$t0" "$t1"
}

# best_of N CMD...: the best of N warm runs
best_of() {
    local n="$1" best="" s
    shift
    for _ in $(seq "$n"); do
        s=$(time_of "$@")
        if [ -z "$best" ] || awk -v a="$s" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$s; fi
    done
    echo "$best"
}

serial() { PAKSCOUT_READERS=1 "$pakscout" "$@"; }

# warm cache: best of five after a run that fills the cache
"$bare" "$tree" > /dev/null
"$pakscout" /A /L /T "$tree" > /dev/null
bare_warm=$(best_of 5 "$bare" "$tree")
scout_warm=$(best_of 5 "$pakscout" /A /L /T "$tree")
serial_warm=$(best_of 5 serial /A /L /T "$tree")
echo "warm cache: bare loop ${bare_warm} s, pakscout ${scout_warm} s ($(rate "$files" "$scout_warm") files/s), one reader ${serial_warm} s"
echo "warm ratio pakscout/bare loop: $(ratio "$scout_warm" "$bare_warm")x, one reader $(ratio "$serial_warm" "$bare_warm")x (goal: at most 1.3x)"

# cold cache: each run after dropping the page cache
if drop_caches; then
    bare_cold=$(time_of "$bare" "$tree")
    drop_caches
    scout_cold=$(time_of "$pakscout" /A /L /T "$tree")
    drop_caches
    serial_cold=$(time_of serial /A /L /T "$tree")
    echo "cold cache: bare loop ${bare_cold} s, pakscout ${scout_cold} s, one reader ${serial_cold} s"
    echo "cold speed-up of pakscout over the bare loop: $(ratio "$bare_cold" "$scout_cold")x (goal: at least 2x)"
else
    echo "cold cache: not measured (dropping the page cache is not permitted here)"
fi

# the listing is the same with one reader and with several
if cmp -s <("$pakscout" /A /L /V "$tree") <(serial /A /L /V "$tree"); then
    echo "listing with several readers: the same as with one, byte for byte"
else
    echo "listing with several readers DIFFERS from one reader's"
    exit 1
fi

# file(1) once over the same files (warm cache), for scale
file_all() { find "$tree" -type f -print0 | xargs -0 file; }
echo "file over the same files: $(time_of file_all) s"

# peak memory
peak() {
    if [ -x /usr/bin/time ]; then
        /usr/bin/time -f "%M" "$@" 2>&1 >/dev/null | tail -1
    else
        python3 - "$@" <<'PY'
import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, check=False)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
PY
    fi
}
mkdir "$tree/empty"
echo "peak memory, pakscout /A /L /T: $(peak "$pakscout" /A /L /T "$tree") KiB; /A /L /V listing: $(peak "$pakscout" /A /L /V "$tree") KiB"
echo "peak memory over an empty folder (the program and its libraries): $(peak "$pakscout" "$tree/empty") KiB"
echo "files: $files"
