// SHRINK (COM only)
#include "scout/detect/family.h"

namespace scout::families {

namespace {

constexpr Signature kRules[] = {
    {.version = "1.00",
     .target = Target::DosCom,
     .anchor = Anchor::Entry,
     .strength = Strength::Code,
     .trust = 1,
     .pattern =
         "50 9C FC BE ?? ?? BF ?? ?? 57 B9 ?? ?? F3 A4 8B ?? ?? ?? BE ?? ?? BF ?? ?? F3 A4 C3"},
    {.version = "2.00",
     .target = Target::DosCom,
     .anchor = Anchor::Entry,
     .strength = Strength::Code,
     .trust = 1,
     .pattern = "E9 ?? ?? 50 9C FC BE ?? ?? 8B FE 8C C8 05 ?? ?? 8E C0 06 57 B9"},
};

constexpr Proof kProofs[] = {
    {.sample = "generated/SHRINK1.COM", .verdict = "DOS COM: compressed with SHRINK 1.00"},
    {.sample = "generated/SHRINK2.COM", .verdict = "DOS COM: compressed with SHRINK 2.00"},
};

}  // namespace

extern const Family kShrink{.packer = Packer::Shrink, .rules = kRules, .proofs = kProofs};

}  // namespace scout::families
