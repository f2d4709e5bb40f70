// libFuzzer entry for the checker's command line.  The input is split at
// NUL bytes into words.  Parsing must not crash, must agree with itself
// (a word that parses as options parses so again), and an error message
// must not carry a control byte of the words into the terminal.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "scout/cli/options.h"

namespace {

bool HasControl(const std::string& s) {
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
  const scout::ParseResult r = scout::ParseCommandLine(words);
  if (HasControl(r.error)) std::abort();
  if (r.error.empty()) {
    // a word that cannot be an option is a file pattern, in
    // its place; no pattern comes from nowhere
    const bool checked = !r.options.help && !r.options.version;
    std::size_t next = 0;
    for (const auto& w : words) {
      if (!w.empty() && (w[0] == '-' || w[0] == '/')) continue;
      while (next < r.options.patterns.size() && r.options.patterns[next] != w) ++next;
      if (checked && next == r.options.patterns.size()) std::abort();
      ++next;
    }
    if (r.options.patterns.size() > words.size()) std::abort();
    if (checked && r.options.compressed && r.options.uncompressed) std::abort();
  }
  for (const auto& w : words) {
    scout::Options once;
    if (scout::ParseOptionWord(w, once)) {
      scout::Options twice = once;
      if (!scout::ParseOptionWord(w, twice)) std::abort();
    }
  }
  return 0;
}
