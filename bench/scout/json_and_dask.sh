#!/bin/bash
# Files per second of --json against the text listing, and of
# scripts/dask_scan.py on 1, 2 and 4 local workers against one pakscout
# run, over the benchmark tree (warm: each run once before it is timed).
#   json_and_dask.sh PAKSCOUT MAKE_TREE [FILES]
set -eu
pakscout=$(realpath "$1") make_tree=$(realpath "$2") files=${3:-100000}
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$make_tree" "$work/tree" "$files" >/dev/null
timed() {  # LABEL COMMAND...: seconds of the second of two runs
  "${@:2}" >/dev/null 2>&1 || true
  local start end
  start=$(date +%s.%N)
  "${@:2}" >/dev/null 2>&1 || true
  end=$(date +%s.%N)
  awk -v l="$1" -v s="$start" -v e="$end" -v n="$files" \
    'BEGIN { printf "%-34s %7.2f s %9.0f files/s\n", l, e - s, n / (e - s) }'
}
timed "text listing (/A /L /R)" "$pakscout" /A /L /R "$work/tree"
timed "--json (/A /L)" "$pakscout" --json /A /L "$work/tree"
python=/usr/bin/python3
for n in 1 2 4; do
  timed "dask_scan.py --local $n" "$python" "$here/../../scripts/dask_scan.py" --pakscout \
    "$pakscout" --local "$n" --shard 1000 --out "$work/out.jsonl" "$work/tree" -- /A
done
