#!/usr/bin/env bash
# Measures the real front end in a tmux pane of 80x25: bytes it writes at
# start-up and per switch toggle (tmux's pipe-pane records them), and the
# CPU it uses while idle. tmux does not answer palette queries, so in its
# pane the program writes 24-bit colour; the bytes are measured again with
# TMUX unset, where the program takes the pane for a plain terminal (the 16
# colours of its palette), and with COLORTERM=truecolor as well. The bytes
# of the palette's way, in a terminal that answers, are what
# tests/pakpick_answering_terminal prints (one toggle, for each family).
#   bench/measure_terminal.sh [build/pakpick] [idle seconds, default 10]
set -eu
pakpick=$(realpath "${1:-build/pakpick}")
idle=${2:-10}
work=$(mktemp -d /tmp/pakpick-measure.XXXXXX)
sock="pakpick-measure-$$"
launches=0
T() { tmux -L "$sock" "$@"; }
trap 'T kill-server 2>/dev/null; rm -rf "$work"' EXIT

bytes() { stat -c %s "$work/out"; }
launch() {  # ENV...: a fresh pane running the program under these settings
  T kill-server 2>/dev/null || true
  launches=$((launches + 1))
  sock="pakpick-measure-$$-$launches"  # a server of its own: the last may still be going
  rm -f "$work/out"
  T -f /dev/null new-session -d -s m -x 80 -y 25 "sleep 0.5; exec env $* $pakpick"
  T pipe-pane -t m -o "cat > $work/out"
  for _ in $(seq 100); do T capture-pane -t m -p | grep -q "ESC to Exit" && break; sleep 0.05; done
  sleep 0.3
  start=$(bytes)
}

click() {  # left press and release at ROW COLUMN
  local hex
  hex=$(printf '\033[<0;%d;%dM\033[<0;%d;%dm' "$2" "$1" "$2" "$1" | od -An -tx1)
  # shellcheck disable=SC2086
  T send-keys -t m -H $hex
  sleep 0.3
}
toggle_all() {
  toggles=""
  for place in "9 11" "19 3" "9 11" "19 3" "10 66"; do
    before=$(bytes)
    # shellcheck disable=SC2086
    click $place
    toggles+="$(( $(bytes) - before )) "
  done
}

for mode in "-u TMUX" "-u TMUX COLORTERM=truecolor"; do
  launch "$mode"
  toggle_all
  echo "with env $mode: start-up $start bytes, per switch toggle $toggles"
done

launch ""
toggle_all

pid=$(pgrep -f -n "^$pakpick\$")
# Idle means a while after the last input: for its first second the
# program still polls at its shortest wait.
sleep 2
# CPU time in nanoseconds, as the scheduler counts it.
cpu() { awk '{print $1}' "/proc/$pid/schedstat"; }
wakeups() { grep -E '^(voluntary|nonvoluntary)_ctxt_switches' "/proc/$pid/status" | awk '{n += $2} END {print n}'; }
t0=$(cpu); w0=$(wakeups)
s0=$(date +%s.%N)
sleep "$idle"
t1=$(cpu); w1=$(wakeups)
s1=$(date +%s.%N)
T send-keys -t m Escape

echo "bytes written at start-up:       $start"
echo "bytes written per switch toggle: $toggles"
awk -v t="$((t1 - t0))" -v w="$((w1 - w0))" -v s0="$s0" -v s1="$s1" \
  'BEGIN { d = s1 - s0; printf "idle CPU over %.1f s:           %.3f %% of a core (%.1f ms; %d wakeups in all, %.0f a second, %.1f us each)\n", d, 100 * t / 1e9 / d, t / 1e6, w, w / d, t / 1e3 / (w > 0 ? w : 1) }'
