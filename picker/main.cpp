// pakpick: a full-screen, mouse-driven front end for the PAKSCOUT checker.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "console/console.h"
#include "console/platform.h"
#include "console/tty_platform.h"
#include "picker/command_line.h"
#include "picker/picker.h"

int main(int argc, char** argv) {
  const int status = picker::HandleArguments({argv + 1, argv + argc}, std::cout, std::cerr);
  if (status != picker::kStartPicker) return status;
  std::string whyNot;
  console::Platform* terminal = console::OpenTerminal(picker::kCheckerProgram, whyNot);
  if (!terminal) {
    std::fprintf(stderr, "pakpick: %s\n", whyNot.c_str());
    return 1;
  }
  const std::string warning = console::EscapeWaitWarning(std::getenv("ESCDELAY"));
  if (!warning.empty()) std::fprintf(stderr, "pakpick: %s\n", warning.c_str());
  console::UsePlatform(terminal);
  console::NameModule(picker::kModuleName);
  picker::RunPicker();
}
