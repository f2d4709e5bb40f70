// Names in a ZIP's directory that hold a NUL byte.  libarchive gives a
// name as a C string, so such a name would be shown cut at its NUL
// ("abc\0def.EXE" as "abc"); these let it be shown whole, escaped.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>

#include "scout/base/source.h"

namespace scout {

class ZipNulNames {
 public:
  // Reads the central directory of `zip`, `span` bytes before its end
  // record, as ZipDirectorySpan() measured it.
  ZipNulNames(const Source& zip, std::uint64_t span);

  // The whole name of the entry libarchive names `cut`, or `cut` itself.
  // Entries come in the order of their local headers, as libarchive
  // reads them.
  std::string Whole(const std::string& cut);

 private:
  std::map<std::string, std::deque<std::string>> byCut_;
};

}  // namespace scout
