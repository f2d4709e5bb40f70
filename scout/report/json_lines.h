// The listing as JSON Lines (--json): one object a listed file or member,
// in the listing's order, then one with the totals.  Every object carries
// "schema": "pakscout/1"; the fields are in pakscout.1 (JSON OUTPUT).
// Names are bytes: one that is not valid UTF-8 is given with U+FFFD in
// place of each bad byte, and its raw bytes in "path_base64" (or
// "member_base64"), so that it can be had back exactly.
#pragma once

#include <string>
#include <string_view>

#include "scout/detect/analyser.h"

namespace scout {

struct Totals;

inline constexpr std::string_view kJsonSchema = "pakscout/1";

// What one object says of a file or member; the listing fills it in.
struct JsonEntry {
  std::string path;    // on disk: the file, or the archive the member is in
  std::string member;  // inside the archive ("SETUP/INSTALL.EXE", "INNER.ZIP:X.EXE"); "" for a file
  bool haveStat = false;
  std::uint64_t size = 0;
  timespec mtime{};
  const Verdict* verdict = nullptr;  // null: nothing could be read ("error" says why)
  std::string error;
  bool misnamed = false;
  std::string unpacked;  // with /X
};

std::string JsonLine(const JsonEntry& e);
std::string JsonTotalsLine(const Totals& t, bool archives);

}  // namespace scout
