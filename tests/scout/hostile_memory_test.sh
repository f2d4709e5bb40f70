#!/bin/bash
# Peak memory of the checker over each archive built to make it take
# memory or time, against the one bound every run must stay under, and the
# line each must print.  The seconds are printed, not judged.
# usage: hostile_memory_test.sh PAKSCOUT SCOUT_WRITE_HOSTILE SANITIZED
set -u
pakscout=$1 writer=$2 sanitized=$3
readonly kLimitKiB=$((64 * 1024))
fail() { echo "FAIL: $*"; exit 1; }

if [ "$sanitized" = ON ]; then
    echo "SKIP: a sanitizer build's memory is the sanitizer's, not the checker's"
    exit 77
fi
[ -x /usr/bin/time ] || { echo "SKIP: /usr/bin/time missing (package time)"; exit 77; }

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# a 256 MiB bomb and run of zeros, 100 000 members
"$writer" "$dir" 256 100000 || fail "could not write the archives"
mkdir "$dir/links4" "$dir/links40" "$dir/lzma8" "$dir/plain"
for i in 1 2 3 4; do ln "$dir/DICT.7Z" "$dir/links4/D$i.7Z"; done
for i in $(seq 8); do ln "$dir/LZMA.ZIP" "$dir/lzma8/L$i.ZIP"; done
for i in $(seq 40); do ln "$dir/PROGS.ZIP" "$dir/links40/P$i.ZIP"; done
(cd "$dir/plain" && seq -f "F%06g.EXE" 100000 | xargs touch)

# readers | what | the line it must print on standard error ("" for none)
cases=(
    "1|MANY.ISO|MANY.ISO: more than 16384 members"
    "1|MANY.7Z|MANY.7Z: more than 16384 members"
    "1|MANY.TGZ|MANY.TGZ: more than 16384 members"
    "1|BOMB.ZIP|"
    "1|DICT.7Z|DICT.7Z: archive not readable: dictionary of 3840 MiB exceeds the limit of 16 MiB"
    "1|DICT.TXZ|DICT.TXZ: archive not readable: dictionary of 4096 MiB exceeds the limit of 16 MiB"
    "1|SKIPPED.TBZ|SKIPPED.TBZ: expands to more than 1024 MiB"
    "1|ISO.ZIP|ISO.ZIP:MANY.ISO: more than 16384 members"
    "8|links4|links4/D4.7Z: archive not readable: dictionary of 3840 MiB"
    "8|lzma8|"
    "64|links40|: the archives of one folder may show 65536 members at most"
    "64|plain|"
)
for c in "${cases[@]}"; do
    IFS='|' read -r readers what line <<< "$c"
    PAKSCOUT_READERS=$readers /usr/bin/time -o "$dir/rss" -f "%M %e" \
        "$pakscout" /Z /A /T "$dir/$what" >/dev/null 2>"$dir/err"
    read -r kib secs < <(tail -1 "$dir/rss")
    echo "$what, $readers readers: $kib KiB, $secs s"
    [ "$kib" -lt "$kLimitKiB" ] || fail "$what took $kib KiB, over $kLimitKiB: $(head -3 "$dir/err")"
    if [ -n "$line" ]; then
        grep -qF -- "$line" "$dir/err" || fail "$what: no line '$line' in: $(head -3 "$dir/err")"
    fi
done
echo "OK"
