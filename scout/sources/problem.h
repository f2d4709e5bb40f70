// What a source could not get at, yielded in its place among the entries
// it yields: a folder that could not be read, a name that names nothing,
// an archive or disk image that could not be read as one.  Each source
// yields its entries and its problems in one stream, in its own order;
// the report words and counts every problem in one place.
#pragma once

#include <string>

namespace scout {

struct Problem {
  enum class Of {
    Entry,    // a file, or what a name should have named: a file not readable
    Archive,  // an archive or an image as a whole: an archive not readable
  };
  std::string path;    // raw bytes, as the user would write it: the file, or the archive
  std::string member;  // inside that archive ("INNER.ZIP", "SETUP/X.EXE"); "" for the path itself
  std::string reason;  // what the system or the archive said
  Of of = Of::Entry;
};

// Where a source's problems go, beside its entries.
class ProblemSink {
 public:
  virtual ~ProblemSink() = default;
  virtual void OnProblem(const Problem& problem) = 0;
};

}  // namespace scout
