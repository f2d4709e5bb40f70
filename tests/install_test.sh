#!/usr/bin/env bash
# `cmake --install` puts both programs, the checker's upper-case name and
# both manual pages in place, and the installed programs run.
# Usage: install_test.sh CMAKE BUILD_DIR
set -euo pipefail
cmake=$1 build=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
status=0
for file in bin/pakpick bin/pakscout bin/PAKSCOUT share/man/man1/pakpick.1 share/man/man1/pakscout.1; do
  if [ ! -e "$prefix/$file" ]; then
    echo "not installed: $file"
    status=1
  fi
done
for program in pakpick PAKSCOUT; do
  if ! version=$("$prefix/bin/$program" --version); then
    echo "installed $program --version failed"
    status=1
  fi
  echo "$program --version: $version"
done
exit $status
