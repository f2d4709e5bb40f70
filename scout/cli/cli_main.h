// The command line of pakscout, parsed and run.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "scout/report/listing.h"

namespace scout {

// Parses and runs; usage errors give kUsageError.
int CliMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
            const Terminal& term);

}  // namespace scout
