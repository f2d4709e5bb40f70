// aPACK (J. Pirkola): a stub that moves the unpacker up and
// returns into it; EXE loaders set DS and ES from CS first.
#include "scout/detect/family.h"

namespace scout::families {

namespace {

constexpr Signature kRules[] = {
    {.target = Target::DosCom,
     .anchor = Anchor::Entry,
     .strength = Strength::Code,
     .trust = 1,
     .pattern = "BE ?? ?? BF ?? ?? 8B CF FC 57 F3 A4 C3 BF ?? ?? 57 57 BE ?? ?? B2 80"},
    {.target = Target::DosExe,
     .anchor = Anchor::Entry,
     .strength = Strength::Code,
     .trust = 1,
     .pattern = "1E 06 0E 1F 0E 07 BE ?? ?? BF ?? ?? 8B CF FC 57 F3 A4 C3"},
    {.target = Target::DosExe,
     .anchor = Anchor::Entry,
     .strength = Strength::Code,
     .trust = 1,
     .pattern = "1E 06 8C CB BA ?? ?? 03 DA FC 33 F6 33 FF 4B 8E DB 8D 87 ?? ?? 8E C0 B9 08 00 F3 "
                "A5 4A 75"},
};

constexpr Proof kProofs[] = {
    {.sample = "real-dos/flynnsbit+DOS_Shareware_MyMenu__FDOS__BIN__ATTRIB.COM",
     .verdict = "DOS COM: compressed with aPACK"},
    {.sample = "real-dos/sceners+xaep-oleg-prokhorov__xaep.exe",
     .verdict = "DOS EXE: compressed with aPACK"},
};

}  // namespace

extern const Family kApack{.packer = Packer::Apack, .rules = kRules, .proofs = kProofs};

}  // namespace scout::families
