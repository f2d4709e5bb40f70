// The one seam between the console and the system: a terminal to write to
// and read from, a clock, a speaker, signals and processes. The real one
// lives in tty_platform.cpp; tests put an in-memory fake in its place.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "console/colours.h"
#include "console/key_decoder.h"

namespace console {

// What happened outside the program since the last look.
struct Happenings {
  int terminateSignal = 0;        // a signal that ends the program arrived
  bool suspendRequested = false;  // SIGTSTP
  bool continued = false;         // SIGCONT after a stop we did not ask for
  bool resized = false;           // SIGWINCH
};

// A wait that only input or a signal ends.
inline constexpr int kNoTimeout = -1;

class Platform {
 public:
  virtual ~Platform() = default;

  virtual void Write(std::string_view bytes) = 0;
  // Waits up to `timeoutMs` (0: not at all; kNoTimeout: with no limit) for
  // terminal input or a signal, and returns what input there is, possibly
  // nothing.
  virtual std::string Read(int timeoutMs) = 0;
  virtual Happenings TakeHappenings() = 0;
  virtual int64_t NowMs() = 0;  // a monotonic clock
  // How long a lone ESC waits for the rest of a sequence before it counts
  // as the Esc key, in milliseconds.
  virtual int EscapeWaitMs() = 0;

  // Sounds a real tone and returns at once; false where the terminal can
  // only ring its bell.
  virtual bool Tone(int hertz, int milliseconds) = 0;
  virtual void Silence() = 0;

  // The terminal's size in cells.
  virtual void Size(int& rows, int& columns) = 0;
  virtual bool Utf8() = 0;
  // Keyboard and screen are both terminals (not redirected).
  virtual bool Interactive() = 0;
  // The keyboard is a terminal whose type reports a mouse (terminfo "kmous").
  virtual bool HasMouse() = 0;
  // The command interpreter the user chose (COMSPEC), or empty for ours.
  virtual std::string ChosenInterpreter() = 0;

  // Raw input for the program; and back to the mode the terminal had.
  virtual void EnterProgramMode() = 0;
  virtual void LeaveProgramMode() = 0;
  // Stops the process until it is continued.
  virtual void SuspendSelf() = 0;
  // Bytes the crash handler writes before the default action.
  virtual void SetEmergencyRestore(std::string_view bytes) = 0;

  // Runs a program in the foreground and waits for it; its status is
  // ignored. Returns 0, or the errno that kept it from starting.
  virtual int RunProgram(const std::vector<std::string>& argv) = 0;

  [[noreturn]] virtual void Exit(int status) = 0;

  // How this terminal can be made to show the VGA's colours.
  virtual TerminalColours Colours() = 0;
  // Like Read, but takes at most one byte, so that whatever follows stays
  // in the terminal for the next reader.
  virtual std::string ReadByte(int timeoutMs) = 0;
};

// A platform that does nothing: in place before one is chosen, and a base
// for stand-ins that want to watch just one thing.
class NullPlatform : public Platform {
 public:
  void Write(std::string_view) override {}
  // Time passes as if each wait ran its course, so waits still end; one
  // without limit as if a second passed.
  std::string Read(int timeoutMs) override {
    now_ += timeoutMs == kNoTimeout ? 1000 : timeoutMs;
    return {};
  }
  Happenings TakeHappenings() override { return {}; }
  int64_t NowMs() override { return now_; }
  int EscapeWaitMs() override { return KeyDecoder::kDefaultEscWaitMs; }
  bool Tone(int, int) override { return false; }
  void Silence() override {}
  void Size(int& rows, int& columns) override { rows = 25, columns = 80; }
  bool Utf8() override { return true; }
  bool Interactive() override { return false; }
  bool HasMouse() override { return false; }
  std::string ChosenInterpreter() override { return {}; }
  void EnterProgramMode() override {}
  void LeaveProgramMode() override {}
  void SuspendSelf() override {}
  void SetEmergencyRestore(std::string_view) override {}
  int RunProgram(const std::vector<std::string>&) override { return ENOENT; }
  [[noreturn]] void Exit(int status) override { std::exit(status); }
  TerminalColours Colours() override { return {}; }
  std::string ReadByte(int timeoutMs) override { return Read(timeoutMs); }

 private:
  int64_t now_ = 0;
};

// Routes the console to `platform` (nullptr: a do-nothing stand-in) and
// starts it afresh: blank screen, 7 on 0, no trap, no pending input.
void UsePlatform(Platform* platform);

}  // namespace console
