// The listing: examines the files a walk yields, filters, sorts and prints
// them, and adds the totals.
//
// The report's one way to fail: what could not be read is a Problem,
// told and counted by ProblemReport (problem_report.h), also for a row
// whose verdict says it is not readable; a step that can fail returns a
// Failure (failure.h): why, or nothing; output fails as a stream does
// (its state, and FdOutBuf::Error() for the errno).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "scout/base/source.h"
#include "scout/detect/analyser.h"
#include "scout/report/listing_options.h"
#include "scout/sources/problem.h"

namespace scout {

struct Row {
  std::string name;  // raw bytes; escaped when printed
  std::string path;
  std::uint64_t size = 0;
  timespec mtime{};
  bool haveStat = false;  // size and mtime are known
  Verdict verdict;
  bool misnamed = false;
  std::string unpacked;  // with /X: "unpacked to ..." or "not unpacked: ..."
  // a member of an archive: the archive on disk, and the member's path in
  // it ("SETUP/INSTALL.EXE", "INNER.ZIP:X.EXE"); both "" for a file
  std::string archive, member;
};

// The verdict texts of one folder's rows, each kept once; safe to use
// from the readers at once.
class VerdictTexts {
 public:
  const std::string* Keep(std::string text);
  void Clear();

 private:
  std::mutex mutex_;
  std::unordered_set<std::string> texts_;
  // which texts these are: new for every object and every Clear(), so
  // that a reader's cached text is never one freed since
  std::atomic<unsigned long> generation_{NextGeneration()};
  static unsigned long NextGeneration();
};

// A row as it waits for its folder to be sorted and listed: the parts of
// its line and what the filters and the totals look at, a hundred-odd
// bytes whatever the verdict.
struct ListedRow {
  // Raw bytes; escaped when printed.  A file of a folder leaves `name`
  // empty and points `nameIn` at its name in the folder's batch, which
  // outlives its rows: one copy of the name a file fewer.
  std::string name;
  std::string_view nameIn;
  std::string path;                       // kept where it is printed: with /R, or when not readable
  const std::string* verdict = nullptr;   // the escaped verdict text, in a VerdictTexts
  const std::string* unpacked = nullptr;  // with /X, Row::unpacked, in the same
  const std::string* json = nullptr;      // with --json, its object, in the same
  const std::string* reason = nullptr;    // not readable: why, raw, in the same
  std::uint64_t size = 0;
  timespec mtime{};
  Kind kind = Kind::NotExecutable;
  Packer packer = Packer::None;
  bool selfExtracting = false;
  bool misnamed = false;
  bool haveStat = false;

  std::string_view Name() const { return nameIn.data() ? nameIn : std::string_view(name); }
};

// With /V the verdict text tells the evidence too.
ListedRow Listed(Row&& row, const Options& opt, VerdictTexts& texts);

// Analyses the bytes of one entry, wherever they come from (a file, a
// member of an archive).  `name` decides COM or EXE.
Row ExamineSource(const Source& src, std::string_view name);

// Opens (without blocking, and only regular files) and analyses one file.
// `type` is the folder's d_type for it, DT_UNKNOWN when not known;
// `known`, when given, what a stat of it said already; `notice`, when
// given, is told before a read waits for the disk.
Row Examine(int dirfd, const std::string& openPath, const std::string& name, unsigned char type = 0,
            const struct stat* known = nullptr, DiskWaitNotice* notice = nullptr);
// The same into `row`, which is left unnamed: for a caller that keeps the
// name where the row's users find it; without `evidence`, the verdict's
// evidence may be left out (what /V and --json alone show).
void ExamineUnnamed(int dirfd, const char* openPath, std::string_view name, unsigned char type,
                    const struct stat* known, DiskWaitNotice* notice, bool evidence, Row& row);

// Does the row pass /C, /Cx, /U and /M?  Rows that could not be read
// pass only when there is no filter.
bool Wanted(const ListedRow& row, const Options& opt);
bool Wanted(const Row& row, const Options& opt);

void SortRows(std::vector<ListedRow>& rows, SortKey key);

struct Totals {
  std::uint64_t lookedAt = 0;
  std::uint64_t compressed = 0;
  std::array<std::uint64_t, kPackerCount> byPacker{};
  std::uint64_t uncompressed = 0;
  std::uint64_t selfExtracting = 0;
  std::uint64_t notExecutable = 0;
  std::uint64_t damaged = 0;
  std::uint64_t misnamed = 0;
  std::uint64_t unreadable = 0;
  std::uint64_t listed = 0;
  std::uint64_t archivesOpened = 0;  // with /Z
  std::uint64_t archivesUnreadable = 0;

  // A row as it is listed or filtered out.
  void Add(const ListedRow& row);
  // Problems that no row stands for.
  void Add(Problem::Of of, std::uint64_t count = 1);
};

// The printed forms; names and paths escaped, so no line holds a control
// byte, whatever the names.
std::string FileLine(const ListedRow& row, const Options& opt, std::size_t nameCells);
std::string FileLine(const Row& row, const Options& opt, std::size_t nameCells);
std::string HeadingLine(const Options& opt, std::size_t nameCells);
std::size_t NameColumn(const std::vector<ListedRow>& rows);
std::size_t NameColumn(const std::vector<Row>& rows);

// What the terminal side offers; tests replace the key reader.
struct Terminal {
  bool stdoutIsTty = false;
  // Waits for one key; returns it, or -1 when no key can be read.
  std::function<int()> readKey;
  // The errno of the last failed write to standard output (0: unknown).
  std::function<int()> writeErrno;
  // Files examined at once (1: one after the other).
  unsigned readers = 1;
  // Where a long run's progress line may go: standard error when it is a
  // terminal, -1 when not.  It is drawn only where the listing does not
  // go to the same terminal (or is only the totals), once the run has
  // lasted `progressDelayMs`.
  int progressFd = -1;
  int progressDelayMs = 1000;
};

// Reads one key from /dev/tty in raw mode (Ctrl-C is a key, 3) and
// restores the mode, also when a signal ends the program meanwhile.
int ReadKeyFromTty();

inline constexpr int kPageLines = 25;

inline constexpr int kListed = 0;
inline constexpr int kNothingMatched = 1;
inline constexpr int kUsageError = 2;
inline constexpr int kWriteFailed = 3;
inline constexpr int kNotAllRead = 4;

// Runs a parsed command line; returns the exit status: kListed,
// kNothingMatched, kWriteFailed (the listing could not be written), or
// kNotAllRead (something could not be read or named nothing; the
// listing of the rest is whole).
int Run(const Options& opt, std::ostream& out, std::ostream& err, const Terminal& term);

}  // namespace scout
