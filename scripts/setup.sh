#!/bin/sh
# Installs what building pakpick (and, with --tests, testing it) needs and
# this machine lacks: Debian packages, through apt-get as root and sudo
# apt-get otherwise.  It installs nothing that is there already, says what
# it installs, and changes nothing on a system that is not Debian's kind.
#
#   scripts/setup.sh            the two programs
#   scripts/setup.sh --tests    ... and what the tests use
#   scripts/setup.sh --ci       ... and what .ci/run adds (clang, its tools)
#   scripts/setup.sh --check [--tests|--ci]   list what is missing; install nothing
#   scripts/setup.sh --list [--tests|--ci]    the packages, one a line
#
# This list is the only one: .ci/run calls this script, and the README's
# list of needs is checked against it (tests/readme_test.sh).
set -eu

# The programs: a C++20 compiler, CMake, ncurses' terminfo library; the
# checker reads archives through libarchive (and liblzma, which weighs XZ
# and 7z dictionaries first; libdeflate decompresses small ZIP members
# whole), disk images through The Sleuth Kit, and writes --json with
# nlohmann's JSON library (all optional: without them it builds, and says
# what it lacks).
build_packages="g++ cmake make pkg-config libncurses-dev libarchive-dev liblzma-dev libdeflate-dev
  libtsk-dev nlohmann-json3-dev"

# The tests: GoogleTest and Google Benchmark; tmux for the programs in a
# terminal; xvfb, xterm, stterm, imagemagick, xdotool and xfonts-base for
# the colours as pixels; nasm, loadlin, clamav-testfiles, file and the mingw
# runtime for real programs; dosbox runs packed and unpacked DOS programs;
# the archive and image tools build archives; time, procps and strace
# measure (strace records the checker's calls for bench/scout/goals.sh);
# groff-base and man-db read the manuals; python3-distributed runs
# scripts/dask_scan.py on a local cluster.
test_packages="googletest libgtest-dev libbenchmark-dev tmux
  xvfb xterm stterm imagemagick xdotool xfonts-base
  nasm loadlin clamav-testfiles file gcc-mingw-w64-i686-win32-runtime dosbox
  zip libarchive-tools jlha-utils p7zip-full dosfstools mtools genisoimage gcab
  time procps strace groff-base man-db python3-distributed"

# What .ci/run adds: a second compiler, its sanitizer and fuzzer runtime,
# and the style tools.
ci_packages="ninja-build clang libclang-rt-14-dev clang-format clang-tidy"

mode=install
set_=build
for arg in "$@"; do
  case $arg in
    --tests) [ "$set_" = ci ] || set_=tests ;;
    --ci) set_=ci ;;
    --check) mode=check ;;
    --list) mode=list ;;
    -h | --help)
      sed -n '2,13s/^# \{0,1\}//p' "$0"
      exit 0
      ;;
    *)
      echo "setup.sh: unknown argument '$arg' (try --help)" >&2
      exit 2
      ;;
  esac
done

packages=$build_packages
[ "$set_" = build ] || packages="$packages $test_packages"
[ "$set_" = ci ] && packages="$packages $ci_packages"
# one a line, for --list and for the loops below
packages=$(printf '%s\n' $packages)

if [ "$mode" = list ]; then
  printf '%s\n' "$packages"
  exit 0
fi

if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
  echo "setup.sh: this is not a Debian-like system (no dpkg-query or apt-get); nothing was installed." >&2
  echo "Install these, under your system's names (the README says what they are), then run the build:" >&2
  printf '  %s\n' $packages >&2
  exit 1
fi

missing=
for pkg in $packages; do
  # "install ok installed" only: a package removed but not purged is missing
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing="$missing $pkg"
done

if [ -z "$missing" ]; then
  echo "setup.sh: everything needed is installed"
  exit 0
fi
if [ "$mode" = check ]; then
  echo "setup.sh: missing:$missing"
  exit 1
fi

if [ "$(id -u)" -eq 0 ]; then
  sudo=
elif command -v sudo >/dev/null 2>&1; then
  sudo=sudo
else
  echo "setup.sh: not root and no sudo; as root, run:" >&2
  echo "  apt-get install$missing" >&2
  exit 1
fi

echo "setup.sh: installing:$missing"
export DEBIAN_FRONTEND=noninteractive
# apt-get installs all of them or, when one cannot be had, none
$sudo apt-get update -qq
# shellcheck disable=SC2086
$sudo apt-get install -y -qq $missing
echo "setup.sh: installed:$missing"
