// UPX (Oberhumer, Molnar, Reiser) on Windows: pushad / mov esi, packed
// data / lea edi, [esi - unpacked offset]; DLLs first test the reason
// code; x64 pushes first.  Its version text, else the release range its
// pack header (in the headers, before the first section's data) stands
// for.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "scout/detect/pe_family.h"

namespace scout::pe_families {

namespace {

VersionInfo UpxPeVersion(std::span<const std::uint8_t> head, std::span<const std::uint8_t> entry) {
  constexpr std::uint8_t kUpxWin64Pe = 36;
  static constexpr std::uint8_t kFormats[] = {kUpxWin32Pe, kUpxWin64Pe};
  static constexpr std::string_view kMagic = "UPX!";
  Image img;
  img.head = head;
  img.win = entry;
  img.winStart = head.size();
  std::string text = UpxVersionText(img);
  if (!text.empty()) return {text, "", false};
  for (std::int64_t at = FindText(head, kMagic); at >= 0;) {
    const VersionInfo info = UpxPackHeader(img, at, kFormats);
    if (!info.reject) return {info.version, "", false};
    const std::int64_t next = FindText(head.subspan(static_cast<std::size_t>(at) + 1), kMagic);
    at = next < 0 ? -1 : at + 1 + next;
  }
  return {};
}

constexpr PeRule kRules[] = {
    {.where = PeWhere::Entry,
     .pattern = "60 BE ?? ?? ?? ?? 8D BE ?? ?? ?? ??",
     .hook = UpxPeVersion},
    {.where = PeWhere::Entry,
     .pattern = "80 7C 24 08 01 0F 85 ?? ?? ?? ?? 60 BE ?? ?? ?? ?? 8D BE",
     .hook = UpxPeVersion},
    {.where = PeWhere::Entry,
     .pattern = "53 56 57 55 48 8D 35 ?? ?? ?? ?? 48 8D BE ?? ?? ?? ??",
     .hook = UpxPeVersion},
    {.where = PeWhere::SectionPrefix, .pattern = "UPX", .hook = UpxPeVersion},
};

constexpr Proof kProofs[] = {
    {.sample =
         "real-dos/flynnsbit+DOS_Shareware_MyMenu__GAMES__-New_Potential_Adds__Dzzee__DZZEEW95.EXE",
     .verdict = "PE (Windows) behind MZ stub: compressed with UPX 3.96"},
    {.sample = "real-dos-2/sceners+the-game-scene-chart__hubbard__mc.exe",
     .verdict = "PE (Windows) behind MZ stub: compressed with UPX 1.93"},
    {.sample = "generated/UPXPE.EXE",
     .verdict = "PE (Windows) behind MZ stub: compressed with UPX"},
    {.sample = "generated/UPXDLL.EXE",
     .verdict = "PE (Windows) behind MZ stub: compressed with UPX"},
    {.sample = "generated/UPX64.EXE",
     .verdict = "PE (Windows) behind MZ stub: compressed with UPX"},
    {.sample = "generated/UPXSECT.EXE",
     .verdict = "PE (Windows) behind MZ stub: compressed with UPX"},
};

}  // namespace

extern const PeFamily kUpx{.packer = Packer::Upx, .rules = kRules, .proofs = kProofs};

}  // namespace scout::pe_families
