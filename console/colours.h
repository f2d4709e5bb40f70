// The 16 colours of a VGA's text modes, and how a terminal is made to show
// them: by loading them into its palette for our run, or by 24-bit colour.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "console/terminfo.h"

namespace console {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// In DOS order: 0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta, 6 brown,
// 7 light grey, then their bright forms.
inline constexpr Rgb kVgaColours[16] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

// The terminal's palette entry (ANSI order) for a DOS colour: DOS swaps the
// red and blue bits.
inline int AnsiIndex(int dos) {
  return ((dos & 1) << 2) | (dos & 2) | ((dos & 4) >> 2) | (dos & 8);
}

enum class ColourMode {
  Ansi,     // SGR 30-37, 90-97, 40-47, in whatever palette the terminal has
  Palette,  // the same codes, the terminal's palette loaded with the VGA's
  Direct,   // 24-bit SGR 38;2 and 48;2 with the VGA's values
};

struct TerminalColours {
  ColourMode mode = ColourMode::Ansi;
  std::string loadPalette;   // Palette: puts the VGA's colours in entries 0-15
  std::string resetPalette;  // Palette: gives the terminal its own colours back
  // Palette by OSC 4: asks for entries 0-15, whose answers join
  // resetPalette. The answers also tell whether the palette is the route
  // at all: where none come, or the entries do not change when loaded, the
  // terminal is shown the colours another way. Where resetPalette is empty
  // the palette is loaded only once all 16 have answered.
  std::string queryPalette;
  // The terminal takes 24-bit colour: the way where the palette is not.
  bool directColour = false;
};

// The environment variable of that name, or nullptr.
using EnvironmentLookup = std::function<const char*(const char*)>;

// Picks the way for a terminal: its terminfo entry first (an entry that can
// redefine colours and reset them), then what the environment says of the
// terminal emulator, then 24-bit colour, then an entry that redefines
// colours with OSC 4 but has no reset (the user's colours are asked for and
// put back one by one); else the terminal's own colours. What the terminal
// answers at start-up may still turn a palette into another way.
TerminalColours ChooseColours(const TerminfoEntry& entry, const EnvironmentLookup& environment);

}  // namespace console
