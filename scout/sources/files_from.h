// --files-from: the names to look at, one a line (or ending in NUL with
// --null), from a file or standard input, each taken as if it had been
// named on the command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "scout/sources/problem.h"

namespace scout {

// A name longer than this is no name: the line is refused, not cut.
inline constexpr std::size_t kLongestListedName = 4096;

// Appends the names read from `file` ("-": standard input) to `names`.
// Empty lines are passed over.  A list that cannot be read whole is a
// problem of `file`, returned: the list yields no stream of its own.
std::optional<Problem> ReadNameList(const std::string& file, bool nulSeparated,
                                    std::vector<std::string>& names);

}  // namespace scout
