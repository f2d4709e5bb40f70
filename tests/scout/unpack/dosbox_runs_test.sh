#!/bin/bash
# The unpacked program does what the packed one did.  Each real sample that
# the checker unpacks (/X) runs in DOSBox, without a window, packed and
# unpacked, on the same input: what it printed, the files it left and its
# exit status must agree.  A sample that does not end in time, writes
# nothing (a game drawing on the screen) or writes something else on each
# run (a clock, a counter) proves nothing and is not counted; every other
# one is, and one that differs fails the test.  Prints, per family, the
# runs that agreed out of those tried.
# usage: dosbox_runs_test.sh PAKSCOUT SAMPLES_DIR
set -u
samples=$2
limit=${DOSBOX_RUN_SECONDS:-10}  # for one run; a program still running then "does not end"
jobs=${DOSBOX_JOBS:-4}

if ! command -v dosbox >/dev/null; then
  echo "SKIP: no dosbox on PATH (scripts/setup.sh --tests installs it)"
  exit 77
fi
if [ ! -d "$samples" ]; then
  echo "SKIP: no real samples at $samples"
  exit 77
fi

pakscout=$(realpath "$1")
work=$(mktemp -d /tmp/pakpick-dosbox.XXXXXX)
trap 'rm -rf "$work"' EXIT

# The same standard input for every run: a few lines, then end of file.
printf 'hello\r\nworld\r\n12345\r\n\x1a' >"$work/IN.TXT"

# What the checker unpacked, one line each: FAMILY<tab>PACKED<tab>UNPACKED.
: >"$work/cases"
for dir in unpack-pairs real-dos real-dos-2; do
  [ -d "$samples/$dir" ] || continue
  mkdir -p "$work/unpacked"
  "$pakscout" /R /A "$samples/$dir" "/X:$work/unpacked/$dir" >"$work/listing" 2>&1
  awk -F'\t' -v out="$work/unpacked/$dir/" '
    index($4, "unpacked to " out) == 1 {
      family = $3; sub(/.*compressed with /, "", family); sub(/[^A-Za-z].*/, "", family)
      name = substr($4, length("unpacked to " out) + 1); sub(/ \(.*/, "", name)
      print family "\t" $1 "\t" out name
    }' "$work/listing" >>"$work/cases"
done
if [ ! -s "$work/cases" ]; then
  echo "FAIL: the checker unpacked none of the samples in $samples"
  exit 1
fi

# A DOS name for a sample: its own last part where that is 8.3, else PROG
# with its extension (a program may print its own name).
dos_name() {  # SAMPLE
  local base ext
  base=$(basename "$1" | sed 's/.*__//' | tr '[:lower:]' '[:upper:]')
  if [[ $base =~ ^[A-Z0-9_-]{1,8}\.[A-Z0-9]{1,3}$ ]]; then echo "$base"; return; fi
  ext=${base##*.}
  [[ $ext =~ ^[A-Z0-9]{1,3}$ ]] || ext=EXE
  echo "PROG.$ext"
}

# Runs PROGRAM as C:\NAME in a fresh C: (its current folder), standard
# input and output redirected to D:, and writes into RUN/what the digest
# of what it left: its output, the files in C: other than itself, its exit
# status (the number of lines of D:\RC.TXT).  Fails when DOSBox had to be
# stopped.
run_dos() {  # PROGRAM NAME ARGUMENTS RUN [SECONDS]
  local program=$1 name=$2 args=$3 run=$4 seconds=${5:-$limit} i
  rm -rf "$run"
  mkdir -p "$run/c" "$run/d" "$run/home"
  cp "$program" "$run/c/$name"
  cp "$work/IN.TXT" "$run/d/IN.TXT"
  {
    printf '%s%s < D:\\IN.TXT > D:\\OUT.TXT\r\n' "$name" "${args:+ $args}"
    # ">>": the shell opens the file before it tests the condition
    for i in $(seq 1 255); do printf 'IF ERRORLEVEL %d ECHO %d >> D:\\RC.TXT\r\n' "$i" "$i"; done
  } >"$run/d/RUN.BAT"
  cat >"$run/dosbox.conf" <<EOF
[sdl]
output=surface
[dosbox]
memsize=16
[mixer]
nosound=true
[midi]
mpu401=none
[autoexec]
mount c "$run/c"
mount d "$run/d"
c:
call d:\\run.bat
exit
EOF
  # (DOSBox does not end on SIGTERM; the shell's "Killed" goes with its log)
  {
    HOME=$run/home SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
      timeout -s KILL "$seconds" dosbox -conf "$run/dosbox.conf" -noconsole -exit >"$run/log" 2>&1
  } 2>>"$run/log"
  local status=$?
  {
    touch "$run/d/RC.TXT" "$run/d/OUT.TXT"
    echo "exit status $(wc -l <"$run/d/RC.TXT")"
    echo "output $(md5sum <"$run/d/OUT.TXT" | cut -c1-32) $(wc -c <"$run/d/OUT.TXT")"
    (cd "$run/c" && find . -type f ! -name "$name" | LC_ALL=C sort | while read -r f; do
      echo "file $f $(md5sum <"$f" | cut -c1-32)"
    done)
  } >"$run/what"
  [ "$status" -eq 0 ]
}

# Something written: output, or a file in C: besides the program.
wrote() {  # RUN
  [ -s "$1/d/OUT.TXT" ] || grep -q '^file ' "$1/what"
}

# One case, with no arguments and, where that proves nothing, with "/?"
# (most tools then print their usage); its verdict is one line in
# results/N: FAMILY<tab>VERDICT<tab>SAMPLE<tab>RUNS (the folder of its runs).
one_case() {  # N FAMILY PACKED UNPACKED
  local n=$1 family=$2 packed=$3 unpacked=$4 name verdict args at
  name=$(dos_name "$packed")
  for args in "" "/?"; do
    at=$work/runs/$n${args:+-help}
    if ! run_dos "$packed" "$name" "$args" "$at/packed"; then
      verdict="does not end in ${limit}s"
    elif ! wrote "$at/packed"; then
      verdict="writes nothing"
    else
      # a run slowed by a busy machine gets a second, longer chance
      run_dos "$unpacked" "$name" "$args" "$at/unpacked" ||
        run_dos "$unpacked" "$name" "$args" "$at/unpacked" $((limit * 3))
      run_dos "$packed" "$name" "$args" "$at/again" ||
        run_dos "$packed" "$name" "$args" "$at/again" $((limit * 3))
      if ! cmp -s "$at/packed/what" "$at/again/what"; then
        verdict="writes something else each run"
      elif cmp -s "$at/packed/what" "$at/unpacked/what"; then
        verdict=equal
      else
        verdict=differs
      fi
      break
    fi
  done
  printf '%s\t%s\t%s\t%s\n' "$family" "$verdict" "$packed" "$at" >"$work/results/$n"
}

mkdir -p "$work/results" "$work/runs"
n=0
while IFS=$'\t' read -r family packed unpacked; do
  n=$((n + 1))
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
  one_case "$n" "$family" "$packed" "$unpacked" &
done <"$work/cases"
wait

cat "$work/results"/* >"$work/verdicts"
failed=0
while IFS=$'\t' read -r family verdict packed at; do
  case $verdict in
    equal) ;;
    differs)
      failed=1
      echo "FAIL: $family $(basename "$packed"): the unpacked program does not do what the packed one does"
      diff "$at/packed/what" "$at/unpacked/what" | sed 's/^/      | /'
      for side in packed unpacked; do
        echo "      $side wrote:"
        head -c 600 "$at/$side/d/OUT.TXT" 2>/dev/null | tr -d '\r' | sed 's/^/      | /'
      done
      ;;
    *) echo "not counted: $family $(basename "$packed"): $verdict" ;;
  esac
done <"$work/verdicts"

echo "DOSBox runs of packed and unpacked samples, equal / tried:"
tried_all=0
mapfile -t families < <(cut -f1 "$work/verdicts" | sort -u)
for family in "${families[@]}"; do
  tried=$(awk -F'\t' -v f="$family" '$1 == f && ($2 == "equal" || $2 == "differs")' "$work/verdicts" | wc -l)
  equal=$(awk -F'\t' -v f="$family" '$1 == f && $2 == "equal"' "$work/verdicts" | wc -l)
  all=$(awk -F'\t' -v f="$family" '$1 == f' "$work/verdicts" | wc -l)
  printf '  %-8s %3d / %-3d (of %d unpacked)\n' "$family" "$equal" "$tried" "$all"
  tried_all=$((tried_all + tried))
done
if [ "$tried_all" -eq 0 ]; then
  echo "FAIL: DOSBox ran none of the samples to an end with something written"
  exit 1
fi
exit "$failed"
