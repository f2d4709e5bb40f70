// The listing: examines the files a walk yields, filters, sorts and prints
// them, and adds the totals.
#pragma once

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
    std::string name;
    std::string path;
    std::uint64_t size = 0;
    timespec mtime{};
    bool have_stat = false;  // size, mtime, dev and ino are known
    dev_t dev = 0;
    ino_t ino = 0;
    Verdict verdict;
    bool misnamed = false;
};

// Opens (without blocking, and only regular files) and analyses one file.
Row examine(int dirfd, const std::string& open_path, const std::string& name, const Options& opt);

// Does the row pass /C, /Cx, /U and /M?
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

    void add(const Row& row);
};

// What the terminal side offers; tests replace the key reader.
struct Terminal {
    bool stdout_is_tty = false;
    // Waits for one key; returns it, or -1 when no key can be read.
    std::function<int()> read_key;
};

// Reads one key from /dev/tty in raw mode (Ctrl-C is a key, 3) and
// restores the mode, also when a signal ends the program meanwhile.
int read_key_from_tty();

inline constexpr int kPageLines = 25;

inline constexpr int kWriteFailed = 3;

// Runs a parsed command line; returns the exit status (0 listed
// something, 1 nothing matched, kWriteFailed the listing could not be
// written).
int run(const Options& opt, std::ostream& out, std::ostream& err, const Terminal& term);

// Parses and runs; usage errors give status 2.
int cli_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const Terminal& term);

}  // namespace scout
