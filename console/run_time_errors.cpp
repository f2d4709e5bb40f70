// Run-time errors: the trap, the stop report, and the ends of the program.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/console.h"
#include "console/session.h"

namespace console {

namespace {

using namespace session;

const char* ErrorMessage(int number) {
  switch (number) {
    case kIllegalFunctionCall:
      return "Illegal function call";
    case kOutOfMemory:
      return "Out of memory";
    default:
      return "Unprintable error";
  }
}

// The hexadecimal place in the code a report names.
std::string Location(const void* address) {
  const auto bits = reinterpret_cast<uintptr_t>(address);
  char text[16];
  std::snprintf(text, sizeof text, "%04X:%04X", static_cast<unsigned>((bits >> 16) & 0xFFFF),
                static_cast<unsigned>(bits & 0xFFFF));
  return text;
}

// "<what> in line <line> of module <name> at address <where>", then the
// wait for a key when someone is there to press one, and the end.
[[noreturn]] void Report(const char* what, int line, int lineEndsBefore, const void* where) {
  Screen& s = con.screen;
  for (int i = 0; i < lineEndsBefore; ++i) s.LineEnd();
  PrintTextNow(what);
  PrintTextNow(" in line ");
  PrintTextNow(std::to_string(line));
  PrintTextNow(" of module ");
  PrintTextNow(con.moduleName);
  PrintTextNow(" at address ");
  PrintWithNewLine(Location(where));
  if (con.platform->Interactive() && !con.handedOver) {
    s.LineEnd();
    PrintTextNow("Hit any key to return to system");
    Flush();
    con.keys.clear();  // only a fresh key counts, with a code or without
    const uint64_t keysBefore = con.decoder.KeysDown();
    while (con.decoder.KeysDown() == keysBefore) ReadTerminal(1000);
    s.LineEnd();
  }
  Flush();
  ExitWith(1);
}

}  // namespace

using namespace session;

void NameModule(std::string_view name) { con.moduleName = name; }

void ArmErrorTrap(ErrorHandler handler) { con.handler = handler; }

void RaiseError(int number) {
  if (con.handler && !con.inHandler) {
    con.inHandler = true;
    try {
      con.handler(number, con.errorLine);
    } catch (...) {
      con.inHandler = false;  // a handler that throws (in tests) has left
      throw;
    }
    StopProgram();  // a handler is not meant to return
  }
  // No trap, or an error inside the trap: the console reports it itself.
  if (con.inHandler)
    Report(ErrorMessage(number), kLibraryErrorLine, 1, __builtin_return_address(0));
  Report(ErrorMessage(number), con.errorLine, 2, __builtin_return_address(0));
}

void StopProgram() { Report("STOP", kLibraryErrorLine, 2, __builtin_return_address(0)); }

void EndProgram() {
  Flush();
  ExitWith(0);
}

ErrorLineScope::ErrorLineScope(int line) : saved_(con.errorLine) { con.errorLine = line; }

ErrorLineScope::~ErrorLineScope() { con.errorLine = saved_; }

}  // namespace console
