#!/usr/bin/env bash
# Builds the fuzzer of archive and disk-image walking with clang
# (libFuzzer, ASan, UBSan) in its own build folder and runs it for a
# bounded time, from seeds of every format made with the tools at hand.
#   scripts/fuzz-archive.sh [SECONDS]      default 60
# Exits non-zero when the build fails or the fuzzer finds a crash.
set -euo pipefail

secs="${1:-60}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ARCHIVE_FUZZ_BUILD:-$root/build-fuzz-archive}"
cxx="${CXX_FUZZ:-$(command -v clang++-14 || command -v clang++)}"

mkdir -p "$build/src" "$build/corpus" "$build/artifacts"

# A top level of its own: the checker's library built with the fuzzer's
# instrumentation, and the fuzzer on it.
cat > "$build/src/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(archive_fuzz_build CXX)
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_FLAGS "\${CMAKE_CXX_FLAGS} -g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined")
add_subdirectory("$root/scout" scout)
add_executable(archive_fuzz "$root/fuzz/archive_fuzz.cpp")
target_link_libraries(archive_fuzz PRIVATE scout_core)
target_link_options(archive_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
CMAKE

cmake -S "$build/src" -B "$build/cmake" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      > "$build/configure.log"
cmake --build "$build/cmake" --target archive_fuzz -j"$(nproc)" > "$build/build.log"

# Seeds: one small archive of each format, holding a COM, an MZ program
# and a nested ZIP.
seeds="$build/seeds"
work="$build/seed-files"
rm -rf "$seeds" "$work"
mkdir -p "$seeds" "$work/in"
printf '\xe9\x10\x00\x50\x9c\xfc\xbe\x00\x01\x8b\xfe\x8c\xc8\x05\x00\x10' > "$work/in/A.COM"
printf 'MZ\x50\x00\x02\x00\x00\x00\x02\x00\x00\x00\xff\xff\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x1c\x00\x00\x00LZ91' > "$work/in/B.EXE"
have() { command -v "$1" >/dev/null 2>&1; }
(
    cd "$work/in"
    if have zip; then zip -q ../INNER.ZIP A.COM && cp ../INNER.ZIP . && zip -q "$seeds/zip" A.COM B.EXE INNER.ZIP; fi
    if have bsdtar; then
        bsdtar -czf "$seeds/tgz" A.COM B.EXE
        bsdtar -cf "$seeds/tar" A.COM B.EXE
    fi
    if have lha; then lha aq "$seeds/lzh" A.COM B.EXE >/dev/null; fi
    if have 7z; then 7z a -bd -bso0 "$seeds/7z.7z" A.COM B.EXE && mv "$seeds/7z.7z" "$seeds/7z"; fi
    if have gcab; then gcab -c "$seeds/cab" A.COM B.EXE; fi
    if have genisoimage; then genisoimage -quiet -o "$seeds/iso" .; fi
    if have mcopy; then
        mkfs.fat -C -F 12 "$seeds/fat" 160 >/dev/null
        MTOOLS_SKIP_CHECK=1 mcopy -i "$seeds/fat" A.COM B.EXE ::
    fi
) || true

# Each input ends quickly.  Memory is judged by what is resident: LZMA
# dictionaries (xz, 7z) are allocated at the size the archive declares,
# up to libarchive's limit of 1 GiB, but only the pages written become
# resident (see the closing note of the archives work).
"$build/cmake/archive_fuzz" -max_total_time="$secs" -max_len=400000 -timeout=20 -malloc_limit_mb=2048 \
    -rss_limit_mb=1024 -artifact_prefix="$build/artifacts/" -print_final_stats=1 "$build/corpus" "$seeds"
