// NsPack (Liu Xing Ping): pushfd / pushad / call $+5 / pop ebp.
#include <cstdint>
#include <span>

#include "scout/detect/pe_family.h"

namespace scout::pe_families {

namespace {

constexpr PeRule kRules[] = {
    {.version = "3.x",
     .where = PeWhere::Entry,
     .pattern = "9C 60 E8 00 00 00 00 5D 83 ED 07 8D 85 ?? ?? FF FF ?? 38 01 0F 84"},
    {.version = "3.1",
     .where = PeWhere::Entry,
     .pattern = "9C 60 E8 00 00 00 00 5D 83 ED 07 8D 9D ?? ?? ?? ?? 8A 03 3C 00 74"},
    {.version = "3.7",
     .where = PeWhere::Entry,
     .pattern = "9C 60 E8 00 00 00 00 5D 83 ED 07 8D ?? ?? ?? ?? ?? 80 39 01 0F"},
    {.version = "2.x",
     .where = PeWhere::Entry,
     .pattern = "9C 60 E8 00 00 00 00 5D B8 07 00 00 00 2B E8 8D B5"},
    {.where = PeWhere::Section, .pattern = ".nsp0"},
    {.where = PeWhere::Section, .pattern = ".nsp1"},
    {.where = PeWhere::Section, .pattern = "nsp0"},
    {.where = PeWhere::Section, .pattern = "nsp1"},
};

constexpr Proof kProofs[] = {
    {.sample = "generated/NSPACK3X.EXE",
     .verdict = "PE (Windows) behind MZ stub: compressed with NsPack 3.x"},
    {.sample = "generated/NSPACK31.EXE",
     .verdict = "PE (Windows) behind MZ stub: compressed with NsPack 3.1"},
    {.sample = "generated/NSPACK37.EXE",
     .verdict = "PE (Windows) behind MZ stub: compressed with NsPack 3.7"},
    {.sample = "generated/NSPACK2X.EXE",
     .verdict = "PE (Windows) behind MZ stub: compressed with NsPack 2.x"},
    {.sample = "generated/NSPKSECT.EXE",
     .verdict = "PE (Windows) behind MZ stub: compressed with NsPack"},
};

}  // namespace

extern const PeFamily kNspack{.packer = Packer::Nspack, .rules = kRules, .proofs = kProofs};

}  // namespace scout::pe_families
