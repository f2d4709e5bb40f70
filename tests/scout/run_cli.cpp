#include "tests/scout/run_cli.h"

#include <sstream>

#include "scout/cli/cli_main.h"

namespace sample {

CliResult RunCli(const std::vector<std::string>& args, const scout::Terminal& term) {
  std::ostringstream out, err;
  const int status = scout::CliMain(args, out, err, term);
  return {status, out.str(), err.str()};
}

std::string Transcript(const std::vector<std::string>& args, unsigned readers) {
  scout::Terminal term;
  term.readers = readers;
  const CliResult r = RunCli(args, term);
  return std::to_string(r.status) + "\n" + r.out + "\n" + r.err;
}

}  // namespace sample
