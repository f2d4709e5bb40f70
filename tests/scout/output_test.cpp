// Standard output under signals and closed pipes: whole lines only, a
// line as it ends on a terminal, and death by SIGPIPE when the reader
// goes, whatever the mask the program inherited.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "scout/report/fd_output.h"
#include "tests/scout/samples.h"

namespace {

using sample::Hex;
using sample::TempDir;

// A folder whose /A /R listing is several times what a pipe and the
// output buffer hold.
void ManyFiles(const TempDir& t, int count) {
  const std::string longer(40, 'N');
  for (int i = 0; i < count; ++i)
    sample::WriteFile(t / ("FILE" + longer + std::to_string(10000 + i) + ".COM"),
                      sample::Com(Hex("90"), 10));
}

struct Child {
  pid_t pid = -1;
  int out = -1;  // the read end of its standard output
};

// Starts the program over `dir` with its standard output into a pipe and
// `blocked` blocked in the mask it inherits.
Child Start(const std::string& dir, const std::vector<int>& blocked) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    sigset_t mask;
    ::sigemptyset(&mask);
    for (int s : blocked) ::sigaddset(&mask, s);
    ::sigprocmask(SIG_SETMASK, &mask, nullptr);
    ::dup2(p[1], STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDERR_FILENO);
    const std::string program = std::string(PAKSCOUT_DIR) + "/pakscout";
    ::execl(program.c_str(), "pakscout", "/A", "/R", dir.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(p[1]);
  return {pid, p[0]};
}

std::string ReadSome(int fd, std::size_t atLeast) {
  std::string got;
  char buf[4096];
  while (got.size() < atLeast) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

int Wait(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// A reader that goes away ends the program by SIGPIPE (status 141 in a
// shell), also when it was started with SIGPIPE blocked.
TEST(Output, ClosedPipeEndsItBySigpipeWhateverTheMask) {
  TempDir t;
  ManyFiles(t, 3000);
  for (const bool blocked : {false, true}) {
    SCOPED_TRACE(blocked ? "SIGPIPE blocked" : "SIGPIPE not blocked");
    Child c = Start(t.Path().string(), blocked ? std::vector<int>{SIGPIPE} : std::vector<int>{});
    ASSERT_GE(c.pid, 0);
    EXPECT_FALSE(ReadSome(c.out, 1).empty());
    ::close(c.out);
    const int status = Wait(c.pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
  }
}

// A signal that ends the program ends its output after a whole line,
// whatever it interrupted.
TEST(Output, EndingSignalsLeaveWholeLines) {
  TempDir t;
  ManyFiles(t, 6000);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(::strsignal(sig));
    Child c = Start(t.Path().string(), {});
    ASSERT_GE(c.pid, 0);
    std::string got = ReadSome(c.out, 1);
    ASSERT_FALSE(got.empty());
    ::kill(c.pid, sig);
    got += ReadSome(c.out, std::string::npos);
    ::close(c.out);
    const int status = Wait(c.pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), '\n') << got.substr(got.size() - std::min<std::size_t>(got.size(), 80));
  }
}

// What a pipe holds, without waiting.
std::string Pending(int fd) {
  std::string got;
  pollfd p{fd, POLLIN, 0};
  char buf[4096];
  while (::poll(&p, 1, 0) == 1 && (p.revents & POLLIN)) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

// On a terminal each line goes out as it ends; elsewhere lines are
// gathered, and written whole when the buffer fills.
TEST(Output, LineBufferedOnATerminalWholeLinesElsewhere) {
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC | O_NONBLOCK), 0);
  {
    scout::FdOutBuf buf(p[1], true);
    std::ostream out(&buf);
    out << "first line" << '\n' << "half";
    EXPECT_EQ(Pending(p[0]), "first line\n");
    out << " and the rest\n";
    EXPECT_EQ(Pending(p[0]), "half and the rest\n");
  }
  {
    scout::FdOutBuf buf(p[1], false);
    std::ostream out(&buf);
    out << "gathered\n";
    EXPECT_EQ(Pending(p[0]), "");
    const std::string line(99, 'x');
    std::size_t written = 0, writes = 0;
    while (written < 200000) {
      out << line << '\n';
      written += line.size() + 1;
      const std::string got = Pending(p[0]);
      if (!got.empty()) {
        ++writes;
        EXPECT_EQ(got.back(), '\n');
      }
    }
    EXPECT_GE(writes, 2u);
    out.flush();
  }
  ::close(p[0]);
  ::close(p[1]);
}

}  // namespace
