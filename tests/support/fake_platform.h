// An in-memory platform: scripted terminal input on a fake clock, and the
// console's output kept as bytes and as the picture they make.
#pragma once

#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/platform.h"
#include "tests/support/vt_screen.h"

namespace testing_support {

// Thrown by Exit: the program would have ended with `status`.
struct ProgramExit {
  int status;
};
// Thrown when the program waits for input the script does not have.
struct InputExhausted : std::runtime_error {
  InputExhausted() : std::runtime_error("the program waits for more input") {}
};

class FakePlatform : public console::Platform {
 public:
  // Input that arrives `afterMs` after the previous chunk (or the start).
  void Type(std::string bytes, int afterMs = 0);
  void Signal(console::Happenings happenings, int afterMs = 0);

  void Write(std::string_view bytes) override;
  std::string Read(int timeoutMs) override;
  console::Happenings TakeHappenings() override;
  int64_t NowMs() override { return now; }
  int EscapeWaitMs() override { return escapeWaitMs; }
  bool Tone(int hertz, int milliseconds) override;
  void Silence() override { ++silenced; }
  void Size(int& r, int& c) override { r = rows, c = columns; }
  bool Utf8() override { return utf8; }
  bool Interactive() override { return interactive; }
  bool HasMouse() override { return hasMouse; }
  std::string ChosenInterpreter() override { return comspec; }
  void EnterProgramMode() override { rawMode = true; }
  void LeaveProgramMode() override { rawMode = false; }
  void SuspendSelf() override {
    ++suspensions;
    paletteWhileStopped = terminal.palette.size();
  }
  void SetEmergencyRestore(std::string_view bytes) override { emergency = bytes; }
  int RunProgram(const std::vector<std::string>& argv) override;
  [[noreturn]] void Exit(int status) override { throw ProgramExit{status}; }
  console::TerminalColours Colours() override { return colours; }
  std::string ReadByte(int timeoutMs) override;

  // Settings.
  int rows = 25, columns = 80;
  bool utf8 = true;
  bool interactive = false;
  bool hasMouse = false;  // what the mouse driver finds at its reset
  std::string comspec;    // the user's COMSPEC; empty: none set
  bool realTone = false;
  int escapeWaitMs = console::KeyDecoder::kDefaultEscWaitMs;
  int runError = 0;               // what RunProgram returns
  console::Happenings duringRun;  // signals that arrive while it runs
  console::TerminalColours colours;
  bool answersStatus = true;         // a status request (CSI 5 n) is answered at once
  bool answersAttributes = true;     // and the device attributes request (CSI c)
  std::string paletteAnswers;        // what it answers to OSC 4 queries of entries 0-15
  bool ignoresPaletteLoads = false;  // answers paletteAnswers even for entries it was sent
  int answerDelayMs = 0;             // how long after the question the answers come

  // What happened.
  int64_t now = 0;
  std::string output;
  int writes = 0;
  VtScreen terminal;
  bool rawMode = false;
  int suspensions = 0;
  int silenced = 0;
  int timedWakeups = 0;  // waits for input that ended on their time limit
  std::string emergency;
  struct ToneCall {
    int hertz, milliseconds;
    int64_t at;
  };
  std::vector<ToneCall> tones;
  std::vector<std::vector<std::string>> ran;
  bool rawModeWhileRunning = true;
  size_t paletteWhileRunning = 0, paletteWhileStopped = 0;  // entries still set then

 private:
  struct Chunk {
    int64_t at;
    std::string bytes;
    console::Happenings happenings;
  };
  static constexpr int64_t kIdleLimitMs = 60000;
  static constexpr int kAfterScriptMs = 10;
  // A wait without limit as one until the script's next piece.
  int UntilNext(int timeoutMs) const;
  std::deque<Chunk> script_;
  int64_t lastAt_ = 0;
  console::Happenings pendingHappenings_;
};

}  // namespace testing_support
