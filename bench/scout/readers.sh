#!/usr/bin/env bash
# The checker's files/s against the bare read loop over the same files,
# warm cache, with 1, 8 and the default readers, on all cores and on two
# (taskset -c 0,1), as ratios of paired best-of-five runs.
#   readers.sh PAKSCOUT MAKE_TREE BARE_LOOP [COUNT|DIR]
# COUNT (default 20000) files are generated; a DIR is measured as it is.
set -euo pipefail

pakscout="$1"
make_tree="$2"
bare="$3"
what="${4:-20000}"

if [ -d "$what" ]; then
    tree="$what"
else
    tree="$(mktemp -d "${TMPDIR:-/tmp}/scout-readers-XXXXXX")"
    trap 'rm -rf "$tree"' EXIT
    "$make_tree" "$tree" "$what" > /dev/null
fi
files=$(find "$tree" -type f | wc -l)

now() { date +%s.%N; }

# best_of CMD...: the best wall seconds of five runs, output thrown away
best_of() {
    local best="" t0 t1 s
    for _ in 1 2 3 4 5; do
        t0=$(now); "$@" > /dev/null; t1=$(now)
        s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }')
        if [ -z "$best" ] || awk -v a="$s" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$s; fi
    done
    echo "$best"
}

scout() {  # scout READERS CMD-PREFIX...: the checker with that many readers ("" the default)
    local readers="$1"
    shift
    if [ -n "$readers" ]; then
        PAKSCOUT_READERS="$readers" "$@" "$pakscout" /A /L /T "$tree"
    else
        "$@" "$pakscout" /A /L /T "$tree"
    fi
}

"$bare" "$tree" > /dev/null  # fill the cache
scout "" env > /dev/null
echo "files: $files in $tree (warm cache; $(nproc) cores)"
printf '%-14s %-9s %12s %12s %8s\n' cores readers "files/s" "bare files/s" ratio
for cores in all "0,1"; do
    pre=(env)
    [ "$cores" = all ] || pre=(taskset -c "$cores")
    bare_s=$(best_of "${pre[@]}" "$bare" "$tree")
    for readers in 1 8 ""; do
        s=$(best_of scout "$readers" "${pre[@]}")
        awk -v n="$files" -v s="$s" -v b="$bare_s" -v c="$cores" -v r="${readers:-default}" \
            'BEGIN { printf "%-14s %-9s %12.0f %12.0f %7.2fx\n", c, r, n / s, n / b, s / b }'
    done
done
echo "ratio: the checker's time over the bare loop's (below 1: faster than the bare loop)"
