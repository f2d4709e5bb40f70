// What the decoders of a 7z archive will allocate, read from its header
// before libarchive is given the archive: libarchive allocates whatever
// dictionary a coder declares, and has no call that tells it beforehand.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "scout/base/source.h"

namespace scout {

bool IsSevenZip(std::span<const std::uint8_t> head);

struct CoderMemory {
  // the most one folder's decoders will use: an LZMA or LZMA2 dictionary
  // (no more than the folder's unpacked size: that is all of it ever
  // written), a PPMd model
  std::uint64_t need = 0;
  std::string refusal;  // "dictionary of 3840 MiB exceeds the limit of 16 MiB", or empty
};

// Reads the header of the 7z archive `src` (decoding an LZMA-encoded
// header within the same limit) and weighs every folder's coders against
// `limit`.  A header it cannot follow counts as needing nothing: libarchive
// then says what is wrong with it.
CoderMemory SevenZipCoderMemory(const Source& src, std::uint64_t limit);

}  // namespace scout
