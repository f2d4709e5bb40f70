// Libraries loaded when first needed rather than at every start (The
// Sleuth Kit, libarchive, libdeflate): opened by the first of their names
// that loads, their functions looked up one by one.
#pragma once

#include <dlfcn.h>

#include <initializer_list>

namespace scout {

// The first of `names` (a soname, then the unversioned name that only a
// -dev package installs) that loads; null when none does.  Never closed:
// its functions stay in use for the rest of the run.
inline void* OpenSharedLibrary(std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (void* lib = ::dlopen(name, RTLD_NOW | RTLD_LOCAL)) return lib;
  return nullptr;
}

// Sets `fn` to the library's function `name`; false where it has none.
template <typename F>
bool Resolve(void* lib, const char* name, F& fn) {
  fn = reinterpret_cast<F>(::dlsym(lib, name));
  return fn != nullptr;
}

}  // namespace scout
