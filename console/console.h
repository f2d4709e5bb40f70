// Console services: an 80x25 colour text screen with a cursor, the keyboard,
// the speaker, an 18.2 Hz clock, the command interpreter and a run-time
// error trap, in the manner of a DOS console.
//
// Everything acts on an in-memory screen; the terminal is brought up to date
// whenever the program waits (see platform.h for the one seam to the system).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "console/key_decoder.h"

namespace console {

// Run-time error numbers.
constexpr int kIllegalFunctionCall = 5;
constexpr int kOutOfMemory = 7;

// The error line reported for errors raised inside the help screen and the
// input routines; errors raised elsewhere report line 0.
constexpr int kLibraryErrorLine = 16000;

// Where PrintNumber leaves the cursor.
enum class NumberEnding { NextZone, LineEnd };

void ClearScreen();
void MoveCursor(int row, int column);
void SetColors(int foreground);
void SetColors(int foreground, int background);
void PrintText(std::string_view text);
void PrintLine(std::string_view text);
void PrintNumber(long value, NumberEnding ending);
int CursorColumn();
int CursorRow();

// Never waits for a key: empty, one character, or NUL and the scan code.
// With none typed ahead it sleeps until the terminal sends something or a
// signal comes, since a mouse report or a resize is news for the caller too.
std::string PollKey();
void PlayTone(int hertz, int ticks);
void Pause(double seconds);
void RunShellCommand(std::string_view text);

// The module name the run-time error reports give; the program names
// itself after UsePlatform.
void NameModule(std::string_view name);

using ErrorHandler = void (*)(int number, int line);
void ArmErrorTrap(ErrorHandler handler);
[[noreturn]] void StopProgram();
[[noreturn]] void EndProgram();

// Raises run-time error `number`: the armed handler gets it, or the console
// reports it and ends the program.
[[noreturn]] void RaiseError(int number);

// Marks the routines whose errors report kLibraryErrorLine; nests.
class ErrorLineScope {
 public:
  explicit ErrorLineScope(int line);
  ~ErrorLineScope();
  ErrorLineScope(const ErrorLineScope&) = delete;
  ErrorLineScope& operator=(const ErrorLineScope&) = delete;

 private:
  int saved_;
};

// Terminal matters that a DOS console did not have.

// The text cursor is hidden except while typed input is being echoed.
void ShowTextCursor(bool shown);
// The terminal can report a mouse (the platform says so).
bool TerminalHasMouse();
// Switches the terminal's mouse reports on or off; kept off on every way out.
void SetMouseReporting(bool on);
// Receives every mouse report, in order, as soon as the console reads it.
void SetMouseSink(std::function<void(const MouseReport&)> sink);
// Reads what the terminal has sent, without waiting: mouse reports reach
// the sink, keys stay for PollKey.
void ReadPendingInput();

// The keys typed ahead that wait for PollKey are as many as the PC BIOS
// kept; a key that finds them full is dropped with a short beep, so that
// a flood of input costs neither memory nor time once it is over.
constexpr int kTypeAheadKeys = 15;
int KeysWaiting();
// The key PollKey gave last came from pasted text, not from the keyboard.
bool KeyWasPasted();

}  // namespace console
