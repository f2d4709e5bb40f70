#include "scout/base/dos_names.h"

namespace scout {

namespace {

// Whether `name` ends in a dot and the three letters of `ext`, in any
// case.  A letter with 0x20 set is its lower case, and no other byte is
// (so no folding of anything but letters); the first difference ends it.
bool HasExtension(std::string_view name, const char (&ext)[4]) {
  if (name.size() < 4) return false;
  const char* const p = name.data() + name.size() - 4;
  return p[0] == '.' && (p[1] | 0x20) == (ext[0] | 0x20) && (p[2] | 0x20) == (ext[1] | 0x20) &&
         (p[3] | 0x20) == (ext[2] | 0x20);
}

}  // namespace

bool NameIsCom(std::string_view name) { return HasExtension(name, "COM"); }
bool NameIsExe(std::string_view name) { return HasExtension(name, "EXE"); }
bool NameIsSys(std::string_view name) { return HasExtension(name, "SYS"); }

bool DefaultName(std::string_view name) { return NameIsCom(name) || NameIsExe(name); }

bool HasWildcards(std::string_view pattern) {
  std::size_t slash = pattern.rfind('/');
  std::string_view last = slash == std::string_view::npos ? pattern : pattern.substr(slash + 1);
  return last.find_first_of("*?") != std::string_view::npos;
}

}  // namespace scout
