// The checker's command line run in the test's own process: what it
// printed on each stream, and its status.
#pragma once

#include <string>
#include <vector>

#include "scout/report/listing.h"

namespace sample {

struct CliResult {
  int status;
  std::string out;
  std::string err;
};

CliResult RunCli(const std::vector<std::string>& args, const scout::Terminal& term = {});

// A run with `readers` readers as one text, its status and both streams,
// for comparing runs that must come out the same.
std::string Transcript(const std::vector<std::string>& args, unsigned readers);

}  // namespace sample
