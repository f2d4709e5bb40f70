// The console's state for the whole run, and the steps its services share.
// Internal to console/.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "console/key_decoder.h"
#include "console/platform.h"
#include "console/render.h"
#include "console/screen.h"

namespace console::session {

constexpr double kTicksPerSecond = 18.2;

// The stand-in in place before a platform is chosen.
Platform* DoNothingPlatform();

struct Console {
  Platform* platform = DoNothingPlatform();
  Screen screen;
  Renderer renderer{true};
  TerminalColours colours;  // how the terminal shows the VGA's colours
  std::string pendingOut;   // sequences to go out ahead of the next diff
  bool cursorShown = false;
  bool mouseReporting = false;
  int buttonsDown = 0;      // bit b: the terminal's button b is held, as its reports tell
  bool fits = true;         // the terminal is at least 80x25
  bool handedOver = false;  // a command has run: the terminal is its own
  std::function<void(const MouseReport&)> mouseSink;
  // What the last update showed; the same again needs no update.
  uint64_t shownVersion = ~uint64_t{0};
  CursorState shownCursor;
  // Where the crash handler's restore puts the cursor.
  int emergencyRow = 0, emergencyColumn = 0;

  KeyDecoder decoder;
  struct QueuedKey {
    std::string key;
    bool pasted = false;
  };
  std::deque<QueuedKey> keys;  // decoded, not yet taken; at most kTypeAheadKeys
  bool lastKeyPasted = false;  // of the key PollKey gave last
  int64_t lastByteMs = 0;

  int64_t toneEndsMs = 0;

  // What the terminal showed of itself at start-up: whether it answers a
  // status request, and its palette entries 0-15 as it answered them
  // (empty where none came), which follow its own reset in resetPalette.
  bool answersStatus = true;
  std::string usersPalette[16];
  std::string ownReset;
  bool awaitingLateAnswers = false;  // answers may still come, for the restore

  std::string moduleName;  // as the error reports name it
  ErrorHandler handler = nullptr;
  bool inHandler = false;
  int errorLine = 0;
};

extern Console con;

// The terminal: taken at the start and after a suspend, given back at the
// end and while a command runs.
// Raw mode and our own modes on. A lost picture (start, resume) is
// cleared and painted from scratch; a kept one (nobody drew on it) keeps
// its cells, and only the pen and cursor are set again.
enum class TerminalPicture { Lost, Kept };
void TakeTerminal(TerminalPicture picture = TerminalPicture::Lost);
void GiveTerminalBack();
// What puts the terminal back: our modes off, its own colours, the cursor
// shown at its place in the picture.
std::string RestoreBytes();
void UpdateEmergencyRestore();
[[noreturn]] void ExitWith(int status);
// Acts on signals that arrived since the last look.
void HandleHappenings();
// Brings the terminal up to date in one write.
void Flush();

// Input: reads and decodes what the terminal sends, waiting up to
// `timeoutMs` (less while a lone ESC waits), and appends what it made to
// `events`. ByteByByte takes at most one byte, so that what follows stays
// in the terminal for the next reader.
enum class Reading { AllThere, ByteByByte };
void DecodeTerminal(int timeoutMs, std::vector<InputEvent>& events, Reading reading);
// Puts a decoded key in the type-ahead buffer, or beeps when it is full.
void QueueKey(InputEvent& event);
// DecodeTerminal, then keys are queued, mouse reports go to the sink, and
// answers, which come here only late, are answers still (TakeLateAnswer).
void ReadTerminal(int timeoutMs);
// Keeps `buttonsDown` up to date with one report.
void TrackButtons(const MouseReport& report);
bool KeyQueued();
std::string TakeKey();
// Waits until `deadlineMs`, reading input as it comes; ends early on a key
// when `untilKey` is set.
void WaitUntil(int64_t deadlineMs, bool untilKey);

// Asks the terminal for palette entries 0-15 where it can answer, so that
// giving the palette back restores them exactly; learns from the answers
// whether loading the palette works there (else the colours go another
// way, the palette left alone) and whether a status request is answered.
void LearnUsersPalette();
// A palette answer that came after its wait: the user's entry, for the
// restore, if it was still missing. Never anything else.
void TakeLateAnswer(const std::string& text);
// The device attributes came late: every answer before them is in.
void LateAnswersOver();

// Before a command gets the terminal: drops the keys typed ahead, waits
// for the release of the button that ran it, switches mouse reporting off
// and reads everything up to the terminal's answer to a status request, so
// that no report, answer or key read by us reaches the command.
void SettleMouseForHandover();

// Raises error 5 unless low <= value <= high.
void CheckRange(long value, long low, long high);
void PrintTextNow(std::string_view text);
void PrintWithNewLine(std::string_view text);

}  // namespace console::session
