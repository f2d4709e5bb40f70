// The listing with /Z: members of archives as rows "GAMES.ZIP:PATH",
// totals of archives, hostile archives as verdicts and messages; without
// /Z, archives stay plain files.
#include <archive.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "scout/cli/cli_main.h"
#include "scout/report/listing.h"
#include "tests/scout/hostile_archives.h"
#include "tests/scout/run_cli.h"
#include "tests/scout/samples.h"

namespace {

namespace fs = std::filesystem;
using sample::Hex;

using Result = sample::CliResult;

Result RunCli(const std::vector<std::string>& args, unsigned readers = 1) {
  scout::Terminal term;
  term.readers = readers;
  return sample::RunCli(args, term);
}

// The count of a totals line ("  archives opened        1"), -1 when absent.
long TotalOf(const std::string& out, const std::string& label) {
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) {
    if (l.rfind(label, 0) != 0 || l.size() <= label.size() || l[label.size()] != ' ') continue;
    return std::stol(l.substr(label.size()));
  }
  return -1;
}

bool HasLineStarting(const std::string& text, const std::string& start) {
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (l.rfind(start, 0) == 0) return true;
  return false;
}

class ArchiveListing : public ::testing::Test {
 protected:
  void SetUp() override {
    hostile::WriteArchive(dir / "GAMES.ZIP", ARCHIVE_FORMAT_ZIP,
                          {{"SETUP/INSTALL.EXE", hostile::LzexeProgram()},
                           {"README.TXT", Hex("'read me'")},
                           {"PLAY.COM", sample::Com(Hex("B4 4C CD 21"), 100)}});
    sample::WriteFile(dir / "PLAIN.EXE", sample::MzImage({Hex("B4 4C CD 21"), {}, 0, 0, 2000}));
  }
  std::string D() const { return dir.Path().string(); }
  sample::TempDir dir;
};

TEST_F(ArchiveListing, MembersAreRowsNamedArchiveColonPath) {
  Result r = RunCli({"/Z", D()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(HasLineStarting(r.out, "GAMES.ZIP:SETUP/INSTALL.EXE ")) << r.out;
  EXPECT_NE(r.out.find("DOS EXE: compressed with LZEXE 0.91"), std::string::npos);
  EXPECT_TRUE(HasLineStarting(r.out, "GAMES.ZIP:PLAY.COM ")) << r.out;
  EXPECT_FALSE(HasLineStarting(r.out, "GAMES.ZIP ")) << r.out;  // the archive is no row of its own
  EXPECT_EQ(r.out.find("README.TXT"), std::string::npos);  // *.COM and *.EXE only, as in a folder
  EXPECT_EQ(TotalOf(r.out, "  files looked at"), 3);
  EXPECT_EQ(TotalOf(r.out, "  archives opened"), 1);
  EXPECT_EQ(TotalOf(r.out, "  archives not readable"), 0);

  Result all = RunCli({"/Z", "/A", D()});
  EXPECT_TRUE(HasLineStarting(all.out, "GAMES.ZIP:README.TXT ")) << all.out;

  // filters and /R as for files; the path is the archive's, then the member
  Result lz = RunCli({"--archives", "/CL", "/R", D()});
  EXPECT_EQ(lz.out, (dir / "GAMES.ZIP").string() + ":SETUP/INSTALL.EXE\t" +
                        std::to_string(hostile::LzexeProgram().size()) +
                        "\tDOS EXE: compressed with LZEXE 0.91\n");
}

TEST_F(ArchiveListing, WithoutZArchivesArePlainFiles) {
  Result r = RunCli({D()});
  EXPECT_EQ(r.out.find("GAMES.ZIP"), std::string::npos) << r.out;
  EXPECT_EQ(TotalOf(r.out, "  archives opened"), -1);
  EXPECT_EQ(TotalOf(r.out, "  files looked at"), 1);
  Result all = RunCli({"/A", D()});
  EXPECT_TRUE(HasLineStarting(all.out, "GAMES.ZIP ")) << all.out;
  EXPECT_NE(all.out.find("not an executable"), std::string::npos);
  EXPECT_EQ(all.out.find("GAMES.ZIP:"), std::string::npos);
}

// Archives are walked like folders: with /Z every archive met is opened
// whatever the patterns, and its members are chosen by the same patterns
// (by file name); an archive the patterns name shows its members as by
// default.
TEST_F(ArchiveListing, PatternsChooseMembersAsFilesInAFolder) {
  fs::create_directory(dir / "SUB");
  hostile::WriteArchive(dir / "SUB" / "MORE.ZIP", ARCHIVE_FORMAT_ZIP,
                        {{"TOOL.EXE", sample::MzImage({Hex("B4 4C CD 21"), {}, 0, 0, 2000})}});
  const std::vector<std::string> candidates = {"PLAIN.EXE", "GAMES.ZIP:SETUP/INSTALL.EXE",
                                               "GAMES.ZIP:PLAY.COM", "GAMES.ZIP:README.TXT",
                                               "MORE.ZIP:TOOL.EXE"};
  struct Case {
    std::vector<std::string> args;
    std::set<std::string> listed;
  };
  const std::vector<Case> cases = {
      {{"/Z", "*.EXE"}, {"PLAIN.EXE", "GAMES.ZIP:SETUP/INSTALL.EXE"}},
      {{"/Z", "*.COM"}, {"GAMES.ZIP:PLAY.COM"}},
      {{"/Z", "INST*.*"}, {"GAMES.ZIP:SETUP/INSTALL.EXE"}},
      {{"/Z", "*.TXT"}, {}},  // without /A, as in a folder
      {{"/Z", "/A", "*.TXT"}, {"GAMES.ZIP:README.TXT"}},
      {{"/Z", "GAMES.ZIP"}, {"GAMES.ZIP:SETUP/INSTALL.EXE", "GAMES.ZIP:PLAY.COM"}},
      {{"/Z", "/A", "GAMES.ZIP"},
       {"GAMES.ZIP:SETUP/INSTALL.EXE", "GAMES.ZIP:PLAY.COM", "GAMES.ZIP:README.TXT"}},
      {{"/Z", "*.ZIP"}, {"GAMES.ZIP:SETUP/INSTALL.EXE", "GAMES.ZIP:PLAY.COM"}},
      {{"/Z", "/L", "*.EXE"}, {"PLAIN.EXE", "GAMES.ZIP:SETUP/INSTALL.EXE", "MORE.ZIP:TOOL.EXE"}},
      {{"/Z", "/L", "T*.EXE"}, {"MORE.ZIP:TOOL.EXE"}},
      {{"/Z"}, {"PLAIN.EXE", "GAMES.ZIP:SETUP/INSTALL.EXE", "GAMES.ZIP:PLAY.COM"}},
      {{"*.EXE"}, {"PLAIN.EXE"}},  // without /Z no archive is opened
  };
  const fs::path cwd = fs::current_path();
  fs::current_path(dir.Path());
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    Result r = RunCli(c.args);
    for (const std::string& name : candidates)
      EXPECT_EQ(HasLineStarting(r.out, name + " "), c.listed.count(name) != 0)
          << shown << "-> " << name << "\n"
          << r.out << r.err;
  }
  fs::current_path(cwd);
}

TEST(ArchiveListingHostile, EachGetsAVerdictOrAMessageAndNothingIsWritten) {
  sample::TempDir t;
  hostile::WriteAll(t.Path(), 16u << 20);
  auto files = [&] {
    std::set<std::string> s;
    for (const auto& e : fs::recursive_directory_iterator(t.Path())) s.insert(e.path().string());
    return s;
  };
  const std::set<std::string> before = files();
  const fs::path cwd = fs::current_path();
  fs::current_path(t.Path());
  Result r = RunCli({"/Z", "/A", "."});
  fs::current_path(cwd);
  EXPECT_EQ(files(), before);
  EXPECT_EQ(r.status, scout::kNotAllRead);

  for (const char* line :
       {"pakscout: ./CUT.ZIP: ", "pakscout: ./CUT.TAR: ", "pakscout: ./BAD.ZIP: ",
        "pakscout: ./EMPTY.ZIP: archive format not supported",
        "pakscout: ./TEXT.ZIP: archive format not supported",
        "pakscout: ./OLD.ARJ: archive format not supported",
        "pakscout: ./L6.ZIP:L5.ZIP:L4.ZIP:L3.ZIP:L2.ZIP: archives nested deeper than 4",
        "pakscout: ./HUGE.TAR: archive not readable: Truncated tar archive",
        "pakscout: ./FAR.7Z: archive not readable: header past the end of the archive",
        "pakscout: ./LOCKED.ZIP:SECRET.EXE: not readable: encrypted"})
    EXPECT_TRUE(HasLineStarting(r.err, line)) << line << "\n" << r.err;
  EXPECT_TRUE(HasLineStarting(r.out, "PATHS.ZIP:../../EVIL.EXE ")) << r.out;
  EXPECT_TRUE(HasLineStarting(r.out, "BOMB.ZIP:BOMB.EXE ")) << r.out;
  EXPECT_TRUE(HasLineStarting(r.out, "HUGE.TAR:HUGE.EXE ")) << r.out;
  EXPECT_EQ(TotalOf(r.out, "  archives not readable"), 9);  // those above and L2.ZIP
  EXPECT_GT(TotalOf(r.out, "  archives opened"), 150);      // W3.ZIP and the 156 inside
}

// The archives of a folder are read at once; the listing and the messages
// are the same as one after the other.
TEST(ArchiveListingHostile, SeveralReadersGiveTheSerialListing) {
  sample::TempDir t;
  hostile::WriteAll(t.Path(), 1u << 20);
  for (const auto& c : sample::CompressedCases()) sample::WriteFile(t / c.file, c.bytes);
  const Result serial = RunCli({"/Z", "/A", t.Path().string()}, 1);
  const Result parallel = RunCli({"/Z", "/A", t.Path().string()}, 8);
  EXPECT_EQ(parallel.status, serial.status);
  EXPECT_EQ(parallel.out, serial.out);
  EXPECT_EQ(parallel.err, serial.err);
  EXPECT_GT(TotalOf(serial.out, "  archives opened"), 150);
}

TEST(ArchiveListingHostile, MemberNamesArePrintedEscaped) {
  sample::TempDir t;
  hostile::WriteAll(t.Path(), 1u << 20);
  Result r = RunCli({"/Z", (t / "NAMES.ZIP").string()});
  for (char c : r.out + r.err)
    EXPECT_FALSE(c == '\033' || c == '\007' || c == '\t') << "control byte in output";
  EXPECT_NE(r.out.find("NAMES.ZIP:\\033[2J\\033]0;owned\\007.EXE"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("NAMES.ZIP:TAB\\011NL\\012.COM"), std::string::npos) << r.out;
}

TEST(ArchiveListingHostile, NulInAMemberNameIsEscapedNotCut) {
  sample::TempDir t;
  hostile::WriteNulName(t / "NUL.ZIP");
  Result r = RunCli({"/Z", "/R", (t / "NUL.ZIP").string()});
  EXPECT_EQ(r.status, scout::kListed) << r.err;
  EXPECT_NE(r.out.find("NUL.ZIP:abc\\000def.EXE\t"), std::string::npos) << r.out;
}

// An image of images, each the whole image: thousands of messages about
// one archive come down to a few and a count of the rest.
TEST(ArchiveListingHostile, OneArchivesMessagesAreCapped) {
  sample::TempDir t;
  hostile::WriteSelfCovering(t / "SELF.ISO");
  Result r = RunCli({"/Z", "/A", (t / "SELF.ISO").string()});
  EXPECT_EQ(r.status, scout::kNotAllRead);
  std::istringstream in(r.err);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 17u) << r.err;
  const long total = TotalOf(r.out, "  archives not readable");
  EXPECT_GT(total, 1000);
  EXPECT_EQ(lines.back(), "pakscout: " + (t / "SELF.ISO").string() + ": " +
                              std::to_string(total - 16) +
                              " more messages about this archive not shown");
}

// 7z headers that declare millions of files or folders in 32 bytes
// (found by the archive fuzzer): libarchive would allocate for each before
// reading them, so the header is refused before it gets there.
TEST(ArchiveListingHostile, A7zHeaderCountingMoreThanItHoldsIsRefused) {
  const struct {
    const char* file;
    const char* message;
  } cases[] = {
      {"files_past_header.7z", "7z header declares 31580641 files, more than its 32 bytes hold"},
      {"folders_past_header.7z", "7z header declares 1507329 folders, more than its 32 bytes hold"},
  };
  for (const auto& c : cases) {
    sample::TempDir t;
    fs::copy_file(fs::path(SCOUT_TEST_DATA) / c.file, t / "A.7Z");
    Result r = RunCli({"/Z", "/A", (t / "A.7Z").string()});
    EXPECT_EQ(r.status, scout::kNotAllRead) << c.file;
    EXPECT_NE(r.err.find(std::string("archive not readable: ") + c.message), std::string::npos)
        << r.err;
  }
}

}  // namespace
