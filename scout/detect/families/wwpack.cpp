// WWPACK (Warezak, Wierzbicki): "WWP " at 0x1C.  3.05 starts its
// image with the version bytes and sets up through BP.
#include "scout/detect/family.h"

namespace scout::families {

namespace {

constexpr Signature kRules[] = {
    {.version = "3.00",
     .target = Target::DosExe,
     .anchor = Anchor::Entry,
     .strength = Strength::Code,
     .trust = 2,
     .pattern = "B8 ?? ?? 8C CA 03 D0 8C C9 81 C1 ?? ?? 51 6A ?? 06 06 8C D3 83"},
    {.version = "3.02",
     .target = Target::DosExe,
     .anchor = Anchor::Entry,
     .strength = Strength::Code,
     .trust = 2,
     .pattern = "B8 ?? ?? 8C CA 03 D0 8C C9 81 C1 ?? ?? 51 33 C9 B1 ?? 51 06 06 BB ?? ?? 53 8C D3"},
    {.version = "3.03",
     .target = Target::DosExe,
     .anchor = Anchor::Entry,
     .strength = Strength::Code,
     .trust = 2,
     .pattern = "B8 ?? ?? 8C CA 03 D0 8C C9 81 C1 ?? ?? 51 ?? ?? ?? ?? ?? ?? BB ?? ?? 53"},
    {.version = "3.05",
     .target = Target::DosExe,
     .anchor = Anchor::Image,
     .strength = Strength::Code,
     .trust = 2,
     .pattern = "03 05 ?? ?? B8 ?? ?? 8C CA 03 D0 8C ?? 81"},
    {.version = "3.0x",
     .target = Target::DosExe,
     .anchor = Anchor::Entry,
     .strength = Strength::Code,
     .trust = 1,
     .pattern = "B8 ?? ?? 8C CA 03 D0 8C C9 81 C1 ?? ?? 51"},
    {.version = "3.05",
     .target = Target::DosExe,
     .anchor = Anchor::Entry,
     .strength = Strength::Code,
     .trust = 1,
     .pattern = "B8 ?? ?? 8C CA 03 D0 8C CD 81 C5 ?? ?? 55"},
    {.version = "3.0x",
     .target = Target::DosExe,
     .anchor = Anchor::Entry,
     .strength = Strength::Code,
     .trust = 1,
     .pattern = "BE ?? ?? BF ?? ?? B9 ?? ?? 8C CD 81 ED ?? ?? 8B DD 81 EB ?? ?? 8B D3 FC FA"},
    {.target = Target::DosExe,
     .anchor = Anchor::Header,
     .offset = 0x1C,
     .strength = Strength::Mark,
     .pattern = "'WWP '"},
};

constexpr Proof kProofs[] = {
    {.sample = "real-dos/sceners+colosseum-bbs__COL.EXE",
     .verdict = "DOS EXE: compressed with WWPACK 3.00"},
    {.sample = "generated/WWP302.EXE", .verdict = "DOS EXE: compressed with WWPACK 3.02"},
    {.sample = "real-dos/sceners+morbid-reality-bbs-1__BCHILD.EXE",
     .verdict = "DOS EXE: compressed with WWPACK 3.03"},
    {.sample = "real-dos-2/sceners+relativity__revmaker__CFGMAKER__REVCFG.EXE",
     .verdict = "DOS EXE: compressed with WWPACK 3.05"},
    {.sample = "real-dos/flynnsbit+DOS_Shareware_MyMenu__PLAYERS__IT__IT.EXE",
     .verdict = "DOS EXE: compressed with WWPACK 3.05 (header mark altered)"},
    {.sample = "real-dos/flynnsbit+DOS_Shareware_MyMenu__PLAYERS__IT__FONTUPGR.EXE",
     .verdict = "DOS EXE: compressed with WWPACK 3.0x"},
};

}  // namespace

extern const Family kWwpack{.packer = Packer::Wwpack, .rules = kRules, .proofs = kProofs};

}  // namespace scout::families
