#include "tests/scout/unpack/sample_files.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

namespace unpack_test {

std::vector<std::uint8_t> ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::vector<std::string>> ReadTable(const fs::path& p) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(p);
  std::string line;
  bool header = true;
  while (std::getline(in, line)) {
    if (header) {
      header = false;
      continue;
    }
    std::vector<std::string> row;
    std::stringstream s(line);
    std::string cell;
    while (std::getline(s, cell, '\t')) row.push_back(cell);
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

bool ParseExe(const std::vector<std::uint8_t>& file, Program& out) {
  const auto h = scout::unpack::ReadExeHeader(file);
  if (!h) return false;
  out.image.assign(file.begin() + static_cast<std::ptrdiff_t>(h->imageStart),
                   file.begin() + static_cast<std::ptrdiff_t>(h->imageEnd));
  out.relocations = scout::unpack::ReadRelocations(file, *h);
  std::sort(out.relocations.begin(), out.relocations.end());
  out.ss = h->ss;
  out.sp = h->sp;
  out.cs = h->cs;
  out.ip = h->ip;
  out.minAlloc = h->minAlloc;
  out.maxAlloc = h->maxAlloc;
  return true;
}

}  // namespace unpack_test
