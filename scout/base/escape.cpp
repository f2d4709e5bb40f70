#include "scout/base/escape.h"

#include <locale.h>

#include <algorithm>
#include <clocale>
#include <cwchar>
#include <iterator>

namespace scout {

namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes one UTF-8 character at s[i]; sets `len` to its bytes.  Overlong
// forms, surrogates and values past U+10FFFF are invalid (len 1).
char32_t Decode(std::string_view s, std::size_t i, std::size_t& len) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  len = 1;
  if (b0 < 0x80) return b0;
  std::size_t n;
  char32_t cp;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    n = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return kInvalid;
  }
  if (i + n > s.size()) return kInvalid;
  for (std::size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return kInvalid;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kInvalid;
  len = n;
  return cp;
}

// wcwidth needs a UTF-8 locale whatever the user's is: the names are
// bytes, and we read them as UTF-8 everywhere.
locale_t Utf8Locale() {
  static const locale_t loc = [] {
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"})
      if (locale_t l = ::newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr))) return l;
    return static_cast<locale_t>(nullptr);
  }();
  return loc;
}

// Characters that show nothing or change how the text around them
// shows: Unicode's default-ignorable code points (zero-width spaces and
// joiners, bidirectional controls, fillers, variation selectors, tags),
// the other format characters, and the line and paragraph separators.
// Printed, they would let one name pose as another ("X<RLO>MOC.EXE"
// showing as "XEXE.COM"), so they are escaped.
struct Range {
  char32_t first, last;
};
constexpr Range kInvisible[] = {
    {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x0600, 0x0605},   {0x061C, 0x061C},
    {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},
    {0x115F, 0x1160},   {0x17B4, 0x17B5},   {0x180B, 0x180F},   {0x200B, 0x200F},
    {0x2028, 0x202E},   {0x2060, 0x206F},   {0x3164, 0x3164},   {0xFE00, 0xFE0F},
    {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
    {0xE0000, 0xE0FFF},
};

bool Invisible(char32_t cp) {
  const auto* r = std::upper_bound(std::begin(kInvisible), std::end(kInvisible), cp,
                                   [](char32_t c, const Range& x) { return c < x.first; });
  return r != std::begin(kInvisible) && cp <= (r - 1)->last;
}

// The cells of one character, -1 when a terminal cannot show it.
int CharWidth(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return -1;
  if (cp >= 0xAD && Invisible(cp)) return -1;
  if (cp < 0x7F) return 1;
  const locale_t loc = Utf8Locale();
  if (!loc) return 1;  // no UTF-8 locale here: one cell a character
  const locale_t old = ::uselocale(loc);
  const int w = ::wcwidth(static_cast<wchar_t>(cp));
  ::uselocale(old);
  return w;
}

// Printed as it is: printable ASCII but the backslash, which escapes.
bool PlainAscii(unsigned char b) { return b >= 0x20 && b < 0x7F && b != '\\'; }

void Octal(std::string& out, unsigned char b) {
  out += '\\';
  out += static_cast<char>('0' + (b >> 6));
  out += static_cast<char>('0' + ((b >> 3) & 7));
  out += static_cast<char>('0' + (b & 7));
}

}  // namespace

std::string EscapeName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    // printable ASCII, the common case, a run at a time
    std::size_t plain = i;
    while (plain < name.size() && PlainAscii(static_cast<unsigned char>(name[plain]))) ++plain;
    out.append(name.substr(i, plain - i));
    i = plain;
    if (i == name.size()) break;
    if (name[i] == '\\') {
      out += "\\\\";
      ++i;
      continue;
    }
    std::size_t len;
    const char32_t cp = Decode(name, i, len);
    if (cp == kInvalid || CharWidth(cp) < 0) {
      for (std::size_t k = 0; k < len; ++k) Octal(out, static_cast<unsigned char>(name[i + k]));
    } else {
      out.append(name.substr(i, len));
    }
    i += len;
  }
  return out;
}

std::size_t Cells(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++n, ++i;
      continue;
    }
    std::size_t len;
    const char32_t cp = Decode(text, i, len);
    const int w = cp == kInvalid ? 1 : CharWidth(cp);
    if (w > 0) n += static_cast<std::size_t>(w);
    i += len;
  }
  return n;
}

}  // namespace scout
