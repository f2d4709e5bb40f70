// The terminal sequences the decoder knows, and the DOS codes of the keys
// they stand for. key_decoder.cpp splits the bytes into sequences; this
// table says what each one means.
#pragma once

#include <optional>
#include <string>

namespace console::keys {

enum class Named {
  F1,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
  F11,
  F12,
  Up,
  Down,
  Right,
  Left,
  Home,
  End,
  PageUp,
  PageDown,
  Insert,
  Delete,
  ShiftTab,
};

// Modifier bits, counted as xterm counts them (its parameter is 1 + bits).
constexpr int kShift = 1;
constexpr int kAlt = 2;
constexpr int kCtrl = 4;

struct Press {
  Named key;
  int modifiers = 0;
};

// `CSI final` (and `CSI 1;m final`): cursor keys, Home/End, F1-F4, Shift-Tab.
std::optional<Press> FromCsiFinal(char final);
// `SS3 final`: the same keys in application mode, F1-F4, rxvt Ctrl-arrows.
std::optional<Press> FromSs3Final(char final);
// `CSI n ~`: editing keys and function keys by number.
std::optional<Press> FromTildeNumber(int number);
// `CSI [ final`: the Linux console's F1-F5.
std::optional<Press> FromLinuxConsoleFinal(char final);

// The DOS key for `press`: NUL and the scan code, or empty when the key has
// no code with those modifiers. Alt counts before Ctrl, Ctrl before Shift.
std::string DosKey(Press press);

// An extended key as DOS reads it: NUL, then the scan code.
std::string Extended(int scan);

// The scan code of Alt with the ASCII key `c` (either case), or -1.
int AltScanCode(unsigned char c);

}  // namespace console::keys
