// libFuzzer entry for the checker's command line.  The input is split at
// NUL bytes into words.  Parsing must not crash, must agree with itself
// (a word that parses as options parses so again), and an error message
// must not carry a control byte of the words into the terminal.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "options.h"

namespace {

bool has_control(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> words(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            words.emplace_back();
        } else {
            words.back() += static_cast<char>(data[i]);
        }
    }
    const scout::ParseResult r = scout::parse_command_line(words);
    if (has_control(r.error)) std::abort();
    if (r.error.empty()) {
        // every word is an option or a file specification, nothing lost
        std::size_t options = 0;
        for (const auto& w : words) {
            scout::Options o;
            if (w == "--help" || w == "--version" || scout::parse_option_word(w, o)) ++options;
        }
        // --help and --version win over everything else
        const bool checked = !r.options.help && !r.options.version;
        if (checked && options + r.options.specs.size() != words.size()) std::abort();
        if (checked && r.options.compressed && r.options.uncompressed) std::abort();
    }
    for (const auto& w : words) {
        scout::Options once;
        if (scout::parse_option_word(w, once)) {
            scout::Options twice = once;
            if (!scout::parse_option_word(w, twice)) std::abort();
        }
    }
    return 0;
}
