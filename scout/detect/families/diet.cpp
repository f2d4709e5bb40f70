// DIET (T. Matsumoto)
#include "scout/detect/family.h"

namespace scout::families {

namespace {

constexpr Signature kRules[] = {
    {.version = "1.44-1.45f",
     .target = Target::DosExe,
     .anchor = Anchor::Entry,
     .strength = Strength::Code,
     .trust = 1,
     .pattern = "F8 9C 06 1E 57 56 52 51 53 50 0E FC 8C C8 BA ?? ?? 03 D0 52"},
    {.version = "1.43-1.44",
     .target = Target::AnyDos,
     .anchor = Anchor::Entry,
     .strength = Strength::Code,
     .trust = 1,
     .pattern = "F9 9C EB J8 06 1E 57 56 52 51 53 50 0E FC 8C C8 2E 01 06 ?? ?? BA ?? ?? 03 C2 8B "
                "D8 05 ?? ?? 8E DB 8E C0 33 F6 33 FF"},
    {.version = "1.45f",
     .target = Target::AnyDos,
     .anchor = Anchor::Entry,
     .strength = Strength::Code,
     .trust = 1,
     .pattern = "F9 9C EB J8 06 1E 57 56 52 51 53 50 0E FC 8C C8 BA ?? ?? 03 D0 52 BA ?? ?? 52 BA "
                "?? ?? 03 C2 8B D8 05 ?? ?? 8E DB"},
    {.version = "1.00-1.20",
     .target = Target::DosExe,
     .anchor = Anchor::Entry,
     .strength = Strength::Code,
     .trust = 1,
     .pattern = "FC 06 1E 0E 8C C8 01 06 ?? ?? BA ?? ?? 03 C2 8B D8 05 ?? ?? 8E DB 8E C0 33 F6 33 "
                "FF B9 ?? ?? F3 A5 4B 48 4A 79"},
    {.version = "1.44b",
     .target = Target::DosExe,
     .anchor = Anchor::Entry,
     .strength = Strength::Code,
     .trust = 1,
     .pattern = "06 1E 0E FC 8C C8 01 06 ?? ?? BA ?? ?? 03 C2 8B D8 05 ?? ?? 8E DB 8E C0 33 F6 33 "
                "FF B9 ?? ?? F3 A5 4B 48 4A 79"},
    // the copy loop every DIET EXE loader has, 20 to 45 bytes in
    {.target = Target::DosExe,
     .anchor = Anchor::Entry,
     .offset = 20,
     .search = 25,
     .strength = Strength::Code,
     .pattern = "8E DB 8E C0 33 F6 33 FF B9 08 00 F3 A5 4B 48 4A"},
    {.target = Target::DosExe,
     .anchor = Anchor::Header,
     .offset = 0x1C,
     .strength = Strength::Mark,
     .pattern = "'diet'"},
    {.version = "1.00-1.00d",
     .target = Target::DosCom,
     .anchor = Anchor::Entry,
     .strength = Strength::Code,
     .trust = 1,
     .pattern = "BF ?? ?? 3B FC 72 ?? B4 4C CD 21 BE ?? ?? B9 ?? ?? FD F3 A5 FC"},
    {.version = "1.02b-1.20",
     .target = Target::DosCom,
     .anchor = Anchor::Entry,
     .strength = Strength::Code,
     .trust = 1,
     .pattern = "BE ?? ?? BF ?? ?? B9 ?? ?? 3B FC 72 ?? B4 4C CD 21 FD F3 A5 FC"},
};

constexpr Proof kProofs[] = {
    {.sample = "real-dos/flynnsbit+DOS_Shareware_MyMenu__PLAYERS__HAP__HAP.EXE",
     .verdict = "DOS EXE: compressed with DIET"},
    {.sample = "real-dos/sceners+grumpys-source-pack-collection__SKYNTPAS__SKYNET.EXE",
     .verdict = "DOS EXE: compressed with DIET 1.00-1.20"},
    {.sample = "generated/DIET145.EXE", .verdict = "DOS EXE: compressed with DIET 1.44-1.45f"},
    {.sample = "generated/DIET100.COM", .verdict = "DOS COM: compressed with DIET 1.00-1.00d"},
    {.sample = "generated/DIET120.COM", .verdict = "DOS COM: compressed with DIET 1.02b-1.20"},
    {.sample = "generated/DIET143.COM", .verdict = "DOS COM: compressed with DIET 1.43-1.44"},
};

}  // namespace

extern const Family kDiet{.packer = Packer::Diet, .rules = kRules, .proofs = kProofs};

}  // namespace scout::families
