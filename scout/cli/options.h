// Command line of pakscout.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "scout/report/listing_options.h"

namespace scout {

struct ParseResult {
  Options options;
  std::string error;  // empty when the command line is good
};

ParseResult ParseCommandLine(const std::vector<std::string>& args);

// Is `word` one or more option words run together ("/C/S", "-cl")?
// Fills `opt` when it is.
bool ParseOptionWord(std::string_view word, Options& opt);

// The help screen (--help), and the short one for usage errors.
std::string_view UsageText();
std::string ShortUsage();
std::string_view VersionText();  // --version

}  // namespace scout
