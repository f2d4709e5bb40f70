// execUtrix: no published loader code; recognised by the copyright text it carries.
#include "scout/detect/family.h"

namespace scout::families {

namespace {

constexpr Signature kRules[] = {
    {.target = Target::AnyDos,
     .anchor = Anchor::Header,
     .search = 1024,
     .strength = Strength::Mark,
     .pattern = "'execUtrix'"},
    {.target = Target::DosExe,
     .anchor = Anchor::Entry,
     .search = 1024,
     .strength = Strength::Mark,
     .pattern = "'execUtrix'"},
};

constexpr Proof kProofs[] = {
    {.sample = "generated/EXECUTRX.COM", .verdict = "DOS COM: compressed with execUtrix"},
};

}  // namespace

extern const Family kExecutrix{.packer = Packer::Executrix, .rules = kRules, .proofs = kProofs};

}  // namespace scout::families
