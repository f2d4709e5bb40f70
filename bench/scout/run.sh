#!/usr/bin/env bash
# pakscout benchmark: files per second over a generated tree, cold and warm
# cache, against `file` over the same files, and peak memory.
#   run.sh PAKSCOUT MAKE_TREE [COUNT]        COUNT defaults to 100000
set -euo pipefail

pakscout="$1"
make_tree="$2"
count="${3:-100000}"
tree="$(mktemp -d "${TMPDIR:-/tmp}/scout-bench-XXXXXX")"
trap 'rm -rf "$tree"' EXIT

now() { date +%s.%N; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
rate() { awk -v n="$1" -v s="$2" 'BEGIN { printf "%.0f", n / s }'; }

echo "generating $count files in $tree"
"$make_tree" "$tree" "$count"
files=$(find "$tree" -type f | wc -l)

drop_caches() {
    sync
    if echo 3 > /proc/sys/vm/drop_caches 2>/dev/null; then return 0; fi
    return 1
}

# cold cache
if drop_caches; then
    t0=$(now); "$pakscout" /A /L /T "$tree" > /dev/null; t1=$(now)
    cold=$(secs "$t0" "$t1")
    echo "pakscout /A /L /T, cold cache: ${cold} s, $(rate "$files" "$cold") files/s"
else
    echo "pakscout /A /L /T, cold cache: not measured (dropping the page cache is not permitted here)"
fi

# warm cache: best of three
"$pakscout" /A /L /T "$tree" > /dev/null
best=""
for _ in 1 2 3; do
    t0=$(now); "$pakscout" /A /L /T "$tree" > /dev/null; t1=$(now)
    s=$(secs "$t0" "$t1")
    if [ -z "$best" ] || awk -v a="$s" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$s; fi
done
echo "pakscout /A /L /T, warm cache: ${best} s, $(rate "$files" "$best") files/s"

# file(1) once over the same files (warm cache)
t0=$(now); find "$tree" -type f -print0 | xargs -0 file > /dev/null; t1=$(now)
ft=$(secs "$t0" "$t1")
echo "file over the same files: ${ft} s, $(rate "$files" "$ft") files/s"
awk -v f="$ft" -v p="$best" 'BEGIN { printf "ratio file/pakscout (warm): %.1fx (goal: at least 10x)\n", f / p }'

# peak memory
if [ -x /usr/bin/time ]; then
    /usr/bin/time -v "$pakscout" /A /L /T "$tree" 2> "$tree/time.txt" > /dev/null
    echo "peak memory: $(awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' "$tree/time.txt") KiB (/usr/bin/time -v)"
else
    python3 - "$pakscout" "$tree" <<'PY'
import resource, subprocess, sys
subprocess.run([sys.argv[1], "/A", "/L", "/T", sys.argv[2]], stdout=subprocess.DEVNULL, check=False)
print("peak memory: %d KiB (getrusage maxrss)" % resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
PY
fi
echo "files: $files"
