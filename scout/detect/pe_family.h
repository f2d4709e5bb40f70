// A PE packer family as data: the rules that name it and the files that
// prove them.  Each family lives in a file of its own under pe_families/,
// compiled in; pe_families.cpp lists them in the order they are tried.
//
// A rule says where to look (the entry point's code, the code its jump
// lands on, the start of the file, or the section table's names) and what
// must be there: a byte pattern (signatures.h syntax) or a section name.
// The rules that look at code and layout are tried first, every family's
// in list order, and the section names after them: the code that runs
// first names the outermost packer when several have left their names.
// The first rule that matches (and whose hook does not turn it down)
// names the packer.
//
// Sources: each packer's published entry-point code (the loader it puts
// at the entry point, as the public signature lists give it) and the
// section names it writes.
//
// Adding a family that needs no new kind of rule: a file under
// pe_families/ with its rules and proofs, a line in pe_families.cpp, and
// its sample.
#pragma once

#include <cstdint>
#include <span>

#include "scout/detect/family.h"
#include "scout/detect/signatures.h"

namespace scout {

// Where a PE rule looks.
enum class PeWhere : std::uint8_t {
  // the places code rules look at, in this order (pe_packers.cpp counts on it)
  Entry,          // byte pattern at the entry point
  JumpTarget,     // byte pattern where the jump at the entry point lands
  Header,         // byte pattern at the start of the file (the MZ header)
  Section,        // a section's name is the pattern text
  SectionPrefix,  // a section's name starts with it
};

// Does the rule look at bytes (rather than at section names)?
constexpr bool LooksAtCode(PeWhere w) {
  return w == PeWhere::Entry || w == PeWhere::JumpTarget || w == PeWhere::Header;
}

// Reads a version from the start of the file and the bytes at the entry
// point, for rules whose version is not fixed; `reject` turns the match
// down.
using PeVersionHook = VersionInfo (*)(std::span<const std::uint8_t> head,
                                      std::span<const std::uint8_t> entry);

struct PeRule {
  const char* version = "";  // fixed version text, may be ""
  PeWhere where = PeWhere::Entry;
  const char* pattern = "";  // a byte pattern, or a section name
  const char* note = "";
  PeVersionHook hook = nullptr;
};

struct PeFamily {
  Packer packer = Packer::None;
  std::span<const PeRule> rules;
  std::span<const Proof> proofs;
};

// The PE families, in the order they are tried.
std::span<const PeFamily* const> PeFamilies();

}  // namespace scout
