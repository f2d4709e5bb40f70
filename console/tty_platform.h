// The platform of a real terminal on standard input and output.
#pragma once

#include <string>

#include "console/platform.h"

namespace console {

// Checks that standard input and output are a usable terminal of at least
// 80x25 and installs the signal handlers. Returns nullptr, with the reason
// in `whyNot` and the terminal untouched, when they are not.
Platform* OpenTerminal(std::string& whyNot);

}  // namespace console
