// ASPack (A. Solodovnikov): pushad / call, each release its own offsets.
#include <cstdint>
#include <span>

#include "scout/detect/pe_family.h"

namespace scout::pe_families {

namespace {

// In the entry patterns 60 is pushad and E8 a call with a four-byte little-endian displacement.
// Their third bytes (03, 02, 70, 72) differ, so no entry point fits two of them: 70 05 00 00 calls
// 0x570 bytes ahead, 72 05 00 00 0x572. The section rules have no version to give.
constexpr PeRule kRules[] = {
    {.version = "2.12",
     .where = PeWhere::Entry,
     .pattern = "60 E8 03 00 00 00 E9 EB 04 5D 45 55 C3 E8 01"},
    {.version = "2.11", .where = PeWhere::Entry, .pattern = "60 E8 02 00 00 00 EB 09 5D 55"},
    {.version = "2.000", .where = PeWhere::Entry, .pattern = "60 E8 70 05 00 00 EB 4C"},
    {.version = "2.001", .where = PeWhere::Entry, .pattern = "60 E8 72 05 00 00 EB 4C"},
    {.where = PeWhere::Section, .pattern = ".aspack"},
    {.where = PeWhere::Section, .pattern = ".adata"},
};

// The last verdict stops at the packer's name, as a match on a rule without a version does.
constexpr Proof kProofs[] = {
    {.sample = "generated/ASPK212.EXE",
     .verdict = "PE (Windows) behind MZ stub: compressed with ASPack 2.12"},
    {.sample = "generated/ASPK211.EXE",
     .verdict = "PE (Windows) behind MZ stub: compressed with ASPack 2.11"},
    {.sample = "generated/ASPK2000.EXE",
     .verdict = "PE (Windows) behind MZ stub: compressed with ASPack 2.000"},
    {.sample = "generated/ASPK2001.EXE",
     .verdict = "PE (Windows) behind MZ stub: compressed with ASPack 2.001"},
    {.sample = "generated/ASPKSECT.EXE",
     .verdict = "PE (Windows) behind MZ stub: compressed with ASPack"},
};

}  // namespace

// Without extern a const object has internal linkage, and the list in pe_families.cpp would not
// link.
extern const PeFamily kAspack{.packer = Packer::Aspack, .rules = kRules, .proofs = kProofs};

}  // namespace scout::pe_families
