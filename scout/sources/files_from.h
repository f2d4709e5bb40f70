// --files-from: the names to look at, one a line (or ending in NUL with
// --null), from a file or standard input, each taken as if it had been
// named on the command line.
#pragma once

#include <string>
#include <vector>

namespace scout {

// A name longer than this is no name: the line is refused, not cut.
inline constexpr std::size_t kLongestListedName = 4096;

// Appends the names read from `file` ("-": standard input) to `names`;
// returns why it could not ("" when it could).  Empty lines are passed
// over.
std::string ReadNameList(const std::string& file, bool nulSeparated,
                         std::vector<std::string>& names);

}  // namespace scout
