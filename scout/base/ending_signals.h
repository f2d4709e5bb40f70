// The signals that end the program (Ctrl-C, kill, a closed terminal).
// The thread that writes the listing holds them back while it writes, and
// only that thread takes them, so the output ends after a whole line.
#pragma once

#include <signal.h>

namespace scout {

inline sigset_t EndingSignals() {
  sigset_t s;
  ::sigemptyset(&s);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaddset(&s, sig);
  return s;
}

}  // namespace scout
