// Running the command interpreter on the terminal the program hands over.
#include <cerrno>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/cp437.h"
#include "console/session.h"
#include "console/terminal_codes.h"

namespace console {

namespace {
constexpr size_t kMaxCommandLength = 124;
constexpr const char* kDefaultInterpreter = "/bin/sh";

// The command as the interpreter reads it: in a UTF-8 locale each byte of
// the screen's code page becomes its character, so that a typed "é" names
// a file "é" and not the byte 0x82. ASCII stays as it is.
std::string InLocaleCharacters(std::string_view text, bool utf8) {
  if (!utf8) return std::string(text);
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80)
      out += c;
    else
      out += Cp437ToUtf8(byte);
  }
  return out;
}

std::vector<std::string> InterpreterArguments(std::string_view text, bool utf8,
                                              const std::string& chosen) {
  const bool own = !chosen.empty();
  std::vector<std::string> argv{own ? chosen : kDefaultInterpreter};
  if (text.empty()) return argv;
  // The DOS interpreter handed wildcards to the program untouched, and the
  // checker matches them itself (in every folder, without regard to case):
  // our default shell must not expand them first. An interpreter the user
  // chose is started as it is.
  if (!own) argv.push_back("-f");
  argv.push_back("-c");
  argv.push_back(InLocaleCharacters(text, utf8));
  return argv;
}
}  // namespace

using namespace session;

void RunShellCommand(std::string_view text) {
  if (text.size() > kMaxCommandLength) RaiseError(kIllegalFunctionCall);
  const std::vector<std::string> argv =
      InterpreterArguments(text, con.platform->Utf8(), con.platform->ChosenInterpreter());
  Flush();
  const bool reporting = con.mouseReporting;
  SettleMouseForHandover();
  con.platform->Write(RestoreBytes());
  con.platform->LeaveProgramMode();
  const int error = con.platform->RunProgram(argv);
  if (error == 0) {
    con.handedOver = true;
    // A signal to end us that came while the command ran ends us now; the
    // terminal is the command's, so there is nothing to put back.
    const Happenings h = con.platform->TakeHappenings();
    if (h.terminateSignal) ExitWith(128 + h.terminateSignal);
    return;
  }
  // It never started: the console goes on as before the call.
  con.mouseReporting = reporting;
  TakeTerminal(TerminalPicture::Kept);
  RaiseError(error == ENOMEM || error == EAGAIN ? kOutOfMemory : kIllegalFunctionCall);
}

}  // namespace console
