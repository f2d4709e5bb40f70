// libdeflate, loaded with the first ZIP member it is given rather than at
// every start (as libarchive is, see archive_library.h).  Where it cannot
// be loaded, InflateWhole says no and libarchive reads the member.
#include <libdeflate.h>

#include <memory>

#include "scout/base/shared_library.h"
#include "scout/sources/whole_inflate.h"

namespace scout {

namespace {

struct DeflateLibrary {
  decltype(&::libdeflate_alloc_decompressor) allocDecompressor;
  decltype(&::libdeflate_free_decompressor) freeDecompressor;
  decltype(&::libdeflate_deflate_decompress_ex) deflateDecompressEx;
};

const DeflateLibrary* Load() {
  // the soname of Debian's libdeflate0
  void* const lib = OpenSharedLibrary({"libdeflate.so.0", "libdeflate.so"});
  if (!lib) return nullptr;
  static DeflateLibrary t;
  const bool all = Resolve(lib, "libdeflate_alloc_decompressor", t.allocDecompressor) &&
                   Resolve(lib, "libdeflate_free_decompressor", t.freeDecompressor) &&
                   Resolve(lib, "libdeflate_deflate_decompress_ex", t.deflateDecompressEx);
  return all ? &t : nullptr;
}

const DeflateLibrary* Loaded() {
  static const DeflateLibrary* const lib = Load();
  return lib;
}

}  // namespace

bool InflateWhole(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  const DeflateLibrary* const lib = Loaded();
  if (!lib) return false;
  struct Free {
    void operator()(libdeflate_decompressor* d) const { Loaded()->freeDecompressor(d); }
  };
  thread_local const std::unique_ptr<libdeflate_decompressor, Free> d(lib->allocDecompressor());
  if (!d) return false;
  std::size_t used = 0, made = 0;
  return lib->deflateDecompressEx(d.get(), in.data(), in.size(), out.data(), out.size(), &used,
                                  &made) == LIBDEFLATE_SUCCESS &&
         used == in.size() && made == out.size();
}

}  // namespace scout
