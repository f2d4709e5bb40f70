#include "scout/unpack/unpack.h"

namespace scout::unpack {

Result UnpackDiet(std::span<const std::uint8_t>) { return {}; }

}  // namespace scout::unpack
