#include "listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <ostream>
#include <utility>

#include "archive_listing.h"
#include "escape.h"
#include "parallel.h"
#include "unique_fd.h"
#include "walker.h"

namespace scout {

namespace {

int compare_nocase(const std::string& a, const std::string& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        int ca = std::toupper(static_cast<unsigned char>(a[i]));
        int cb = std::toupper(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

bool name_less(const Row& a, const Row& b) { return compare_nocase(a.name, b.name) < 0; }

std::string date_time(const timespec& t) {
    char buf[32];
    std::tm tm{};
    time_t secs = t.tv_sec;
    if (!localtime_r(&secs, &tm) || std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm) == 0) return "?";
    return buf;
}

// The verdict may quote bytes of the file (a version text): escaped too.
// With /V, what named the packer or made the file count as packed; a
// section name in it is the file's own bytes, escaped like a name.
std::string verdict_text(const Row& row, bool verbose = false) {
    std::string s = describe(row.verdict);
    if (verbose && !row.verdict.evidence.empty()) s += " [evidence: " + row.verdict.evidence + "]";
    s = escape_name(s);
    if (row.misnamed) s += row.verdict.mz_content ? " [misnamed: EXE named .COM]" : " [misnamed: not an EXE]";
    return s;
}

constexpr int kCtrlC = 3;  // read as a key: the prompt reads with ISIG off

// Counts printed lines and pauses every kPageLines when asked to.
class Pager {
public:
    Pager(std::ostream& out, bool on, const std::function<int()>& key) : out_(out), on_(on && key), key_(key) {}

    // Writes one line; false once the user asked to stop.  The totals are
    // written with `final_part`: stopping there only ends the pausing.
    bool line(const std::string& text, bool final_part = false) {
        if (stopped_ && !final_part) return false;
        out_ << text << '\n';
        if (on_ && ++count_ % kPageLines == 0) {
            out_ << "-- more -- (any key, q to stop)" << std::flush;
            int k = key_();
            out_ << "\r                                \r";
            if (k < 0 || k == 'q' || k == 'Q' || k == 27 || k == kCtrlC) {
                if (!final_part) cut_ = true;
                stopped_ = true;
                if (final_part) on_ = false;
            }
        }
        return final_part || !stopped_;
    }

    // The user stopped the listing before its end.
    bool cut() const { return cut_; }
    bool stopped() const { return stopped_; }

private:
    std::ostream& out_;
    bool on_;
    const std::function<int()>& key_;
    long count_ = 0;
    bool stopped_ = false;
    bool cut_ = false;
};

// Pads to `w` terminal cells.
std::string pad_right(std::string s, std::size_t w) {
    const std::size_t n = cells(s);
    if (n < w) s.append(w - n, ' ');
    return s;
}

std::string pad_left(std::string s, std::size_t w) {
    if (s.size() < w) s.insert(0, w - s.size(), ' ');
    return s;
}

void print_totals(const Totals& t, Pager& pager, bool cut, bool archives) {
    auto line = [&](const std::string& label, std::uint64_t n) {
        pager.line(pad_right(label, 24) + pad_left(std::to_string(n), 8), true);
    };
    pager.line("Totals", true);
    line("  files looked at", t.looked_at);
    line("  compressed", t.compressed);
    for (int p = 1; p < kPackerCount; ++p)
        if (t.by_packer[static_cast<std::size_t>(p)] != 0)
            line("    " + std::string(packer_name(static_cast<Packer>(p))), t.by_packer[static_cast<std::size_t>(p)]);
    line("  self-extracting", t.self_extracting);
    line("  uncompressed", t.uncompressed);
    line("  not executables", t.not_executable);
    line("  damaged", t.damaged);
    line("  misnamed", t.misnamed);
    line("  not readable", t.unreadable);
    line("  files listed", t.listed);
    if (archives) {
        line("  archives opened", t.archives_opened);
        line("  archives not readable", t.archives_unreadable);
    }
    if (cut) pager.line("Listing cut short at a pause: the totals count the files up to there.", true);
}

}  // namespace

void Totals::add(const Row& row) {
    ++looked_at;
    const Verdict& v = row.verdict;
    if (v.kind == Kind::Unreadable) {
        ++unreadable;
        return;
    }
    if (row.misnamed) ++misnamed;
    if (v.kind == Kind::Damaged) {
        ++damaged;
    } else if (!v.executable()) {
        ++not_executable;
    } else if (v.self_extracting()) {
        ++self_extracting;
    } else if (v.compressed()) {
        ++compressed;
        ++by_packer[static_cast<std::size_t>(v.packer)];
    } else {
        ++uncompressed;
    }
}

Row examine_source(const Source& src, const std::string& name) {
    Row row;
    row.name = name;
    row.size = src.size();
    AnalyseOptions ao;
    ao.com_name = name_is_com(name);
    ao.exe_name = name_is_exe(name);
    ao.sys_name = name_is_sys(name);
    row.verdict = analyse(src, ao);
    row.misnamed = misnamed(name, row.verdict);
    return row;
}

Row examine(int dirfd, const std::string& open_path, const std::string& name,
            unsigned char type, const struct stat* known) {
    Row row;
    row.name = name;
    auto unreadable = [&](std::string why) {
        row.verdict = Verdict{};
        row.verdict.kind = Kind::Unreadable;
        row.verdict.detail = std::move(why);
        row.misnamed = false;
        return row;
    };
    // The type first: opening a FIFO would release a writer waiting on it
    // (and closing it again kill that writer), opening a device may do
    // anything.  Only regular files are opened.  The folder's listing
    // tells the type of most entries; others are asked for, once.
    struct stat st {};
    if (type != DT_REG) {
        if (known) {
            st = *known;
        } else if (::fstatat(dirfd, open_path.c_str(), &st, 0) != 0) {
            return unreadable(std::strerror(errno));
        }
        row.have_stat = true;
        row.mtime = st.st_mtim;
        if (S_ISDIR(st.st_mode)) return unreadable("is a folder");
        if (!S_ISREG(st.st_mode)) return unreadable("not a regular file");
    }

    const UniqueFd fd(::openat(dirfd, open_path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) return unreadable(std::strerror(errno));
    // the name may have been given to something else in between
    struct stat fst {};
    if (::fstat(fd.get(), &fst) != 0) {
        row = unreadable(std::strerror(errno));
    } else if (!S_ISREG(fst.st_mode) || (type != DT_REG && (fst.st_dev != st.st_dev || fst.st_ino != st.st_ino))) {
        row.have_stat = true;
        row.mtime = fst.st_mtim;
        row = unreadable("changed while being looked at");
    } else {
        row = examine_source(FdSource(fd.get(), static_cast<std::uint64_t>(fst.st_size)), name);
        row.have_stat = true;
        row.mtime = fst.st_mtim;
    }
    return row;
}

bool wanted(const Row& row, const Options& opt) {
    const Verdict& v = row.verdict;
    const bool filtered = opt.misnamed || opt.compressed || opt.uncompressed;
    if (v.kind == Kind::Unreadable) return !filtered;  // reported on standard error either way
    if (opt.misnamed && !row.misnamed) return false;
    if (opt.compressed) {
        if (!v.compressed()) return false;
        if (opt.only.any() && !opt.only.test(static_cast<std::size_t>(v.packer))) return false;
    }
    // a self-extracting archive is neither compressed nor plain
    if (opt.uncompressed) return v.executable() && !v.compressed() && !v.self_extracting();
    return true;
}

void sort_rows(std::vector<Row>& rows, SortKey key) {
    switch (key) {
        case SortKey::Name: std::sort(rows.begin(), rows.end(), name_less); break;
        case SortKey::Size:
            std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
                if (a.size != b.size) return a.size < b.size;
                return name_less(a, b);
            });
            break;
        case SortKey::Date:
            std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
                if (a.mtime.tv_sec != b.mtime.tv_sec) return a.mtime.tv_sec < b.mtime.tv_sec;
                if (a.mtime.tv_nsec != b.mtime.tv_nsec) return a.mtime.tv_nsec < b.mtime.tv_nsec;
                return name_less(a, b);
            });
            break;
    }
}

namespace {

// The terminal while a key is read in raw mode, for the signal handler.
volatile sig_atomic_t g_tty = -1;
termios g_saved{};
constexpr int kRestoreSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// A signal while the terminal is raw: give the terminal back its mode,
// then die of the signal as if we had not caught it.
extern "C" void restore_tty_and_reraise(int sig) {
    if (g_tty >= 0) ::tcsetattr(g_tty, TCSANOW, &g_saved);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    ::raise(sig);
}

}  // namespace

int read_key_from_tty() {
    const UniqueFd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!tty.valid()) return -1;
    const int fd = tty.get();
    termios saved{};
    if (::tcgetattr(fd, &saved) != 0) return -1;
    g_saved = saved;
    g_tty = fd;
    struct sigaction restore {};
    restore.sa_handler = restore_tty_and_reraise;
    ::sigemptyset(&restore.sa_mask);
    for (int sig : kRestoreSignals) ::sigaddset(&restore.sa_mask, sig);
    struct sigaction old[std::size(kRestoreSignals)];
    for (std::size_t i = 0; i < std::size(kRestoreSignals); ++i) ::sigaction(kRestoreSignals[i], &restore, &old[i]);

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
    for (std::size_t i = 0; i < std::size(kRestoreSignals); ++i) ::sigaction(kRestoreSignals[i], &old[i], nullptr);
    g_tty = -1;
    return key;
}

std::size_t name_column(const std::vector<Row>& rows) {
    std::size_t w = 4;  // "Name"
    for (const Row& r : rows) w = std::max(w, cells(escape_name(r.name)));  // the longest name sets the column
    return w;
}

std::string heading_line(const Options& opt, std::size_t name_cells) {
    std::string head = pad_right("Name", name_cells) + "  " + pad_left("Size", 12);
    if (opt.verbose) head += "  " + pad_right("Date       Time", 19);
    return head + "  Verdict";
}

std::string file_line(const Row& r, const Options& opt, std::size_t name_cells) {
    const bool sized = r.have_stat && r.verdict.kind != Kind::Unreadable;
    const std::string size = sized ? std::to_string(r.size) : "-";
    const std::string when = r.have_stat ? date_time(r.mtime) : std::string("-");
    if (opt.redirect) {
        std::string l = escape_name(r.path) + '\t' + size;
        if (opt.verbose) l += '\t' + when;
        return l + '\t' + verdict_text(r, opt.verbose);
    }
    std::string l = pad_right(escape_name(r.name), name_cells) + "  " + pad_left(size, 12);
    if (opt.verbose) l += "  " + pad_right(when, 19);
    return l + "  " + verdict_text(r, opt.verbose);
}

namespace {

unsigned readers_for(const Terminal& term) { return term.readers == 0 ? 1 : term.readers; }

// One run of the listing: what its folders share, and a named step for
// each thing done with a folder's batch.
class ListingRun {
public:
    ListingRun(const Options& opt, std::ostream& out, std::ostream& err, const Terminal& term)
        : opt_(opt), out_(out), err_(err), pager_(out, opt.pause && term.stdout_is_tty, term.read_key),
          readers_(readers_for(term)) {}

    void heading() {
        if (opt_.redirect) return;
        pager_.line("PAKSCOUT -- lists executables, tells compressed ones from uncompressed ones");
        pager_.line("");
    }

    // One folder's files; false stops the walk.
    bool on_batch(const Batch& batch) {
        tell_errors();
        if (!out_) return false;  // nowhere to write: stop looking
        examine_batch(batch);
        if (opt_.archives && !expand_archives(batch, opt_, rows_, totals_, err_, readers_)) all_read_ = false;
        keep_wanted();
        if (opt_.totals_only) {
            count_unlisted();
            return true;
        }
        if (shown_.empty()) return true;
        sort_rows(shown_, opt_.sort);
        return opt_.redirect ? list_redirected() : list_folder(batch);
    }

    // What the walk could not get at, told as it comes.
    void tell_errors() {
        for (; errors_told_ < errors_.size(); ++errors_told_) {
            const WalkError& e = errors_[errors_told_];
            err_ << "pakscout: " << escape_name(e.path) << ": " << e.reason << '\n';
            all_read_ = false;
        }
    }

    // The totals, the flush and the exit status.
    int finish(const Terminal& term) {
        if (!opt_.redirect || opt_.totals_only) print_totals(totals_, pager_, pager_.cut(), opt_.archives);
        out_.flush();
        if (!out_) {
            const int e = term.write_errno ? term.write_errno() : 0;
            err_ << "pakscout: the listing could not be written: " << (e ? std::strerror(e) : "write error") << '\n';
            return kWriteFailed;
        }
        if (!all_read_) return kNotAllRead;
        return totals_.listed > 0 ? kListed : kNothingMatched;
    }

    std::vector<WalkError>& errors() { return errors_; }

private:
    // Every file of the batch, by the readers at once; rows in the batch's order.
    void examine_batch(const Batch& batch) {
        rows_.assign(batch.items.size(), Row{});
        readers_.for_each(batch.items.size(), [&](std::size_t i) {
            const WalkItem& item = batch.items[i];
            rows_[i] = examine(batch.dirfd, item.open_path, item.name, item.type,
                               item.status ? &*item.status : nullptr);
            rows_[i].path = batch.path_of(item);
        });
    }

    // Reports the unreadable rows and keeps those the filters pass; the
    // rest count as looked at.
    void keep_wanted() {
        shown_.clear();
        for (Row& row : rows_) {
            if (row.verdict.kind == Kind::Unreadable) {
                err_ << "pakscout: " << escape_name(row.path) << ": " << verdict_text(row) << '\n';
                all_read_ = false;
            }
            if (wanted(row, opt_)) {
                shown_.push_back(std::move(row));
            } else {
                totals_.add(row);  // looked at and filtered out
            }
        }
    }

    // With /T the rows are only counted.
    void count_unlisted() {
        for (const Row& r : shown_) totals_.add(r);
        totals_.listed += shown_.size();
    }

    // A file counts once its line is out: after q at a pause, the totals
    // are those of what was listed.
    bool list(const Row& r, const std::string& l) {
        if (pager_.stopped()) return false;
        const bool go_on = pager_.line(l);  // the line is out, even when it was the last
        totals_.add(r);
        ++totals_.listed;
        return go_on;
    }

    bool list_redirected() {
        for (const Row& r : shown_)
            if (!list(r, file_line(r, opt_, 0))) return false;
        return true;
    }

    bool list_folder(const Batch& batch) {
        const std::size_t w = name_column(shown_);
        if (!pager_.line("Folder " + escape_name(batch.dir)) || !pager_.line(heading_line(opt_, w))) return false;
        for (const Row& r : shown_)
            if (!list(r, file_line(r, opt_, w))) return false;
        return pager_.line("");
    }

    const Options& opt_;
    std::ostream& out_;
    std::ostream& err_;
    Pager pager_;
    WorkerPool readers_;
    Totals totals_;
    bool all_read_ = true;
    std::vector<WalkError> errors_;
    std::size_t errors_told_ = 0;
    std::vector<Row> rows_;   // the batch being looked at
    std::vector<Row> shown_;  // ... and those of it that are listed
};

}  // namespace

int run(const Options& opt, std::ostream& out, std::ostream& err, const Terminal& term) {
    ListingRun listing(opt, out, err, term);
    listing.heading();
    WalkOptions wo;
    wo.all = opt.all;
    wo.recurse = opt.recurse;
    wo.archives = opt.archives;
    walk(opt.specs, wo, [&](const Batch& batch) { return listing.on_batch(batch); }, listing.errors());
    listing.tell_errors();
    return listing.finish(term);
}

int cli_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const Terminal& term) {
    ParseResult pr = parse_command_line(args);
    if (!pr.error.empty()) {
        err << "pakscout: " << pr.error << '\n' << short_usage();
        return kUsageError;
    }
    // --help and --version: a text on standard output that must get there
    if (pr.options.help || pr.options.version) {
        out << (pr.options.help ? usage_text() : version_text());
        out.flush();
        if (!out) {
            const int e = term.write_errno ? term.write_errno() : 0;
            err << "pakscout: the " << (pr.options.help ? "help" : "version") << " could not be written: "
                << (e ? std::strerror(e) : "write error") << '\n';
            return kWriteFailed;
        }
        return kListed;
    }
    return run(pr.options, out, err, term);
}

}  // namespace scout
