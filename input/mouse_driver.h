// A DOS mouse driver answering interrupt 33h from the terminal's mouse
// reports: it counts presses and releases per button and remembers where
// they happened, as a resident driver does.
#pragma once

#include <functional>

#include "console/key_decoder.h"
#include "input/input.h"

namespace input {

class MouseDriver {
 public:
  // `terminalHasMouse` tells, at each reset, whether the terminal can report
  // a mouse; `setReporting` switches the terminal's reports on; and
  // `catchUp`, when given, hands over reports the terminal has already sent,
  // before a query answers: a resident driver would have counted them.
  MouseDriver(std::function<bool()> terminalHasMouse, std::function<void(bool)> setReporting,
              std::function<void()> catchUp = {})
      : terminalHasMouse_(std::move(terminalHasMouse)),
        setReporting_(std::move(setReporting)),
        catchUp_(std::move(catchUp)) {}

  void Interrupt(const Registers& in, Registers& out);
  void Report(const console::MouseReport& report);

  bool Installed() const { return installed_; }
  int ShowCounter() const { return showCounter_; }

 private:
  struct Button {
    int presses = 0, releases = 0;
    int pressX = 0, pressY = 0, releaseX = 0, releaseY = 0;
    bool down = false;
  };
  void Reset();

  std::function<bool()> terminalHasMouse_;
  std::function<void(bool)> setReporting_;
  std::function<void()> catchUp_;
  bool installed_ = false;
  int showCounter_ = -1;  // the pointer shows while this is 0
  int x_ = 0, y_ = 0;
  Button buttons_[3];  // 0 left, 1 right, 2 middle, as the driver numbers them
};

// The interrupt call of the running program: our driver, fed by the console.
void DriverInterrupt(int number, const Registers& in, Registers& out);

}  // namespace input
