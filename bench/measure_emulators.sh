#!/usr/bin/env bash
# The front end in every terminal emulator installed here, each in a window
# of its own on a virtual X display (Xvfb): the colour route it took (from
# what it wrote, recorded by strace(1)), the
# text colours on the screen, whether it stays running, how many Esc
# presses end it, and the colour 7 a theme set before it started has
# afterwards. Prints one row an emulator; emulators not installed are left
# out. For measuring only: the emulators are not among the packages of
# scripts/setup.sh.
#   bench/measure_emulators.sh [build/pakpick] [emulator...]
# Emulators: xterm urxvt st mlterm kitty alacritty konsole qterminal
# gnome-terminal xfce4-terminal lxterminal sakura terminator tilix
# terminology eterm tmux screen (the last two inside an xterm).
set -u
pakpick=$(realpath "${1:-build/pakpick}")
shift
emulators=${*:-xterm urxvt st mlterm kitty alacritty konsole qterminal gnome-terminal xfce4-terminal lxterminal sakura terminator tilix terminology eterm tmux screen}
work=$(mktemp -d /tmp/pakpick-emulators.XXXXXX)
xvfb=""
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3> "$work/display" 2> /dev/null &
xvfb=$!
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$work/display")"
export NO_AT_BRIDGE=1 LIBGL_ALWAYS_SOFTWARE=1

# The theme: colour 7 set by the shell before the program starts.
themed7="C0C0C0"
title="pakpick-measure"
cat > "$work/run.sh" <<RUN
#!/bin/sh
# Some start the command before their window has its size.
for i in \$(seq 50); do
  set -- \$(stty size); [ "\$1" -ge 25 ] && [ "\$2" -ge 80 ] && break; sleep 0.1
done
printf '\033]2;$title\007\033]4;7;rgb:${themed7:0:2}/${themed7:2:2}/${themed7:4:2}\007'
strace -tt -s 100000 -e trace=write -o "$work/log" "$pakpick"
touch "$work/ended"
printf '\033[37mSHELLTEXT SHELLTEXT SHELLTEXT SHELLTEXT\033[0m\n'
exec sleep 600
RUN
chmod +x "$work/run.sh"
run="$work/run.sh"

launch() {
  case $1 in
    xterm) xterm -geometry 100x30+0+0 -fn fixed -e "$run" ;;
    urxvt) urxvt -geometry 100x30+0+0 -e "$run" ;;
    st) stterm -g 100x30+0+0 -e "$run" ;;
    mlterm) mlterm -g 100x30+0+0 -e "$run" ;;
    kitty) kitty -o remember_window_size=no -o initial_window_width=100c -o initial_window_height=30c "$run" ;;
    alacritty) alacritty -o window.dimensions.columns=100 -o window.dimensions.lines=30 -e "$run" ;;
    konsole) konsole --hide-menubar --hide-tabbar -p TerminalColumns=100 -p TerminalRows=30 -e "$run" ;;
    qterminal) qterminal --geometry 1000x700 -e "$run" ;;
    gnome-terminal) dbus-run-session -- gnome-terminal --wait --geometry=100x30 -- "$run" ;;
    xfce4-terminal) xfce4-terminal --disable-server --geometry=100x30 -x "$run" ;;
    lxterminal) lxterminal --geometry=100x30 -e "$run" ;;
    sakura) sakura -c 100 -r 30 -x "$run" ;;
    terminology) terminology --geometry=100x30 -e "$run" ;;
    terminator) terminator --geometry=1000x700 -x "$run" ;;
    tilix) dbus-run-session -- tilix --geometry=100x30 -e "$run" ;;
    eterm) Eterm -g 100x30+0+0 -e "$run" ;;
    tmux) xterm -T "$title" -geometry 100x30+0+0 -fn fixed -e tmux -L measure -f /dev/null new-session "$run" ;;
    screen) xterm -T "$title" -geometry 100x30+0+0 -fn fixed -e screen -c /dev/null "$run" ;;
  esac
}
binary() {
  case $1 in
    st) echo stterm ;; eterm) echo Eterm ;; *) echo "$1" ;;
  esac
}

# Of the windows given, the one of the largest area.
largest() {
  local w best="" area=0
  for w in "$@"; do
    eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null)" || continue
    if [ $((WIDTH * HEIGHT)) -gt "$area" ]; then area=$((WIDTH * HEIGHT)); best=$w; fi
  done
  echo "$best"
}

# The most frequent colours of the window, each with its share of the
# pixels in per mille.
colours() {
  import -window "$1" "$work/shot.png" 2>/dev/null || return
  convert "$work/shot.png" -format %c histogram:info:- 2>/dev/null | sort -rn |
    awk '{ n = $1 + 0; total += n; for (i = 1; i <= NF; ++i) if ($i ~ /^#/) c[NR] = substr($i, 2, 6); k[NR] = n }
         END { for (i = 1; i <= 5 && i <= NR; ++i) printf "%s:%d ", c[i], 1000 * k[i] / total }'
}
# What it wrote to the terminal, as strace(1) shows it.
route() {
  local loads=no direct=no
  grep -qE 'write\(1, .*\\33\]4;[0-9]+;rgb:' "$work/log" && loads=yes
  grep -qE 'write\(1, .*;38;2;' "$work/log" && direct=yes
  case $loads$direct in
    yesyes) echo "24-bit (palette tried)" ;; yesno) echo palette ;; noyes) echo 24-bit ;;
    *) echo "terminal's 16" ;;
  esac
}
# Seconds from the program's first write to the one that clears the screen.
startup() {
  awk '/write\(1,/ { split($1, t, ":"); s = t[1] * 3600 + t[2] * 60 + t[3]; if (!first) first = s }
       /write\(1, .*\\33\[2J/ { printf "%.3f", s - first; exit }' "$work/log"
}

printf '%-15s %-22s %-8s %-6s %-44s %s\n' emulator route running esc "colours while running" "colour 7 afterwards"
for emulator in $emulators; do
  command -v "$(binary "$emulator")" >/dev/null || continue
  rm -f "$work/ended" "$work/log" "$work/timing"
  launch "$emulator" > "$work/emulator.log" 2>&1 &
  pid=$!
  window=""
  for _ in $(seq 300); do
    window=$(largest $(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null))
    # Some keep their own title.
    [ -z "$window" ] && [ -e "$work/log" ] &&
      window=$(largest $(xdotool search --onlyvisible --class "^$emulator\$" 2>/dev/null))
    [ -n "$window" ] && [ -s "$work/log" ] && grep -qa "Exit" "$work/log" && break
    [ -e "$work/ended" ] && break
    sleep 0.05
  done
  if [ -z "$window" ]; then
    printf '%-15s did not start: %s\n' "$emulator" "$(head -c 120 "$work/emulator.log" | tr '\n' ' ')"
    kill "$pid" 2>/dev/null
    pkill -P "$pid" 2>/dev/null
    continue
  fi
  sleep 2
  running=yes
  [ -e "$work/ended" ] && running=no
  while_running=$(colours "$window")
  eval "$(xdotool getwindowgeometry --shell "$window")"
  presses=0
  while [ ! -e "$work/ended" ] && [ "$presses" -lt 3 ]; do
    xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) key Escape
    presses=$((presses + 1))
    for _ in $(seq 20); do [ -e "$work/ended" ] && break; sleep 0.05; done
  done
  [ "$running" = no ] && presses="-"
  sleep 0.5
  after=$(colours "$window")
  printf '%-15s %-22s %-8s %-6s %-44s %s  start %ss\n' "$emulator" "$(route)" "$running" "$presses" \
    "$while_running" "$after" "$(startup)"
  xdotool windowclose "$window" 2>/dev/null || xdotool windowkill "$window" 2>/dev/null
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  sleep 0.3
done
