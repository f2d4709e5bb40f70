// Names as the checker prints them and meets them: escaped so that no
// byte of a name reaches the terminal as a control, every name of a file
// listed, any depth walked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "scout/base/dos_names.h"
#include "scout/base/escape.h"
#include "scout/cli/cli_main.h"
#include "scout/report/listing.h"
#include "scout/sources/walker.h"
#include "tests/scout/run_cli.h"
#include "tests/scout/samples.h"

namespace {

using sample::Hex;
using sample::TempDir;
namespace fs = std::filesystem;

using Result = sample::CliResult;
using sample::RunCli;

// Does the text hold a byte a terminal takes as a control, other than the
// line ends and, where allowed, tabs?  C1 controls are looked for in their
// UTF-8 form as well as bare.
bool HasControl(const std::string& text, bool tabsAllowed) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b == '\n' || (b == '\t' && tabsAllowed)) continue;
    if (b < 0x20 || b == 0x7F ||
        (b >= 0x80 && b < 0xA0 && (i == 0 || static_cast<unsigned char>(text[i - 1]) < 0xC0)))
      return true;
    if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0)
      return true;
  }
  return false;
}

// printf '%b' turns the escapes back into the bytes.
std::string Unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
    } else if (s[i + 1] == '\\') {
      out += '\\';
      ++i;
    } else {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    }
  }
  return out;
}

// A program's extension in any case of its letters, and only of its
// letters: bytes one bit away from a letter or the dot are other names.
TEST(Names, ProgramExtensions) {
  const struct {
    std::string name;
    bool com, exe, sys;
  } cases[] = {
      {"A.COM", true, false, false},
      {"b.com", true, false, false},
      {"c.cOm", true, false, false},
      {".COM", true, false, false},
      {"D.EXE", false, true, false},
      {"e.ExE", false, true, false},
      {"F.SYS", false, false, true},
      {"g.sys", false, false, true},
      {"COM", false, false, false},
      {"H.CO", false, false, false},
      {"I.COMX", false, false, false},
      {"JCOM", false, false, false},
      {"K\x0e"
       "COM",
       false, false, false},              // 0x0e with 0x20 is the dot
      {"L.\x03OM", false, false, false},  // 0x03 with 0x20 is '#'
      {"M.\xe3OM", false, false, false},
      {"N.C\xcfM", false, false, false},
      {"O.E\x18"
       "E",
       false, false, false},  // 0x18 with 0x20 is '8'
      {"", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(scout::EscapeName(c.name));
    EXPECT_EQ(scout::NameIsCom(c.name), c.com);
    EXPECT_EQ(scout::NameIsExe(c.name), c.exe);
    EXPECT_EQ(scout::NameIsSys(c.name), c.sys);
  }
}

TEST(Names, EscapedForms) {
  struct E {
    const char* what;
    std::string raw;
    std::string shown;
  };
  const E cases[] = {
      {"plain", "PROG.EXE", "PROG.EXE"},
      {"UTF-8 kept", "\xC3\x84RGER\xE2\x82\xAC.COM", "\xC3\x84RGER\xE2\x82\xAC.COM"},
      {"CJK kept", "\xE6\xBC\xA2.COM", "\xE6\xBC\xA2.COM"},
      {"backslash doubled", "A\\B.COM", "A\\\\B.COM"},
      {"escape and bell", "T\033]0;pwned\007.COM", "T\\033]0;pwned\\007.COM"},
      {"tab and newline", "A\tB\nC", "A\\011B\\012C"},
      {"DEL", "X\x7F", "X\\177"},
      {"C1 CSI in UTF-8",
       "X\xC2\x9B"
       "2J",
       "X\\302\\2332J"},
      {"bare C1 byte",
       "X\x9B"
       "2J",
       "X\\2332J"},
      {"invalid UTF-8", "BAD\xFF\xC3.COM", "BAD\\377\\303.COM"},
      {"overlong slash", "A\xC0\xAF", "A\\300\\257"},
      {"surrogate", "A\xED\xA0\x80", "A\\355\\240\\200"},
      {"truncated", "A\xE2\x82", "A\\342\\202"},
      // characters that show nothing, or turn the text around, so that a
      // name could pose as another: escaped
      {"right-to-left override", "X\xE2\x80\xAEMOC.EXE", "X\\342\\200\\256MOC.EXE"},
      {"right-to-left isolate", "X\xE2\x81\xA7.EXE", "X\\342\\201\\247.EXE"},
      {"Arabic letter mark", "X\xD8\x9C.EXE", "X\\330\\234.EXE"},
      {"zero-width space", "GAME\xE2\x80\x8B.EXE", "GAME\\342\\200\\213.EXE"},
      {"zero-width joiner",
       "A\xE2\x80\x8D"
       "B",
       "A\\342\\200\\215B"},
      {"word joiner",
       "A\xE2\x81\xA0"
       "B",
       "A\\342\\201\\240B"},
      {"byte order mark", "\xEF\xBB\xBFSETUP.EXE", "\\357\\273\\277SETUP.EXE"},
      {"soft hyphen", "SET\xC2\xADUP.EXE", "SET\\302\\255UP.EXE"},
      {"Hangul filler", "A\xE3\x85\xA4.EXE", "A\\343\\205\\244.EXE"},
      {"line separator",
       "A\xE2\x80\xA8"
       "B",
       "A\\342\\200\\250B"},
      {"tag character", "A\xF3\xA0\x81\x81", "A\\363\\240\\201\\201"},
      {"variation selector", "A\xEF\xB8\x8F", "A\\357\\270\\217"},
      {"combining accent kept", "E\xCC\x81.COM", "E\xCC\x81.COM"},
      {"Arabic letters kept", "\xD8\xA8\xD8\xA7.COM", "\xD8\xA8\xD8\xA7.COM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string shown = scout::EscapeName(c.raw);
    EXPECT_EQ(shown, c.shown);
    EXPECT_FALSE(HasControl(shown, false));
    EXPECT_EQ(Unescape(shown), c.raw);
  }
}

TEST(Names, CellsOfPrintedText) {
  struct W {
    std::string text;
    std::size_t cells;
  };
  const W cases[] = {
      {"ABC", 3}, {"\xC3\x84", 1}, {"\xE6\xBC\xA2\xE5\xAD\x97", 4}, {"E\xCC\x81", 1}, {"", 0},
  };
  for (const auto& w : cases) EXPECT_EQ(scout::Cells(w.text), w.cells) << w.text;
}

// Hostile names in every place a name is printed: the listing, the folder
// headings, /R lines and the messages on standard error.
TEST(Names, NoControlReachesTheOutput) {
  TempDir t;
  const std::string hostile[] = {
      "T\033]0;pwned\007.COM",
      "\033[?1049h\033[2J.EXE",
      "TAB\tNL\n.COM",
      "C1\xC2\x9B"
      "31m.EXE",
      "B\xFF.COM",
  };
  const std::string folder = "F\033[2J\x9B";
  fs::create_directory(t / folder);
  for (const auto& n : hostile) {
    sample::WriteFile(t / folder / n, sample::Com(Hex("B4 4C CD 21")));
    ASSERT_EQ(::mkfifo((t / folder / ("P" + n)).c_str(), 0644), 0);  // reported on stderr
  }
  const std::string root = t.Path().string();
  struct C {
    std::vector<std::string> args;
    bool tabs;
  };
  const C cases[] = {
      {{root, "/L"}, false},
      {{root, "/L", "/V", "/N"}, false},
      {{root, "/L", "/R"}, true},
      {{root, "/L", "/R", "/V"}, true},
      {{root + "/" + folder + "/\033[5n.COM", root + "/" + folder + "/*.\033"},
       false},  // named, not there
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    Result r = RunCli(c.args);
    EXPECT_FALSE(HasControl(r.out, c.tabs)) << r.out;
    EXPECT_FALSE(HasControl(r.err, false)) << r.err;
    EXPECT_NE(r.err.size(), 0u);
  }
  // /R: one line a file, four fields with /V, and the path undoes to
  // the name
  Result r = RunCli({root, "/L", "/R", "/V", "/N", "/U"});
  std::istringstream in(r.out);
  std::vector<std::string> paths;
  for (std::string l; std::getline(in, l);) {
    EXPECT_EQ(std::count(l.begin(), l.end(), '\t'), 3) << l;
    paths.push_back(Unescape(l.substr(0, l.find('\t'))));
  }
  std::vector<std::string> expect;
  for (const auto& n : hostile) expect.push_back((t / folder / n).string());
  std::sort(paths.begin(), paths.end());
  std::sort(expect.begin(), expect.end());
  EXPECT_EQ(paths, expect);
}

// The paths a /R /N listing names, relative to `root`, in listing order.
std::vector<std::string> Listed(const fs::path& root, std::vector<std::string> args) {
  args.push_back("/R");
  args.push_back("/N");
  Result r = RunCli(args);
  std::vector<std::string> paths;
  std::istringstream in(r.out);
  for (std::string l; std::getline(in, l);)
    paths.push_back(fs::path(l.substr(0, l.find('\t'))).lexically_relative(root).string());
  return paths;
}

TEST(Names, EveryNameOfAFileIsALine) {
  TempDir t;
  fs::create_directories(t / "a/sub");
  sample::WriteFile(t / "a/X.COM", sample::Com(Hex("90")));
  fs::create_hard_link(t / "a/X.COM", t / "a/HARD.COM");
  fs::create_symlink("X.COM", t / "a/SOFT.COM");
  fs::create_directory_symlink("..", t / "a/sub/UP");  // a loop: not followed
  sample::WriteFile(t / "a/sub/Y.EXE", sample::Com(Hex("90")));
  auto p = [&](const std::string& s) { return (t / s).string(); };
  using V = std::vector<std::string>;
  struct C {
    const char* what;
    V args;
    V paths;
  };
  const C cases[] = {
      {"hard link and symbolic link", {p("a")}, {"a/HARD.COM", "a/SOFT.COM", "a/X.COM"}},
      {"with the subfolders, the loop not followed",
       {p("a"), "/L"},
       {"a/HARD.COM", "a/SOFT.COM", "a/X.COM", "a/sub/Y.EXE"}},
      {"named one by one",
       {p("a/X.COM"), p("a/HARD.COM"), p("a/SOFT.COM")},
       {"a/HARD.COM", "a/SOFT.COM", "a/X.COM"}},
      {"the same path twice",
       {p("a/X.COM"), p("a/./X.COM"), p("a")},
       {"a/X.COM", "a/HARD.COM", "a/SOFT.COM"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Listed(t.Path(), c.args), c.paths);
  }
}

// A chain of `depth` folders "d" under `root`, made and removed relative to
// open folders: its paths are longer than PATH_MAX.
class DeepTree {
 public:
  DeepTree(const fs::path& root, int depth) : root_(root), depth_(depth) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < depth && fd >= 0; ++i) {
      if (i == depth / 2) Put(fd, "MIDDLE.COM");
      ::mkdirat(fd, "d", 0755);
      int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
      ::close(fd);
      fd = next;
    }
    if (fd >= 0) Put(fd, "BOTTOM.EXE");
    ::close(fd);
  }
  // Down to the bottom, then up through "..", removing on the way.
  ~DeepTree() {
    int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY);
    int levels = 0;
    for (; levels < depth_ && fd >= 0; ++levels) {
      int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
      if (next < 0) break;
      ::close(fd);
      fd = next;
    }
    for (; fd >= 0; --levels) {
      ::unlinkat(fd, "BOTTOM.EXE", 0);
      ::unlinkat(fd, "MIDDLE.COM", 0);
      if (levels == 0) break;
      int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY);
      ::close(fd);
      fd = up;
      if (fd >= 0) ::unlinkat(fd, "d", AT_REMOVEDIR);
    }
    if (fd >= 0) ::close(fd);
  }

 private:
  static void Put(int fd, const char* name) {
    int f = ::openat(fd, name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const auto bytes = sample::Com(Hex("B4 4C CD 21"));
    if (f >= 0 && ::write(f, bytes.data(), bytes.size()) < 0) {
    }
    ::close(f);
  }
  fs::path root_;
  int depth_;
};

TEST(Names, TreesDeeperThanPathMax) {
  TempDir t;
  constexpr int kDepth = 10000;
  DeepTree tree(t.Path(), kDepth);
  Result r = RunCli({t.Path().string(), "/L", "/R", "/N"});
  EXPECT_EQ(r.status, scout::kListed) << r.err.substr(0, 300);
  EXPECT_TRUE(r.err.empty()) << r.err.substr(0, 300);
  const std::string root = t.Path().string();
  const auto slashes = [](const std::string& s) { return std::count(s.begin(), s.end(), '/'); };
  std::istringstream in(r.out);
  std::vector<std::string> names;  // and their depth below the root
  for (std::string l; std::getline(in, l);) {
    const std::string path = l.substr(0, l.find('\t'));
    names.push_back(path.substr(path.rfind('/') + 1) + " at " +
                    std::to_string(slashes(path) - slashes(root)));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"MIDDLE.COM at " + std::to_string(kDepth / 2 + 1),
                                             "BOTTOM.EXE at " + std::to_string(kDepth + 1)}));
}

}  // namespace
