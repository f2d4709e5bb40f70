// pakpick: a full-screen, mouse-driven front end for the PAKSCOUT checker.
#include <cstdio>
#include <string>

#include "console/platform.h"
#include "console/tty_platform.h"
#include "picker/picker.h"

// It takes no arguments and looks at none.
int main() {
  std::string whyNot;
  console::Platform* terminal = console::OpenTerminal(whyNot);
  if (!terminal) {
    std::fprintf(stderr, "pakpick: %s\n", whyNot.c_str());
    return 1;
  }
  console::UsePlatform(terminal);
  picker::RunPicker();
}
