// Kept apart: <term.h> defines a macro for every capability name.
#include "console/terminfo.h"

#include <term.h>
#include <unistd.h>

#include "console/colours.h"
#include "console/terminfo_parameters.h"

namespace console {

namespace {

const char* StringCapability(const char* name) {
  const char* value = tigetstr(const_cast<char*>(name));
  return value != nullptr && value != reinterpret_cast<char*>(-1) ? value : nullptr;
}

bool Capability(const char* name) {
  return tigetflag(const_cast<char*>(name)) > 0 || tigetnum(const_cast<char*>(name)) > 0 ||
         StringCapability(name) != nullptr;
}

// "initc" takes each component from 0 to 1000 and scales it down with a
// truncating division; the smallest value that comes back as `v` is ceil.
int Permille(int v) { return (v * 1000 + 254) / 255; }

std::string VgaPalette(const char* initc) {
  std::string out;
  for (int dos = 0; dos < 16; ++dos) {
    const Rgb c = kVgaColours[dos];
    if (const char* entry =
            tiparm(initc, AnsiIndex(dos), Permille(c.r), Permille(c.g), Permille(c.b)))
      out += entry;
    else
      return {};
  }
  return out;
}

}  // namespace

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
  entry.hasMouse = StringCapability("kmous") != nullptr;
  // A string whose parameters are not the integers we pass is not used: the
  // palette is then as in a terminal without it.
  const char* initc = StringCapability("initc");
  if (tigetflag(const_cast<char*>("ccc")) > 0 && initc && TakesOnlyIntegers(initc, 4))
    entry.loadVgaPalette = VgaPalette(initc);
  if (const char* oc = StringCapability("oc"); oc && TakesOnlyIntegers(oc, 0))
    entry.resetColours = oc;
  entry.directColour = Capability("RGB") || Capability("Tc");
  TERMINAL* ours = cur_term;
  set_curterm(saved);
  del_curterm(ours);
  return entry;
}

}  // namespace console
