// The one place where what could not be read is worded and counted,
// whatever source it came from: the walk, a file, an archive, a disk
// image.  Every problem goes to standard error as one line; the totals
// count an entry among the files not readable and an archive among the
// archives not readable.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "scout/sources/problem.h"

namespace scout {

struct Totals;

// "pakscout: PATH: not readable: REASON" for an entry, "pakscout:
// PATH:MEMBER: REASON" for an archive; names and reasons escaped.
std::string ProblemLine(const Problem& problem);

class ProblemReport {
 public:
  ProblemReport(std::ostream& err, Totals& totals) : err_(err), totals_(totals) {}

  // A problem that nothing else stands for: told and counted.
  void Tell(const Problem& problem);
  // An entry the listing lists as a row as well: told; the row is
  // counted as rows are, when it is listed or filtered out.
  void TellListed(const Problem& problem);
  // An archive's problems past those told: one line for them, and each
  // counted.
  void TellUnshown(const std::string& path, std::uint64_t count);

  // Nothing was told.
  bool AllRead() const { return allRead_; }

 private:
  std::ostream& err_;
  Totals& totals_;
  bool allRead_ = true;
};

}  // namespace scout
