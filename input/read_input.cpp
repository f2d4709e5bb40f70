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

// A control code other than the four editing keys. Typed into a field it
// would be stored in the command line (a line feed splits the command in
// two) and echoed as a screen control (12 clears the whole screen), so the
// field takes it as it takes any key it cannot use.
bool IsStrayControl(const std::string& key) {
  const auto c = static_cast<unsigned char>(key[0]);
  return key.size() == 1 && c >= 1 && c < 32 && c != kBackspace && c != kTab && c != kEnter &&
         c != kEsc;
}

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

// Pasted text is typed into a field as it stands (the console has dropped
// its line ends and controls); anywhere else it is no input at all, so a
// paste can never run the command.
Pending Wait(bool mouseToo, int16_t screen, bool pastedTextWanted) {
  for (;;) {
    std::string key = console::PollKey();
    if (!key.empty() && console::KeyWasPasted() && !pastedTextWanted) continue;
    if (!key.empty()) return Pending{std::move(key), std::nullopt};
    if (!mouseToo) continue;
    if (std::optional<Pending> click = PollMouse(screen)) return *click;
  }
}

// The code that ends the call at once for this input, if it does: with
// nothing typed a click, an extended key, Backspace, Tab, Enter or Esc; with
// text typed an extended key, Tab or Esc abandon it (its echo stays). While
// a field is typed (echo on), a stray control code abandons it too.
std::optional<int16_t> EndingCode(const Pending& pending, bool nothingTyped, bool echo) {
  const std::string& key = pending.key;
  if (echo && !pending.clickCode && IsStrayControl(key)) return kInputAbandoned;
  if (nothingTyped) {
    if (pending.clickCode) return pending.clickCode;
    if (IsExtended(key)) return static_cast<unsigned char>(key[1]);
    if (key[0] == kBackspace || key[0] == kTab || key[0] == kEnter || key[0] == kEsc)
      return static_cast<unsigned char>(key[0]);
    return std::nullopt;
  }
  if (IsExtended(key) || key[0] == kTab || key[0] == kEsc) return kInputAbandoned;
  return std::nullopt;
}

}  // namespace

void ReadInput(int16_t row, int16_t column, int16_t maxLength, std::string& text, int16_t& code,
               int16_t screen) {
  console::ErrorLineScope scope(console::kLibraryErrorLine);
  MouseShow();
  if (screen > 0 && MouseState.present != 0) MouseClearCounts();
  text.clear();
  code = kInputAbandoned;
  const bool echo = row > 0 && column > 0;
  if (echo) {
    console::MoveCursor(row, column);
    console::ShowTextCursor(true);
  }
  const int echoRow = console::CursorRow();
  int echoColumn = console::CursorColumn();
  std::string buffer;

  bool accepted = false;
  for (;;) {
    if (static_cast<int>(buffer.size()) >= maxLength) {
      accepted = true;
      break;
    }
    const bool mouseToo = screen > 0 && buffer.empty() && MouseState.present != 0;
    const Pending pending = Wait(mouseToo, screen, echo);
    if (const std::optional<int16_t> ending = EndingCode(pending, buffer.empty(), echo)) {
      code = *ending;
      break;
    }
    const char key = pending.key[0];
    if (key == kBackspace) {
      buffer.pop_back();
      --echoColumn;
      if (echo) {
        console::MoveCursor(echoRow, echoColumn);
        console::PrintText(" ");
        console::MoveCursor(echoRow, echoColumn);  // the cursor shows where typing goes on
      }
    } else if (key == kEnter) {
      accepted = true;
      break;
    } else {
      buffer += key;
      if (echo) {
        console::MoveCursor(echoRow, echoColumn);
        console::PrintText(pending.key);
      }
      ++echoColumn;
    }
  }
  // An empty buffer is accepted only with maxLength <= 0, and gives code 0.
  if (accepted && !buffer.empty()) {
    text = buffer;
    code = kTextAccepted;
  }
  if (echo) console::ShowTextCursor(false);
  MouseHide();
}

}  // namespace input
