// Damaged and hostile packed files: each gives a reason with the offset
// where the stream went wrong, never a program, and never more output
// than a DOS image can hold.  The fixtures are small packed files built
// here, so that these tests need no samples.
#include <gtest/gtest.h>

#include <cstring>

#include "scout/unpack/unpack.h"
#include "tests/scout/unpack/fixtures.h"

namespace {

using namespace unpack_test;
using scout::unpack::Outcome;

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
