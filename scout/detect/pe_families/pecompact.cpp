// PECompact (J. Collake, Bitsum): 2.x names itself in its
// exception-frame setup.
#include <cstdint>
#include <span>

#include "scout/detect/pe_family.h"

namespace scout::pe_families {

namespace {

constexpr PeRule kRules[] = {
    {.version = "2.x",
     .where = PeWhere::Entry,
     .pattern =
         "B8 ?? ?? ?? ?? 50 64 FF 35 00 00 00 00 64 89 25 00 00 00 00 33 C0 89 08 'PECompact2' 00"},
    {.version = "2.5",
     .where = PeWhere::Entry,
     .pattern =
         "B8 ?? ?? ?? ?? 50 64 FF 35 00 00 00 00 64 89 25 00 00 00 00 33 C0 89 08 'PEC2' 00"},
    {.version = "2.0 beta",
     .where = PeWhere::Entry,
     .pattern = "B8 ?? ?? ?? ?? 05 ?? ?? ?? ?? 50 64 FF 35 00 00 00 00 64 89 25 00 00 00 00 CC 90 "
                "90 90 90"},
    {.version = "1.x",
     .where = PeWhere::Entry,
     .pattern = "EB 06 68 ?? ?? ?? ?? C3 9C 60 E8 02 00 00 00 33 C0 8B C4 83 C0 04 93 8B E3 8B 5B "
                "FC 81 EB"},
    {.version = "2.x", .where = PeWhere::SectionPrefix, .pattern = "PEC2"},
    {.version = "1.x", .where = PeWhere::Section, .pattern = "pec1"},
    {.version = "1.x", .where = PeWhere::Section, .pattern = "pec2"},
};

constexpr Proof kProofs[] = {
    {.sample = "generated/PEC2X.EXE",
     .verdict = "PE (Windows) behind MZ stub: compressed with PECompact 2.x"},
    {.sample = "generated/PEC25.EXE",
     .verdict = "PE (Windows) behind MZ stub: compressed with PECompact 2.5"},
    {.sample = "generated/PEC20B.EXE",
     .verdict = "PE (Windows) behind MZ stub: compressed with PECompact 2.0 beta"},
    {.sample = "generated/PEC1X.EXE",
     .verdict = "PE (Windows) behind MZ stub: compressed with PECompact 1.x"},
    {.sample = "generated/PEC2SECT.EXE",
     .verdict = "PE (Windows) behind MZ stub: compressed with PECompact 2.x"},
    {.sample = "generated/PEC1SECT.EXE",
     .verdict = "PE (Windows) behind MZ stub: compressed with PECompact 1.x"},
};

}  // namespace

extern const PeFamily kPecompact{.packer = Packer::Pecompact, .rules = kRules, .proofs = kProofs};

}  // namespace scout::pe_families
