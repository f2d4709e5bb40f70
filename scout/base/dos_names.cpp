#include "scout/base/dos_names.h"

namespace scout {

namespace {

bool EndsWithNocase(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char a = s[s.size() - suffix.size() + i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (a != suffix[i]) return false;
  }
  return true;
}

}  // namespace

bool NameIsCom(std::string_view name) { return EndsWithNocase(name, ".COM"); }
bool NameIsExe(std::string_view name) { return EndsWithNocase(name, ".EXE"); }
bool NameIsSys(std::string_view name) { return EndsWithNocase(name, ".SYS"); }

bool DefaultName(std::string_view name) { return NameIsCom(name) || NameIsExe(name); }

bool HasWildcards(std::string_view pattern) {
  std::size_t slash = pattern.rfind('/');
  std::string_view last = slash == std::string_view::npos ? pattern : pattern.substr(slash + 1);
  return last.find_first_of("*?") != std::string_view::npos;
}

}  // namespace scout
