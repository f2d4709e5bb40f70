#include "scout/report/listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <thread>
#include <utility>

#include "scout/base/ending_signals.h"
#include "scout/base/escape.h"
#include "scout/base/features.h"
#include "scout/base/parallel.h"
#include "scout/base/unique_fd.h"
#include "scout/report/archive_listing.h"
#include "scout/report/failure.h"
#include "scout/report/folder_pipeline.h"
#include "scout/report/json_lines.h"
#include "scout/report/problem_report.h"
#include "scout/report/progress_line.h"
#include "scout/report/unpack_output.h"
#include "scout/sources/files_from.h"
#include "scout/sources/walker.h"

namespace scout {

namespace {

// std::toupper of each byte, looked up: sorting a folder compares each
// name many times.
const std::array<int, 256>& UpperOf() {
  static const std::array<int, 256> table = [] {
    std::array<int, 256> t{};
    for (std::size_t c = 0; c < t.size(); ++c) t[c] = std::toupper(static_cast<int>(c));
    return t;
  }();
  return table;
}

int CompareNocase(std::string_view a, std::string_view b) {
  const std::array<int, 256>& upper = UpperOf();
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const int ca = upper[static_cast<unsigned char>(a[i])];
    const int cb = upper[static_cast<unsigned char>(b[i])];
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b);
}

bool NameLess(const ListedRow& a, const ListedRow& b) {
  return CompareNocase(a.Name(), b.Name()) < 0;
}

std::string DateTime(const timespec& t) {
  // the files of a folder are often of one second: its text is kept
  thread_local time_t lastSecs = 0;
  thread_local std::string last;
  if (!last.empty() && lastSecs == t.tv_sec) return last;
  char buf[32];
  std::tm tm{};
  time_t secs = t.tv_sec;
  if (!localtime_r(&secs, &tm) || std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm) == 0)
    return "?";
  lastSecs = secs;
  last = buf;
  return last;
}

// The verdict may quote bytes of the file (a version text): escaped too.
// With /V, what named the packer or made the file count as packed; a
// section name in it is the file's own bytes, escaped like a name.
std::string VerdictText(const Row& row, bool verbose = false) {
  std::string s = Describe(row.verdict);
  if (verbose && !row.verdict.evidence.empty()) s += " [evidence: " + row.verdict.evidence + "]";
  s = EscapeName(s);
  if (row.misnamed)
    s += row.verdict.mzContent ? " [misnamed: EXE named .COM]" : " [misnamed: not an EXE]";
  return s;
}

constexpr int kCtrlC = 3;  // read as a key: the prompt reads with ISIG off

// Counts printed lines and pauses every kPageLines when asked to.
class Pager {
 public:
  Pager(std::ostream& out, bool on, const std::function<int()>& key)
      : out_(out), on_(on && key), key_(key) {}

  // Writes one line; false once the user asked to stop.  The totals are
  // written with `finalPart`: stopping there only ends the pausing.
  bool Line(const std::string& text, bool finalPart = false) {
    if (stopped_ && !finalPart) return false;
    out_ << text << '\n';
    if (on_ && ++count_ % kPageLines == 0) {
      out_ << "-- more -- (any key, q to stop)" << std::flush;
      int k = key_();
      out_ << "\r                                \r";
      if (k < 0 || k == 'q' || k == 'Q' || k == 27 || k == kCtrlC) {
        if (!finalPart) cut_ = true;
        stopped_ = true;
        if (finalPart) on_ = false;
      }
    }
    return finalPart || !stopped_;
  }

  // The user stopped the listing before its end.
  bool Cut() const { return cut_; }
  bool Stopped() const { return stopped_; }

 private:
  std::ostream& out_;
  bool on_;
  const std::function<int()>& key_;
  long count_ = 0;
  bool stopped_ = false;
  bool cut_ = false;
};

// Pads to `w` terminal cells.
std::string PadRight(std::string s, std::size_t w) {
  const std::size_t n = Cells(s);
  if (n < w) s.append(w - n, ' ');
  return s;
}

std::string PadLeft(std::string s, std::size_t w) {
  if (s.size() < w) s.insert(0, w - s.size(), ' ');
  return s;
}

void PrintTotals(const Totals& t, Pager& pager, bool cut, bool archives) {
  auto line = [&](const std::string& label, std::uint64_t n) {
    pager.Line(PadRight(label, 24) + PadLeft(std::to_string(n), 8), true);
  };
  pager.Line("Totals", true);
  line("  files looked at", t.lookedAt);
  line("  compressed", t.compressed);
  for (int p = 1; p < kPackerCount; ++p)
    if (t.byPacker[static_cast<std::size_t>(p)] != 0)
      line("    " + std::string(PackerName(static_cast<Packer>(p))),
           t.byPacker[static_cast<std::size_t>(p)]);
  line("  self-extracting", t.selfExtracting);
  line("  uncompressed", t.uncompressed);
  line("  not executables", t.notExecutable);
  line("  damaged", t.damaged);
  line("  misnamed", t.misnamed);
  line("  not readable", t.unreadable);
  line("  files listed", t.listed);
  if (archives) {
    line("  archives opened", t.archivesOpened);
    line("  archives not readable", t.archivesUnreadable);
  }
  if (cut)
    pager.Line("Listing cut short at a pause: the totals count the files up to there.", true);
}

}  // namespace

namespace {

bool ExecutableKind(Kind k) {
  Verdict v;
  v.kind = k;
  return v.Executable();
}

}  // namespace

void Totals::Add(const ListedRow& row) {
  if (row.kind == Kind::Unreadable) {
    Add(Problem::Of::Entry);
    return;
  }
  ++lookedAt;
  if (row.misnamed) ++misnamed;
  if (row.kind == Kind::Damaged) {
    ++damaged;
  } else if (!ExecutableKind(row.kind)) {
    ++notExecutable;
  } else if (row.selfExtracting) {
    ++selfExtracting;
  } else if (row.packer != Packer::None) {
    ++compressed;
    ++byPacker[static_cast<std::size_t>(row.packer)];
  } else {
    ++uncompressed;
  }
}

void Totals::Add(Problem::Of of, std::uint64_t count) {
  if (of == Problem::Of::Archive) {
    archivesUnreadable += count;
    return;
  }
  lookedAt += count;
  unreadable += count;
}

const std::string* VerdictTexts::Keep(std::string text) {
  // a reader's files mostly get the verdict its last one got: that one
  // is found without the lock
  thread_local const std::string* last = nullptr;
  thread_local unsigned long lastGeneration = 0;
  if (lastGeneration == generation_.load(std::memory_order_acquire) && *last == text) return last;
  const std::lock_guard<std::mutex> lock(mutex_);
  last = &*texts_.insert(std::move(text)).first;
  lastGeneration = generation_.load(std::memory_order_relaxed);
  return last;
}

void VerdictTexts::Clear() {
  const std::lock_guard<std::mutex> lock(mutex_);
  texts_.clear();
  generation_.store(NextGeneration(), std::memory_order_release);
}

unsigned long VerdictTexts::NextGeneration() {
  static std::atomic<unsigned long> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

namespace {

JsonEntry JsonEntryOf(const Row& row) {
  JsonEntry e;
  e.path = row.member.empty() ? row.path : row.archive;
  e.member = row.member;
  e.haveStat = row.haveStat;
  e.size = row.size;
  e.mtime = row.mtime;
  e.verdict = &row.verdict;
  e.misnamed = row.misnamed;
  e.unpacked = row.unpacked;
  return e;
}

}  // namespace

ListedRow Listed(Row&& row, const Options& opt, VerdictTexts& texts) {
  ListedRow l;
  l.kind = row.verdict.kind;
  l.packer = row.verdict.packer;
  l.selfExtracting = row.verdict.SelfExtracting();
  l.misnamed = row.misnamed;
  l.haveStat = row.haveStat;
  l.size = row.size;
  l.mtime = row.mtime;
  // with /T only what is not readable is printed, on standard error
  if (!opt.totalsOnly || l.kind == Kind::Unreadable)
    l.verdict = texts.Keep(VerdictText(row, opt.verbose));
  if (opt.json && !opt.totalsOnly) l.json = texts.Keep(JsonLine(JsonEntryOf(row)));
  if (!row.unpacked.empty()) l.unpacked = texts.Keep(std::move(row.unpacked));
  l.name = std::move(row.name);
  if (l.kind == Kind::Unreadable) l.reason = texts.Keep(std::move(row.verdict.detail));
  if (opt.redirect || l.kind == Kind::Unreadable) l.path = std::move(row.path);
  return l;
}

namespace {

// Fills `row` in place: a row is eleven strings, and moving it costs.
// `name` decides COM or EXE.
void ExamineInto(const Source& src, std::string_view name, bool evidence, Row& row) {
  row.size = src.Size();
  AnalyseOptions ao;
  ao.comName = NameIsCom(name);
  ao.exeName = NameIsExe(name);
  ao.sysName = NameIsSys(name);
  ao.evidence = evidence;
  AnalyseInto(src, ao, row.verdict);
  row.misnamed = Misnamed(name, row.verdict);
}

}  // namespace

Row ExamineSource(const Source& src, std::string_view name) {
  Row row;
  row.name = name;
  ExamineInto(src, name, true, row);
  return row;
}

namespace {

void MarkNotReadable(Row& row, std::string why) {
  row.verdict = Verdict{};
  row.verdict.kind = Kind::Unreadable;
  row.verdict.detail = std::move(why);
  row.misnamed = false;
}

// The type first: opening a FIFO would release a writer waiting on it
// (and closing it again kill that writer), opening a device may do
// anything.  Only regular files are opened.  The folder's listing tells
// the type of most entries; others are asked for, once.
Failure RegularFirst(int dirfd, const char* openPath, const struct stat* known, Row& row,
                     struct stat& st) {
  if (known) {
    st = *known;
  } else if (::fstatat(dirfd, openPath, &st, 0) != 0) {
    return std::strerror(errno);
  }
  row.haveStat = true;
  row.mtime = st.st_mtim;
  if (S_ISDIR(st.st_mode)) return "is a folder";
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  return std::nullopt;
}

// Why the file cannot be examined, or nothing once `row` is examined.
Failure ExamineFile(int dirfd, const char* openPath, std::string_view name, unsigned char type,
                    const struct stat* known, DiskWaitNotice* notice, bool evidence, Row& row) {
  struct stat st {};
  if (type != DT_REG)
    if (Failure f = RegularFirst(dirfd, openPath, known, row, st)) return f;
  const UniqueFd fd(::openat(dirfd, openPath, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.Valid()) return std::strerror(errno);
  // the name may have been given to something else in between
  struct stat fst {};
  if (::fstat(fd.Get(), &fst) != 0) return std::strerror(errno);
  row.haveStat = true;
  row.mtime = fst.st_mtim;
  if (!S_ISREG(fst.st_mode) ||
      (type != DT_REG && (fst.st_dev != st.st_dev || fst.st_ino != st.st_ino)))
    return "changed while being looked at";
  ExamineInto(FdSource(fd.Get(), static_cast<std::uint64_t>(fst.st_size), notice), name, evidence,
              row);
  return std::nullopt;
}

}  // namespace

Row Examine(int dirfd, const std::string& openPath, const std::string& name, unsigned char type,
            const struct stat* known, DiskWaitNotice* notice) {
  Row row;
  row.name = name;
  ExamineUnnamed(dirfd, openPath.c_str(), name, type, known, notice, true, row);
  return row;
}

void ExamineUnnamed(int dirfd, const char* openPath, std::string_view name, unsigned char type,
                    const struct stat* known, DiskWaitNotice* notice, bool evidence, Row& row) {
  if (Failure f = ExamineFile(dirfd, openPath, name, type, known, notice, evidence, row))
    MarkNotReadable(row, std::move(*f));
}

bool Wanted(const ListedRow& row, const Options& opt) {
  const bool filtered = opt.misnamed || opt.compressed || opt.uncompressed;
  if (row.kind == Kind::Unreadable) return !filtered;  // reported on standard error either way
  if (opt.misnamed && !row.misnamed) return false;
  const bool compressed = row.packer != Packer::None;
  if (opt.compressed) {
    if (!compressed) return false;
    if (opt.only.any() && !opt.only.test(static_cast<std::size_t>(row.packer))) return false;
  }
  // a self-extracting archive is neither compressed nor plain
  if (opt.uncompressed) return ExecutableKind(row.kind) && !compressed && !row.selfExtracting;
  return true;
}

bool Wanted(const Row& row, const Options& opt) {
  ListedRow l;
  l.kind = row.verdict.kind;
  l.packer = row.verdict.packer;
  l.selfExtracting = row.verdict.SelfExtracting();
  l.misnamed = row.misnamed;
  return Wanted(l, opt);
}

void SortRows(std::vector<ListedRow>& rows, SortKey key) {
  switch (key) {
    case SortKey::Name:
      std::sort(rows.begin(), rows.end(), NameLess);
      break;
    case SortKey::Size:
      std::sort(rows.begin(), rows.end(), [](const ListedRow& a, const ListedRow& b) {
        if (a.size != b.size) return a.size < b.size;
        return NameLess(a, b);
      });
      break;
    case SortKey::Date:
      std::sort(rows.begin(), rows.end(), [](const ListedRow& a, const ListedRow& b) {
        if (a.mtime.tv_sec != b.mtime.tv_sec) return a.mtime.tv_sec < b.mtime.tv_sec;
        if (a.mtime.tv_nsec != b.mtime.tv_nsec) return a.mtime.tv_nsec < b.mtime.tv_nsec;
        return NameLess(a, b);
      });
      break;
  }
}

namespace {

// The terminal while a key is read in raw mode, for the signal handler.
volatile sig_atomic_t gTty = -1;
termios gSaved{};
constexpr int kRestoreSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// A signal while the terminal is raw: give the terminal back its mode,
// then die of the signal as if we had not caught it.
extern "C" void RestoreTtyAndReraise(int sig) {
  if (gTty >= 0) ::tcsetattr(gTty, TCSANOW, &gSaved);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
}

}  // namespace

int ReadKeyFromTty() {
  const UniqueFd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!tty.Valid()) return -1;
  const int fd = tty.Get();
  termios saved{};
  if (::tcgetattr(fd, &saved) != 0) return -1;
  gSaved = saved;
  gTty = fd;
  struct sigaction restore {};
  restore.sa_handler = RestoreTtyAndReraise;
  ::sigemptyset(&restore.sa_mask);
  for (int sig : kRestoreSignals) ::sigaddset(&restore.sa_mask, sig);
  struct sigaction old[std::size(kRestoreSignals)];
  for (std::size_t i = 0; i < std::size(kRestoreSignals); ++i)
    ::sigaction(kRestoreSignals[i], &restore, &old[i]);

  // Without ISIG, Ctrl-C comes as a key (3) and stops the listing like q.
  termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  int key = -1;
  if (::tcsetattr(fd, TCSANOW, &raw) == 0) {
    unsigned char c = 0;
    ssize_t n;
    do n = ::read(fd, &c, 1);
    while (n < 0 && errno == EINTR);
    if (n == 1) key = c;
    ::tcsetattr(fd, TCSANOW, &saved);
  }
  for (std::size_t i = 0; i < std::size(kRestoreSignals); ++i)
    ::sigaction(kRestoreSignals[i], &old[i], nullptr);
  gTty = -1;
  return key;
}

namespace {

// The cells of the name as printed; a name of printable ASCII, the most,
// without escaping it first: a cell a byte, two for a backslash.
std::size_t NameCells(std::string_view name) {
  std::size_t cells = 0;
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x7F) return Cells(EscapeName(name));
    cells += b == '\\' ? 2 : 1;
  }
  return cells;
}

}  // namespace

std::size_t NameColumn(const std::vector<ListedRow>& rows) {
  std::size_t w = 4;  // "Name"
  for (const ListedRow& r : rows)
    w = std::max(w, NameCells(r.Name()));  // the longest name sets the column
  return w;
}

std::size_t NameColumn(const std::vector<Row>& rows) {
  std::size_t w = 4;
  for (const Row& r : rows) w = std::max(w, NameCells(r.name));
  return w;
}

std::string HeadingLine(const Options& opt, std::size_t nameCells) {
  std::string head = PadRight("Name", nameCells) + "  " + PadLeft("Size", 12);
  if (opt.verbose) head += "  " + PadRight("Date       Time", 19);
  return head + "  Verdict";
}

std::string FileLine(const ListedRow& r, const Options& opt, std::size_t nameCells) {
  const bool sized = r.haveStat && r.kind != Kind::Unreadable;
  const std::string size = sized ? std::to_string(r.size) : "-";
  const std::string when = r.haveStat ? DateTime(r.mtime) : std::string("-");
  if (opt.redirect) {
    std::string l = EscapeName(r.path) + '\t' + size;
    if (opt.verbose) l += '\t' + when;
    l += '\t' + *r.verdict;
    if (r.unpacked) l += '\t' + EscapeName(*r.unpacked);
    return l;
  }
  std::string l = PadRight(EscapeName(r.Name()), nameCells) + "  " + PadLeft(size, 12);
  if (opt.verbose) l += "  " + PadRight(when, 19);
  l += "  " + *r.verdict;
  if (r.unpacked) l += "; " + EscapeName(*r.unpacked);
  return l;
}

std::string FileLine(const Row& r, const Options& opt, std::size_t nameCells) {
  VerdictTexts texts;
  return FileLine(Listed(Row(r), opt, texts), opt, nameCells);
}

namespace {

unsigned ReadersFor(const Terminal& term) { return term.readers == 0 ? 1 : term.readers; }

// The walk's side of the pipeline: each folder with a descriptor of its
// own, so that the walk can go on while its files are read.
class Feeder final : public WalkVisitor {
 public:
  explicit Feeder(FolderPipeline& pipeline) : pipeline_(pipeline) {}

  bool OnBatch(Batch&& batch) override {
    auto f = std::make_unique<FolderWork>();
    f->batch = std::move(batch);
    if (f->batch.dirfd != AT_FDCWD && pipeline_.MayOwnDescriptor()) {
      f->own = UniqueFd(::fcntl(f->batch.dirfd, F_DUPFD_CLOEXEC, 0));
      if (f->own.Valid()) f->batch.dirfd = f->own.Get();
    }
    return pipeline_.Push({std::move(f), {}});
  }

  void OnProblem(const Problem& p) override { pipeline_.Push({nullptr, p}); }

 private:
  FolderPipeline& pipeline_;
};

// One run of the listing: what its folders share, and a named step for
// each thing done with a folder's batch.
class ListingRun {
 public:
  ListingRun(const Options& opt, std::ostream& out, std::ostream& err, const Terminal& term,
             ProgressLine& progress)
      : opt_(opt),
        progress_(progress),
        out_(out),
        err_(err),
        problems_(err, totals_),
        pager_(out, opt.pause && !opt.json && term.stdoutIsTty, term.readKey),
        readers_(ReadersFor(term)),
        // archives are read and inflated on the cores there are, at most
        archiveReaders_(opt.archives ? std::min(readers_, Cores()) : 1),
        unpackOutput_(opt.unpackFolder) {}

  void Heading() {
    if (opt_.redirect || opt_.json) return;
    pager_.Line("PAKSCOUT -- lists executables, tells compressed ones from uncompressed ones");
    pager_.Line("");
  }

  // Walks the patterns (when `walk`) on a thread of its own, the readers
  // examine, and the steps are written here, in the walk's order.  With
  // /X the readers keep to the folder being written, so that the files
  // it writes are as they would be one folder after the other.
  void ListAll(const std::vector<std::string>& patterns, const WalkOptions& wo, bool walk) {
    FolderPipeline pipeline(readers_, Cores(), opt_.unpack ? 1 : FolderPipeline::kMostSteps,
                            [this](FolderWork& f, std::size_t i, DiskWaitNotice* notice) {
                              ExamineItem(f, i, notice);
                            });
    Feeder feeder(pipeline);
    const sigset_t ending = EndingSignals();
    sigset_t old;
    ::pthread_sigmask(SIG_BLOCK, &ending, &old);
    std::thread walker([&] {
      if (walk) Walk(patterns, wo, feeder);
      pipeline.Close();
    });
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    while (std::optional<WalkStep> step = pipeline.Next()) {
      if (!step->folder)
        OnProblem(step->problem);
      else if (!OnFolder(*step->folder))
        pipeline.Stop();
    }
    walker.join();
  }

 private:
  // One folder's files, examined; false stops the walk.
  bool OnFolder(FolderWork& f) {
    if (!out_) return false;  // nowhere to write: stop looking
    const Batch& batch = f.batch;
    rows_ = std::move(f.rows);
    texts_ = &f.texts;
    if (opt_.archives)
      ExpandArchives(batch, opt_, rows_, totals_, problems_, archiveReaders_, *texts_);
    if (opt_.unpack) NoteMembers();
    KeepWanted();
    if (opt_.totalsOnly) {
      CountUnlisted();
      return true;
    }
    if (rows_.empty()) return true;
    SortRows(rows_, opt_.sort);
    if (opt_.json) return ListJson();
    return opt_.redirect ? ListRedirected() : ListFolder(batch);
  }

  // What the walk could not get at, told as it comes; with --json an
  // object of its own, as no row stands for it.
  void OnProblem(const Problem& p) {
    problems_.Tell(p);
    if (opt_.json && !opt_.totalsOnly) {
      JsonEntry entry;
      entry.path = p.path;
      entry.error = p.reason;
      pager_.Line(JsonLine(entry));
    }
  }

 public:
  // The totals, the flush and the exit status.
  int Finish(const Terminal& term) {
    if (opt_.json)
      pager_.Line(JsonTotalsLine(totals_, opt_.archives), true);
    else if (!opt_.redirect || opt_.totalsOnly)
      PrintTotals(totals_, pager_, pager_.Cut(), opt_.archives);
    out_.flush();
    if (!out_) {
      const int e = term.writeErrno ? term.writeErrno() : 0;
      err_ << "pakscout: the listing could not be written: "
           << (e ? std::strerror(e) : "write error") << '\n';
      return kWriteFailed;
    }
    if (!problems_.AllRead()) return kNotAllRead;
    return totals_.listed > 0 ? kListed : kNothingMatched;
  }

 private:
  // One file of a folder, by one of the readers; its row in the folder's
  // order.
  void ExamineItem(FolderWork& f, std::size_t i, DiskWaitNotice* notice) {
    const Batch& batch = f.batch;
    const WalkItem& item = batch.items[i];
    Row row;  // named by the batch's item, which outlives the row
    ExamineUnnamed(batch.dirfd, item.OpenPath(), item.name, item.type,
                   item.status ? &*item.status : nullptr, notice, opt_.verbose || opt_.json, row);
    progress_.Count(row.size);
    // the path is built only where it is printed or written by
    if (opt_.redirect || opt_.json || opt_.unpack || row.verdict.kind == Kind::Unreadable)
      row.path = batch.PathOf(item);
    if (opt_.unpack) Unpack(batch.dirfd, item, row);
    f.rows[i] = Listed(std::move(row), opt_, f.texts);
    f.rows[i].nameIn = item.name;
  }

  // /X leaves the members of archives as they are for now: the rows the
  // archives put in place of their own say so.
  void NoteMembers() {
    for (ListedRow& row : rows_) {
      if (!row.unpacked && Eligible(row.kind, row.packer) && Wanted(row, opt_))
        row.unpacked = texts_->Keep("not unpacked: members of archives are not unpacked");
    }
  }

  static bool Eligible(Kind kind, Packer packer) {
    return packer != Packer::None && (kind == Kind::DosExe || kind == Kind::DosCom);
  }

  // /X: the DOS programs a packer made that the listing shows; the name
  // below the folder is the path as listed where it stays below it.
  void Unpack(int dirfd, const WalkItem& item, Row& row) {
    if (!Eligible(row.verdict.kind, row.verdict.packer) || !Wanted(row, opt_)) return;
    if (row.verdict.packer == Packer::Upx) {
      row.unpacked = "not unpacked: UPX's own upx -d undoes it";
      return;
    }
    const std::string name = UnpackName(row.path, std::string(item.name));
    row.unpacked = name.empty() ? "not unpacked: the name would leave " + opt_.unpackFolder
                                : unpackOutput_.Write(dirfd, item.OpenPath(), name);
  }

  // Reports the unreadable rows and keeps those the filters pass, in
  // place; the rest count as looked at.
  void KeepWanted() {
    std::size_t kept = 0;
    for (ListedRow& row : rows_) {
      if (row.kind == Kind::Unreadable) problems_.TellListed({row.path, {}, *row.reason});
      if (Wanted(row, opt_)) {
        if (&rows_[kept] != &row) rows_[kept] = std::move(row);
        ++kept;
      } else {
        totals_.Add(row);  // looked at and filtered out
      }
    }
    rows_.resize(kept);
  }

  // With /T the rows are only counted.
  void CountUnlisted() {
    for (const ListedRow& r : rows_) totals_.Add(r);
    totals_.listed += rows_.size();
  }

  // A file counts once its line is out: after q at a pause, the totals
  // are those of what was listed.
  bool List(const ListedRow& r, const std::string& l) {
    if (pager_.Stopped()) return false;
    const bool goOn = pager_.Line(l);  // the line is out, even when it was the last
    totals_.Add(r);
    ++totals_.listed;
    return goOn;
  }

  bool ListJson() {
    for (const ListedRow& r : rows_)
      if (!List(r, *r.json)) return false;
    return true;
  }

  bool ListRedirected() {
    for (const ListedRow& r : rows_)
      if (!List(r, FileLine(r, opt_, 0))) return false;
    return true;
  }

  bool ListFolder(const Batch& batch) {
    const std::size_t w = NameColumn(rows_);
    if (!pager_.Line("Folder " + EscapeName(batch.dir)) || !pager_.Line(HeadingLine(opt_, w)))
      return false;
    for (const ListedRow& r : rows_)
      if (!List(r, FileLine(r, opt_, w))) return false;
    return pager_.Line("");
  }

  const Options& opt_;
  ProgressLine& progress_;
  std::ostream& out_;
  std::ostream& err_;
  Totals totals_;
  ProblemReport problems_;
  Pager pager_;
  unsigned readers_;
  WorkerPool archiveReaders_;
  UnpackOutput unpackOutput_;
  // the batch being looked at, then those of it that are listed
  std::vector<ListedRow> rows_;
  VerdictTexts* texts_ = nullptr;  // the rows' verdict texts, the folder's
};

}  // namespace

int Run(const Options& opt, std::ostream& out, std::ostream& err, const Terminal& term) {
  const bool showProgress =
      opt.progress && term.progressFd >= 0 && (!term.stdoutIsTty || opt.totalsOnly);
  ProgressLine progress(term.progressFd, showProgress, err,
                        std::chrono::milliseconds(term.progressDelayMs));
  ListingRun listing(opt, out, progress.Messages(), term, progress);
  listing.Heading();
  WalkOptions wo;
  wo.all = opt.all;
  wo.recurse = opt.recurse;
  wo.archives = opt.archives;
  // an empty --files-from list names nothing, not the current folder
  listing.ListAll(opt.patterns, wo, opt.filesFrom.empty() || !opt.patterns.empty());
  progress.Stop();  // gone before the totals
  return listing.Finish(term);
}

}  // namespace scout
