// PMODE/W (Tran, Daredevil): the extender's stub unpacks itself (it copies
// itself up and expands the rest), and PMWLITE compresses the PMW1 image
// bound to it; the stub's banner "PMODE/W v1.33" tells the release.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

#include "scout/detect/family.h"

namespace scout::families {

namespace {

VersionInfo BannerVersion(const Image& img, std::int64_t) {
  static constexpr std::string_view kBanner = "PMODE/W v";
  const std::int64_t found = FindText(img.head, kBanner);
  const auto at = found < 0 ? img.head.end() : img.head.begin() + found;
  if (at == img.head.end()) return {};
  std::string v;
  for (auto p = at + static_cast<long>(kBanner.size()); p != img.head.end() && v.size() < 6; ++p) {
    if (!std::isdigit(*p) && *p != '.' && !(v.size() >= 3 && std::islower(*p))) break;
    v += static_cast<char>(*p);
  }
  return {v.size() >= 3 && std::isdigit(static_cast<unsigned char>(v[0])) ? v : "", "", false};
}

// PMW1 header: "PMW1", version, flags word (bit 0: compressed)
VersionInfo CompressedPmw1(const Image& img, std::int64_t at) {
  constexpr int kFlags = 6, kCompressed = 0x01;
  const int flags = at < 0 ? -1 : img.At(static_cast<std::uint64_t>(at) + kFlags);
  if (flags < 0 || !(flags & kCompressed)) return {"", "", true};
  return BannerVersion(img, at);
}

constexpr Signature kRules[] = {
    {.target = Target::DosExe,
     .anchor = Anchor::Entry,
     .strength = Strength::Code,
     .trust = 1,
     .pattern = "FC 16 07 BF 00 01 8B F7 57 B9",
     .hook = BannerVersion},
    {.target = Target::Pmw1,
     .anchor = Anchor::Entry,
     .strength = Strength::Frame,
     .trust = 1,
     .pattern = "'PMW1'",
     .hook = CompressedPmw1},
};

constexpr Proof kProofs[] = {
    {.sample = "real-dos-2/amindlost+pmodew__bin__pmodew.exe",
     .verdict = "DOS EXE: compressed with PMODE/W 1.33"},
    {.sample = "real-dos-2/amindlost+pmodew__bin__pmodewi.exe",
     .verdict = "DOS EXE: compressed with PMODE/W 1.33i"},
    {.sample = "real-dos-2/amindlost+pmodew__bin__pmwlite.exe",
     .verdict = "DOS extender program (PMODE/W, PMW1): compressed with PMODE/W 1.33"},
    // packed by UPX (as a TMT Pascal image) before PMWLITE packed it
    {.sample = "real-dos-2/flynnsbit+DOS_Shareware_MyMenu__PLAYERS__AT2__ADT2PLAY.EXE",
     .verdict =
         "DOS extender program (PMODE/W, PMW1): compressed with PMODE/W 1.33 (UPX 3.91 inside)"},
};

}  // namespace

extern const Family kPmodew{.packer = Packer::Pmodew, .rules = kRules, .proofs = kProofs};

}  // namespace scout::families
