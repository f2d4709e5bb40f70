// The console services over the screen model, the renderer, the key
// decoder and the platform seam.
#include "console/console.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>

#include "console/platform.h"
#include "console/render.h"
#include "console/screen.h"
#include "console/terminal_codes.h"

namespace console {

namespace {

constexpr double kTicksPerSecond = 18.2;
// How long a PollKey with nothing pending waits for the terminal: input
// and signals end the wait at once, so only an idle program notices it, as
// wakeups. After a second without input the wait grows, because each wakeup
// costs about as much as all the rest of the loop.
constexpr int kIdleWaitMs = 10;
constexpr int kLongIdleWaitMs = 100;
constexpr int kShortWaitsBeforeLong = 100;
constexpr size_t kMaxCommandLength = 124;
constexpr const char* kModuleName = "PICKMAIN";

NullPlatform nullPlatform;

struct Console {
  Platform* platform = &nullPlatform;
  Screen screen;
  Renderer renderer{true};
  std::string pendingOut;  // sequences to go out ahead of the next diff
  bool cursorShown = false;
  bool mouseReporting = false;
  bool fits = true;          // the terminal is at least 80x25
  bool handedOver = false;   // a command has run: the terminal is its own
  std::function<void(const MouseReport&)> mouseSink;
  // What the last update showed; the same again needs no update.
  uint64_t shownVersion = ~uint64_t{0};
  CursorState shownCursor;

  KeyDecoder decoder;
  std::deque<std::string> keys;  // decoded, not yet taken by PollKey
  int64_t lastByteMs = 0;
  int idlePolls = 0;  // PollKey calls in a row that found nothing

  int64_t toneEndsMs = 0;

  ErrorHandler handler = nullptr;
  bool inHandler = false;
  int errorLine = 0;
};

Console con;

const char* ErrorMessage(int number) {
  switch (number) {
    case kIllegalFunctionCall: return "Illegal function call";
    case kOutOfMemory: return "Out of memory";
    default: return "Unprintable error";
  }
}

void UpdateEmergencyRestore() {
  std::string bytes;
  if (con.mouseReporting) bytes += kMouseReportingOff;
  bytes += kLeaveSequence;
  bytes += "\r\n";
  con.platform->SetEmergencyRestore(bytes);
}

void CheckSize() {
  int rows = 0, columns = 0;
  con.platform->Size(rows, columns);
  con.fits = rows >= kScreenRows && columns >= kScreenColumns;
}

// Start of a session with the terminal: raw mode, our own modes on, and a
// picture to be painted from scratch.
void TakeTerminal() {
  con.platform->EnterProgramMode();
  con.pendingOut += kEnterModes;
  con.pendingOut += kClearTerminal;
  if (con.mouseReporting) con.pendingOut += kMouseReportingOn;
  con.renderer.Invalidate();
  con.shownVersion = ~uint64_t{0};
  CheckSize();
}

// Puts the terminal back as it was, the cursor under the picture.
void GiveTerminalBack() {
  con.platform->Silence();
  if (con.handedOver) return;
  std::string out = con.pendingOut;
  con.pendingOut.clear();
  if (con.mouseReporting) out += kMouseReportingOff;
  out += kLeaveSequence;
  out += CursorPosition(con.screen.row, con.screen.column);
  out += "\r\n";
  con.platform->Write(out);
  con.platform->LeaveProgramMode();
}

[[noreturn]] void ExitWith(int status) {
  GiveTerminalBack();
  con.platform->Exit(status);
  std::abort();  // Exit does not come back
}

void Flush();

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

// Brings the terminal up to date in one write.
void Flush() {
  if (con.handedOver) return;
  HandleHappenings();
  std::string out = std::move(con.pendingOut);
  con.pendingOut.clear();
  const CursorState cursor{con.screen.row, con.screen.column, con.cursorShown};
  const bool same = con.screen.version() == con.shownVersion &&
                    cursor.visible == con.shownCursor.visible &&
                    (!cursor.visible || (cursor.row == con.shownCursor.row &&
                                         cursor.column == con.shownCursor.column));
  if (con.fits && !same) {
    out += con.renderer.Update(con.screen.cells(), cursor);
    con.shownVersion = con.screen.version();
    con.shownCursor = cursor;
  }
  if (!out.empty()) con.platform->Write(out);
}

// Reads what the terminal has, waiting up to `timeoutMs`, and decodes it.
// Mouse reports go to the sink at once, as a driver counts presses when
// they happen; keys wait in the queue for PollKey.
void ReadTerminal(int timeoutMs) {
  std::vector<InputEvent> decoded;
  if (con.decoder.Pending()) {
    const int64_t waited = con.platform->NowMs() - con.lastByteMs;
    const int64_t left = KeyDecoder::kEscWaitMs - waited;
    if (left < timeoutMs) timeoutMs = left > 0 ? static_cast<int>(left) : 0;
  }
  std::string bytes = con.platform->Read(timeoutMs);
  HandleHappenings();
  const int64_t now = con.platform->NowMs();
  if (!bytes.empty()) {
    con.decoder.Feed(bytes, decoded);
    con.lastByteMs = now;
  } else if (con.decoder.Pending()) {
    con.decoder.Elapsed(static_cast<int>(now - con.lastByteMs), decoded);
  }
  for (InputEvent& event : decoded) {
    if (event.kind == InputEvent::Kind::Key)
      con.keys.push_back(std::move(event.key));
    else if (con.mouseSink)
      con.mouseSink(event.mouse);
  }
}

bool KeyQueued() { return !con.keys.empty(); }

std::string TakeKey() {
  std::string key = std::move(con.keys.front());
  con.keys.pop_front();
  return key;
}

// Waits until `deadlineMs`, reading input as it comes; ends early on a key
// when `untilKey` is set.
void WaitUntil(int64_t deadlineMs, bool untilKey) {
  Flush();
  for (;;) {
    if (untilKey && KeyQueued()) return;
    const int64_t left = deadlineMs - con.platform->NowMs();
    if (left <= 0) return;
    ReadTerminal(static_cast<int>(left < 1000 ? left : 1000));
  }
}

void CheckRange(long value, long low, long high) {
  if (value < low || value > high) RaiseError(kIllegalFunctionCall);
}

void PrintTextNow(std::string_view text) {
  const int beeps = con.screen.Print(text);
  for (int i = 0; i < beeps; ++i) PlayTone(800, 4);
}

void PrintWithNewLine(std::string_view text) {
  PrintTextNow(text);
  con.screen.LineEnd();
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
  PrintTextNow(kModuleName);
  PrintTextNow(" at address ");
  PrintWithNewLine(Location(where));
  if (con.platform->Interactive() && !con.handedOver) {
    s.LineEnd();
    PrintTextNow("Hit any key to return to system");
    Flush();
    con.keys.clear();  // only a fresh key counts
    while (!KeyQueued()) ReadTerminal(1000);
    s.LineEnd();
  }
  Flush();
  ExitWith(1);
}

}  // namespace

void UsePlatform(Platform* platform) {
  con = Console();
  con.platform = platform ? platform : &nullPlatform;
  con.renderer = Renderer(con.platform->Utf8());
  UpdateEmergencyRestore();
  TakeTerminal();
}

void ClearScreen() { con.screen.Clear(); }

void MoveCursor(int row, int column) {
  CheckRange(row, 1, kScreenRows);
  CheckRange(column, 1, kScreenColumns);
  con.screen.row = row;
  con.screen.column = column;
}

void SetColors(int foreground) {
  CheckRange(foreground, 0, 15);
  con.screen.foreground = foreground;
}

void SetColors(int foreground, int background) {
  CheckRange(foreground, 0, 15);
  CheckRange(background, 0, 7);
  con.screen.foreground = foreground;
  con.screen.background = background;
}

void PrintText(std::string_view text) { PrintTextNow(text); }

void PrintLine(std::string_view text) { PrintWithNewLine(text); }

void PrintNumber(long value, NumberEnding ending) {
  std::string text = value < 0 ? "-" : " ";
  text += std::to_string(value < 0 ? -value : value);
  text += ' ';
  PrintTextNow(text);
  Screen& s = con.screen;
  if (ending == NumberEnding::LineEnd) {
    s.LineEnd();
    return;
  }
  // Print zones start every 14 columns; a zone with under 14 columns left
  // on the line is no zone, and the line ends instead.
  if (s.column == 1) return;
  const int nextZone = ((s.column - 2) / 14 + 1) * 14 + 1;
  if (kScreenColumns - nextZone + 1 < 14)
    s.LineEnd();
  else
    s.column = nextZone;
}

int CursorColumn() { return con.screen.column; }
int CursorRow() { return con.screen.row; }

std::string PollKey() {
  if (KeyQueued()) return TakeKey();
  Flush();
  const int64_t lastByte = con.lastByteMs;
  ReadTerminal(con.idlePolls < kShortWaitsBeforeLong ? kIdleWaitMs : kLongIdleWaitMs);
  con.idlePolls = con.lastByteMs == lastByte ? con.idlePolls + 1 : 0;
  return KeyQueued() ? TakeKey() : std::string();
}

void PlayTone(int hertz, int ticks) {
  CheckRange(hertz, 37, 32767);
  CheckRange(ticks, 0, 65535);
  WaitUntil(con.toneEndsMs, false);
  const int ms = static_cast<int>(std::lround(ticks * 1000.0 / kTicksPerSecond));
  if (ms > 0 && !con.platform->Tone(hertz, ms)) con.pendingOut += '\a';
  con.toneEndsMs = con.platform->NowMs() + ms;
}

void Pause(double seconds) {
  if (!(seconds >= 0 && seconds <= 86400)) RaiseError(kIllegalFunctionCall);
  const long ticks = std::lround(seconds * 18 + seconds / 5);
  const int64_t ms = std::llround(ticks * 1000.0 / kTicksPerSecond);
  WaitUntil(con.platform->NowMs() + ms, true);
}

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
    return;
  }
  // It never started: the console goes on as before the call.
  con.platform->EnterProgramMode();
  con.pendingOut += kEnterModes;
  if (con.mouseReporting) con.pendingOut += kMouseReportingOn;
  con.renderer.ForgetTerminalState();
  con.shownVersion = ~uint64_t{0};
  RaiseError(error == ENOMEM || error == EAGAIN ? kOutOfMemory : kIllegalFunctionCall);
}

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

void ShowTextCursor(bool shown) { con.cursorShown = shown; }

void SetMouseReporting(bool on) {
  if (on == con.mouseReporting) return;
  con.mouseReporting = on;
  con.pendingOut += on ? kMouseReportingOn : kMouseReportingOff;
  UpdateEmergencyRestore();
}

void ReadPendingInput() { ReadTerminal(0); }

void SetMouseSink(std::function<void(const MouseReport&)> sink) { con.mouseSink = std::move(sink); }

}  // namespace console
