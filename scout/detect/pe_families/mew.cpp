// MEW 11 (Northfox): the entry point is a jump into the header, where
// the depacker starts.
#include <cstdint>
#include <span>

#include "scout/detect/pe_family.h"

namespace scout::pe_families {

namespace {

constexpr PeRule kRules[] = {
    {.version = "11",
     .where = PeWhere::JumpTarget,
     .pattern = "BE ?? ?? ?? ?? 8B DE AD AD 50 AD 97 B2 80 A4 B6 80 FF 13 73 F9"},
    {.where = PeWhere::Section, .pattern = "MEW"},
};

constexpr Proof kProofs[] = {
    {.sample = "generated/MEW11.EXE",
     .verdict = "PE (Windows) behind MZ stub: compressed with MEW 11"},
    {.sample = "generated/MEW11NS.EXE",
     .verdict = "PE (Windows) behind MZ stub: compressed with MEW 11"},
    {.sample = "generated/MEWSECT.EXE",
     .verdict = "PE (Windows) behind MZ stub: compressed with MEW"},
};

}  // namespace

extern const PeFamily kMew{.packer = Packer::Mew, .rules = kRules, .proofs = kProofs};

}  // namespace scout::pe_families
