// The mouse driver wrappers (register traffic, pointer state, pixel to
// cell) and our own driver that answers interrupt 33h from the terminal's
// mouse reports.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/key_decoder.h"
#include "console/terminfo.h"
#include "input/input.h"
#include "input/mouse_driver.h"
#include "tests/support/fake_platform.h"

namespace input {

bool operator==(const Registers& a, const Registers& b) {
  return a.ax == b.ax && a.bx == b.bx && a.cx == b.cx && a.dx == b.dx && a.bp == b.bp &&
         a.si == b.si && a.di == b.di && a.flags == b.flags;
}

void PrintTo(const Registers& r, std::ostream* os) {
  *os << "(" << r.ax << "," << r.bx << "," << r.cx << "," << r.dx << ")";
  if (r.bp || r.si || r.di || r.flags)
    *os << "[bp " << r.bp << " si " << r.si << " di " << r.di << " flags " << r.flags << "]";
}

}  // namespace input

namespace {

using input::MouseState;
using input::Registers;

Registers Regs(int16_t ax, int16_t bx = 0, int16_t cx = 0, int16_t dx = 0) {
  Registers r;
  r.ax = ax, r.bx = bx, r.cx = cx, r.dx = dx;
  return r;
}

// ---------------------------------------------------------------------------
// The wrappers, against a driver that records what it is asked and gives
// back what the test tells it to.

struct RecordingDriver {
  std::vector<int> numbers;      // the interrupt number of every call
  std::vector<Registers> calls;  // its input block
  Registers answer;              // copied out, AX..DX only when set
  bool answerSet = false;
};
RecordingDriver* recorder = nullptr;

void RecordingInterrupt(int number, const Registers& in, Registers& out) {
  recorder->numbers.push_back(number);
  recorder->calls.push_back(in);
  out = in;
  if (recorder->answerSet) {
    out = recorder->answer;
    // Garbage in the registers the program must not look at.
    out.bp = 11, out.si = 22, out.di = 33, out.flags = 44;
  }
}

class WrapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    recorder = &driver;
    input::SetInterruptCall(RecordingInterrupt);
    MouseState = {};
  }
  void TearDown() override {
    input::SetInterruptCall(nullptr);
    recorder = nullptr;
    MouseState = {};
  }
  void Answer(int16_t ax, int16_t bx, int16_t cx, int16_t dx) {
    driver.answer = Regs(ax, bx, cx, dx);
    driver.answerSet = true;
  }

  RecordingDriver driver;
};

// Suites are named after this file's subject, so that `ctest -R mouse`
// picks them out.
using mouse_wrapper = WrapperTest;

struct TrafficCase {
  std::string name;
  int16_t present;
  int16_t pointerShown;
  std::function<void()> action;
  std::vector<Registers> expected;
};

void PrintTo(const TrafficCase& c, std::ostream* os) {
  *os << c.name << " (present " << c.present << ", shown " << c.pointerShown << ")";
}

class WrapperTrafficTest : public WrapperTest, public ::testing::WithParamInterface<TrafficCase> {};

TEST_P(WrapperTrafficTest, SendsExactlyTheseRegisters) {
  const TrafficCase& c = GetParam();
  MouseState.present = c.present;
  MouseState.pointerShown = c.pointerShown;
  c.action();
  EXPECT_EQ(driver.calls, c.expected);
  for (int number : driver.numbers) EXPECT_EQ(number, input::kMouseInterrupt);
}

INSTANTIATE_TEST_SUITE_P(
    mouse_wrappers, WrapperTrafficTest,
    ::testing::Values(
        TrafficCase{"Reset", 0, 0, [] { input::MouseReset(); }, {Regs(0)}},
        TrafficCase{"ShowWhenHidden", -1, 0, [] { input::MouseShow(); }, {Regs(1)}},
        TrafficCase{"ShowWhenShown", -1, 1, [] { input::MouseShow(); }, {}},
        TrafficCase{"ShowWithoutDriver", 0, 0, [] { input::MouseShow(); }, {}},
        TrafficCase{"HideWhenShown", -1, 1, [] { input::MouseHide(); }, {Regs(2)}},
        TrafficCase{"HideWhenHidden", -1, 0, [] { input::MouseHide(); }, {}},
        TrafficCase{"HideWithoutDriver", 0, 1, [] { input::MouseHide(); }, {}},
        TrafficCase{"AnyNonzeroPresentCounts", 1, 0, [] { input::MouseShow(); }, {Regs(1)}},
        // y first, then x; CX takes x and DX y. No look at `present`.
        TrafficCase{
            "SetPosition", 0, 0, [] { input::MouseSetPosition(192, 640); }, {Regs(4, 0, 640, 192)}},
        TrafficCase{"PressInfoLeft", -1, 0, [] { input::MousePressInfo(0); }, {Regs(5, 0)}},
        TrafficCase{"PressInfoRight", -1, 0, [] { input::MousePressInfo(1); }, {Regs(5, 1)}},
        TrafficCase{"ClearCounts",
                    -1,
                    0,
                    [] { input::MouseClearCounts(); },
                    {Regs(5, 0), Regs(5, 1), Regs(6, 0), Regs(6, 1)}}),
    [](const auto& info) { return info.param.name; });

TEST_F(mouse_wrapper, MouseCallHandsBackTheDriversRegisters) {
  Answer(-1, 7, 632, 192);
  int16_t ax = 5, bx = 1, cx = 3, dx = 4;
  input::MouseCall(ax, bx, cx, dx);
  EXPECT_EQ(driver.calls, std::vector<Registers>{Regs(5, 1, 3, 4)});
  EXPECT_EQ(ax, -1);
  EXPECT_EQ(bx, 7);
  EXPECT_EQ(cx, 632);
  EXPECT_EQ(dx, 192);
  // The garbage the driver left in the other registers goes no further.
  input::MouseCall(ax, bx, cx, dx);
  EXPECT_EQ(driver.calls.back(), Regs(-1, 7, 632, 192));
}

TEST_F(mouse_wrapper, ResetTakesPresenceFromAx) {
  Answer(-1, 2, 0, 0);
  input::MouseReset();
  EXPECT_EQ(MouseState.present, -1);
  Answer(0, 0, 0, 0);
  input::MouseReset();
  EXPECT_EQ(MouseState.present, 0);
}

TEST_F(mouse_wrapper, PressInfoKeepsCountAndCellOfTheLastPress) {
  Answer(3, 1, 80, 64);  // AX out is not looked at
  input::MousePressInfo(0);
  EXPECT_EQ(MouseState.presses, 1);
  EXPECT_EQ(MouseState.column, 11);
  EXPECT_EQ(MouseState.row, 9);
  Answer(0, 2, 632, 192);
  input::MousePressInfo(1);
  EXPECT_EQ(MouseState.presses, 2);
  EXPECT_EQ(MouseState.column, 80);
  EXPECT_EQ(MouseState.row, 25);
}

// However often they are asked for, the driver sees show and hide in turn.
TEST_F(mouse_wrapper, ShowAndHideReachTheDriverStrictlyInTurn) {
  MouseState.present = -1;
  input::MouseShow();
  input::MouseShow();
  EXPECT_EQ(MouseState.pointerShown, 1);
  input::MouseHide();
  input::MouseHide();
  EXPECT_EQ(MouseState.pointerShown, 0);
  input::MouseHide();
  input::MouseShow();
  input::MouseHide();
  EXPECT_EQ(driver.calls, (std::vector<Registers>{Regs(1), Regs(2), Regs(1), Regs(2)}));
}

struct CellCase {
  int16_t pixel;
  int16_t cell;
};

void PrintTo(const CellCase& c, std::ostream* os) {
  *os << "pixel " << c.pixel << " -> cell " << c.cell;
}

class PixelToCellTest : public ::testing::TestWithParam<CellCase> {};

TEST_P(PixelToCellTest, EightPixelsToACellHalvesToEven) {
  EXPECT_EQ(input::PixelToCell(GetParam().pixel), GetParam().cell) << "pixel " << GetParam().pixel;
}

INSTANTIATE_TEST_SUITE_P(mouse_pixels, PixelToCellTest,
                         ::testing::Values(CellCase{0, 1}, CellCase{4, 2}, CellCase{8, 2},
                                           CellCase{12, 2}, CellCase{20, 4}, CellCase{28, 4},
                                           CellCase{192, 25}, CellCase{632, 80}, CellCase{-8, 0}));

// ---------------------------------------------------------------------------
// Our driver, fed with mouse reports as the decoder gives them.

console::MouseReport Report(int button, bool press, int column, int row) {
  console::MouseReport r;
  r.button = button;
  r.press = press;
  r.column = column;
  r.row = row;
  return r;
}

console::MouseReport Wheel(int column, int row) {
  console::MouseReport r = Report(64, true, column, row);
  r.wheel = true;
  return r;
}

console::MouseReport Motion(int button, int column, int row) {
  console::MouseReport r = Report(button, true, column, row);
  r.motion = true;
  return r;
}

console::MouseReport Shifted(console::MouseReport r) {
  r.modifiers = 4;
  return r;
}

class DriverTest : public ::testing::Test {
 protected:
  DriverTest()
      : driver([this] { return hasMouse; }, [this](bool on) { reporting.push_back(on); }) {}

  Registers Call(int16_t ax, int16_t bx = 0, int16_t cx = 0, int16_t dx = 0) {
    Registers out;
    driver.Interrupt(Regs(ax, bx, cx, dx), out);
    return out;
  }

  bool hasMouse = true;
  std::vector<bool> reporting;
  input::MouseDriver driver;
};

using mouse_driver = DriverTest;

TEST_F(mouse_driver, ResetWithAMouseAnswersAndSwitchesReportsOn) {
  const Registers out = Call(0);
  EXPECT_EQ(out.ax, -1);
  EXPECT_EQ(out.bx, 2);
  EXPECT_TRUE(driver.Installed());
  EXPECT_EQ(reporting, std::vector<bool>{true});
}

TEST_F(mouse_driver, ResetWithoutAMouseLeavesAxZeroAndReportsOff) {
  hasMouse = false;
  EXPECT_EQ(Call(0), Regs(0));
  EXPECT_FALSE(driver.Installed());
  EXPECT_TRUE(reporting.empty());
  // Reports that come anyway count nothing.
  driver.Report(Report(0, true, 5, 5));
  EXPECT_EQ(Call(5, 0), Regs(5, 0));
}

TEST_F(mouse_driver, FunctionsWeDoNotOfferLeaveTheRegistersAlone) {
  Call(0);
  driver.Report(Report(0, true, 5, 5));
  Registers in = Regs(3, 1, 2, 3);
  in.si = 9;
  for (int16_t function : {3, 7, 0x0B, 0x21, -1}) {
    in.ax = function;
    Registers out;
    driver.Interrupt(in, out);
    EXPECT_EQ(out, in) << "function " << function;
  }
  for (int16_t button : {3, -1}) {
    EXPECT_EQ(Call(5, button), Regs(5, button)) << "button " << button;
  }
}

TEST_F(mouse_driver, ShowAndHideKeepTheDriversCounter) {
  Call(0);
  EXPECT_EQ(driver.ShowCounter(), -1);  // hidden after a reset
  Call(1);
  Call(1);
  EXPECT_EQ(driver.ShowCounter(), 0);  // a show never goes past shown
  Call(2);
  Call(2);
  Call(1);
  EXPECT_EQ(driver.ShowCounter(), -1);  // two hides need two shows
  Call(1);
  Call(0);
  EXPECT_EQ(driver.ShowCounter(), -1);
}

// What functions 5 and 6 report for one button after some reports.
struct Answers {
  int16_t presses, pressX, pressY, releases, releaseX, releaseY;
  bool operator==(const Answers&) const = default;
};

void PrintTo(const Answers& a, std::ostream* os) {
  *os << "presses " << a.presses << " at " << a.pressX << "," << a.pressY << ", releases "
      << a.releases << " at " << a.releaseX << "," << a.releaseY;
}

struct CountCase {
  std::string name;
  std::vector<console::MouseReport> reports;
  Answers left, right, middle;  // DOS buttons 0, 1, 2
};

void PrintTo(const CountCase& c, std::ostream* os) {
  *os << c.name << ":";
  for (const console::MouseReport& r : c.reports)
    *os << " {button " << r.button << (r.press ? " press" : " release")
        << (r.motion ? " motion" : "") << (r.wheel ? " wheel" : "") << " at " << r.column << ","
        << r.row << "}";
}

class DriverCountTest : public DriverTest, public ::testing::WithParamInterface<CountCase> {
 protected:
  Answers Query(int16_t button) {
    const Registers press = Call(5, button);
    const Registers release = Call(6, button);
    return {press.bx, press.cx, press.dx, release.bx, release.cx, release.dx};
  }
};

TEST_P(DriverCountTest, CountsPerButtonUntilQueried) {
  const CountCase& c = GetParam();
  Call(0);
  for (const console::MouseReport& r : c.reports) driver.Report(r);
  EXPECT_EQ(Query(0), c.left) << "left";
  EXPECT_EQ(Query(1), c.right) << "right";
  EXPECT_EQ(Query(2), c.middle) << "middle";
  // The query reset the counts; the positions stay.
  auto reset = [](Answers a) {
    a.presses = a.releases = 0;
    return a;
  };
  EXPECT_EQ(Query(0), reset(c.left)) << "left, asked again";
  EXPECT_EQ(Query(1), reset(c.right)) << "right, asked again";
}

constexpr Answers kNone{0, 0, 0, 0, 0, 0};

INSTANTIATE_TEST_SUITE_P(
    mouse_reports, DriverCountTest,
    ::testing::Values(
        CountCase{"LeftClickInOneRead",
                  {Report(0, true, 11, 9), Report(0, false, 11, 9)},
                  {1, 80, 64, 1, 80, 64},
                  kNone,
                  kNone},
        // The terminal's 2 is the right button, DOS button 1; its 1 is the
        // middle, DOS button 2.
        CountCase{"RightPress", {Report(2, true, 3, 4)}, kNone, {1, 16, 24, 0, 0, 0}, kNone},
        CountCase{"MiddlePress", {Report(1, true, 3, 4)}, kNone, kNone, {1, 16, 24, 0, 0, 0}},
        CountCase{"TwoPressesLastPositionKept",
                  {Report(0, true, 2, 2), Report(0, false, 2, 2), Report(0, true, 80, 25)},
                  {2, 632, 192, 1, 8, 8},
                  kNone,
                  kNone},
        CountCase{"ReleaseWhereItEnds",
                  {Report(0, true, 2, 2), Report(0, false, 10, 3)},
                  {1, 8, 8, 1, 72, 16},
                  kNone,
                  kNone},
        CountCase{"ModifiersStillClick",
                  {Shifted(Report(0, true, 1, 1))},
                  {1, 0, 0, 0, 0, 0},
                  kNone,
                  kNone},
        CountCase{"WheelCountsNothing", {Wheel(5, 5), Wheel(6, 6)}, kNone, kNone, kNone},
        CountCase{"MotionCountsNothing",
                  {Report(0, true, 1, 1), Motion(0, 5, 5), Motion(3, 6, 6)},
                  {1, 0, 0, 0, 0, 0},
                  kNone,
                  kNone},
        CountCase{"ClampedIntoTheScreen",
                  {Report(0, true, 200, 60), Report(2, true, 0, -3)},
                  {1, 632, 192, 0, 0, 0},
                  {1, 0, 0, 0, 0, 0},
                  kNone},
        // X10 reports a release as button 3: every button held goes up.
        CountCase{"UnnamedReleaseReleasesEveryHeldButton",
                  {Report(0, true, 2, 2), Report(2, true, 3, 3), Report(3, false, 4, 4)},
                  {1, 8, 8, 1, 24, 24},
                  {1, 16, 16, 1, 24, 24},
                  kNone},
        CountCase{"UnnamedReleaseWithNothingHeld",
                  {Report(0, true, 2, 2), Report(0, false, 2, 2), Report(3, false, 4, 4)},
                  {1, 8, 8, 1, 8, 8},
                  kNone,
                  kNone}),
    [](const auto& info) { return info.param.name; });

TEST_F(mouse_driver, ResetForgetsCountsAndPositions) {
  Call(0);
  driver.Report(Report(0, true, 11, 9));
  driver.Report(Report(0, false, 11, 9));
  Call(0);
  EXPECT_EQ(Call(5, 0), Regs(5, 0, 0, 0));
  EXPECT_EQ(Call(6, 0), Regs(6, 0, 0, 0));
}

// The byte forms the terminal sends, through the console's decoder.
struct BytesCase {
  std::string name;
  std::string bytes;
  Answers left, right;
};

void PrintTo(const BytesCase& c, std::ostream* os) {
  *os << c.name << ":";
  for (unsigned char b : c.bytes) {
    if (b == 0x1B)
      *os << " ESC";
    else if (b < 0x21 || b > 0x7E)
      *os << " \\x" << std::hex << static_cast<int>(b) << std::dec;
    else
      *os << " " << b;
  }
}

std::string X10(int button, int column, int row) {
  return std::string("\x1b[M") + static_cast<char>(32 + button) + static_cast<char>(32 + column) +
         static_cast<char>(32 + row);
}

class DriverBytesTest : public ::testing::TestWithParam<BytesCase> {
 protected:
  void SetUp() override { console::UsePlatform(&fake); }
  void TearDown() override { console::UsePlatform(nullptr); }
  Registers Call(int16_t ax, int16_t bx = 0) {
    Registers out;
    driver.Interrupt(Regs(ax, bx), out);
    return out;
  }
  Answers Query(int16_t button) {
    const Registers press = Call(5, button);
    const Registers release = Call(6, button);
    return {press.bx, press.cx, press.dx, release.bx, release.cx, release.dx};
  }

  testing_support::FakePlatform fake;
  // Wired to the console as the program's own driver is.
  input::MouseDriver driver{
      [] { return true; },
      [this](bool on) {
        console::SetMouseReporting(on);
        console::SetMouseSink([this](const console::MouseReport& r) { driver.Report(r); });
      }};
};

TEST_P(DriverBytesTest, CountsWhatTheTerminalReports) {
  const BytesCase& c = GetParam();
  EXPECT_EQ(Call(0).ax, -1);
  fake.Type(c.bytes);
  std::string keys;
  for (int i = 0; i < 5; ++i) keys += console::PollKey();
  EXPECT_TRUE(fake.terminal.mouseButtons);
  EXPECT_TRUE(fake.terminal.mouseSgr);
  EXPECT_EQ(keys, "") << "a mouse report came through as keys";
  EXPECT_EQ(Query(0), c.left) << "left";
  EXPECT_EQ(Query(1), c.right) << "right";
}

INSTANTIATE_TEST_SUITE_P(
    mouse_bytes, DriverBytesTest,
    ::testing::Values(
        BytesCase{"SgrLeftClick", "\x1b[<0;11;9M\x1b[<0;11;9m", {1, 80, 64, 1, 80, 64}, kNone},
        BytesCase{"SgrRightPress", "\x1b[<2;3;4M", kNone, {1, 16, 24, 0, 0, 0}},
        BytesCase{"SgrMiddleIsNeither", "\x1b[<1;3;4M\x1b[<1;3;4m", kNone, kNone},
        BytesCase{"SgrCtrlLeftPress", "\x1b[<16;80;25M", {1, 632, 192, 0, 0, 0}, kNone},
        BytesCase{"SgrWheel", "\x1b[<64;5;5M\x1b[<65;5;5M", kNone, kNone},
        BytesCase{"X10LeftClick", X10(0, 11, 9) + X10(3, 11, 9), {1, 80, 64, 1, 80, 64}, kNone},
        BytesCase{"X10RightPress", X10(2, 80, 25), kNone, {1, 632, 192, 0, 0, 0}},
        // tmux may send either form to the same pane.
        BytesCase{"BothFormsMixed", X10(0, 2, 2) + "\x1b[<0;3;3m", {1, 8, 8, 1, 16, 16}, kNone}),
    [](const auto& info) { return info.param.name; });

TEST(mouse_terminal_type, MouseOnlyWhereTerminfoHasOne) {
  EXPECT_TRUE(console::LookUpTerminal("xterm").hasMouse);
  EXPECT_FALSE(console::LookUpTerminal("ansi").hasMouse);
  EXPECT_FALSE(console::LookUpTerminal("no-such-terminal").hasMouse);
  EXPECT_FALSE(console::LookUpTerminal("").hasMouse);
  EXPECT_FALSE(console::LookUpTerminal(nullptr).hasMouse);
}

// The driver behind the interrupt asks the platform at each reset, so the
// fake decides, whatever terminal the tests run in.
TEST(mouse_terminal_type, TheDriverFindsTheMouseThePlatformReports) {
  for (const bool hasMouse : {true, false, true}) {
    testing_support::FakePlatform fake;
    fake.hasMouse = hasMouse;
    console::UsePlatform(&fake);
    input::Registers in, out;
    input::DriverInterrupt(input::kMouseInterrupt, in, out);
    EXPECT_EQ(out.ax, hasMouse ? -1 : 0) << "platform mouse " << hasMouse;
    console::UsePlatform(nullptr);
  }
}

}  // namespace
