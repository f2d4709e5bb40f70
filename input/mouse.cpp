// The mouse driver wrappers: each fills AX..DX and issues interrupt 33h.
#include <cmath>

#include "console/console.h"
#include "input/input.h"
#include "input/mouse_driver.h"

namespace input {

MouseStateRecord MouseState;
ClickRegion clickRegions[kMaxRegions + 1];
int16_t regionCount = 0;

namespace {
InterruptCall interruptCall = DriverInterrupt;
// The register blocks of the interrupt call; unused registers stay 0.
Registers inRegisters, outRegisters;
}  // namespace

void SetInterruptCall(InterruptCall call) { interruptCall = call ? call : DriverInterrupt; }

void MouseCall(int16_t& ax, int16_t& bx, int16_t& cx, int16_t& dx) {
  console::ErrorLineScope scope(console::kLibraryErrorLine);
  inRegisters = Registers{};
  inRegisters.ax = ax, inRegisters.bx = bx, inRegisters.cx = cx, inRegisters.dx = dx;
  interruptCall(kMouseInterrupt, inRegisters, outRegisters);
  ax = outRegisters.ax, bx = outRegisters.bx, cx = outRegisters.cx, dx = outRegisters.dx;
}

namespace {
void Call(int16_t ax, int16_t bx, int16_t cx, int16_t dx) { MouseCall(ax, bx, cx, dx); }
}  // namespace

void MouseReset() {
  int16_t ax = kMouseResetFunction, bx = 0, cx = 0, dx = 0;
  MouseCall(ax, bx, cx, dx);
  MouseState.present = ax;
}

void MouseShow() {
  if (MouseState.present == 0 || MouseState.pointerShown != 0) return;
  Call(kMouseShowPointer, 0, 0, 0);
  MouseState.pointerShown = 1;
}

void MouseHide() {
  if (MouseState.present == 0 || MouseState.pointerShown != 1) return;
  Call(kMouseHidePointer, 0, 0, 0);
  MouseState.pointerShown = 0;
}

void MouseSetPosition(int16_t y, int16_t x) { Call(kMouseSetPosition, 0, x, y); }

void MousePressInfo(int16_t button) {
  int16_t ax = kMousePressInfo, bx = button, cx = 0, dx = 0;
  MouseCall(ax, bx, cx, dx);
  MouseState.presses = bx;
  MouseState.column = PixelToCell(cx);
  MouseState.row = PixelToCell(dx);
}

void MouseClearCounts() {
  for (const int16_t function : {kMousePressInfo, kMouseReleaseInfo})
    for (const int16_t button : {0, 1}) Call(function, button, 0, 0);
}

// p / 8 + 1 in floating point, halves to the even neighbour (the default
// rounding mode), so 4 and 12 both give 2.
int16_t PixelToCell(int16_t pixel) {
  return static_cast<int16_t>(std::nearbyint(pixel / 8.0 + 1.0));
}

}  // namespace input
