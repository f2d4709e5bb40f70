// What the family decoders share: looking for code, the minimum
// allocation, building the Result, and how they fail.
//
// How a family fails: it returns {} (NotPacked) while it is still
// recognising the file, and Unsupported once it has recognised a form it
// does not undo; damage found after that is thrown as Corrupt (from the
// streams of bit_stream.h or from the family's own steps) and made the
// Result by Attempt alone.  A reading that may simply not fit (a
// relocation table tried at an offset, a header looked for in the
// output) answers with an optional, catching the Corrupt of its own
// stream.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>

#include "scout/unpack/bit_stream.h"
#include "scout/unpack/dos_exe.h"
#include "scout/unpack/unpack.h"

namespace scout::unpack {

// Where `what` first stands in [from, to) of `d`; npos when nowhere.
inline std::size_t Find(std::span<const std::uint8_t> d, std::size_t from, std::size_t to,
                        std::span<const std::uint8_t> what) {
  to = std::min(to, d.size());
  if (from >= to) return std::string::npos;
  const auto* end = d.data() + to;
  const auto* at = std::search(d.data() + from, end, what.begin(), what.end());
  return at == end ? std::string::npos : static_cast<std::size_t>(at - d.data());
}

// The packed program's load image and minimum allocation, less the
// `used` paragraphs (the unpacked image and what stays above it): what
// it asked for beyond them, taken as the unpacked program's own minimum.
inline std::uint16_t MinimumLeft(const ExeHeader& packed, std::uint32_t used) {
  const std::uint32_t total =
      Paragraphs(packed.imageEnd - packed.imageStart) + std::uint32_t{packed.minAlloc};
  return static_cast<std::uint16_t>(total > used ? std::min(total - used, 0xFFFFU) : 0);
}

inline Result Recognised(std::string family, std::string version) {
  Result r;
  r.family = std::move(family);
  r.version = std::move(version);
  return r;
}

inline Result Unsupported(Result r, std::string why) {
  r.outcome = Outcome::Unsupported;
  r.reason = std::move(why);
  r.program.clear();
  return r;
}

// Runs a family's steps once it has recognised the file as `r` (which
// the steps may add to).  The steps throw Corrupt where the file is
// damaged; this is the one place that becomes a Result, so that no
// Corrupt leaves the room.
template <typename Steps>
Result Attempt(const Result& r, Steps steps) {
  try {
    return steps();
  } catch (const Corrupt& c) {
    Result corrupt = r;
    corrupt.outcome = Outcome::Corrupt;
    corrupt.reason = "corrupt data at offset " + std::to_string(c.offset);
    corrupt.program.clear();
    return corrupt;
  }
}

// The unpacked EXE with the packed file's overlay (what follows its
// image: data the program reads from its own file) after it; Corrupt at
// `at` when the stream gave no image.
inline Result Finish(Result r, const ExeProgram& p, std::size_t at,
                     std::span<const std::uint8_t> overlay) {
  if (p.image.empty()) throw Corrupt{at};
  r.outcome = Outcome::Unpacked;
  r.program = WriteExe(p);
  r.program.insert(r.program.end(), overlay.begin(), overlay.end());
  return r;
}

// The unpacked COM program.
inline Result FinishCom(Result r, std::vector<std::uint8_t> image) {
  r.outcome = Outcome::Unpacked;
  r.com = true;
  r.program = std::move(image);
  return r;
}

}  // namespace scout::unpack
