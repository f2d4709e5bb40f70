#!/bin/bash
# Peak memory of the checker over each archive built to make libarchive
# take memory, against the bound every archive must stay under.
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
for f in MANY.ISO MANY.7Z DICT.7Z MANY.TGZ BOMB.ZIP; do
    [ -f "$dir/$f" ] || fail "$f was not written"
    /usr/bin/time -o "$dir/rss" -f %M "$pakscout" /Z /A /T "$dir/$f" >/dev/null 2>"$dir/err"
    kib=$(tail -1 "$dir/rss")
    echo "$f: $kib KiB"
    [ "$kib" -lt "$kLimitKiB" ] || fail "$f took $kib KiB, over $kLimitKiB: $(cat "$dir/err")"
done
echo "OK"
