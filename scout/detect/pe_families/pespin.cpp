// PESpin (cyberbob): one shared start; the bytes after it tell the
// version, and the start alone names the packer.
#include <cstdint>
#include <span>

#include "scout/detect/pe_family.h"

namespace scout::pe_families {

namespace {

constexpr PeRule kRules[] = {
    {.version = "1.1",
     .where = PeWhere::Entry,
     .pattern = "EB 01 ?? 60 E8 00 00 00 00 8B 1C 24 83 C3 12 81 2B E8 B1 06 00 FE 4B FD 82 2C 24 "
                "7D DE 46 00"},
    {.version = "0.71",
     .where = PeWhere::Entry,
     .pattern = "EB 01 ?? 60 E8 00 00 00 00 8B 1C 24 83 C3 12 81 2B E8 B1 06 00 FE 4B FD 82 2C 24 "
                "83 D5 46 00"},
    {.version = "0.41",
     .where = PeWhere::Entry,
     .pattern = "EB 01 ?? 60 E8 00 00 00 00 8B 1C 24 83 C3 12 81 2B E8 B1 06 00 FE 4B FD 82 2C 24 "
                "02 D2 46"},
    {.version = "0.1",
     .where = PeWhere::Entry,
     .pattern = "EB 01 ?? 60 E8 00 00 00 00 8B 1C 24 83 C3 12 81 2B E8 B1 06 00 FE 4B FD 82 2C 24 "
                "5C CB 46 00"},
    {.where = PeWhere::Entry,
     .pattern = "EB 01 ?? 60 E8 00 00 00 00 8B 1C 24 83 C3 12 81 2B E8 B1 06 00 FE 4B"},
};

constexpr Proof kProofs[] = {
    {.sample = "generated/PESPIN11.EXE",
     .verdict = "PE (Windows) behind MZ stub: compressed with PESpin 1.1"},
    {.sample = "generated/PESPIN71.EXE",
     .verdict = "PE (Windows) behind MZ stub: compressed with PESpin 0.71"},
    {.sample = "generated/PESPIN41.EXE",
     .verdict = "PE (Windows) behind MZ stub: compressed with PESpin 0.41"},
    {.sample = "generated/PESPIN01.EXE",
     .verdict = "PE (Windows) behind MZ stub: compressed with PESpin 0.1"},
    {.sample = "generated/PESPIN.EXE",
     .verdict = "PE (Windows) behind MZ stub: compressed with PESpin"},
};

}  // namespace

extern const PeFamily kPespin{.packer = Packer::Pespin, .rules = kRules, .proofs = kProofs};

}  // namespace scout::pe_families
