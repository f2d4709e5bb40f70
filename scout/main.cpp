// pakscout: lists executable files and tells compressed ones, and the
// compressor used, from uncompressed ones.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "fd_output.h"
#include "listing.h"

namespace {

// Files examined at once unless PAKSCOUT_READERS says otherwise: enough
// to keep a disk busy, few enough not to thrash it.
constexpr unsigned kMostReaders = 8;

unsigned readers() {
    if (const char* env = std::getenv("PAKSCOUT_READERS")) {
        const long n = std::strtol(env, nullptr, 10);
        if (n >= 1 && n <= 256) return static_cast<unsigned>(n);
    }
    return std::clamp(std::thread::hardware_concurrency(), 1u, kMostReaders);
}

}  // namespace

int main(int argc, char** argv) {
    // A closed pipe ends the program quietly (`pakscout /L / | head`),
    // whatever the disposition it was started with.
    ::signal(SIGPIPE, SIG_DFL);
    std::ios::sync_with_stdio(false);
    std::vector<std::string> args(argv + 1, argv + argc);
    scout::FdOutBuf out_buf(STDOUT_FILENO);
    std::ostream out(&out_buf);
    scout::Terminal term;
    term.stdout_is_tty = ::isatty(STDOUT_FILENO) == 1;
    term.read_key = scout::read_key_from_tty;
    term.write_errno = [&out_buf] { return out_buf.error(); };
    term.readers = readers();
    return scout::cli_main(args, out, std::cerr, term);
}
