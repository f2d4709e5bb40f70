#include "scout/report/archive_listing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

#include "scout/base/escape.h"
#include "scout/base/memory_budget.h"
#include "scout/base/unique_fd.h"

namespace scout {

namespace {

// What one archive gave; archives are read at once by the readers, and
// their results put together in the folder's order.
struct ArchiveResult {
  bool opened = false;  // else rows[0] is the archive's own row, not readable
  std::vector<ListedRow> rows;
  std::uint64_t archivesOpened = 0;
  std::vector<Problem> problems;  // those told, in the walk's order
  std::uint64_t unshown = 0;      // ... and those past them
};

class ListMembers final : public ArchiveVisitor {
 public:
  ListMembers(const Options& opt, const std::vector<std::string>* patterns, std::string path,
              std::string name, ArchiveResult& result, VerdictTexts& texts)
      : opt_(opt),
        patterns_(patterns),
        path_(std::move(path)),
        name_(std::move(name)),
        result_(result),
        texts_(texts) {}

  // inside an archive, names are chosen as in a folder: *.COM and *.EXE,
  // with /A every one, and those the folder's patterns match by file name
  bool Wants(std::string_view stored) override {
    if (!opt_.all && !DefaultName(stored)) return false;
    if (!patterns_) return true;
    const std::size_t slash = stored.rfind('/');
    const std::string_view file =
        slash == std::string_view::npos ? stored : stored.substr(slash + 1);
    return std::any_of(patterns_->begin(), patterns_->end(),
                       [&](const std::string& p) { return DosMatch(p, file); });
  }

  bool OnMember(const Member& m) override {
    Row row = ExamineMember(m);
    row.path = PathOf(m.name);
    if (opt_.json) {
      row.archive = path_;
      row.member = m.name.substr(std::min(m.name.size(), name_.size() + 1));
    }
    result_.rows.push_back(Listed(std::move(row), opt_, texts_));
    return true;
  }

  void Opened(const std::string&) override { ++result_.archivesOpened; }

  // One archive's problems, however many of its archives fail, are told
  // up to kMostMessages, then counted.
  void OnProblem(const Problem& p) override {
    if (result_.problems.size() == kMostMessages) {
      ++result_.unshown;
      return;
    }
    result_.problems.push_back({path_, p.member, p.reason, p.of});
  }

 private:
  // "games/GAMES.ZIP:SETUP/X.EXE" from "GAMES.ZIP:SETUP/X.EXE"
  std::string PathOf(const std::string& name) const { return path_ + name.substr(name_.size()); }

  const Options& opt_;
  const std::vector<std::string>* patterns_;  // null: every name chosen as by default
  std::string path_;
  std::string name_;
  static constexpr std::size_t kMostMessages = 16;

  ArchiveResult& result_;
  VerdictTexts& texts_;
};

}  // namespace

Row ExamineMember(const Member& m) {
  Row row;
  auto unreadable = [&](const std::string& why) {
    row.verdict = Verdict{};
    row.verdict.kind = Kind::Unreadable;
    row.verdict.detail = why;
    row.misnamed = false;
  };
  if (m.source) {
    row = ExamineSource(*m.source, m.name);
    if (!m.source->Error().empty()) unreadable(m.source->Error());
  } else {
    unreadable(m.unreadable.empty() ? "not readable" : m.unreadable);
  }
  row.name = m.name;
  row.size = m.size;
  row.mtime = m.mtime;
  row.haveStat = true;
  return row;
}

namespace {

void ReadArchive(const Batch& batch, const WalkItem& item, const Options& opt, VerdictTexts& texts,
                 ArchiveResult& r) {
  const std::string path = batch.PathOf(item);
  // opened as Examine() opens a file: only a regular one, without
  // blocking
  const UniqueFd fd(
      ::openat(batch.dirfd, item.OpenPath(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    Row own;
    own.name = item.name;
    own.path = path;
    own.verdict.kind = Kind::Unreadable;
    own.verdict.detail = !fd.Valid() ? std::strerror(errno) : "changed while being looked at";
    r.rows.push_back(Listed(std::move(own), opt, texts));
    return;
  }
  r.opened = true;
  // an archive the patterns named (or one named on the command line)
  // shows its members as by default; one met on the way, those the
  // patterns match
  const std::vector<std::string>* patterns = item.membersByPattern ? &batch.patterns : nullptr;
  const std::string name(item.name);
  ListMembers members(opt, patterns, path, name, r, texts);
  WalkArchive(FdSource(fd.Get(), static_cast<std::uint64_t>(st.st_size)), name, ArchiveLimits{},
              members);
}

// Puts the archives' results in the folder's order as they come, each
// once those before it are in; an archive is read only while fewer than
// kWalksAtOnce before it wait to be put in, so the results held at once
// stay few whatever the number of readers.
class InOrder {
 public:
  InOrder(const Batch& batch, const std::vector<std::size_t>& archives,
          std::vector<ListedRow>& rows, Totals& totals, ProblemReport& problems)
      : batch_(batch),
        archives_(archives),
        rows_(rows),
        totals_(totals),
        problems_(problems),
        results_(archives.size()) {
    out_.reserve(rows.size());
  }

  void WaitTurn(std::size_t j) {
    std::unique_lock<std::mutex> lock(mutex_);
    turn_.wait(lock, [&] { return j < next_ + kWalksAtOnce; });
  }

  // Are the folder's rows full already, so that the archive need not be read?
  bool Full() {
    std::lock_guard<std::mutex> lock(mutex_);
    return members_ >= kMostMembersInFolder;
  }

  ArchiveResult& Result(std::size_t j) {
    return *(results_[j] = std::make_unique<ArchiveResult>());
  }

  void Done(std::size_t j) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_.insert(j);
      while (done_.count(next_)) {
        done_.erase(next_);
        Put(*results_[next_]);
        results_[next_].reset();
        ++next_;
      }
    }
    turn_.notify_all();
  }

  // What is left after the last archive.
  void Finish() {
    for (; copied_ < rows_.size(); ++copied_) out_.push_back(std::move(rows_[copied_]));
    rows_ = std::move(out_);
  }

 private:
  void Put(ArchiveResult& r) {
    const std::size_t i = archives_[next_];
    for (; copied_ < i; ++copied_) out_.push_back(std::move(rows_[copied_]));
    ++copied_;  // the archive's own row gives way to its members
    if (members_ >= kMostMembersInFolder ||
        (r.opened && members_ + r.rows.size() > kMostMembersInFolder)) {
      // the rows of a folder are held until it is sorted; once they are
      // full, what the archives after say is not told either (they may
      // not even have been read)
      members_ = kMostMembersInFolder;
      problems_.Tell({batch_.PathOf(batch_.items[i]),
                      {},
                      "the archives of one folder may show " +
                          std::to_string(kMostMembersInFolder) +
                          " members at most: its members are not listed",
                      Problem::Of::Archive});
      return;
    }
    for (const Problem& p : r.problems) problems_.Tell(p);
    if (r.unshown > 0) problems_.TellUnshown(batch_.PathOf(batch_.items[i]), r.unshown);
    if (r.opened) members_ += r.rows.size();
    for (ListedRow& row : r.rows) out_.push_back(std::move(row));
    totals_.archivesOpened += r.archivesOpened;
  }

  static constexpr std::size_t kMostMembersInFolder = 4 * 16384;

  const Batch& batch_;
  const std::vector<std::size_t>& archives_;
  std::vector<ListedRow>& rows_;
  Totals& totals_;
  ProblemReport& problems_;
  std::vector<std::unique_ptr<ArchiveResult>> results_;
  std::vector<ListedRow> out_;
  std::size_t copied_ = 0;  // rows_ before this are in out_ or given way
  std::size_t members_ = 0;
  std::mutex mutex_;
  std::condition_variable turn_;
  std::set<std::size_t> done_;
  std::size_t next_ = 0;  // the next archive to put in
};

}  // namespace

void ExpandArchives(const Batch& batch, const Options& opt, std::vector<ListedRow>& rows,
                    Totals& totals, ProblemReport& problems, WorkerPool& readers,
                    VerdictTexts& texts) {
  // a file that could not be read stays the row it is
  std::vector<std::size_t> archives;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (ArchiveName(batch.items[i].name) && rows[i].kind != Kind::Unreadable) archives.push_back(i);
  if (archives.empty()) return;

  InOrder order(batch, archives, rows, totals, problems);
  readers.ForEach(archives.size(), [&](std::size_t j) {
    order.WaitTurn(j);
    ArchiveResult& r = order.Result(j);
    if (!order.Full()) ReadArchive(batch, batch.items[archives[j]], opt, texts, r);
    order.Done(j);
  });
  order.Finish();
}

}  // namespace scout
