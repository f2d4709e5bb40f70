#!/usr/bin/env bash
# The checker in a real terminal (tmux) over files whose names are
# terminal commands: the window keeps its title, the terminal stays on its
# primary screen, and the names show as escapes.
#   hostile_names_test.sh PAKSCOUT
set -u
pakscout=$(realpath "$1")
work=$(mktemp -d /tmp/pakscout-e2e.XXXXXX)
sock="pakscout-e2e-$$"
trap 'T kill-server 2>/dev/null; rm -rf "$work"' EXIT
T() { tmux -L "$sock" "$@"; }
command -v tmux > /dev/null || { echo "tmux missing: skipped"; exit 77; }

dir="$work/games"
mkdir -p "$dir"
printf '\xb4\x4c\xcd\x21' > "$dir/$(printf 'T\033]0;pwned\007.COM')"
printf '\xb4\x4c\xcd\x21' > "$dir/$(printf '\033[?1049h\033[2J.EXE')"
printf '\xb4\x4c\xcd\x21' > "$dir/$(printf 'C1\302\233?1049h.COM')"

T -f /dev/null new-session -d -s e2e -x 120 -y 30 "sh"
T set-option -g allow-rename on
T set-option -g set-titles on
T select-pane -t e2e -T before
T send-keys -t e2e "$pakscout $dir /N; echo END-\$?" Enter
T send-keys -t e2e "$pakscout $dir /R /N; echo END-\$?" Enter

# Waits for both runs to end, by what they print.
for _ in $(seq 1000); do
    [ "$(T capture-pane -p -t e2e | grep -c '^END-')" -ge 2 ] && break
    sleep 0.01
done
screen=$(T capture-pane -p -t e2e)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
[ "$(echo "$screen" | grep -c '^END-0$')" = 2 ] || fail "the runs did not both end with status 0: $screen"
[ "$(T display-message -p -t e2e '#{alternate_on}')" = 0 ] || fail "the terminal went to its alternate screen"
[ "$(T display-message -p -t e2e '#{pane_title}')" = before ] || fail "the window title changed"
echo "$screen" | grep -qF 'T\033]0;pwned\007.COM' || fail "the title name is not shown escaped"
echo "$screen" | grep -qF '\033[?1049h\033[2J.EXE' || fail "the screen name is not shown escaped"
echo "$screen" | grep -qF 'C1\302\233?1049h.COM' || fail "the C1 name is not shown escaped"
echo "$screen" | grep -qF "$dir/"'T\033]0;pwned\007.COM' || fail "the /R path is not shown escaped"
[ "$failures" = 0 ] && echo "ok: hostile names stay text" || { echo "$screen"; exit 1; }
