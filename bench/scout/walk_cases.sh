#!/usr/bin/env bash
# pakscout over trees and patterns made to make the walk slow or endless:
# wall time, exit status and peak memory of each (a run past 60 s is cut
# and shows status 124; the status is 1 where no program is found).
#   walk_cases.sh PAKSCOUT
# Links out of the tree (to / and to /proc/self), /sys, a deep chain with
# 1000 empty folders at its bottom, a deeper chain alone, and a pattern of
# 60,000 '?' against three archive members with names of 60,000 characters
# (that one needs python3 to write the archive).
set -uo pipefail

pakscout="$1"
work="$(mktemp -d "${TMPDIR:-/tmp}/scout-walk-XXXXXX")"
trap 'rm -rf "$work"' EXIT

# run NAME ARGS...: one line of figures
run() {
    local name="$1"
    shift
    if [ -x /usr/bin/time ]; then
        /usr/bin/time -f '%e %M %x' -o "$work/figures" timeout 60 "$pakscout" "$@" >/dev/null 2>&1
        read -r secs peak status < <(tail -1 "$work/figures")
    else
        local t0 t1
        t0=$(date +%s.%N)
        timeout 60 "$pakscout" "$@" >/dev/null 2>&1
        status=$?
        t1=$(date +%s.%N)
        secs=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }')
        peak="?"
    fi
    printf '%-46s %7s s  status %3s  peak %s KiB\n' "$name" "$secs" "$status" "$peak"
}

# a chain of DEPTH folders "d" under ROOT (a multiple of 1000), SIBLINGS
# empty folders at its bottom
chain() {
    local root="$1" depth="$2" siblings="$3" step i
    step=$(printf 'd/%.0s' $(seq 1000))
    mkdir -p "$root"
    (
        cd "$root" || exit 1
        for ((i = 0; i < depth / 1000; i++)); do mkdir -p "$step" && cd "$step" || exit 1; done
        if [ "$siblings" -gt 0 ]; then mkdir $(seq -f 's%g' 0 $((siblings - 1))); fi
    )
}

mkdir -p "$work/links/a"
printf '\xb4\x4c\xcd\x21' > "$work/links/a/X.COM"
ln -s / "$work/links/a/root"
ln -s /proc/self "$work/links/self"
run "a link to / inside the tree (/L /T)" /L /T "$work/links"
run "/L /T /sys" /L /T /sys
chain "$work/deep" 5000 1000
run "5,000 levels, 1,000 folders at the bottom" /L /T "$work/deep"
chain "$work/deeper" 30000 0
run "30,000 levels" /L /T "$work/deeper"

if command -v python3 >/dev/null 2>&1; then
    mkdir -p "$work/names"
    python3 - "$work/names/LONG.ZIP" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for c in 'ABC':
        z.writestr(c * 60000 + '.EXE', b'MZ' + bytes(100))
PY
    run "60,000 '?' against 3 long member names (/Z)" /Z /T "$work/names/$(printf '?%.0s' $(seq 60000)).EXE"
else
    echo "60,000 '?' against 3 long member names: not measured (no python3)"
fi
