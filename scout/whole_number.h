// Numbers from the environment, read one way by both programs: all
// decimal digits and within bounds, or not taken at all.  strtol would
// read "12abc" as 12 and "" as 0; a value that is not what it seems is
// warned of and the default used instead.
#pragma once

#include <optional>
#include <string_view>

namespace scout {

inline std::optional<long> WholeNumber(std::string_view text, long lowest, long highest) {
  if (text.empty() || text.size() > 9) return std::nullopt;  // 9 digits cannot overflow
  long n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n < lowest || n > highest) return std::nullopt;
  return n;
}

}  // namespace scout
