#!/usr/bin/env bash
# The manual pages format without a warning from groff (-ww: all of them).
# Usage: manual_pages_test.sh PAGE...
set -uo pipefail
if ! command -v groff >/dev/null; then
  echo "groff not found (Debian package groff-base): manual pages not checked"
  exit 77
fi
status=0
for page in "$@"; do
  warnings=$(groff -man -ww -z "$page" 2>&1)
  if [ -n "$warnings" ]; then
    printf '%s:\n%s\n' "$page" "$warnings"
    status=1
  fi
done
exit $status
