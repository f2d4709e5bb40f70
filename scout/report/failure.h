// What a step of the report that can fail returns: why it failed, or
// nothing when it did not.  What it makes goes to an out-parameter.
#pragma once

#include <optional>
#include <string>

namespace scout {

using Failure = std::optional<std::string>;

}  // namespace scout
