// Keyboard and mouse input: the mouse driver interface (interrupt 33h) with
// its shared record, and ReadInput, the one source of keys and clicks.
#pragma once

#include <cstdint>
#include <string>

namespace input {

// A clickable run of cells on one row, `firstColumn` to `lastColumn`.
struct ClickRegion {
  int16_t screen = 0;
  int16_t row = 0;
  int16_t firstColumn = 0;
  int16_t lastColumn = 0;
  int16_t code = 0;
};

constexpr int kMaxRegions = 25;
// Numbered from 1; entry 0 is unused. Filled by the caller, read here.
extern ClickRegion clickRegions[kMaxRegions + 1];
extern int16_t regionCount;

struct MouseStateRecord {
  int16_t present = 0;       // AX of the reset: -1 with a driver, else 0
  int16_t pointerShown = 0;  // 1 while this program has the pointer shown
  int16_t presses = 0;       // of the button last queried, since its last query
  int16_t column = 0;        // cell of that button's last press, 1-based
  int16_t row = 0;
};
extern MouseStateRecord MouseState;

// The interrupt of the DOS mouse driver, and the functions (AX) of it
// that we call and that our driver answers.
constexpr int kMouseInterrupt = 0x33;
enum MouseFunction : int16_t {
  kMouseResetFunction = 0,  // AX -1 and BX buttons with a driver; AX stays 0 without
  kMouseShowPointer = 1,
  kMouseHidePointer = 2,
  kMouseSetPosition = 4,  // CX x, DX y in pixels of the virtual screen
  kMousePressInfo = 5,    // BX button: BX presses since, CX/DX where the last was
  kMouseReleaseInfo = 6,  // the same for releases
};

// Registers as the interrupt call takes and gives them.
struct Registers {
  int16_t ax = 0, bx = 0, cx = 0, dx = 0, bp = 0, si = 0, di = 0, flags = 0;
};

// Issues a software interrupt. The seam that tests replace; by default it
// reaches the terminal's mouse through our own driver (mouse_driver.h).
using InterruptCall = void (*)(int number, const Registers& in, Registers& out);
void SetInterruptCall(InterruptCall call);

void MouseCall(int16_t& ax, int16_t& bx, int16_t& cx, int16_t& dx);
void MouseReset();
void MouseShow();
void MouseHide();
void MouseSetPosition(int16_t y, int16_t x);
void MousePressInfo(int16_t button);
void MouseClearCounts();

// A pixel of the driver's virtual screen to a 1-based text cell.
int16_t PixelToCell(int16_t pixel);

// ReadInput's codes besides a clicked region's (negative) code and an
// extended key's scan code; see read_input.cpp.
constexpr int16_t kInputAbandoned = 0;
constexpr int16_t kTextAccepted = 1;
constexpr int16_t kBackspaceCode = 8, kTabCode = 9, kEnterCode = 13, kEscCode = 27;
// At row and column kNoEcho, ReadInput echoes nothing.
constexpr int16_t kNoEcho = 0;

// Waits for a key or, when `screen` > 0, a click, and edits a line of at
// most `maxLength` characters; see read_input.cpp for the codes.
void ReadInput(int16_t row, int16_t column, int16_t maxLength, std::string& text, int16_t& code,
               int16_t screen);

}  // namespace input
