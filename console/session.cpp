// The console's session with the terminal: taking it, keeping it up to
// date, reacting to signals, and giving it back.
#include "console/session.h"

#include <cstdlib>

#include "console/terminal_codes.h"

namespace console {
namespace session {

Platform* DoNothingPlatform() {
  static NullPlatform platform;
  return &platform;
}

Console con;

std::string RestoreBytes() {
  std::string bytes;
  if (con.mouseReporting) bytes += kMouseReportingOff;
  bytes += kLeaveSequence;
  bytes += con.colours.resetPalette;
  bytes += CursorPosition(con.screen.row, con.screen.column);
  return bytes;
}

void UpdateEmergencyRestore() {
  con.platform->SetEmergencyRestore(RestoreBytes() + "\r\n");
  con.emergencyRow = con.screen.row;
  con.emergencyColumn = con.screen.column;
}

namespace {

void CheckSize() {
  int rows = 0, columns = 0;
  con.platform->Size(rows, columns);
  con.fits = rows >= kScreenRows && columns >= kScreenColumns;
}

}  // namespace

void TakeTerminal(TerminalPicture picture) {
  con.platform->EnterProgramMode();
  con.pendingOut += kEnterModes;
  con.pendingOut += con.colours.loadPalette;  // again after every give-back
  if (picture == TerminalPicture::Lost) con.pendingOut += kClearTerminal;
  if (con.mouseReporting) con.pendingOut += kMouseReportingOn;
  if (picture == TerminalPicture::Lost)
    con.renderer.Invalidate();
  else
    con.renderer.ForgetTerminalState();
  con.shownVersion = ~uint64_t{0};
  CheckSize();
}

// Puts the terminal back as it was, the cursor under the picture.
void GiveTerminalBack() {
  con.platform->Silence();
  if (con.handedOver) return;
  std::string out = con.pendingOut;
  con.pendingOut.clear();
  out += RestoreBytes();
  out += "\r\n";
  con.platform->Write(out);
  con.platform->LeaveProgramMode();
}

[[noreturn]] void ExitWith(int status) {
  GiveTerminalBack();
  con.platform->Exit(status);
  std::abort();  // Exit does not come back
}

void HandleHappenings() {
  const Happenings h = con.platform->TakeHappenings();
  if (h.terminateSignal) ExitWith(128 + h.terminateSignal);
  if (h.suspendRequested) {
    Flush();
    GiveTerminalBack();
    con.platform->SuspendSelf();
    TakeTerminal();
  } else if (h.continued) {
    TakeTerminal();
  }
  if (h.resized) {
    CheckSize();
    con.renderer.Invalidate();
    con.shownVersion = ~uint64_t{0};
  }
}

void Flush() {
  if (con.handedOver) return;
  HandleHappenings();
  std::string out = std::move(con.pendingOut);
  con.pendingOut.clear();
  const CursorState cursor{con.screen.row, con.screen.column, con.cursorShown};
  const bool same =
      con.screen.Version() == con.shownVersion && cursor.visible == con.shownCursor.visible &&
      (!cursor.visible ||
       (cursor.row == con.shownCursor.row && cursor.column == con.shownCursor.column));
  if (con.fits && !same) {
    out += con.renderer.Update(con.screen.Cells(), cursor);
    con.shownVersion = con.screen.Version();
    con.shownCursor = cursor;
  }
  if (!out.empty()) con.platform->Write(out);
  if (con.screen.row != con.emergencyRow || con.screen.column != con.emergencyColumn)
    UpdateEmergencyRestore();
}

}  // namespace session

using namespace session;

void UsePlatform(Platform* platform) {
  con = Console();
  con.platform = platform ? platform : DoNothingPlatform();
  con.decoder = KeyDecoder(con.platform->EscapeWaitMs());
  con.colours = con.platform->Colours();
  con.renderer = Renderer(con.platform->Utf8(), con.colours.mode);
  con.platform->EnterProgramMode();  // no echo of the answers
  LearnUsersPalette();
  UpdateEmergencyRestore();
  TakeTerminal();
}

void ShowTextCursor(bool shown) { con.cursorShown = shown; }

bool TerminalHasMouse() { return con.platform->HasMouse(); }

void SetMouseReporting(bool on) {
  if (on == con.mouseReporting) return;
  con.mouseReporting = on;
  con.pendingOut += on ? kMouseReportingOn : kMouseReportingOff;
  UpdateEmergencyRestore();
}

}  // namespace console
