// FSG (bart, dulek/xt): the aPLib depacker's first loop.
#include <cstdint>
#include <span>

#include "scout/detect/pe_family.h"

namespace scout::pe_families {

namespace {

constexpr PeRule kRules[] = {
    {.version = "2.0",
     .where = PeWhere::Entry,
     .pattern = "87 25 ?? ?? ?? ?? 61 94 55 A4 B6 80 FF 13 73 F9 33 C9 FF 13 73 16 33 C0"},
    {.version = "1.33",
     .where = PeWhere::Entry,
     .pattern = "BE A4 01 40 00 AD 93 AD 97 AD 56 96 B2 80 A4 B6 80 FF 13 73"},
    {.version = "1.3x",
     .where = PeWhere::Entry,
     .pattern = "BB D0 01 40 00 BF 00 10 40 00 BE ?? ?? ?? ?? 53 BB ?? ?? ?? ?? B2 80 A4 B6 80 FF "
                "D3 73 F9"},
};

// One sample for each rule; its verdict repeats that rule's version text.
constexpr Proof kProofs[] = {
    {.sample = "generated/FSG20.EXE",
     .verdict = "PE (Windows) behind MZ stub: compressed with FSG 2.0"},
    {.sample = "generated/FSG133.EXE",
     .verdict = "PE (Windows) behind MZ stub: compressed with FSG 1.33"},
    {.sample = "generated/FSG13X.EXE",
     .verdict = "PE (Windows) behind MZ stub: compressed with FSG 1.3x"},
};

}  // namespace

extern const PeFamily kFsg{.packer = Packer::Fsg, .rules = kRules, .proofs = kProofs};

}  // namespace scout::pe_families
