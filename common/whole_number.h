// Numbers from the environment, read one way by both programs: all
// decimal digits and within bounds, or not taken at all.  strtol would
// read "12abc" as 12 and "" as 0; a value that is not what it seems is
// warned of and the default used instead.  An empty value is no value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace common {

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

// The one-line warning for a setting that is no such number; `shown` is
// the value as it may be printed (escaped by the caller).
inline std::string NotAWholeNumber(std::string_view name, std::string_view shown, long lowest,
                                   long highest, long byDefault) {
  return std::string(name) + "=" + std::string(shown) + " is not a whole number from " +
         std::to_string(lowest) + " to " + std::to_string(highest) + "; the default " +
         std::to_string(byDefault) + " is used";
}

}  // namespace common
