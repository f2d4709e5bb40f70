// kkrunchy (ryg, Farbrausch): one section named after it, the PE header
// at 0x0C inside the MZ header; the file states no version.
#include <cstdint>
#include <span>

#include "scout/detect/pe_family.h"

namespace scout::pe_families {

namespace {

constexpr PeRule kRules[] = {
    {.where = PeWhere::Section, .pattern = "kkrunchy"},
};

constexpr Proof kProofs[] = {
    {.sample = "real-dos-2/farbrausch+fr_public__v2__bin__lib__example__tinyplayer.exe",
     .verdict = "PE (Windows) behind MZ stub: compressed with kkrunchy"},
    {.sample =
         "real-dos-2/farbrausch+fr_public__werkkzeug3__data__debris__release__fr-041_debris.exe",
     .verdict = "PE (Windows) behind MZ stub: compressed with kkrunchy"},
};

}  // namespace

extern const PeFamily kKkrunchy{.packer = Packer::Kkrunchy, .rules = kRules, .proofs = kProofs};

}  // namespace scout::pe_families
