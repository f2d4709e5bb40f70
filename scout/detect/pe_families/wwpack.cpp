// WWPACK32 (Piotr Warezak, Rafal Wierzbicki): the entry code jumps over
// its banner, "WWPack32 decompression routine version 1.12", whose
// number is the version.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "scout/detect/pe_family.h"

namespace scout::pe_families {

namespace {

VersionInfo Wwpack32Version(std::span<const std::uint8_t>, std::span<const std::uint8_t> entry) {
  static constexpr std::string_view kText = "decompression routine version ";
  const std::int64_t found = FindText(entry, kText);
  const auto at = found < 0 ? entry.end() : entry.begin() + found;
  if (at == entry.end()) return {};
  std::string v;
  for (auto p = at + static_cast<long>(kText.size()); p != entry.end() && v.size() < 5; ++p) {
    if ((*p < '0' || *p > '9') && *p != '.') break;
    v += static_cast<char>(*p);
  }
  if (v.size() < 3) return {};
  return {v, "", false};
}

constexpr PeRule kRules[] = {
    {.where = PeWhere::Entry,
     .pattern = "53 55 8B E8 33 DB EB 60 0D 0A 0D 0A 'WWPack32'",
     .note = "32-bit",
     .hook = Wwpack32Version},
    {.where = PeWhere::Section, .pattern = ".WWP32", .note = "32-bit", .hook = Wwpack32Version},
};

constexpr Proof kProofs[] = {
    {.sample = "generated/WWPACK32.EXE",
     .verdict = "PE (Windows) behind MZ stub: compressed with WWPACK 1.20 (32-bit)"},
};

}  // namespace

extern const PeFamily kWwpack{.packer = Packer::Wwpack, .rules = kRules, .proofs = kProofs};

}  // namespace scout::pe_families
