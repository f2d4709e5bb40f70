// Handing the terminal to the command: the release of the right click that
// ran it and any report still on its way never reach the command; keys typed
// ahead do.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "console/console.h"
#include "tests/support/fake_platform.h"

namespace {

using testing_support::FakePlatform;

constexpr const char* kRightPress = "\x1b[<2;70;10M";
constexpr const char* kRightRelease = "\x1b[<2;70;10m";

class Handover : public ::testing::Test {
 protected:
  void SetUp() override {
    console::UsePlatform(&fake);
    console::SetMouseSink(
        [this](const console::MouseReport& r) { reportsSeen += r.press ? 'P' : 'R'; });
    console::SetMouseReporting(true);
    console::PollKey();
  }
  void TearDown() override { console::UsePlatform(nullptr); }

  // The right press that runs the command has been read, as ReadInput reads it.
  void RightPressRead(std::string alsoTyped = "") {
    fake.Type(kRightPress + alsoTyped);
    console::ReadPendingInput();
  }
  // What the terminal still holds for the command once it runs.
  std::string LeftForTheCommand() { return fake.Read(1000); }

  FakePlatform fake;
  std::string reportsSeen;
};

TEST_F(Handover, WaitsForTheReleaseAndLeavesWhatFollowsIt) {
  RightPressRead();
  fake.Type(std::string(kRightRelease) + "ls\r", 20);
  console::RunShellCommand("PAKSCOUT ");
  ASSERT_EQ(fake.ran.size(), 1u);
  EXPECT_EQ(reportsSeen, "P");  // the release is swallowed
  EXPECT_EQ(fake.now, 20);      // the release's arrival, and not a moment longer
  EXPECT_EQ(LeftForTheCommand(), "ls\r");
  EXPECT_EQ(fake.returnedInput, "");
  EXPECT_FALSE(fake.terminal.mouseButtons || fake.terminal.mouseSgr);
  EXPECT_FALSE(fake.rawModeWhileRunning);
}

// Reports the terminal sent before it read "reporting off" come ahead of
// its answer to the status request: they are dropped, keys among them go
// back to the terminal for the command, and what follows the answer stays.
TEST_F(Handover, DropsReportsStillOnTheirWayAndGivesBackKeysAmongThem) {
  fake.answersStatus = false;
  RightPressRead("ab");  // keys already read behind the press
  fake.Type(kRightRelease, 20);
  fake.Type("q\x1b[<0;5;5M\x1b[A\x1b[<0;5;5m\x1b[<64;5;5M\x1b[0nls", 5);
  console::RunShellCommand("PAKSCOUT ");
  ASSERT_EQ(fake.ran.size(), 1u);
  EXPECT_EQ(fake.returnedInput, "abq\x1b[A");
  EXPECT_EQ(LeftForTheCommand(), "ls");
  EXPECT_EQ(fake.terminal.statusRequests, 1);
}

TEST_F(Handover, AReleaseThatNeverComesHoldsTheCommandBackOnlyBriefly) {
  fake.answersStatus = false;
  const int64_t start = fake.now;
  RightPressRead();
  console::RunShellCommand("PAKSCOUT ");
  ASSERT_EQ(fake.ran.size(), 1u);
  EXPECT_LE(fake.now - start, 500);
  EXPECT_FALSE(fake.terminal.mouseButtons);
}

// Enter, with no button held, does not wait for a release.
TEST_F(Handover, EnterRunsAtOnce) {
  fake.Type("\r");
  EXPECT_EQ(console::PollKey(), "\r");
  const int64_t start = fake.now;
  console::RunShellCommand("PAKSCOUT ");
  EXPECT_EQ(fake.now, start);
  EXPECT_EQ(fake.terminal.statusRequests, 1);
  EXPECT_EQ(fake.returnedInput, "");
}

// An X10 release names no button: it releases whichever was held.
TEST_F(Handover, AnX10ReleaseCountsAsTheRelease) {
  RightPressRead();
  fake.Type("\x1b[M#j*x", 20);  // release (button 3) at column 74, row 10, then a key
  console::RunShellCommand("PAKSCOUT ");
  EXPECT_EQ(fake.now, 20);
  EXPECT_EQ(LeftForTheCommand(), "x");
}

// Without mouse reporting there is nothing to settle, and no request.
TEST(HandoverWithoutMouse, SendsNoStatusRequest) {
  FakePlatform fake;
  console::UsePlatform(&fake);
  console::RunShellCommand("PAKSCOUT ");
  console::UsePlatform(nullptr);
  EXPECT_EQ(fake.terminal.statusRequests, 0);
}

}  // namespace
