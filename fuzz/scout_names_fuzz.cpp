// libFuzzer entry for DOS name matching and for the escaping of printed
// names.  The input is a pattern and a name, split at the first NUL.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "scout/base/escape.h"
#include "scout/sources/walker.h"

namespace {

bool HasControl(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0)
      return true;  // C1
  }
  return false;
}

// The escapes undone: "\\" and a backslash with three octal digits.
std::string Unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
    } else if (i + 1 < s.size() && s[i + 1] == '\\') {
      out += '\\';
      ++i;
    } else if (i + 3 < s.size()) {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      std::abort();  // a lone backslash: escaping lost a byte
    }
  }
  return out;
}

bool Wild(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = all.find('\0');
  const std::string_view pattern = all.substr(0, nul);
  const std::string_view name =
      nul == std::string_view::npos ? std::string_view() : all.substr(nul + 1);

  const bool m = scout::DosMatch(pattern, name);
  (void)m;
  // what must match: every name "*.*", a name without wildcards itself
  if (!scout::DosMatch("*.*", name)) std::abort();
  if (!Wild(name) && !scout::DosMatch(name, name)) std::abort();
  const std::size_t dot = name.rfind('.');
  const bool noExtension = dot == std::string_view::npos || dot + 1 == name.size();
  if (scout::DosMatch("*.", name) != noExtension) std::abort();

  for (std::string_view text : {pattern, name}) {
    const std::string shown = scout::EscapeName(text);
    if (HasControl(shown)) std::abort();
    if (Unescape(shown) != text) std::abort();
    if (scout::EscapeName(shown).size() < shown.size()) std::abort();
    (void)scout::Cells(shown);
  }
  return 0;
}
