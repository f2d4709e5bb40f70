// DOS name rules: which names are programs, and which are patterns.
#pragma once

#include <string_view>

namespace scout {

// Case-insensitive name tests.
bool NameIsCom(std::string_view name);
bool NameIsExe(std::string_view name);
bool NameIsSys(std::string_view name);

// Names listed without /A: *.COM and *.EXE in any case.
bool DefaultName(std::string_view name);

// Does the last part of the path hold a wildcard (* or ?)?
bool HasWildcards(std::string_view pattern);

}  // namespace scout
