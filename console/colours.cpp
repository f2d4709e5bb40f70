#include "console/colours.h"

#include <cstdio>
#include <cstring>

namespace console {

namespace {

// OSC 4 and OSC 104 as xterm defined them, for emulators that take them but
// whose terminfo entry does not say so (xterm's own "xterm" entry, for one).
std::string OscPalette() {
  std::string out;
  for (int dos = 0; dos < 16; ++dos) {
    const Rgb c = kVgaColours[dos];
    char entry[32];
    std::snprintf(entry, sizeof entry, "\x1b]4;%d;rgb:%02X/%02X/%02X\x1b\\", AnsiIndex(dos), c.r,
                  c.g, c.b);
    out += entry;
  }
  return out;
}
constexpr const char* kOscResetPalette = "\x1b]104\a";
// The longest reset taken from a terminfo entry: it goes into the crash
// handler's fixed buffer too.
constexpr size_t kLongestReset = 32;

// Ended by BEL, which every terminal that answers ends its answer with in
// turn (rxvt-unicode answers a query ended by ST with a bare ESC).
std::string OscQueries() {
  std::string out;
  for (int entry = 0; entry < 16; ++entry) out += "\x1b]4;" + std::to_string(entry) + ";?\a";
  return out;
}

bool IsOsc4(const std::string& sequence) { return sequence.rfind("\x1b]4;", 0) == 0; }

bool Set(const EnvironmentLookup& environment, const char* name) {
  const char* value = environment(name);
  return value && *value;
}

// Emulators known by what they put in the environment of their shell, all
// of which take OSC 4 and 104. Inside tmux the terminal is tmux (3.3 on keep
// a palette for each pane); inside GNU screen, which passes neither on, the
// variables of the emulator outside say nothing.
bool TakesOscPalette(const EnvironmentLookup& environment) {
  if (Set(environment, "TMUX")) return true;
  if (Set(environment, "STY")) return false;
  return Set(environment, "XTERM_VERSION") || Set(environment, "VTE_VERSION") ||
         Set(environment, "KITTY_WINDOW_ID") || Set(environment, "MLTERM");
}

bool SaysDirectColour(const EnvironmentLookup& environment) {
  if (Set(environment, "STY")) return false;
  const char* colorTerm = environment("COLORTERM");
  return colorTerm &&
         (std::strcmp(colorTerm, "truecolor") == 0 || std::strcmp(colorTerm, "24bit") == 0);
}

}  // namespace

TerminalColours ChooseColours(const TerminfoEntry& entry, const EnvironmentLookup& environment) {
  TerminalColours colours;
  // tmux takes 24-bit colour whatever the terminal outside it has.
  colours.directColour =
      entry.directColour || SaysDirectColour(environment) || Set(environment, "TMUX");
  const bool canLoad = !entry.loadVgaPalette.empty();
  if (canLoad && !entry.resetColours.empty() && entry.resetColours.size() <= kLongestReset) {
    colours.mode = ColourMode::Palette;
    colours.loadPalette = entry.loadVgaPalette;
    colours.resetPalette = entry.resetColours;
  } else if (TakesOscPalette(environment)) {
    colours.mode = ColourMode::Palette;
    colours.loadPalette = OscPalette();
    colours.resetPalette = kOscResetPalette;
  } else if (colours.directColour) {
    colours.mode = ColourMode::Direct;
  } else if (canLoad && IsOsc4(entry.loadVgaPalette)) {
    colours.mode = ColourMode::Palette;
    colours.loadPalette = entry.loadVgaPalette;
  }
  if (colours.mode == ColourMode::Palette && IsOsc4(colours.loadPalette))
    colours.queryPalette = OscQueries();
  return colours;
}

}  // namespace console
