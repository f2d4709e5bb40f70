// JSON Lines in a build without nlohmann's JSON library: --json is refused
// before any listing, so these are never reached.
#include "scout/report/json_lines.h"

namespace scout {

std::string JsonLine(const JsonEntry&) { return "{}"; }
std::string JsonTotalsLine(const Totals&, bool) { return "{}"; }

}  // namespace scout
