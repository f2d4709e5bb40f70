// PE packers named from their section names and entry-point code, and the
// PE header reader under hostile headers.
#include <gtest/gtest.h>

#include <cstring>

#include "scout/detect/analyser.h"
#include "scout/detect/pe_headers.h"
#include "tests/scout/pe_samples.h"

namespace {

using sample::Bytes;
using sample::Hex;
using sample::Put32;
using scout::Kind;
using scout::Packer;

scout::Verdict VerdictOf(const Bytes& b) {
  scout::MemSource src(b);
  scout::AnalyseOptions o;
  o.exeName = true;
  return scout::Analyse(src, o);
}

TEST(PePackers, EveryGeneratedSampleIsNamedWithItsVersion) {
  for (const auto& c : sample::PePackerCases()) {
    SCOPED_TRACE(c.what);
    const scout::Verdict v = VerdictOf(c.bytes);
    EXPECT_EQ(v.kind, Kind::Pe) << scout::Describe(v);
    EXPECT_EQ(v.packer, c.packer) << scout::Describe(v);
    EXPECT_EQ(v.version, c.version) << scout::Describe(v);
    EXPECT_TRUE(v.Compressed());
    EXPECT_FALSE(v.evidence.empty());
  }
}

// A plain program: code, data, resources, entry point at the start of
// the code.
sample::Pe PlainProgram() {
  sample::Pe p;
  p.sections = {{".text", sample::kCode, sample::PlainCode(0x1000)},
                {".rdata", sample::kReadOnly, sample::PlainCode(0x400)},
                {".data", sample::kData, Bytes(0x200, 0)}};
  p.entryOffset = 0x10;
  p.entryCode = Hex("55 8B EC 83 EC 40 53 56 57");
  return p;
}

TEST(PePackers, PlainProgramIsNotCompressed) {
  const scout::Verdict v = VerdictOf(sample::PeImage(PlainProgram()));
  EXPECT_EQ(v.kind, Kind::Pe);
  EXPECT_EQ(v.packer, Packer::None) << scout::Describe(v);
}

// Names and code count only where the format and the loader put them.
TEST(PePackers, MarksOutsideTheirPlaceNameNothing) {
  struct C {
    const char* what;
    void (*change)(Bytes&, const sample::Pe&);
  };
  const C cases[] = {
      {"section names as text in a section's data",
       [](Bytes& b, const sample::Pe& p) {
         const Bytes t =
             Hex("'UPX0' 00 '.petite' 00 '.aspack' 00 'MEW' 00 '.nsp0' 00 '.MPRESS1' 00 'PEC2' 00");
         std::copy(t.begin(), t.end(),
                   b.begin() + static_cast<long>(sample::PeSectionRva(p, 1) - 0x1000 + 0x600));
       }},
      {"section names in the DOS stub",
       [](Bytes& b, const sample::Pe&) {
         const Bytes t = Hex("'UPX0' 00 '.petite' 00 '.adata'");
         std::copy(t.begin(), t.end(), b.begin() + 0x50);
       }},
      {"a section entry past the declared count",
       [](Bytes& b, const sample::Pe&) {
         const std::size_t past = 0x80 + 24 + 0xE0 + 40 * 3;
         std::memcpy(b.data() + past, "UPX0", 4);
       }},
      {"packer code in the code section, away from the entry point",
       [](Bytes& b, const sample::Pe&) {
         const Bytes t = Hex(
             "B8 00 50 40 00 68 23 21 40 00 64 FF 35 00 00 00 00 64 89 25 00 00 00 00 66 9C 60 50");
         std::copy(t.begin(), t.end(), b.begin() + 0x400 + 0x100);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const sample::Pe p = PlainProgram();
    Bytes b = sample::PeImage(p);
    c.change(b, p);
    const scout::Verdict v = VerdictOf(b);
    EXPECT_EQ(v.kind, Kind::Pe);
    EXPECT_EQ(v.packer, Packer::None) << scout::Describe(v);
  }
}

// The section a packer leaves wins over none; the code that runs first
// wins over a section name another packer left.
TEST(PePackers, EntryCodeNamesTheOuterPacker) {
  sample::Pe p = PlainProgram();
  p.sections.push_back({"UPX1", sample::kPackedCode, sample::Noise(0x400)});
  p.sections.push_back({".petite", sample::kPackedCode, Bytes(0x200, 0)});
  p.entrySection = 4;
  p.entryOffset = 0;
  p.entryCode =
      Hex("B8 00 50 40 00 68 23 21 40 00 64 FF 35 00 00 00 00 64 89 25 00 00 00 00 66 9C 60 50");
  EXPECT_EQ(VerdictOf(sample::PeImage(p)).packer, Packer::Petite);
  p.entryCode = Hex("55 8B EC");
  EXPECT_EQ(VerdictOf(sample::PeImage(p)).packer, Packer::Upx);
}

constexpr std::size_t kPe = 0x80;
constexpr std::size_t kOpt = kPe + 24;
constexpr std::size_t kTable = kOpt + 0xE0;

// Headers that point anywhere: never read outside the file, never taken
// for a packer, damaged only where the header cannot be loaded.
TEST(PeHeaders, HostileFieldsAreBoundedAndHarmless) {
  struct C {
    const char* what;
    void (*change)(Bytes&);
    Kind kind;
  };
  const C cases[] = {
      {"65535 sections in a small file",
       [](Bytes& b) {
         b[kPe + 6] = 0xFF;
         b[kPe + 7] = 0xFF;
       },
       Kind::Damaged},
      {"entry point at the top of the address space",
       [](Bytes& b) { Put32(b, kOpt + 16, 0xFFFFFFF0); }, Kind::Pe},
      {"entry point past the image", [](Bytes& b) { Put32(b, kOpt + 16, 0x00900000); }, Kind::Pe},
      {"section data far past the end of the file",
       [](Bytes& b) {
         Put32(b, kTable + 20, 0xFFFFFE00);
         Put32(b, kTable + 16, 0xFFFFFFFF);
       },
       Kind::Pe},
      {"section sizes that wrap",
       [](Bytes& b) {
         Put32(b, kTable + 8, 0xFFFFFFFF);
         Put32(b, kTable + 12, 0xFFFFF000);
       },
       Kind::Pe},
      {"no alignment",
       [](Bytes& b) {
         Put32(b, kOpt + 32, 0);
         Put32(b, kOpt + 36, 0);
       },
       Kind::Pe},
      {"alignments of 4 GiB",
       [](Bytes& b) {
         Put32(b, kOpt + 32, 0x80000000);
         Put32(b, kOpt + 36, 0x80000000);
       },
       Kind::Pe},
      {"optional header size 0",
       [](Bytes& b) {
         b[kPe + 20] = 0;
         b[kPe + 21] = 0;
       },
       Kind::Pe},
      {"optional header larger than the file",
       [](Bytes& b) {
         b[kPe + 20] = 0xFF;
         b[kPe + 21] = 0xFF;
       },
       Kind::Damaged},
      {"entry point a jump to itself",
       [](Bytes& b) {
         const Bytes j = Hex("E9 FB FF FF FF");
         std::copy(j.begin(), j.end(), b.begin() + 0x400 + 0x10);
       },
       Kind::Pe},
      {"entry point a jump far away",
       [](Bytes& b) {
         const Bytes j = Hex("E9 00 00 00 80");
         std::copy(j.begin(), j.end(), b.begin() + 0x400 + 0x10);
       },
       Kind::Pe},
      {"data directory count huge", [](Bytes& b) { Put32(b, kOpt + 92, 0xFFFFFFFF); }, Kind::Pe},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = sample::PeImage(PlainProgram());
    c.change(b);
    const scout::Verdict v = VerdictOf(b);
    EXPECT_EQ(v.kind, c.kind) << scout::Describe(v);
    EXPECT_EQ(v.packer, Packer::None) << scout::Describe(v);
  }
  // a header cut short
  Bytes b = sample::PeImage(PlainProgram());
  b.resize(kPe + 10);
  EXPECT_EQ(VerdictOf(b).kind, Kind::Damaged);
}

TEST(PeHeaders, EntryRvaToFileOffsetAsTheLoaderMapsIt) {
  sample::Pe p = PlainProgram();
  p.rawPointerSkew = 0x10;  // rounded down to 512 by the loader
  p.sections.push_back({".bss", sample::kData, {}, 0x2000});
  const Bytes b = sample::PeImage(p);
  scout::MemSource src(b);
  scout::PeHeaders pe;
  ASSERT_EQ(scout::ReadPeHeaders(src, kPe, pe), "");
  ASSERT_EQ(pe.sections.size(), 4u);
  EXPECT_EQ(pe.sections[0].rawOffset, 0x400u);
  EXPECT_EQ(pe.FileOffset(0x1010), 0x410u);                            // in .text
  EXPECT_EQ(pe.FileOffset(0x2000), 0x1400u);                           // .rdata starts
  EXPECT_EQ(pe.FileOffset(0x80), 0x80u);                               // the headers
  EXPECT_EQ(pe.FileOffset(sample::PeSectionRva(p, 3)), std::nullopt);  // no file data
  EXPECT_EQ(pe.FileOffset(0x1000 + 0x1000), 0x1400u);  // .text is 0x1000 long: next section
  EXPECT_EQ(pe.FileOffset(0x7FFFFFFF), std::nullopt);
  EXPECT_EQ(pe.SectionOf(0x1FFF), &pe.sections[0]);
  EXPECT_TRUE(pe.sections[0].Code() && pe.sections[0].Executable() && !pe.sections[0].Writable());
  EXPECT_TRUE(pe.sections[2].Writable() && !pe.sections[2].Executable());
}

}  // namespace
