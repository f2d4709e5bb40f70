#!/usr/bin/env bash
# The replay loop makes the checker's calls and no others: the checker is
# recorded over a small tree, the plan replayed on one thread under strace,
# and the replay's own recording read back into a plan must be the first
# (less the replay's report on standard error). On four threads, no call
# may fail. Skips (77) without strace or python3.
#   replay_check.sh PAKSCOUT MAKE_TREE REPLAY_LOOP
set -euo pipefail
pakscout="$1"
make_tree="$2"
replay="$3"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
for tool in strace python3; do
    command -v "$tool" > /dev/null || { echo "skip: $tool is missing"; exit 77; }
done
work="$(mktemp -d "${TMPDIR:-/tmp}/scout-replay-check-XXXXXX")"
trap 'rm -rf "$work"' EXIT
"$make_tree" "$work/tree" 2500 > /dev/null

trace() {  # OUT CMD...: the file and descriptor calls of CMD and its threads
    local out="$1"
    shift
    strace -f -qq -e trace=%file,%desc -o "$out" "$@" > /dev/null
}
PAKSCOUT_READERS=1 trace "$work/checker.trace" "$pakscout" /A /L /T "$work/tree"
python3 "$here/replay_plan.py" "$work/checker.trace" "$work/tree" > "$work/checker.plan" 2> /dev/null
trace "$work/replay.trace" "$replay" "$work/checker.plan" 1 2> /dev/null
python3 "$here/replay_plan.py" "$work/replay.trace" "$work/tree" 2> /dev/null |
    grep -v '^W f2 ' > "$work/replay.plan" || true

status=0
if ! cmp -s "$work/checker.plan" "$work/replay.plan"; then
    echo "FAIL: the replay's calls are not the checker's:"
    diff "$work/checker.plan" "$work/replay.plan" | head -20 || true
    status=1
fi
tasks=$(grep -c '^T' "$work/checker.plan" || true)
[ "$tasks" -gt 2000 ] || { echo "FAIL: $tasks files in the plan of 2500"; status=1; }
report=$("$replay" "$work/checker.plan" 4 2>&1 > /dev/null)
case "$report" in
    *" $tasks files, 4 threads, 0 calls failed") echo "ok   four threads: $report" ;;
    *) echo "FAIL: four threads: $report"; status=1 ;;
esac
[ "$status" = 0 ] && echo "ok   $tasks files: the replay's calls are the checker's, call for call"
exit "$status"
