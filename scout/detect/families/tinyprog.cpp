// TINYPROG (Tranzoa): jmp over user data, jmp short, loader.
#include "scout/detect/family.h"

namespace scout::families {

namespace {

constexpr Signature kRules[] = {
    {.version = "3.x",
     .target = Target::DosExe,
     .anchor = Anchor::Entry,
     .strength = Strength::Code,
     .trust = 1,
     .pattern = "E9 J16 EB J8 83 EC ?? 83 E4 ?? 8B EC 50 BE ?? ?? 03 36 ?? ?? 8C D2 8C D8 03 ?? ?? "
                "33 C2 75 ?? FC 8E C2 33 FF"},
    {.version = "early",
     .target = Target::DosExe,
     .anchor = Anchor::Entry,
     .strength = Strength::Code,
     .trust = 1,
     .pattern = "E9 J16 EB J8 50 BE 05 01 03 36 01 01 8C D2 8C D8 03 44"},
    {.target = Target::DosExe,
     .anchor = Anchor::Header,
     .offset = 0x1C,
     .strength = Strength::Mark,
     .pattern = "'tz'"},
};

constexpr Proof kProofs[] = {
    {.sample = "generated/TINYPROG.EXE", .verdict = "DOS EXE: compressed with TINYPROG 3.x"},
};

}  // namespace

extern const Family kTinyprog{.packer = Packer::Tinyprog, .rules = kRules, .proofs = kProofs};

}  // namespace scout::families
