#!/bin/bash
# The checker's rooms use only those below them (README, Layout): every
# #include "scout/ROOM/..." in a room's files names the room itself or one
# it may use.
# usage: rooms_test.sh SCOUT_DIR
set -u
scout=$1
declare -A may=(
  [base]="base"
  [detect]="detect base"
  [unpack]="unpack base"
  [sources]="sources base"
  [report]="report detect sources unpack base"
  [cli]="cli report sources base"
)
failures=0
for room in "${!may[@]}"; do
  [ -d "$scout/$room" ] || { echo "FAIL: no room $room"; failures=$((failures + 1)); continue; }
  while IFS=: read -r file line used; do
    case " ${may[$room]} " in
      *" $used "*) ;;
      *) echo "FAIL: $file:$line: $room uses $used"; failures=$((failures + 1)) ;;
    esac
  done < <(grep -rnoE '#include "scout/[a-z_]+/' "$scout/$room" | sed -E 's|#include "scout/([a-z_]+)/$|\1|')
done
unknown=$(find "$scout" -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | while read -r d; do
  [ -n "${may[$d]+x}" ] || echo "$d"; done)
[ -z "$unknown" ] || { echo "FAIL: folders that are no room: $unknown"; failures=$((failures + 1)); }
loose=$(find "$scout" -maxdepth 1 -name '*.cpp' -o -maxdepth 1 -name '*.h')
[ -z "$loose" ] || { echo "FAIL: files outside the rooms: $loose"; failures=$((failures + 1)); }
[ "$failures" -eq 0 ] && echo "ok: every room uses only those below it"
[ "$failures" -eq 0 ]
