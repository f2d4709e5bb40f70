#include "console/render.h"

#include <string_view>

#include "console/cp437.h"

namespace console {

namespace {
void AppendNumber(std::string& out, int n) { out += std::to_string(n); }
}  // namespace

int AnsiForeground(int dos) { return (dos < 8 ? 30 : 90) + AnsiIndex(dos & 7); }
int AnsiBackground(int dos) { return 40 + AnsiIndex(dos & 7); }

void Renderer::Invalidate() {
  pictureKnown_ = false;
  ForgetTerminalState();
}

void Renderer::ForgetTerminalState() {
  penFg_ = penBg_ = -1;
  termRow_ = termColumn_ = -1;
  cursorVisible_ = -1;
}

void Renderer::MoveTo(std::string& out, int row, int column) {
  if (row == termRow_ && column == termColumn_) return;
  out += "\x1b[";
  if (row == termRow_ && column > termColumn_ && termColumn_ > 0) {
    // Cursor forward is shorter than a full position on the same row.
    if (column - termColumn_ > 1) AppendNumber(out, column - termColumn_);
    out += 'C';
  } else {
    AppendNumber(out, row);
    if (column > 1) {
      out += ';';
      AppendNumber(out, column);
    }
    out += 'H';
  }
  termRow_ = row;
  termColumn_ = column;
}

void Renderer::SetPen(std::string& out, const Cell& cell) {
  const bool fg = cell.fg != penFg_, bg = cell.bg != penBg_;
  if (!fg && !bg) return;
  out += "\x1b[";
  if (penFg_ < 0) out += "0;";  // attributes of unknown state: reset them once
  if (fg) AppendColour(out, true, cell.fg);
  if (fg && bg) out += ';';
  if (bg) AppendColour(out, false, cell.bg);
  out += 'm';
  penFg_ = cell.fg;
  penBg_ = cell.bg;
}

void Renderer::AppendColour(std::string& out, bool foreground, int dos) const {
  if (!direct_) {
    AppendNumber(out, foreground ? AnsiForeground(dos) : AnsiBackground(dos));
    return;
  }
  const Rgb c = kVgaColours[dos & 15];
  out += foreground ? "38;2;" : "48;2;";
  AppendNumber(out, c.r);
  out += ';';
  AppendNumber(out, c.g);
  out += ';';
  AppendNumber(out, c.b);
}

void Renderer::PutGlyph(std::string& out, unsigned char ch) {
  if (utf8_)
    out += Cp437ToUtf8(ch);
  else
    out += (ch >= 0x20 && ch < 0x7f) ? static_cast<char>(ch) : (ch == 0 ? ' ' : '?');
}

std::string Renderer::Update(const Grid& wanted, const CursorState& cursor) {
  std::string out;
  const bool full = !pictureKnown_;
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      const int i = (row - 1) * kScreenColumns + (column - 1);
      const Cell& cell = wanted[i];
      if (!full && cell == shown_[i]) continue;
      if (cursorVisible_ != 0) {
        out += "\x1b[?25l";  // never show the cursor wandering over the paint
        cursorVisible_ = 0;
      }
      MoveTo(out, row, column);
      SetPen(out, cell);
      PutGlyph(out, cell.ch);
      // Autowrap is off: at column 80 the terminal's cursor stays put.
      termColumn_ = column < kScreenColumns ? column + 1 : -1;
      if (termColumn_ < 0) termRow_ = -1;
    }
  }
  shown_ = wanted;
  pictureKnown_ = true;
  if (cursor.visible) {
    MoveTo(out, cursor.row, cursor.column);
    if (cursorVisible_ != 1) out += "\x1b[?25h";
    cursorVisible_ = 1;
  } else if (cursorVisible_ != 0) {
    out += "\x1b[?25l";
    cursorVisible_ = 0;
  }
  return out;
}

}  // namespace console
