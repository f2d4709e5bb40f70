// A deflated member decompressed whole in one call.
#pragma once

#include <cstdint>
#include <span>

namespace scout {

// Decompresses the raw deflate data `in` into `out`; true only when it
// ends exactly at the end of `in` having filled `out` exactly.
bool InflateWhole(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

}  // namespace scout
