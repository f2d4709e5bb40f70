// PE packers, named from the section names they write into the section
// table and from the code they put at the entry point (and, for those
// whose entry point is one jump, at the jump's target).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "scout/detect/signatures.h"

namespace scout {

class Source;
struct PeHeaders;

// Where a PE row looks.
enum class PeWhere : std::uint8_t {
  Section,        // a section's name is the pattern text
  SectionPrefix,  // a section's name starts with it
  Entry,          // byte pattern at the entry point
  JumpTarget,     // byte pattern where the jump at the entry point lands
  Header,         // byte pattern at the start of the file (the MZ header)
};

struct PeSignature {
  Packer packer;
  const char* version;  // fixed version text, may be ""
  PeWhere where;
  const char* pattern;  // a name, or a byte pattern (signatures.h syntax)
  const char* note = "";
};

// The table, entry-point rows first: the code that runs first names the
// outermost packer when several have left their section names.
std::span<const PeSignature> PeSignatureTable();

struct PeMatch {
  Packer packer = Packer::None;
  std::string version;
  std::string note;
  std::string evidence;  // what matched, for /V
};

// Bytes read at the entry point and at the target of its jump.
inline constexpr std::size_t kPeEntryBytes = 256;

// Names the packer of a PE file, or leaves packer None.  `head` is the
// start of the file (UPX's version text sits in it).
PeMatch DetectPePacker(const Source& src, const PeHeaders& pe, std::span<const std::uint8_t> head,
                       bool& readError);

}  // namespace scout
