#include "scout/archive_listing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <sstream>

#include "scout/escape.h"
#include "scout/unique_fd.h"

namespace scout {

namespace {

class ListMembers final : public ArchiveVisitor {
 public:
  ListMembers(const Options& opt, const std::vector<std::string>* patterns, std::string path,
              std::string name, std::vector<Row>& rows, Totals& totals, std::ostream& err)
      : opt_(opt),
        patterns_(patterns),
        path_(std::move(path)),
        name_(std::move(name)),
        rows_(rows),
        totals_(totals),
        err_(err) {}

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
    rows_.push_back(std::move(row));
    return true;
  }

  void Opened(const std::string&) override { ++totals_.archivesOpened; }

  void Failed(const std::string& name, const std::string& why) override {
    ++totals_.archivesUnreadable;
    allRead_ = false;
    err_ << "pakscout: " << EscapeName(PathOf(name)) << ": " << EscapeName(why) << '\n';
  }

  bool AllRead() const { return allRead_; }

 private:
  // "games/GAMES.ZIP:SETUP/X.EXE" from "GAMES.ZIP:SETUP/X.EXE"
  std::string PathOf(const std::string& name) const { return path_ + name.substr(name_.size()); }

  const Options& opt_;
  const std::vector<std::string>* patterns_;  // null: every name chosen as by default
  std::string path_;
  std::string name_;
  std::vector<Row>& rows_;
  Totals& totals_;
  std::ostream& err_;
  bool allRead_ = true;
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

// What one archive gave; archives are read at once by the readers, and
// their results put together in the folder's order.
struct ArchiveResult {
  bool opened = false;  // else rows[0] is the archive's own row, not readable
  std::vector<Row> rows;
  Totals counts;
  std::ostringstream messages;
  bool allRead = true;
};

void ReadArchive(const Batch& batch, const WalkItem& item, Row own, const Options& opt,
                 ArchiveResult& r) {
  // opened as Examine() opens a file: only a regular one, without
  // blocking
  const UniqueFd fd(
      ::openat(batch.dirfd, item.openPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    own.verdict = Verdict{};
    own.verdict.kind = Kind::Unreadable;
    own.verdict.detail = !fd.Valid() ? std::strerror(errno) : "changed while being looked at";
    r.rows.push_back(std::move(own));
    return;
  }
  r.opened = true;
  // an archive the patterns named (or one named on the command line)
  // shows its members as by default; one met on the way, those the
  // patterns match
  const std::vector<std::string>* patterns = item.membersByPattern ? &batch.patterns : nullptr;
  ListMembers members(opt, patterns, own.path, item.name, r.rows, r.counts, r.messages);
  WalkArchive(FdSource(fd.Get(), static_cast<std::uint64_t>(st.st_size)), item.name,
              ArchiveLimits{}, members);
  r.allRead = members.AllRead();
}

}  // namespace

bool ExpandArchives(const Batch& batch, const Options& opt, std::vector<Row>& rows, Totals& totals,
                    std::ostream& err, WorkerPool& readers) {
  // a file that could not be read stays the row it is
  std::vector<std::size_t> archives;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (ArchiveName(batch.items[i].name) && rows[i].verdict.kind != Kind::Unreadable)
      archives.push_back(i);
  if (archives.empty()) return true;

  std::vector<ArchiveResult> results(archives.size());
  readers.ForEach(archives.size(), [&](std::size_t j) {
    const std::size_t i = archives[j];
    ReadArchive(batch, batch.items[i], rows[i], opt, results[j]);
  });

  bool allRead = true;
  std::vector<Row> out;
  out.reserve(rows.size());
  std::size_t j = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (j == archives.size() || archives[j] != i) {
      out.push_back(std::move(rows[i]));
      continue;
    }
    ArchiveResult& r = results[j++];
    for (Row& row : r.rows) out.push_back(std::move(row));
    totals.archivesOpened += r.counts.archivesOpened;
    totals.archivesUnreadable += r.counts.archivesUnreadable;
    err << r.messages.str();
    allRead = allRead && r.allRead;
  }
  rows = std::move(out);
  return allRead;
}

}  // namespace scout
