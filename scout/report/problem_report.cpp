#include "scout/report/problem_report.h"

#include <ostream>

#include "scout/base/escape.h"
#include "scout/report/listing.h"

namespace scout {

std::string ProblemLine(const Problem& p) {
  std::string where = p.member.empty() ? p.path : p.path + ":" + p.member;
  std::string line = "pakscout: " + EscapeName(where) + ": ";
  if (p.of == Problem::Of::Entry) line += "not readable: ";
  return line + EscapeName(p.reason);
}

void ProblemReport::Tell(const Problem& problem) {
  TellListed(problem);
  totals_.Add(problem.of);
}

void ProblemReport::TellListed(const Problem& problem) {
  err_ << ProblemLine(problem) << '\n';
  allRead_ = false;
}

void ProblemReport::TellUnshown(const std::string& path, std::uint64_t count) {
  err_ << "pakscout: " << EscapeName(path) << ": " << count
       << " more messages about this archive not shown\n";
  totals_.Add(Problem::Of::Archive, count);
  allRead_ = false;
}

}  // namespace scout
