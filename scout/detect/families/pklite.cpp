// PKLITE (PKWARE): version word at 0x1C, "PKLITE Copr." at 0x1E;
// the word stays when the banner is blanked and then tells the
// version.  COM files carry the banner after the stub.
#include "scout/detect/family.h"

namespace scout::families {

namespace {

constexpr Signature kRules[] = {
    {.target = Target::DosExe,
     .anchor = Anchor::Header,
     .offset = 0x1E,
     .strength = Strength::Mark,
     .trust = 2,
     .pattern = "'PKLITE Copr.'",
     .hook = PkliteHeaderVersion},
    {.target = Target::DosExe,
     .anchor = Anchor::Header,
     .offset = 0x1E,
     .strength = Strength::Mark,
     .trust = 2,
     .pattern = "'PKlite'",
     .hook = PkliteHeaderVersion},
    {.version = "1.00-1.05",
     .target = Target::DosExe,
     .anchor = Anchor::Entry,
     .strength = Strength::Code,
     .trust = 1,
     .pattern = "B8 ?? ?? BA ?? ?? 8C DB 03 D8 3B",
     .hook = PkliteHeaderVersion},
    {.version = "1.12-1.15",
     .target = Target::DosExe,
     .anchor = Anchor::Entry,
     .strength = Strength::Code,
     .trust = 1,
     .pattern = "B8 ?? ?? BA ?? ?? 05 ?? ?? 3B 06",
     .hook = PkliteHeaderVersion},
    {.version = "1.12-1.15",
     .target = Target::DosExe,
     .anchor = Anchor::Entry,
     .strength = Strength::Code,
     .trust = 1,
     .pattern = "BA ?? ?? B8 ?? ?? 05 ?? ?? 3B 06 ?? ?? 73",
     .hook = PkliteHeaderVersion},
    {.version = "1.50-2.01",
     .target = Target::DosExe,
     .anchor = Anchor::Entry,
     .strength = Strength::Code,
     .trust = 1,
     .pattern = "50 B8 ?? ?? BA ?? ?? 05 ?? ?? 3B",
     .hook = PkliteHeaderVersion},
    {.version = "beta",
     .target = Target::DosExe,
     .anchor = Anchor::Entry,
     .strength = Strength::Code,
     .trust = 1,
     .pattern = "2E 8C 1E ?? ?? 8B 1E ?? ?? 8C DA 81"},
    {.version = "1.00-1.20",
     .target = Target::DosCom,
     .anchor = Anchor::Entry,
     .strength = Strength::Code,
     .trust = 1,
     .pattern = "B8 ?? ?? BA ?? ?? 3B C4 73 ?? 8B C4 2D ?? ?? 25 ?? ?? 8B F8 B9 ?? ?? BE ?? ?? FC"},
    {.version = "1.14-1.15",
     .target = Target::DosCom,
     .anchor = Anchor::Entry,
     .strength = Strength::Code,
     .trust = 1,
     .pattern =
         "B8 ?? ?? BA ?? ?? 3B C4 73 ?? 8B C4 2D ?? ?? 90 25 ?? ?? 8B F8 B9 ?? ?? 90 BE ?? ?? FC"},
    {.target = Target::DosCom,
     .anchor = Anchor::Entry,
     .offset = 0x20,
     .search = 0x40,
     .strength = Strength::Hint,
     .pattern = "'PKLITE Copr.'"},
};

constexpr Proof kProofs[] = {
    {.sample = "unpack-pairs/camoto-project+gamecompjs__test__cmp-pklite__cmp-pklite-1.00.exe",
     .verdict = "DOS EXE: compressed with PKLITE 1.00"},
    {.sample = "real-dos/sceners+grumpys-source-pack-collection__VLA_FONT__HSCR8X.EXE",
     .verdict = "DOS EXE: compressed with PKLITE 1.12"},
    {.sample = "unpack-pairs/camoto-project+testexe__compress__t10dr.exe",
     .verdict = "DOS EXE: compressed with PKLITE 1.13 (extra compression)"},
    {.sample = "real-dos/flynnsbit+DOS_Shareware_MyMenu__PLAYERS__ST__SLEDGE.EXE",
     .verdict =
         "DOS EXE: compressed with PKLITE 1.12 (extra compression, banner removed or replaced)"},
    {.sample = "unpack-pairs/camoto-project+gamecompjs__test__cmp-pklite__cmp-pklite-1.50.exe",
     .verdict = "DOS EXE: compressed with PKLITE 1.50"},
    {.sample = "real-dos-2/flynnsbit+DOS_Shareware_MyMenu__FDOS__BIN__PART.EXE",
     .verdict = "DOS EXE: compressed with PKLITE 2.01 (large)"},
    {.sample = "real-dos-2/"
               "dosbox-staging+dosbox-staging__contrib__resources__drives__y__utils__archive__"
               "pkzip.exe",
     .verdict = "DOS EXE: compressed with PKLITE 2.01 (large, extra compression)"},
    {.sample = "real-dos-2/gpdm+TPC-DOS-TCPDiag__NIC__3C503__3C503.EXE",
     .verdict = "DOS EXE: compressed with PKLITE 1.13 (large)"},
    {.sample = "real-dos-2/MobyGamer+total-dos-launcher__distro__utils__PKUNZIP.EXE",
     .verdict = "DOS EXE: compressed with PKLITE 1.20 (extra compression)"},
    {.sample = "real-dos-2/"
               "dosbox-staging+dosbox-staging__contrib__resources__drives__y__utils__archive__"
               "pkzip__zip2exe.exe",
     .verdict = "DOS EXE: compressed with PKLITE 2.01 (extra compression)"},
    {.sample =
         "real-dos/"
         "sceners+grumpys-source-pack-collection__BARS__DATA__QMODEM__HOLD__NEW-WARE.TMP__BAR.COM",
     .verdict = "DOS COM: compressed with PKLITE 1.14-1.15"},
    {.sample =
         "real-dos/"
         "flynnsbit+DOS_Shareware_MyMenu__GAMES__-Demo_Scene__Ultraforce__Rebel_Fun__REBELFUN.COM",
     .verdict = "DOS COM: compressed with PKLITE 1.00-1.20 (banner removed or replaced)"},
};

}  // namespace

extern const Family kPklite{.packer = Packer::Pklite, .rules = kRules, .proofs = kProofs};

}  // namespace scout::families
