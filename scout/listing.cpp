#include "listing.h"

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
#include <set>
#include <utility>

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

std::string verdict_text(const Row& row) {
    std::string s = describe(row.verdict);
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
                stopped_ = true;
                if (final_part) on_ = false;
            }
        }
        return final_part || !stopped_;
    }

private:
    std::ostream& out_;
    bool on_;
    const std::function<int()>& key_;
    long count_ = 0;
    bool stopped_ = false;
};

// Columns on the screen: a UTF-8 character is one, whatever its bytes.
std::size_t width(const std::string& s) {
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string pad_right(std::string s, std::size_t w) {
    const std::size_t n = width(s);
    if (n < w) s.append(w - n, ' ');
    return s;
}

std::string pad_left(std::string s, std::size_t w) {
    if (s.size() < w) s.insert(0, w - s.size(), ' ');
    return s;
}

void print_totals(const Totals& t, Pager& pager) {
    auto line = [&](const std::string& label, std::uint64_t n) {
        pager.line(pad_right(label, 24) + pad_left(std::to_string(n), 8), true);
    };
    pager.line("Totals", true);
    line("  files looked at", t.looked_at);
    line("  compressed", t.compressed);
    for (int p = 1; p < kPackerCount; ++p)
        if (t.by_packer[static_cast<std::size_t>(p)] != 0)
            line("    " + std::string(packer_name(static_cast<Packer>(p))), t.by_packer[static_cast<std::size_t>(p)]);
    line("  self-extracting archives", t.self_extracting);
    line("  uncompressed", t.uncompressed);
    line("  not executables", t.not_executable);
    line("  damaged", t.damaged);
    line("  misnamed", t.misnamed);
    line("  not readable", t.unreadable);
    line("  files listed", t.listed);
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

Row examine(int dirfd, const std::string& open_path, const std::string& name, const Options& opt) {
    Row row;
    row.name = name;
    auto unreadable = [&](std::string why) {
        row.verdict.kind = Kind::Unreadable;
        row.verdict.detail = std::move(why);
        return row;
    };
    // The type first, from the name: opening a FIFO would release a writer
    // waiting on it (and closing it again kill that writer), opening a
    // device may do anything.  Only regular files are opened.
    struct stat st {};
    if (::fstatat(dirfd, open_path.c_str(), &st, 0) != 0) return unreadable(std::strerror(errno));
    row.have_stat = true;
    row.mtime = st.st_mtim;
    row.dev = st.st_dev;
    row.ino = st.st_ino;
    if (S_ISDIR(st.st_mode)) return unreadable("is a folder");
    if (!S_ISREG(st.st_mode)) return unreadable("not a regular file");

    int fd = ::openat(dirfd, open_path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return unreadable(std::strerror(errno));
    // the name may have been given to something else in between
    struct stat fst {};
    if (::fstat(fd, &fst) != 0) {
        row = unreadable(std::strerror(errno));
    } else if (!S_ISREG(fst.st_mode) || fst.st_dev != st.st_dev || fst.st_ino != st.st_ino) {
        row = unreadable("changed while being looked at");
    } else {
        row.mtime = fst.st_mtim;
        row.size = static_cast<std::uint64_t>(fst.st_size);
        AnalyseOptions ao;
        ao.exepack = opt.exepack;
        ao.com_name = name_is_com(name);
        ao.exe_name = name_is_exe(name);
        ao.sys_name = name_is_sys(name);
        row.verdict = analyse(FdSource(fd, row.size), ao);
        row.misnamed = misnamed(name, row.verdict);
    }
    ::close(fd);
    return row;
}

bool wanted(const Row& row, const Options& opt) {
    const Verdict& v = row.verdict;
    if (v.kind == Kind::Unreadable) return true;  // always shown, it may hide anything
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
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    termios saved{};
    if (::tcgetattr(fd, &saved) != 0) {
        ::close(fd);
        return -1;
    }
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
    ::close(fd);
    return key;
}

int run(const Options& opt, std::ostream& out, std::ostream& err, const Terminal& term) {
    Pager pager(out, opt.pause && term.stdout_is_tty, term.read_key);
    Totals totals;
    const bool show_files = !opt.totals_only;

    if (!opt.redirect) {
        pager.line("PAKSCOUT -- lists executables, tells compressed ones from uncompressed ones");
        pager.line("");
    }

    WalkOptions wo;
    wo.all = opt.all;
    wo.recurse = opt.recurse;
    std::vector<std::string> errors;
    std::vector<Row> rows;
    // a file reached twice (named twice, or named and in a named folder)
    // is looked at once
    std::set<std::pair<dev_t, ino_t>> seen;

    walk(opt.specs, wo, [&](const Batch& batch) {
        if (!out) return false;  // nowhere to write: stop looking
        rows.clear();
        for (const WalkItem& item : batch.items) {
            Row row = examine(batch.dirfd, item.open_path, item.name, opt);
            if (row.have_stat && !seen.insert({row.dev, row.ino}).second) continue;
            row.path = batch.path_of(item);
            totals.add(row);
            if (wanted(row, opt)) rows.push_back(std::move(row));
        }
        totals.listed += rows.size();
        if (!show_files || rows.empty()) return true;
        sort_rows(rows, opt.sort);

        if (opt.redirect) {
            for (const Row& r : rows) {
                std::string l = r.path + '\t' + (r.have_stat && r.verdict.kind != Kind::Unreadable ? std::to_string(r.size) : "-");
                if (opt.verbose) l += '\t' + (r.have_stat ? date_time(r.mtime) : std::string("-"));
                l += '\t' + verdict_text(r);
                if (!pager.line(l)) return false;
            }
            return true;
        }

        std::size_t w = 4;
        for (const Row& r : rows) w = std::max(w, width(r.name));  // the longest name sets the column
        std::string head = pad_right("Name", w) + "  " + pad_left("Size", 12);
        if (opt.verbose) head += "  " + pad_right("Date       Time", 19);
        head += "  Verdict";
        if (!pager.line("Folder " + batch.dir) || !pager.line(head)) return false;
        for (const Row& r : rows) {
            std::string l = pad_right(r.name, w) + "  ";
            l += pad_left(r.have_stat && r.verdict.kind != Kind::Unreadable ? std::to_string(r.size) : "-", 12);
            if (opt.verbose) l += "  " + pad_right(r.have_stat ? date_time(r.mtime) : std::string("-"), 19);
            l += "  " + verdict_text(r);
            if (!pager.line(l)) return false;
        }
        return pager.line("");
    }, errors);

    for (const auto& e : errors) err << "pakscout: " << e << '\n';

    if (!opt.redirect || opt.totals_only) print_totals(totals, pager);
    out.flush();
    if (!out) {
        err << "pakscout: the listing could not be written\n";
        return kWriteFailed;
    }
    return totals.listed > 0 ? 0 : 1;
}

int cli_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const Terminal& term) {
    ParseResult pr = parse_command_line(args);
    if (!pr.error.empty()) {
        err << "pakscout: " << pr.error << '\n' << short_usage();
        return 2;
    }
    if (pr.options.help) {
        out << usage_text();
        return 0;
    }
    if (pr.options.version) {
        out << version_text();
        return 0;
    }
    return run(pr.options, out, err, term);
}

}  // namespace scout
