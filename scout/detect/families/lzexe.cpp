// LZEXE (F. Bellard): "LZ09"/"LZ91" at 0x1C; the loader starts
// push es / push cs / pop ds / mov cx,[000C] / mov si,cx ...
#include "scout/detect/family.h"

namespace scout::families {

namespace {

constexpr Signature kRules[] = {
    {.version = "0.90",
     .target = Target::DosExe,
     .anchor = Anchor::Header,
     .offset = 0x1C,
     .strength = Strength::Mark,
     .trust = 1,
     .pattern = "'LZ09'"},
    {.version = "0.91",
     .target = Target::DosExe,
     .anchor = Anchor::Header,
     .offset = 0x1C,
     .strength = Strength::Mark,
     .trust = 1,
     .pattern = "'LZ91'"},
    {.version = "0.91e",
     .target = Target::DosExe,
     .anchor = Anchor::Entry,
     .strength = Strength::Code,
     .trust = 2,
     .pattern = "50 06 0E 1F 8B 0E ?? ?? 8B F1 4E 89 F7 8C DB 03 1E ?? ?? 8E C3 FD F3 A4 53 B8 ?? "
                "?? 50 CB"},
    {.version = "0.91",
     .target = Target::DosExe,
     .anchor = Anchor::Entry,
     .strength = Strength::Code,
     .pattern =
         "06 0E 1F 8B 0E ?? ?? 8B F1 4E 89 F7 8C DB 03 1E ?? ?? 8E C3 FD F3 A4 53 B8 ?? ?? 50 CB"},
    {.version = "0.90",
     .target = Target::DosExe,
     .anchor = Anchor::Entry,
     .strength = Strength::Code,
     .pattern = "06 0E 1F 8B 0E ?? ?? 8B F1 4E 89 F7 8C DB 03 1E ?? ?? 8E C3 B4 ?? 31 ED FD AC 01 "
                "C5 AA E2"},
};

constexpr Proof kProofs[] = {
    {.sample = "generated/LZ090.EXE", .verdict = "DOS EXE: compressed with LZEXE 0.90"},
    {.sample = "real-dos/andrewsomahony+LZEXE_2025__app__decompressor__test__HELLO.EXE",
     .verdict = "DOS EXE: compressed with LZEXE 0.91"},
    {.sample = "real-dos/flynnsbit+DOS_Shareware_MyMenu__FDOS__BIN__TAR.EXE",
     .verdict = "DOS EXE: compressed with LZEXE 0.91e"},
    {.sample = "real-dos/sceners+evil-intentions-bbs-1__BIN2HEX.EXE",
     .verdict = "DOS EXE: compressed with LZEXE 0.91 (header mark altered)"},
    {.sample = "real-dos-2/"
               "dosbox-staging+dosbox-staging__contrib__resources__drives__y__utils__archive__rar__"
               "idos.sfx",
     .verdict = "DOS EXE: compressed with LZEXE 0.91 (header mark altered)"},
};

}  // namespace

extern const Family kLzexe{.packer = Packer::Lzexe, .rules = kRules, .proofs = kProofs};

}  // namespace scout::families
