#!/bin/bash
# A build without libarchive, The Sleuth Kit and GoogleTest: both programs
# are there and run; /Z says in one line what is missing, with a usage
# status; plain listing works.
# usage: bare_build_check.sh BUILD_DIR
set -u
build=$1
fail() { echo "FAIL: $*"; exit 1; }

for p in pakpick pakscout PAKSCOUT; do
  [ -x "$build/$p" ] || fail "$build/$p was not built"
done
for p in pakpick pakscout; do
  ldd "$build/$p" | grep -Eq 'libarchive|libtsk' && fail "$p is linked to an optional library"
done
"$build/pakpick" --version >/dev/null || fail "pakpick --version"

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf '\xb4\x4c\xcd\x21' >"$dir/P.COM"
out=$("$build/pakscout" /R "$dir" 2>&1)
[ $? -eq 0 ] || fail "pakscout /R: $out"
case $out in *"P.COM"*"DOS COM"*) ;; *) fail "pakscout /R listed: $out" ;; esac

err=$("$build/pakscout" /Z "$dir" 2>&1 >/dev/null)
status=$?
[ $status -eq 2 ] || fail "pakscout /Z: status $status, not 2"
[ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ] || fail "pakscout /Z said more than one line: $err"
case $err in
  "pakscout: /Z: this pakscout was built without archive support; install libarchive and liblzma (Debian: libarchive-dev liblzma-dev) and build it again") ;;
  *) fail "pakscout /Z said: $err" ;;
esac
echo "the build without optional libraries: pakpick and pakscout run, /Z says: $err"
