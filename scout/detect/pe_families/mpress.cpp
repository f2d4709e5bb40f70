// MPRESS (MATCODE): x86 and x64 loaders of the 2.x releases.
#include <cstdint>
#include <span>

#include "scout/detect/pe_family.h"

namespace scout::pe_families {

namespace {

// The first pattern is 32-bit code, the second 64-bit (48 is a REX.W prefix), and both report 2.x.
// The two fixed zeros after 05 limit the added offset to below 0x10000, while the 64-bit
// displacement is left wholly open.
constexpr PeRule kRules[] = {
    {.version = "2.x",
     .where = PeWhere::Entry,
     .pattern = "60 E8 00 00 00 00 58 05 ?? ?? 00 00 8B 30 03 F0 2B C0 8B FE 66 AD C1 E0 0C"},
    {.version = "2.x",
     .where = PeWhere::Entry,
     .pattern = "57 56 53 51 52 41 50 48 8D 05 ?? ?? ?? ?? 48 8B 30 48 03 F0 48 2B C0"},
    {.where = PeWhere::Section, .pattern = ".MPRESS1"},
    {.where = PeWhere::Section, .pattern = ".MPRESS2"},
};

constexpr Proof kProofs[] = {
    {.sample = "generated/MPRESS32.EXE",
     .verdict = "PE (Windows) behind MZ stub: compressed with MPRESS 2.x"},
    {.sample = "generated/MPRESS64.EXE",
     .verdict = "PE (Windows) behind MZ stub: compressed with MPRESS 2.x"},
    {.sample = "generated/MPRSSECT.EXE",
     .verdict = "PE (Windows) behind MZ stub: compressed with MPRESS"},
};

}  // namespace

// The unnamed namespace lets the family files reuse the names kRules and kProofs; kMpress alone is
// visible outside.
extern const PeFamily kMpress{.packer = Packer::Mpress, .rules = kRules, .proofs = kProofs};

}  // namespace scout::pe_families
