# The shell tests' one way of running a program in a real terminal: a tmux
# server of its own for each case (so that none meets the last one's dying
# socket), a pane named $pane, and waits ordered by what the pane shows or
# the program has read, never by a fixed pause.  Sourced, after setting:
#   work  a scratch folder        base  a name for the tmux sockets
#   pane  the session name        (the program writes its pid to $work/pid)
# Counts failures and skips; `case` names the case being run.
failures=0
skipped=0
case=""
failuresBefore=0
sock="$base"

T() { tmux -L "$sock" "$@"; }
new_server() { T kill-server 2>/dev/null; sock="$base-$1"; }
fail() { echo "FAIL${case:+ [$case]}: $*"; failures=$((failures + 1)); }
pass() { [ "$failures" = "$failuresBefore" ] && echo "ok   [$case]"; }
skip() { echo "skip [$case]: $*"; skipped=$((skipped + 1)); }
begin_case() { case=$1; failuresBefore=$failures; new_server "$1"; }

screen() { T capture-pane -t "$pane" -p "$@"; }
wait_for() {  # TEXT: until the pane shows it (10 s)
  for _ in $(seq 200); do
    screen | grep -qF -- "$1" && return 0
    sleep 0.05
  done
  fail "the pane never showed '$1'"
  screen | sed 's/^/      | /'
  return 1
}

program_pid() { cat "$work/pid" 2>/dev/null; }
# What the program has read so far, in bytes (its terminal is all it reads
# once it runs).
bytes_read() { awk '/^rchar:/ {print $2}' "/proc/$(program_pid)/io" 2>/dev/null || echo 0; }
waiting_for_input() { grep -q poll "/proc/$(program_pid)/wchan" 2>/dev/null; }

send_raw() {  # BYTES (printf %b form): as the terminal would send them
  # od -v: a repeated line is not folded into '*'
  # shellcheck disable=SC2046
  T send-keys -t "$pane" -H $(printf '%b' "$1" | od -An -tx1 -v)
}
send_read() {  # BYTES: sends them; returns once the program has read them and waits again (10 s)
  local before count
  before=$(bytes_read)
  count=$(printf '%b' "$1" | wc -c)
  send_raw "$1"
  for _ in $(seq 200); do
    [ "$(bytes_read)" -ge $((before + count)) ] && waiting_for_input && return 0
    sleep 0.05
  done
  fail "the program never read $(printf %q "$1")"
  return 1
}
