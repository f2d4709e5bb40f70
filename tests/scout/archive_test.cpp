// Archives and disk images: built here with the usual tools from the
// generated and the real samples, each member must get the verdict the
// same file gets on disk; hostile archives get a verdict or a message.
#include <archive.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "scout/report/archive_listing.h"
#include "scout/report/listing.h"
#include "scout/sources/iso_census.h"
#include "tests/scout/hostile_archives.h"
#include "tests/scout/samples.h"

namespace {

namespace fs = std::filesystem;
using sample::Bytes;
using sample::operator+;

const fs::path kRealSamples = REAL_DOS_SAMPLES;

// Everything a walk reported.
struct Walked {
  std::map<std::string, std::string> verdicts;  // member name -> verdict text
  std::vector<std::string> opened;
  std::vector<std::pair<std::string, std::string>> failed;

  std::string Failures() const {
    std::string s;
    for (const auto& [n, why] : failed) s += n + ": " + why + "\n";
    return s;
  }
};

class Collect final : public scout::ArchiveVisitor {
 public:
  explicit Collect(Walked& w) : w_(w) {}
  bool Wants(std::string_view) override { return true; }
  bool OnMember(const scout::Member& m) override {
    w_.verdicts[m.name] = scout::Describe(scout::ExamineMember(m).verdict);
    return true;
  }
  void Opened(const std::string& name) override { w_.opened.push_back(name); }
  void OnProblem(const scout::Problem& p) override {
    w_.failed.emplace_back(p.member.empty() ? p.path : p.path + ":" + p.member, p.reason);
  }

 private:
  Walked& w_;
};

Walked WalkFile(const fs::path& p, const scout::ArchiveLimits& limits = {}) {
  Walked w;
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << p;
  if (fd < 0) return w;
  struct stat st {};
  ::fstat(fd, &st);
  scout::FdSource src(fd, static_cast<std::uint64_t>(st.st_size));
  Collect c(w);
  scout::WalkArchive(src, p.filename().string(), limits, c);
  ::close(fd);
  return w;
}

std::string DiskVerdict(const fs::path& p) {
  return scout::Describe(scout::Examine(AT_FDCWD, p.string(), p.filename().string()).verdict);
}

int Sh(const std::string& cmd) {
  std::string out;
  int rc = sample::RunShell("(" + cmd + ") 2>&1", &out);
  EXPECT_EQ(rc, 0) << cmd << "\n" << out;
  return rc;
}

// The generated samples, and a program whose entry point lies far into
// the file, past what a stream keeps of its start.
// Bytes that look compressed.
Bytes Noise(std::size_t n, std::uint32_t seed) {
  Bytes b(n);
  for (auto& x : b) {
    seed = seed * 1103515245u + 12345u;
    x = static_cast<std::uint8_t>(seed >> 23);
  }
  return b;
}

void WriteGenerated(const fs::path& dir) {
  for (const auto& c : sample::CompressedCases()) sample::WriteFile(dir / c.file, c.bytes);
  const Bytes lz91 = sample::Hex(
      "06 0E 1F 8B 0E 0C 00 8B F1 4E 89 F7 8C DB 03 1E 0A 00 8E C3 FD F3 A4 53 B8 2B 00 50 CB");
  sample::WriteFile(dir / "FARENTRY.EXE",
                    sample::MzImage({lz91, sample::Hex("'LZ91'"), 0x4000, 0x0E, 300000}));
  sample::WriteFile(dir / "README.TXT", sample::Hex("'not a program'"));
  // verdicts that read a member out of order: a plain program with an
  // overlay, and a packed-looking one whose stub sits at its end
  Bytes plain = sample::MzImage({sample::Hex("B4 4C CD 21"), {}, 0, 0, 150 * 1024});
  const Bytes overlay = Noise(50 * 1024, 1);
  plain.insert(plain.end(), overlay.begin(), overlay.end());
  sample::WriteFile(dir / "OVERLAY.EXE", plain);
  constexpr std::uint16_t kStubAt = 0x4A00;  // paragraphs: 300 KiB less 512 bytes
  Bytes packed =
      sample::MzImage({sample::Hex("FC BE 00 01 BF 00 02 F3 A5"), {}, kStubAt, 0, 300 * 1024});
  const std::size_t header = std::size_t{packed[8]} * 16;
  const Bytes noise = Noise(std::size_t{kStubAt} * 16, 2);
  std::copy(noise.begin(), noise.end(), packed.begin() + static_cast<std::ptrdiff_t>(header));
  sample::WriteFile(dir / "STUBEND.EXE", packed);
}

struct Format {
  const char* archive;
  const char* tool;         // the program that must be there
  const char* command;      // run in the folder of the files; OUT is the archive
  const char* inside = "";  // the folder the files are in, inside the archive
};

// The archive formats, each made by its own tool from every file of a folder.
const Format kFormats[] = {
    {"SAMPLES.ZIP", "zip", "zip -q OUT *"},
    {"SAMPLES.TAR", "bsdtar", "bsdtar -cf OUT *"},
    {"SAMPLES.TAR.GZ", "bsdtar", "bsdtar -czf OUT *"},
    {"SAMPLES.TBZ", "bsdtar", "bsdtar -cjf OUT *"},
    {"SAMPLES.TXZ", "bsdtar", "bsdtar -cJf OUT *"},
    {"SAMPLES.LZH", "lha", "lha aq OUT *"},
    {"SAMPLES.7Z", "7z", "7z a -bd -bso0 -mf=off OUT *"},
    {"SAMPLES.CAB", "gcab", "gcab -c -z OUT *"},
    {"SAMPLES.ISO", "genisoimage", "genisoimage -quiet -J -joliet-long -R -o OUT ."},
    // a floppy's root folder has too few entries for the long names
    {"FLOPPY.IMA", "mcopy",
     "mkfs.fat -C -F 12 OUT 2880 >/dev/null && export MTOOLS_SKIP_CHECK=1 && mmd -i OUT ::GAMES && "
     "mcopy -i OUT * ::GAMES",
     "GAMES/"},
    {"HARDDISK.IMG", "mcopy",
     "mkfs.fat -C -F 16 OUT 16384 >/dev/null && MTOOLS_SKIP_CHECK=1 mcopy -i OUT * ::"},
};

// A hard-disk image with a DOS partition table: one FAT16 partition
// starting 1 MiB in.
void MakePartitioned(const fs::path& dir, const fs::path& out) {
  constexpr std::uint32_t kStart = 2048, kSectors = 32768;
  Bytes mbr(512, 0);
  const std::uint8_t entry[16] = {0x80,
                                  0,
                                  0,
                                  0,
                                  0x06,
                                  0,
                                  0,
                                  0,
                                  kStart & 0xFF,
                                  (kStart >> 8) & 0xFF,
                                  0,
                                  0,
                                  kSectors & 0xFF,
                                  (kSectors >> 8) & 0xFF,
                                  0,
                                  0};
  std::copy(std::begin(entry), std::end(entry), mbr.begin() + 446);
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  sample::WriteFile(out, mbr);
  fs::resize_file(out, (kStart + kSectors) * 512ull);
  Sh("mkfs.fat -F 16 --offset " + std::to_string(kStart) + " " + out.string() + " " +
     std::to_string(kSectors / 2) + " >/dev/null && cd " + dir.string() +
     " && MTOOLS_SKIP_CHECK=1 mcopy -i " + out.string() + "@@1M * ::");
}

std::uint32_t Crc32(const Bytes& b, std::size_t from = 0, std::size_t to = std::string::npos) {
  std::uint32_t c = 0xFFFFFFFF;
  for (std::size_t i = from; i < std::min(to, b.size()); ++i) {
    c ^= b[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

void PutLe(Bytes& b, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A RAR (1.5 to 4.x layout) storing the files uncompressed: no tool on
// Debian writes RAR, and the stored layout is short.  Each header's CRC is
// the low half of the CRC-32 of its bytes after the CRC.
Bytes RarStored(const fs::path& dir) {
  Bytes out = sample::Hex("52 61 72 21 1A 07 00");  // marker
  auto block = [&](Bytes h) {                       // h: from the type byte on
    const std::uint32_t crc = Crc32(h);
    PutLe(out, crc & 0xFFFF, 2);
    out.insert(out.end(), h.begin(), h.end());
  };
  Bytes main = sample::Hex("73 00 00");
  PutLe(main, 13, 2);
  PutLe(main, 0, 6);
  block(main);
  for (const auto& e : fs::directory_iterator(dir)) {
    std::ifstream f(e.path(), std::ios::binary);
    const Bytes data{std::istreambuf_iterator<char>(f), {}};
    const std::string name = e.path().filename().string();
    Bytes h = sample::Hex("74 00 80");  // a file, with data after the header
    PutLe(h, 32 + name.size(), 2);
    PutLe(h, data.size(), 4);  // packed
    PutLe(h, data.size(), 4);  // unpacked
    h.push_back(0);            // written on DOS
    PutLe(h, Crc32(data), 4);
    PutLe(h, 0x5A210000, 4);  // 2025-01-01, DOS time
    h.push_back(20);          // version 2.0 to unpack
    h.push_back(0x30);        // stored
    PutLe(h, name.size(), 2);
    PutLe(h, 0x20, 4);  // archive attribute
    h.insert(h.end(), name.begin(), name.end());
    block(h);
    out.insert(out.end(), data.begin(), data.end());
  }
  Bytes end = sample::Hex("7B 00 40");
  PutLe(end, 7, 2);
  block(end);
  return out;
}

// Builds each format from the files of `dir` and compares every member's
// verdict with the file's on disk.
void ExpectFormatsAgree(const fs::path& dir) {
  std::map<std::string, std::string> onDisk;
  for (const auto& e : fs::directory_iterator(dir))
    onDisk[e.path().filename().string()] = DiskVerdict(e.path());
  ASSERT_FALSE(onDisk.empty());
  sample::TempDir out;

  auto check = [&](const std::string& archive, const std::string& inside) {
    SCOPED_TRACE(archive);
    Walked w = WalkFile(out / archive);
    EXPECT_TRUE(w.failed.empty()) << w.Failures();
    EXPECT_EQ(w.opened, std::vector<std::string>{archive});
    EXPECT_EQ(w.verdicts.size(), onDisk.size());
    for (const auto& [name, verdict] : onDisk) {
      auto it = w.verdicts.find(archive + ":" + inside + name);
      if (it == w.verdicts.end()) {
        ADD_FAILURE() << name << " not found in " << archive;
        continue;
      }
      EXPECT_EQ(it->second, verdict) << name;
    }
  };

  for (const Format& f : kFormats) {
    if (!sample::HaveProgram(f.tool)) {
      std::cout << "[  SKIPPED ] " << f.archive << ": " << f.tool << " not installed\n";
      continue;
    }
    std::string cmd = f.command;
    for (std::size_t at; (at = cmd.find("OUT")) != std::string::npos;)
      cmd.replace(at, 3, (out / f.archive).string());
    if (Sh("cd " + dir.string() + " && " + cmd) != 0) continue;
    check(f.archive, f.inside);
  }
  sample::WriteFile(out / "SAMPLES.RAR", RarStored(dir));
  check("SAMPLES.RAR", "");
  if (sample::HaveProgram("mcopy")) {
    MakePartitioned(dir, out / "PARTED.IMG");
    check("PARTED.IMG", "");
  }
}

TEST(ArchiveFormats, GeneratedSamplesGetTheirDiskVerdicts) {
  sample::TempDir t;
  WriteGenerated(t.Path());
  ExpectFormatsAgree(t.Path());
}

// A ZIP of many members has them decompressed ahead of the walk, small and
// middling ones (tens of KiB), by other threads: each copy still gets the
// verdict on disk.
TEST(ArchiveFormats, ZipMembersReadAheadGetTheirDiskVerdicts) {
  if (!sample::HaveProgram("zip")) GTEST_SKIP() << "zip not installed";
  sample::TempDir t;
  const fs::path one = t / "one", all = t / "all";
  fs::create_directories(one);
  fs::create_directories(all);
  WriteGenerated(one);
  // a plain program with an overlay, and one whose code looks packed
  Bytes overlaid = sample::MzImage({sample::Hex("B4 4C CD 21"), {}, 0, 0, 40 * 1024});
  const Bytes overlay = Noise(20 * 1024, 3);
  overlaid.insert(overlaid.end(), overlay.begin(), overlay.end());
  sample::WriteFile(one / "MIDOVL.EXE", overlaid);
  Bytes noisy = sample::MzImage({sample::Hex("FC BE 00 01 BF 00 02 F3 A5"), {}, 0, 0, 90 * 1024});
  const Bytes noise = Noise(80 * 1024, 4);
  std::copy(noise.begin(), noise.end(),
            noisy.begin() + static_cast<std::ptrdiff_t>(std::size_t{noisy[8]} * 16));
  sample::WriteFile(one / "MIDNOISE.EXE", noisy);
  std::map<std::string, std::string> onDisk;
  for (const auto& e : fs::directory_iterator(one))
    onDisk[e.path().filename().string()] = DiskVerdict(e.path());
  constexpr int kCopies = 16;
  for (int c = 0; c < kCopies; ++c)
    fs::copy(one, all / ("C" + std::to_string(c)), fs::copy_options::recursive);
  ASSERT_EQ(Sh("cd " + all.string() + " && zip -q -r ../MANY.ZIP ."), 0);
  Walked w = WalkFile(t / "MANY.ZIP");
  EXPECT_TRUE(w.failed.empty()) << w.Failures();
  EXPECT_EQ(w.verdicts.size(), onDisk.size() * kCopies);
  for (int c = 0; c < kCopies; ++c)
    for (const auto& [name, verdict] : onDisk)
      EXPECT_EQ(w.verdicts["MANY.ZIP:C" + std::to_string(c) + "/" + name], verdict) << c << name;
}

// An image that comes as a stream (inside an archive) is counted as one
// that can be read anywhere: past the cap at the same caps.
TEST(IsoCensus, AStreamedImageCountsAsOneOnDisk) {
  sample::TempDir t;
  std::vector<std::pair<std::string, Bytes>> files;
  for (int i = 0; i < 300; ++i)
    files.emplace_back("D" + std::to_string(i % 3) + "/S" + std::to_string(i / 7) + "/F" +
                           std::to_string(i) + ".COM",
                       sample::Com({}, 64));
  hostile::WriteArchive(t / "TREE.ISO", ARCHIVE_FORMAT_ISO9660, files);
  const Bytes iso = hostile::ReadBytes(t / "TREE.ISO");
  const scout::MemSource disk(iso);
  const std::uint64_t all = scout::IsoEntries(disk, 1u << 20);
  ASSERT_GT(all, 300u);
  for (std::uint64_t cap : {std::uint64_t{0}, std::uint64_t{10}, all - 1, all, all + 1}) {
    scout::IsoStreamCensus census(cap);
    bool within = true;
    for (std::size_t at = 0; at < iso.size() && within; at += 777)
      within = census.Feed(iso.data() + at, std::min<std::size_t>(777, iso.size() - at));
    EXPECT_EQ(within, scout::IsoEntries(disk, cap) <= cap) << "cap " << cap;
  }
}

// Every folder of real samples, each packed into every format.
class RealSampleFolders : public ::testing::TestWithParam<const char*> {};

TEST_P(RealSampleFolders, GetTheirDiskVerdicts) {
  const fs::path folder = kRealSamples.parent_path() / GetParam();
  if (!fs::is_directory(folder)) GTEST_SKIP() << sample::NoRealSamples(folder);
  sample::TempDir t;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.is_regular_file()) fs::copy_file(e.path(), t / e.path().filename().string());
  ExpectFormatsAgree(t.Path());
}

INSTANTIATE_TEST_SUITE_P(ArchiveFormats, RealSampleFolders,
                         ::testing::Values("real-dos", "real-dos-2", "unpack-pairs"));

// The hostile cases, written once for all the tests below.
class HostileArchives : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new sample::TempDir;
    hostile::WriteAll(dir->Path(), kBombSize);
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  static fs::path At(const std::string& name) { return dir->Path() / name; }
  static std::string LzexeVerdict() {
    return scout::Describe(
        scout::ExamineSource(scout::MemSource(hostile::LzexeProgram()), "X.EXE").verdict);
  }

  static constexpr std::uint64_t kBombSize = 64u << 20;
  static sample::TempDir* dir;
};

sample::TempDir* HostileArchives::dir = nullptr;

TEST_F(HostileArchives, PathsWithDotsOrRootAreOnlyNames) {
  const fs::path cwd = fs::current_path();
  sample::TempDir t;
  fs::create_directories(t / "deep" / "er");
  fs::current_path(t / "deep" / "er");
  Walked w = WalkFile(At("PATHS.ZIP"));
  fs::current_path(cwd);
  EXPECT_EQ(w.verdicts["PATHS.ZIP:../../EVIL.EXE"], LzexeVerdict());
  EXPECT_EQ(w.verdicts["PATHS.ZIP:/tmp/ROOT.EXE"], LzexeVerdict());
  EXPECT_EQ(w.verdicts["PATHS.ZIP:A/../../UP.COM"], LzexeVerdict());
  EXPECT_FALSE(fs::exists(t / "EVIL.EXE"));
  EXPECT_FALSE(fs::exists("/tmp/ROOT.EXE"));
  EXPECT_TRUE(fs::is_empty(t / "deep" / "er"));
  EXPECT_TRUE(w.failed.empty()) << w.Failures();
}

TEST_F(HostileArchives, EncryptedMembersAreNotReadable) {
  Walked w = WalkFile(At("LOCKED.ZIP"));
  EXPECT_EQ(w.verdicts["LOCKED.ZIP:SECRET.EXE"], "not readable: encrypted");
  if (!sample::HaveProgram("7z")) GTEST_SKIP() << "7z not installed: no encrypted 7z";
  sample::TempDir t;
  sample::WriteFile(t / "S.EXE", hostile::LzexeProgram());
  Sh("cd " + t.Path().string() + " && 7z a -bd -bso0 -psecret -mhe=off LOCKED.7Z S.EXE");
  Walked w7 = WalkFile(t / "LOCKED.7Z");
  EXPECT_EQ(w7.verdicts["LOCKED.7Z:S.EXE"].rfind("not readable", 0), 0u)
      << w7.verdicts["LOCKED.7Z:S.EXE"];
}

TEST_F(HostileArchives, TruncatedCorruptAndUnknownArchivesGetAMessage) {
  for (const char* name :
       {"CUT.ZIP", "CUT.TAR", "BAD.ZIP", "EMPTY.ZIP", "TEXT.ZIP", "OLD.ARJ", "FAR.7Z"}) {
    SCOPED_TRACE(name);
    Walked w = WalkFile(At(name));
    ASSERT_EQ(w.failed.size(), 1u);
    EXPECT_EQ(w.failed[0].first, name);
    EXPECT_FALSE(w.failed[0].second.empty());
    EXPECT_TRUE(w.opened.empty());
  }
  EXPECT_EQ(WalkFile(At("OLD.ARJ")).failed[0].second, "archive format not supported");
  EXPECT_EQ(WalkFile(At("TEXT.ZIP")).failed[0].second, "archive format not supported");
  EXPECT_EQ(WalkFile(At("FAR.7Z")).failed[0].second,
            "archive not readable: header past the end of the archive");
}

TEST_F(HostileArchives, HugeMembersAreReadOnlyAsFarAsTheVerdictNeeds) {
  // 64 MiB of zeros: its verdict needs 4 KiB, so with a budget of
  // 1 MiB decompressed the walk still ends well
  scout::ArchiveLimits small;
  small.maxExpanded = 1 << 20;
  Walked w = WalkFile(At("BOMB.ZIP"), small);
  EXPECT_TRUE(w.failed.empty()) << w.Failures();
  EXPECT_EQ(w.verdicts["BOMB.ZIP:BOMB.EXE"], "DOS COM: not compressed");

  // a member that claims 8 GiB and holds 3 KiB
  Walked h = WalkFile(At("HUGE.TAR"));
  EXPECT_EQ(h.verdicts.count("HUGE.TAR:HUGE.EXE"), 1u);
  EXPECT_EQ(h.opened.size() + h.failed.size(), 1u);
}

// Small ZIP members are decompressed whole outside libarchive only where
// libarchive would give the same bytes: a member whose recorded sizes or
// deflated bytes do not add up is not given a verdict from what it holds.
TEST_F(HostileArchives, SmallZipMembersThatDoNotAddUpAreNotReadable) {
  if (!sample::HaveProgram("zip")) GTEST_SKIP() << "zip not installed";
  sample::TempDir t;
  sample::WriteFile(t / "A.EXE", hostile::LzexeProgram());
  sample::WriteFile(t / "B.EXE", hostile::LzexeProgram());
  ASSERT_EQ(Sh("cd " + t.Path().string() + " && zip -q -9 IN.ZIP A.EXE B.EXE"), 0);
  const Bytes zip = hostile::ReadBytes(t / "IN.ZIP");
  // A.EXE's local header is first; its directory record where the end
  // record (no comment) says the directory starts
  auto le32 = [&](std::size_t at) {
    return std::uint32_t{zip[at]} | std::uint32_t{zip[at + 1]} << 8 |
           std::uint32_t{zip[at + 2]} << 16 | std::uint32_t{zip[at + 3]} << 24;
  };
  const std::size_t central = le32(zip.size() - 22 + 16);
  const std::size_t data = 30 + (zip[26] | zip[27] << 8) + (zip[28] | zip[29] << 8);
  ASSERT_EQ(le32(0), 0x04034B50u);
  ASSERT_EQ(le32(central), 0x02014B50u);
  ASSERT_EQ(zip[8], 8) << "A.EXE deflated";
  struct Case {
    const char* what;
    int packedBy, sizeBy;  // added to both recorded sizes
    bool damage;           // the first block's type made the reserved one
  };
  for (const Case& c :
       {Case{"sizes as recorded", 0, 0, false}, Case{"one byte more than recorded", 0, -1, false},
        Case{"one byte less than recorded", 0, 1, false},
        Case{"deflated bytes past the stream's end", 1, 0, false},
        Case{"a damaged first block", 0, 0, true}}) {
    SCOPED_TRACE(c.what);
    Bytes b = zip;
    for (const std::size_t at : {std::size_t{18}, central + 20})
      sample::Put32(b, at, le32(at) + static_cast<std::uint32_t>(c.packedBy));
    for (const std::size_t at : {std::size_t{22}, central + 24})
      sample::Put32(b, at, le32(at) + static_cast<std::uint32_t>(c.sizeBy));
    if (c.damage) b[data] |= 0x06;
    sample::WriteFile(t / "OUT.ZIP", b);
    Walked w = WalkFile(t / "OUT.ZIP");
    // libarchive goes no further than a damaged block
    if (!c.damage) {
      EXPECT_EQ(w.verdicts["OUT.ZIP:B.EXE"], LzexeVerdict());
    }
    const std::string& a = w.verdicts["OUT.ZIP:A.EXE"];
    if (c.packedBy == 0 && c.sizeBy == 0 && !c.damage) {
      EXPECT_EQ(a, LzexeVerdict());
    } else {
      EXPECT_EQ(a.rfind("not readable", 0), 0u) << a;
    }
  }
}

TEST_F(HostileArchives, NestingEndsAtTheDepthLimitAndTheArchiveLimit) {
  Walked w = WalkFile(At("L6.ZIP"));
  ASSERT_EQ(w.failed.size(), 1u) << w.Failures();
  EXPECT_EQ(w.failed[0].first, "L6.ZIP:L5.ZIP:L4.ZIP:L3.ZIP:L2.ZIP");
  EXPECT_EQ(w.failed[0].second, "archives nested deeper than 4");
  EXPECT_EQ(w.opened.size(), 4u);
  EXPECT_EQ(w.verdicts.size(), 4u);  // TOP.COM of each archive opened
  EXPECT_TRUE(w.verdicts.count("L6.ZIP:L5.ZIP:L4.ZIP:L3.ZIP:TOP.COM"));

  // twelve archives of twelve archives of twelve members
  scout::ArchiveLimits lim;
  lim.maxArchives = 100;
  Walked wide = WalkFile(At("W3.ZIP"), lim);
  ASSERT_FALSE(wide.failed.empty());
  EXPECT_EQ(wide.failed.back().first, "W3.ZIP");
  EXPECT_EQ(wide.failed.back().second, "more than 100 archives inside");
  lim.maxArchives = 1000;
  lim.maxMembers = 500;
  Walked many = WalkFile(At("W3.ZIP"), lim);
  ASSERT_FALSE(many.failed.empty());
  EXPECT_EQ(many.failed.back().second, "more than 500 members");
  EXPECT_LE(many.verdicts.size(), 500u);
  EXPECT_EQ(WalkFile(At("W3.ZIP")).verdicts.size(), 12u * 12u * 12u);
}

TEST_F(HostileArchives, AFolderLoopInADiskImageIsWalkedOnce) {
  if (!sample::HaveProgram("mcopy")) GTEST_SKIP() << "mtools not installed";
  sample::TempDir t;
  sample::WriteFile(t / "A.EXE", hostile::LzexeProgram());
  const std::string img = (t / "LOOP.IMA").string();
  ASSERT_EQ(
      Sh("mkfs.fat -C -F 12 " + img + " 1440 >/dev/null && export MTOOLS_SKIP_CHECK=1 && mmd -i " +
         img + " ::SUB && mcopy -i " + img + " " + (t / "A.EXE").string() + " ::SUB/"),
      0);
  // SUB, the first folder made, has cluster 2, the first data sector of
  // a 1.44 MB floppy (after the boot sector, two FATs of 9 sectors and
  // 14 sectors of root folder); a folder entry LOOP in it points back at it
  Bytes b = hostile::ReadBytes(img);
  constexpr std::size_t kSubFolder = 33 * 512;
  std::size_t freeEntry = kSubFolder;
  while (b[freeEntry] != 0) freeEntry += 32;
  const Bytes loop =
      sample::Hex("'LOOP       ' 10") + Bytes(14, 0) + sample::Hex("02 00 00 00 00 00");
  std::copy(loop.begin(), loop.end(), b.begin() + static_cast<long>(freeEntry));
  sample::WriteFile(img, b);

  Walked w = WalkFile(img);
  EXPECT_EQ(w.verdicts["LOOP.IMA:SUB/A.EXE"], LzexeVerdict());
  EXPECT_LE(w.verdicts.size(), 3u);  // SUB/A.EXE, SUB/LOOP/A.EXE at most once more
  EXPECT_EQ(w.opened.size() + w.failed.size(), 1u);
}

TEST(ArchiveNames, ArchiveAndImageNames) {
  for (const char* n : {"GAMES.ZIP", "x.lzh", "A.LHA",     "B.ARJ", "c.rar",     "d.7z",  "E.CAB",
                        "cd.iso",    "f.tar", "f.tar.gz",  "f.TGZ", "f.tar.bz2", "F.TBZ", "f.tbz2",
                        "f.tar.xz",  "f.txz", "DISK1.IMG", "d.ima", "x.dsk",     "x.vfd"})
    EXPECT_TRUE(scout::ArchiveName(n)) << n;
  for (const char* n : {"GAMES.EXE", "ZIP", "x.gz", "readme.txt", "a.zip.txt", "IMG"})
    EXPECT_FALSE(scout::ArchiveName(n)) << n;
}

}  // namespace
