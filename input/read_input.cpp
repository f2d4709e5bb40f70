// ReadInput: one key or click for the event loop, or a short line of text
// for the field editor.
//
// Result codes: 1 text accepted (in `text`); 8, 9, 13, 27 Backspace, Tab,
// Enter (or one right press) and Esc with nothing typed; an extended key's
// scan code; a clicked region's (negative) code; 0 input abandoned.
#include <optional>

#include "console/console.h"
#include "input/input.h"

namespace input {

namespace {

constexpr char kBackspace = 8, kTab = 9, kEnter = 13, kEsc = 27;

// What ended one wait: a key as PollKey gave it, or a click on a region.
struct Pending {
  std::string key;
  std::optional<int16_t> clickCode;
};

bool IsExtended(const std::string& key) { return key.size() == 2; }

// One pass of the mouse: the right button first, then the left; only a
// count of exactly one means anything.
std::optional<Pending> PollMouse(int16_t screen) {
  std::optional<Pending> result;
  MousePressInfo(1);
  const int16_t right = MouseState.presses;
  MousePressInfo(0);
  const int16_t left = MouseState.presses;
  if (right == 1) result = Pending{std::string(1, kEnter), std::nullopt};
  if (left == 1) {
    for (int i = 1; i <= regionCount; ++i) {
      const ClickRegion& r = clickRegions[i];
      if (r.screen == screen && r.row == MouseState.row && r.firstColumn <= MouseState.column &&
          MouseState.column <= r.lastColumn) {
        result = Pending{std::string(), r.code};
        break;
      }
    }
  }
  return result;
}

Pending Wait(bool mouseToo, int16_t screen) {
  for (;;) {
    std::string key = console::PollKey();
    if (!key.empty()) return Pending{std::move(key), std::nullopt};
    if (!mouseToo) continue;
    if (std::optional<Pending> click = PollMouse(screen)) return *click;
  }
}

}  // namespace

void ReadInput(int16_t row, int16_t column, int16_t maxLength, std::string& text, int16_t& code,
               int16_t screen) {
  console::ErrorLineScope scope(console::kLibraryErrorLine);
  MouseShow();
  if (screen > 0 && MouseState.present != 0) MouseClearCounts();
  text.clear();
  code = 0;
  const bool echo = row > 0 && column > 0;
  if (echo) {
    console::MoveCursor(row, column);
    console::ShowTextCursor(true);
  }
  const int echoRow = console::CursorRow();
  int echoColumn = console::CursorColumn();
  std::string buffer;

  for (;;) {
    if (static_cast<int>(buffer.size()) >= maxLength) break;  // accept
    const bool mouseToo = screen > 0 && buffer.empty() && MouseState.present != 0;
    const Pending pending = Wait(mouseToo, screen);
    const std::string& key = pending.key;
    if (buffer.empty()) {
      if (pending.clickCode) {
        code = *pending.clickCode;
        goto done;
      }
      if (IsExtended(key)) {
        code = static_cast<unsigned char>(key[1]);
        goto done;
      }
      if (key[0] == kBackspace || key[0] == kTab || key[0] == kEnter || key[0] == kEsc) {
        code = static_cast<unsigned char>(key[0]);
        goto done;
      }
    } else if (IsExtended(key) || key[0] == kTab || key[0] == kEsc) {
      code = 0;  // abandoned: the typed text is dropped, its echo stays
      goto done;
    }
    if (key[0] == kBackspace) {
      buffer.pop_back();
      --echoColumn;
      if (echo) {
        console::MoveCursor(echoRow, echoColumn);
        console::PrintText(" ");
        console::MoveCursor(echoRow, echoColumn);  // the cursor shows where typing goes on
      }
    } else if (key[0] == kEnter) {
      break;
    } else {
      buffer += key[0];
      if (echo) {
        console::MoveCursor(echoRow, echoColumn);
        console::PrintText(key);
      }
      ++echoColumn;
    }
  }
  // Accept; an empty buffer gets here only with maxLength <= 0.
  if (!buffer.empty()) {
    text = buffer;
    code = 1;
  }
done:
  if (echo) console::ShowTextCursor(false);
  MouseHide();
}

}  // namespace input
