// Command line of pakscout.
#pragma once

#include <bitset>
#include <string>
#include <string_view>
#include <vector>

#include "scout/signatures.h"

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

struct ParseResult {
  Options options;
  std::string error;  // empty when the command line is good
};

ParseResult ParseCommandLine(const std::vector<std::string>& args);

// Is `word` one or more option words run together ("/C/S", "-cl")?
// Fills `opt` when it is.
bool ParseOptionWord(std::string_view word, Options& opt);

bool HasWildcards(std::string_view pattern);

// The help screen (--help), and the short one for usage errors.
std::string_view UsageText();
std::string ShortUsage();
std::string_view VersionText();  // --version

}  // namespace scout
