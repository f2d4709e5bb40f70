// Small packed files built in memory, for the tests that need no samples.
#pragma once

#include <cstdint>
#include <vector>

namespace unpack_test {

using Bytes = std::vector<std::uint8_t>;

void PutWord(Bytes& b, std::size_t at, unsigned v);

// An MZ file around an image: 2 header paragraphs, entry CS:IP.
Bytes Mz(Bytes image, unsigned cs, unsigned ip);

// LZEXE 0.91: the mark "LZ91", the stream, then at CS:0 the variables
// (IP 0x1234), the decoder's first bytes, author mark and the load of
// its table's offset, and the relocation table (empty unless given).
// `english`: 0.91e, one more instruction at the entry.
Bytes Lzexe(Bytes stream, const Bytes& table = {0x00, 0x01, 0x00}, bool english = false);

// Flags 1 1 0 1 (two literals, then a long match), "AB", then the long
// match's bytes 0 0 and a length byte 0: the end.
inline const Bytes kAb = {0x0B, 0x00, 'A', 'B', 0x00, 0x00, 0x00};

}  // namespace unpack_test
