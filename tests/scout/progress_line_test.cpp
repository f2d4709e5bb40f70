// The progress line: drawn in place, taken away before each message and
// at the end, and never drawn where it is not to be shown.
#include "scout/report/progress_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <sstream>
#include <string>

namespace {

// The write end stands in for the terminal.
struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
  ~Pipe() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  // What has come so far, waiting up to `ms` for the first byte.
  std::string Read(int ms) {
    std::string got;
    pollfd p{fds[0], POLLIN, 0};
    while (::poll(&p, 1, got.empty() ? ms : 0) == 1) {
      char buf[4096];
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }
};

constexpr std::string_view kErase = "\r\x1b[K";

TEST(ProgressLine, DrawnThenTakenAwayForAMessageAndAtTheEnd) {
  Pipe terminal;
  std::ostringstream messages;
  scout::ProgressLine line(terminal.fds[1], true, messages, std::chrono::milliseconds(0));
  for (int i = 0; i < 3000; ++i) line.Count(1024);
  // redrawn until it shows the count (a draw may come before the counting)
  std::string drawn;
  for (int i = 0; i < 40 && drawn.find("3,000 files") == std::string::npos; ++i)
    drawn += terminal.Read(500);
  ASSERT_EQ(drawn.rfind(kErase, 0), 0u) << drawn;
  EXPECT_NE(drawn.find("3,000 files, 2 MiB looked at"), std::string::npos) << drawn;
  EXPECT_EQ(drawn.find('\n'), std::string::npos) << "the line is redrawn in place";

  line.Messages() << "pakscout: X.EXE: not readable: Permission denied\n";
  EXPECT_EQ(messages.str(), "pakscout: X.EXE: not readable: Permission denied\n");
  const std::string before = terminal.Read(0);
  EXPECT_NE(before.find(kErase), std::string::npos) << "the line is taken away first";

  line.Stop();
  const std::string after = terminal.Read(0);
  const std::string all = before + after;
  EXPECT_TRUE(all.size() >= kErase.size() && all.ends_with(kErase)) << all;
}

TEST(ProgressLine, NothingWhereItIsNotShown) {
  Pipe terminal;
  std::ostringstream messages;
  {
    scout::ProgressLine line(terminal.fds[1], false, messages, std::chrono::milliseconds(0));
    line.Count(10);
    line.Messages() << "a message\n";
  }
  EXPECT_EQ(terminal.Read(100), "");
  EXPECT_EQ(messages.str(), "a message\n");
}

}  // namespace
