// Damaged and hostile packed files: each gives a reason with the offset
// where the stream went wrong, never a program, and never more output
// than a DOS image can hold.  The fixtures are small packed files built
// here, so that these tests need no samples.
#include <gtest/gtest.h>

#include <cstring>

#include "scout/unpack/unpack.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using scout::unpack::Outcome;

void PutWord(Bytes& b, std::size_t at, unsigned v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// An MZ file around an image: 2 header paragraphs, entry CS:IP.
Bytes Mz(Bytes image, unsigned cs, unsigned ip) {
  Bytes f(0x20, 0);
  f[0] = 'M';
  f[1] = 'Z';
  const std::size_t total = f.size() + image.size();
  PutWord(f, 2, total % 512);
  PutWord(f, 4, (total + 511) / 512);
  PutWord(f, 8, 2);
  PutWord(f, 12, 0xFFFF);
  PutWord(f, 20, ip);
  PutWord(f, 22, cs);
  PutWord(f, 24, 0x1C);
  f.insert(f.end(), image.begin(), image.end());
  return f;
}

// LZEXE 0.91: the stream, then at CS:0 the variables, the decoder's
// first bytes and author mark, and an empty relocation table.
Bytes Lzexe(Bytes stream) {
  stream.resize((stream.size() + 15) / 16 * 16);
  const unsigned cs = static_cast<unsigned>(stream.size() / 16);
  Bytes vars;
  PutWord(vars, 0, 0x1234);  // IP
  PutWord(vars, 2, 0);       // CS
  PutWord(vars, 4, 0x80);    // SP
  PutWord(vars, 6, 0x10);    // SS
  PutWord(vars, 8, cs);
  PutWord(vars, 10, 0);
  PutWord(vars, 12, 0x158 + 3);
  const std::uint8_t entry[] = {0x06, 0x0E, 0x1F, 0x8B, 0x0E, 0x0C, 0x00, 0x8B, 0xF1, 0x4E,
                                0x89, 0xF7, 0x8C, 0xDB, 0x03, 0x1E, 0x0A, 0x00, 0x8E, 0xC3};
  vars.insert(vars.end(), std::begin(entry), std::end(entry));
  vars.resize(0x0E + 233);
  for (char c : std::string("*FAB*")) vars.push_back(static_cast<std::uint8_t>(c));
  vars.resize(0x158);
  vars.insert(vars.end(), {0x00, 0x01, 0x00});  // step word 1: end of table
  stream.insert(stream.end(), vars.begin(), vars.end());
  return Mz(stream, cs, 0x0E);
}

// Flags 1 1 0 1 (two literals, then a long match), "AB", then the long
// match's bytes 0 0 and a length byte 0: the end.
const Bytes kAb = {0x0B, 0x00, 'A', 'B', 0x00, 0x00, 0x00};

TEST(UnpackHostile, TheFixtureUnpacks) {
  const auto r = scout::unpack::Unpack(Lzexe(kAb));
  ASSERT_EQ(r.outcome, Outcome::Unpacked) << r.reason;
  EXPECT_EQ(r.family, "LZEXE");
  const Bytes& p = r.program;
  ASSERT_GE(p.size(), 0x20U + 2);
  EXPECT_EQ(p[0x14] | p[0x15] << 8, 0x1234);  // IP
  EXPECT_EQ(Bytes(p.end() - 2, p.end()), (Bytes{'A', 'B'}));
}

TEST(UnpackHostile, EveryTruncationIsRefused) {
  const Bytes whole = Lzexe(kAb);
  for (std::size_t n = 0; n < whole.size(); ++n) {
    SCOPED_TRACE(n);
    const auto r = scout::unpack::Unpack(Bytes(whole.begin(), whole.begin() + n));
    EXPECT_NE(r.outcome, Outcome::Unpacked);
    EXPECT_TRUE(r.program.empty());
  }
}

TEST(UnpackHostile, ReasonNamesTheOffset) {
  struct Case {
    const char* what;
    Bytes stream;
    std::size_t offset;  // file offset the reason names
  };
  const Case cases[] = {
      // a short match (flags 0 0 0 0) before anything was written
      {"match before the start", {0x00, 0x00, 0xFF}, 0x20 + 3},
      // a long match reaching 0x2000 back after two literals
      {"match beyond the output", {0x0B, 0x00, 'A', 'B', 0x00, 0x01, 0x00}, 0x20 + 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = scout::unpack::Unpack(Lzexe(c.stream));
    EXPECT_EQ(r.outcome, Outcome::Corrupt);
    EXPECT_EQ(r.reason, "corrupt data at offset " + std::to_string(c.offset));
    EXPECT_TRUE(r.program.empty());
  }
}

// Writes an LZEXE stream: flag bits in 16-bit words, low bit first, each
// word placed where the decoder fetches it (as soon as the last one is
// used up), the bytes of each item after its flags.
class Stream {
 public:
  void Literal(std::uint8_t b) {
    Flag(1);
    bytes_.push_back(b);
  }
  // A match of 3 to 256 bytes, distance 1 to 0x2000, length in a byte.
  void Match(unsigned distance, unsigned length) {
    Flag(0);
    Flag(1);
    const unsigned d = 0x2000 - distance;
    bytes_.insert(bytes_.end(),
                  {static_cast<std::uint8_t>(d), static_cast<std::uint8_t>(d >> 5 & 0xF8),
                   static_cast<std::uint8_t>(length - 1)});
  }
  Bytes End() {
    Flag(0);
    Flag(1);
    bytes_.insert(bytes_.end(), {0, 0, 0});
    return bytes_;
  }

 private:
  void Flag(unsigned bit) {
    if (used_ == 16) {
      word_ = bytes_.size();
      bytes_.insert(bytes_.end(), {0, 0});
      used_ = 0;
    }
    bytes_[word_ + used_ / 8] |= static_cast<std::uint8_t>(bit << (used_ % 8));
    ++used_;
  }
  Bytes bytes_ = {0, 0};
  std::size_t word_ = 0;
  unsigned used_ = 0;
};

TEST(UnpackHostile, OutputPastTheDosLimitIsRefused) {
  // 15 KiB of stream that would give 1.2 MiB.
  Stream s;
  s.Literal('A');
  for (int i = 0; i < 5000; ++i) s.Match(1, 256);
  const auto r = scout::unpack::Unpack(Lzexe(s.End()));
  EXPECT_EQ(r.outcome, Outcome::Corrupt);
  EXPECT_TRUE(r.program.empty());

  // The same just inside the limit unpacks.
  Stream fits;
  fits.Literal('A');
  for (int i = 0; i < 4000; ++i) fits.Match(1, 256);
  EXPECT_EQ(scout::unpack::Unpack(Lzexe(fits.End())).outcome, Outcome::Unpacked);
}

TEST(UnpackHostile, DamagedHeadersOfEachFamily) {
  struct Case {
    const char* what;
    Bytes file;
    Outcome outcome;
  };
  // PKLITE's marks (entry, version word, banner) over an image of noise.
  Bytes pkBanner = Mz(Bytes(0x400, 0x5A), 0xFFF0, 0x100);
  PutWord(pkBanner, 0x1C, 0x10F);
  std::memcpy(&pkBanner[0x1E], "PKLITE", 6);
  Bytes exepack(0x30, 0);
  PutWord(exepack, 0x10 + 6, 0x200);  // the decoder's bytes run past the file
  exepack[0x10 + 0x10] = 'R';
  exepack[0x10 + 0x11] = 'B';
  // DIET's mover, then a stream of literals that runs into the end.
  Bytes diet = {0xF3, 0xA5, 0x4B, 0x48, 0x4A, 0x79, 0xEE, 0x8E, 0xC3, 0x8E,
                0xD8, 0xBE, 0x30, 0x00, 0xAD, 0x8B, 0xE8, 0xB2, 0x10, 0xEA};
  diet.resize(0x20, 0);
  diet.insert(diet.end(), {0xFF, 0xFF, 'A', 'B', 0x3A, 0xFB, 0x75, 0xDD, 0x5D});
  const Case cases[] = {
      {"PKLITE stream of noise", pkBanner, Outcome::Corrupt},
      {"DIET stream cut short", Mz(diet, 0, 0), Outcome::Corrupt},
      {"EXEPACK variables past the end", Mz(exepack, 1, 0x12), Outcome::Corrupt},
      {"plain program", Mz(Bytes(64, 0x90), 0, 0), Outcome::NotPacked},
      {"empty file", Bytes{}, Outcome::NotPacked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = scout::unpack::Unpack(c.file);
    EXPECT_EQ(r.outcome, c.outcome) << r.reason;
    EXPECT_TRUE(r.program.empty());
  }
}

}  // namespace
