#!/usr/bin/env bash
# The handover to the command in a real terminal (tmux): a right click's
# release that comes once the program has read its press never reaches the
# command, nor do keys typed before the command runs; keys typed once it
# runs do.
#   handover_test.sh PAKPICK
set -u
pakpick=$(realpath "$1")
work=$(mktemp -d /tmp/pakpick-handover.XXXXXX)
base="pakpick-handover-$$"
pane=h
# shellcheck source=tests/e2e/pane_lib.sh
. "$(dirname "$0")/pane_lib.sh"
trap 'T kill-server 2>/dev/null; rm -rf "$work"' EXIT

# The interpreter stand-in says it runs, reads its standard input until a
# second passes without a byte, and keeps what it got.
cat > "$work/reader.sh" <<READER
#!/bin/sh
stty -icanon -echo min 0 time 10
echo reading > "$work/started"
cat > "$work/got"
echo done > "$work/status"
READER
chmod +x "$work/reader.sh"

for how in sgr x10; do
  begin_case "right_click_release_$how"
  rm -f "$work/got" "$work/status" "$work/pid" "$work/started"
  T -f /dev/null new-session -d -s h -x 80 -y 25 \
    "sh -c 'echo \$\$ > $work/pid; exec env COMSPEC=$work/reader.sh $pakpick'; exec sleep 600"
  wait_for "ESC to Exit" || continue
  if [ "$how" = sgr ]; then
    send_read '\033[<2;70;10M'; send_raw 'early\033[<2;70;10mlate'
  else
    send_read '\033[M"f*'; send_raw 'early\033[M#f*late'
  fi
  for _ in $(seq 200); do [ -s "$work/started" ] && break; sleep 0.05; done
  T send-keys -t h -l "typed ahead"
  for _ in $(seq 200); do [ -s "$work/status" ] && break; sleep 0.05; done
  [ -s "$work/status" ] || { fail "the command never ended"; continue; }
  got=$(cat -v "$work/got" 2>/dev/null)
  [ "$got" = "typed ahead" ] || fail "the command read '$got', expected 'typed ahead'"
  [ "$(T display -p -t h '#{mouse_any_flag}')" = 0 ] || fail "mouse reporting left on"
  pass
done

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all handover tests passed"
