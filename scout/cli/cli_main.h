// The command line of pakscout, parsed and run.
//
// The command line's one way to fail: a failure is worded once, on
// standard error, where it is met, and ends the run with its exit status
// (kUsageError, kWriteFailed), which CliMain returns; what the rooms
// below say of it (a ParseResult's error, a name list's Problem) is
// worded here.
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
