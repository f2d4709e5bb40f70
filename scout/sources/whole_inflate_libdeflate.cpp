#include <libdeflate.h>

#include <memory>

#include "scout/sources/whole_inflate.h"

namespace scout {

bool InflateWhole(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  struct Free {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
  };
  thread_local const std::unique_ptr<libdeflate_decompressor, Free> d(
      libdeflate_alloc_decompressor());
  if (!d) return false;
  std::size_t used = 0, made = 0;
  return libdeflate_deflate_decompress_ex(d.get(), in.data(), in.size(), out.data(), out.size(),
                                          &used, &made) == LIBDEFLATE_SUCCESS &&
         used == in.size() && made == out.size();
}

}  // namespace scout
