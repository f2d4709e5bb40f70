// The analyser on built samples: each compressor and version, the newer
// formats, damaged headers, and reads that stay bounded.
#include "scout/detect/analyser.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

#include "scout/detect/packed_evidence.h"
#include "scout/detect/pe_family.h"
#include "scout/detect/signatures.h"
#include "tests/scout/samples.h"

namespace {

using sample::Bytes;
using sample::Hex;
using sample::operator+;
using scout::Kind;
using scout::Packer;

scout::Verdict Check(const Bytes& b, std::string_view name) {
  scout::MemSource src(b);
  scout::AnalyseOptions o;
  o.comName = scout::NameIsCom(name);
  o.exeName = scout::NameIsExe(name);
  o.sysName = scout::NameIsSys(name);
  return scout::Analyse(src, o);
}

// Counts what the analyser reads; can pretend to be a huge file.
class CountingSource final : public scout::Source {
 public:
  CountingSource(const Bytes& b, std::uint64_t size) : data_(b), size_(size) {}
  std::uint64_t Size() const override { return size_; }
  long long Read(std::uint64_t off, std::span<std::uint8_t> out) const override {
    if (off >= size_) return 0;
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - off));
    for (std::size_t i = 0; i < n; ++i) out[i] = off + i < data_.size() ? data_[off + i] : 0;
    read_ += n;
    ++calls_;
    for (std::uint64_t at = off; at < off + n && at < seen_.size(); ++at) {
      if (seen_[at]) ++twice_;
      seen_[at] = true;
    }
    return static_cast<long long>(n);
  }
  std::uint64_t BytesRead() const { return read_; }
  int Calls() const { return calls_; }
  // bytes of the data read more than once
  std::uint64_t ReadTwice() const { return twice_; }

 private:
  const Bytes& data_;
  std::uint64_t size_;
  mutable std::uint64_t read_ = 0;
  mutable int calls_ = 0;
  mutable std::vector<bool> seen_ = std::vector<bool>(data_.size());
  mutable std::uint64_t twice_ = 0;
};

// header + entry window + what follows the image + PE header and section
// table, or an LE stub, header and object entry
constexpr std::uint64_t kMaxRead =
    scout::kHeadBytes + scout::kBeforeEntry + scout::kAfterEntry + scout::kOverlayBytes +
    std::max<std::uint64_t>(24 + 96 * 40, scout::kStubBytes + 0xB0 + 24);

TEST(Analyser, TellsEachCompressorAndVersion) {
  for (const auto& c : sample::CompressedCases()) {
    SCOPED_TRACE(c.file);
    scout::Verdict v = Check(c.bytes, c.file);
    EXPECT_EQ(v.kind, c.kind) << scout::Describe(v);
    EXPECT_EQ(v.packer, c.packer) << scout::Describe(v);
    EXPECT_EQ(v.version, c.version);
    EXPECT_EQ(v.note, c.note);
  }
}

// Device drivers, kernel images and DOS extender programs are kinds of
// their own, and are looked at for packers too.
TEST(Analyser, TellsTheOtherDosKindsAndTheirPackers) {
  for (const auto& c : sample::DosKindCases()) {
    SCOPED_TRACE(c.file);
    scout::Verdict v = Check(c.bytes, c.file);
    EXPECT_EQ(v.kind, c.kind) << scout::Describe(v);
    EXPECT_EQ(v.packer, c.packer) << scout::Describe(v);
    EXPECT_EQ(v.version, c.version);
    EXPECT_EQ(v.note, c.note);
    EXPECT_TRUE(v.Executable());
  }
}

// Data that starts like a driver header is no driver unless the header
// holds together.
TEST(Analyser, DriverHeaderMustHoldTogether) {
  const Bytes good = sample::Com(Hex("FF FF FF FF 00 80 12 00 14 00 'CON1    ' CB CB"), 300);
  EXPECT_EQ(Check(good, "X.SYS").kind, Kind::DosDriver);
  const Bytes block =
      sample::Com(Hex("FF FF FF FF 00 00 12 00 14 00 02 00 00 00 00 00 00 00 CB CB"), 300);
  EXPECT_EQ(Check(block, "DISK.SYS").kind, Kind::DosDriver);
  const Bytes data =
      sample::Com(Hex("FF FF FF FF 00 80 12 00 14 00 01 02 03 04 05 06 07 08 CB CB"), 300);
  EXPECT_EQ(Check(data, "TABLE.DAT").kind, Kind::NotExecutable);
  const Bytes outside = sample::Com(Hex("FF FF FF FF 00 80 00 40 14 00 'CON1    '"), 300);
  EXPECT_EQ(Check(outside, "X.SYS").kind, Kind::NotExecutable);
}

// A mark counts only where its format puts it: "UPX!" in data, or a pack
// header whose checksum does not add up, names nothing.
TEST(Analyser, NoPackerFromMarksInData) {
  Bytes elfObject = sample::Elf64(true);
  elfObject[16] = 1;  // ET_REL: an object file, which UPX never packs
  EXPECT_EQ(Check(elfObject, "u.o").packer, Packer::None);
  Bytes elfStrings = sample::Elf64(false);
  const Bytes text = Hex("'const char*s=' 22 'UPX!' 22");
  std::copy(text.begin(), text.end(), elfStrings.begin() + 0x200);
  EXPECT_EQ(Check(elfStrings, "prog").packer, Packer::None);

  Bytes header = sample::UpxPackHeader(13, 1);
  EXPECT_EQ(Check(sample::Com(Hex("B4 4C CD 21 EB 00") + header), "PROG.COM").packer, Packer::Upx);
  header.back() ^= 1;  // checksum off by one
  EXPECT_EQ(Check(sample::Com(Hex("B4 4C CD 21 EB 00") + header), "PROG.COM").packer, Packer::None);
  // a COM format header in an EXE is not where UPX puts it
  EXPECT_EQ(
      Check(sample::MzImage({Hex("B4 4C CD 21") + sample::UpxPackHeader(13, 1), {}, 0, 0, 600}),
            "PROG.EXE")
          .packer,
      Packer::None);
  // "UPX!" at 0x1C is data to DOS
  EXPECT_EQ(Check(sample::MzImage({Hex("B4 4C CD 21"), Hex("'UPX!' 0D 03"), 0, 0, 600}), "PROG.EXE")
                .packer,
            Packer::None);
}

// A packed ELF without UPX's version text: the pack header at the end of
// the file tells the range.
TEST(Analyser, UpxElfVersionFromTheTrailingPackHeader) {
  const Bytes elf = sample::Elf64(true);
  EXPECT_EQ(Check(elf, "prog").version, "");
  EXPECT_EQ(Check(elf + sample::UpxPackHeader(13, 22) + Hex("00 01 00 00"), "prog").version,
            "1.2x or later");
  // version 14 is in DJGPP programs packed by UPX 3.03 and 3.08
  EXPECT_EQ(Check(elf + sample::UpxPackHeader(14, 22) + Hex("00 01 00 00"), "prog").version,
            "2.9x or later");
  EXPECT_EQ(Check(elf + sample::UpxPackHeader(14, 3) + Hex("00 01 00 00"), "prog").version,
            "");  // a DOS format
}

// DOS loads what there is of an image that ends before its header says:
// a program with a note, not a damaged file.
TEST(Analyser, ShortImageIsAProgramWithANote) {
  Bytes plain = sample::MzImage({Hex("B4 4C CD 21"), {}, 0, 0, 600});
  plain.resize(plain.size() - 5);
  scout::Verdict v = Check(plain, "SORT.EXE");
  EXPECT_EQ(v.kind, Kind::DosExe);
  EXPECT_EQ(scout::Describe(v),
            "DOS EXE: not compressed (image ends 5 bytes before its header says)");

  for (const auto& c : sample::CompressedCases()) {
    if (c.file != "LZ091.EXE") continue;
    Bytes lz = c.bytes;
    lz.resize(lz.size() - 3);
    v = Check(lz, c.file);
    EXPECT_EQ(v.packer, Packer::Lzexe);
    EXPECT_EQ(v.note, "image ends 3 bytes before its header says");
  }
}

TEST(Analyser, SelfExtractingArchivesAreNamedAsSuch) {
  const Bytes extractor = sample::MzImage({Hex("B4 4C CD 21"), {}, 0, 0, 600});
  struct S {
    const char* what;
    Bytes bytes;
    const char* file;
    std::string archive;
    std::string note;
  };
  Bytes pklited;
  for (const auto& c : sample::CompressedCases())
    if (c.file == "PKX115.EXE") pklited = c.bytes;
  const S cases[] = {
      {"ZIP after the image", extractor + Hex("'PK' 03 04 14 00"), "UNZ.EXE", "ZIP", ""},
      {"ARJ after the image", extractor + Hex("60 EA 26 00 1E 06 01 00 10 00 02"), "X.EXE", "ARJ",
       ""},
      {"RAR after the image", extractor + Hex("'Rar!' 1A 07 00"), "X.EXE", "RAR", ""},
      {"LHA after the image", extractor + Hex("24 5E '-lh5-'"), "X.EXE", "LHA", ""},
      {"ARJ's mark at 0x1C, data after the image",
       sample::MzImage({Hex("B4 4C CD 21"), Hex("'RJSX'"), 0, 0, 600}) + Hex("'archive data'"),
       "X.EXE", "ARJ", ""},
      {"LHarc's COM banner", sample::Com(Hex("EB 60 D6 06 20 24 'LHarc' 27 's SFX 1.13S'")),
       "X.COM", "LHarc", ""},
      {"LHa's EXE banner",
       sample::MzImage({Hex("EB 22 'LHa' 27 's SFX 2.13S (c) Yoshi'"), {}, 0, 0, 600}), "X.EXE",
       "LHA", ""},
      {"LArc's banner", sample::Com(Hex("'SFX by LARC '")), "X.COM", "LArc", ""},
      {"ARX's banner", sample::Com(Hex("EB 10 20 24 ' $ARX'")), "X.COM", "ARX", ""},
      {"a packed extractor", pklited + Hex("'PK' 03 04"), "X.EXE", "ZIP",
       "extractor compressed with PKLITE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scout::Verdict v = Check(c.bytes, c.file);
    EXPECT_EQ(v.sfx, c.archive) << scout::Describe(v);
    EXPECT_EQ(v.note, c.note);
    EXPECT_FALSE(v.Compressed());
    EXPECT_EQ(
        scout::Describe(v).find("self-extracting archive (" + c.archive + ")") == std::string::npos,
        false);
  }
  // the extractor's mark with no archive after it: the extractor alone
  // (RAR's SFX module), or a tool packed by the archiver's own packer
  for (const char* mark : {"'RJSX'", "'RSFX'"}) {
    SCOPED_TRACE(mark);
    EXPECT_EQ(Check(sample::MzImage({Hex("B4 4C CD 21"), Hex(mark), 0, 0, 600}), "X.EXE").sfx, "");
  }
  // an archive that only follows some text is no self-extracting archive
  EXPECT_EQ(Check(Hex("'notes' 0D 0A 'PK' 03 04"), "NOTES.TXT").sfx, "");
}

TEST(Analyser, CompressedCodeIsNotTakenForAnotherTarget) {
  // a COM loader inside an EXE, at its entry point, is not a COM packer
  Bytes shrink =
      Hex("50 9C FC BE ?? ?? BF ?? ?? 57 B9 ?? ?? F3 A4 8B 36 ?? ?? BE ?? ?? BF ?? ?? F3 A4 C3");
  EXPECT_EQ(Check(sample::MzImage({shrink, {}, 0, 0, 600}), "X.EXE").packer, Packer::None);
  // an EXE loader at the start of a COM is not an EXE packer
  Bytes lz =
      Hex("06 0E 1F 8B 0E 0C 00 8B F1 4E 89 F7 8C DB 03 1E 0A 00 8E C3 FD F3 A4 53 B8 2B 00 50 CB");
  EXPECT_EQ(Check(sample::Com(lz), "X.COM").packer, Packer::None);
}

// A stub whose e_lfanew points inside its own header, at 0x0C, where
// `sig` is written.
Bytes HeaderInsideStub(std::string_view sig) {
  Bytes b = sample::StubWith(sig);
  std::copy(sig.begin(), sig.end(), b.begin() + 0x0C);
  b[0x3C] = 0x0C;
  return b;
}

TEST(Analyser, NamesNewerFormatsBehindTheStub) {
  struct K {
    const char* what;
    Bytes bytes;
    Kind kind;
    Packer packer;
    std::string note;
  };
  const K cases[] = {
      {"PE", sample::StubWith(std::string("PE\0\0", 4), {".text", ".data"}), Kind::Pe, Packer::None,
       ""},
      {"PE without sections", sample::StubWith(std::string("PE\0\0", 4), {}), Kind::Pe,
       Packer::None, ""},
      {"PE with UPX sections",
       sample::StubWith(std::string("PE\0\0", 4), {"UPX0", "UPX1", ".rsrc"}), Kind::Pe, Packer::Upx,
       ""},
      {"PE with WWPACK32", sample::StubWith(std::string("PE\0\0", 4), {".text", ".WWP32"}),
       Kind::Pe, Packer::Wwpack, "32-bit"},
      {"NE", sample::StubWith("NE"), Kind::Ne, Packer::None, ""},
      {"LE", sample::StubWith("LE"), Kind::Le, Packer::None, ""},
      {"LX", sample::StubWith("LX"), Kind::Lx, Packer::None, ""},
      {"PE inside the MZ header", HeaderInsideStub(std::string("PE\0\0", 4)), Kind::Pe,
       Packer::None, ""},
      {"NE inside the MZ header is no NE", HeaderInsideStub("NE"), Kind::DosExe, Packer::None, ""},
      {"ELF", sample::Elf64(false), Kind::Elf, Packer::None, ""},
      {"ELF with UPX", sample::Elf64(true), Kind::Elf, Packer::Upx, ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    scout::Verdict v = Check(k.bytes, "X.EXE");
    EXPECT_EQ(v.kind, k.kind) << scout::Describe(v);
    EXPECT_EQ(v.packer, k.packer);
    EXPECT_EQ(v.note, k.note);
  }
}

TEST(Analyser, ZmHeaderIsAnExeToo) {
  scout::Verdict v = Check(sample::MzImage({Hex("B4 4C CD 21"), {}, 0, 0, 600, true}), "ZM.EXE");
  EXPECT_EQ(v.kind, Kind::DosExe);
  EXPECT_TRUE(v.zm);
  EXPECT_EQ(scout::Describe(v), "DOS EXE (ZM): not compressed");
}

TEST(Analyser, DamagedHeadersGetAVerdict) {
  auto patched = [](std::size_t off, unsigned v) {
    Bytes b = sample::MzImage({Hex("B4 4C CD 21"), {}, 0, 0, 600});
    b[off] = static_cast<std::uint8_t>(v & 0xFF);
    b[off + 1] = static_cast<std::uint8_t>(v >> 8);
    return b;
  };
  auto twice = [&](std::size_t off1, unsigned v1, std::size_t off2, unsigned v2) {
    Bytes b = patched(off1, v1);
    b[off2] = static_cast<std::uint8_t>(v2 & 0xFF);
    b[off2 + 1] = static_cast<std::uint8_t>(v2 >> 8);
    return b;
  };
  Bytes peCut = sample::StubWith(std::string("PE\0\0", 4), {".text"});
  peCut.resize(0x84);
  Bytes elfCut = sample::Elf64(false);
  elfCut.resize(40);
  struct D {
    const char* what;
    Bytes bytes;
    std::string detail;
  };
  const D cases[] = {
      {"MZ and little else", Hex("4D 5A 00 01 02"), "header truncated"},
      {"header paragraphs past the end", patched(8, 0x4000), "header runs past end of file"},
      {"page count zero", patched(4, 0), "page count is zero"},
      {"image ending inside the header", twice(2, 0x10, 4, 1), "image ends inside the header"},
      {"entry point past the end of a short image", twice(4, 0x300, 0x16, 0x100),
       "entry point past end of file"},
      {"entry point past the image", patched(0x16, 0x2000), "entry point outside the image"},
      {"relocations past the end", patched(6, 0x7000), "relocation table past end of file"},
      {"PE header cut short", peCut, "PE header past end of file"},
      {"ELF header cut short", elfCut, "ELF header truncated"},
  };
  for (const auto& d : cases) {
    SCOPED_TRACE(d.what);
    scout::Verdict v = Check(d.bytes, "BAD.EXE");
    EXPECT_EQ(v.kind, Kind::Damaged);
    EXPECT_EQ(v.detail, d.detail);
    EXPECT_EQ(scout::Describe(v), "damaged header: " + d.detail);
  }
}

TEST(Analyser, ContentAndNameDecideComAndMisnaming) {
  const Bytes exe = sample::MzImage({Hex("B4 4C CD 21"), {}, 0, 0, 600});
  const Bytes com = sample::Com(Hex("B4 4C CD 21"));
  const Bytes text = Hex("'just some words in a text file'");
  struct N {
    const char* name;
    const Bytes* bytes;
    Kind kind;
    bool misnamed;
  };
  const N cases[] = {
      {"PROG.EXE", &exe, Kind::DosExe, false},          {"prog.com", &exe, Kind::DosExe, true},
      {"PROG.COM", &com, Kind::DosCom, false},          {"Prog.Exe", &com, Kind::DosCom, true},
      {"notes.txt", &text, Kind::NotExecutable, false}, {"NOTES.EXE", &text, Kind::DosCom, true},
      {"PROG.BIN", &exe, Kind::DosExe, false},
  };
  for (const auto& n : cases) {
    SCOPED_TRACE(n.name);
    scout::Verdict v = Check(*n.bytes, n.name);
    EXPECT_EQ(v.kind, n.kind);
    EXPECT_EQ(scout::Misnamed(n.name, v), n.misnamed);
  }
}

TEST(Analyser, TextMarksNameAPackerOnlyInFilesNamedAsPrograms) {
  // a text that happens to carry a packer's name is no COM program
  const sample::Bytes text = Hex("'notes on execUtrix and on UPX! packing'");
  EXPECT_EQ(Check(text, "NOTES.TXT").kind, Kind::NotExecutable);
  EXPECT_EQ(Check(text, "NOTES.TXT").packer, Packer::None);
  EXPECT_EQ(Check(Hex("'notes on execUtrix'"), "NOTES.COM").packer, Packer::Executrix);
  // in MZ files too: a header mark alone names LZEXE only in a program
  const sample::Bytes marked = sample::MzImage({Hex("B4 4C CD 21"), Hex("'LZ91'"), 0, 0, 600});
  EXPECT_EQ(Check(marked, "doc.bin").packer, Packer::None);
  EXPECT_EQ(Check(marked, "PROG.EXE").packer, Packer::Lzexe);
  for (const auto& c : sample::CompressedCases()) {
    if (c.file == "LZ091.EXE") {
      EXPECT_EQ(Check(c.bytes, "doc.bin").packer, Packer::Lzexe);  // its loader code
    }
  }
  // loader code is enough whatever the name
  const sample::Bytes shrink =
      sample::Com(Hex("E9 ?? ?? 50 9C FC BE ?? ?? 8B FE 8C C8 05 ?? ?? 8E C0 06 57 B9"));
  EXPECT_EQ(Check(shrink, "PROG.BIN").kind, Kind::DosCom);
  EXPECT_EQ(Check(shrink, "PROG.BIN").packer, Packer::Shrink);
}

TEST(Analyser, EmptyFile) {
  scout::Verdict v = Check({}, "EMPTY.COM");
  EXPECT_EQ(v.kind, Kind::Empty);
  EXPECT_FALSE(scout::Misnamed("EMPTY.COM", v));
  EXPECT_TRUE(scout::Misnamed("EMPTY.EXE", v));  // an empty .EXE holds no EXE
}

TEST(Analyser, ReadsStayBoundedOnHugeFiles) {
  // 1 TiB file whose header puts the entry point far in; only the header,
  // the entry window and the blocks the entropy sample takes may be read
  Bytes b = sample::MzImage({Hex("B4 4C CD 21"), {}, 0, 0, 600});
  b[4] = 0xFF;
  b[5] = 0xFF;  // 65535 pages
  b[0x16] = 0x00;
  b[0x17] = 0x80;  // CS 0x8000: entry 512 KiB in
  CountingSource src(b, 1ull << 40);
  scout::Verdict v = scout::Analyse(src, {});
  EXPECT_EQ(v.kind, Kind::DosExe);
  EXPECT_LE(src.BytesRead(), kMaxRead);
  EXPECT_LE(src.Calls(), 4 + scout::kSampleBlocks);
}

// Each byte of a DOS program is read once: the header, the entry point's
// window and what follows the image, wherever they meet.
TEST(Analyser, ReadsEachByteOfAProgramOnce) {
  // a stub past the head at the end of its image, and an archive after
  // it: the entry point's window holds the archive's header
  const Bytes stub = sample::MzImage({Hex("B4 4C CD 21"), {}, 0x100, 0, 0});
  std::vector<sample::Case> cases = sample::CompressedCases();
  cases.push_back({"SFX.EXE", stub + Hex("'PK' 03 04") + Bytes(300, 0x41), Kind::DosExe,
                   Packer::None, "", "", false});
  for (const sample::Case& c : cases) {
    SCOPED_TRACE(c.file);
    CountingSource src(c.bytes, c.bytes.size());
    scout::Analyse(src, {});
    EXPECT_EQ(src.ReadTwice(), 0u);
  }
}

TEST(Analyser, MutatedSamplesNeverReadUnbounded) {
  std::mt19937 rng(12345);
  auto cases = sample::CompressedCases();
  cases.push_back({"PE.EXE", sample::StubWith(std::string("PE\0\0", 4), {"UPX0"}), Kind::Pe,
                   Packer::Upx, "", "", false});
  for (int round = 0; round < 3000; ++round) {
    Bytes b = cases[static_cast<std::size_t>(round) % cases.size()].bytes;
    const int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits && !b.empty(); ++e)
      b[rng() % b.size()] = static_cast<std::uint8_t>(rng());
    if (rng() % 4 == 0) b.resize(rng() % (b.size() + 1));
    CountingSource src(b, b.size() + (rng() % 2 ? 0 : (1ull << 33)));
    scout::Verdict v = scout::Analyse(src, {true, rng() % 2 == 0, rng() % 2 == 0});
    ASSERT_LE(src.BytesRead(), kMaxRead) << "round " << round;
    ASSERT_FALSE(scout::Describe(v).empty());
  }
}

TEST(Pattern, TokensAndJumps) {
  Bytes data = Hex("EB 02 AA AA 55 E9 FD FF");  // short jump forward, near jump back
  scout::Image img;
  img.head = data;
  EXPECT_TRUE(scout::Pattern("EB J8 55").MatchAt(img, 0));
  EXPECT_FALSE(scout::Pattern("EB J8 56").MatchAt(img, 0));
  EXPECT_TRUE(scout::Pattern("E9 J16 E9 FD").MatchAt(img, 5));  // rel -3 lands back on the jump
  EXPECT_TRUE(scout::Pattern("?? ?? 'U'").MatchAt(img, 2));     // 'U' is 55
  EXPECT_FALSE(scout::Pattern("?? ?? 'U'").MatchAt(img, -1));
  EXPECT_EQ(scout::Pattern("55").Search(img, 0, 7), 4);
  EXPECT_EQ(scout::Pattern("55 E9 FD FF 00").Search(img, 0, 7), -1);  // runs off the end
  EXPECT_THROW(scout::Pattern("4G"), std::invalid_argument);
  EXPECT_THROW(scout::Pattern("'open"), std::invalid_argument);
  EXPECT_THROW(scout::Pattern(""), std::invalid_argument);
}

// A pattern without jumps matches the bytes Image::At reads, also where
// they run from one buffer into another (the window holds other bytes
// where it overlaps the head) or into bytes not read.
TEST(Pattern, MatchesAcrossTheBuffersRead) {
  const Bytes head = Hex("AA BB CC"), win = Hex("11 22 33 44"), tail = Hex("55 66");
  scout::Image img;
  img.head = head;
  img.win = win;
  img.winStart = 1;
  img.tail = tail;
  img.tailStart = 10;
  struct Case {
    const char* pattern;
    std::int64_t at;
    bool matches;
  };
  const Case cases[] = {
      {"BB CC 33", 1, true},               // the head, then the window past it
      {"22 33", 2, false},                 // offset 2 is the head's
      {"CC ?? 44", 2, true},               //
      {"33 44", 3, true},                  // the window alone
      {"33 44 ??", 3, false},              // offset 5 was not read
      {"44 ?? ?? ?? ?? ?? 55", 4, false},  // nor the gap before the tail
      {"?? 55 66", 9, false},              //
      {"55 66", 10, true},                 // the tail alone
  };
  for (const Case& c : cases)
    EXPECT_EQ(scout::Pattern(c.pattern).MatchAt(img, c.at), c.matches)
        << c.pattern << " at " << c.at;
}

// A search over the gaps between the bytes read finds a match at the first
// byte of the window or of the tail, and only in bytes read.
TEST(Pattern, SearchesAcrossWhatWasNotRead) {
  const Bytes head = Hex("00 11 22 33"), win = Hex("55 AA 00 55"), tail = Hex("AA 55 AA");
  scout::Image img;
  img.head = head;
  img.win = win;
  img.winStart = 100;
  img.tail = tail;
  img.tailStart = 300;
  struct Case {
    const char* pattern;
    std::int64_t from;
    int span;
    std::int64_t at;
  };
  const Case cases[] = {
      {"55", 0, 400, 100},       // the window's first byte
      {"55", 4, 400, 100},       // searched from the end of the head
      {"55", 101, 400, 103},     // the window's last byte
      {"55 AA", 101, 400, 301},  // past the window, in the tail
      {"AA", 104, 195, -1},      // the gap up to the tail only
      {"AA", 104, 196, 300},     // the tail's first byte
      {"33 55", 0, 400, -1},     // not across a gap
  };
  for (const Case& c : cases)
    EXPECT_EQ(scout::Pattern(c.pattern).Search(img, c.from, c.span), c.at)
        << c.pattern << " from " << c.from;
}

TEST(Signatures, TableIsWellFormed) {
  bool hasRow[scout::kPackerCount] = {};
  for (const auto& sig : scout::SignatureTable()) {
    SCOPED_TRACE(sig.pattern);
    EXPECT_NO_THROW(scout::Pattern{sig.pattern});
    EXPECT_NE(sig.packer, Packer::None);
    hasRow[static_cast<int>(sig.packer)] = true;
  }
  for (const scout::PeFamily* f : scout::PeFamilies())
    if (!f->rules.empty()) hasRow[static_cast<int>(f->packer)] = true;
  for (int p = 1; p < scout::kPackerCount; ++p) {
    SCOPED_TRACE(scout::PackerName(static_cast<Packer>(p)));
    // leXem has no signature we know of; the unidentified verdict comes
    // from the evidence, not from a row
    const auto packer = static_cast<Packer>(p);
    EXPECT_EQ(hasRow[p], packer != Packer::Lexem && packer != Packer::Unidentified);
  }
  for (char c : std::string("LPDUXSATE"))
    EXPECT_EQ(scout::PackerLetter(scout::PackerFromLetter(c)), c);
  EXPECT_EQ(scout::PackerFromLetter('Q'), Packer::None);
}

}  // namespace
