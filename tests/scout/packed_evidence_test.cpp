// "compressed (packer not identified)": nearly all high-entropy data and
// a packer's shape together, never one of them alone.
#include "scout/detect/packed_evidence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <sstream>

#include "scout/cli/cli_main.h"
#include "scout/detect/analyser.h"
#include "scout/report/listing.h"
#include "tests/scout/pe_samples.h"

namespace {

using sample::Bytes;
using sample::Hex;
using scout::Kind;
using scout::Packer;
using sample::operator+;

struct Named {
  bool com = false, exe = true;
};

scout::Verdict VerdictOf(const Bytes& b, Named n = {}) {
  scout::MemSource src(b);
  scout::AnalyseOptions o;
  o.comName = n.com;
  o.exeName = n.exe;
  return scout::Analyse(src, o);
}

// A DOS EXE whose image is `noisy` parts noise of every 10 blocks, the
// rest code-like; the entry point in a stub at the end or at the start.
Bytes DosExe(std::size_t image, int noisy, bool stubAtEnd, unsigned relocations) {
  constexpr std::size_t kHdr = 0x20;
  const std::size_t entry = stubAtEnd ? image - 300 : 0;
  Bytes b = sample::MzImage({Hex("0E 1F BE 00 01 BF 00 02 B9 00 10 FC F3 A5"),
                             {},
                             static_cast<std::uint16_t>(entry >> 4),
                             static_cast<std::uint16_t>(entry & 15),
                             kHdr + image});
  const Bytes n = sample::Noise(image), c = sample::PlainCode(image);
  for (std::size_t off = 0; off < image; ++off) {
    if (stubAtEnd ? off >= entry : off < 300) continue;
    const bool high = static_cast<int>(off / scout::kEntropyBlock % 10) < noisy;
    b[kHdr + off] = high ? n[off] : c[off];
  }
  b[6] = static_cast<std::uint8_t>(relocations);
  return b;
}

TEST(PackedEvidence, DosExe) {
  struct C {
    const char* what;
    Bytes bytes;
    bool packed;
  };
  const C cases[] = {
      {"noise, stub at the end, no relocations", DosExe(20000, 10, true, 0), true},
      {"noise, entry at the start, no relocations", DosExe(20000, 10, false, 0), true},
      {"noise, stub at the end, 20 relocations", DosExe(20000, 10, true, 20), true},
      {"80% noise, stub at the end", DosExe(20000, 8, true, 0), true},
      {"noise, entry at the start, 20 relocations: data in a plain program",
       DosExe(20000, 10, false, 20), false},
      {"60% noise, stub at the end", DosExe(20000, 6, true, 0), false},
      {"code, stub at the end, no relocations", DosExe(20000, 0, true, 0), false},
      {"noise, but an image under 512 bytes", DosExe(400, 10, true, 0), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const scout::Verdict v = VerdictOf(c.bytes);
    EXPECT_EQ(v.kind, Kind::DosExe);
    EXPECT_EQ(v.packer, c.packed ? Packer::Unidentified : Packer::None)
        << scout::Describe(v) << " [" << v.evidence << "]";
    if (c.packed) {
      EXPECT_EQ(scout::Describe(v), "DOS EXE: compressed (packer not identified)");
      EXPECT_NE(v.evidence.find("high-entropy"), std::string::npos) << v.evidence;
    }
  }
  EXPECT_NE(VerdictOf(DosExe(20000, 10, true, 0))
                .evidence.find("no relocations, entry point in a 300 bytes stub at the end"),
            std::string::npos);
}

TEST(PackedEvidence, ComOnlyWhenNamedAsAProgram) {
  const Bytes packed = Hex("BE 00 01 BF 00 80 B9 00 10 FC F3 A4 C3") + sample::Noise(8000);
  const Bytes half = Hex("BE 00 01") + sample::Noise(4000) + sample::PlainCode(4000);
  EXPECT_EQ(VerdictOf(packed, {true, false}).packer, Packer::Unidentified);
  EXPECT_EQ(VerdictOf(packed, {true, false}).kind, Kind::DosCom);
  EXPECT_EQ(VerdictOf(half, {true, false}).packer, Packer::None);
  // a compressed file that is no program (a picture, an archive) listed with /A
  const scout::Verdict data = VerdictOf(packed, {false, false});
  EXPECT_EQ(data.kind, Kind::NotExecutable) << scout::Describe(data);
  EXPECT_EQ(data.packer, Packer::None);
}

// A packed PE: compressed data and the stub in one writable, executable
// section behind an empty one the program is unpacked into.
sample::Pe PackedPe(std::size_t data) {
  sample::Pe p;
  p.sections = {{"CODE", sample::kUninitialised, {}, 0x40000},
                {"DATA", sample::kPackedCode, sample::Noise(data)}};
  p.entrySection = 1;
  p.entryOffset = static_cast<std::uint32_t>(data - 0x100);
  p.entryCode = Hex("60 E8 00 00 00 00 5D 81 ED 10 20 40 00");
  return p;
}

TEST(PackedEvidence, Pe) {
  struct C {
    const char* what;
    sample::Pe pe;
    bool packed;
  };
  std::vector<C> cases;
  cases.push_back(
      {"noise, writable executable entry section, empty section", PackedPe(0x8000), true});
  {
    sample::Pe p = PackedPe(0x8000);
    p.sections[0] = {".text", sample::kCode, sample::PlainCode(0x800)};
    cases.push_back({"noise, entry in a writable executable section", p, true});
    p.sections[1].flags = sample::kData;
    cases.push_back({"noise, entry in a data section", p, true});
    p.sections[1].flags = sample::kCode;
    cases.push_back({"noise in a code section the entry point is in: no shape", p, false});
  }
  {
    sample::Pe p = PackedPe(0x8000);
    p.sections[1].data = sample::PlainCode(0x8000);
    cases.push_back({"packer's shape, plain data", p, false});
  }
  {
    // a plain program with a large picture in its resources and a
    // writable code section (old linkers)
    sample::Pe p;
    p.sections = {{".text", sample::kPackedCode, sample::PlainCode(0x1000)},
                  {".rsrc", sample::kReadOnly, sample::Noise(0x10000)}};
    p.entryCode = Hex("55 8B EC");
    Bytes b = sample::PeImage(p);
    // the resource directory points into .rsrc
    const std::size_t dir = 0x80 + 24 + 96 + 2 * 8;
    const std::uint32_t rva = sample::PeSectionRva(p, 1);
    for (int i = 0; i < 4; ++i) b[dir + i] = static_cast<std::uint8_t>(rva >> (8 * i));
    const scout::Verdict v = VerdictOf(b);
    EXPECT_EQ(v.packer, Packer::None)
        << "resources: " << scout::Describe(v) << " [" << v.evidence << "]";
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const scout::Verdict v = VerdictOf(sample::PeImage(c.pe));
    EXPECT_EQ(v.kind, Kind::Pe);
    EXPECT_EQ(v.packer, c.packed ? Packer::Unidentified : Packer::None)
        << scout::Describe(v) << " [" << v.evidence << "]";
  }
  const scout::Verdict v = VerdictOf(sample::PeImage(PackedPe(0x8000)));
  EXPECT_EQ(scout::Describe(v), "PE (Windows) behind MZ stub: compressed (packer not identified)");
  EXPECT_NE(v.evidence.find("100% of the section data high-entropy"), std::string::npos)
      << v.evidence;
  EXPECT_NE(v.evidence.find("writable, executable section (DATA)"), std::string::npos)
      << v.evidence;
  EXPECT_NE(v.evidence.find("no data in the file (CODE)"), std::string::npos) << v.evidence;
}

// An LE program behind an MZ stub: one object of `pages` pages of `data`,
// with the entry point in it.
Bytes Linear(std::uint32_t objectFlags, const Bytes& data) {
  constexpr std::size_t kLe = 0x80, kPages = 0x400, kPageSize = 0x1000;
  Bytes b = sample::StubWith("LE");
  b.resize(kPages);
  b = b + data;
  auto put32 = [&](std::size_t off, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  const auto pages = static_cast<std::uint32_t>((data.size() + kPageSize - 1) / kPageSize);
  put32(kLe + 0x14, pages);
  put32(kLe + 0x18, 1);     // entry object
  put32(kLe + 0x1C, 0x10);  // entry offset
  put32(kLe + 0x28, kPageSize);
  put32(kLe + 0x40, 0xC4);    // object table, from the LE header
  put32(kLe + 0x44, 1);       // objects
  put32(kLe + 0x80, kPages);  // data pages, from the file start
  const std::size_t obj = kLe + 0xC4;
  put32(obj, static_cast<std::uint32_t>(data.size()));
  put32(obj + 4, 0x10000);
  put32(obj + 8, objectFlags);
  put32(obj + 12, 1);
  put32(obj + 16, pages);
  return b;
}

TEST(PackedEvidence, Linear) {
  constexpr std::uint32_t kReadable = 1, kWritable = 2, kExecutable = 4;
  const scout::Verdict packed =
      VerdictOf(Linear(kReadable | kWritable | kExecutable, sample::Noise(0x6000)));
  EXPECT_EQ(packed.kind, Kind::Le);
  EXPECT_EQ(packed.packer, Packer::Unidentified) << scout::Describe(packed);
  EXPECT_NE(packed.evidence.find(
                "of the pages high-entropy, entry point in a writable, executable object"),
            std::string::npos)
      << packed.evidence;
  EXPECT_EQ(
      VerdictOf(Linear(kReadable | kWritable | kExecutable, sample::PlainCode(0x6000))).packer,
      Packer::None);
  // one code object, not writable, but the last: packed data with a stub
  EXPECT_EQ(VerdictOf(Linear(kReadable | kExecutable, sample::Noise(0x6000))).packer,
            Packer::Unidentified);
  EXPECT_EQ(VerdictOf(Linear(kReadable | kWritable, sample::Noise(0x6000))).packer, Packer::None);
}

// A DJGPP program: a go32 stub, then COFF with .text and .data of the
// given contents and a .bss with no data in the file; `after` follows.
Bytes Coff(const Bytes& text, const Bytes& data, const Bytes& after = {}) {
  constexpr std::size_t kSections = 3, kHeaders = 20 + 28 + 40 * kSections;
  Bytes coff(kHeaders, 0);
  auto put16 = [&](std::size_t off, std::uint16_t v) {
    coff[off] = static_cast<std::uint8_t>(v);
    coff[off + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  auto put32 = [&](std::size_t off, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) coff[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put16(0, 0x014C);
  put16(2, kSections);
  put16(16, 28);
  put32(20 + 16, 0x10A8);  // entry: the start of .text
  const std::uint32_t sizes[] = {static_cast<std::uint32_t>(text.size()),
                                 static_cast<std::uint32_t>(data.size()), 0x8000};
  std::uint32_t ptr = kHeaders;
  for (std::size_t i = 0; i < kSections; ++i) {
    const std::size_t at = 48 + i * 40;
    put32(at + 12, 0x10A8 + ptr - kHeaders);
    put32(at + 16, sizes[i]);
    put32(at + 20, i == 2 ? 0 : ptr);  // .bss: none in the file
    if (i < 2) ptr += sizes[i];
  }
  const Bytes go32 = sample::MzImage({Hex("B4 4C CD 21 'go32stub, v 2.05'"), {}, 0, 0, 2048});
  return go32 + coff + text + data + after;
}

TEST(PackedEvidence, DjgppCoff) {
  const Bytes loader = Hex("87 ?? 60 E8 00 00") + sample::PlainCode(2000);
  struct C {
    const char* what;
    Bytes bytes;
    bool packed;
  };
  const C cases[] = {
      {"a small loader beside packed data", Coff(loader, sample::Noise(0x9000)), true},
      {"a plain program", Coff(sample::PlainCode(0x9000), sample::PlainCode(0x2000)), false},
      {"a small program with data appended",
       Coff(loader, sample::PlainCode(0x3000), sample::Noise(0x20000)), false},
      {"a large program with packed data", Coff(sample::PlainCode(0x9000), sample::Noise(0x9000)),
       false},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(c.what);
    const scout::Verdict v = VerdictOf(c.bytes);
    EXPECT_EQ(v.kind, Kind::DosExtended);
    EXPECT_EQ(v.packer, c.packed ? Packer::Unidentified : Packer::None) << v.evidence;
  }
}

// Counts the bytes read, to show that a large file costs a bounded sample.
class CountingSource final : public scout::Source {
 public:
  explicit CountingSource(std::span<const std::uint8_t> d) : mem_(d) {}
  std::uint64_t Size() const override { return mem_.Size(); }
  long long Read(std::uint64_t off, std::span<std::uint8_t> out) const override {
    const long long n = mem_.Read(off, out);
    if (n > 0) bytes_ += static_cast<std::uint64_t>(n);
    return n;
  }
  std::uint64_t Bytes() const { return bytes_; }

 private:
  scout::MemSource mem_;
  mutable std::uint64_t bytes_ = 0;
};

TEST(PackedEvidence, LargeFilesAreSampled) {
  const Bytes b = sample::PeImage(PackedPe(8 << 20));
  CountingSource src(b);
  scout::AnalyseOptions o;
  o.exeName = true;
  const scout::Verdict v = scout::Analyse(src, o);
  EXPECT_EQ(v.packer, Packer::Unidentified);
  EXPECT_LT(src.Bytes(), 128u * 1024) << "bytes read of " << b.size();

  // a plain file's low-entropy start, read with the header, decides: no
  // further reads (an archive member is read as a stream)
  const Bytes zeros(64 << 20, 0);
  CountingSource zsrc(zeros);
  o.comName = true;
  EXPECT_EQ(scout::Analyse(zsrc, o).packer, Packer::None);
  EXPECT_EQ(zsrc.Bytes(), scout::kHeadBytes);
}

// /C lists the file, /U does not, /V shows the evidence after the verdict.
TEST(PackedEvidence, ListedWithItsEvidenceUnderV) {
  sample::TempDir t;
  sample::WriteFile(t / "UNKNOWN.EXE", DosExe(20000, 10, true, 0));
  sample::WriteFile(t / "PLAIN.EXE", DosExe(20000, 0, false, 20));
  auto run = [&](std::vector<std::string> args) {
    std::ostringstream out, err;
    args.push_back(t.Path().string());
    scout::CliMain(args, out, err, scout::Terminal{});
    return out.str();
  };
  const std::string verbose = run({"/R", "/V"});
  EXPECT_NE(verbose.find("UNKNOWN.EXE\t20032\t"), std::string::npos) << verbose;
  EXPECT_NE(verbose.find("DOS EXE: compressed (packer not identified) [evidence: "),
            std::string::npos)
      << verbose;
  EXPECT_NE(
      verbose.find("% of the image high-entropy, no relocations, entry point in a 300 bytes stub"),
      std::string::npos)
      << verbose;
  EXPECT_NE(verbose.find("DOS EXE: not compressed\n"), std::string::npos) << verbose;
  const std::string plain = run({"/R"});
  EXPECT_EQ(plain.find("[evidence"), std::string::npos) << plain;
  const std::string compressed = run({"/R", "/C"});
  EXPECT_NE(compressed.find("UNKNOWN.EXE"), std::string::npos) << compressed;
  EXPECT_EQ(compressed.find("PLAIN.EXE"), std::string::npos) << compressed;
  const std::string totals = run({"/T"});
  EXPECT_NE(totals.find("\n    not identified             1\n"), std::string::npos) << totals;
  const std::string uncompressed = run({"/R", "/U"});
  EXPECT_EQ(uncompressed.find("UNKNOWN.EXE"), std::string::npos) << uncompressed;
  EXPECT_NE(uncompressed.find("PLAIN.EXE"), std::string::npos) << uncompressed;
}

TEST(PackedEvidence, BlockEntropy) {
  Bytes all(1024);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
  EXPECT_DOUBLE_EQ(scout::BlockEntropy(all), 8.0);
  EXPECT_DOUBLE_EQ(scout::BlockEntropy(Bytes(1024, 0x90)), 0.0);
  EXPECT_DOUBLE_EQ(scout::BlockEntropy(Hex("00 01 00 01")), 1.0);
  EXPECT_DOUBLE_EQ(scout::BlockEntropy({}), 0.0);
  EXPECT_GE(scout::BlockEntropy(sample::Noise(1024)), scout::kHighEntropy);
  EXPECT_LT(scout::BlockEntropy(sample::PlainCode(1024)), scout::kHighEntropy);
}

// The entropy of a block, each byte value's term computed on its own.
double EntropyByTerms(const Bytes& block) {
  std::array<std::uint32_t, 256> count{};
  for (std::uint8_t b : block) ++count[b];
  double h = 0;
  for (std::uint32_t c : count) {
    if (c == 0) continue;
    const double p = c / static_cast<double>(block.size());
    h -= p * std::log2(p);
  }
  return h;
}

// The same double for random blocks of every spread of byte values, whole,
// short and longer than 16-bit counts hold, so that none is taken as high
// on one side of the threshold and low on the other.
TEST(PackedEvidence, BlockEntropyIsTheSumOfItsTerms) {
  std::mt19937 rng(25);
  for (const std::size_t len :
       {scout::kEntropyBlock, std::size_t{512}, std::size_t{700}, std::size_t{70000}}) {
    for (unsigned values = 1; values <= 256; values += 3) {
      Bytes block(len);
      std::uniform_int_distribution<unsigned> pick(0, values - 1);
      for (auto& b : block) b = static_cast<std::uint8_t>(pick(rng));
      SCOPED_TRACE(testing::Message() << len << " bytes of " << values << " values");
      EXPECT_EQ(scout::BlockEntropy(block), EntropyByTerms(block));
    }
  }
}

// `n` bytes cycling through `values` byte values from `first` on: counts
// as even as they can be.
Bytes Evenly(unsigned values, std::size_t n, unsigned first = 0) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(first + i % values);
  return b;
}

// The decision the sampler takes from bounds where they settle it, the same
// as from the entropy itself for the blocks it meets and those on either
// side of each bound and of 7 bits.
TEST(PackedEvidence, HighEntropyBlockIsTheEntropysDecision) {
  Bytes moved = Evenly(128, 1024);  // one byte of value 1 made a 0: counts 9 and 7
  moved[1] = 0;
  Bytes zerosFirst = sample::Noise(1024);  // a quarter of the first 256 bytes, the last of them
  for (std::size_t i = 3; i < 256; i += 4) zerosFirst[i] = 0;
  Bytes everyFourthZero = Evenly(255, 1024, 1);
  for (std::size_t i = 0; i < everyFourthZero.size(); i += 4) everyFourthZero[i] = 0;
  struct C {
    const char* what;
    Bytes block;
    bool high;
  } cases[] = {
      {"noise", sample::Noise(1024), true},
      {"plain code", sample::PlainCode(1024), false},
      {"padding", Bytes(1024, 0x90), false},
      {"padding after four other bytes", Hex("B8 00 4C CD") + Bytes(1020, 0x90), false},
      {"code, then padding", sample::PlainCode(600) + Bytes(424, 0), false},
      {"padding, then noise", Bytes(300, 0) + sample::Noise(724), false},
      {"noise, a quarter of its first 256 bytes zeros", zerosFirst, true},
      {"noise, then padding in its last quarter", sample::Noise(760) + Bytes(264, 0), false},
      {"every value four times", Evenly(256, 1024), true},
      {"128 values eight times: 7 bits exactly", Evenly(128, 1024), true},
      {"128 values, one count 9 and one 7: under 7 bits", moved, false},
      {"129 values, two of them four times: over 7 bits",
       Evenly(127, 1016) + Bytes(4, 127) + Bytes(4, 128), true},
      {"127 values, as even as can be", Evenly(127, 1024), false},
      {"every other value, then one a quarter", Evenly(255, 768, 1) + Bytes(256, 0), false},
      {"every other value, then one just under a quarter", Evenly(255, 769, 1) + Bytes(255, 0),
       false},
      {"every other value, then one a fifth", Evenly(255, 819, 1) + Bytes(205, 0), true},
      {"every fourth byte a zero", everyFourthZero, false},
      {"noise, 700 bytes", sample::Noise(700), true},
      {"noise, 1014 bytes", sample::Noise(1014, 7), true},
      {"plain code, 512 bytes", sample::PlainCode(512), false},
      {"padding, 600 bytes", Bytes(600, 0), false},
      {"128 values four times, 512 bytes: 7 bits exactly", Evenly(128, 512), true},
      {"127 values, 700 bytes", Evenly(127, 700), false},
      {"noise, 70000 bytes", sample::Noise(70000), true},
      {"padding, 70000 bytes", Bytes(70000, 0), false},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(scout::BlockEntropy(c.block) >= scout::kHighEntropy, c.high)
        << scout::BlockEntropy(c.block);
    EXPECT_EQ(scout::HighEntropyBlock(c.block), c.high);
  }
}

// Random blocks of every spread of byte values, whole and short, most of
// them near 7 bits: the bounds never decide against the entropy.
TEST(PackedEvidence, HighEntropyBlockAgreesOnRandomBlocks) {
  std::mt19937 rng(7);
  for (const std::size_t len : {scout::kEntropyBlock, std::size_t{512}, std::size_t{1000}}) {
    for (unsigned values = 1; values <= 256; ++values) {
      const int tries = values >= 120 && values <= 160 ? 20 : 2;
      for (int k = 0; k < tries; ++k) {
        Bytes block(len);
        std::uniform_int_distribution<unsigned> pick(0, values - 1);
        for (auto& b : block) b = static_cast<std::uint8_t>(pick(rng));
        SCOPED_TRACE(testing::Message() << len << " bytes of " << values << " values");
        EXPECT_EQ(scout::HighEntropyBlock(block),
                  scout::BlockEntropy(block) >= scout::kHighEntropy);
      }
    }
  }
}

}  // namespace
