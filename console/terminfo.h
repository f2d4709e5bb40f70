// What the terminfo database knows of a terminal type.
#pragma once

#include <string>

namespace console {

struct TerminfoEntry {
  bool known = false;     // the database has an entry for it
  bool hasMouse = false;  // the entry has "kmous": the terminal reports a mouse
  // "initc" for the VGA's 16 colours, when the entry can redefine colours
  // ("ccc"); "oc", which gives the terminal its own colours back.
  std::string loadVgaPalette;
  std::string resetColours;
  // "RGB" (ncurses) or "Tc" (tmux): SGR 38;2 and 48;2 take 24-bit colours.
  bool directColour = false;
};

TerminfoEntry LookUpTerminal(const char* term);

}  // namespace console
