# Shared by scripts/fuzz-*.sh (sourced):
#   build_fuzz_targets TARGET...
# Configures, once, the fuzzing build of the whole tree (clang, coverage
# instrumentation, ASan and UBSan: PAKPICK_FUZZ=ON) and builds the named
# targets of fuzz/CMakeLists.txt (and any other target the script needs).
# Sets fuzz_build (the build folder: FUZZ_BUILD_DIR, default build-fuzz)
# and fuzz_bin (where the fuzzers are). Returns nonzero on a failed build.

build_fuzz_targets() {
  local repo cxx
  repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  fuzz_build="${FUZZ_BUILD_DIR:-$repo/build-fuzz}"
  cxx="${CXX_FUZZ:-$(command -v clang++-14 || command -v clang++)}"
  mkdir -p "$fuzz_build"
  cmake -S "$repo" -B "$fuzz_build/cmake" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPAKPICK_FUZZ=ON -DPAKPICK_BENCH=OFF \
        -DPAKPICK_WERROR=ON > "$fuzz_build/configure.log" 2>&1 ||
    { tail -n 40 "$fuzz_build/configure.log"; return 1; }
  cmake --build "$fuzz_build/cmake" --target "$@" -j"${FUZZ_JOBS:-8}" > "$fuzz_build/build-$1.log" 2>&1 ||
    { tail -n 40 "$fuzz_build/build-$1.log"; return 1; }
  fuzz_bin="$fuzz_build/cmake/fuzz"
}
