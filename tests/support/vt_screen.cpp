#include "tests/support/vt_screen.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "console/cp437.h"

namespace testing_support {

namespace {
using console::kScreenColumns;
using console::kScreenRows;

const std::map<std::string, unsigned char>& GlyphBytes() {
  static const std::map<std::string, unsigned char> bytes = [] {
    std::map<std::string, unsigned char> m;
    for (int c = 255; c >= 1; --c)
      m[std::string(console::Cp437ToUtf8(static_cast<unsigned char>(c)))] =
          static_cast<unsigned char>(c);
    return m;
  }();
  return bytes;
}

int DosFromAnsi(int ansi) { return ((ansi & 1) << 2) | (ansi & 2) | ((ansi & 4) >> 2); }

std::vector<int> Numbers(std::string_view params) {
  std::vector<int> numbers{0};
  for (char c : params) {
    if (c == ';')
      numbers.push_back(0);
    else if (c >= '0' && c <= '9')
      numbers.back() = numbers.back() * 10 + (c - '0');
  }
  return numbers;
}
}  // namespace

VtScreen::VtScreen() { cells_.fill(console::Cell{' ', 7, 0}); }

bool VtScreen::Shows(const console::Grid& grid) const {
  for (size_t i = 0; i < grid.size(); ++i) {
    console::Cell want = grid[i];
    if (want.ch == 0) want.ch = ' ';
    if (!(cells_[i] == want)) return false;
  }
  return true;
}

void VtScreen::Glyph(unsigned char ch) {
  if (column > kScreenColumns) {
    if (!autowrap) {
      column = kScreenColumns;
    } else {
      column = 1;
      if (row < kScreenRows) ++row;
    }
  }
  if (fg_ < 0 || bg_ < 0) defaultColoursUsed = true;
  if (row <= kScreenRows)
    cells_[(row - 1) * kScreenColumns + (column - 1)] = console::Cell{
        ch, static_cast<uint8_t>(fg_ < 0 ? 7 : fg_), static_cast<uint8_t>(bg_ < 0 ? 0 : bg_)};
  ++column;
  if (column > kScreenColumns && !autowrap) column = kScreenColumns + 1;
}

// A 24-bit colour the console sends only for one of the VGA's colours.
int DosFromRgb(const std::vector<int>& n, size_t at) {
  if (at + 2 >= n.size()) return -1;
  for (int dos = 0; dos < 16; ++dos) {
    const console::Rgb c = console::kVgaColours[dos];
    if (c.r == n[at] && c.g == n[at + 1] && c.b == n[at + 2]) return dos;
  }
  return -1;
}

void VtScreen::Sgr(std::string_view params) {
  const std::vector<int> numbers = Numbers(params);
  for (size_t i = 0; i < numbers.size(); ++i) {
    const int n = numbers[i];
    if ((n == 38 || n == 48) && i + 4 < numbers.size() && numbers[i + 1] == 2) {
      const int dos = DosFromRgb(numbers, i + 2);
      if (dos < 0 || (n == 48 && dos > 7))
        ++unknownSequences;
      else
        (n == 38 ? fg_ : bg_) = dos;
      i += 4;
    } else if (n == 0)
      fg_ = bg_ = -1;
    else if (n >= 30 && n <= 37)
      fg_ = DosFromAnsi(n - 30);
    else if (n >= 90 && n <= 97)
      fg_ = 8 + DosFromAnsi(n - 90);
    else if (n >= 40 && n <= 47)
      bg_ = DosFromAnsi(n - 40);
    else
      ++unknownSequences;
  }
}

void VtScreen::Sequence(std::string_view params, char final) {
  const bool priv = !params.empty() && params[0] == '?';
  const std::vector<int> n = Numbers(priv ? params.substr(1) : params);
  if (priv && (final == 'h' || final == 'l')) {
    const bool on = final == 'h';
    for (int mode : n) {
      if (mode == 25)
        cursorVisible = on;
      else if (mode == 7)
        autowrap = on;
      else if (mode == 1000)
        mouseButtons = on;
      else if (mode == 1006)
        mouseSgr = on;
      else if (mode == 2004)
        bracketedPaste = on;
      else
        ++unknownSequences;
    }
    return;
  }
  switch (final) {
    case 'H':
      row = n[0] ? n[0] : 1;
      column = n.size() > 1 && n[1] ? n[1] : 1;
      break;
    case 'C':
      column += n[0] ? n[0] : 1;
      break;
    case 'n':
      if (n[0] == 5)
        ++statusRequests;
      else
        ++unknownSequences;
      break;
    case 'c':
      if (params.empty())
        ++attributeRequests;
      else
        ++unknownSequences;
      break;
    case 'm':
      Sgr(params);
      break;
    case 'J':
      if (n[0] == 2)
        cells_.fill(console::Cell{' ', 7, 0});
      else
        ++unknownSequences;
      break;
    default:
      ++unknownSequences;
  }
}

// OSC 4 ; n ; rgb:RR/GG/BB (or ? to ask) [; n ; ...] and OSC 104.
void VtScreen::Osc(std::string_view text) {
  if (text == "104") {
    palette.clear();
    ++paletteResets;
    return;
  }
  if (text.substr(0, 2) != "4;") {
    ++unknownSequences;
    return;
  }
  std::string rest(text.substr(2));
  while (!rest.empty()) {
    int index = 0;
    int used = 0;
    if (std::sscanf(rest.c_str(), "%d;?%n", &index, &used) == 1 && used > 0) {
      ++paletteQueries;
      rest.erase(0, static_cast<size_t>(used));
      if (!rest.empty() && rest[0] == ';') rest.erase(0, 1);
      continue;
    }
    // rgb:R/G/B, each of 1 to 4 hex digits, scaled to 8 bits.
    used = 0;
    char r[5] = {}, g[5] = {}, b[5] = {};
    if (std::sscanf(rest.c_str(), "%d;rgb:%4[0-9a-fA-F]/%4[0-9a-fA-F]/%4[0-9a-fA-F]%n", &index, r,
                    g, b, &used) != 4) {
      ++unknownSequences;
      return;
    }
    auto scaled = [](const char* hex) {
      const size_t digits = std::strlen(hex);
      const unsigned long v = std::strtoul(hex, nullptr, 16);
      return static_cast<uint8_t>(digits == 1 ? v * 17 : v >> (4 * digits - 8));
    };
    palette[index] = console::Rgb{scaled(r), scaled(g), scaled(b)};
    rest.erase(0, static_cast<size_t>(used));
    if (!rest.empty() && rest[0] == ';') rest.erase(0, 1);
  }
}

void VtScreen::Feed(std::string_view bytes) {
  for (unsigned char b : bytes) {
    if (pending_.size() >= 2 && pending_[0] == '\x1b' && pending_[1] == ']') {
      // An OSC string, ended by BEL or ST (ESC \\).
      if (b == '\a' || (b == '\\' && pending_.back() == '\x1b')) {
        const size_t end = pending_.size() - (b == '\a' ? 0 : 1);
        Osc(std::string_view(pending_).substr(2, end - 2));
        pending_.clear();
      } else {
        pending_ += static_cast<char>(b);
      }
      continue;
    }
    if (!pending_.empty() && pending_[0] == '\x1b') {
      pending_ += static_cast<char>(b);
      if (pending_.size() == 2) {
        if (b == ']') continue;
        if (b != '[') {
          ++unknownSequences;
          pending_.clear();
        }
        continue;
      }
      if (b >= 0x40 && b <= 0x7e) {
        Sequence(std::string_view(pending_).substr(2, pending_.size() - 3), static_cast<char>(b));
        pending_.clear();
      }
      continue;
    }
    if (!pending_.empty() || b >= 0x80) {
      pending_ += static_cast<char>(b);
      const unsigned char lead = static_cast<unsigned char>(pending_[0]);
      const size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
      if (pending_.size() == length) {
        auto it = GlyphBytes().find(pending_);
        if (it == GlyphBytes().end())
          ++unknownSequences;
        else
          Glyph(it->second);
        pending_.clear();
      }
      continue;
    }
    switch (b) {
      case 0x1b:
        pending_.assign(1, static_cast<char>(0x1b));
        break;
      case '\a':
        ++bells;
        break;
      case '\r':
        column = 1;
        break;
      case '\n':
        if (row < kScreenRows) ++row;
        break;
      default:
        if (b < 0x20 || b == 0x7f)
          ++unknownSequences;
        else
          Glyph(b);
    }
  }
}

}  // namespace testing_support
