// DOS/32A (Narech K.): its SC compressor turns a linear executable into
// an "LC" image that the extender's stub, bound before it, expands.  The
// stub keeps the extender's version as two bytes (minor, major) just
// before its "DOS/32A" name.
#include <algorithm>
#include <cstdio>
#include <string_view>

#include "scout/detect/family.h"

namespace scout::families {

namespace {

VersionInfo StubVersion(const Image& img, std::int64_t) {
  static constexpr std::string_view kName = "DOS/32A";
  constexpr long kVersionBefore = 4;
  const std::int64_t found = FindText(img.head, kName);
  const auto at = found < 0 ? img.head.end() : img.head.begin() + found;
  if (at - img.head.begin() < kVersionBefore) return {};
  const unsigned minor = *(at - kVersionBefore), major = *(at - kVersionBefore + 1);
  if (major < 1 || major > 20 || minor > 99) return {};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%02u", major, minor);
  return {buf, "", false};
}

constexpr Signature kRules[] = {
    {.target = Target::Lc,
     .anchor = Anchor::Entry,
     .strength = Strength::Frame,
     .trust = 1,
     .pattern = "'LC' 00 00",
     .hook = StubVersion},
};

constexpr Proof kProofs[] = {
    {.sample = "real-dos-2/amindlost+dos32a__binw__sb.exe",
     .verdict = "DOS extender program (DOS/32A, LC): compressed with DOS/32A 9.12"},
    {.sample = "real-dos-2/flynnsbit+DOS_Shareware_MyMenu__PLAYERS__MPXPLAY__MPXPLAY.EXE",
     .verdict = "DOS extender program (DOS/32A, LC): compressed with DOS/32A 7.35"},
};

}  // namespace

extern const Family kDos32a{.packer = Packer::Dos32a, .rules = kRules, .proofs = kProofs};

}  // namespace scout::families
