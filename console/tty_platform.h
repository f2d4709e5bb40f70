// The platform of a real terminal on standard input and output.
#pragma once

#include <string>
#include <string_view>

#include "console/platform.h"

namespace console {

// Checks that standard input and output are a usable terminal of at least
// 80x25 and installs the signal handlers. Returns nullptr, with the reason
// in `whyNot` and the terminal untouched, when they are not. The commands
// it runs find `companion` (a program that may stand in our own folder)
// in PATH; see InterpreterEnvironment.
Platform* OpenTerminal(std::string_view companion, std::string& whyNot);

// The lone-Esc wait that an ESCDELAY setting asks for, in milliseconds as
// ncurses reads it; the decoder's default when unset or not a number of
// milliseconds from 0 to kLongestEscapeWaitMs.
constexpr int kLongestEscapeWaitMs = 10000;
int EscapeWaitFromSetting(const char* setting);
// What to tell the user of a setting that is set but no such number (one
// line, the value escaped), or empty.
std::string EscapeWaitWarning(const char* setting);

}  // namespace console
