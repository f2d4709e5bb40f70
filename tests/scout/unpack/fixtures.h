// Small packed files built in memory, for the tests that need no samples.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/scout/unpack/mz_file.h"

namespace unpack_test {

// LZEXE 0.91: the mark "LZ91", the stream, then at CS:0 the variables
// (IP 0x1234), the decoder's first bytes, author mark and the load of
// its table's offset, and the relocation table (empty unless given).
// `english`: 0.91e, one more instruction at the entry.
Bytes Lzexe(Bytes stream, const Bytes& table = {0x00, 0x01, 0x00}, bool english = false);

// Flags 1 1 0 1 (two literals, then a long match), "AB", then the long
// match's bytes 0 0 and a length byte 0: the end.
inline const Bytes kAb = {0x0B, 0x00, 'A', 'B', 0x00, 0x00, 0x00};

}  // namespace unpack_test

namespace unpack_test {

// A WWPACK 3.03 stream: bits high first from 16-bit words, each word
// placed where the decoder fetches it (the first at the start, the next
// as soon as the last is used up), the bytes of each item after its bits.
// The decoder takes the first byte as a literal without a bit: a stream
// starts with one.
class WwpackStream {
 public:
  void Literal(std::uint8_t b);
  void Seen(unsigned n);  // the (n+1)-th distinct byte going back
  // Distances 1 to 0xBFE0 (2-byte matches: up to 0x360); length 2, 3 or
  // a longer one (up to 0x3FFF).
  void Match(unsigned distance, unsigned length);
  void MoveSegment();
  Bytes End();

 private:
  void Bits(unsigned value, unsigned count);
  void Distance(unsigned distance);
  Bytes bytes_ = {0, 0};
  std::size_t word_ = 0;
  unsigned used_ = 0;
  bool first_ = true;
};

// A WWPACK 3.03 EXE around a stream whose output is the image followed
// by its relocator at `imageBytes`: the stub, the block (the stream, then
// a decoder: its entry and the constants the unpacker checks), and a
// stack above them.  `decoder` replaces the decoder's bytes.
Bytes Wwpack(const Bytes& stream, unsigned imageBytes, const Bytes& decoder = {});

// The decoder's bytes a Wwpack fixture holds, segment moves among them.
Bytes WwpackDecoder();

// A relocator as WWPACK appends it after an image of `imageBytes`: adds
// the load segment at each offset (rising, all in segment 0), sets
// SS:SP, enters at 0:IP.
Bytes WwpackRelocator(unsigned imageBytes, const std::vector<unsigned>& offsets, unsigned ip,
                      unsigned ss, unsigned sp);

}  // namespace unpack_test
