// A small program for the terminal tests: reads keys or one click through
// the console as the front end does, and writes what it got to a file.
//   probe keys N FILE    the DOS codes of the next N keys, one line each
//   probe click FILE     ReadInput's code for one input, with one region
//                        on row 5, columns 10-20, code -7
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/console.h"
#include "console/platform.h"
#include "console/tty_platform.h"
#include "input/input.h"

namespace {
std::string Codes(const std::string& key) {
  std::string line;
  for (unsigned char c : key) line += (line.empty() ? "" : " ") + std::to_string(c);
  return line;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string whyNot;
  console::Platform* terminal = console::OpenTerminal("PAKSCOUT", whyNot);
  if (!terminal) {
    std::fprintf(stderr, "probe: %s\n", whyNot.c_str());
    return 1;
  }
  console::UsePlatform(terminal);
  console::PrintText(std::string("probe ") + argv[1] + " ready");
  std::string result;
  const char* file = argv[argc - 1];
  if (std::strcmp(argv[1], "keys") == 0 && argc == 4) {
    int shown = 0;
    for (int n = std::atoi(argv[2]); n > 0;) {
      const std::string key = console::PollKey();
      if (key.empty()) continue;
      result += Codes(key) + "\n";
      --n;
      // Shown by the next PollKey (before it waits), so that the test
      // sends the next key only once this one is decoded.
      ++shown;
      console::MoveCursor(1 + shown, 1);
      console::PrintText("key " + std::to_string(shown));
    }
  } else if (std::strcmp(argv[1], "click") == 0) {
    input::MouseReset();
    input::regionCount = 1;
    input::clickRegions[1] = {1, 5, 10, 20, -7};
    std::string text;
    int16_t code = 0;
    input::ReadInput(0, 0, 1, text, code, 1);
    result = std::to_string(code) + "\n";
  } else {
    return 2;
  }
  if (FILE* out = std::fopen(file, "w")) {
    std::fputs(result.c_str(), out);
    std::fclose(out);
  }
  console::EndProgram();
}
