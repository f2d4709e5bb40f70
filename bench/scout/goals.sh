#!/usr/bin/env bash
# The speed goals of the checker and the front end, measured in one run and
# printed as ratios, each beside its goal:
#  - the checker against the replay loop of its own system calls (no
#    analysis) with 1, 8 and the default readers, warm and cold, on all
#    cores and on two (taskset -c 0,1); warm against the replay on as many
#    threads, cold the default against the best replay on any number of
#    threads and a count given against the replay on that many;
#  - on two cores, against the single-threaded bare read loop;
#  - /Z through a ZIP of deflated members against bsdtar -xOf;
#  - the front end's paint time with a terminal that answers nothing, its
#    wakeups while idle and its bytes per switch toggle.
# Trees: a generated one (GOALS_FILES files, default 20000) and the real
# samples copied into folders of 1,000 (GOALS_COPIES copies, default 120).
# Warm figures are the best of GOALS_RUNS (default 5) paired runs, cold ones
# of GOALS_COLD_RUNS (default 3), each after dropping the page cache (needs
# root; skipped with a message otherwise). The checker's times are wall
# times of the whole program, start-up included (printed on its own); the
# replay loop times only its calls.
#   bench/scout/goals.sh [BUILD_DIR]        default: build
# Needs strace (the recording), python3, taskset; zip and bsdtar for /Z,
# tmux for the idle and toggle figures. Not a test: it asserts nothing.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(realpath "${1:-$root/build}")"
pakscout="$build/pakscout"
make_tree="$build/bench/scout/scout_make_tree"
bare="$build/bench/scout/scout_bare_loop"
replay="$build/bench/scout/scout_replay_loop"
pakpick="$build/pakpick"
answering="$build/tests/pakpick_answering_terminal"
samples="$root/../shared/samples"
runs="${GOALS_RUNS:-5}"
cold_runs="${GOALS_COLD_RUNS:-3}"
files="${GOALS_FILES:-20000}"
copies="${GOALS_COPIES:-120}"
zip_copies="${GOALS_ZIP_COPIES:-20}"
cold_threads=(1 2 4 8 16 32 64)

for tool in strace python3 taskset; do
    command -v "$tool" > /dev/null || { echo "goals.sh: $tool is missing (scripts/setup.sh --tests)"; exit 1; }
done
for program in "$pakscout" "$make_tree" "$bare" "$replay"; do
    [ -x "$program" ] || { echo "goals.sh: $program is not built (cmake --build $build --target scout_goals)"; exit 1; }
done
work="$(mktemp -d "${TMPDIR:-/tmp}/scout-goals-XXXXXX")"
trap 'rm -rf "$work"' EXIT
all_cores="$(taskset -pc $$ | sed 's/.*: //')"

# ---- helpers -------------------------------------------------------------

min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b + 0 < a + 0) ? b : a }'; }
seconds_since() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.6f", b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk -v r="$1" -v g="$2" 'BEGIN { print (r + 0 <= g + 0) ? "met" : "MISSED" }'; }

checker() {  # READERS TREE: wall seconds of one run ("default": PAKSCOUT_READERS unset)
    local t0=$EPOCHREALTIME
    if [ "$1" = default ]; then
        "$pakscout" /A /L /T "$2" > /dev/null
    else
        PAKSCOUT_READERS="$1" "$pakscout" /A /L /T "$2" > /dev/null
    fi
    seconds_since "$t0"
}
replayed() {  # THREADS PLAN: the replay's own seconds
    local out
    out="$("$replay" "$2" "$1" 2>&1 > /dev/null)"
    case "$out" in *", 0 calls failed") ;; *) echo "goals.sh: replay: $out" >&2 ;; esac
    echo "${out%% *}"
}
bare_loop() {  # TREE
    local t0=$EPOCHREALTIME
    "$bare" "$1" > /dev/null
    seconds_since "$t0"
}

can_drop=no
if sync && echo 3 > /proc/sys/vm/drop_caches 2> /dev/null; then can_drop=yes; fi
cold() {  # CMD...: CMD's output after dropping the page cache, the programs loaded again
    sync
    echo 3 > /proc/sys/vm/drop_caches
    "$pakscout" --help > /dev/null
    "$bare" "$work/empty" > /dev/null
    "$@"
}

default_readers() {  # TREE: the threads the checker runs by default over it, warm, on the
    # cores this shell has (they start as work comes: as many as there are cores
    # for what is in memory, more only for files that would wait for the disk)
    strace -f --seccomp-bpf -qq -e trace=clone,clone3 -o "$work/clones" "$pakscout" /A /L /T "$1" > /dev/null
    echo $(($(grep -c clone "$work/clones" || true) + 1))
}

pin() {  # CORES: this shell, and so everything it starts, on those cores
    taskset -pc "$1" $$ > /dev/null
}

# ---- trees, recordings ---------------------------------------------------

mkdir "$work/empty"
"$make_tree" "$work/generated" "$files" > /dev/null
trees=(generated)
if [ -d "$samples" ]; then
    python3 - "$samples" "$work/real" "$copies" << 'PY'
import os, shutil, sys
src, dst, copies = sys.argv[1], sys.argv[2], int(sys.argv[3])
files = sorted(os.path.join(d, f) for d, _, fs in os.walk(src) for f in fs)
n = 0
for c in range(copies):
    for i, f in enumerate(files):
        folder = os.path.join(dst, "D%03d" % (n // 1000))
        os.makedirs(folder, exist_ok=True)
        shutil.copyfile(f, os.path.join(folder, "C%03d_%03d_%s" % (c, i, os.path.basename(f))))
        n += 1
PY
    trees+=(real)
else
    echo "real samples missing ($samples): the generated tree only"
fi

record() {  # TREE: the plan of the checker's calls over it
    PAKSCOUT_READERS=1 strace -f -qq -e trace=%file,%desc -o "$work/$1.trace" \
        "$pakscout" /A /L /T "$work/$1" > /dev/null
    python3 "$here/replay_plan.py" "$work/$1.trace" "$work/$1" > "$work/$1.plan" 2> "$work/$1.summary"
    rm -f "$work/$1.trace"
    echo "  $1: $(find "$work/$1" -type f | wc -l) files; $(cat "$work/$1.summary")"
    if grep -q "^left out" "$work/$1.summary"; then
        echo "  WARNING: the replay does not make the calls left out: the floor is below the checker's reads"
    fi
}
echo "machine: $(nproc --all) cores ($(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')), $(awk '/MemTotal/ { printf "%.0f GB", $2 / 1048576 }' /proc/meminfo) memory, kernel $(uname -r), load $(cut -d" " -f1-3 /proc/loadavg)$(sed -n 's/^some avg10=\([0-9.]*\).*/, some task stalled on I\/O \1 % of the last 10 s/p' /proc/pressure/io 2> /dev/null)"
echo "checker: $pakscout ($(git -C "$root" rev-parse --short HEAD 2> /dev/null || echo '?'))"
echo "recorded (strace of pakscout /A /L /T with one reader):"
for tree in "${trees[@]}"; do record "$tree"; done
startup=""
for _ in $(seq "$runs"); do startup=$(min "$startup" "$(checker default "$work/empty")"); done
echo "checker start-up (an empty folder, best of $runs): $(awk -v s="$startup" 'BEGIN { printf "%.1f ms", 1000 * s }')"
echo "warm: best of $runs paired runs; cold: best of $cold_runs, each after dropping the page cache"
echo

# ---- the checker against the replay loop ---------------------------------

declare -A best  # KEY -> best seconds
note() {  # KEY SECONDS
    best[$1]=$(min "${best[$1]:-}" "$2")
}
line() {  # TREE CACHE CORES READERS CHECKER BASE BASE_LABEL GOAL
    local r less
    r=$(ratio "$5" "$6")
    less=$(awk -v c="$5" -v s="$startup" -v b="$6" 'BEGIN { printf "%.2f", (c - s) / b }')
    printf '%-9s %-5s %-5s %-11s %9.4f %9.4f %-10s %6sx %6sx  <=%-5s %s\n' "$1" "$2" "$3" "$4" "$5" "$6" "$7" \
        "$r" "$less" "$8" "$(verdict "$r" "$8")"
}

printf '%-9s %-5s %-5s %-11s %9s %9s %-10s %7s %7s  %s\n' tree cache cores readers "checker s" "floor s" \
    "floor is" ratio "-start" goal
for cores in all 0,1; do
    if [ "$cores" = all ]; then pin "$all_cores"; else pin "$cores"; fi
    for tree in "${trees[@]}"; do
        plan="$work/$tree.plan"
        checker default "$work/$tree" > /dev/null
        dflt=$(default_readers "$work/$tree")
        readers=(1 8)
        [ "$dflt" = 1 ] || [ "$dflt" = 8 ] || readers+=("$dflt")
        # warm: paired runs, the checker and the replay on as many threads
        for _ in $(seq "$runs"); do
            for r in "${readers[@]}"; do
                note "c warm $cores $tree $r" "$(checker "$r" "$work/$tree")"
                note "r warm $cores $tree $r" "$(replayed "$r" "$plan")"
            done
            note "c warm $cores $tree default" "$(checker default "$work/$tree")"
            [ "$cores" = all ] || note "b warm $cores $tree" "$(bare_loop "$work/$tree")"
        done
        for r in "${readers[@]}" default; do
            n=$r
            [ "$r" = default ] && n=$dflt
            line "$tree" warm "$cores" "${r/default/default($dflt)}" "${best[c warm $cores $tree $r]}" \
                "${best[r warm $cores $tree $n]}" "replay $n" 1.3
        done
        if [ "$cores" = 0,1 ]; then
            line "$tree" warm "$cores" "default($dflt)" "${best[c warm $cores $tree default]}" \
                "${best[b warm $cores $tree]}" "bare loop" 0.65
        fi
        [ "$can_drop" = yes ] || continue
        # cold: every reader count of the checker against the best replay
        for _ in $(seq "$cold_runs"); do
            for r in 1 8 default; do
                note "c cold $cores $tree $r" "$(cold checker "$r" "$work/$tree")"
            done
            for t in "${cold_threads[@]}"; do
                note "r cold $cores $tree $t" "$(cold replayed "$t" "$plan")"
            done
            [ "$cores" = all ] || note "b cold $cores $tree" "$(cold bare_loop "$work/$tree")"
        done
        bestt=1
        for t in "${cold_threads[@]}"; do
            awk -v a="${best[r cold $cores $tree $t]}" -v b="${best[r cold $cores $tree $bestt]}" \
                'BEGIN { exit !(a < b) }' && bestt=$t
        done
        # a count of readers given is that many reads at once: against the
        # replay with as many; the default against the best of any
        for r in 1 8; do
            line "$tree" cold "$cores" "$r" "${best[c cold $cores $tree $r]}" \
                "${best[r cold $cores $tree $r]}" "replay $r" 1.2
        done
        line "$tree" cold "$cores" default "${best[c cold $cores $tree default]}" \
            "${best[r cold $cores $tree $bestt]}" "replay $bestt" 1.2
        if [ "$cores" = 0,1 ]; then
            line "$tree" cold "$cores" "default($dflt)" "${best[c cold $cores $tree default]}" \
                "${best[b cold $cores $tree]}" "bare loop" 0.65
        fi
        printf '%-9s cold  %-5s replay on T threads (s):' "$tree" "$cores"
        for t in "${cold_threads[@]}"; do printf ' %s:%.3f' "$t" "${best[r cold $cores $tree $t]}"; done
        echo
    done
done
pin "$all_cores"
echo "default(N): the threads the checker starts by default over that tree warm on those cores, plus one"
echo "cold: a count of readers given against the replay on as many threads; the default against the best"
echo "ratio: checker over floor; -start: the same with the checker's start-up taken off"
[ "$can_drop" = yes ] || echo "cold: skipped (the page cache cannot be dropped here)"
echo

# ---- /Z: deflated ZIP members against bsdtar -xOf -------------------------

if [ -d "$samples" ] && command -v zip > /dev/null && command -v bsdtar > /dev/null; then
    mkdir "$work/zipped"
    for c in $(seq -w 1 "$zip_copies"); do
        mkdir "$work/zipped/C$c"
        find "$samples" -type f | awk '{ print NR "\t" $0 }' | while IFS=$'\t' read -r i f; do
            cp "$f" "$work/zipped/C$c/${i}_$(basename "$f")"
        done
    done
    (cd "$work/zipped" && zip -q -r ../SAMPLES.ZIP .)
    members=$(bsdtar -tf "$work/SAMPLES.ZIP" | grep -vc '/$')
    zbest="" tbest=""
    for _ in $(seq "$runs"); do
        t0=$EPOCHREALTIME; "$pakscout" /Z /A /T "$work/SAMPLES.ZIP" > /dev/null; zbest=$(min "$zbest" "$(seconds_since "$t0")")
        t0=$EPOCHREALTIME; bsdtar -xOf "$work/SAMPLES.ZIP" > /dev/null; tbest=$(min "$tbest" "$(seconds_since "$t0")")
    done
    r=$(ratio "$zbest" "$tbest")
    awk -v m="$members" -v z="$zbest" -v t="$tbest" -v s="$(stat -c %s "$work/SAMPLES.ZIP")" \
        'BEGIN { printf "/Z over a ZIP of %d deflated members (%.0f MB), warm: pakscout /Z /A /T %.0f members/s (%.3f s), bsdtar -xOf %.0f members/s (%.3f s)\n", m, s / 1e6, m / z, z, m / t, t }'
    printf '%-44s %6sx  <=%-5s %s\n' "  /Z time over bsdtar -xOf's" "$r" 0.5 "$(verdict "$r" 0.5)"
else
    echo "/Z: skipped (needs the real samples, zip and bsdtar)"
fi
echo

# ---- the front end -------------------------------------------------------

if [ -x "$answering" ] && [ -x "$pakpick" ]; then
    paints=""
    pbest=""
    for _ in $(seq "$runs"); do
        ms=$("$answering" mute "$pakpick" | sed -n 's/.*painted after \([0-9-]*\) ms.*/\1/p' | tail -1)
        paints+="$ms "
        pbest=$(min "$pbest" "$ms")
    done
    printf '%-44s %6s ms  <=60 %s   (runs: %s)\n' "front end: paint, terminal answers nothing" "$pbest" \
        "$(verdict "$pbest" 60)" "${paints% }"
else
    echo "front end paint: skipped ($answering or $pakpick not built)"
fi
if command -v tmux > /dev/null && [ -x "$pakpick" ]; then
    bash "$root/bench/measure_terminal.sh" "$pakpick" 10 > "$work/terminal" 2>&1
    wakeups=$(sed -n 's/.* \([0-9]*\) wakeups in all.*/\1/p' "$work/terminal")
    toggles=$(sed -n 's/^with env -u TMUX: .*per switch toggle \(.*\)/\1/p' "$work/terminal")
    first=${toggles%% *}
    printf '%-44s %6s     ==0  %s\n' "front end: wakeups in 10 s idle" "$wakeups" \
        "$([ "$wakeups" = 0 ] && echo met || echo MISSED)"
    printf '%-44s %6s     ==18 %s   (toggles: %s; plain terminal, 16 colours)\n' \
        "front end: bytes per switch toggle" "$first" "$([ "$first" = 18 ] && echo met || echo MISSED)" \
        "${toggles% }"
else
    echo "front end idle and toggles: skipped (needs tmux)"
fi
