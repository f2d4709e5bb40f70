// Handing the terminal to the command: the release of the right click that
// ran it, any report or answer still on its way and keys typed ahead never
// reach the command.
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

TEST_F(Handover, WaitsForTheReleaseAndLeavesWhatFollowsTheReply) {
  RightPressRead();
  fake.Type(kRightRelease, 20);
  fake.Type("ls\r", 5);
  console::RunShellCommand("PAKSCOUT ");
  ASSERT_EQ(fake.ran.size(), 1u);
  EXPECT_EQ(reportsSeen, "P");  // the release is swallowed
  EXPECT_EQ(fake.now, 20);      // the release's arrival, and not a moment longer
  EXPECT_EQ(LeftForTheCommand(), "ls\r");
  EXPECT_FALSE(fake.terminal.mouseButtons || fake.terminal.mouseSgr);
  EXPECT_FALSE(fake.rawModeWhileRunning);
}

// Everything the terminal sent before its answer to the status request is
// read and dropped: reports still on their way, keys, answers that came
// late, strings and pastes. What follows the answer stays for the command.
TEST_F(Handover, ReadsEverythingUpToTheReplyAndGivesNothingBack) {
  const struct {
    const char* name;
    std::string before;
  } cases[] = {
      {"ReportsAndKeys", "q\x1b[<0;5;5M\x1b[A\x1b[<0;5;5m\x1b[<64;5;5M"},
      {"KeysTypedAfterTheRelease", "ls\r\x7f\xc3\xa9"},
      {"LatePaletteAnswers", "\x1b]4;1;rgb:aaaa/0000/0000\x1b\\\x1b]4;2;rgb:0000/aaaa/0000\a"},
      {"TitleWithLineEnds", "\x1b]0;\rid>PWNED\r\a\x1bP\r\x1b\\"},
      {"Paste", "\x1b[200~rm -rf ~\r\x1b[201~"},
      {"PasteThatNeverEnds", "\x1b[200~rm -rf ~\r"},
      {"EscAndUnfinishedSequence", "\x1b\x1b[1;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fresh;
    fresh.answersStatus = false;
    console::UsePlatform(&fresh);
    console::SetMouseReporting(true);
    console::PollKey();
    fresh.Type(std::string(kRightPress) + "ab");  // keys already read behind the press
    console::ReadPendingInput();
    fresh.Type(kRightRelease, 20);
    fresh.Type(c.before + "\x1b[0n" + "ls", 5);
    console::RunShellCommand("PAKSCOUT ");
    ASSERT_EQ(fresh.ran.size(), 1u);
    EXPECT_EQ(fresh.Read(1000), "ls");
    EXPECT_EQ(fresh.terminal.statusRequests, 1);
    console::UsePlatform(&fake);
  }
}

// The release and the reply each have their own bound: a button held past
// the first still leaves time for the reply, which is read, not left for
// the command.
TEST_F(Handover, AButtonHeldLongStillWaitsForTheReply) {
  fake.answersStatus = false;
  RightPressRead();
  fake.Type("\x1b[0n", 600);
  fake.Type("ls", 5);
  console::RunShellCommand("PAKSCOUT ");
  ASSERT_EQ(fake.ran.size(), 1u);
  EXPECT_EQ(LeftForTheCommand(), "ls");
}

TEST_F(Handover, AReleaseThatNeverComesHoldsTheCommandBackOnlyBriefly) {
  const int64_t start = fake.now;
  RightPressRead();
  console::RunShellCommand("PAKSCOUT ");
  ASSERT_EQ(fake.ran.size(), 1u);
  EXPECT_LE(fake.now - start, 500);
  EXPECT_FALSE(fake.terminal.mouseButtons);
  EXPECT_EQ(LeftForTheCommand(), "");
}

// Enter, with no button held, does not wait for a release; what was typed
// behind it is dropped, the pasted text too.
TEST_F(Handover, EnterRunsAtOnceAndKeysBehindItAreDropped) {
  fake.Type("\rFIRST\x7f\x1b[200~rm -rf ~\x1b[201~");
  EXPECT_EQ(console::PollKey(), "\r");
  const int64_t start = fake.now;
  console::RunShellCommand("PAKSCOUT ");
  EXPECT_EQ(fake.now, start);
  EXPECT_EQ(fake.terminal.statusRequests, 1);
  EXPECT_EQ(LeftForTheCommand(), "");
  EXPECT_EQ(console::KeysWaiting(), 0);
}

// An X10 release names no button: it releases whichever was held.
TEST_F(Handover, AnX10ReleaseCountsAsTheRelease) {
  RightPressRead();
  fake.Type("\x1b[M#j*", 20);  // release (button 3) at column 74, row 10
  fake.Type("x", 5);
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
