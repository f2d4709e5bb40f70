// /X in the checker: the unpacked program lands in the folder, once; an
// existing file (the input too) is never written over, a damaged file
// says where it is damaged and leaves nothing, and without /X nothing
// is written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "scout/cli/cli_main.h"
#include "scout/cli/options.h"
#include "scout/detect/analyser.h"
#include "scout/report/listing.h"
#include "scout/report/unpack_output.h"
#include "scout/unpack/unpack.h"
#include "tests/scout/samples.h"
#include "tests/scout/unpack/fixtures.h"
#include "tests/scout/unpack/sample_files.h"

namespace {

using namespace unpack_test;

void Put(const fs::path& p, const Bytes& b) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string Checker(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  scout::Terminal term;
  scout::CliMain(args, out, err, term);
  return out.str() + err.str();
}

class UnpackCli : public testing::Test {
 protected:
  void SetUp() override {
    Put(inDir / "GAME.EXE", Lzexe(kAb));
    Put(inDir / "BAD.EXE", Lzexe({0x00, 0x00, 0xFF}));  // a match before the start
  }
  sample::TempDir temp;
  fs::path inDir = temp / "in";
  fs::path outDir = temp / "out";
};

TEST_F(UnpackCli, WritesTheProgramAndSaysWhere) {
  const std::string said = Checker({inDir.string(), "/X:" + outDir.string()});
  EXPECT_NE(said.find("unpacked to " + outDir.string() + "/GAME.EXE"), std::string::npos) << said;
  EXPECT_NE(said.find("not unpacked: corrupt data at offset 35"), std::string::npos) << said;
  // the program and nothing else: no half file, nothing for the damaged one
  EXPECT_EQ(Names(outDir), std::vector<std::string>{"GAME.EXE"});
  const auto written = ReadFile(outDir / "GAME.EXE");
  EXPECT_EQ(written, scout::unpack::Unpack(Lzexe(kAb)).program);
  scout::MemSource src(written);
  scout::AnalyseOptions opt;
  opt.exeName = true;
  EXPECT_FALSE(scout::Analyse(src, opt).Compressed());
}

TEST_F(UnpackCli, MakesTheFoldersAboveTheFolderToo) {
  const fs::path deep = outDir / "a" / "b";
  const std::string said = Checker({inDir.string(), "/X:" + deep.string()});
  EXPECT_NE(said.find("unpacked to " + deep.string() + "/GAME.EXE"), std::string::npos) << said;
  EXPECT_EQ(Names(deep), std::vector<std::string>{"GAME.EXE"});
}

TEST_F(UnpackCli, NeverWritesOverAFile) {
  Checker({inDir.string(), "/X:" + outDir.string()});
  Put(outDir / "GAME.EXE", {'k', 'e', 'e', 'p'});
  const std::string again = Checker({inDir.string(), "/X:" + outDir.string()});
  EXPECT_NE(again.find(outDir.string() + "/GAME.EXE exists"), std::string::npos) << again;
  EXPECT_EQ(ReadFile(outDir / "GAME.EXE"), (Bytes{'k', 'e', 'e', 'p'}));

  // into the input's own folder: the input stays as it was
  const std::string onto = Checker({(inDir / "GAME.EXE").string(), "/X:" + inDir.string()});
  EXPECT_NE(onto.find("exists"), std::string::npos) << onto;
  EXPECT_EQ(ReadFile(inDir / "GAME.EXE"), Lzexe(kAb));
  EXPECT_EQ(Names(inDir), (std::vector<std::string>{"BAD.EXE", "GAME.EXE"}));
}

TEST_F(UnpackCli, WithoutXNothingIsWritten) {
  char* here = ::getcwd(nullptr, 0);
  ASSERT_EQ(::chdir(temp.Path().c_str()), 0);
  const std::string said = Checker({"in"});
  ASSERT_EQ(::chdir(here), 0);
  std::free(here);
  EXPECT_EQ(said.find("unpacked"), std::string::npos) << said;
  EXPECT_EQ(Names(temp.Path()), std::vector<std::string>{"in"});
}

TEST(UnpackNames, StayBelowTheFolder) {
  struct Case {
    const char* path;
    const char* name;
    const char* out;
  };
  const Case cases[] = {
      {"GAME.EXE", "GAME.EXE", "GAME.EXE"},
      {"games/GAME.EXE", "GAME.EXE", "games/GAME.EXE"},  // the listed path, below
      {"../games/GAME.EXE", "GAME.EXE", "GAME.EXE"},     // climbs: the name alone
      {"/usr/games/GAME.EXE", "GAME.EXE", "GAME.EXE"},   // absolute: the name alone
      {"a/../../GAME.EXE", "../GAME.EXE", ""},           // neither can be used
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scout::UnpackName(c.path, c.name), c.out) << c.path;
  }
}

TEST(UnpackOptions, TheFolderWord) {
  EXPECT_EQ(scout::ParseCommandLine({"/X"}).options.unpackFolder, scout::kDefaultUnpackFolder);
  EXPECT_EQ(scout::ParseCommandLine({"-x:out/here"}).options.unpackFolder, "out/here");
  EXPECT_TRUE(scout::ParseCommandLine({"/X"}).options.unpack);
  EXPECT_FALSE(scout::ParseCommandLine({"/X:"}).error.empty());
  EXPECT_FALSE(scout::ParseCommandLine({}).options.unpack);
}

}  // namespace
