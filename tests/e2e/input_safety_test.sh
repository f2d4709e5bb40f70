#!/usr/bin/env bash
# What a terminal sends is only ever taken for what it is, in a real
# terminal (tmux) with a real interactive shell behind the program: strings
# (titles, answers) never become keys, nothing the program has read goes
# back to the shell, and nothing from outside reaches the terminal raw.
# Every step waits for what the program or the shell printed, or for the
# program to have read what was sent, never for a fixed time.
#   input_safety_test.sh PAKPICK [CASE]   one case, or all
#   input_safety_test.sh --list           the case names
# A case that cannot run here ends with status 77 (skipped).
set -u

all_cases="string_at_picker strings_in_field strings_in_handover term_escaped"
all_cases+=" crafted_terminfo flow_control_off bad_escdelay"
if [ "${1:-}" = --list ]; then
  printf '%s\n' $all_cases
  exit 0
fi

pakpick=$(realpath "$1")
bin=$(dirname "$pakpick")
work=$(mktemp -d /tmp/pakpick-safety.XXXXXX)
base="pakpick-safety-$$"
pane=s
# shellcheck source=tests/e2e/pane_lib.sh
. "$(dirname "$0")/pane_lib.sh"
trap 'T kill-server 2>/dev/null; rm -rf "$work"' EXIT

# The program started from the shell records its pid first.
printf '#!/bin/sh\necho $$ > "%s/pid"\nexec "$@"\n' "$work" > "$work/run.sh"
chmod +x "$work/run.sh"

# A fresh tmux server, an interactive bash in it whose working folder is
# $work/cwd, where an injected command would leave its file.
start_shell() {
  begin_case "$1"
  rm -rf "$work/cwd" "$work/pid"
  mkdir -p "$work/cwd"
  T -f /dev/null new-session -d -s s -x 80 -y 25 -c "$work/cwd" \
    "env -i HOME=$work PATH=$bin:/usr/bin:/bin TERM=tmux-256color PS1='$ ' bash --norc --noprofile -i"
  wait_for '$'
}

runs=0
# Types COMMAND into the shell, with a marker behind it that prints its
# status once it has ended; `ended STATUS` waits for that marker.
shell_runs() {
  runs=$((runs + 1))
  T send-keys -t s -l "$1; echo \"ended-$runs \$?\""
  T send-keys -t s Enter
}
ended() {  # STATUS
  wait_for "ended-$runs $1"
}

# Once the program has ended and the shell is back, anything left in the
# terminal's input has been run by the shell; a last command run after it
# shows that it did.
nothing_ran() {
  shell_runs "ls -A"
  ended 0 || return
  local made
  made=$(ls -A "$work/cwd")
  [ -z "$made" ] || fail "something ran: it made $made"
}

wait_pid() {
  for _ in $(seq 200); do [ -s "$work/pid" ] && return 0; sleep 0.05; done
  fail "the program never started"
  return 1
}

# Strings with line ends in them, as a terminal may send: a title report (short
# and past any answer's length), a DCS, an APC and late palette answers.
long=$(printf 'a%.0s' $(seq 70))
strings='\033]0;\rid>PWNED\r\007'"\\033]0;$long\\rid>PWNED2\\r\\033\\\\"
strings+='\033P1$r\rid>PWNED3\r\033\\\033_G\rid>PWNED4\r\033\\'
strings+='\033]4;0;rgb:0000/0000/0000\033\\\033]4;1;rgb:aaaa/0000/0000\007'

# At the picture, strings are no keys: none is Enter, so nothing runs.
case_string_at_picker() {
  start_shell string_at_picker || return
  shell_runs "$work/run.sh pakpick"
  wait_for "ESC to Exit" && wait_pid || return
  send_read "$strings" || { nothing_ran; return; }
  T send-keys -t s Escape
  ended 0 && nothing_ran
  pass
}

# In an open field, late answers and strings type nothing.
case_strings_in_field() {
  start_shell strings_in_field || return
  shell_runs "$work/run.sh pakpick"
  wait_for "ESC to Exit" && wait_pid || return
  send_read '\033[<0;25;1M\033[<0;25;1m'  # {filespec}
  wait_for "Filespec:     ____________" || return
  send_read "$strings" || { nothing_ran; return; }
  T send-keys -t s -l 'A'
  T send-keys -t s Enter
  wait_for "Filespec:     A " || return
  screen | grep -qE "Filespec:     A {11}" || fail "the field took more: $(screen | grep Filespec)"
  T send-keys -t s Escape
  ended 0 && nothing_ran
  pass
}

# Between the right click and the command: the release, strings, a paste
# and keys all come before the terminal's answer to the status request, and
# none reaches the command or, after the program, the shell.
case_strings_in_handover() {
  start_shell strings_in_handover || return
  shell_runs "$work/run.sh env COMSPEC=/bin/true pakpick"
  wait_for "ESC to Exit" && wait_pid || return
  send_read '\033[<2;70;10M' || return
  send_raw '\033[<2;70;10m'"$strings"'\033[200~id>PASTED\r\033[201~id>TYPED\r'
  ended 0 && nothing_ran
  pass
}

# TERM is shown escaped in the reason the program gives: the title stays,
# the screen is not cleared.
case_term_escaped() {
  start_shell term_escaped || return
  T send-keys -t s -l 'echo before'
  T send-keys -t s Enter
  wait_for "before" || return
  local title
  title=$(T display -p -t s '#{pane_title}')
  shell_runs "TERM=\$'\\e]2;owned\\a\\e[2J' pakpick"
  ended 1 || return
  [ "$(T display -p -t s '#{pane_title}')" = "$title" ] || fail "TERM set the title"
  screen | grep -q "^before" || fail "TERM cleared the screen"
  screen | grep -q 'unknown' || fail "no reason given: $(screen | tail -3)"
  pass
}

# A terminfo entry whose initc takes a string parameter: the program does not
# use it (and does not crash), and runs in the colours it can.
case_crafted_terminfo() {
  case=crafted_terminfo
  command -v tic > /dev/null || { skip "no tic"; return; }
  start_shell crafted_terminfo || return
  printf 'h4s|x, ccc, initc=\\E]4;%%p1%%s;rgb:%%p2%%d/%%p3%%d/%%p4%%d\\E\\\\, oc=\\E]104\\007, use=xterm-256color,\n' > "$work/e.src"
  tic -x -o "$work/ti" "$work/e.src" 2> "$work/tic.err" || { skip "tic failed: $(cat "$work/tic.err")"; return; }
  shell_runs "TERMINFO=$work/ti TERM=h4s $work/run.sh pakpick"
  wait_for "ESC to Exit" && wait_pid || return
  T send-keys -t s Escape
  ended 0
  pass
}

# Ctrl-S and Ctrl-Q are keys while the program runs, not flow control that
# would freeze its output.
case_flow_control_off() {
  start_shell flow_control_off || return
  stty -F "$(T display -p -t s '#{pane_tty}')" -a | grep -qw -- ixon || fail "the shell's terminal has no ixon to begin with"
  shell_runs "$work/run.sh pakpick"
  wait_for "ESC to Exit" && wait_pid || return
  stty -F "$(T display -p -t s '#{pane_tty}')" -a | grep -qw -- -ixon || fail "ixon is left on"
  T send-keys -t s Escape
  ended 0
  pass
}

# A malformed or out-of-range ESCDELAY: one line of warning, the default wait.
case_bad_escdelay() {
  start_shell bad_escdelay || return
  local value n=0
  for value in 20000 12abc -5 ' 7'; do
    n=$((n + 1))
    rm -f "$work/pid"
    shell_runs "ESCDELAY='$value' $work/run.sh pakpick 2> $work/err$n"
    wait_for "ESC to Exit" && wait_pid || return
    T send-keys -t s Escape
    ended 0 || return
    [ "$(grep -c . "$work/err$n")" = 1 ] && grep -q "ESCDELAY" "$work/err$n" ||
      fail "ESCDELAY='$value': $(cat "$work/err$n")"
  done
  shell_runs "ESCDELAY=250 $work/run.sh pakpick 2> $work/err0"
  wait_for "ESC to Exit" || return
  T send-keys -t s Escape
  ended 0 || return
  [ -s "$work/err0" ] && fail "ESCDELAY=250 warned: $(cat "$work/err0")"
  pass
}

run_case() {
  if declare -F "case_$1" > /dev/null; then
    "case_$1"
  else
    echo "no case '$1'; see --list"
    exit 2
  fi
}

if [ -n "${2:-}" ]; then
  run_case "$2"
else
  for c in $all_cases; do run_case "$c"; done
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
if [ -n "${2:-}" ] && [ "$skipped" -gt 0 ]; then exit 77; fi
echo "all input safety tests passed"
