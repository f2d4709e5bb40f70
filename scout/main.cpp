// pakscout: lists executable files and tells compressed ones, and the
// compressor used, from uncompressed ones.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "listing.h"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    std::vector<std::string> args(argv + 1, argv + argc);
    scout::Terminal term;
    term.stdout_is_tty = ::isatty(STDOUT_FILENO) == 1;
    term.read_key = scout::read_key_from_tty;
    return scout::cli_main(args, std::cout, std::cerr, term);
}
