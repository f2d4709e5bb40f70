// PE packers, named from the section names they write into the section
// table and from the code they put at the entry point (and, for those
// whose entry point is one jump, at the jump's target).  The knowledge is
// in the families (pe_family.h, one file a family under pe_families/).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "scout/detect/signatures.h"

namespace scout {

class Source;
struct PeHeaders;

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
