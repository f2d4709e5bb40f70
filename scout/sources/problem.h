// The sources' one way to fail.  What a source could not get at is a
// Problem, yielded in its place among the entries it yields: a folder
// that could not be read, a name that names nothing, an archive or disk
// image that could not be read as one.  Each source yields its entries
// and its problems in one stream, in its own order, and the report words
// and counts every problem in one place.  A source with no stream of its
// own (a name list) returns its problem, as std::optional<Problem>.  How
// a walk ended (stopped, not that format) is its return value; an entry
// whose bytes cannot be had is an entry all the same, with why; a read
// fails as Source says (-1; MemberSource::Error() tells why).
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
