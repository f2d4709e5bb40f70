// What the terminfo database knows of a terminal type.
#pragma once

namespace console {

struct TerminfoEntry {
  bool known = false;     // the database has an entry for it
  bool hasMouse = false;  // the entry has "kmous": the terminal reports a mouse
};

TerminfoEntry LookUpTerminal(const char* term);

}  // namespace console
