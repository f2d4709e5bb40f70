// pakscout: lists executable files and tells compressed ones, and the
// compressor used, from uncompressed ones.
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <ios>
#include <ostream>
#include <string>
#include <vector>

#include "common/whole_number.h"
#include "scout/base/escape.h"
#include "scout/cli/cli_main.h"
#include "scout/report/fd_output.h"
#include "scout/report/listing.h"

namespace {

// Files read at once unless PAKSCOUT_READERS says otherwise, whatever the
// cores: a cold disk answers several times faster with 32 reads in flight
// than with 8 (bench/scout/readers.sh).  Those in memory already are
// examined on the cores there are, no more (FolderPipeline).
constexpr unsigned kDefaultReaders = 32;
// Heaps for the readers, each keeping what its threads freed.
constexpr int kHeaps = 8;

unsigned Readers(std::ostream& err) {
  const unsigned byDefault = kDefaultReaders;
  const char* env = std::getenv("PAKSCOUT_READERS");
  if (!env || !*env) return byDefault;
  if (const auto n = common::WholeNumber(env, 1, 256)) return static_cast<unsigned>(*n);
  err << "pakscout: "
      << common::NotAWholeNumber("PAKSCOUT_READERS", scout::EscapeName(env), 1, 256, byDefault)
      << '\n';
  return byDefault;
}

}  // namespace

int main(int argc, char** argv) {
  // A closed pipe ends the program quietly (`pakscout /L / | head`),
  // whatever the disposition and the mask it was started with.
  ::signal(SIGPIPE, SIG_DFL);
  sigset_t pipe;
  ::sigemptyset(&pipe);
  ::sigaddset(&pipe, SIGPIPE);
  ::sigprocmask(SIG_UNBLOCK, &pipe, nullptr);
  // Every reader thread would get a heap of its own, each keeping what
  // it freed: a few heaps, however many readers.
  ::mallopt(M_ARENA_MAX, kHeaps);
  // ... and large blocks (a member kept whole) go back when freed, not
  // kept in a heap that the next walk cannot use
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
  // With TZ unset the C library looks at /etc/localtime again on every
  // local time it converts (libarchive converts one for each ZIP member):
  // named, the same zone is read once.  Set before any thread starts.
  ::setenv("TZ", ":/etc/localtime", 0);
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  // a line at a time on a terminal, so that it shows as it is found;
  // messages always, and always whole
  const bool tty = ::isatty(STDOUT_FILENO) == 1;
  scout::FdOutBuf outBuf(STDOUT_FILENO, tty);
  std::ostream out(&outBuf);
  scout::FdOutBuf errBuf(STDERR_FILENO, true);
  std::ostream err(&errBuf);
  scout::Terminal term;
  term.stdoutIsTty = tty;
  term.readKey = scout::ReadKeyFromTty;
  term.writeErrno = [&outBuf] { return outBuf.Error(); };
  term.readers = Readers(err);
  if (::isatty(STDERR_FILENO) == 1) term.progressFd = STDERR_FILENO;
  return scout::CliMain(args, out, err, term);
}
