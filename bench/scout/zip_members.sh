#!/usr/bin/env bash
# /Z against bsdtar -xOf on the same ZIP: members per second of
# `pakscout /A /L /Z /T` on REAL.ZIP (the real samples 30 times over, each
# copy in a folder of its own, deflated) and GEN.ZIP (the generated samples
# 500 times over), warm cache; runs alternated, the best of each, with the
# user+sys CPU time of that run.  With a second pakscout, it is measured
# beside the first (before and after a change).
#   bench/scout/zip_members.sh [BUILD_DIR] [OTHER_PAKSCOUT] [RUNS]
# Needs zip, bsdtar (libarchive-tools), /usr/bin/time and the real samples.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
other="${2:+$(readlink -f "$2")}"
runs="${3:-9}"
samples="$root/../shared/samples"
if [ ! -d "$samples/real-dos" ]; then
    echo "real samples missing ($samples): nothing measured"
    exit 0
fi
for tool in zip bsdtar /usr/bin/time; do
    command -v "$tool" > /dev/null || { echo "$tool missing: nothing measured"; exit 0; }
done
work="$(mktemp -d "${TMPDIR:-/tmp}/scout-zip-XXXXXX")"
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/real" "$work/gen" "$work/one" "$work/r" "$work/g"
for i in $(seq -w 0 29); do
    mkdir "$work/real/D$i"
    find "$samples/real-dos" "$samples/real-dos-2" -maxdepth 1 -type f ! -name '*.tsv' \
        -exec cp -t "$work/real/D$i" {} +
done
"$build/tests/scout/scout_write_samples" "$work/one" > /dev/null
for i in $(seq -w 0 499); do cp -r "$work/one" "$work/gen/G$i"; done
(cd "$work/real" && zip -q -r "$work/r/REAL.ZIP" .)
(cd "$work/gen" && zip -q -r "$work/g/GEN.ZIP" .)

# run DIR CMD...: "wall_ms cpu_ms" of one run in DIR
run() {
    local dir="$1" s e
    shift
    s=$(date +%s%N)
    (cd "$dir" && /usr/bin/time -f "%U %S" -o "$work/time" "$@" > /dev/null 2>&1) || true
    e=$(date +%s%N)
    awk -v w=$(((e - s) / 1000000)) '{ printf "%d %d", w, ($1 + $2) * 1000 }' "$work/time"
}

for zip in r/REAL.ZIP g/GEN.ZIP; do
    dir="$work/${zip%/*}" name="${zip#*/}"
    members=$(unzip -Z1 "$dir/$name" | grep -vc '/$')
    declare -A best=() cpu=()
    names=(pakscout bsdtar)
    [ -n "$other" ] && names+=(other)
    for _ in $(seq "$runs"); do
        for n in "${names[@]}"; do
            case $n in
                pakscout) r=$(run "$dir" "$build/pakscout" /A /L /Z /T "$name") ;;
                other) r=$(run "$dir" "$other" /A /L /Z /T "$name") ;;
                bsdtar) r=$(run "$dir" bsdtar -xOf "$name") ;;
            esac
            read -r w c <<< "$r"
            if [ -z "${best[$n]:-}" ] || [ "$w" -lt "${best[$n]}" ]; then best[$n]=$w cpu[$n]=$c; fi
        done
    done
    echo "$name, $members members, best of $runs (wall ms / CPU ms, members per second):"
    for n in "${names[@]}"; do
        awk -v n="$n" -v m="$members" -v w="${best[$n]}" -v c="${cpu[$n]}" -v t="${best[bsdtar]}" \
            'BEGIN { printf "  %-9s %6d / %6d  %8.0f per s  %.2fx bsdtar -xOf\n", n, w, c, m / (w / 1e3), w / t }'
    done
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
