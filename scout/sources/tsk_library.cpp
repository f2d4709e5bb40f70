#include "scout/sources/tsk_library.h"

#include "scout/base/shared_library.h"

namespace scout {

namespace {

const TskLibrary* Load() {
  // Debian's libtsk-dev 4.11
  void* const lib = OpenSharedLibrary({"libtsk.so.19", "libtsk.so"});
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
  return all ? &t : nullptr;
}

}  // namespace

const TskLibrary* LoadedTskLibrary() {
  static const TskLibrary* const lib = Load();
  return lib;
}

}  // namespace scout
