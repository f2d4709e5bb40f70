// Drives the renderer with screen models, cursor states and terminal
// upsets that the data makes, replays every update into the test terminal
// and checks that the terminal then shows the model: every cell in its
// character and colours (never the terminal's default colours), the text
// cursor where the model has it, shown or hidden, and no sequence the
// terminal does not know.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "console/render.h"
#include "console/screen.h"
#include "fuzz/fuzz_check.h"
#include "tests/support/vt_screen.h"

namespace {

using console::Cell;
using console::CursorState;
using console::Grid;
using testing_support::VtScreen;

// What the console sends once before the first picture: autowrap off.
constexpr std::string_view kProgramModes = "\x1b[?7l";
// What taking the terminal anew sends before the renderer repaints.
constexpr std::string_view kClearTerminal = "\x1b[0m\x1b[2J";

// The picture a terminal shows for `wanted`: outside UTF-8 only ASCII
// can be shown, and the renderer stands in '?' for the rest.
Grid Visible(const Grid& wanted, bool utf8) {
  Grid shown = wanted;
  for (Cell& cell : shown) {
    if (cell.ch == 0) cell.ch = ' ';
    if (!utf8 && (cell.ch < 0x20 || cell.ch >= 0x7F)) cell.ch = '?';
  }
  return shown;
}

class Session {
 public:
  explicit Session(bool utf8) : utf8_(utf8), renderer_(utf8) {
    terminal_.Feed(kProgramModes);
    terminal_.Feed(kClearTerminal);
  }

  void Update() {
    terminal_.Feed(renderer_.Update(wanted_, cursor_));
    FUZZ_CHECK(terminal_.Shows(Visible(wanted_, utf8_)));
    FUZZ_CHECK(terminal_.unknownSequences == 0);
    FUZZ_CHECK(!terminal_.defaultColoursUsed);
    FUZZ_CHECK(terminal_.autowrap == false);
    FUZZ_CHECK(terminal_.cursorVisible == cursor_.visible);
    if (cursor_.visible) {
      FUZZ_CHECK(terminal_.row == cursor_.row);
      FUZZ_CHECK(terminal_.column == cursor_.column);
    }
  }

  // The terminal lost its picture (a resume, a resize): cleared, pen and
  // cursor anywhere.
  void Lose(int row, int column) {
    terminal_.Feed(kClearTerminal);
    terminal_.Feed("\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H\x1b[31;42m");
    renderer_.Invalidate();
  }

  // Someone else moved the cursor and changed the pen, leaving the cells.
  void Upset(int row, int column, bool cursorShown) {
    terminal_.Feed("\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H\x1b[0;35m");
    terminal_.Feed(cursorShown ? "\x1b[?25h" : "\x1b[?25l");
    renderer_.ForgetTerminalState();
  }

  Grid& Wanted() { return wanted_; }
  CursorState& Cursor() { return cursor_; }

 private:
  bool utf8_;
  console::Renderer renderer_;
  VtScreen terminal_;
  Grid wanted_{};
  CursorState cursor_;
};

}  // namespace

// The first byte picks UTF-8 or not; then each operation starts with a
// control byte:
//   0x00-0xBF  a run of (low six bits + 1) cells from a place (two bytes),
//              each a character and an attribute byte (fg low, bg high)
//   0xC0-0xDF  the cursor to a row and column (two bytes), shown if odd
//   0xE0       an update, checked
//   0xE1       the terminal loses its picture, the cursor at two bytes
//   0xE2       the pen and cursor are moved by someone else
// An update is checked at the end, too.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::size_t at = 0;
  auto next = [&]() -> unsigned char { return at < size ? data[at++] : 0; };
  Session session((next() & 1) != 0);
  while (at < size) {
    const unsigned char control = next();
    if (control < 0xC0) {
      const int cells = (control & 0x3F) + 1;
      int place = ((next() << 8) | next()) % static_cast<int>(session.Wanted().size());
      for (int i = 0; i < cells; ++i) {
        const unsigned char ch = next(), attribute = next();
        session.Wanted()[static_cast<std::size_t>(place)] = Cell{
            ch, static_cast<uint8_t>(attribute & 0x0F), static_cast<uint8_t>((attribute >> 4) & 7)};
        place = (place + 1) % static_cast<int>(session.Wanted().size());
      }
    } else if (control < 0xE0) {
      session.Cursor().row = next() % console::kScreenRows + 1;
      session.Cursor().column = next() % console::kScreenColumns + 1;
      session.Cursor().visible = (control & 1) != 0;
    } else if (control == 0xE0) {
      session.Update();
    } else if (control == 0xE1) {
      const int row = next() % console::kScreenRows + 1;
      session.Lose(row, next() % console::kScreenColumns + 1);
    } else if (control == 0xE2) {
      const int row = next() % console::kScreenRows + 1;
      const int column = next() % console::kScreenColumns + 1;
      session.Upset(row, column, (next() & 1) != 0);
    }
  }
  session.Update();
  return 0;
}
