// Running a command: Ctrl-C and Ctrl-\ are the command's only while it runs;
// ours again afterwards, also when it never started.
#include "console/process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

void Caught(int) {}

void (*HandlerOf(int signal))(int) {
  struct sigaction now {};
  sigaction(signal, nullptr, &now);
  return now.sa_handler;
}

TEST(RunInForeground, GivesTheKeyboardSignalsBackWhetherOrNotTheCommandStarted) {
  const struct {
    const char* program;
    int error;
  } cases[] = {{"/bin/true", 0}, {"/nonexistent/no-such-program", ENOENT}};
  struct sigaction ours {};
  ours.sa_handler = Caught;
  sigemptyset(&ours.sa_mask);
  struct sigaction savedInt {
  }, savedQuit{};
  sigaction(SIGINT, &ours, &savedInt);
  sigaction(SIGQUIT, &ours, &savedQuit);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(console::RunInForeground({c.program}, {"PATH=/usr/bin:/bin"}), c.error);
    EXPECT_EQ(HandlerOf(SIGINT), &Caught);
    EXPECT_EQ(HandlerOf(SIGQUIT), &Caught);
  }
  sigaction(SIGINT, &savedInt, nullptr);
  sigaction(SIGQUIT, &savedQuit, nullptr);
}

}  // namespace
