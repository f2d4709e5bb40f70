#!/bin/bash
# Every command the README and the manuals' EXAMPLES show, run as a user
# would type it, with its status checked, so that the documents cannot
# drift from the programs.  A command this script does not know fails the
# test: a new one in the documents needs its check here.  The README's
# list of needs is checked against scripts/setup.sh, which installs them.
# usage: docs_test.sh SOURCE_DIR BUILD_DIR SCOUT_WRITE_SAMPLES
set -u
src=$(realpath "$1")
build=$(realpath "$2")
writer=$(realpath "$3")
work=$(mktemp -d /tmp/pakpick-docs.XXXXXX)
base="pakpick-docs-$$"
pane=docs
# shellcheck source=tests/e2e/pane_lib.sh
. "$src/tests/e2e/pane_lib.sh"
ok() { echo "ok   $*"; }
trap 'T kill-server 2>/dev/null; rm -rf "$work"' EXIT
runs=0

# The commands: the README's indented lines and backticked commands with
# arguments, and the .B line after each .TP of the manuals' EXAMPLES.
readme_commands() {
  # code blocks: indented lines that follow a blank line (not a list item's run-on lines)
  awk '/^$/ { blank = 1; inblock = 0; next }
       /^    [^ ]/ && (blank || inblock) { sub(/^    /, ""); print; inblock = 1; blank = 0; next }
       { blank = 0; inblock = 0 }' "$src/README.md"
  grep -oE '`(cmake|ctest|man|scripts/|tests/|pakscout|PAKSCOUT|pakpick)[^`]* [^`]*`' \
    "$src/README.md" | tr -d '`'
}
example_commands() {  # MANUAL
  sed -n '/^\.SH EXAMPLES/,/^\.SH /p' "$1" | sed -n '/^\.TP/{n;s/^\.B //p}' | sed 's/\\-/-/g'
}

# A folder for the checker's examples: compressed programs under games and
# shareware (there inside a ZIP), a misnamed one in bin.
"$writer" "$work/games" >/dev/null || { echo "FAIL: no samples written"; exit 1; }
mkdir -p "$work/bin" "$work/shareware"
exe=$(cd "$work/games" && ls | grep -E '\.EXE$' | head -1)
cp "$work/games/$exe" "$work/bin/MISNAMED.COM"
if command -v zip >/dev/null; then
  (cd "$work/games" && zip -q "$work/shareware/GAMES.ZIP" ./*)
fi
cp "$work/games"/* "$work/"

# Runs TEXT in bash in the examples folder, with this build's programs
# first on PATH; expects status WANT.
run() {  # WANT TEXT
  local want=$1 text=$2 got
  (cd "$work" && PATH="$build:$PATH" MANPAGER=cat MANWIDTH=80 bash -c "$text" >"$work/out" 2>&1)
  got=$?
  if [ "$got" = "$want" ]; then ok "$text (status $got)"; else
    fail "$text: status $got, not $want"
    sed 's/^/      | /' "$work/out" | head -20
  fi
}

# pakpick in a real terminal: starts, shows its screen, takes KEYS, ends
# with status WANT.
pane_status() { cat "$work/pane.status" 2>/dev/null; }
run_pakpick() {  # WANT TEXT KEYS...
  local want=$1 text=$2
  shift 2
  rm -f "$work/pane.status"
  runs=$((runs + 1))
  new_server "$runs"
  printf 'cd %q && PATH=%q:$PATH %s; echo "status=$?" > %q; exec sleep 600\n' \
    "$work" "$build" "$text" "$work/pane.status" >"$work/pane.sh"
  T -f /dev/null new-session -d -s docs -x 80 -y 25 "bash $work/pane.sh"
  wait_for "ESC to Exit" || return
  T send-keys -t docs "$@"
  for _ in $(seq 200); do [ -s "$work/pane.status" ] && break; sleep 0.05; done
  if [ "$(pane_status)" = "status=$want" ]; then ok "$text (status $want)"; else
    fail "$text: $(pane_status), not status=$want"
    screen | sed 's/^/      | /'
  fi
}

# The set-up step on this machine: nothing missing, or what is missing named.
setup_check() {  # ARGS
  run 0 "$src/scripts/setup.sh --check $* | grep -Eq 'everything needed is installed' || test \${PIPESTATUS[0]} -eq 1"
}

# A build without libarchive refuses /Z with status 2, as the manual says.
z_status=0
"$build/pakscout" /Z /A "$work/bin" 2>&1 | grep -q "built without archive support" && z_status=2

# The Dask program with Debian's Python, which has Dask where it is installed.
dask_check() {  # TEXT
  if ! /usr/bin/python3 -c "import distributed" 2>/dev/null; then
    echo "skip $1: Dask is not installed (python3-distributed)"
    return
  fi
  local from="python3 scripts/dask_scan.py" to="/usr/bin/python3 $src/scripts/dask_scan.py"
  run 0 "${1/"$from"/"$to"} && grep -q totals bbs.jsonl"
}
# ... against a scheduler and a worker of its own on this machine.
dask_with_scheduler() {  # TEXT
  if ! command -v dask-scheduler >/dev/null || ! command -v dask-worker >/dev/null; then
    echo "skip $1: dask-scheduler is not installed (python3-distributed)"
    return
  fi
  dask-scheduler --host 127.0.0.1 --port 0 --no-dashboard --scheduler-file "$work/scheduler.json" \
    >"$work/scheduler.log" 2>&1 &
  local scheduler=$!
  for _ in $(seq 200); do [ -s "$work/scheduler.json" ] && break; sleep 0.05; done
  local address
  address=$(/usr/bin/python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['address'])" \
    "$work/scheduler.json" 2>/dev/null)
  # a worker finds pakscout on its PATH, as the README says
  PATH="$build:$PATH" dask-worker "$address" --nworkers 1 --nthreads 1 --no-dashboard \
    >"$work/worker.log" 2>&1 &
  local worker=$!
  dask_check "${1//tcp:\/\/HOST:8786/$address}"
  kill "$worker" "$scheduler" 2>/dev/null
  wait "$worker" "$scheduler" 2>/dev/null
}

check() {  # TEXT: the check that stands for one documented command
  local text=$1
  case $text in
    "scripts/setup.sh && cmake -B build && cmake --build build -j && ./build/pakpick")
      # the build is the one this test runs in; the set-up has nothing left to do
      setup_check
      run_pakpick 0 "pakpick" Escape ;;
    "scripts/setup.sh --tests && cmake -B build && cmake --build build -j && ctest --test-dir build --output-on-failure -j4")
      setup_check --tests
      run 0 "ctest --test-dir $build -N | grep -q 'Total Tests: [1-9]'" ;;
    "cmake --install build --prefix DIR")
      run 0 "cmake --install $build --prefix $work/prefix >/dev/null && test -x $work/prefix/bin/PAKSCOUT" ;;
    "man -l picker/pakpick.1" | "man -l scout/pakscout.1")
      command -v man >/dev/null || { echo "skip $text: man is not installed (man-db)"; return; }
      run 0 "cd $src && ${text/man /man -P cat } >/dev/null" ;;
    "ctest -L unit" | "ctest --output-on-failure" | "ctest -V")
      run 0 "ctest --test-dir $build -N ${text#ctest} >/dev/null" ;;
    "tests/e2e/terminal_test.sh --list")
      run 0 "$src/$text | grep -q startup" ;;
    "scripts/setup.sh --check")
      setup_check ;;
    "scripts/setup.sh --ci")
      # what CI adds need not be here; the step must know it
      run 0 "$src/scripts/setup.sh --list --ci | grep -qx clang-tidy" ;;
    "cmake --build <build> --target scout_bench")
      run 0 "cmake --build $build --target help | grep -q scout_bench" ;;
    "pakscout /Z")
      run $z_status "pakscout /Z /A shareware >/dev/null" ;;
    "PAKSCOUT /C/L games")
      run 0 "$text | grep -q 'compressed'" ;;
    "PAKSCOUT *.EXE /CL/CP /N")
      run 0 "$text | grep -Eq 'LZEXE|PKLITE'" ;;
    "PAKSCOUT /M bin /R > misnamed.txt")
      run 0 "$text && grep -q MISNAMED.COM misnamed.txt" ;;
    'find games -name "*.EXE" -print0 | pakscout --json --files-from - --null > games.jsonl')
      if "$build/pakscout" --json /T "$work/bin" 2>&1 | grep -q "built without JSON support"; then
        run 2 "$text"
      else
        run 0 "$text && grep -q '\"type\":\"totals\"' games.jsonl && grep -q '\"packer\":\"' games.jsonl"
      fi ;;
    "pakscout --json")
      run 0 "$text games | tail -1 | grep -q '\"type\":\"totals\"'" ;;
    "pakscout --json --files-from - --null")
      run 0 "find games -print0 | $text | grep -q '\"type\":\"file\"'" ;;
    "find /srv/bbs -type f -print0 | pakscout --json --files-from - --null /A > bbs.jsonl")
      run 0 "${text//\/srv\/bbs/games} && grep -q totals bbs.jsonl" ;;
    "python3 scripts/dask_scan.py --local 4 --out bbs.jsonl /srv/bbs -- /A /Z")
      dask_check "${text//\/srv\/bbs/games}" ;;
    "python3 scripts/dask_scan.py --scheduler tcp://HOST:8786 --out bbs.jsonl /srv/bbs -- /A")
      dask_with_scheduler "${text//\/srv\/bbs/games}" ;;
    "PAKSCOUT /Z /C /L shareware")
      command -v zip >/dev/null || { echo "skip $text: zip is not installed"; return; }
      if [ $z_status = 2 ]; then run 2 "$text"; else run 0 "$text | grep -q 'GAMES.ZIP:'"; fi ;;
    "pakpick")
      # the example's clicks compose this command, as the manual says
      run 0 "PAKSCOUT games /C /L | grep -q compressed"
      run_pakpick 0 "pakpick" Escape ;;
    "COMSPEC=/bin/bash pakpick")
      run_pakpick 0 "$text" Enter ;;
    "ESCDELAY=300 pakpick")
      run_pakpick 0 "$text" Escape ;;
    *)
      fail "a command the documents show and this test does not know: '$text'" ;;
  esac
}

if ! command -v tmux >/dev/null; then
  echo "SKIP: tmux is not installed"
  exit 77
fi

{
  readme_commands
  example_commands "$src/picker/pakpick.1"
  example_commands "$src/scout/pakscout.1"
} | sort -u >"$work/commands"
while IFS= read -r text; do check "$text"; done <"$work/commands"

# The README's needs name every package the set-up step installs, and no other.
needs=$(sed -n '/^### What it needs/,/^### /p' "$src/README.md")
for pkg in $("$src/scripts/setup.sh" --list --ci); do
  grep -qF -- "\`$pkg\`" <<<"$needs" || fail "README's needs do not name $pkg, which scripts/setup.sh installs"
done
for pkg in $(grep -oE '`[a-z0-9][a-z0-9.+-]*`' <<<"$needs" | tr -d '`' | sort -u); do
  "$src/scripts/setup.sh" --list --ci | grep -qxF -- "$pkg" ||
    fail "README's needs name $pkg, which scripts/setup.sh does not install"
done

# On a system without dpkg and apt-get the set-up step installs nothing and
# names every package.
mkdir -p "$work/nodpkg"
for tool in sh id printf sed; do ln -sf "$(command -v $tool)" "$work/nodpkg/$tool"; done
said=$(PATH="$work/nodpkg" sh "$src/scripts/setup.sh" --tests 2>&1)
status=$?
[ $status -eq 1 ] || fail "setup.sh without dpkg: status $status, not 1"
grep -q "not a Debian-like system" <<<"$said" || fail "setup.sh without dpkg said: $said"
for pkg in $("$src/scripts/setup.sh" --list --tests); do
  grep -qx "  $pkg" <<<"$said" || fail "setup.sh without dpkg does not name $pkg"
done

echo "$(wc -l <"$work/commands") documented commands; $failures failed"
[ "$failures" -eq 0 ]
