// Crinkler (Mentor, Blueberry): the PE header at 4, inside the MZ
// header, and no section table (its tiny-header layout).  It writes its
// version as two digits in the MZ header's second word ("MZ23" for 2.3);
// a header at 4 without them is not its.
#include <cstdint>
#include <span>
#include <string>

#include "scout/detect/pe_family.h"

namespace scout::pe_families {

namespace {

VersionInfo CrinklerVersion(std::span<const std::uint8_t> head, std::span<const std::uint8_t>) {
  auto digit = [](std::uint8_t c) { return c >= '0' && c <= '9'; };
  if (head.size() < 4 || !digit(head[2]) || !digit(head[3])) return {"", "", true};
  return {std::string{static_cast<char>(head[2]), '.', static_cast<char>(head[3])}, "", false};
}

constexpr PeRule kRules[] = {
    {.where = PeWhere::Header,
     .pattern = "'MZ' ?? ?? 'PE' 00 00 4C 01 00 00",
     .hook = CrinklerVersion},
};

constexpr Proof kProofs[] = {
    {.sample = "real-dos-2/ottozumkeller+Tik-Tak-Toe__Release__tiktak_crinkler.exe",
     .verdict = "PE (Windows) behind MZ stub: compressed with Crinkler 2.3"},
};

}  // namespace

extern const PeFamily kCrinkler{.packer = Packer::Crinkler, .rules = kRules, .proofs = kProofs};

}  // namespace scout::pe_families
