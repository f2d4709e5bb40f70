#!/bin/bash
# libarchive, liblzma and libdeflate are no link-time dependencies of the
# checker: they are loaded only once an archive is met with /Z.
# usage: archive_library_test.sh PAKSCOUT
set -u
pakscout=$1
fail() { echo "FAIL: $*"; exit 1; }

linked=$(ldd "$pakscout" | grep -E 'lib(archive|lzma|deflate)\.')
[ -z "$linked" ] || fail "pakscout is linked with: $linked"

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
loaded() { grep -oE 'file=lib(archive|lzma|deflate)\.so[^ ]*' "$1" | sort -u | tr '\n' ' '; }

printf 'MZ' >"$dir/PLAIN.EXE"
LD_DEBUG=files "$pakscout" /Z /A "$dir" >/dev/null 2>"$dir/ld0.log"
[ -z "$(loaded "$dir/ld0.log")" ] || fail "loaded with no archive met: $(loaded "$dir/ld0.log")"

if ! command -v python3 >/dev/null; then
    echo "SKIP: python3 missing, which writes the ZIP: the loading itself is not checked"
    exit 77
fi
# a small program deflated, which libdeflate inflates whole
python3 -c '
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("INNER.COM", b"\xb4\x4c\xcd\x21" + bytes(2000))
' "$dir/GAMES.ZIP" || fail "python3 could not write the ZIP"
LD_DEBUG=files "$pakscout" /A "$dir" >/dev/null 2>"$dir/ld1.log"
[ -z "$(loaded "$dir/ld1.log")" ] || fail "loaded for an archive without /Z: $(loaded "$dir/ld1.log")"

out=$(LD_DEBUG=files "$pakscout" /Z /A "$dir" 2>"$dir/ld.log")
for lib in libarchive libdeflate liblzma; do
    grep -q "file=$lib\.so" "$dir/ld.log" || fail "$lib not loaded for a ZIP with /Z"
done
grep -q '^GAMES.ZIP:INNER.COM ' <<<"$out" || fail "the archive's member is not listed: $out"
echo "OK"
