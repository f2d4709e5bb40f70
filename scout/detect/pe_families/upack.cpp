// Upack (Dwing): mov esi, its table, then each release its own start.
#include <cstdint>
#include <span>

#include "scout/detect/pe_family.h"

namespace scout::pe_families {

namespace {

constexpr PeRule kRules[] = {
    {.version = "0.37-0.39",
     .where = PeWhere::Entry,
     .pattern = "BE ?? ?? ?? ?? AD 50 FF 76 34 EB 7C 48 01"},
    {.version = "0.36", .where = PeWhere::Entry, .pattern = "BE ?? ?? ?? ?? FF 36 E9 C3 00 00 00"},
    {.version = "0.1x-0.2x", .where = PeWhere::Entry, .pattern = "BE 88 01 ?? ?? AD 8B F8 95"},
    {.version = "0.1x", .where = PeWhere::Entry, .pattern = "BE 48 01 40 00 AD 8B F8"},
};

constexpr Proof kProofs[] = {
    {.sample = "generated/UPACK37.EXE",
     .verdict = "PE (Windows) behind MZ stub: compressed with Upack 0.37-0.39"},
    {.sample = "generated/UPACK36.EXE",
     .verdict = "PE (Windows) behind MZ stub: compressed with Upack 0.36"},
    {.sample = "generated/UPACK2X.EXE",
     .verdict = "PE (Windows) behind MZ stub: compressed with Upack 0.1x-0.2x"},
    {.sample = "generated/UPACK1X.EXE",
     .verdict = "PE (Windows) behind MZ stub: compressed with Upack 0.1x"},
};

}  // namespace

extern const PeFamily kUpack{.packer = Packer::Upack, .rules = kRules, .proofs = kProofs};

}  // namespace scout::pe_families
