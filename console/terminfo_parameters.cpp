#include "console/terminfo_parameters.h"

#include <cstring>

namespace console {

namespace {
bool IsVariable(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

bool TakesOnlyIntegers(const char* capability, int integers) {
  for (const char* c = capability; *c; ++c) {
    if (*c != '%') continue;
    const char code = *++c;
    if (code == '\0') return false;
    if (code == 'p') {
      const char n = *++c;
      if (n < '1' || n > '9' || n - '0' > integers) return false;
    } else if (code == 'P' || code == 'g') {
      if (!IsVariable(*++c)) return false;
    } else if (code == '\'') {
      if (*++c == '\0' || *++c != '\'') return false;
    } else if (code == '{') {
      while (IsDigit(c[1])) ++c;
      if (*++c != '}') return false;
    } else if (code == 's' || code == 'l') {
      return false;  // a string parameter
    } else if (code != '\0' && std::strchr("%c+-*/m&|^=><AO!~i?te;", code)) {
      // an operator, a character, or a condition's part
    } else {
      // %[[:]flags][width[.precision]][doxX]
      if (*c == ':') ++c;
      while (*c && std::strchr("-+# ", *c)) ++c;
      while (IsDigit(*c)) ++c;
      if (*c == '.') {
        ++c;
        while (IsDigit(*c)) ++c;
      }
      if (*c == '\0' || !std::strchr("doxX", *c)) return false;  // %s among them
    }
  }
  return true;
}

}  // namespace console
