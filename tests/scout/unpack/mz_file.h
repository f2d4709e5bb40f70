// An MZ file built around a load image, for the unpacking tests and the
// unpacking fuzzer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace unpack_test {

using Bytes = std::vector<std::uint8_t>;

inline void PutWord(Bytes& b, std::size_t at, unsigned v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// The header (`headerParagraphs` of it, the relocation table empty at
// 0x1C, the maximum allocation 0xFFFF) with entry CS:IP, then the image.
inline Bytes Mz(const Bytes& image, unsigned cs, unsigned ip, unsigned headerParagraphs = 2) {
  Bytes f(std::size_t{headerParagraphs} * 16, 0);
  f[0] = 'M';
  f[1] = 'Z';
  const std::size_t total = f.size() + image.size();
  PutWord(f, 2, total % 512);
  PutWord(f, 4, (total + 511) / 512);
  PutWord(f, 8, headerParagraphs);
  PutWord(f, 12, 0xFFFF);
  PutWord(f, 20, ip);
  PutWord(f, 22, cs);
  PutWord(f, 24, 0x1C);
  f.insert(f.end(), image.begin(), image.end());
  return f;
}

}  // namespace unpack_test
