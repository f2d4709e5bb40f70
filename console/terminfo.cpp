// Kept apart: <term.h> defines a macro for every capability name.
#include "console/terminfo.h"

#include <term.h>
#include <unistd.h>

namespace console {

TerminfoEntry LookUpTerminal(const char* term) {
  TerminfoEntry entry;
  if (!term || !*term) return entry;
  int error = 0;
  TERMINAL* saved = cur_term;
  if (setupterm(term, STDOUT_FILENO, &error) != 0) {
    set_curterm(saved);
    return entry;
  }
  entry.known = true;
  const char* kmous = tigetstr(const_cast<char*>("kmous"));
  entry.hasMouse = kmous != nullptr && kmous != reinterpret_cast<char*>(-1);
  TERMINAL* ours = cur_term;
  set_curterm(saved);
  del_curterm(ours);
  return entry;
}

}  // namespace console
