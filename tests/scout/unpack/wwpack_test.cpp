// WWPACK 3.0x on files built here: each kind of item of the stream, the
// relocator run for the relocations and registers, and the forms and
// damage that are refused (3.05, a decoder or relocator not known, a
// look-back before the start, a segment move the decoder cannot make).
#include <gtest/gtest.h>

#include "scout/unpack/unpack.h"
#include "tests/scout/unpack/fixtures.h"
#include "tests/scout/unpack/sample_files.h"

namespace {

using namespace unpack_test;
using scout::unpack::Outcome;
using scout::unpack::Relocation;

constexpr unsigned kIp = 0x0002, kSs = 0x0100, kSp = 0x0200;

// The items `write` puts (that make `image`), or else `image`'s bytes as
// literals, then the relocator: the packed file.
Bytes Packed(const Bytes& image, const std::vector<unsigned>& relocations,
             void (*write)(WwpackStream&) = nullptr) {
  WwpackStream s;
  if (write != nullptr) {
    write(s);
  } else {
    for (std::uint8_t b : image) s.Literal(b);
  }
  for (std::uint8_t b :
       WwpackRelocator(static_cast<unsigned>(image.size()), relocations, kIp, kSs, kSp)) {
    s.Literal(b);
  }
  return Wwpack(s.End(), static_cast<unsigned>(image.size()));
}

Program UnpackedProgram(const Bytes& packed) {
  const auto r = scout::unpack::Unpack(packed);
  EXPECT_EQ(r.outcome, Outcome::Unpacked) << r.reason;
  EXPECT_EQ(r.family, "WWPACK");
  Program p;
  EXPECT_TRUE(ParseExe(r.program, p));
  return p;
}

TEST(UnpackWwpack, EachKindOfItem) {
  struct Case {
    const char* what;
    void (*write)(WwpackStream&);
    Bytes image;
  };
  const Case cases[] = {
      {"literals",
       [](WwpackStream& s) {
         for (std::uint8_t b : {'W', 'W', 'P'}) s.Literal(b);
       },
       {'W', 'W', 'P'}},
      {"bytes seen before",
       [](WwpackStream& s) {
         for (std::uint8_t b : {'a', 'b', 'b', 'c'}) s.Literal(b);
         s.Seen(0);  // c
         s.Seen(2);  // a: c, b, a
       },
       {'a', 'b', 'b', 'c', 'c', 'a'}},
      {"a byte seen long before",
       [](WwpackStream& s) {
         s.Literal('q');
         s.Literal('z');
         s.Match(1, 400);
         s.Seen(1);  // z, then q 401 bytes back
       },
       [] {
         Bytes b = {'q'};
         b.insert(b.end(), 401, 'z');
         b.push_back('q');
         return b;
       }()},
      {"two bytes, near and far",
       [](WwpackStream& s) {
         for (unsigned i = 0; i < 0x300; ++i) s.Literal(static_cast<std::uint8_t>(i * 7));
         s.Match(1, 2);
         s.Match(0x40, 2);
         s.Match(0x100, 2);
         s.Match(0x2FF, 2);
       },
       [] {
         Bytes b;
         for (unsigned i = 0; i < 0x300; ++i) b.push_back(static_cast<std::uint8_t>(i * 7));
         for (unsigned d : {1U, 0x40U, 0x100U, 0x2FFU}) {
           for (int k = 0; k < 2; ++k) b.push_back(b[b.size() - d]);
         }
         return b;
       }()},
      {"three and more bytes, every length class",
       [](WwpackStream& s) {
         for (std::uint8_t b : {'x', 'y', 'z'}) s.Literal(b);
         for (unsigned n : {3U, 4U, 5U, 12U, 27U, 59U, 123U, 251U, 1000U}) s.Match(3, n);
       },
       [] {
         Bytes b = {'x', 'y', 'z'};
         for (unsigned n : {3U, 4U, 5U, 12U, 27U, 59U, 123U, 251U, 1000U}) {
           for (unsigned k = 0; k < n; ++k) b.push_back(b[b.size() - 3]);
         }
         return b;
       }()},
      {"every distance class",
       [](WwpackStream& s) {
         for (unsigned i = 0; i < 0x5000; ++i) s.Literal(static_cast<std::uint8_t>(i % 251));
         for (unsigned d :
              {0x20U, 0x60U, 0xE0U, 0x1E0U, 0x3E0U, 0x7E0U, 0xFE0U, 0x1FE0U, 0x3FE0U, 0x4FFFU}) {
           s.Match(d, 3);
         }
       },
       [] {
         Bytes b;
         for (unsigned i = 0; i < 0x5000; ++i) b.push_back(static_cast<std::uint8_t>(i % 251));
         for (unsigned d :
              {0x20U, 0x60U, 0xE0U, 0x1E0U, 0x3E0U, 0x7E0U, 0xFE0U, 0x1FE0U, 0x3FE0U, 0x4FFFU}) {
           for (int k = 0; k < 3; ++k) b.push_back(b[b.size() - d]);
         }
         return b;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Program p = UnpackedProgram(Packed(c.image, {0}, c.write));
    EXPECT_EQ(p.image, c.image);
  }
}

TEST(UnpackWwpack, TheRelocatorGivesRelocationsAndRegisters) {
  Bytes image(0x12345, 0);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 13);
  // a byte step, word steps, the last past 64 KiB (the carry moves on a
  // segment): 0x1000:0x0008
  const std::vector<unsigned> offsets = {0x0010, 0x0020, 0x1020, 0x2000, 0x10008};
  WwpackStream s;
  // the decoder's di: past 48 KiB the segments move on, as the packer has
  // it, so that the output can pass 64 KiB
  std::size_t di = 0;
  for (std::size_t i = 0; i < image.size(); ++i) {
    if (di >= 0xE000) {
      s.MoveSegment();
      di = 0xC030 + (di - 0xC030) % 16;
    }
    if (i >= 0x100 && i % 0x100 == 0 && i + 0x100 <= image.size()) {
      s.Match(0x100, 0x100);
      i += 0xFF;
      di += 0x100;
      continue;
    }
    s.Literal(image[i]);
    ++di;
  }
  for (std::uint8_t b :
       WwpackRelocator(static_cast<unsigned>(image.size()), offsets, kIp, kSs, kSp)) {
    s.Literal(b);
  }
  const Program p = UnpackedProgram(Wwpack(s.End(), static_cast<unsigned>(image.size())));
  EXPECT_EQ(p.image, image);
  EXPECT_EQ(p.relocations, (std::vector<Relocation>{{0x0000, 0x0010},
                                                    {0x0000, 0x0020},
                                                    {0x0000, 0x1020},
                                                    {0x0000, 0x2000},
                                                    {0x1000, 0x0008}}));
  EXPECT_EQ(p.cs, 0);
  EXPECT_EQ(p.ip, kIp);
  EXPECT_EQ(p.ss, kSs);
  EXPECT_EQ(p.sp, kSp);
}

TEST(UnpackWwpack, FormsNotKnownAndDamageAreRefused) {
  const Bytes good = Packed({'a', 'b', 'c', 'd'}, {0});
  ASSERT_EQ(scout::unpack::Unpack(good).outcome, Outcome::Unpacked)
      << scout::unpack::Unpack(good).reason;

  struct Case {
    const char* what;
    Bytes file;
    Outcome outcome;
  };
  Bytes scrambled = good;
  // 3.05's mover: push ax; lodsw; xor ax,KEY; stosw
  const Bytes mover = {0x50, 0xAD, 0x35, 0xD0, 0xD0, 0xAB};
  std::copy(mover.begin(), mover.end(), scrambled.begin() + 0x20 + 0x30);
  Bytes otherStub = good;
  otherStub[0x20 + 1 + 14] = 0xBA;  // mov dx, not mov cx
  Bytes noSegmentMoves = WwpackDecoder();
  noSegmentMoves.erase(noSegmentMoves.end() - 0x40 + 0x10 + 8 + 24,
                       noSegmentMoves.end() - 0x40 + 0x10 + 8 + 31);
  WwpackStream moveEarly;
  moveEarly.Literal('a');
  moveEarly.MoveSegment();
  WwpackStream before;
  before.Literal('a');
  before.Match(2, 3);
  WwpackStream seenBefore;
  seenBefore.Literal('a');
  seenBefore.Seen(1);
  Bytes badRelocator;
  {
    WwpackStream s;
    for (std::uint8_t b : {std::uint8_t{'a'}, std::uint8_t{'b'}, std::uint8_t{0xCC}})
      s.Literal(b);  // int3 where the relocator starts
    badRelocator = Wwpack(s.End(), 2);
  }
  const Case cases[] = {
      {"3.05", scrambled, Outcome::Unsupported},
      {"a stub not known", otherStub, Outcome::Unsupported},
      {"a decoder without the constants", Wwpack(moveEarly.End(), 1, Bytes(0x40, 0x90)),
       Outcome::Unsupported},
      {"a relocator not known", badRelocator, Outcome::Unsupported},
      {"a segment move too early", Wwpack(moveEarly.End(), 1), Outcome::Corrupt},
      {"a segment move the decoder lacks", Wwpack(moveEarly.End(), 1, noSegmentMoves),
       Outcome::Corrupt},
      {"a match before the start", Wwpack(before.End(), 1), Outcome::Corrupt},
      {"a byte seen before the start", Wwpack(seenBefore.End(), 1), Outcome::Corrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = scout::unpack::Unpack(c.file);
    EXPECT_EQ(r.family, "WWPACK");
    EXPECT_EQ(r.outcome, c.outcome) << r.reason;
    EXPECT_FALSE(r.reason.empty());
    EXPECT_TRUE(r.program.empty());
  }
}

}  // namespace
