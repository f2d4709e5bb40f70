#!/usr/bin/env bash
# The programs in a real terminal: tmux panes of 80x25, keys and mouse
# reports sent with send-keys, the picture read back with capture-pane.
#   terminal_test.sh PAKPICK PROBE [SAMPLE-WRITER]
set -u
pakpick=$(realpath "$1")
probe=$(realpath "$2")
writer=${3:+$(realpath "$3")}
work=$(mktemp -d /tmp/pakpick-e2e.XXXXXX)
base="pakpick-e2e-$$"
sock=$base
failures=0
trap 'T kill-server 2>/dev/null; rm -rf "$work"' EXIT

T() { tmux -L "$sock" "$@"; }
# Each case gets a tmux server of its own, so that none meets the last
# one's dying socket.
new_server() { T kill-server 2>/dev/null; sock="$base-$1"; }
fail() { echo "FAIL [$case]: $*"; failures=$((failures + 1)); }
pass() { [ "$failures" = "$failuresBefore" ] && echo "ok   [$case]"; }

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
  case=$1
  failuresBefore=$failures
  shift
  new_server "$case"
  rm -f "$work"/{status,before,after,rec.out}
  rm -f "$work/pid"
  printf '%s\n' "stty -a > $work/before; sh -c 'echo \$\$ > $work/pid; exec env $*'; echo \$? > $work/status; stty -a > $work/after; exec sleep 600" > "$work/pane.sh"
  T -f /dev/null new-session -d -s e2e -x 80 -y 25 "sh $work/pane.sh"
}

screen() { T capture-pane -t e2e -p "$@"; }

wait_for() {  # TEXT: until the pane shows it (10 s)
  for _ in $(seq 200); do
    screen | grep -qF -- "$1" && return 0
    sleep 0.05
  done
  fail "the pane never showed '$1'"
  screen | sed 's/^/      | /'
  return 1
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

# SGR mouse press and release of button B (0 left, 2 right) at ROW, COLUMN.
click() {
  local b=$1 row=$2 column=$3 hex
  hex=$(printf '\033[<%d;%d;%dM\033[<%d;%d;%dm' "$b" "$column" "$row" "$b" "$column" "$row" | od -An -tx1)
  # shellcheck disable=SC2086
  T send-keys -t e2e -H $hex
  sleep 0.15
}

recorded() {  # EXPECTED: what the interpreter received
  for _ in $(seq 40); do [ -s "$work/rec.out" ] && break; sleep 0.05; done
  local got
  got=$(cat "$work/rec.out" 2>/dev/null)
  [ "$got" = "$1" ] || fail "the interpreter got '$got', expected '$1'"
}

program_pid() { cat "$work/pid"; }

start startup "COMSPEC=$work/rec.sh $pakpick"
if wait_for "ESC to Exit"; then
  [ "$(screen | sed -n 1p)" = "USAGE is:  PAKSCOUT {filespec}  {/option}  { > redirect filename}" ] || fail "usage line"
  [ "$(screen | sed -n 24p)" = "                    Right-Click to Process:     ESC to Exit" ] || fail "prompt bar"
  colours=$(screen -e | sed -n 24p)
  [[ "$colours" == *$'\e[31m\e[47m Right-Click'* || "$colours" == *$'\e[31;47m Right-Click'* ]] || fail "prompt bar not red on grey: $(printf %q "$colours")"
  [ "$(T display -p -t e2e '#{cursor_flag}')" = 0 ] || fail "the text cursor shows"
  [ "$(T display -p -t e2e '#{mouse_any_flag}')" = 1 ] || fail "mouse reporting is off"
  T send-keys -t e2e Escape
  wait_status 0 && terminal_restored
  [ -e "$work/rec.out" ] && fail "Esc ran something"
  screen | grep -qF "Right-Click to Process" || fail "the picture did not stay"
  pass
fi

start clicks_and_typing "COMSPEC=$work/rec.sh $pakpick"
if wait_for "ESC to Exit"; then
  click 0 9 11                     # /CL
  click 0 19 3                     # /S
  click 0 9 11; click 0 9 11       # /CL off and on again
  wait_row 9 $'\e[93m\e[41m/CL'      # yellow on red
  click 0 1 25                     # {filespec}
  wait_for "Filespec:     ____________"
  T send-keys -t e2e -l '*.EXE'
  T send-keys -t e2e Enter
  wait_for "Filespec:     *.EXE"
  click 2 5 5                      # right click: run
  wait_status 0 && terminal_restored
  recorded "[-c][PAKSCOUT *.EXE /CL /S ]"
  # The checker beside the program leads the interpreter's PATH.
  if [ -x "$(dirname "$pakpick")/PAKSCOUT" ]; then
    [[ "$(cat "$work/rec.path")" == "$(dirname "$pakpick"):"* ]] || fail "PATH does not start with the program's folder: $(cat "$work/rec.path")"
  fi
  pass
fi

start missing_interpreter "COMSPEC=$work/no-such-shell $pakpick"
if wait_for "ESC to Exit"; then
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
fi

start keyboard_only "TERM=ansi COMSPEC=$work/rec.sh $pakpick"
if wait_for "ESC to Exit"; then
  [ "$(T display -p -t e2e '#{mouse_any_flag}')" = 0 ] || fail "mouse reporting switched on for TERM=ansi"
  click 0 9 11                     # stray mouse bytes change nothing
  click 2 5 5
  T send-keys -t e2e F1 a Tab
  sleep 0.2
  T send-keys -t e2e Enter
  wait_status 0
  recorded "[-c][PAKSCOUT ]"
  pass
fi

# Every signal whose default action ends the program (SIGKILL aside): those
# that end it without a core dump, the real-time ones among them, and the
# crashes, which still put the terminal back before their default action.
ending_signals="TERM HUP INT QUIT USR1 USR2 ALRM PIPE VTALRM PROF IO PWR STKFLT"
for n in $(seq "$(kill -l RTMIN)" "$(kill -l RTMAX)"); do
  ending_signals+=" $(kill -l "$n")"
done
ending_signals+=" SEGV BUS FPE ILL ABRT SYS TRAP XCPU XFSZ"
for sig in $ending_signals; do
  start "signal_$sig" "$pakpick"
  if wait_for "ESC to Exit"; then
    kill -s "$sig" "$(program_pid)"
    wait_status $((128 + $(kill -l "$sig"))) && terminal_restored
    pass
  fi
done

# An interactive shell, as a user has it: job control, and a shell that
# outlives the keyboard's signals.
start_shell() {
  case=$1
  failuresBefore=$failures
  new_server "$case"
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

# A signal to end that comes while the command runs ends the program with
# its status once the command is over.
printf '#!/bin/sh\necho started > "%s"\nsleep 1\n' "$work/slow.out" > "$work/slow.sh"
chmod +x "$work/slow.sh"
start signal_during_command "COMSPEC=$work/slow.sh $pakpick"
if wait_for "ESC to Exit"; then
  rm -f "$work/slow.out"
  T send-keys -t e2e Enter
  wait_file "$work/slow.out"
  kill -s TERM "$(program_pid)"
  wait_status 143
  pass
fi

# SIGINT and SIGQUIT belong to the command while it runs, as with system(3):
# the program waits on and ends with 0 once the command is over.
for sig in INT QUIT; do
  start "signal_${sig}_during_command" "COMSPEC=$work/slow.sh $pakpick"
  if wait_for "ESC to Exit"; then
    rm -f "$work/slow.out"
    T send-keys -t e2e Enter
    wait_file "$work/slow.out"
    kill -s "$sig" "$(program_pid)"
    wait_status 0
    pass
  fi
done

# Start-up refuses what is not a usable terminal, in one line, status 1.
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

case=too_small
failuresBefore=$failures
new_server "$case"
rm -f "$work"/{status,before,after}
printf '%s\n' "stty -a > $work/before; $pakpick 2> $work/err; echo \$? > $work/status; stty -a > $work/after; exec sleep 600" > "$work/pane.sh"
T -f /dev/null new-session -d -s e2e -x 70 -y 20 "sh $work/pane.sh"
wait_status 1 && terminal_restored
grep -q "at least 80 columns by 25 rows" "$work/err" || fail "no reason given: $(cat "$work/err")"
pass

start_shell ctrl_c
if wait_for "ESC to Exit"; then
  T send-keys -t e2e C-c
  finish_shell
  wait_status 130 && terminal_restored
  pass
fi

# Ctrl-Z, then fg: restored while stopped, painted afresh when continued.
start_shell suspend
if wait_for "ESC to Exit"; then
  T send-keys -t e2e C-z
  wait_for "Stopped"
  T send-keys -t e2e "stty -a > $work/stopped; clear" Enter
  wait_file "$work/stopped"
  sleep 0.1
  cmp -s "$work/before" "$work/stopped" || fail "terminal not restored while stopped"
  [ "$(T display -p -t e2e '#{mouse_any_flag}')" = 0 ] || fail "mouse reporting left on while stopped"
  T send-keys -t e2e "fg" Enter
  wait_for "ESC to Exit" && wait_for "USAGE is:"
  [ "$(T display -p -t e2e '#{mouse_any_flag}')" = 1 ] || fail "mouse reporting not back after fg"
  T send-keys -t e2e Escape
  finish_shell
  wait_status 0 && terminal_restored
  pass
fi

start keys "$probe keys 6 $work/keys"
if wait_for "probe keys ready"; then
  for key in F1 Up M-x BSpace Escape; do
    T send-keys -t e2e "$key"
    sleep 0.15
  done
  T send-keys -t e2e -l 'é'
  wait_status 0
  expected=$'0 59\n0 72\n0 45\n8\n27\n130'
  [ "$(cat "$work/keys" 2>/dev/null)" = "$expected" ] || fail "keys decoded as: $(tr '\n' ',' < "$work/keys")"
  terminal_restored
  pass
fi

start click "$probe click $work/click"
if wait_for "probe click ready"; then
  click 0 5 15
  wait_status 0
  [ "$(cat "$work/click" 2>/dev/null)" = "-7" ] || fail "click gave '$(cat "$work/click" 2>/dev/null)'"
  pass
fi

# A paste is text: it never runs the command from the event loop, and in a
# field it is typed without its line ends.
start paste "COMSPEC=$work/rec.sh $pakpick"
if wait_for "ESC to Exit"; then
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
fi

# A mouse report split by a pause shorter than ESCDELAY is a click, not Esc.
start split_mouse_report "ESCDELAY=1000 COMSPEC=$work/rec.sh $pakpick"
if wait_for "ESC to Exit"; then
  T send-keys -t e2e -H 1b
  sleep 0.3
  # shellcheck disable=SC2046
  T send-keys -t e2e -H $(printf '[<0;11;9M\033[<0;11;9m' | od -An -tx1)
  wait_row 9 $'\e[93m\e[41m/CL'
  [ -s "$work/status" ] && fail "the split report ended the program"
  T send-keys -t e2e Enter
  wait_status 0
  recorded "[-c][PAKSCOUT /CL ]"
  pass
fi

# The front end and the checker beside it: in a folder of samples, /C and
# /CL, then a right click lists exactly the LZEXE ones.
if [ -n "$writer" ] && [ -x "$(dirname "$pakpick")/PAKSCOUT" ]; then
  mkdir -p "$work/samples"
  "$writer" "$work/samples" > "$work/samples.txt"
  start with_checker "-C $work/samples $pakpick"
  if wait_for "ESC to Exit"; then
    click 0 8 3                    # /C
    click 0 9 11                   # /CL
    click 2 5 5
    wait_status 0
    listed=$(screen -S -200 | grep -oE '^[A-Z0-9]+\.(EXE|COM) ' | sort | tr -d ' ' | tr '\n' ' ')
    expected=$(awk '$2 == "LZEXE" {print $1}' "$work/samples.txt" | sort | tr '\n' ' ')
    [ -n "$expected" ] || fail "no LZEXE samples written"
    [ "$listed" = "$expected" ] || fail "listed '$listed', expected '$expected'"
    pass
  fi
fi

# The command reaches the checker as typed: the default shell leaves the
# wildcard to it (both cases, this folder), and in a UTF-8 locale a typed
# "é" names the redirect file in UTF-8.
if [ -x "$(dirname "$pakpick")/PAKSCOUT" ]; then
  mkdir -p "$work/wild/sub"
  printf 'MZ' > "$work/wild/X.EXE"
  printf 'MZ' > "$work/wild/a.exe"
  printf 'MZ' > "$work/wild/sub/Y.EXE"
  start wildcards_and_utf8 "-C $work/wild LANG=C.UTF-8 LC_ALL=C.UTF-8 $pakpick"
  if wait_for "ESC to Exit"; then
    click 0 1 25                   # {filespec}
    wait_for "Filespec:     ____________"
    T send-keys -t e2e -l '*.EXE'
    T send-keys -t e2e Enter
    wait_for "Filespec:     *.EXE"
    click 0 1 60                   # { > redirect filename}
    wait_for "ReDirect:     ____________"
    T send-keys -t e2e -l 'é.TXT'
    T send-keys -t e2e Enter
    wait_for "ReDirect:     é.TXT"
    click 2 5 5
    wait_status 0
    listing="$work/wild/é.TXT"
    if [ -f "$listing" ]; then
      grep -q "a.exe" "$listing" && grep -q "X.EXE" "$listing" ||
        fail "the checker did not get the wildcard: $(grep -E 'EXE|exe' "$listing" | tr '\n' ' ')"
    else
      fail "no file é.TXT; made: $(ls "$work/wild" | tr '\n' ' ')"
    fi
    pass
  fi
else
  echo "skip [wildcards_and_utf8]: no PAKSCOUT beside $pakpick"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all terminal tests passed"
