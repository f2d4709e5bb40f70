// pakpick's own command line: beyond the --help and --version that every
// GNU program answers, it takes no arguments.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace picker {

// HandleArguments' answer when the picker is to start.
constexpr int kStartPicker = -1;
constexpr int kUsageError = 2;

// Prints the help or the version on `out` (status 0), or reports a usage
// error on `err` (kUsageError); kStartPicker when there are no arguments.
// As with getopt, options count in order (the first of --help, --version
// or an unknown option decides) ahead of any operand, all of which are
// extra; "--" ends the options.
int HandleArguments(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace picker
