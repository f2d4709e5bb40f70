// Helpers the family decoders share when they build a Result.
#pragma once

#include <string>

#include "scout/unpack/bit_stream.h"
#include "scout/unpack/dos_exe.h"
#include "scout/unpack/unpack.h"

namespace scout::unpack {

inline Result Recognised(std::string family, std::string version) {
  Result r;
  r.family = std::move(family);
  r.version = std::move(version);
  return r;
}

inline Result CorruptAt(Result r, std::size_t offset) {
  r.outcome = Outcome::Corrupt;
  r.reason = "corrupt data at offset " + std::to_string(offset);
  r.program.clear();
  return r;
}

inline Result Unsupported(Result r, std::string why) {
  r.outcome = Outcome::Unsupported;
  r.reason = std::move(why);
  r.program.clear();
  return r;
}

// Runs a family's steps for the file it recognised as `r`.  The steps
// throw Corrupt where the file is damaged; this is where that becomes the
// Result, so that no Corrupt leaves the room.
template <typename Steps>
Result Attempt(const Result& r, Steps steps) {
  try {
    return steps();
  } catch (const Corrupt& c) {
    return CorruptAt(r, c.offset);
  }
}

// The unpacked EXE with the packed file's overlay (what follows its
// image: data the program reads from its own file) after it, or corrupt
// at `at` when the stream gave no image.
inline Result Finish(Result r, const ExeProgram& p, std::size_t at,
                     std::span<const std::uint8_t> overlay) {
  if (p.image.empty()) return CorruptAt(std::move(r), at);
  r.outcome = Outcome::Unpacked;
  r.program = WriteExe(p);
  r.program.insert(r.program.end(), overlay.begin(), overlay.end());
  return r;
}

}  // namespace scout::unpack
