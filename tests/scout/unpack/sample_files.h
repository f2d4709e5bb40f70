// The real packed samples beside the project (../shared/samples), read as
// tables; empty where the folder is missing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "scout/unpack/dos_exe.h"

namespace unpack_test {

namespace fs = std::filesystem;

inline const fs::path kSamples = SHARED_SAMPLES;

std::vector<std::uint8_t> ReadFile(const fs::path& p);

// Rows of a tab-separated table with a header line, as name -> value.
std::vector<std::vector<std::string>> ReadTable(const fs::path& p);

// What a pair test compares: the load image, the relocations as a sorted
// set, the registers and the allocation.
struct Program {
  std::vector<std::uint8_t> image;
  std::vector<scout::unpack::Relocation> relocations;
  std::uint16_t ss = 0, sp = 0, cs = 0, ip = 0, minAlloc = 0, maxAlloc = 0;
};
bool ParseExe(const std::vector<std::uint8_t>& file, Program& out);

}  // namespace unpack_test
