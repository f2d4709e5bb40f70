#!/usr/bin/env bash
# The colours a person sees: the front end in a real xterm on a virtual X
# display (Xvfb), read back as pixels with ImageMagick's import. Row 1's
# normal text must be the VGA's light grey #AAAAAA and its highlight white
# #FFFFFF, in both ways an xterm can be told (its palette loaded, and 24-bit
# colour); after Esc, text the shell prints in colour 7 is the user's own
# colour 7 again: the one a theme set at run time, not only xterm's default.
# The same in st (Debian's stterm), through its own terminfo entry, where
# it is installed.
#   pixel_test.sh PAKPICK
# Exits 77 (skipped) with a message where Xvfb, xterm or import is missing.
set -u
pakpick=$(realpath "$1")
for tool in Xvfb xterm import convert identify xdotool; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (Debian packages xvfb, xterm, imagemagick, xdotool)"
    exit 77
  fi
done
work=$(mktemp -d /tmp/pakpick-pixels.XXXXXX)
failures=0
xvfb=""
xterm_pid=""
cleanup() {
  [ -n "$xterm_pid" ] && kill "$xterm_pid" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  [ -n "${KEEP_SHOT:-}" ] && cp "$work/shot.png" "$KEEP_SHOT"
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL [$case]: $*"; failures=$((failures + 1)); }

# A display of our own: Xvfb picks a free number and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3> "$work/display" 2> "$work/xvfb.log" &
xvfb=$!
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
if ! [ -s "$work/display" ]; then
  echo "SKIP: Xvfb did not start: $(head -3 "$work/xvfb.log")"
  exit 77
fi
export DISPLAY=":$(cat "$work/display")"

# The user's palette: colour 7 and 15 as xterm ships them, and then colour 7
# changed by the shell before the program starts, as a theme script does.
user7="E5E5E5"
user15="FFFFFF"
themed7="C0C0C0"

# The window's picture; `ink X Y W H` prints the colour of the text in that
# rectangle: of a bitmap font's two colours, the less frequent one, the most
# frequent being the background.
# (import is only ever given a window that exists: for a name it cannot
# find it waits for a click to choose one.)
window=""
snap() { [ -n "$window" ] && import -window "$window" "$work/shot.png" 2>/dev/null; }
ink() {
  convert "$work/shot.png" -crop "$3x$4+$1+$2" +repage -format %c histogram:info:- 2>/dev/null |
    sort -rn | sed -n 2p | grep -oE '#[0-9A-F]{6}' | head -1
}
# The colour of text in cells COLUMN..LAST of ROW, 1-based.
cell_ink() {
  ink $((pad + ($2 - 1) * cw)) $((pad + ($1 - 1) * ch)) $((($3 - $2 + 1) * cw)) "$ch"
}
near() {  # HEX EXPECTED: every component within 3 units
  local got=${1#\#} want=$2 i
  [ ${#got} = 6 ] || return 1
  for i in 0 2 4; do
    local d=$((16#${got:i:2} - 16#${want:i:2}))
    [ "${d#-}" -le 3 ] || return 1
  done
}

# Whatever else this machine's environment says of a terminal is not ours.
others="-u TMUX -u STY -u VTE_VERSION -u KITTY_WINDOW_ID -u COLORTERM"
ways=${PIXEL_WAYS:-xterm:palette xterm:direct st:palette}
if ! command -v stterm >/dev/null; then
  echo "note: st is not installed (Debian package stterm); xterm only"
  ways=$(echo "$ways" | tr ' ' '\n' | grep -v '^st:' | tr '\n' ' ')
fi
for case in $ways; do
  emulator=${case%%:*}
  way=${case#*:}
  rm -f "$work/ended"
  if [ "$emulator" = st ]; then
    settings="$others -u XTERM_VERSION TERM=st-256color"  # st's entry: initc and oc
  elif [ "$way" = palette ]; then
    settings="$others TERM=xterm"  # xterm's own entry, which has no initc
  else
    settings="$others -u XTERM_VERSION TERM=xterm COLORTERM=truecolor"
  fi
  cat > "$work/run.sh" <<RUN
#!/bin/sh
printf '\033]4;7;rgb:${themed7:0:2}/${themed7:2:2}/${themed7:4:2}\033\\'
env $settings "$pakpick"
printf '\033[37mSHELLTEXT\033[0m'
touch "$work/ended"
exec sleep 600
RUN
  chmod +x "$work/run.sh"
  pad=0
  if [ "$emulator" = st ]; then
    pad=2
    # st's border is its only padding: two pixels on every side.
    stterm -t pakpick-pixels -g 80x25+0+0 -f 'Monospace:pixelsize=14:antialias=false' \
      -e "$work/run.sh" 2> "$work/xterm.log" &
  else
    xterm -T pakpick-pixels -geometry 80x25+0+0 -b 0 -fn fixed \
      -xrm "XTerm*color7: #$user7" -xrm "XTerm*color15: #$user15" -xrm 'XTerm*scrollBar: false' \
      -e "$work/run.sh" 2> "$work/xterm.log" &
  fi
  xterm_pid=$!

  # The window's cell size, once it is mapped.
  cw=0
  window=""
  for _ in $(seq 200); do
    window=$(xdotool search --onlyvisible --name '^pakpick-pixels$' 2>/dev/null | head -1)
    if snap; then
      read -r width height < <(identify -format '%w %h' "$work/shot.png")
      cw=$(((width - 2 * pad) / 80)); ch=$(((height - 2 * pad) / 25))
      [ "$cw" -gt 0 ] && break
    fi
    sleep 0.05
  done
  [ "$cw" -gt 0 ] || { fail "no $emulator window: $(head -3 "$work/xterm.log")"; kill "$xterm_pid"; continue; }

  # Drawn: the prompt bar's first letter on row 24 is there.
  for _ in $(seq 200); do
    snap && [ -n "$(cell_ink 24 21 21)" ] && [ "$(cell_ink 24 21 21)" != "#FFFFFF" ] && break
    sleep 0.05
  done
  normal=$(cell_ink 1 1 5)      # "USAGE"
  highlight=$(cell_ink 1 22 29) # "filespec"
  near "$normal" AAAAAA || fail "row 1's normal text is $normal, not #AAAAAA"
  near "$highlight" FFFFFF || fail "row 1's highlight is $highlight, not #FFFFFF"

  # Esc, as a key pressed on the keyboard (XTEST); without a window manager
  # the window under the pointer has the focus.
  xdotool mousemove $((40 * cw)) $((12 * ch)) key Escape
  for _ in $(seq 200); do [ -e "$work/ended" ] && break; sleep 0.05; done
  [ -e "$work/ended" ] || fail "the program did not end on Esc"
  for _ in $(seq 100); do
    snap && [ -n "$(cell_ink 25 1 9)" ] && break
    sleep 0.05
  done
  after=$(cell_ink 25 1 9)
  near "$after" "$themed7" || fail "colour 7 after the end is $after, not the user's #$themed7"
  [ "$failures" = 0 ] && echo "ok   [$case] normal $normal, highlight $highlight, afterwards $after"
  kill "$xterm_pid" 2>/dev/null
  wait "$xterm_pid" 2>/dev/null
  xterm_pid=""
done

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all pixel tests passed"
