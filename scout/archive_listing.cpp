#include "archive_listing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <sstream>

#include "escape.h"
#include "unique_fd.h"

namespace scout {

namespace {

class ListMembers final : public ArchiveVisitor {
public:
    ListMembers(const Options& opt, const std::vector<std::string>* patterns, std::string path, std::string name,
                std::vector<Row>& rows, Totals& totals, std::ostream& err)
        : opt_(opt), patterns_(patterns), path_(std::move(path)), name_(std::move(name)), rows_(rows),
          totals_(totals), err_(err) {}

    // inside an archive, names are chosen as in a folder: *.COM and *.EXE,
    // with /A every one, and those the folder's patterns match by file name
    bool wants(std::string_view stored) override {
        if (!opt_.all && !default_name(stored)) return false;
        if (!patterns_) return true;
        const std::size_t slash = stored.rfind('/');
        const std::string_view file = slash == std::string_view::npos ? stored : stored.substr(slash + 1);
        return std::any_of(patterns_->begin(), patterns_->end(),
                           [&](const std::string& p) { return dos_match(p, file); });
    }

    bool on_member(const Member& m) override {
        Row row = examine_member(m);
        row.path = path_of(m.name);
        rows_.push_back(std::move(row));
        return true;
    }

    void opened(const std::string&) override { ++totals_.archives_opened; }

    void failed(const std::string& name, const std::string& why) override {
        ++totals_.archives_unreadable;
        all_read_ = false;
        err_ << "pakscout: " << escape_name(path_of(name)) << ": " << escape_name(why) << '\n';
    }

    bool all_read() const { return all_read_; }

private:
    // "games/GAMES.ZIP:SETUP/X.EXE" from "GAMES.ZIP:SETUP/X.EXE"
    std::string path_of(const std::string& name) const { return path_ + name.substr(name_.size()); }

    const Options& opt_;
    const std::vector<std::string>* patterns_;  // null: every name chosen as by default
    std::string path_;
    std::string name_;
    std::vector<Row>& rows_;
    Totals& totals_;
    std::ostream& err_;
    bool all_read_ = true;
};

}  // namespace

Row examine_member(const Member& m) {
    Row row;
    auto unreadable = [&](const std::string& why) {
        row.verdict = Verdict{};
        row.verdict.kind = Kind::Unreadable;
        row.verdict.detail = why;
        row.misnamed = false;
    };
    if (m.source) {
        row = examine_source(*m.source, m.name);
        if (!m.source->error().empty()) unreadable(m.source->error());
    } else {
        unreadable(m.unreadable.empty() ? "not readable" : m.unreadable);
    }
    row.name = m.name;
    row.size = m.size;
    row.mtime = m.mtime;
    row.have_stat = true;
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
    bool all_read = true;
};

void read_archive(const Batch& batch, const WalkItem& item, Row own, const Options& opt, ArchiveResult& r) {
    // opened as examine() opens a file: only a regular one, without
    // blocking
    const UniqueFd fd(::openat(batch.dirfd, item.open_path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        own.verdict = Verdict{};
        own.verdict.kind = Kind::Unreadable;
        own.verdict.detail = !fd.valid() ? std::strerror(errno) : "changed while being looked at";
        r.rows.push_back(std::move(own));
        return;
    }
    r.opened = true;
    // an archive the patterns named (or one named on the command line)
    // shows its members as by default; one met on the way, those the
    // patterns match
    const std::vector<std::string>* patterns = item.members_by_pattern ? &batch.patterns : nullptr;
    ListMembers members(opt, patterns, own.path, item.name, r.rows, r.counts, r.messages);
    walk_archive(FdSource(fd.get(), static_cast<std::uint64_t>(st.st_size)), item.name, ArchiveLimits{}, members);
    r.all_read = members.all_read();
}

}  // namespace

bool expand_archives(const Batch& batch, const Options& opt, std::vector<Row>& rows, Totals& totals, std::ostream& err,
                     WorkerPool& readers) {
    // a file that could not be read stays the row it is
    std::vector<std::size_t> archives;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (archive_name(batch.items[i].name) && rows[i].verdict.kind != Kind::Unreadable) archives.push_back(i);
    if (archives.empty()) return true;

    std::vector<ArchiveResult> results(archives.size());
    readers.for_each(archives.size(), [&](std::size_t j) {
        const std::size_t i = archives[j];
        read_archive(batch, batch.items[i], rows[i], opt, results[j]);
    });

    bool all_read = true;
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
        totals.archives_opened += r.counts.archives_opened;
        totals.archives_unreadable += r.counts.archives_unreadable;
        err << r.messages.str();
        all_read = all_read && r.all_read;
    }
    rows = std::move(out);
    return all_read;
}

}  // namespace scout
