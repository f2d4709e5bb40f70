# Shared by scripts/fuzz-frontend.sh and scripts/fuzz-render.sh (sourced):
#   run_console_fuzzer TARGET SECONDS [LIBFUZZER-OPTION...]
# Builds TARGET (scripts/build-fuzzers.sh), seeds its corpus and runs it for a
# bounded time. Exits nonzero on a failed build, a crash, a failed check or
# a leak.
# shellcheck source=scripts/build-fuzzers.sh
source "$(dirname "${BASH_SOURCE[0]}")/build-fuzzers.sh"

run_console_fuzzer() {
  local target=$1 seconds=$2
  shift 2
  build_fuzz_targets "$target" || return 1
  local build=$fuzz_build
  mkdir -p "$build/corpus-$target"

  seed_corpus "$build/corpus-$target"

  local start elapsed status=0
  start=$(date +%s)
  "$fuzz_bin/$target" -max_total_time="$seconds" -max_len=4096 "$@" \
    -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/$target-" "$build/corpus-$target" 2> "$build/$target.log" || status=$?
  elapsed=$(( $(date +%s) - start ))

  if [ "$status" -ne 0 ]; then
    grep -E -A 30 'check failed|ERROR|deadly signal' "$build/$target.log" | head -n 60 || true
  fi
  local runs
  runs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$build/$target.log" |
         grep -oE '[0-9]+$' || echo unknown)
  echo "$target: $runs executions in ${elapsed}s, exit status $status"
  if [ "$status" -ne 0 ]; then
    echo "$target: FINDING - see $build/$target.log and $build/$target-crash-*" >&2
    return 1
  fi
}
