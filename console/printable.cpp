#include "console/printable.h"

#include <cstdio>

namespace console {

std::string Printable(std::string_view text) {
  constexpr unsigned char kFirstPrintable = 0x20, kDelete = 0x7F;
  std::string shown;
  for (const unsigned char byte : text) {
    if (byte >= kFirstPrintable && byte < kDelete && byte != '\\') {
      shown += static_cast<char>(byte);
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      shown += escape;
    }
  }
  return shown;
}

}  // namespace console
