#!/usr/bin/env bash
# Builds the pakscout analyser fuzzer with clang (libFuzzer, ASan, UBSan)
# in its own build folder and runs it for a bounded time.
#   scripts/fuzz-scout.sh [SECONDS]      default 60
# Exits non-zero when the build fails or the fuzzer finds a crash.
set -euo pipefail

secs="${1:-60}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${SCOUT_FUZZ_BUILD:-$root/build-fuzz-scout}"
cxx="${CXX_FUZZ:-$(command -v clang++-14 || command -v clang++)}"

mkdir -p "$build/src" "$build/corpus" "$build/artifacts"

# A top level of its own, so the fuzzer builds without the rest of the tree.
cat > "$build/src/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(scout_fuzz_build CXX)
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
add_subdirectory("$root/scout" scout)
CMAKE

cmake -S "$build/src" -B "$build/cmake" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DPAKPICK_FUZZ=ON > "$build/configure.log"
cmake --build "$build/cmake" --target scout_fuzz -j"$(nproc)" > "$build/build.log"

# Seeds: small headers of each kind, plus real programs where installed.
seeds="$build/seeds"
mkdir -p "$seeds"
printf '\x02MZ\x50\x00\x02\x00\x00\x00\x02\x00\x00\x00\xff\xff\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x1c\x00\x00\x00LZ91' > "$seeds/mz"
printf '\x01\xe9\x10\x00\x50\x9c\xfc\xbe\x00\x01\x8b\xfe\x8c\xc8\x05\x00\x10' > "$seeds/com"
printf '\x00\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00' > "$seeds/elf"
for f in /usr/share/clamav-testfiles/clam.exe /usr/share/clamav-testfiles/clam-upx.exe \
         /usr/share/clamav-testfiles/clam-wwpack.exe; do
    [ -f "$f" ] && { printf '\x02'; cat "$f"; } > "$seeds/$(basename "$f")"
done
if [ -f /usr/lib/loadlin/loadlin.exe.gz ]; then
    { printf '\x06'; gzip -dc /usr/lib/loadlin/loadlin.exe.gz; } > "$seeds/loadlin"
fi

"$build/cmake/scout/scout_fuzz" -max_total_time="$secs" -max_len=16384 -timeout=10 \
    -artifact_prefix="$build/artifacts/" -print_final_stats=1 "$build/corpus" "$seeds"
