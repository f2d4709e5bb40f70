// libdeflate, loaded with the first ZIP member it is given rather than at
// every start (as libarchive is, see archive_library.h).  Where it cannot
// be loaded, InflateWhole says no and libarchive reads the member.
#include <dlfcn.h>
#include <libdeflate.h>

#include <memory>

#include "scout/sources/whole_inflate.h"

namespace scout {

namespace {

struct DeflateLibrary {
  decltype(&::libdeflate_alloc_decompressor) allocDecompressor;
  decltype(&::libdeflate_free_decompressor) freeDecompressor;
  decltype(&::libdeflate_deflate_decompress_ex) deflateDecompressEx;
};

template <typename F>
bool Resolve(void* lib, const char* name, F& fn) {
  fn = reinterpret_cast<F>(::dlsym(lib, name));
  return fn != nullptr;
}

// Debian's libdeflate0; the unversioned name only with libdeflate-dev.
const DeflateLibrary* Load() {
  void* lib = nullptr;
  for (const char* name : {"libdeflate.so.0", "libdeflate.so"})
    if ((lib = ::dlopen(name, RTLD_NOW | RTLD_LOCAL)) != nullptr) break;
  if (!lib) return nullptr;
  static DeflateLibrary t;
  const bool all = Resolve(lib, "libdeflate_alloc_decompressor", t.allocDecompressor) &&
                   Resolve(lib, "libdeflate_free_decompressor", t.freeDecompressor) &&
                   Resolve(lib, "libdeflate_deflate_decompress_ex", t.deflateDecompressEx);
  return all ? &t : nullptr;  // kept loaded: its functions are in use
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
