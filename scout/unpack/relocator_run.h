// The relocator some packers leave after the unpacked image: a few dozen
// instructions that add the load segment to each word of a table and
// then set the stack and jump to the program's entry.  Its forms differ
// from file to file (a loop, or one entry written out), so it is run
// here, on a small subset of 8086 code, rather than matched: the
// entries it patches are the relocations, the registers at its far
// return the entry point and stack.  An instruction outside the subset,
// a write other than the patch, or a read outside the image stop it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "scout/unpack/dos_exe.h"

namespace scout::unpack {

struct RelocatorEnd {
  std::vector<Relocation> relocations;  // as segment:offset from the load segment
  std::uint16_t cs = 0, ip = 0, ss = 0, sp = 0;
};

// Runs the code at segment:offset `cs:ip` of `memory` (the image as
// loaded at segment 0); the load segment it is given is 0, so the
// segments it computes are the header's.
std::optional<RelocatorEnd> RunRelocator(std::span<const std::uint8_t> memory, std::uint16_t cs,
                                         std::uint16_t ip);

}  // namespace scout::unpack
