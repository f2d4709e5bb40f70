#!/usr/bin/env bash
# The programs in a real terminal: tmux panes of 80x25, keys and mouse
# reports sent with send-keys, the picture read back with capture-pane.
# Every step waits for what the program printed or for its state (it has
# read what was sent and waits for more), never for a fixed time.
#   terminal_test.sh PAKPICK PROBE SAMPLE-WRITER [CASE]   one case, or all
#   terminal_test.sh --list                               the case names
# A case that cannot run here ends with status 77 (skipped).
set -u

# Every signal whose default action ends the program (SIGKILL aside): those
# that end it without a core dump, the real-time ones among them, and the
# crashes, which still put the terminal back before their default action.
ending_signals="TERM HUP INT QUIT USR1 USR2 ALRM PIPE VTALRM PROF IO PWR STKFLT"
for n in $(seq "$(kill -l RTMIN)" "$(kill -l RTMAX)"); do
  ending_signals+=" $(kill -l "$n")"
done
ending_signals+=" SEGV BUS FPE ILL ABRT SYS TRAP XCPU XFSZ"

all_cases="startup clicks_and_typing missing_interpreter keyboard_only"
for sig in $ending_signals; do all_cases+=" signal_$sig"; done
all_cases+=" signal_during_command signal_INT_during_command signal_QUIT_during_command"
all_cases+=" not_a_terminal too_small ctrl_c suspend keys click paste split_mouse_report"
all_cases+=" with_checker wildcards_and_utf8"
if [ "${1:-}" = --list ]; then
  printf '%s\n' $all_cases
  exit 0
fi

pakpick=$(realpath "$1")
probe=$(realpath "$2")
writer=${3:+$(realpath "$3")}
work=$(mktemp -d /tmp/pakpick-e2e.XXXXXX)
base="pakpick-e2e-$$"
pane=e2e
# shellcheck source=tests/e2e/pane_lib.sh
. "$(dirname "$0")/pane_lib.sh"
# tmux does not answer palette queries: in its panes the program writes the
# VGA's colours as 24-bit colour, as capture-pane -e shows them.
red_on_grey=$'\e[38;2;170;0;0m\e[48;2;170;170;170m'
yellow_on_red=$'\e[38;2;255;255;85m\e[48;2;170;0;0m'
trap 'T kill-server 2>/dev/null; rm -rf "$work"' EXIT

# The recorder that stands in for the interpreter: it writes what it got.
cat > "$work/rec.sh" <<EOF
#!/bin/sh
for a in "\$@"; do printf '[%s]' "\$a"; done > "$work/rec.out"
printf '%s' "\$PATH" > "$work/rec.path"
EOF
chmod +x "$work/rec.sh"

# Starts a fresh pane running `env ARGS...` (settings, then the program),
# recording the terminal's mode before and after, the program's pid and
# its exit status.
start() {
  begin_case "$1"
  shift
  rm -f "$work"/{status,before,after,rec.out}
  rm -f "$work/pid"
  printf '%s\n' "stty -a > $work/before; sh -c 'echo \$\$ > $work/pid; exec env $*'; echo \$? > $work/status; stty -a > $work/after; exec sleep 600" > "$work/pane.sh"
  T -f /dev/null new-session -d -s e2e -x 80 -y 25 "sh $work/pane.sh"
}

wait_file() {  # FILE: until it exists and is not empty (10 s)
  for _ in $(seq 200); do
    [ -s "$1" ] && return 0
    sleep 0.05
  done
  fail "$1 never appeared"
  return 1
}

wait_row() {  # ROW PATTERN: until the row, with its colours, holds PATTERN (10 s)
  for _ in $(seq 200); do
    [[ "$(screen -e | sed -n "$1p")" == *"$2"* ]] && return 0
    sleep 0.05
  done
  fail "row $1 never showed $(printf %q "$2"): $(screen -e | sed -n "$1p" | cat -v)"
  return 1
}

wait_status() {  # EXPECTED: the program ended with this status
  for _ in $(seq 200); do
    [ -s "$work/status" ] && break
    sleep 0.05
  done
  [ -s "$work/status" ] || { fail "the program did not end"; return 1; }
  local got
  got=$(cat "$work/status")
  [ "$got" = "$1" ] || fail "exit status $got, expected $1"
  for _ in $(seq 40); do [ -s "$work/after" ] && break; sleep 0.05; done
}

terminal_restored() {
  cmp -s "$work/before" "$work/after" || fail "terminal mode differs after the end: $(diff "$work/before" "$work/after" | tr '\n' ' ')"
  [ "$(T display -p -t e2e '#{mouse_any_flag}')" = 0 ] || fail "mouse reporting left on"
  [ "$(T display -p -t e2e '#{cursor_flag}')" = 1 ] || fail "cursor left hidden"
  [ "$(T display -p -t e2e '#{wrap_flag}')" = 1 ] || fail "autowrap left off"
}

# SGR mouse press and release of button B (0 left, 2 right) at ROW, COLUMN;
# it returns once the program has read them and waits for input again.
click() {
  local b=$1 row=$2 column=$3 hex
  hex=$(printf '\033[<%d;%d;%dM\033[<%d;%d;%dm' "$b" "$column" "$row" "$b" "$column" "$row" | od -An -tx1)
  # shellcheck disable=SC2086
  send_hex $hex
}
# A click that ends the program (it never waits for input again).
last_click() {
  local b=$1 row=$2 column=$3 hex
  hex=$(printf '\033[<%d;%d;%dM\033[<%d;%d;%dm' "$b" "$column" "$row" "$b" "$column" "$row" | od -An -tx1)
  # shellcheck disable=SC2086
  T send-keys -t e2e -H $hex
}

recorded() {  # EXPECTED: what the interpreter received
  for _ in $(seq 40); do [ -s "$work/rec.out" ] && break; sleep 0.05; done
  local got
  got=$(cat "$work/rec.out" 2>/dev/null)
  [ "$got" = "$1" ] || fail "the interpreter got '$got', expected '$1'"
}

wait_idle() {  # BYTES: until the program has read BYTES in all and waits for input (10 s)
  for _ in $(seq 200); do
    if [ "$(bytes_read)" -ge "$1" ] && waiting_for_input; then
      return 0
    fi
    sleep 0.05
  done
  fail "the program did not read the $1st byte and wait again (read $(bytes_read))"
  return 1
}

send_hex() {  # HEX-BYTES...: sends them and waits until the program has read them
  local before
  before=$(bytes_read)
  T send-keys -t e2e -H "$@"
  wait_idle $((before + $#))
}

case_startup() {
  start startup "COMSPEC=$work/rec.sh $pakpick"
  wait_for "ESC to Exit" || return
  [ "$(screen | sed -n 1p)" = "USAGE is:  PAKSCOUT {filespec}  {/option}  { > redirect filename}" ] || fail "usage line"
  [ "$(screen | sed -n 24p)" = "                    Right-Click to Process:     ESC to Exit" ] || fail "prompt bar"
  colours=$(screen -e | sed -n 24p)
  [[ "$colours" == *"$red_on_grey Right-Click"* ]] || fail "prompt bar not red on grey: $(printf %q "$colours")"
  [ "$(T display -p -t e2e '#{cursor_flag}')" = 0 ] || fail "the text cursor shows"
  [ "$(T display -p -t e2e '#{mouse_any_flag}')" = 1 ] || fail "mouse reporting is off"
  T send-keys -t e2e Escape
  wait_status 0 && terminal_restored
  [ -e "$work/rec.out" ] && fail "Esc ran something"
  screen | grep -qF "Right-Click to Process" || fail "the picture did not stay"
  pass
}

case_clicks_and_typing() {
  start clicks_and_typing "COMSPEC=$work/rec.sh $pakpick"
  wait_for "ESC to Exit" || return
  click 0 9 11                     # /CL
  click 0 19 3                     # /S
  click 0 9 11; click 0 9 11       # /CL off and on again
  wait_row 9 "$yellow_on_red/CL"      # yellow on red
  click 0 1 25                     # {filespec}
  wait_for "Filespec:     ____________"
  T send-keys -t e2e -l '*.EXE'
  T send-keys -t e2e Enter
  wait_for "Filespec:     *.EXE"
  last_click 2 5 5                 # right click: run
  wait_status 0 && terminal_restored
  recorded "[-c][PAKSCOUT *.EXE /CL /S ]"
  # The checker beside the program leads the interpreter's PATH.
  if [ -x "$(dirname "$pakpick")/PAKSCOUT" ]; then
    [[ "$(cat "$work/rec.path")" == "$(dirname "$pakpick"):"* ]] || fail "PATH does not start with the program's folder: $(cat "$work/rec.path")"
  fi
  pass
}

case_missing_interpreter() {
  start missing_interpreter "COMSPEC=$work/no-such-shell $pakpick"
  wait_for "ESC to Exit" || return
  T send-keys -t e2e Enter
  wait_for "Hit any key to return to system"
  # The trap prints the number behind the prompt bar; no zone is left
  # there, so the line follows on the next row.
  screen | grep -qE "ESC to Exit  5$" || fail "error number not shown"
  screen | grep -qE "^ 0$" || fail "error line not shown"
  screen | grep -qE "^STOP in line 16000 of module PICKMAIN at address [0-9A-F]{4}:[0-9A-F]{4}$" || fail "stop report"
  T send-keys -t e2e x
  wait_status 1 && terminal_restored
  pass
}

case_keyboard_only() {
  start keyboard_only "TERM=ansi COMSPEC=$work/rec.sh $pakpick"
  wait_for "ESC to Exit" || return
  [ "$(T display -p -t e2e '#{mouse_any_flag}')" = 0 ] || fail "mouse reporting switched on for TERM=ansi"
  click 0 9 11                     # stray mouse bytes change nothing
  click 2 5 5
  # F1, a, Tab: read and taken before Enter comes.
  send_hex 1b 4f 50 61 09
  T send-keys -t e2e Enter
  wait_status 0
  recorded "[-c][PAKSCOUT ]"
  pass
}

ending_signal() {  # SIG
  start "signal_$1" "$pakpick"
  wait_for "ESC to Exit" || return
  kill -s "$1" "$(program_pid)"
  wait_status $((128 + $(kill -l "$1"))) && terminal_restored
  pass
}

# An interactive shell, as a user has it: job control, and a shell that
# outlives the keyboard's signals.
start_shell() {
  begin_case "$1"
  rm -f "$work"/{status,before,after,stopped}
  T -f /dev/null new-session -d -s e2e -x 80 -y 25 "env PS1='$ ' bash --norc --noprofile -i"
  wait_for '$'
  T send-keys -t e2e "stty -a > $work/before; clear; $pakpick" Enter
}
finish_shell() {  # once the program has ended and the shell prompts again
  for _ in $(seq 200); do
    screen | grep -qE '^\$ ?$' && break
    sleep 0.05
  done
  T send-keys -t e2e "echo \$? > $work/status; stty -a > $work/after" Enter
}

# The command that takes its time: it says it has started, then waits
# until the test lets it end (a line into the fifo "go").
slow_command() {
  rm -f "$work/go" "$work/slow.out"
  mkfifo "$work/go"
  printf '#!/bin/sh\necho started > "%s"\nread line < "%s"\n' "$work/slow.out" "$work/go" > "$work/slow.sh"
  chmod +x "$work/slow.sh"
}
end_slow_command() { echo go > "$work/go"; }

# A signal to end that comes while the command runs ends the program with
# its status once the command is over.
case_signal_during_command() {
  slow_command
  start signal_during_command "COMSPEC=$work/slow.sh $pakpick"
  wait_for "ESC to Exit" || return
  T send-keys -t e2e Enter
  wait_file "$work/slow.out" || return
  kill -s TERM "$(program_pid)"
  [ -s "$work/status" ] && fail "ended before the command did"
  end_slow_command
  wait_status 143
  pass
}

# SIGINT and SIGQUIT belong to the command while it runs, as with system(3):
# the program waits on and ends with 0 once the command is over.
signal_to_command() {  # SIG
  slow_command
  start "signal_$1_during_command" "COMSPEC=$work/slow.sh $pakpick"
  wait_for "ESC to Exit" || return
  T send-keys -t e2e Enter
  wait_file "$work/slow.out" || return
  kill -s "$1" "$(program_pid)"
  end_slow_command
  wait_status 0
  pass
}
case_signal_INT_during_command() { signal_to_command INT; }
case_signal_QUIT_during_command() { signal_to_command QUIT; }

# Start-up refuses what is not a usable terminal, in one line, status 1.
case_not_a_terminal() {
  case=not_a_terminal
  failuresBefore=$failures
  for how in stdin dumb nosuchterm; do
    if [ "$how" = stdin ]; then
      err=$("$pakpick" < /dev/null 2>&1 >/dev/null); status=$?
    else
      err=$(TERM=$how script -qec "$pakpick" /dev/null 2>&1); status=$?
    fi
    [ "$status" = 1 ] || fail "$how: status $status"
    [ "$(printf '%s\n' "$err" | grep -c .)" = 1 ] || fail "$how: not one line: $err"
  done
  pass
}

case_too_small() {
  case=too_small
  failuresBefore=$failures
  new_server "$case"
  rm -f "$work"/{status,before,after}
  printf '%s\n' "stty -a > $work/before; $pakpick 2> $work/err; echo \$? > $work/status; stty -a > $work/after; exec sleep 600" > "$work/pane.sh"
  T -f /dev/null new-session -d -s e2e -x 70 -y 20 "sh $work/pane.sh"
  wait_status 1 && terminal_restored
  grep -q "at least 80 columns by 25 rows" "$work/err" || fail "no reason given: $(cat "$work/err")"
  pass
}

case_ctrl_c() {
  start_shell ctrl_c
  wait_for "ESC to Exit" || return
  T send-keys -t e2e C-c
  finish_shell
  wait_status 130 && terminal_restored
  pass
}

# Ctrl-Z, then fg: restored while stopped, painted afresh when continued.
case_suspend() {
  start_shell suspend
  wait_for "ESC to Exit" || return
  T send-keys -t e2e C-z
  wait_for "Stopped"
  # Written whole before it is there under its name.
  T send-keys -t e2e "stty -a > $work/stopping && mv $work/stopping $work/stopped; clear" Enter
  wait_file "$work/stopped"
  cmp -s "$work/before" "$work/stopped" || fail "terminal not restored while stopped"
  [ "$(T display -p -t e2e '#{mouse_any_flag}')" = 0 ] || fail "mouse reporting left on while stopped"
  T send-keys -t e2e "fg" Enter
  wait_for "ESC to Exit" && wait_for "USAGE is:"
  [ "$(T display -p -t e2e '#{mouse_any_flag}')" = 1 ] || fail "mouse reporting not back after fg"
  T send-keys -t e2e Escape
  finish_shell
  wait_status 0 && terminal_restored
  pass
}

# Each key is sent once the probe has shown the one before, so that Esc is
# the Esc key before "é" comes, however loaded the machine.
case_keys() {
  start keys "$probe keys 6 $work/keys"
  wait_for "probe keys ready" || return
  local n=0
  for key in F1 Up M-x BSpace Escape; do
    T send-keys -t e2e "$key"
    n=$((n + 1))
    wait_for "key $n" || return
  done
  T send-keys -t e2e -l 'é'
  wait_status 0
  expected=$'0 59\n0 72\n0 45\n8\n27\n130'
  [ "$(cat "$work/keys" 2>/dev/null)" = "$expected" ] || fail "keys decoded as: $(tr '\n' ',' < "$work/keys")"
  terminal_restored
  pass
}

case_click() {
  start click "$probe click $work/click"
  wait_for "probe click ready" || return
  last_click 0 5 15
  wait_status 0
  [ "$(cat "$work/click" 2>/dev/null)" = "-7" ] || fail "click gave '$(cat "$work/click" 2>/dev/null)'"
  pass
}

# A paste is text: it never runs the command from the event loop, and in a
# field it is typed without its line ends.
case_paste() {
  start paste "COMSPEC=$work/rec.sh $pakpick"
  wait_for "ESC to Exit" || return
  T set-buffer -b p "$(printf 'text\nmore\n')"
  T paste-buffer -p -b p -t e2e
  click 0 1 25                     # {filespec}
  wait_for "Filespec:     ____________"
  T set-buffer -b p "$(printf '*.EXE\r\n')"
  T paste-buffer -p -b p -t e2e
  wait_for "Filespec:     *.EXE___"
  T send-keys -t e2e Enter
  wait_for "Filespec:     *.EXE   "
  [ -e "$work/rec.out" ] && fail "a paste ran the command"
  T send-keys -t e2e Enter
  wait_status 0 && terminal_restored
  recorded "[-c][PAKSCOUT *.EXE ]"
  pass
}

# A mouse report split by a pause shorter than ESCDELAY is a click, not Esc:
# the rest is sent once the program has read the lone ESC and waits on.
case_split_mouse_report() {
  start split_mouse_report "ESCDELAY=1000 COMSPEC=$work/rec.sh $pakpick"
  wait_for "ESC to Exit" || return
  send_hex 1b
  # shellcheck disable=SC2046
  T send-keys -t e2e -H $(printf '[<0;11;9M\033[<0;11;9m' | od -An -tx1)
  wait_row 9 "$yellow_on_red/CL"
  [ -s "$work/status" ] && fail "the split report ended the program"
  T send-keys -t e2e Enter
  wait_status 0
  recorded "[-c][PAKSCOUT /CL ]"
  pass
}

# The front end and the checker beside it: in a folder of samples, /C and
# /CL, then a right click lists exactly the LZEXE ones.
case_with_checker() {
  case=with_checker
  if [ -z "$writer" ] || [ ! -x "$(dirname "$pakpick")/PAKSCOUT" ]; then
    skip "no sample writer, or no PAKSCOUT beside $pakpick"
    return
  fi
  mkdir -p "$work/samples"
  "$writer" "$work/samples" > "$work/samples.txt"
  start with_checker "-C $work/samples $pakpick"
  wait_for "ESC to Exit" || return
  click 0 8 3                      # /C
  click 0 9 11                     # /CL
  wait_row 9 "$yellow_on_red/CL"
  last_click 2 5 5
  wait_status 0
  listed=$(screen -S -200 | grep -oE '^[A-Z0-9]+\.(EXE|COM) ' | sort | tr -d ' ' | tr '\n' ' ')
  expected=$(awk '$2 == "LZEXE" {print $1}' "$work/samples.txt" | sort | tr '\n' ' ')
  [ -n "$expected" ] || fail "no LZEXE samples written"
  [ "$listed" = "$expected" ] || fail "listed '$listed', expected '$expected'"
  pass
}

# The command reaches the checker as typed: the default shell leaves the
# wildcard to it (both cases, this folder), and in a UTF-8 locale a typed
# "é" names the redirect file in UTF-8.
case_wildcards_and_utf8() {
  case=wildcards_and_utf8
  if [ ! -x "$(dirname "$pakpick")/PAKSCOUT" ]; then
    skip "no PAKSCOUT beside $pakpick"
    return
  fi
  mkdir -p "$work/wild/sub"
  printf 'MZ' > "$work/wild/X.EXE"
  printf 'MZ' > "$work/wild/a.exe"
  printf 'MZ' > "$work/wild/sub/Y.EXE"
  start wildcards_and_utf8 "-C $work/wild LANG=C.UTF-8 LC_ALL=C.UTF-8 $pakpick"
  wait_for "ESC to Exit" || return
  click 0 1 25                     # {filespec}
  wait_for "Filespec:     ____________"
  T send-keys -t e2e -l '*.EXE'
  T send-keys -t e2e Enter
  wait_for "Filespec:     *.EXE"
  click 0 1 60                     # { > redirect filename}
  wait_for "ReDirect:     ____________"
  T send-keys -t e2e -l 'é.TXT'
  T send-keys -t e2e Enter
  wait_for "ReDirect:     é.TXT"
  last_click 2 5 5
  wait_status 0
  listing="$work/wild/é.TXT"
  if [ -f "$listing" ]; then
    grep -q "a.exe" "$listing" && grep -q "X.EXE" "$listing" ||
      fail "the checker did not get the wildcard: $(grep -E 'EXE|exe' "$listing" | tr '\n' ' ')"
  else
    fail "no file é.TXT; made: $(ls "$work/wild" | tr '\n' ' ')"
  fi
  pass
}

run_case() {
  case "$1" in
    signal_*_during_command | signal_during_command) "case_$1" ;;
    signal_*) ending_signal "${1#signal_}" ;;
    *)
      if declare -F "case_$1" > /dev/null; then
        "case_$1"
      else
        echo "no terminal case '$1'; see --list"
        exit 2
      fi
      ;;
  esac
}

if [ -n "${4:-}" ]; then
  run_case "$4"
else
  for c in $all_cases; do run_case "$c"; done
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
if [ -n "${4:-}" ] && [ "$skipped" -gt 0 ]; then exit 77; fi
echo "all terminal tests passed"
