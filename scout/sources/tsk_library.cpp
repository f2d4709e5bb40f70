#include "scout/sources/tsk_library.h"

#include <dlfcn.h>

namespace scout {

namespace {

// Debian's libtsk-dev 4.11; the unversioned name is only there with the
// -dev package, for a build of another version.
constexpr const char* kTskNames[] = {"libtsk.so.19", "libtsk.so"};

template <typename F>
bool Resolve(void* lib, const char* name, F& fn) {
  fn = reinterpret_cast<F>(::dlsym(lib, name));
  return fn != nullptr;
}

const TskLibrary* Load() {
  void* lib = nullptr;
  for (const char* name : kTskNames)
    if ((lib = ::dlopen(name, RTLD_NOW | RTLD_LOCAL)) != nullptr) break;
  if (!lib) return nullptr;
  static TskLibrary t;
  const bool all =
      Resolve(lib, "tsk_img_malloc", t.imgMalloc) && Resolve(lib, "tsk_img_free", t.imgFree) &&
      Resolve(lib, "tsk_img_open_external", t.imgOpenExternal) &&
      Resolve(lib, "tsk_img_close", t.imgClose) && Resolve(lib, "tsk_error_get", t.errorGet) &&
      Resolve(lib, "tsk_error_reset", t.errorReset) &&
      Resolve(lib, "tsk_fs_open_img", t.fsOpenImg) && Resolve(lib, "tsk_fs_close", t.fsClose) &&
      Resolve(lib, "tsk_fs_dir_walk", t.fsDirWalk) &&
      Resolve(lib, "tsk_fs_file_read", t.fsFileRead) && Resolve(lib, "tsk_vs_open", t.vsOpen) &&
      Resolve(lib, "tsk_vs_close", t.vsClose) && Resolve(lib, "tsk_vs_part_walk", t.vsPartWalk);
  // kept loaded for the rest of the run: its functions are in use
  return all ? &t : nullptr;
}

}  // namespace

const TskLibrary* LoadedTskLibrary() {
  static const TskLibrary* const lib = Load();
  return lib;
}

}  // namespace scout
