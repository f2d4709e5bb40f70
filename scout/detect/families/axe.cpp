// AXE (System Enhancement Associates): no published loader code; recognised
// by the copyright text it carries.
#include "scout/detect/family.h"

namespace scout::families {

namespace {

constexpr Signature kRules[] = {
    {.target = Target::AnyDos,
     .anchor = Anchor::Header,
     .search = 1024,
     .strength = Strength::Mark,
     .pattern = "'System Enhancement Assoc'"},
    {.target = Target::DosExe,
     .anchor = Anchor::Entry,
     .search = 1024,
     .strength = Strength::Mark,
     .pattern = "'System Enhancement Assoc'"},
};

constexpr Proof kProofs[] = {
    {.sample = "generated/AXE.COM", .verdict = "DOS COM: compressed with AXE"},
};

}  // namespace

extern const Family kAxe{.packer = Packer::Axe, .rules = kRules, .proofs = kProofs};

}  // namespace scout::families
