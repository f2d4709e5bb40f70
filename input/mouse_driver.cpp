#include "input/mouse_driver.h"

#include <algorithm>

#include "console/console.h"

namespace input {

namespace {
constexpr int kMaxX = 639, kMaxY = 199;  // the 80x25 text mode's virtual screen
// The reset's answer when a driver is there: AX -1, and BX the buttons, as
// a two-button driver reports them (the middle one is counted all the same).
constexpr int16_t kDriverPresent = -1, kReportedButtons = 2;

// The terminal numbers its buttons 0 left, 1 middle, 2 right.
int DriverButton(int terminalButton) {
  switch (terminalButton) {
    case 0:
      return 0;
    case 1:
      return 2;
    case 2:
      return 1;
    default:
      return -1;
  }
}
}  // namespace

void MouseDriver::Reset() {
  for (Button& b : buttons_) b = Button{};
  x_ = y_ = 0;
  showCounter_ = -1;
}

void MouseDriver::Interrupt(const Registers& in, Registers& out) {
  out = in;
  if (in.ax == kMouseResetFunction) {
    if (!terminalHasMouse_()) {  // no driver: AX stays the 0 it was
      if (installed_) setReporting_(false);
      installed_ = false;
      return;
    }
    installed_ = true;
    setReporting_(true);
    Reset();
    out.ax = kDriverPresent;
    out.bx = kReportedButtons;
    return;
  }
  if (!installed_) return;
  const int button = in.bx;
  switch (in.ax) {
    case kMouseShowPointer:
      if (showCounter_ < 0) ++showCounter_;
      break;
    case kMouseHidePointer:
      --showCounter_;
      break;
    case kMouseSetPosition:
      x_ = std::clamp<int>(in.cx, 0, kMaxX);
      y_ = std::clamp<int>(in.dx, 0, kMaxY);
      break;
    case kMousePressInfo:
    case kMouseReleaseInfo: {
      if (button < 0 || button > 2) break;
      if (catchUp_) catchUp_();
      Button& b = buttons_[button];
      const bool press = in.ax == kMousePressInfo;
      out.bx = static_cast<int16_t>(press ? b.presses : b.releases);
      out.cx = static_cast<int16_t>(press ? b.pressX : b.releaseX);
      out.dx = static_cast<int16_t>(press ? b.pressY : b.releaseY);
      (press ? b.presses : b.releases) = 0;
      break;
    }
    default:
      break;  // a function we do not offer leaves the registers alone
  }
}

void MouseDriver::Report(const console::MouseReport& report) {
  if (!installed_) return;
  x_ = (std::clamp(report.column, 1, 80) - 1) * 8;
  y_ = (std::clamp(report.row, 1, 25) - 1) * 8;
  if (report.wheel || report.motion) return;  // neither is a click
  auto count = [this](Button& b, bool press) {
    if (press) {
      ++b.presses, b.pressX = x_, b.pressY = y_, b.down = true;
    } else {
      ++b.releases, b.releaseX = x_, b.releaseY = y_, b.down = false;
    }
  };
  const int button = DriverButton(report.button);
  if (button >= 0) {
    count(buttons_[button], report.press);
  } else if (!report.press) {
    // A release that names no button (X10): every button held is released.
    for (Button& b : buttons_)
      if (b.down) count(b, false);
  }
}

namespace {
MouseDriver& TheDriver();

void SetReporting(bool on) {
  console::SetMouseReporting(on);
  console::SetMouseSink([](const console::MouseReport& r) { TheDriver().Report(r); });
}

MouseDriver& TheDriver() {
  static MouseDriver driver(console::TerminalHasMouse, SetReporting, console::ReadPendingInput);
  return driver;
}
}  // namespace

void DriverInterrupt(int number, const Registers& in, Registers& out) {
  if (number != kMouseInterrupt) {
    out = in;
    return;
  }
  TheDriver().Interrupt(in, out);
}

}  // namespace input
