// The listing: examines the files a walk yields, filters, sorts and prints
// them, and adds the totals.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "analyser.h"
#include "options.h"

namespace scout {

struct Row {
    std::string name;  // raw bytes; escaped when printed
    std::string path;
    std::uint64_t size = 0;
    timespec mtime{};
    bool have_stat = false;  // size and mtime are known
    Verdict verdict;
    bool misnamed = false;
};

// Analyses the bytes of one entry, wherever they come from (a file, a
// member of an archive).  `name` decides COM or EXE.
Row examine_source(const Source& src, const std::string& name);

// Opens (without blocking, and only regular files) and analyses one file.
// `type` is the folder's d_type for it, DT_UNKNOWN when not known;
// `known`, when given, what a stat of it said already.
Row examine(int dirfd, const std::string& open_path, const std::string& name,
            unsigned char type = 0, const struct stat* known = nullptr);

// Does the row pass /C, /Cx, /U and /M?  Rows that could not be read
// pass only when there is no filter.
bool wanted(const Row& row, const Options& opt);

void sort_rows(std::vector<Row>& rows, SortKey key);

struct Totals {
    std::uint64_t looked_at = 0;
    std::uint64_t compressed = 0;
    std::array<std::uint64_t, kPackerCount> by_packer{};
    std::uint64_t uncompressed = 0;
    std::uint64_t self_extracting = 0;
    std::uint64_t not_executable = 0;
    std::uint64_t damaged = 0;
    std::uint64_t misnamed = 0;
    std::uint64_t unreadable = 0;
    std::uint64_t listed = 0;
    std::uint64_t archives_opened = 0;      // with /Z
    std::uint64_t archives_unreadable = 0;

    void add(const Row& row);
};

// The printed forms; names and paths escaped, so no line holds a control
// byte, whatever the names.
std::string file_line(const Row& row, const Options& opt, std::size_t name_cells);
std::string heading_line(const Options& opt, std::size_t name_cells);
std::size_t name_column(const std::vector<Row>& rows);

// What the terminal side offers; tests replace the key reader.
struct Terminal {
    bool stdout_is_tty = false;
    // Waits for one key; returns it, or -1 when no key can be read.
    std::function<int()> read_key;
    // The errno of the last failed write to standard output (0: unknown).
    std::function<int()> write_errno;
    // Files examined at once (1: one after the other).
    unsigned readers = 1;
};

// Reads one key from /dev/tty in raw mode (Ctrl-C is a key, 3) and
// restores the mode, also when a signal ends the program meanwhile.
int read_key_from_tty();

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
int run(const Options& opt, std::ostream& out, std::ostream& err, const Terminal& term);

// Parses and runs; usage errors give kUsageError.
int cli_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const Terminal& term);

}  // namespace scout
