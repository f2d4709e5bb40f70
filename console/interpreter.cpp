// Running the command interpreter on the terminal the program hands over.
#include <cerrno>
#include <cstdlib>

#include "console/console.h"
#include "console/session.h"
#include "console/terminal_codes.h"

namespace console {

namespace {
constexpr size_t kMaxCommandLength = 124;
}  // namespace

using namespace session;

void RunShellCommand(std::string_view text) {
  if (text.size() > kMaxCommandLength) RaiseError(kIllegalFunctionCall);
  const char* comspec = std::getenv("COMSPEC");
  std::vector<std::string> argv{comspec && *comspec ? comspec : "/bin/sh"};
  if (!text.empty()) {
    argv.push_back("-c");
    argv.emplace_back(text);
  }
  Flush();
  std::string out;
  if (con.mouseReporting) out += kMouseReportingOff;
  out += kLeaveSequence;
  out += CursorPosition(con.screen.row, con.screen.column);
  con.platform->Write(out);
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
  TakeTerminal(TerminalPicture::Kept);
  RaiseError(error == ENOMEM || error == EAGAIN ? kOutOfMemory : kIllegalFunctionCall);
}

}  // namespace console
