# Shared by scripts/fuzz-frontend.sh and scripts/fuzz-render.sh (sourced):
#   run_console_fuzzer TARGET SECONDS [LIBFUZZER-OPTION...]
# Builds the whole tree with clang's coverage instrumentation, ASan and
# UBSan, links TARGET with libFuzzer, seeds its corpus and runs it for a
# bounded time. Exits nonzero on a failed build, a crash, a failed check or
# a leak.

run_console_fuzzer() {
  local target=$1 seconds=$2
  shift 2
  local repo build cxx
  repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  build="${FUZZ_BUILD_DIR:-$repo/build-fuzz-console}"
  cxx="${CXX_FUZZ:-$(command -v clang++-14 || command -v clang++)}"
  mkdir -p "$build/corpus-$target"

  local flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
  cmake -S "$repo" -B "$build/cmake" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="$flags" \
        -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
        -DPAKPICK_FUZZ=ON -DPAKPICK_BENCH=OFF -DPAKPICK_WERROR=ON > "$build/configure-$target.log"
  cmake --build "$build/cmake" --target "$target" > "$build/build-$target.log" ||
    { tail -n 40 "$build/build-$target.log"; return 1; }

  seed_corpus "$build/corpus-$target"

  local start elapsed status=0
  start=$(date +%s)
  "$build/cmake/tests/$target" -max_total_time="$seconds" -max_len=4096 "$@" \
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
