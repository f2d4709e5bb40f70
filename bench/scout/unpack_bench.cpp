// Throughput of the unpacking decoders: every packed sample of a family
// (the unpack pairs and the real samples beside the project) unpacked
// over and over for a fixed time; prints files per second and MB/s of
// unpacked program per family (the overlay an EXE keeps, copied as it
// is, not counted).
//   scout_unpack_bench SAMPLES_DIR [SECONDS_PER_FAMILY]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "scout/unpack/dos_exe.h"
#include "scout/unpack/unpack.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s SAMPLES_DIR [SECONDS_PER_FAMILY]\n", argv[0]);
    return 2;
  }
  const double seconds = argc > 2 ? std::atof(argv[2]) : 1.0;
  std::map<std::string, std::vector<std::vector<std::uint8_t>>> byFamily;
  for (const char* dir : {"unpack-pairs", "real-dos", "real-dos-2"}) {
    const fs::path d = fs::path(argv[1]) / dir;
    if (!fs::is_directory(d)) continue;
    for (const auto& e : fs::directory_iterator(d)) {
      std::ifstream in(e.path(), std::ios::binary);
      std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
      const auto r = scout::unpack::Unpack(bytes);
      if (r.outcome == scout::unpack::Outcome::Unpacked) byFamily[r.family].push_back(bytes);
    }
  }
  if (byFamily.empty()) {
    std::fprintf(stderr, "no packed samples under %s\n", argv[1]);
    return 1;
  }
  using Clock = std::chrono::steady_clock;
  for (const auto& [family, files] : byFamily) {
    std::size_t runs = 0, out = 0, in = 0;
    const auto start = Clock::now();
    double elapsed = 0;
    while (elapsed < seconds) {
      for (const auto& f : files) {
        const auto r = scout::unpack::Unpack(f);
        out += r.program.size();
        if (!r.com) {
          if (const auto h = scout::unpack::ReadExeHeader(f)) out -= f.size() - h->imageEnd;
        }
        in += f.size();
        ++runs;
      }
      elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    }
    std::printf("%-8s %2zu files: %9.0f files/s, %7.1f MB/s unpacked (%6.1f MB/s packed in)\n",
                family.c_str(), files.size(), runs / elapsed, out / elapsed / 1e6,
                in / elapsed / 1e6);
  }
  return 0;
}
