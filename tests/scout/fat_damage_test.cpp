// Damaged FAT images: made with mkfs.fat and mcopy, then patched.  Every
// entry that cannot be followed is a line that says why, the status says
// that not everything was read, and what can be read still is.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "scout/cli/cli_main.h"
#include "scout/report/listing.h"
#include "tests/scout/hostile_archives.h"
#include "tests/scout/run_cli.h"
#include "tests/scout/samples.h"

namespace {

namespace fs = std::filesystem;
using sample::Bytes;
using sample::Hex;

struct Result {
  int status;
  std::vector<std::string> out;  // /R lines
  std::vector<std::string> err;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

::testing::AssertionResult Has(const std::vector<std::string>& lines, const std::string& line) {
  if (std::find(lines.begin(), lines.end(), line) != lines.end())
    return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure() << "no line \"" << line << "\" in";
  for (std::size_t i = 0; i < std::min<std::size_t>(lines.size(), 5); ++i)
    failure << "\n  " << lines[i];
  return failure;
}

Result List(const fs::path& image) {
  const sample::CliResult r = sample::RunCli({image.string(), "/Z", "/A", "/R"});
  return {r.status, Lines(r.out), Lines(r.err)};
}

// A 1.44 MB floppy: boot sector, two FATs of 9 sectors, 14 sectors of
// root folder (224 entries), then the clusters, 512 bytes each.
constexpr std::size_t kFat1 = 512, kFatBytes = 9 * 512, kRoot = 19 * 512, kData = 33 * 512;

void PutFat12(Bytes& b, unsigned cluster, unsigned value) {
  for (std::size_t fat : {kFat1, kFat1 + kFatBytes}) {
    const std::size_t at = fat + cluster + cluster / 2;
    unsigned v = b[at] | b[at + 1] << 8;
    v = cluster & 1 ? (v & 0x000F) | value << 4 : (v & 0xF000) | value;
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
  }
}

// The root folder's short entries, in order.
std::vector<std::size_t> RootEntries(const Bytes& b) {
  std::vector<std::size_t> at;
  for (std::size_t e = kRoot; e < kData && b[e] != 0; e += 32)
    if (b[e] != 0xE5 && (b[e + 11] & 0x3F) != 0x0F) at.push_back(e);
  return at;
}

// A floppy with `files` (name, bytes) in its root folder, made in `dir`;
// `folders` are made first, empty.
Bytes Floppy(const fs::path& dir, const std::vector<std::pair<std::string, Bytes>>& files,
             const std::vector<std::string>& folders = {}) {
  const fs::path img = dir / "made.ima", in = dir / "in";
  fs::create_directories(in);
  std::string cmd = "cd " + in.string() + " && mkfs.fat -C -F 12 " + img.string() +
                    " 1440 >/dev/null && export MTOOLS_SKIP_CHECK=1";
  for (const auto& f : folders) cmd += " && mmd -i " + img.string() + " ::" + f;
  for (const auto& [name, bytes] : files) {
    sample::WriteFile(in / name, bytes);
    cmd += " && mcopy -i " + img.string() + " " + name + " ::";
  }
  std::string out;
  EXPECT_EQ(sample::RunShell("(" + cmd + ") 2>&1", &out), 0) << out;
  Bytes b = hostile::ReadBytes(img);
  fs::remove(img);
  fs::remove_all(in);
  return b;
}

const Bytes kSmall = sample::Com(Hex("B4 4C CD 21"), 100);  // one cluster
const Bytes kBig = sample::Com(Hex("B4 4C CD 21"), 3000);   // six: clusters 2 to 7
const std::string kSmallLine = "\t100\tDOS COM: not compressed";

struct Damage {
  const char* what;
  std::function<Bytes(const fs::path&)> make;
  std::vector<std::string> messages;  // each on standard error, after "pakscout: IMG:"
  std::size_t lines;                  // on standard output, the lost ones included
  std::vector<std::string> listed;    // some of them, after "IMG:"
};

std::vector<Damage> Damages() {
  auto bigAndSmall = [](unsigned cluster, unsigned value) {
    return [=](const fs::path& d) {
      Bytes b = Floppy(d, {{"BIG.COM", kBig}, {"SMALL.COM", kSmall}});
      PutFat12(b, cluster, value);
      return b;
    };
  };
  std::vector<Damage> v;
  v.push_back({"a chain that loops",
               bigAndSmall(4, 2),
               {"BIG.COM: not readable: cluster chain loops"},
               2,
               {"SMALL.COM" + kSmallLine}});
  v.push_back({"a chain that ends early",
               bigAndSmall(4, 0xFFF),
               {"BIG.COM: not readable: cluster chain ends before the file does"},
               2,
               {"SMALL.COM" + kSmallLine}});
  v.push_back({"a chain into a free cluster",
               bigAndSmall(4, 0),
               {"BIG.COM: not readable: cluster chain ends in a free cluster"},
               2,
               {"SMALL.COM" + kSmallLine}});
  v.push_back({"a chain out of the disk",
               bigAndSmall(4, 0xF00),
               {"BIG.COM: not readable: cluster chain leaves the disk"},
               2,
               {"SMALL.COM" + kSmallLine}});
  v.push_back({"a chain into a bad cluster",
               bigAndSmall(4, 0xFF7),
               {"BIG.COM: not readable: cluster chain meets a bad cluster"},
               2,
               {"SMALL.COM" + kSmallLine}});
  // 223 files that all start at the first's cluster: one is read, the
  // others each say with which they share it
  v.push_back({"223 entries, cross-linked",
               [](const fs::path& d) {
                 std::vector<std::pair<std::string, Bytes>> files;
                 for (int i = 1; i <= 223; ++i)
                   files.push_back({"F" + std::to_string(i) + ".COM", kSmall});
                 Bytes b = Floppy(d, files);
                 for (std::size_t e : RootEntries(b)) b[e + 26] = 2, b[e + 27] = 0;
                 return b;
               },
               {"F2.COM: not readable: cross-linked with F1.COM",
                "F223.COM: not readable: cross-linked with F1.COM"},
               223,
               {"F1.COM" + kSmallLine}});
  // four entries with a start cluster past the disk first, then entries
  // with odd case flags: the library takes the folder for a damaged one
  // and passes over all but three of them
  v.push_back({"223 entries the library passes over",
               [](const fs::path& d) {
                 std::vector<std::pair<std::string, Bytes>> files;
                 for (int i = 1; i <= 223; ++i)
                   files.push_back({"F" + std::to_string(i) + ".COM", kSmall});
                 Bytes b = Floppy(d, files);
                 const auto entries = RootEntries(b);
                 for (std::size_t k = 0; k < entries.size(); ++k) {
                   if (k < 4)
                     b[entries[k] + 26] = 0xF0, b[entries[k] + 27] = 0x0F;
                   else if (k % 50 != 0)
                     b[entries[k] + 12] = 0x01;
                 }
                 return b;
               },
               {"F1.COM: not readable: start cluster outside the disk",
                "F4.COM: not readable: start cluster outside the disk"},
               223,
               {"F5.COM" + kSmallLine, "F223.COM" + kSmallLine}});
  // a folder whose chain comes back to itself
  v.push_back({"a folder chain that loops",
               [](const fs::path& d) {
                 Bytes b = Floppy(d, {{"SMALL.COM", kSmall}}, {"SUB"});
                 PutFat12(b, 2, 2);  // SUB, made first, is cluster 2
                 return b;
               },
               {"SUB: not readable: cluster chain loops"},
               2,
               {"SMALL.COM" + kSmallLine}});
  return v;
}

TEST(FatDamage, EachLostEntryIsALineAndTheStatusSaysSo) {
  if (!sample::HaveProgram("mcopy") || !sample::HaveProgram("mkfs.fat"))
    GTEST_SKIP() << "mtools or dosfstools not installed";
  sample::TempDir t;
  for (const Damage& d : Damages()) {
    SCOPED_TRACE(d.what);
    const fs::path img = t / "DAMAGED.IMA";
    sample::WriteFile(img, d.make(t.Path()));
    const Result r = List(img);
    EXPECT_EQ(r.status, scout::kNotAllRead);
    const std::string prefix = img.string() + ":";
    for (const std::string& m : d.messages) EXPECT_TRUE(Has(r.err, "pakscout: " + prefix + m));
    EXPECT_EQ(r.out.size(), d.lines);
    for (const std::string& l : d.listed) EXPECT_TRUE(Has(r.out, prefix + l));
  }
}

// A hard disk whose first partition entry points past the end of the
// image: the second, good one is read all the same.
TEST(FatDamage, ABadPartitionEntryDoesNotHideAGoodOne) {
  if (!sample::HaveProgram("mcopy") || !sample::HaveProgram("mkfs.fat"))
    GTEST_SKIP() << "mtools or dosfstools not installed";
  sample::TempDir t;
  constexpr std::uint32_t kStart = 2048, kSectors = 32768;
  Bytes mbr(512, 0);
  auto entry = [&](int slot, std::uint32_t start, std::uint32_t count) {
    std::uint8_t* e = mbr.data() + 446 + 16 * slot;
    e[4] = 0x06;
    for (int i = 0; i < 4; ++i) {
      e[8 + i] = static_cast<std::uint8_t>(start >> (8 * i));
      e[12 + i] = static_cast<std::uint8_t>(count >> (8 * i));
    }
  };
  entry(0, 0xFFFFFF00u, 1000);
  entry(1, kStart, kSectors);
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  const fs::path img = t / "DISK.IMG";
  sample::WriteFile(img, mbr);
  fs::resize_file(img, (kStart + kSectors) * 512ull);
  sample::WriteFile(t / "SMALL.COM", kSmall);
  std::string out;
  ASSERT_EQ(sample::RunShell(
                "(mkfs.fat -F 16 --offset " + std::to_string(kStart) + " " + img.string() + " " +
                    std::to_string(kSectors / 2) + " >/dev/null && cd " + t.Path().string() +
                    " && MTOOLS_SKIP_CHECK=1 mcopy -i " + img.string() + "@@1M SMALL.COM ::) 2>&1",
                &out),
            0)
      << out;
  const Result r = List(img);
  EXPECT_EQ(r.status, scout::kNotAllRead);
  const std::string prefix = img.string() + ":";
  EXPECT_EQ(r.err,
            (std::vector<std::string>{"pakscout: " + prefix +
                                      "partition 1: not readable: starts outside the image"}));
  EXPECT_TRUE(Has(r.out, prefix + "SMALL.COM" + kSmallLine));
}

}  // namespace
