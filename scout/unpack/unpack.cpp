#include "scout/unpack/unpack.h"

namespace scout::unpack {

Result Unpack(std::span<const std::uint8_t> file) {
  for (auto* family :
       {UnpackLzexe, UnpackPklite, UnpackExepack, UnpackDiet, UnpackApack, UnpackWwpack}) {
    Result r = family(file);
    if (r.outcome != Outcome::NotPacked) return r;
  }
  return {};
}

const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::Unpacked:
      return "unpacked";
    case Outcome::NotPacked:
      return "not packed";
    case Outcome::Unsupported:
      return "not supported";
    case Outcome::Corrupt:
      return "corrupt";
  }
  return "?";
}

}  // namespace scout::unpack
