// What a run of the listing is asked for: the names, the filters, the
// sort and the form; the command line fills it in.
#pragma once

#include <bitset>
#include <string>
#include <vector>

#include "scout/detect/signatures.h"

namespace scout {

enum class SortKey { Size, Name, Date };

struct Options {
  std::vector<std::string> patterns;  // file patterns, in order
  bool all = false;                   // /A
  bool compressed = false;            // /C (alone or with suboptions)
  std::bitset<kPackerCount> only;     // /Cx: compressed by these only
  bool uncompressed = false;          // /U
  bool misnamed = false;              // /M
  bool exepack = false;               // /E (also set by /CE)
  SortKey sort = SortKey::Size;       // /D /N /S
  bool totalsOnly = false;            // /T
  bool recurse = false;               // /L
  bool pause = false;                 // /P
  bool verbose = false;               // /V
  bool redirect = false;              // /R
  bool archives = false;              // /Z, --archives
  bool unpack = false;                // /X, /X:FOLDER
  std::string unpackFolder;           // where /X writes
  bool json = false;                  // --json: JSON Lines in place of the listing
  std::string filesFrom;              // --files-from FILE ("-": standard input)
  bool nullSeparated = false;         // --null: its names end in NUL, not newline
  bool progress = true;               // --no-progress turns it off
  bool help = false;                  // --help
  bool version = false;               // --version
};

}  // namespace scout
