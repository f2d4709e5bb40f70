// Command line, file walking and the listing, run in-process on folders of
// samples; and the built program itself for the exit statuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <set>
#include <sstream>

#include "scout/base/features.h"
#include "scout/cli/cli_main.h"
#include "scout/cli/options.h"
#include "scout/report/listing.h"
#include "scout/sources/walker.h"
#include "tests/scout/run_cli.h"
#include "tests/scout/samples.h"
#include "tests/scout/walk_into.h"

namespace {

using sample::Hex;
using sample::TempDir;
namespace fs = std::filesystem;

using Result = sample::CliResult;

// With the default arguments a run has no terminal and no key reader, so a test that expects a
// pause has to pass both tty and key. The Terminal is local to the call, so nothing carries over
// from one run to the next.
Result RunCli(const std::vector<std::string>& args, bool tty = false,
              std::function<int()> key = nullptr) {
  scout::Terminal term;
  term.stdoutIsTty = tty;
  term.readKey = std::move(key);
  return sample::RunCli(args, term);
}

// Counts lines, not occurrences: a line that holds the needle twice adds one. The tests use this
// to tell one row from two for the same file, which a plain find on the whole output could not.
int CountLinesWith(const std::string& text, const std::string& needle) {
  int n = 0;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (l.find(needle) != std::string::npos) ++n;
  return n;
}

// A totals line: the label padded to 24 columns, the count in 8.
int TotalOf(const std::string& out, const std::string& label) {
  // Returns the first match, or -1 when no such line was printed, so a missing totals line fails a
  // comparison with 0 as well. Leading blanks in the label count, since only the padding behind it
  // is trimmed: "  compressed" and "    LZEXE" have to be asked for with their indentation.
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) {
    // 24 columns of label and 8 of count make 32, so a line of any other length is passed over
    // before it is cut up. This also keeps substr(24) and stoi away from short lines such as an
    // empty one.
    if (l.size() != 32) continue;
    std::string head = l.substr(0, 24);
    // For a label of blanks alone find_last_not_of gives npos, and npos + 1 wraps to 0, so the
    // whole head is erased and matches no real label.
    head.erase(head.find_last_not_of(' ') + 1);
    // stoi skips the blanks that right-align the count, so the 8 columns need no trimming of their
    // own.
    if (head == label) return std::stoi(l.substr(24));
  }
  return -1;
}

// A folder with one sample of most kinds.
class Folder : public ::testing::Test {
 protected:
  // Tests count on this exact set: four programs that are not compressed, two of them under the
  // wrong extension, and one file that is no program name. Adding a file here changes the expected
  // totals in the tests that use the fixture.
  void SetUp() override {
    for (const auto& c : sample::CompressedCases()) sample::WriteFile(dir / c.file, c.bytes);
    sample::WriteFile(dir / "PLAIN.EXE", sample::MzImage({Hex("B4 4C CD 21"), {}, 0, 0, 2000}));
    sample::WriteFile(dir / "plain.com", sample::Com(Hex("B4 4C CD 21"), 100));
    // The misnamed pair: an MZ image called .COM and plain COM code called .EXE. Both are
    // uncompressed as well, so they count in two groups of the totals.
    sample::WriteFile(dir / "WRONG.COM", sample::MzImage({Hex("B4 4C CD 21"), {}, 0, 0, 700}));
    sample::WriteFile(dir / "WRONG.EXE", sample::Com(Hex("B4 4C CD 21"), 300));
    sample::WriteFile(dir / "readme.txt", Hex("'hello'"));
  }
  std::string D() const { return dir.Path().string(); }
  TempDir dir;
};

TEST(Options, OptionWordsAndPaths) {
  struct W {
    const char* word;
    bool option;
  };
  // Letters are accepted in either case, with '/' or '-' and with both mixed in one word, but each
  // option needs its own mark: "/C/S" is two options while "/tv" is none. A mark with no letter
  // behind it, as in "/" or "/c/", spoils the whole word.
  const W words[] = {
      {"/A", true},     {"-a", true},   {"/C/S", true},      {"-c-s", true},       {"/cl", true},
      {"/CL/CP", true}, {"-v/r", true}, {"/usr/bin", false}, {"/X", false},        {"/CZ", false},
      {"/", false},     {"/c/", false}, {"/tv", false},      {"sub/x.exe", false},
  };
  for (const auto& w : words) {
    SCOPED_TRACE(w.word);
    // A fresh Options for each word, so that what one word sets cannot influence how the next is
    // taken.
    scout::Options o;
    EXPECT_EQ(scout::ParseOptionWord(w.word, o), w.option);
  }
}

TEST(Options, WhatEachWordSets) {
  // Takes its words by value, which lets each check below pass a braced list and start from
  // default options.
  auto p = [](std::vector<std::string> a) { return scout::ParseCommandLine(a); };
  auto r = p({"/CL"});
  EXPECT_TRUE(r.options.compressed);
  EXPECT_TRUE(r.options.only.test(static_cast<int>(scout::Packer::Lzexe)));
  EXPECT_FALSE(r.options.recurse);  // /CL is LZEXE, not /C and /L

  r = p({"/C/L", "dir", "/usr/bin"});
  // With a separator the same letters mean something else: /C/L asks for any packer and for
  // subfolders, so no single packer is picked and only stays empty.
  EXPECT_TRUE(r.options.compressed && r.options.recurse && r.options.only.none());
  EXPECT_EQ(r.options.patterns, (std::vector<std::string>{"dir", "/usr/bin"}));

  r = p({"-ce"});
  EXPECT_TRUE(r.options.exepack);  // /CE implies /E

  r = p({"/cl/cp", "-d", "-T", "/v", "/R", "/p", "/a", "/m", "/e"});
  // Packers add up: /cl/cp sets two bits in only, one for each.
  EXPECT_EQ(r.options.only.count(), 2u);
  EXPECT_EQ(r.options.sort, scout::SortKey::Date);
  EXPECT_TRUE(r.options.totalsOnly && r.options.verbose && r.options.redirect && r.options.pause &&
              r.options.all && r.options.misnamed && r.options.exepack);
  EXPECT_EQ(p({"/N"}).options.sort, scout::SortKey::Name);
  // Sort keys do not add up. The last one given wins, so /D followed by /S sorts by size.
  EXPECT_EQ(p({"/D", "/S"}).options.sort, scout::SortKey::Size);

  // long options too are taken in any case
  EXPECT_TRUE(p({"--ARCHIVES"}).options.archives);
  EXPECT_TRUE(p({"--Help"}).options.help);
  EXPECT_TRUE(p({"--VERSION"}).options.version);
}

TEST(Options, UsageErrors) {
  struct E {
    std::vector<std::string> args;
    const char* message;
  };
  // Messages are looked for as substrings, so an entry may give just the start of one. Control
  // bytes from the command line come back as octal escapes, DEL as \177 and ESC as \033, so they
  // do not reach the terminal raw. A word with '/' could be a path or an option and gets the
  // longer message, while one with '-' is only called an unknown option. For "/C/Q" the whole word
  // is reported, not just the part that failed.
  const E cases[] = {
      {{"-Y"}, "unknown option '-Y'"},
      {{"/M", "A?\x7F"}, "/M accepts no wildcards ('A?\\177')"},
      {{"-"}, "unknown option '-'"},
      {{"/M", "*.EXE"}, "/M accepts no wildcards"},
      {{"-m", "dir/PROG?.COM"}, "/M accepts no wildcards"},
      {{"/C", "/U"}, "/C and /U cannot be used together"},
      // neither a path nor an option: both are said
      {{"/Q"}, "no file or folder /Q, and no option /Q"},
      {{"/CLL"}, "no file or folder /CLL, and no option /CLL"},
      {{"/?"}, "no file or folder /?, and no option /?"},
      {{"/C/Q", "/L"}, "no file or folder /C/Q, and no option /C/Q"},
      {{"-\033[2J"}, "unknown option '-\\033[2J'"},
  };
  for (const auto& e : cases) {
    SCOPED_TRACE(e.message);
    Result r = RunCli(e.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(e.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("USAGE is:"), std::string::npos);
    // Nothing may reach standard output on a usage error, or a script reading a pipe would take it
    // for a listing.
    EXPECT_TRUE(r.out.empty());
  }
}

TEST(Options, WordsShapedLikeOptionsThatArePaths) {
  // an existing path is a path; a longer word is a path that names nothing
  const auto usr = scout::ParseCommandLine({"/usr", "/bin"});
  EXPECT_TRUE(usr.error.empty()) << usr.error;
  // Parsing reports no error for a missing path. That is left to the walk, which counts it as a
  // file that could not be read and not as a usage error.
  const auto missing = scout::ParseCommandLine({"/nonexistent", "/no/such.exe"});
  EXPECT_TRUE(missing.error.empty()) << missing.error;
}

TEST(Options, HelpGoesToStdout) {
  Result r = RunCli({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(scout::UsageText()));
  EXPECT_TRUE(r.err.empty());
  // what a script needs: /E as it is now, the statuses, the environment, the manual
  for (const char* said : {"/E  -- accepted, changes nothing", "Exit status: 0 something listed",
                           "4 something could not be read", "PAKSCOUT_READERS", "man pakscout"}) {
    SCOPED_TRACE(said);
    EXPECT_NE(r.out.find(said), std::string::npos);
  }
  EXPECT_EQ(r.out.find("slows testing down"), std::string::npos);
}

TEST(Options, VersionGoesToStdout) {
  // The first list names its type so that the element type can be deduced, and the second is
  // converted to it. The second run shows that --version comes before the clash of /C and /U,
  // which on its own ends with status 2.
  for (const auto& args : {std::vector<std::string>{"--version"}, {"/C", "/U", "--version"}}) {
    Result r = RunCli(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "pakscout (pakpick) 1.0\n");
    EXPECT_TRUE(r.err.empty());
  }
  // An unknown option still wins over --version: the words have to parse before the version is
  // printed.
  EXPECT_EQ(RunCli({"--version", "-Q"}).status, 2);
}

TEST(Walker, DosNameMatching) {
  struct M {
    const char* pattern;
    const char* name;
    bool match;
  };
  const M cases[] = {
      {"*.*", "README", true},
      {"*.*", "a.b.c", true},
      {"*.EXE", "prog.exe", true},
      {"*.exe", "PROG.COM", false},
      {"P?OG.*", "prog.com", true},
      {"P?OG.*", "PROG", true},
      {"P?OG.*", "PRG.COM", false},
      {"*", "", true},
      {"A*B*C", "aXXbYYc", true},
      {"A*B*C", "aXXbYY", false},
      {"?", "ab", false},
      // base and extension are matched apart; '?' never spans the dot
      {"A?COM", "A.COM", false},
      {"*COM", "A.COM", false},
      {"A*", "A.COM", false},
      {"*", "README", true},
      {"*.", "README", true},
      {"*.", "A.COM", false},
      {"*.*", ".profile", true},
      {"*.C", "a.b.c", true},
      // '?'s ending a part may match nothing
      {"A?.COM", "A.COM", true},
      {"A??.C??", "ab.cm", true},
      {"*.COM?", "X.COM", true},
      {"A?B", "AB", false},
      {"X.C?M", "X.CM", false},
      // a '*' in the name is a character like any other
      {"*.*", "*X", true},
      {"*", "*", true},
      {"A*", "A*B", true},
      {"*B", "*XB", true},
      {"?*", "**", true},
  };
  for (const auto& m : cases)
    EXPECT_EQ(scout::DosMatch(m.pattern, m.name), m.match) << m.pattern << " " << m.name;
}

TEST(Walker, PatternsInAFolder) {
  TempDir t;
  for (const char* f : {"A.COM", "AB.COM", "NOEXT"}) sample::WriteFile(t / f, Hex("00"));
  using V = std::vector<std::string>;
  struct P {
    const char* pattern;
    V names;
  };
  const P cases[] = {
      {"A?.COM", {"A.COM", "AB.COM"}},
      {"???.*", {"A.COM", "AB.COM"}},
      {"*.COM?", {"A.COM", "AB.COM"}},
      {"*.", {"NOEXT"}},
      {"A?COM", {}},
      {"*.*", {"A.COM", "AB.COM", "NOEXT"}},
  };
  for (const auto& p : cases) {
    SCOPED_TRACE(p.pattern);
    V got;
    std::vector<scout::Problem> errors;
    // The two flags are all and recurse. The first has to be on here: NOEXT is neither a .COM nor
    // an .EXE name and would be dropped before the pattern had a say.
    sample::WalkInto(
        {(t / p.pattern).string()}, {true, false},
        [&](const scout::Batch& b) {
          for (const auto& it : b.items) got.emplace_back(it.name);
          return true;
        },
        errors);
    // The order in which a folder gives its entries is up to the file system, so the names are
    // sorted before they are compared.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, p.names);
  }
}

TEST(Walker, DefaultNamesAllAndSubfolders) {
  TempDir t;
  fs::create_directories(t / "sub/deeper");
  for (const char* f : {"A.EXE", "b.com", "c.txt", "sub/D.Exe", "sub/deeper/e.COM", "sub/f.bin"})
    sample::WriteFile(t / f, Hex("00"));
  fs::create_directory(t / "FOLDER.EXE");              // walked with /L, never an item
  fs::create_directory_symlink("..", t / "sub/loop");  // a loop back up

  auto names = [&](std::vector<std::string> patterns, bool all, bool recurse) {
    std::vector<std::string> got;
    std::vector<scout::Problem> errors;
    sample::WalkInto(
        patterns, {all, recurse},
        [&](const scout::Batch& b) {
          // fs::relative resolves symbolic links in both paths. A file reached a second time
          // through sub/loop would thus show up as a duplicate of its real path, and the
          // comparison would fail.
          for (const auto& it : b.items)
            got.push_back(fs::relative(b.PathOf(it), t.Path()).string());
          return true;
        },
        errors);
    std::sort(got.begin(), got.end());
    // Neither the folder with a program's name nor the loop may be reported as a problem, and
    // neither may a file that the name filter leaves out.
    EXPECT_TRUE(errors.empty());
    return got;
  };
  const std::string root = t.Path().string();
  using V = std::vector<std::string>;
  EXPECT_EQ(names({root}, false, false), (V{"A.EXE", "b.com"}));
  EXPECT_EQ(names({root}, true, false), (V{"A.EXE", "b.com", "c.txt"}));
  EXPECT_EQ(names({root}, false, true), (V{"A.EXE", "b.com", "sub/D.Exe", "sub/deeper/e.COM"}));
  // With recurse the pattern is tried in each folder below the one it names, not just in that one,
  // so it finds sub/deeper/e.COM too.
  EXPECT_EQ(names({root + "/*.c?m"}, false, true), (V{"b.com", "sub/deeper/e.COM"}));
  EXPECT_EQ(names({root + "/*.*"}, true, false), (V{"A.EXE", "b.com", "c.txt"}));
  // Naming c.txt outright does not lift the filter on .COM and .EXE names. It is left out without
  // an error, and the next check shows that all is what lets it in.
  EXPECT_EQ(names({root + "/c.txt", root + "/A.EXE"}, false, false), (V{"A.EXE"}));
  EXPECT_EQ(names({root + "/c.txt"}, true, false), (V{"c.txt"}));
}

TEST(Walker, NamesAreLookedForInSubfoldersWithL) {
  TempDir t;
  fs::create_directories(t / "a/b");
  for (const char* f : {"X.COM", "Z.EXE", "a/X.COM", "a/Y.EXE", "a/b/Z.EXE"})
    sample::WriteFile(t / f, Hex("00"));
  auto p = [&](const std::string& s) { return (t / s).string(); };
  using V = std::vector<std::string>;
  struct C {
    const char* what;
    V words;
    bool recurse;
    V paths;  // in walk order, sorted within a folder
    std::string error;
  };
  // In the one-walk case both names are looked for in each folder before the walk goes deeper,
  // which gives X.COM, Z.EXE, a/X.COM, a/b/Z.EXE. A walk for each word would give X.COM, a/X.COM,
  // Z.EXE, a/b/Z.EXE instead. a/Y.EXE is passed over since no word asked for it.
  const C cases[] = {
      {"a name here and below", {p("X.COM")}, true, {"X.COM", "a/X.COM"}, ""},
      {"a name only below", {p("Y.EXE")}, true, {"a/Y.EXE"}, ""},
      {"a name nowhere", {p("NONE.EXE")}, true, {}, "NONE.EXE: No such file"},
      {"names the shell expanded: one walk",
       {p("X.COM"), p("Z.EXE")},
       true,
       {"X.COM", "Z.EXE", "a/X.COM", "a/b/Z.EXE"},
       ""},
      {"without /L, not below", {p("Y.EXE")}, false, {}, "Y.EXE: No such file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    V got;
    std::vector<scout::Problem> errors;
    sample::WalkInto(
        c.words, {false, c.recurse},
        [&](const scout::Batch& b) {
          // Sorting is done within one batch only. Sorting the whole result would hide the order
          // in which the folders were walked, which is part of what is checked.
          V here;
          for (const auto& it : b.items)
            here.push_back(fs::relative(b.PathOf(it), t.Path()).string());
          std::sort(here.begin(), here.end());
          got.insert(got.end(), here.begin(), here.end());
          return true;
        },
        errors);
    EXPECT_EQ(got, c.paths);
    if (c.error.empty()) {
      // The streamed part is evaluated only when the check fails, that is when errors has an
      // element, so errors[0] is never read from an empty vector.
      EXPECT_TRUE(errors.empty()) << errors[0].path;
    } else {
      // An ASSERT and not an EXPECT, because the next line reads errors[0].
      ASSERT_EQ(errors.size(), 1u);
      const std::string said = errors[0].path + ": " + errors[0].reason;
      EXPECT_NE(said.find(c.error), std::string::npos) << said;
    }
  }
}

TEST(Walker, PatternThatNamesNothing) {
  TempDir t;
  std::vector<scout::Problem> errors;
  int batches = 0;
  // The comma expression counts the batch and then returns true. A name that is not there must not
  // produce even an empty batch, hence the check for 0 below.
  sample::WalkInto(
      {(t / "nothing.exe").string()}, {}, [&](const scout::Batch&) { return ++batches, true; },
      errors);
  EXPECT_EQ(batches, 0);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].reason.find("No such file"), std::string::npos);
  // reported and counted as any file that could not be read is
  Result r = RunCli({(t / "nothing.exe").string()});
  EXPECT_EQ(r.status, scout::kNotAllRead);
  EXPECT_NE(r.err.find("nothing.exe: not readable: No such file or directory\n"), std::string::npos)
      << r.err;
  EXPECT_EQ(TotalOf(r.out, "  not readable"), 1) << r.out;
  EXPECT_EQ(TotalOf(r.out, "  files looked at"), 1) << r.out;
}

// The paths a /R listing names, relative to `root`, in listing order.
std::vector<std::string> ListedPaths(const fs::path& root, std::vector<std::string> args) {
  // /R gives one line a file with the path up to the first tab, and /N makes the order
  // predictable. The sort holds within a folder and not across them: a/sub/W.EXE is expected after
  // Z.EXE. Because fs::relative resolves links, a file listed again through a loop would appear
  // twice under one path.
  args.push_back("/R");
  args.push_back("/N");
  Result r = RunCli(args);
  std::vector<std::string> paths;
  std::istringstream in(r.out);
  for (std::string l; std::getline(in, l);)
    paths.push_back(fs::relative(l.substr(0, l.find('\t')), root).string());
  return paths;
}

TEST(Listing, EachFileOnceWhateverNamesIt) {
  TempDir t;
  fs::create_directories(t / "a/sub");
  for (const char* f : {"X.COM", "Z.EXE", "a/Y.COM", "a/sub/W.EXE"})
    sample::WriteFile(t / f, sample::Com(Hex("90")));
  fs::create_directory_symlink("..", t / "a/sub/up");  // a loop back up
  auto p = [&](const std::string& s) { return (t / s).string(); };
  using V = std::vector<std::string>;
  struct C {
    const char* what;
    V args;
    V paths;
  };
  // Each case could name a file twice in its own way: patterns that share a folder, a file next to
  // its folder, the same word repeated, and a folder that the walk of another one reaches anyway.
  // In the last case a/sub/W.EXE must come from just one of the two walks.
  const C cases[] = {
      {"two patterns on one folder", {p("*.com"), p("*.exe")}, {"X.COM", "Z.EXE"}},
      {"two patterns, subfolders too",
       {p("*.com"), p("*.exe"), "/L"},
       {"X.COM", "Z.EXE", "a/Y.COM", "a/sub/W.EXE"}},
      {"a file and its folder", {p("a/Y.COM"), p("a")}, {"a/Y.COM"}},
      {"one file twice", {p("a/Y.COM"), p("a/Y.COM")}, {"a/Y.COM"}},
      {"one folder twice", {p("a"), p("a")}, {"a/Y.COM"}},
      {"a folder and one inside it", {p("a"), p("a/sub"), "/L"}, {"a/Y.COM", "a/sub/W.EXE"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ListedPaths(t.Path(), c.args), c.paths);
  }
}

TEST_F(Folder, DefaultListingShowsVerdictsAndTotals) {
  Result r = RunCli({D()});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("PAKSCOUT"), std::string::npos);
  EXPECT_NE(r.out.find("Folder " + D()), std::string::npos);
  EXPECT_NE(r.out.find("compressed with LZEXE 0.91"), std::string::npos);
  EXPECT_NE(r.out.find("compressed with PKLITE 1.15 (extra compression)"), std::string::npos);
  EXPECT_NE(r.out.find("DOS COM: compressed with SHRINK 2.00"), std::string::npos);
  EXPECT_NE(r.out.find("WRONG.COM"), std::string::npos);
  EXPECT_NE(r.out.find("[misnamed: EXE named .COM]"), std::string::npos);
  EXPECT_NE(r.out.find("[misnamed: not an EXE]"), std::string::npos);
  EXPECT_EQ(r.out.find("readme.txt"), std::string::npos);  // not a .COM/.EXE name
  // a packed program is never "not compressed": EXEPACK is named without /E too
  EXPECT_EQ(CountLinesWith(r.out, "EXEPACK.EXE"), 1);
  EXPECT_EQ(CountLinesWith(r.out, "compressed with EXEPACK"), 1);

  // The four are PLAIN.EXE, plain.com, WRONG.COM and WRONG.EXE. readme.txt is not even looked at
  // without /A, so it is missing from this total as well as from the rows.
  const int files = static_cast<int>(sample::CompressedCases().size()) + 4;
  EXPECT_EQ(TotalOf(r.out, "  files looked at"), files) << r.out;
  // Two blanks before the word pick out the totals line: in a row the word follows a bracket, as
  // in "[misnamed:".
  EXPECT_EQ(CountLinesWith(r.out, "  misnamed"), 1);
}

TEST_F(Folder, TotalsCountEachGroup) {
  Result r = RunCli({D(), "/T", "/E"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(CountLinesWith(r.out, "compressed with"), 0);  // totals only
  auto total = [&](const std::string& label) { return TotalOf(r.out, label); };
  int compressed = 0;
  // A case with no packer adds 0, so the sum is taken from the sample table and follows it when
  // samples are added. The count for LZEXE below is fixed and has to be changed by hand.
  for (const auto& c : sample::CompressedCases()) compressed += c.packer != scout::Packer::None;
  EXPECT_EQ(total("  compressed"), compressed);
  EXPECT_EQ(total("    LZEXE"), 4);
  EXPECT_EQ(total("    EXEPACK"), 1);
  EXPECT_EQ(total("  uncompressed"), 4);  // PLAIN.EXE, plain.com, WRONG.COM, WRONG.EXE
  // Misnamed is a mark beside the verdict and not a group of its own: the two files counted here
  // are also among the four uncompressed ones.
  EXPECT_EQ(total("  misnamed"), 2);
  EXPECT_EQ(total("  not readable"), 0);
}

TEST_F(Folder, FiltersByVerdict) {
  struct F {
    std::vector<std::string> opts;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // /C shows the EXEPACK sample without /E, and /U leaves it out, so the two filters agree on what
  // is packed. /A widens which names are examined but does not loosen a filter: with /U the text
  // file stays out because it is not a plain program.
  const F cases[] = {
      {{"/C"}, {"LZ091.EXE", "UPX.COM", "AXE.COM", "EXEPACK.EXE"}, {"PLAIN.EXE", "plain.com"}},
      {{"/CL"}, {"LZ090.EXE", "LZALTER.EXE"}, {"PK103.EXE", "PLAIN.EXE"}},
      {{"/CL/CP"}, {"LZ090.EXE", "PKLITE.COM"}, {"DIET100.COM", "PLAIN.EXE"}},
      {{"-cs"}, {"SHRINK1.COM", "SHRINK2.COM"}, {"LZ091.EXE"}},
      {{"/CD"}, {"DIET145.EXE", "DIET143.COM"}, {"TINYPROG.EXE"}},
      {{"/CT"}, {"TINYPROG.EXE"}, {"DIET145.EXE"}},
      {{"/CA"}, {"AXE.COM"}, {"EXECUTRX.COM"}},
      {{"/CU"}, {"EXECUTRX.COM"}, {"AXE.COM"}},
      {{"/CE"}, {"EXEPACK.EXE"}, {"LZ091.EXE"}},
      {{"/C", "/E"}, {"EXEPACK.EXE", "LZ091.EXE"}, {"PLAIN.EXE"}},
      {{"/U"}, {"PLAIN.EXE", "plain.com"}, {"LZ091.EXE", "readme.txt", "EXEPACK.EXE"}},
      {{"/M"}, {"WRONG.COM", "WRONG.EXE"}, {"PLAIN.EXE", "LZ091.EXE"}},
      {{"/A", "/U"}, {"PLAIN.EXE"}, {"readme.txt"}},
      {{"/A"}, {"readme.txt", "not an executable"}, {}},
  };
  for (const auto& f : cases) {
    std::vector<std::string> args{D()};
    args.insert(args.end(), f.opts.begin(), f.opts.end());
    SCOPED_TRACE(f.opts[0]);
    Result r = RunCli(args);
    EXPECT_EQ(r.status, 0);
    for (const auto& p : f.present)
      EXPECT_NE(r.out.find(p), std::string::npos) << p << "\n" << r.out;
    // The blank behind the name ties the search to the name column, where padding follows each
    // name.
    for (const auto& a : f.absent)
      EXPECT_EQ(r.out.find(a + " "), std::string::npos) << a << "\n" << r.out;
  }
}

// A self-extracting archive is neither compressed nor plain: /C and /U
// leave it out, and the totals count it apart.
TEST(Listing, SelfExtractingArchivesAreCountedApart) {
  TempDir t;
  using sample::operator+;
  sample::Bytes pklited;
  // The sample is found by its file name in the shared table. Were it renamed there, pklited would
  // stay empty and the checks for PKUNZIP.EXE and PACKED.EXE would fail.
  for (const auto& c : sample::CompressedCases())
    if (c.file == "PKX115.EXE") pklited = c.bytes;
  // The same packed program is written twice, here with the start of a ZIP entry behind it and as
  // PACKED.EXE without. What follows the program is the only difference, so it alone must turn the
  // verdict from compressed into self-extracting.
  sample::WriteFile(t / "PKUNZIP.EXE", pklited + Hex("'PK' 03 04 14 00"));  // a packed extractor
  sample::WriteFile(
      t / "ARCHIVE.EXE",
      sample::MzImage({Hex("B4 4C CD 21"), Hex("'RJSX'"), 0, 0, 600}) + Hex("'archive data'"));
  sample::WriteFile(t / "PACKED.EXE", pklited);
  sample::WriteFile(t / "PLAIN.EXE", sample::MzImage({Hex("B4 4C CD 21"), {}, 0, 0, 600}));
  const std::string d = t.Path().string();

  Result all = RunCli({d, "/R"});
  EXPECT_EQ(
      CountLinesWith(all.out, "self-extracting archive (ZIP) (extractor compressed with PKLITE)"),
      1)
      << all.out;
  EXPECT_EQ(CountLinesWith(all.out, "self-extracting archive (ARJ)"), 1) << all.out;
  Result c = RunCli({d, "/C", "/R"});
  EXPECT_EQ(CountLinesWith(c.out, "self-extracting"), 0) << c.out;
  EXPECT_EQ(CountLinesWith(c.out, "PACKED.EXE"), 1) << c.out;
  // Naming the packer that did compress the extractor does not bring the archive back either: the
  // file's verdict is the archive, and the packer is only a detail of it.
  EXPECT_EQ(CountLinesWith(RunCli({d, "/CP", "/R"}).out, "PKUNZIP.EXE"), 0);
  Result u = RunCli({d, "/U", "/R"});
  EXPECT_EQ(CountLinesWith(u.out, "self-extracting"), 0) << u.out;
  EXPECT_EQ(CountLinesWith(u.out, "PLAIN.EXE"), 1) << u.out;
  Result totals = RunCli({d, "/T"});
  // Four files make 2 + 1 + 1: PKUNZIP.EXE and ARCHIVE.EXE here, PACKED.EXE as compressed and
  // PLAIN.EXE as uncompressed. An archive counted in two groups would break the sum.
  EXPECT_EQ(TotalOf(totals.out, "  self-extracting"), 2) << totals.out;
  EXPECT_EQ(TotalOf(totals.out, "  compressed"), 1);
  EXPECT_EQ(TotalOf(totals.out, "  uncompressed"), 1);
}

// Files examined by several readers at once: the output is the same, byte
// for byte, as one reader's.
TEST_F(Folder, SeveralReadersListTheSame) {
  for (int i = 0; i < 3; ++i) {
    const fs::path sub = dir / ("sub" + std::to_string(i));
    fs::create_directory(sub);
    // The folder's number goes in front of each name, so a row that ended up under the wrong
    // folder would change the output and not pass for its twin.
    for (const auto& c : sample::CompressedCases())
      sample::WriteFile(sub / (std::to_string(i) + c.file), c.bytes);
    // A pipe in each folder puts an entry that cannot be read among the samples, so its place in
    // the output is compared too.
    ASSERT_EQ(::mkfifo((sub / "PIPE.EXE").c_str(), 0644), 0);
  }
  for (const auto& opts :
       {std::vector<std::string>{"/L", "/E", "/V"}, {"/L", "/R", "/N"}, {"/L", "/C", "/D"}}) {
    // The trace uses the second option because the first is /L in each of the three sets.
    SCOPED_TRACE(opts[1]);
    std::vector<std::string> args{D()};
    args.insert(args.end(), opts.begin(), opts.end());
    // One reader gives the reference. The other runs are compared with it and not with a stored
    // text, so the test holds when the layout of the listing changes.
    const std::string serial = sample::Transcript(args, 1);
    EXPECT_EQ(sample::Transcript(args, 8), serial);
    EXPECT_EQ(sample::Transcript(args, 3), serial);
  }
}

// More folders than the listing holds in flight, and a problem the walk
// meets between two of its jobs: the walk runs ahead of the readers, and
// the writer puts the folders and the problem back in the walk's order
// (--json shows the problem in its place among the rows).
TEST(Listing, TheWalkRunsAheadAndTheListingKeepsItsOrder) {
  if (!scout::kHaveJson) GTEST_SKIP() << "built without the JSON library";
  TempDir t;
  constexpr int kFolders = 80;  // more than the steps held at once
  for (const char* tree : {"first", "second"})
    for (int i = 0; i < kFolders; ++i) {
      // Starting at 100 keeps the numbers at three digits, so sorting the names as text gives the
      // same order as the numbers, d100 up to d179.
      const fs::path sub = t / tree / ("d" + std::to_string(100 + i));
      fs::create_directories(sub);
      sample::WriteFile(sub / "P.COM", sample::Com(Hex("B4 4C CD 21"), 100 + i));
    }
  // NONE.EXE exists nowhere under first, which is known only once that whole tree has been
  // searched. Its problem therefore belongs after the last folder of first and before the first
  // folder of second.
  const std::vector<std::string> args{"--json", "/L", (t / "first" / "*.COM").string(),
                                      (t / "first" / "NONE.EXE").string(), (t / "second").string()};
  const std::string serial = sample::Transcript(args, 1);
  EXPECT_EQ(sample::Transcript(args, 8), serial);
  EXPECT_EQ(sample::Transcript(args, 32), serial);
  const std::size_t problem = serial.find("NONE.EXE");
  ASSERT_NE(problem, std::string::npos) << serial;
  // The first "/second/" in the whole text must also be the first one at or after the problem, so
  // no row of the second tree comes before it.
  EXPECT_EQ(serial.find("/second/", 0), serial.find("/second/", problem)) << serial;
  // The backward search from the problem has to find d179, the last folder of the first tree, so
  // the problem was not written before the folders it was searched in.
  EXPECT_NE(serial.rfind("first/d179", problem), std::string::npos) << serial;
}

TEST_F(Folder, CxMatchesNothingAndSaysSoInTheStatus) {
  Result r = RunCli({D(), "/CX"});  // leXem: no known signature
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(CountLinesWith(r.out, "compressed with"), 0);
}

TEST_F(Folder, RedirectModeIsOneLineAFile) {
  Result r = RunCli({D(), "/R", "/CL", "/V", "/N"});
  EXPECT_EQ(r.status, 0);
  std::istringstream in(r.out);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 4u) << r.out;  // four LZEXE samples, no banner, no totals
  // rfind with position 0 can match only at the start of the line, so this is a test for a prefix.
  // /N puts LZ090.EXE first among the LZEXE samples.
  EXPECT_EQ(lines[0].rfind(D() + "/LZ090.EXE\t", 0), 0u) << lines[0];
  // path, size, date and time, verdict
  EXPECT_EQ(std::count(lines[0].begin(), lines[0].end(), '\t'), 3);
  EXPECT_NE(lines[0].find("compressed with LZEXE 0.90"), std::string::npos);
  Result t = RunCli({D(), "/R", "/T"});
  EXPECT_EQ(t.out.find("PAKSCOUT"), std::string::npos);
  EXPECT_NE(t.out.find("files looked at"), std::string::npos);
}

TEST(Listing, SortsByNameSizeAndDate) {
  TempDir t;
  // names, sizes and dates in three different orders
  struct F {
    const char* name;
    std::size_t size;
    time_t date;
  };
  // By name the order is a, B, C, by size C (100), a (200), B (300), and by date a (1000), C
  // (2000), B (3000). No two orders agree, so a key that was mixed up with another cannot pass.
  const F files[] = {{"B.COM", 300, 3000}, {"a.com", 200, 1000}, {"C.COM", 100, 2000}};
  for (const auto& f : files) {
    sample::WriteFile(t / f.name, sample::Com(Hex("B4 4C CD 21"), f.size));
    // utimensat takes the access time first and the modification time second. Both are set alike
    // here.
    timespec ts[2] = {{f.date, 0}, {f.date, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (t / f.name).c_str(), ts, 0), 0);
  }
  auto order = [&](const char* key) {
    Result r = RunCli({t.Path().string(), "/R", key});
    std::string names;
    std::istringstream in(r.out);
    for (std::string l; std::getline(in, l);)
      names += fs::path(l.substr(0, l.find('\t'))).filename().string() + " ";
    return names;
  };
  EXPECT_EQ(order("/N"), "a.com B.COM C.COM ");
  EXPECT_EQ(order("/S"), "C.COM a.com B.COM ");
  EXPECT_EQ(order("/D"), "a.com C.COM B.COM ");
  // The helper already passes /R, so giving it again as the key adds no sort option and leaves the
  // default in force.
  EXPECT_EQ(order("/R"), "C.COM a.com B.COM ");  // size is the default
}

// Ties in size go by name, and names compare without regard to case, a
// name before any longer one it begins, then in byte order.
TEST(Listing, SortTiesAndNamesThatBeginOthers) {
  auto sorted = [](std::vector<std::pair<const char*, std::uint64_t>> files, scout::SortKey key) {
    std::vector<scout::ListedRow> rows;
    for (const auto& [name, size] : files) {
      scout::ListedRow row;
      row.name = name;
      row.size = size;
      rows.push_back(row);
    }
    scout::SortRows(rows, key);
    std::string names;
    for (const scout::ListedRow& row : rows) names += std::string(row.Name()) + " ";
    return names;
  };
  // Z.COM is the smallest and comes first although its name sorts last. The three ties at 10
  // follow by name with case ignored. Plain byte order would put C.com before b.com.
  EXPECT_EQ(
      sorted({{"b.com", 10}, {"C.com", 10}, {"A.COM", 10}, {"Z.COM", 5}}, scout::SortKey::Size),
      "Z.COM A.COM b.com C.com ");
  // The sizes are equal, so the names alone decide. AB and ab differ only in case and fall back to
  // byte order, where capitals come first. AB.COM comes before ABC because '.' is a lower byte
  // than 'C'.
  EXPECT_EQ(sorted({{"abcd", 1}, {"ABC", 1}, {"AB.COM", 1}, {"abc", 1}, {"ab", 1}, {"AB", 1}},
                   scout::SortKey::Name),
            "AB ab AB.COM ABC abc abcd ");
}

// Where each line's size column ends, in terminal cells as wcwidth counts
// them in a UTF-8 locale.
std::set<std::size_t> SizeColumnEnds(const std::string& out) {
  // mbrtowc and wcwidth follow the current locale, so the host has to provide C.UTF-8 for this
  // count to mean anything.
  locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  EXPECT_NE(utf8, static_cast<locale_t>(nullptr));
  // uselocale changes the calling thread only, unlike setlocale. The old locale is put back before
  // the new one is freed, since a locale must not be freed while it is in use.
  locale_t old = ::uselocale(utf8);
  std::set<std::size_t> ends;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) {
    // The verdict begins right after the size column, so the width of the text before it is where
    // that column ends. Lines without this verdict, such as the heading and the totals, are
    // skipped.
    const std::size_t verdict = l.find("  DOS COM");
    if (verdict == std::string::npos) continue;
    std::mbstate_t st{};
    std::size_t cells = 0;
    for (std::size_t i = 0; i < verdict;) {
      wchar_t wc;
      // Invalid and incomplete sequences come back as (size_t)-1 and (size_t)-2, both far above 4,
      // the longest UTF-8 sequence. One comparison thus covers both, and 0 stands for a null
      // character. Leaving the loop matters, since adding such an n to i would wrap.
      const std::size_t n = std::mbrtowc(&wc, l.data() + i, verdict - i, &st);
      EXPECT_TRUE(n != 0 && n <= 4) << "not UTF-8: " << l;
      if (n == 0 || n > 4) break;
      // wcwidth gives -1 for a character that cannot be printed, which would wrap around when cast
      // to size_t, so it counts as 0 cells. Combining accents take 0 cells by themselves.
      cells += static_cast<std::size_t>(std::max(0, ::wcwidth(wc)));
      i += n;
    }
    ends.insert(cells);
  }
  ::uselocale(old);
  ::freelocale(utf8);
  return ends;
}

TEST(Listing, ColumnsLineUpInTerminalCells) {
  TempDir t;
  // Bytes, characters and cells differ on purpose. The umlaut name takes 13 bytes but 10 cells,
  // the CJK name 10 bytes, 6 characters and 8 cells, and the accented E 9 bytes and 5 cells.
  // Padding by bytes or by characters would leave at least one row out of line.
  const std::string names[] = {
      "A.COM",
      std::string(50, 'L') + ".COM",
      "\xC3\x84RGER\xE2\x82\xAC.COM",  // ÄRGER€.COM: one cell a character
      "\xE6\xBC\xA2\xE5\xAD\x97.COM",  // two CJK characters, two cells each
      "E\xCC\x81\xCC\x81.COM",         // E and two combining accents: one cell
      "BAD\xFF\xC3.COM",               // invalid UTF-8, shown escaped
  };
  for (const auto& n : names) sample::WriteFile(t / n, sample::Com(Hex("B4 4C CD 21"), 100));
  Result r = RunCli({t.Path().string()});
  EXPECT_EQ(CountLinesWith(r.out, "  DOS COM"), 6) << r.out;
  // A set with one element means that the column ends at the same cell in each row. The count of
  // rows above makes sure that no row was skipped.
  EXPECT_EQ(SizeColumnEnds(r.out).size(), 1u) << r.out;
}

TEST(Listing, VerboseShowsDateAndTime) {
  TempDir t;
  sample::WriteFile(t / "X.COM", sample::Com(Hex("B4 4C CD 21")));
  timespec ts[2] = {{946782245, 0}, {946782245, 0}};  // 2000-01-02 03:04:05 UTC
  ASSERT_EQ(::utimensat(AT_FDCWD, (t / "X.COM").c_str(), ts, 0), 0);
  char expect[32];
  std::tm tm{};
  time_t s = 946782245;
  // The expected text is made in the local time zone, as the listing does it, so the test does not
  // depend on the zone of the machine.
  localtime_r(&s, &tm);
  std::strftime(expect, sizeof expect, "%Y-%m-%d %H:%M:%S", &tm);
  EXPECT_NE(RunCli({t.Path().string(), "/V"}).out.find(expect), std::string::npos);
  EXPECT_EQ(RunCli({t.Path().string()}).out.find(expect), std::string::npos);
}

// What cannot be read goes to standard error and the totals, and into the
// listing only when nothing is filtered; the status says not all was read.
TEST(Listing, UnreadableFilesAreReportedAndCounted) {
  TempDir t;
  sample::WriteFile(t / "OK.EXE", sample::MzImage({Hex("B4 4C CD 21"), {}, 0, 0, 600}));
  ASSERT_EQ(::mkfifo((t / "PIPE.EXE").c_str(), 0644), 0);  // must not block
  fs::create_directory(t / "DIR.COM");                     // a folder is no file
  fs::create_symlink(t / "gone", t / "GONE.EXE");
  // Root can read a file whatever its permission bits say, so the locked file would not be
  // unreadable there and is left out, both here and from the expected count.
  const bool root = ::geteuid() == 0;
  if (!root) {
    sample::WriteFile(t / "LOCKED.COM", sample::Com(Hex("90")));
    fs::permissions(t / "LOCKED.COM", fs::perms::none);
  }
  // PIPE.EXE and the dangling link GONE.EXE count in either case, and LOCKED.COM makes the third.
  // The folder DIR.COM adds nothing.
  const int unreadable = root ? 2 : 3;
  struct C {
    std::vector<std::string> opts;
    bool listed;  // the unreadable ones in the listing too
    bool okListed;
  };
  // OK.EXE is plain and rightly named, so /U and /A show it while /C, /CL and /M do not. /A only
  // widens the set of names and is no filter, which is why it behaves like no option at all.
  const C cases[] = {
      {{}, true, true},      {{"/C"}, false, false}, {{"/CL"}, false, false},
      {{"/U"}, false, true}, {{"/M"}, false, false}, {{"/A"}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.opts.empty() ? "no filter" : c.opts[0]);
    std::vector<std::string> args{t.Path().string()};
    args.insert(args.end(), c.opts.begin(), c.opts.end());
    Result r = RunCli(args);
    // The status for files not read goes before the one for nothing matched: with /C not a single
    // row is listed and the result is still kNotAllRead.
    EXPECT_EQ(r.status, scout::kNotAllRead);
    EXPECT_EQ(CountLinesWith(r.err, "PIPE.EXE: not readable: not a regular file"), 1) << r.err;
    EXPECT_EQ(CountLinesWith(r.err, "GONE.EXE: not readable: No such file or directory"), 1)
        << r.err;
    if (!root) {
      EXPECT_EQ(CountLinesWith(r.err, "LOCKED.COM: not readable: Permission denied"), 1) << r.err;
    }
    EXPECT_EQ(r.err.find("DIR.COM"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("DIR.COM"), std::string::npos) << r.out;
    // The colon and blank belong to a row's verdict. In the totals line the same words are
    // followed by padding, so that line is not counted here.
    EXPECT_EQ(CountLinesWith(r.out, "not readable: "), c.listed ? unreadable : 0) << r.out;
    EXPECT_EQ(CountLinesWith(r.out, "OK.EXE"), c.okListed ? 1 : 0) << r.out;
    EXPECT_EQ(TotalOf(r.out, "  not readable"), unreadable) << r.out;
    // Without a filter and not as root this is 3 + 1 = 4, and with /U it is 0 + 1. The line before
    // shows that the unreadable files are counted even when they are not listed.
    EXPECT_EQ(TotalOf(r.out, "  files listed"), (c.listed ? unreadable : 0) + (c.okListed ? 1 : 0))
        << r.out;
  }
}

// A filter that matches nothing says so in the status, also beside
// entries named like programs that are not files.
TEST(Listing, FilterOverNonFilesMatchesNothing) {
  TempDir t;
  fs::create_directory(t / "D.EXE");
  for (const char* opt : {"/C", "/CL", "/U", "/M"}) {
    SCOPED_TRACE(opt);
    Result r = RunCli({t.Path().string(), opt});
    // A folder with a program's name is not an unreadable file, so the status is the one for
    // nothing matched and not the one for files that could not be read.
    EXPECT_EQ(r.status, scout::kNothingMatched);
    EXPECT_EQ(TotalOf(r.out, "  files listed"), 0);
    EXPECT_EQ(r.out.find("D.EXE"), std::string::npos);
  }
}

TEST(Listing, OnlyRegularFilesAreOpened) {
  // Opening a FIFO releases a writer waiting on it, opening a device may
  // do anything: the file system's own record of opens tells.
  TempDir t;
  sample::WriteFile(t / "FILE.EXE", sample::Com(Hex("90")));
  ASSERT_EQ(::mkfifo((t / "PIPE.EXE").c_str(), 0644), 0);
  fs::create_symlink("PIPE.EXE", t / "LINK.EXE");
  struct O {
    const char* name;
    bool opened;
  };
  const O cases[] = {{"FILE.EXE", true}, {"PIPE.EXE", false}, {"LINK.EXE", false}};
  for (const auto& o : cases) {
    SCOPED_TRACE(o.name);
    // Each case has its own inotify instance, so an open seen in one cannot be left in the queue
    // for the next. Without IN_NONBLOCK the read below would hang in the cases where nothing is
    // opened.
    int in = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(in, 0);
    // The watch on the folder reports opens of the entries in it. It is set only after the files
    // have been written, so creating them leaves no events.
    ASSERT_GE(::inotify_add_watch(in, t.Path().c_str(), IN_OPEN), 0);
    scout::Examine(AT_FDCWD, (t / o.name).string(), o.name);
    // The kernel fills the buffer with inotify_event records, so it is aligned for that type.
    alignas(inotify_event) char buf[4096];
    // With no event waiting, the read fails and returns -1, so a result above 0 means that
    // something in the folder was opened. For LINK.EXE this shows that the link's target is
    // checked before any open.
    EXPECT_EQ(::read(in, buf, sizeof buf) > 0, o.opened);
    ::close(in);
  }
}

TEST(Listing, FileThatVanishedBeforeItWasOpened) {
  // Calling Examine directly with a path that is not there stands for a file deleted between the
  // walk and the open, a moment that a test cannot hit reliably through the whole program.
  scout::Row row = scout::Examine(AT_FDCWD, "/nonexistent/scout/VANISHED.EXE", "VANISHED.EXE");
  EXPECT_EQ(row.verdict.kind, scout::Kind::Unreadable);
  EXPECT_EQ(scout::Describe(row.verdict), "not readable: No such file or directory");
}

TEST(Listing, NothingMatchedGivesStatusOne) {
  TempDir t;
  sample::WriteFile(t / "notes.txt", Hex("'x'"));
  Result r = RunCli({t.Path().string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("files listed"), std::string::npos);
}

TEST(Listing, PausesEvery25LinesOnATerminal) {
  TempDir t;
  for (int i = 0; i < 40; ++i) {
    std::string name = "F";
    name += std::to_string(100 + i);
    sample::WriteFile(t / (name + ".COM"), sample::Com(Hex("90")));
  }
  int keys = 0;
  // Makes a key reader that gives the same key each time and counts its calls in keys. The counter
  // is captured by reference, so keys has to be set back to 0 before each run that checks it.
  auto key = [&](int k) { return [&keys, k] { return ++keys, k; }; };

  Result go = RunCli({t.Path().string(), "/P"}, true, key(' '));
  // One key is read for each prompt, no more and no fewer.
  EXPECT_EQ(keys, CountLinesWith(go.out, "-- more --"));
  EXPECT_GE(keys, 2);
  EXPECT_EQ(CountLinesWith(go.out, ".COM "), 40);

  // Writing the letters as int{'q'} gives the list elements of one type, without which it could
  // not be deduced.
  for (int k : {int{'q'}, int{'Q'}, 27, 3}) {  // q, Esc and Ctrl-C stop
    SCOPED_TRACE(k);
    keys = 0;
    Result stop = RunCli({t.Path().string(), "/P"}, true, key(k));
    // Stopping at a pause is no failure: rows were listed, so the status is 0.
    EXPECT_EQ(stop.status, 0);
    EXPECT_EQ(keys, 1);
    // The heading takes some of the first 25 lines, so fewer than 25 files fit before the first
    // pause.
    EXPECT_LT(CountLinesWith(stop.out, ".COM "), 25);
    EXPECT_NE(stop.out.find("files listed"), std::string::npos);  // totals still come
  }

  // going on past the files, then q while the totals print: the totals
  // still come whole
  std::vector<int> seq{' ', 'q'};
  keys = 0;
  // Forty rows put the first pause among the files and the second after them, so q answers a
  // prompt within the totals. seq must hold as many keys as the run has pauses: a change in the
  // number of files or in the layout that adds a pause needs another key here.
  Result late = RunCli({t.Path().string(), "/P"}, true,
                       [&] { return seq[static_cast<std::size_t>(keys++)]; });
  EXPECT_EQ(keys, 2);
  EXPECT_EQ(CountLinesWith(late.out, ".COM "), 40);
  EXPECT_NE(late.out.find("files listed"), std::string::npos) << late.out;

  keys = 0;
  // Without a terminal /P has no effect: no prompt is printed and the key reader is not called, so
  // a redirected listing cannot hang.
  Result notty = RunCli({t.Path().string(), "/P"}, false, key(' '));
  EXPECT_EQ(keys, 0);
  EXPECT_EQ(notty.out.find("-- more --"), std::string::npos);
}

TEST(Listing, QAtAPauseCountsWhatWasListed) {
  TempDir t;
  for (int i = 0; i < 60; ++i)
    sample::WriteFile(t / ("F" + std::to_string(100 + i) + ".COM"), sample::Com(Hex("90")));
  Result r = RunCli({t.Path().string(), "/P"}, true, [] { return int{'q'}; });
  const int shown = CountLinesWith(r.out, ".COM ");
  EXPECT_GT(shown, 0);
  EXPECT_LT(shown, 25);
  // Both totals equal the rows shown, although 60 files are there. Files that were found or
  // examined ahead of the pause but not printed must not be counted.
  EXPECT_EQ(TotalOf(r.out, "  files listed"), shown) << r.out;
  EXPECT_EQ(TotalOf(r.out, "  files looked at"), shown);
  EXPECT_NE(r.out.find("Listing cut short at a pause"), std::string::npos) << r.out;
  // a listing that ran to its end says nothing of the kind
  Result whole = RunCli({t.Path().string(), "/P"}, true, [] { return int{' '}; });
  EXPECT_EQ(TotalOf(whole.out, "  files listed"), 60);
  EXPECT_EQ(whole.out.find("cut short"), std::string::npos);
}

// ReadKeyFromTty in a child whose terminal is a pseudo-terminal: the
// terminal's mode comes back however the read ends.
TEST(Listing, KeyReadGivesTheTerminalItsModeBack) {
  struct K {
    const char* what;
    const char* type;  // typed at the terminal, or nothing
    int signal;        // sent to the reader, or 0
  };
  const K cases[] = {
      {"Ctrl-C is a key", "\x03", 0},
      {"SIGINT", nullptr, SIGINT},
      {"SIGTERM", nullptr, SIGTERM},
      {"SIGHUP", nullptr, SIGHUP},
  };
  // The three flags that are on in normal line mode and must be off while a single key is read.
  // ISIG is among them because otherwise the terminal would turn Ctrl-C into a signal instead of
  // passing it on as a key.
  const tcflag_t cooked = ICANON | ECHO | ISIG;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // O_NOCTTY keeps the test's own process from taking the new terminal as its controlling one.
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    // ptsname returns a pointer to static storage, so the name is copied before anything else can
    // overwrite it.
    const std::string slave = ::ptsname(master);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::setsid();
      // setsid has left the child without a controlling terminal, so the first one it opens
      // becomes that. The descriptor itself is not used further. The open is there for this
      // effect, since it lets the child reach the pseudo-terminal as its own tty.
      int fd = ::open(slave.c_str(), O_RDWR);  // the controlling terminal
      // _exit ends the child without running the exit handlers and buffer flushes it inherited
      // from the test program. 100 differs from the key the test expects, so a failed open is not
      // taken for a result.
      if (fd < 0) ::_exit(100);
      ::_exit(scout::ReadKeyFromTty() & 0xFF);
    }
    // wait for the reader to put the terminal in raw mode
    termios tio{};
    // Waits at most about ten seconds, 10000 rounds of a millisecond. Keys and signals must not be
    // sent earlier: with ISIG still on, the typed Ctrl-C would raise SIGINT, and a signal before
    // the mode changes would prove nothing about putting it back.
    for (int i = 0; i < 10000; ++i) {
      ASSERT_EQ(::tcgetattr(master, &tio), 0);
      if ((tio.c_lflag & ECHO) == 0) break;
      ::usleep(1000);
    }
    EXPECT_EQ(tio.c_lflag & cooked, 0u);
    if (c.type) {
      ASSERT_EQ(::write(master, c.type, std::strlen(c.type)),
                static_cast<ssize_t>(std::strlen(c.type)));
    }
    if (c.signal) ::kill(child, c.signal);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child has to die of the signal itself and not exit with some status, so that whoever
    // started the program sees the same end as without the key reader.
    if (c.signal) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
    } else {
      // Here the child returns the key as its exit status, so the typed byte 3 must come back as
      // 3.
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == static_cast<unsigned char>(c.type[0]))
          << status;
    }
    // The master is still open in this process, so the terminal and its mode outlive the child and
    // can be read after it has ended.
    ASSERT_EQ(::tcgetattr(master, &tio), 0);
    EXPECT_EQ(tio.c_lflag & cooked, cooked);
    ::close(master);
  }
}

// The built program: names, statuses, streams.
Result RunProgram(const std::string& args) {
  // The error file lives in a folder of its own, so it does not turn up in the folder that a test
  // lists.
  TempDir t;
  std::string out;
  // args goes to the shell as it stands, so callers can add redirections, as with >/dev/full, and
  // have to mind blanks and wildcards.
  std::string cmd = std::string(PAKSCOUT_DIR) + "/PAKSCOUT " + args + " 2>" + (t / "err").string();
  int st = sample::RunShell(cmd, &out);
  std::ifstream e(t / "err");
  std::stringstream es;
  es << e.rdbuf();
  return {st, out, es.str()};
}

TEST(Program, StatusesAndStreams) {
  Result help = RunProgram("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("USAGE is:  PAKSCOUT"), std::string::npos);
  Result bad = RunProgram("-Q");
  EXPECT_EQ(bad.status, 2);
  EXPECT_TRUE(bad.out.empty());
  EXPECT_NE(bad.err.find("unknown option"), std::string::npos);
  TempDir t;
  sample::WriteFile(t / "P.EXE", sample::MzImage({Hex("B4 4C CD 21"), {}, 0, 0, 600}));
  Result ok = RunProgram(t.Path().string() + " /R");
  EXPECT_EQ(ok.status, 0);
  EXPECT_NE(ok.out.find("P.EXE\t600\tDOS EXE: not compressed"), std::string::npos) << ok.out;
  // The folder holds no .COM file, so the shell has nothing to expand and hands the pattern on
  // unchanged. A pattern without a match gives 1, unlike a plain name that is not there, which
  // counts as unreadable.
  EXPECT_EQ(RunProgram((t / "*.COM").string()).status, 1);
  for (const char* opts : {" /R", " /T", ""}) {  // a line a file, totals only, the whole listing
    SCOPED_TRACE(opts);
    // Each write to /dev/full fails with ENOSPC. Output is buffered, so a short listing may meet
    // the error only when it is flushed at the end, and the status has to reflect that as well.
    Result full = RunProgram(t.Path().string() + opts + " >/dev/full");
    EXPECT_EQ(full.status, 3);
    EXPECT_NE(full.err.find("could not be written: No space left on device"), std::string::npos)
        << full.err;
  }
  Result helpFull = RunProgram("--help >/dev/full");
  EXPECT_EQ(helpFull.status, 3);
  EXPECT_NE(helpFull.err.find("could not be written: No space left on device"), std::string::npos)
      << helpFull.err;
  Result typo = RunProgram("/CLL");
  EXPECT_EQ(typo.status, 2);
  EXPECT_NE(typo.err.find("no file or folder /CLL, and no option /CLL"), std::string::npos)
      << typo.err;
}

// With few descriptors to spare, a folder has none of its own while it
// waits: the walk then lends it its own and waits until it is listed, and
// the listing is the same as with descriptors to spare.
TEST(Program, FewDescriptorsListTheSame) {
  TempDir t;
  for (int i = 0; i < 12; ++i) {
    const fs::path sub = t / ("d" + std::to_string(i));
    fs::create_directory(sub);
    // The sizes run from 100 to 214 and no two are alike, so a row put under the wrong folder
    // would show in the comparison.
    for (int j = 0; j < 5; ++j)
      sample::WriteFile(sub / ("P" + std::to_string(j) + ".COM"),
                        sample::Com(Hex("B4 4C CD 21"), 100 + i * 10 + j));
  }
  // Standard error is merged into the output, so a warning about descriptors running out would
  // also make the two runs differ.
  const std::string run = std::string("PAKSCOUT_READERS=8 ") + PAKSCOUT_DIR + "/PAKSCOUT /L /R " +
                          t.Path().string() + " 2>&1";
  std::string spare, few;
  EXPECT_EQ(sample::RunShell(run, &spare), 0);
  // The limit is set in the shell that starts the program and ends with that shell, so the tests
  // after it are not affected.
  EXPECT_EQ(sample::RunShell("ulimit -n 64 && " + run, &few), 0);
  EXPECT_EQ(CountLinesWith(spare, ".COM\t"), 60) << spare;
  EXPECT_EQ(few, spare);
}

// A count from the environment is a whole number in bounds, or warned of
// and not used.
TEST(Program, ReadersFromTheEnvironment) {
  TempDir t;
  sample::WriteFile(t / "P.EXE", sample::MzImage({Hex("B4 4C CD 21"), {}, 0, 0, 600}));
  // The values lie just outside the bounds (0 and 257), have something before or after the digits,
  // are negative, or do not fit in 64 bits. Each must be refused as a whole: "12abc" may not pass
  // as 12.
  for (const char* value : {"12abc", "0", "257", "abc", " 4", "-1", "99999999999999999999"}) {
    SCOPED_TRACE(value);
    std::string out;
    // The quotes carry the blank in " 4" through to the program. Without them the shell would set
    // an empty value and try to run 4 as a command.
    const std::string cmd = std::string("PAKSCOUT_READERS='") + value + "' " + PAKSCOUT_DIR +
                            "/PAKSCOUT /R " + t.Path().string() + " 2>&1";
    // A bad value is only warned of: the listing is still made and the status stays 0.
    EXPECT_EQ(sample::RunShell(cmd, &out), 0);
    EXPECT_NE(out.find(std::string("pakscout: PAKSCOUT_READERS=") + value +
                       " is not a whole number from 1 to 256; the default "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("P.EXE\t600"), std::string::npos) << out;
  }
  // Both ends of the range are valid, and an empty value counts as not set, so none of these may
  // bring up the warning.
  for (const char* value : {"1", "256", "3", ""}) {  // empty: no value
    SCOPED_TRACE(value);
    std::string out;
    const std::string cmd = std::string("PAKSCOUT_READERS=") + value + " " + PAKSCOUT_DIR +
                            "/PAKSCOUT /R " + t.Path().string() + " 2>&1";
    EXPECT_EQ(sample::RunShell(cmd, &out), 0);
    EXPECT_EQ(out.find("PAKSCOUT_READERS"), std::string::npos) << out;
  }
}

// A reader that goes away ends the program quietly by SIGPIPE, also when
// it was started with SIGPIPE ignored.
TEST(Program, ClosedPipeEndsItQuietly) {
  TempDir t;
  // more than a pipe and the output buffer hold
  const std::string longer(40, 'N');
  // Each name has 53 characters, so 3000 of them come to about 159000 bytes, well above the 64 KB
  // that a Linux pipe holds by default. With less the program could finish before it noticed that
  // the reader had gone.
  for (int i = 0; i < 3000; ++i)
    sample::WriteFile(t / ("FILE" + longer + std::to_string(10000 + i) + ".COM"),
                      sample::Com(Hex("90"), 10));
  // An ignored signal stays ignored across exec, so in the second round the program starts with
  // SIGPIPE off and has to turn it back on itself.
  for (const char* trap : {"", "trap '' PIPE; "}) {
    SCOPED_TRACE(trap);
    // PIPESTATUS exists in bash and not in a plain sh, hence the inner shell. Its element 0 is the
    // status of the program and not that of head. The backslash before the dollar sign keeps the
    // outer shell from expanding it first.
    const std::string cmd =
        std::string("bash -c \"") + trap + PAKSCOUT_DIR + "/PAKSCOUT /L /A " + t.Path().string() +
        " | head -1 >/dev/null; echo \\${PIPESTATUS[0]}\" 2>" + (t / "err").string();
    std::string out;
    sample::RunShell(cmd, &out);
    // A shell reports death by a signal as 128 plus its number, here 128 + 13 = 141. A program
    // that took the closed pipe for a write error would end with status 3 and a message instead.
    EXPECT_EQ(out, std::to_string(128 + SIGPIPE) + "\n");
    std::ifstream e(t / "err");
    std::stringstream es;
    es << e.rdbuf();
    EXPECT_EQ(es.str(), "");
  }
}

}  // namespace
