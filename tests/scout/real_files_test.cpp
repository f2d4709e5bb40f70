// Real programs from Debian packages and from nasm, and agreement with
// libmagic wherever libmagic names a compressor.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "scout/report/listing.h"
#include "tests/scout/samples.h"

namespace {

namespace fs = std::filesystem;
using scout::Kind;
using scout::Packer;

scout::Verdict VerdictOf(const fs::path& p) {
  return scout::Examine(AT_FDCWD, p.string(), p.filename().string()).verdict;
}

// nasm -f bin of a source in tests/scout/data
fs::path Assemble(const sample::TempDir& t, const std::string& src, const std::string& out) {
  fs::path o = t / out;
  std::string cmd =
      "nasm -f bin " + (fs::path(SCOUT_TEST_DATA) / src).string() + " -o " + o.string() + " 2>&1";
  std::string log;
  EXPECT_EQ(sample::RunShell(cmd, &log), 0) << log;
  return o;
}

TEST(RealFiles, NasmProgramsAreUncompressed) {
  if (!sample::HaveProgram("nasm")) GTEST_SKIP() << "nasm not installed";
  sample::TempDir t;
  struct N {
    const char* src;
    const char* out;
    Kind kind;
    bool misnamed;
  };
  const N cases[] = {
      {"hello_com.asm", "HELLO.COM", Kind::DosCom, false},
      {"hello_exe.asm", "HELLO.EXE", Kind::DosExe, false},
      {"hello_exe.asm", "REALLY.COM", Kind::DosExe, true},  // an EXE named .COM
      {"hello_com.asm", "REALLY.EXE", Kind::DosCom, true},  // a COM named .EXE
  };
  for (const auto& n : cases) {
    SCOPED_TRACE(n.out);
    fs::path p = Assemble(t, n.src, n.out);
    scout::Verdict v = VerdictOf(p);
    EXPECT_EQ(v.kind, n.kind) << scout::Describe(v);
    EXPECT_EQ(v.packer, Packer::None);
    EXPECT_EQ(scout::Misnamed(n.out, v), n.misnamed);
  }
}

TEST(RealFiles, LoadlinIsAnUncompressedExeWithOverlay) {
  const fs::path gz = "/usr/lib/loadlin/loadlin.exe.gz";
  if (!fs::exists(gz)) GTEST_SKIP() << "loadlin not installed";
  sample::TempDir t;
  ASSERT_EQ(sample::RunShell("gzip -dc " + gz.string() + " > " + (t / "LOADLIN.EXE").string()), 0);
  scout::Verdict v = VerdictOf(t / "LOADLIN.EXE");
  EXPECT_EQ(v.kind, Kind::DosExe) << scout::Describe(v);
  EXPECT_EQ(v.packer, Packer::None);
}

TEST(RealFiles, ClamavPeSamples) {
  const fs::path dir = "/usr/share/clamav-testfiles";
  if (!fs::exists(dir)) GTEST_SKIP() << "clamav-testfiles not installed";
  struct C {
    const char* file;
    Packer packer;
    const char* version;
  };
  const C cases[] = {
      {"clam.exe", Packer::None, ""},
      {"clam-upx.exe", Packer::Upx, "3.01"},
      {"clam.ea05.exe", Packer::Upx, "3.00"},
      {"clam-yc.exe", Packer::Upx, "3.01"},
      {"clam-wwpack.exe", Packer::Wwpack, "1.12"},
      {"clam-petite.exe", Packer::Petite, "2.x"},
      {"clam-aspack.exe", Packer::Aspack, "2.12"},
      {"clam-pespin.exe", Packer::Pespin, "1.1"},
      {"clam-mew.exe", Packer::Mew, "11"},             // PE header at 0x0C, inside the MZ header
      {"clam-upack.exe", Packer::Upack, "0.37-0.39"},  // PE header at 0x10
      {"clam-fsg.exe", Packer::None, ""},              // despite its name, a plain program
      {"clam-nsis.exe", Packer::None, ""},             // an installer: plain program, data after it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    scout::Verdict v = VerdictOf(dir / c.file);
    EXPECT_EQ(v.kind, Kind::Pe) << scout::Describe(v);
    EXPECT_EQ(v.packer, c.packer) << scout::Describe(v);
    EXPECT_EQ(v.version, c.version);
  }
}

TEST(RealFiles, ElfProgramOnThisMachine) {
  scout::Verdict v = VerdictOf("/bin/sh");
  EXPECT_EQ(v.kind, Kind::Elf);
  EXPECT_EQ(v.packer, Packer::None);
}

// Where libmagic names a compressor, we name the same one.
TEST(RealFiles, AgreesWithLibmagic) {
  if (!sample::HaveProgram("file")) GTEST_SKIP() << "file not installed";
  const std::map<std::string, Packer> phrases = {
      {"LZEXE", Packer::Lzexe},
      {"Self-extracting PKZIP archive", Packer::Pklite},
      {"diet compressed", Packer::Diet},
      {"TinyProg compressed", Packer::Tinyprog},
      {"WWPACK compressed", Packer::Wwpack},
      {"UPX compressed", Packer::Upx},
  };
  sample::TempDir t;
  std::vector<fs::path> files;
  for (const auto& c : sample::CompressedCases()) {
    sample::WriteFile(t / c.file, c.bytes);
    files.push_back(t / c.file);
  }
  if (fs::exists("/usr/share/clamav-testfiles"))
    for (const auto& e : fs::directory_iterator("/usr/share/clamav-testfiles"))
      if (e.path().extension() == ".exe") files.push_back(e.path());

  int agreed = 0;
  for (const auto& f : files) {
    std::string said;
    ASSERT_EQ(sample::RunShell("file -b '" + f.string() + "'", &said), 0);
    for (const auto& [phrase, packer] : phrases) {
      if (said.find(phrase) == std::string::npos) continue;
      SCOPED_TRACE(f.string() + ": " + said);
      EXPECT_EQ(VerdictOf(f).packer, packer);
      ++agreed;
    }
  }
  // the LZEXE, PKLITE, DIET, TINYPROG, WWPACK and UPX samples carry the
  // marks libmagic knows
  EXPECT_GE(agreed, 6);
}

// ---- the real DOS samples in ../shared and their labels

const fs::path kRealDos = REAL_DOS_SAMPLES;
// the folders of real files with a LABELS.tsv, next to each other
constexpr const char* kLabelledFolders[] = {"real-dos", "real-dos-2"};

struct Label {
  std::string file, kind, packer, evidence;
};

std::vector<Label> ReadLabels(const fs::path& tsv) {
  std::vector<Label> out;
  std::ifstream in(tsv);
  std::string line;
  std::getline(in, line);  // column names
  while (std::getline(in, line)) {
    std::vector<std::string> col;
    std::stringstream ss(line);
    for (std::string c; std::getline(ss, c, '\t');) col.push_back(c);
    if (col.size() >= 6) out.push_back({col[0], col[3], col[4], col[5]});
  }
  return out;
}

struct Expected {
  std::vector<Kind> kinds;  // any of these
  Packer packer = Packer::None;
  bool somePacker = false;  // packed by a packer nobody identified
  std::string sfx, version, note;
};

bool Has(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

// Where our reading of a file differs from its label, with the evidence.
const std::map<std::string, Packer, std::less<>> kRelabelled = {
    // "unknown-packed": from 8C C8 BA on, its loader is DIET's byte for
    // byte (03 D0 52 BA .. 52 BA .. 03 C2 8B D8 05 .. 8E DB 8E C0 33 F6
    // 33 FF B9 08 00 F3 A5 4B 48 4A 79), and 'HAP1' sits at 0x1C where
    // DIET writes 'diet'
    {"flynnsbit+DOS_Shareware_MyMenu__PLAYERS__HAP__HAP.EXE", Packer::Diet},
};

// Where our reading of a release differs from its label, with the evidence.
const std::map<std::string, std::string, std::less<>> kVersionRelabelled = {
    // "DIET 1.45f": the file names no release; its loader, behind the
    // jump at the entry point, is the 1.43-1.44 one (8C C8 2E 01 06 ..
    // BA .. 03 C2 8B D8), not 1.45f's (8C C8 BA .. 03 D0 52)
    {"flynnsbit+DOS_Shareware_MyMenu__FDOS__BIN__STAMP.COM", "1.43-1.44"},
};

// The release a label gives ("1.33" of "PMODE/W 1.33 (PMW1 compressed)",
// "9.12" of "DOS/32A LC (compressed, 9.12)"), "" for none or for a range
// ("3.0x", "1.44/1.45").
std::string LabelVersion(const std::string& p) {
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(p[i])) || (i > 0 && p[i - 1] != ' ')) continue;
    std::size_t j = i;
    while (j < p.size() && (std::isdigit(static_cast<unsigned char>(p[j])) || p[j] == '.')) ++j;
    if (j < p.size() && std::islower(static_cast<unsigned char>(p[j]))) ++j;
    const std::string v = p.substr(i, j - i);
    if (v.find('.') == std::string::npos) continue;
    if (v.back() == 'x' || (j < p.size() && p[j] != ' ' && p[j] != ')' && p[j] != ',')) return "";
    return v;
  }
  return "";
}

Expected ExpectedOf(const Label& l) {
  Expected e;
  const std::string& ev = l.evidence;
  if (l.kind == "COM")
    e.kinds = {Kind::DosCom};
  else if (l.kind == "MZ-EXE")
    e.kinds = {Kind::DosExe};
  else if (l.kind == "NE")
    e.kinds = {Kind::Ne};
  else if (l.kind == "PE")
    e.kinds = {Kind::Pe};
  else if (l.kind == "LE")
    e.kinds = {Has(ev, "DOS4GW") || Has(ev, "Watcom") || Has(ev, "DOS/32A") || Has(ev, "PMODE/W")
                   ? Kind::DosExtended
                   : Kind::Le};
  else if (Has(ev, "device driver"))
    e.kinds = {Kind::DosDriver};
  else if (Has(ev, "kernel"))
    e.kinds = {Kind::DosImage};
  else if (Has(ev, "'LX'"))
    e.kinds = {Kind::Lx};
  else if (Has(ev, "COFF") || Has(ev, "'PMW1'") || Has(ev, "'LC'"))
    e.kinds = {Kind::DosExtended};

  const std::string& p = l.packer;
  static const std::pair<std::string_view, Packer> kFamilies[] = {
      {"PKLITE", Packer::Pklite},  {"UPX", Packer::Upx},           {"LZEXE", Packer::Lzexe},
      {"DIET", Packer::Diet},      {"EXEPACK", Packer::Exepack},   {"WWPACK", Packer::Wwpack},
      {"aPACK", Packer::Apack},    {"RNC ProPack", Packer::Rnc},   {"PMODE/W", Packer::Pmodew},
      {"DOS/32A", Packer::Dos32a}, {"kkrunchy", Packer::Kkrunchy}, {"Crinkler", Packer::Crinkler},
  };
  if (Has(p, "SFX")) {
    e.sfx = p.substr(0, p.find(' '));
  } else if (p == "unknown-packed") {
    e.somePacker = true;
  } else {
    for (const auto& [name, packer] : kFamilies)
      if (p.starts_with(name)) e.packer = packer;
    // where the file records the release, the verdict gives it
    e.version = LabelVersion(p);
  }
  // a program bound to an extender whose stub unpacks itself is not
  // compressed itself: the stub is a note
  if (e.packer == Packer::Pmodew && Has(p, "(compressed stub)") && l.kind != "MZ-EXE") {
    e.note = "stub compressed with PMODE/W " + e.version;
    e.packer = Packer::None;
    e.version.clear();
  }
  if (Has(p, "signature altered")) e.note = "header mark altered";
  if (Has(p, "banner removed") || Has(p, "banner replaced")) e.note = "banner removed or replaced";
  if (auto it = kRelabelled.find(l.file); it != kRelabelled.end()) {
    e.packer = it->second;
    e.somePacker = false;
  }
  if (auto it = kVersionRelabelled.find(l.file); it != kVersionRelabelled.end())
    e.version = it->second;
  return e;
}

// Every labelled file of every folder: its kind and verdict against its
// label.  The labels marked UNCERTAIN are checked too: the loader code
// settles them (SPACEFUN: PKLITE's COM loader behind FFF0:0100; IT:
// WWPACK 3.05's BP loader after its version bytes; XFSE: aPACK's stub;
// INSTALL: DIET's 1.00 loader; FORMATF: a stub at the end that moves
// itself).
TEST(RealDosSamples, EveryLabelledFile) {
  int checked = 0, labelled = 0;
  std::vector<std::string> missing;
  for (const char* folder : kLabelledFolders) {
    const fs::path dir = kRealDos.parent_path() / folder;
    const fs::path tsv = dir / "LABELS.tsv";
    if (!fs::exists(tsv)) {
      missing.push_back(tsv.string());
      continue;
    }
    const auto labels = ReadLabels(tsv);
    ASSERT_FALSE(labels.empty()) << "no labels read from " << tsv;
    labelled += static_cast<int>(labels.size());
    for (const Label& l : labels) {
      SCOPED_TRACE(std::string(folder) + "/" + l.file + " [" + l.kind + " / " + l.packer + "]");
      const fs::path f = dir / l.file;
      ASSERT_TRUE(fs::exists(f));
      const Expected e = ExpectedOf(l);
      ASSERT_FALSE(e.kinds.empty()) << "label kind not understood";
      const scout::Verdict v = VerdictOf(f);
      const std::string said = scout::Describe(v);
      EXPECT_NE(std::find(e.kinds.begin(), e.kinds.end(), v.kind), e.kinds.end()) << said;
      // labelled packed by a packer nobody identified: "compressed
      // (packer not identified)"
      if (e.somePacker) {
        EXPECT_EQ(v.packer, Packer::Unidentified) << said;
      } else {
        EXPECT_EQ(v.packer, e.packer) << said;
      }
      EXPECT_EQ(v.sfx, e.sfx) << said;
      // /V says what named the packer, whatever the family
      if (v.Compressed()) {
        EXPECT_FALSE(v.evidence.empty()) << said;
      }
      // a listing that shows no evidence need not write it down, and gets
      // the same verdict
      scout::Row plain;
      scout::ExamineUnnamed(AT_FDCWD, f.c_str(), l.file, DT_UNKNOWN, nullptr, nullptr, false,
                            plain);
      EXPECT_EQ(scout::Describe(plain.verdict), said);
      if (!e.version.empty()) {
        EXPECT_EQ(v.version, e.version) << said;
      }
      if (!e.note.empty()) {
        EXPECT_TRUE(Has(v.note, e.note)) << said;
      }
      ++checked;
    }
  }
  std::cout << "[ checked  ] " << checked << " of " << labelled << " labelled files\n";
  if (checked == 0) GTEST_SKIP() << sample::NoRealSamples(kRealDos);
  if (!missing.empty()) GTEST_SKIP() << "no labels at " << missing.front();
}

// Real packed programs with their family's mark taken away: the evidence
// still calls them compressed, whatever their unusual headers.
TEST(RealDosSamples, UnusualHeadersWithoutTheirMarkAreStillCompressed) {
  const fs::path dir = kRealDos.parent_path() / "real-dos-2";
  if (!fs::exists(dir / "LABELS.tsv")) GTEST_SKIP() << sample::NoRealSamples(dir);
  struct C {
    const char* file;
    std::size_t at;  // where the mark is overwritten
    const char* with;
  };
  const C cases[] = {
      // kkrunchy: the PE header at 0x0C, one section; its name blanked
      {"farbrausch+fr_public__werkkzeug3__data__debris__release__fr-041_debris.exe", 0x104,
       "'xxxxxxxx'"},
      {"farbrausch+fr_public__v2__bin__lib__example__tinyplayer.exe", 0xAC, "'xxxxxxxx'"},
      // Crinkler: the PE header at 4, no section table; its version digits gone
      {"ottozumkeller+Tik-Tak-Toe__Release__tiktak_crinkler.exe", 2, "'xx'"},
      // UPX-packed DJGPP programs behind a 22 KiB and a 2 KiB stub, the
      // pack header's magic gone
      {"flynnsbit+DOS_Shareware_MyMenu__FDOS__BIN__FOXTYPE.EXE", 0x6088, "'xxxx'"},
      {"flynnsbit+DOS_Shareware_MyMenu__FDOS__BIN__LZMADEC.EXE", 0xA54, "'xxxx'"},
      // PMODE/W's stub alone, its entry code changed
      {"amindlost+pmodew__bin__pmodew.exe", 0x7E, "90"},
  };
  sample::TempDir t;
  for (const C& c : cases) {
    SCOPED_TRACE(c.file);
    std::ifstream in(dir / c.file, std::ios::binary);
    sample::Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(b.size(), c.at + 8);
    const sample::Bytes patch = sample::Hex(c.with);
    std::copy(patch.begin(), patch.end(), b.begin() + static_cast<long>(c.at));
    sample::WriteFile(t / "P.EXE", b);
    const scout::Verdict v = VerdictOf(t / "P.EXE");
    EXPECT_EQ(v.packer, Packer::Unidentified) << scout::Describe(v);
  }
}

// UPX's version comes from its pack header (a range for its version byte)
// or its version text, never from the loader code many releases share.
TEST(RealDosSamples, UpxVersionsFromThePackHeader) {
  if (!fs::exists(kRealDos / "LABELS.tsv")) GTEST_SKIP() << sample::NoRealSamples(kRealDos);
  const std::pair<const char*, const char*> cases[] = {
      {"flynnsbit+DOS_Shareware_MyMenu__PLAYERS__dosmid.exe", "1.2x or later"},
      {"gpdm+TPC-FreeDOS-PCDOS1.1-HomageEdition__DISK01.360.IMG__DISKCOMP.COM", "0.9x-1.0x"},
      {"gpdm+TPC-FreeDOS-PCDOS1.1-HomageEdition__DISK01.360.IMG__KERNEL.SYS", "1.2x or later"},
      {"flynnsbit+DOS_Shareware_MyMenu__FDOS__BIN__EDLIN32.EXE", "3.03"},  // "$Id: UPX 3.03"
      {"flynnsbit+DOS_Shareware_MyMenu__GAMES__-New_Potential_Adds__Dzzee__DZZEEW95.EXE", "3.96"},
  };
  for (const auto& [file, version] : cases) {
    SCOPED_TRACE(file);
    const scout::Verdict v = VerdictOf(kRealDos / file);
    EXPECT_EQ(v.packer, Packer::Upx) << scout::Describe(v);
    EXPECT_EQ(v.version, version);
  }
}

// MS-DOS 2.0's SORT.EXE ends a few bytes before its header says; DOS runs
// such programs.  A real plain EXE cut the same way is a program with a
// note.
TEST(RealDosSamples, ShortImageOfARealProgram) {
  const fs::path find = kRealDos / "microsoft+MS-DOS__v2.0__bin__FIND.EXE";
  if (!fs::exists(find)) GTEST_SKIP() << sample::NoRealSamples(find);
  sample::TempDir t;
  std::ifstream in(find, std::ios::binary);
  sample::Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  b.resize(b.size() - 7);
  sample::WriteFile(t / "SORT.EXE", b);
  const scout::Verdict v = VerdictOf(t / "SORT.EXE");
  EXPECT_EQ(v.kind, Kind::DosExe) << scout::Describe(v);
  EXPECT_EQ(v.packer, Packer::None);
  EXPECT_EQ(v.note, "image ends 7 bytes before its header says");
}

// An object file whose strings hold "UPX!" is no UPX-packed program.
TEST(RealFiles, UpxTextInAnObjectFileNamesNothing) {
  if (!sample::HaveProgram("gcc")) GTEST_SKIP() << "gcc not installed";
  sample::TempDir t;
  sample::WriteFile(
      t / "u.c", sample::Hex("'const char*s=' 22 'UPX!' 22 '; int main(void){return s[0];}' 0A"));
  std::string log;
  ASSERT_EQ(
      sample::RunShell(
          "cd " + t.Path().string() + " && gcc -c u.c -o u.o 2>&1 && gcc u.o -o u 2>&1", &log),
      0)
      << log;
  for (const char* f : {"u.o", "u"}) {
    SCOPED_TRACE(f);
    const scout::Verdict v = VerdictOf(t / f);
    EXPECT_EQ(v.kind, Kind::Elf);
    EXPECT_EQ(v.packer, Packer::None) << scout::Describe(v);
  }
}

}  // namespace
