// Petite (Ian Luck): mov eax, stub; 2.x sets up an exception frame
// first; then pushfw / pushad / push eax.
#include <cstdint>
#include <span>

#include "scout/detect/pe_family.h"

namespace scout::pe_families {

namespace {

constexpr PeRule kRules[] = {
    {.version = "2.x",
     .where = PeWhere::Entry,
     .pattern =
         "B8 ?? ?? ?? ?? 68 ?? ?? ?? ?? 64 FF 35 00 00 00 00 64 89 25 00 00 00 00 66 9C 60 50"},
    {.version = "2.0",
     .where = PeWhere::Entry,
     .pattern =
         "B8 ?? ?? ?? ?? 6A ?? 68 ?? ?? ?? ?? 64 FF 35 00 00 00 00 64 89 25 00 00 00 00 66 9C 60"},
    {.version = "1.x", .where = PeWhere::Entry, .pattern = "B8 ?? ?? ?? ?? 66 9C 60 50"},
    {.where = PeWhere::Section, .pattern = ".petite"},
};

constexpr Proof kProofs[] = {
    {.sample = "generated/PETITE2X.EXE",
     .verdict = "PE (Windows) behind MZ stub: compressed with Petite 2.x"},
    {.sample = "generated/PETITE20.EXE",
     .verdict = "PE (Windows) behind MZ stub: compressed with Petite 2.0"},
    {.sample = "generated/PETITE1X.EXE",
     .verdict = "PE (Windows) behind MZ stub: compressed with Petite 1.x"},
    {.sample = "generated/PETITESC.EXE",
     .verdict = "PE (Windows) behind MZ stub: compressed with Petite"},
};

}  // namespace

extern const PeFamily kPetite{.packer = Packer::Petite, .rules = kRules, .proofs = kProofs};

}  // namespace scout::pe_families
