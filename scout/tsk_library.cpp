#include "tsk_library.h"

#include <dlfcn.h>

namespace scout {

namespace {

// Debian's libtsk-dev 4.11; the unversioned name is only there with the
// -dev package, for a build of another version.
constexpr const char* kTskNames[] = {"libtsk.so.19", "libtsk.so"};

template <typename F>
bool resolve(void* lib, const char* name, F& fn) {
    fn = reinterpret_cast<F>(::dlsym(lib, name));
    return fn != nullptr;
}

const TskLibrary* load() {
    void* lib = nullptr;
    for (const char* name : kTskNames)
        if ((lib = ::dlopen(name, RTLD_NOW | RTLD_LOCAL)) != nullptr) break;
    if (!lib) return nullptr;
    static TskLibrary t;
    const bool all = resolve(lib, "tsk_img_malloc", t.img_malloc) && resolve(lib, "tsk_img_free", t.img_free) &&
                     resolve(lib, "tsk_img_open_external", t.img_open_external) &&
                     resolve(lib, "tsk_img_close", t.img_close) && resolve(lib, "tsk_error_get", t.error_get) &&
                     resolve(lib, "tsk_error_reset", t.error_reset) && resolve(lib, "tsk_fs_open_img", t.fs_open_img) &&
                     resolve(lib, "tsk_fs_close", t.fs_close) && resolve(lib, "tsk_fs_dir_walk", t.fs_dir_walk) &&
                     resolve(lib, "tsk_fs_file_read", t.fs_file_read) && resolve(lib, "tsk_vs_open", t.vs_open) &&
                     resolve(lib, "tsk_vs_close", t.vs_close) && resolve(lib, "tsk_vs_part_walk", t.vs_part_walk);
    // kept loaded for the rest of the run: its functions are in use
    return all ? &t : nullptr;
}

}  // namespace

const TskLibrary* tsk_library() {
    static const TskLibrary* const lib = load();
    return lib;
}

}  // namespace scout
