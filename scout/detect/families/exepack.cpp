// EXEPACK (Microsoft): always looked for, so that a program it packed is
// never called not compressed.  Its loaders are shared by many releases of
// LINK and EXEPACK.EXE: the loader is told (by its length), not a release.
#include "scout/detect/family.h"

namespace scout::families {

namespace {

constexpr Signature kRules[] = {
    {.target = Target::DosExe,
     .anchor = Anchor::Entry,
     .strength = Strength::Code,
     .trust = 1,
     .pattern =
         "8C C0 05 ?? ?? 0E 1F A3 ?? ?? 03 06 ?? ?? 8E C0 8B 0E ?? ?? 8B F9 4F 8B F7 FD F3 A4",
     .hook = ExepackLoaderVariant},
    {.target = Target::DosExe,
     .anchor = Anchor::Entry,
     .strength = Strength::Code,
     .trust = 1,
     .pattern = "8B E8 8C C0 ?? ?? ?? 0E 1F A3 ?? ?? 03 06 ?? ?? 8E C0 8B 0E ?? ?? ?? ?? 4F 8B F7 "
                "FD F3 A4",
     .hook = ExepackLoaderVariant},
    {.target = Target::DosExe,
     .anchor = Anchor::Entry,
     .search = 400,
     .strength = Strength::Mark,
     .pattern = "'Packed file is corrupt'"},
    {.target = Target::DosExe,
     .anchor = Anchor::Entry,
     .offset = -2,
     .strength = Strength::Hint,
     .pattern = "'RB'"},
};

constexpr Proof kProofs[] = {
    // MASM 4.00's EXEPACK.EXE and LINK /EXEPACK write the same loader
    {.sample = "unpack-pairs/viiri+exepack__tests__hello-masm4.00-exepack.exe",
     .verdict = "DOS EXE: compressed with EXEPACK (236-byte loader)"},
    {.sample = "unpack-pairs/viiri+exepack__tests__hello-masm4.00-link.exe",
     .verdict = "DOS EXE: compressed with EXEPACK (236-byte loader)"},
    {.sample = "unpack-pairs/viiri+exepack__tests__hello-masm5.00-link.exe",
     .verdict = "DOS EXE: compressed with EXEPACK (255-byte loader)"},
    {.sample = "unpack-pairs/viiri+exepack__tests__hello-masm5.00-exepack.exe",
     .verdict = "DOS EXE: compressed with EXEPACK (261-byte loader)"},
    {.sample = "real-dos/flynnsbit+DOS_Shareware_MyMenu__FDOS__BIN__TS.EXE",
     .verdict = "DOS EXE: compressed with EXEPACK (261-byte loader)"},
    {.sample = "real-dos/sceners+grumpys-source-pack-collection__TEXTURE__3D.EXE",
     .verdict = "DOS EXE: compressed with EXEPACK (268-byte loader)"},
};

}  // namespace

extern const Family kExepack{.packer = Packer::Exepack, .rules = kRules, .proofs = kProofs};

}  // namespace scout::families
