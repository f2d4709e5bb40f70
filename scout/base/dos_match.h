// DOS-style name patterns: '*' and '?' in the name and in the extension.
#pragma once

#include <string_view>

namespace scout {

// DOS-style name match, case-insensitive: pattern and name are split at
// their last dot, and base matches base, extension extension ('*' any run,
// '?' one character or, at the end of a part, none).  "*.*" matches every
// name, "*." the names without an extension, "X" only an "X" without one.
// Time grows with the name's length times the pattern's over 64, whatever
// the pattern holds.
bool DosMatch(std::string_view pattern, std::string_view name);

}  // namespace scout
