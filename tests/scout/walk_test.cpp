// The tree walk on trees made to mislead it: links out of the tree and
// back into it, deep chains with many siblings, folders that cannot be
// searched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "scout/cli/cli_main.h"
#include "scout/report/listing.h"
#include "scout/sources/walker.h"
#include "tests/scout/samples.h"
#include "tests/scout/walk_into.h"

namespace {

namespace fs = std::filesystem;
using sample::Hex;
using sample::TempDir;

struct Walked {
  std::vector<std::string> paths;  // relative to the root, in walk order
  std::vector<std::string> errors;
  bool cut = false;  // the walk met more folders than the tree has
};

// Walks `words` with /A /L; more than `mostBatches` folders with files
// means the walk left the tree, and it is stopped there.
Walked WalkTree(const fs::path& root, std::vector<std::string> words, std::size_t mostBatches) {
  Walked w;
  std::vector<scout::Problem> errors;
  std::size_t batches = 0;
  sample::WalkInto(
      words, {true, true},
      [&](const scout::Batch& b) {
        if (++batches > mostBatches) {
          w.cut = true;
          return false;
        }
        std::vector<std::string> here;
        for (const auto& it : b.items)
          here.push_back(fs::path(b.PathOf(it)).lexically_relative(root).string());
        std::sort(here.begin(), here.end());
        w.paths.insert(w.paths.end(), here.begin(), here.end());
        return true;
      },
      errors);
  for (const auto& e : errors) w.errors.push_back(e.path + ": " + e.reason);
  return w;
}

// Links to folders met in the walk lead nowhere: not out of the tree (to
// the root, to /proc/self, to a folder beside the tree), not back into it.
// A batch's names are opened by their NUL: each must stay whole and
// ended across the blocks they are kept in, longer than a block too,
// after the batch has moved.
TEST(Walk, ABatchKeepsEveryNameWholeAndEnded) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < 700; ++i)
    names.push_back(std::string(i % 37, 'x') + std::to_string(i));
  names.push_back(std::string(5000, 'L'));  // more than a block
  names.push_back("");
  names.push_back("AFTER.EXE");
  scout::Batch batch;
  for (const std::string& n : names) batch.Add(n);
  const scout::Batch moved = std::move(batch);
  ASSERT_EQ(moved.items.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(moved.items[i].name, names[i]) << i;
    EXPECT_STREQ(moved.items[i].OpenPath(), names[i].c_str()) << i;
  }
}

TEST(Walk, LinksToFoldersAreNotFollowed) {
  TempDir t;
  const fs::path root = t / "tree";
  fs::create_directories(root / "a/b");
  fs::create_directories(t / "beside");
  for (const char* f : {"tree/A.EXE", "tree/a/B.EXE", "tree/a/b/C.EXE", "beside/OUT.EXE"})
    sample::WriteFile(t / f, sample::Com(Hex("90")));
  fs::create_symlink("A.EXE", root / "a/SOFT.EXE");  // a link to a file is a file
  struct L {
    const char* at;
    fs::path to;
  };
  const L links[] = {
      {"a/b/top", "/"},          {"a/self", "/proc/self"}, {"a/b/up", ".."},
      {"a/b/again", root / "a"}, {"out", t / "beside"},    {"a/b/root", root},
  };
  for (const auto& l : links) fs::create_directory_symlink(l.to, root / l.at);

  const std::vector<std::string> expected{"A.EXE", "a/B.EXE", "a/SOFT.EXE", "a/b/C.EXE"};
  Walked w = WalkTree(root, {root.string()}, 10);
  EXPECT_FALSE(w.cut);
  EXPECT_EQ(w.paths, expected);
  EXPECT_TRUE(w.errors.empty()) << w.errors[0];

  // a folder named on the command line is walked, link or not
  fs::create_directory_symlink(root, t / "named");
  Walked named = WalkTree(t / "named", {(t / "named").string()}, 10);
  EXPECT_FALSE(named.cut);
  EXPECT_EQ(named.paths, expected);
}

// A chain of folders "d" under `root`, with `siblings` folders at its
// bottom, each holding one program.  Returns the bottom folder's path.
std::string DeepChain(const fs::path& root, int depth, int siblings) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string path = root.string();
  for (int i = 0; i < depth && fd >= 0; ++i) {
    ::mkdirat(fd, "d", 0755);
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
    path += "/d";
  }
  const auto bytes = sample::Com(Hex("90"), 10);
  for (int s = 0; s < siblings && fd >= 0; ++s) {
    const std::string name = "s" + std::to_string(1000 + s);
    ::mkdirat(fd, name.c_str(), 0755);
    const int f = ::openat(fd, (name + "/P.COM").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (f >= 0 && ::write(f, bytes.data(), bytes.size()) < 0) ADD_FAILURE() << "write";
    ::close(f);
  }
  ::close(fd);
  return path;
}

// Opens of the folder `path` itself while `walk` runs, as the file
// system records them.
int OpensOf(const std::string& path, const std::function<void()>& walk) {
  const int in = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (in < 0 || ::inotify_add_watch(in, path.c_str(), IN_OPEN) < 0) {
    ADD_FAILURE() << "inotify: " << std::strerror(errno);
    return -1;
  }
  walk();
  int opens = 0;
  alignas(inotify_event) char buf[4096];
  for (ssize_t n; (n = ::read(in, buf, sizeof buf)) > 0;)
    for (char* p = buf; p < buf + n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(p);
      if ((e->mask & IN_OPEN) && e->len == 0) ++opens;  // the folder, not a name in it
      p += sizeof(inotify_event) + e->len;
    }
  ::close(in);
  return opens;
}

// Deep folders with many subfolders: each folder is opened once on the
// way down (and at most once more on the way back up), however many
// siblings wait below it.
TEST(Walk, DeepFoldersAreOpenedOnceWhateverTheSiblings) {
  TempDir t;
  constexpr int kDepth = 300, kSiblings = 40;
  const std::string bottom = DeepChain(t.Path(), kDepth, kSiblings);
  std::string middle = t.Path().string();
  for (int i = 0; i < kDepth / 2; ++i) middle += "/d";
  Walked w;
  auto walk = [&] { w = WalkTree(t.Path(), {t.Path().string()}, kSiblings + 1); };
  EXPECT_LE(OpensOf(bottom, walk), 2);
  EXPECT_LE(OpensOf(middle, walk), 2);
  ASSERT_EQ(w.paths.size(), static_cast<std::size_t>(kSiblings));
  EXPECT_TRUE(w.errors.empty()) << w.errors[0];
  const std::string firstSibling = w.paths.front();
  EXPECT_EQ(firstSibling.substr(firstSibling.size() - 11), "s1000/P.COM");
  EXPECT_EQ(std::count(firstSibling.begin(), firstSibling.end(), '/'), kDepth + 1);
}

// Runs the listing over `args` as the user `uid` (when we are root) and
// returns what it said on standard error.
std::string ErrorsAs(uid_t uid, const std::vector<std::string>& args) {
  auto run = [&] {
    std::ostringstream out, err;
    scout::Terminal term;
    scout::CliMain(args, out, err, term);
    return err.str();
  };
  if (::geteuid() != 0) return run();
  int pipeFd[2];
  if (::pipe(pipeFd) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFd[0]);
    if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(2);
    const std::string said = run();
    if (::write(pipeFd[1], said.data(), said.size()) < 0) ::_exit(3);
    ::_exit(0);
  }
  ::close(pipeFd[1]);
  std::string said;
  char buf[512];
  for (ssize_t n; (n = ::read(pipeFd[0], buf, sizeof buf)) > 0;)
    said.append(buf, static_cast<std::size_t>(n));
  ::close(pipeFd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) said += "child failed";
  return said;
}

// A name under a folder that cannot be searched: the reason is the
// folder's, not "No such file".
TEST(Walk, TheTrueReasonForANameThatCannotBeReached) {
  TempDir t;
  fs::permissions(t.Path(), fs::perms::owner_all | fs::perms::others_exec);
  fs::create_directory(t / "shut");
  sample::WriteFile(t / "shut/X.EXE", sample::Com(Hex("90")));
  // readable, not searchable: the name is seen, the file not reached
  const bool root = ::geteuid() == 0;
  fs::permissions(t / "shut",
                  root ? fs::perms::owner_all | fs::perms::others_read : fs::perms::owner_read);
  const std::string name = (t / "shut/X.EXE").string();
  using V = std::vector<std::string>;
  for (const V& args : {V{name}, V{name, "/L"}}) {
    SCOPED_TRACE(args.size() > 1 ? "/L" : "without /L");
    const std::string err = ErrorsAs(65534, args);
    EXPECT_EQ(err.rfind("pakscout: " + name + ": ", 0), 0u) << err;
    EXPECT_NE(err.find(std::strerror(EACCES)), std::string::npos) << err;
    EXPECT_EQ(err.find(std::strerror(ENOENT)), std::string::npos) << err;
  }
  fs::permissions(t / "shut", fs::perms::owner_all);
}

// The rules of a part, written the plain way: '*' any run, '?' one
// character, and the '?'s ending the part each one character or none.
bool PlainPart(std::string_view p, std::string_view s) {
  std::size_t optional = 0;
  while (optional < p.size() && p[p.size() - 1 - optional] == '?') ++optional;
  const std::string_view fixed = p.substr(0, p.size() - optional);
  // can[i][j]: fixed[i..] matches s[j..] with at most `optional` left over
  std::vector<std::vector<char>> can(fixed.size() + 1, std::vector<char>(s.size() + 1, 0));
  for (std::size_t j = 0; j <= s.size(); ++j) can[fixed.size()][j] = s.size() - j <= optional;
  for (std::size_t i = fixed.size(); i-- > 0;)
    for (std::size_t j = s.size() + 1; j-- > 0;) {
      const char pc = fixed[i];
      const bool one =
          j < s.size() && (pc == '?' || std::toupper(static_cast<unsigned char>(pc)) ==
                                            std::toupper(static_cast<unsigned char>(s[j])));
      can[i][j] =
          pc == '*' ? can[i + 1][j] || (j < s.size() && can[i][j + 1]) : one && can[i + 1][j + 1];
    }
  return can[0][0];
}

bool PlainMatch(std::string_view p, std::string_view s) {
  auto split = [](std::string_view x) {
    const std::size_t dot = x.rfind('.');
    return dot == std::string_view::npos
               ? std::pair<std::string_view, std::string_view>{x, {}}
               : std::pair<std::string_view, std::string_view>{x.substr(0, dot), x.substr(dot + 1)};
  };
  const auto [pb, pe] = split(p);
  const auto [sb, se] = split(s);
  return PlainPart(pb, sb) && PlainPart(pe, se);
}

// Patterns and names longer than a word of states, with runs of '*' and
// '?' anywhere: the same answers as the plain rules.
TEST(Walk, PatternsMatchAsThePlainRulesSay) {
  std::uint32_t seed = 19;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  const char patternChars[] = {'A', 'b', '?', '*', '.', 'C'};
  const char nameChars[] = {'a', 'B', 'c', '.', '*'};
  for (int round = 0; round < 3000; ++round) {
    std::string p, s;
    const unsigned pl = next() % (round % 10 == 0 ? 200 : 12),
                   sl = next() % (round % 7 == 0 ? 200 : 12);
    for (unsigned i = 0; i < pl; ++i) p += patternChars[next() % sizeof patternChars];
    for (unsigned i = 0; i < sl; ++i) s += nameChars[next() % sizeof nameChars];
    ASSERT_EQ(scout::DosMatch(p, s), PlainMatch(p, s)) << "'" << p << "' '" << s << "'";
  }
}

// Long patterns against long names (archive members may have them):
// the work grows with name times pattern over 64, not with the square of
// the '?'s that end a part.
TEST(Walk, LongPatternsAgainstLongNames) {
  const std::string q(60000, '?'), a(60000, 'A');
  struct C {
    std::string pattern, name;
    bool match;
  };
  const C cases[] = {
      {q, a, true},
      {q, a + "A", false},
      {q + ".EXE", a + ".exe", true},
      {"*" + std::string(30000, 'A') + "B", a, false},
      {"*" + std::string(30000, 'A') + "B", a + "B", true},
      {std::string(30000, '*') + "?", a, true},
      {"*" + std::string(100, '?') + "*", std::string(99, 'X'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern.substr(0, 40) + " " + c.name.substr(0, 40));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(scout::DosMatch(c.pattern, c.name), c.match);
  }
}

}  // namespace
