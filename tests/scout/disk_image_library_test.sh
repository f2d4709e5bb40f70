#!/bin/bash
# The Sleuth Kit is no link-time dependency of the checker: it is loaded
# only once a disk image is met.
# usage: disk_image_library_test.sh PAKSCOUT
set -u
pakscout=$1
fail() { echo "FAIL: $*"; exit 1; }

ldd "$pakscout" | grep -q libtsk && fail "pakscout is linked with libtsk: $(ldd "$pakscout" | grep libtsk)"

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf 'MZ' >"$dir/PLAIN.EXE"
LD_DEBUG=files "$pakscout" /Z /A "$dir" >/dev/null 2>"$dir/ld0.log"
grep -q 'file=libtsk' "$dir/ld0.log" && fail "libtsk loaded without a disk image"
rm -f "$dir/ld0.log"

if ! command -v mkfs.fat >/dev/null || ! command -v mcopy >/dev/null; then
    echo "SKIP: mkfs.fat or mcopy missing (dosfstools, mtools): the loading itself is not checked"
    exit 77
fi
mkfs.fat -C "$dir/DISK.IMA" 360 >/dev/null || fail "mkfs.fat"
mcopy -i "$dir/DISK.IMA" "$dir/PLAIN.EXE" ::PLAIN.EXE || fail "mcopy"
rm "$dir/PLAIN.EXE"
out=$(LD_DEBUG=files "$pakscout" /Z /A "$dir" 2>"$dir/ld.log")
grep -q 'file=libtsk' "$dir/ld.log" || fail "libtsk not loaded for a disk image"
grep -q '^DISK.IMA:PLAIN.EXE ' <<<"$out" || fail "the image's file is not listed: $out"
echo "OK"
