// ReadInput as the main loop and the field editor call it: the keyboard
// through the console on a fake terminal, the mouse through a scripted
// driver behind the interrupt seam.
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "console/console.h"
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
}

}  // namespace input

namespace {

using input::MouseState;
using input::Registers;
using testing_support::FakePlatform;
using testing_support::InputExhausted;

std::string Escaped(const std::string& bytes) {
  std::string text;
  for (unsigned char c : bytes) {
    if (c == 0x1B) {
      text += "<ESC>";
    } else if (c < 0x20 || c >= 0x7F) {
      text += "<" + std::to_string(c) + ">";
    } else {
      text += static_cast<char>(c);
    }
  }
  return text;
}

// ---------------------------------------------------------------------------
// A driver that answers each function-5 query from a script, one answer per
// call and per button, and keeps every call's input registers.

struct Press {
  int16_t presses = 0;
  int16_t column = 1, row = 1;  // where the last of them was, in cells
};

int16_t Pixel(int16_t cell) { return static_cast<int16_t>((cell - 1) * 8); }

struct ScriptedDriver {
  bool present = true;
  std::deque<Press> answers[2];  // left, right: for function 5, in turn
  std::vector<Registers> calls;
};
ScriptedDriver* scripted = nullptr;

void ScriptedInterrupt(int number, const Registers& in, Registers& out) {
  out = in;
  if (number != input::kMouseInterrupt) return;
  scripted->calls.push_back(in);
  if (in.ax == 0) {
    out.ax = scripted->present ? -1 : 0;
  } else if (in.ax == 5 && (in.bx == 0 || in.bx == 1)) {
    std::deque<Press>& answers = scripted->answers[in.bx];
    Press p;
    if (!answers.empty()) {
      p = answers.front();
      answers.pop_front();
    }
    out.bx = p.presses, out.cx = Pixel(p.column), out.dx = Pixel(p.row);
  }
}

Registers Regs(int16_t ax, int16_t bx = 0) {
  Registers r;
  r.ax = ax, r.bx = bx;
  return r;
}

const std::vector<Registers> kShow{Regs(1)};
const std::vector<Registers> kHide{Regs(2)};
const std::vector<Registers> kClearCounts{Regs(5, 0), Regs(5, 1), Regs(6, 0), Regs(6, 1)};

std::vector<Registers> Then(std::vector<Registers> a, const std::vector<Registers>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The arguments of one call.
struct Call {
  int16_t row, column, maxLength, screen;
};
constexpr Call kMainLoop{0, 0, 1, 1};
constexpr Call kFieldEditor{21, 15, 12, 0};
constexpr Call kFieldWithMouse{21, 15, 12, 1};

std::ostream& operator<<(std::ostream& os, const Call& c) {
  return os << "ReadInput(row " << c.row << ", column " << c.column << ", maxLength " << c.maxLength
            << ", screen " << c.screen << ")";
}

// Bytes from the terminal, `afterMs` after the previous ones.
struct Typed {
  std::string bytes;
  int afterMs = 0;
};

struct Result {
  std::string text;
  int16_t code;
};

class ReadInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    console::UsePlatform(&fake);
    scripted = &driver;
    input::SetInterruptCall(ScriptedInterrupt);
    MouseState = {};
    // Regions as the main screen has them: two overlap at column 12 of row
    // 9, one belongs to another screen, the rest of the table is unused.
    for (input::ClickRegion& r : input::clickRegions) r = {};
    input::clickRegions[1] = {1, 9, 10, 12, -6};
    input::clickRegions[2] = {1, 9, 12, 14, -7};
    input::clickRegions[3] = {2, 5, 1, 80, -3};
    input::clickRegions[4] = {1, 21, 15, 26, -1};
    input::regionCount = 25;
  }
  void TearDown() override {
    input::SetInterruptCall(nullptr);
    scripted = nullptr;
    MouseState = {};
    console::UsePlatform(nullptr);
  }

  // Start-up as the main program does it, then the driver's record begins.
  void StartMouse(bool present) {
    driver.present = present;
    input::MouseReset();
    driver.calls.clear();
  }

  void Script(const std::vector<Typed>& keys) {
    for (const Typed& t : keys) fake.Type(t.bytes, t.afterMs);
  }

  // Runs the call; a call that never returns shows as a failure.
  std::optional<Result> Run(const Call& c) {
    Result r{"unset", 555};
    try {
      input::ReadInput(c.row, c.column, c.maxLength, r.text, r.code, c.screen);
    } catch (const InputExhausted&) {
      ADD_FAILURE() << c << " still waits when the script is over";
      return std::nullopt;
    }
    console::Pause(0);  // brings the terminal up to date
    return r;
  }

  // What the terminal shows on `row` from `column` on.
  std::string Shown(int row, int column, std::size_t length) const {
    std::string text;
    for (std::size_t i = 0; i < length; ++i)
      text += static_cast<char>(fake.terminal.At(row, column + static_cast<int>(i)).ch);
    return text;
  }

  // The scripted driver's presses come on the clock, not as input, so a
  // wait without limit looks again every few milliseconds.
  struct ClockMousePlatform : FakePlatform {
    std::string Read(int timeoutMs) override {
      return FakePlatform::Read(timeoutMs == console::kNoTimeout ? 10 : timeoutMs);
    }
  };
  ClockMousePlatform fake;
  ScriptedDriver driver;
};

// Suites are named after this file's subject, so that `ctest -R read_input`
// picks them out.
using read_input = ReadInputTest;

// ---------------------------------------------------------------------------
// What one call returns, by keys, presses and arguments.

struct Case {
  std::string name;
  Call call;
  std::vector<Typed> keys;
  // Function-5 answers before the call's own polls: what was pressed
  // before the call (the entry clears it) ...
  Press leftBefore, rightBefore;
  // ... and then one per poll.
  std::vector<Press> left, right;
  std::string text;
  int16_t code;
  // What row 21 shows from column 15 on after the call, when it matters.
  std::optional<std::string> echo = std::nullopt;
  bool present = true;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name << ": " << c.call << (c.present ? "" : " without a driver") << ", keys";
  for (const Typed& t : c.keys) *os << " +" << t.afterMs << "ms \"" << Escaped(t.bytes) << "\"";
  auto presses = [os](const char* which, Press before, const std::vector<Press>& polls) {
    *os << ", " << which << " before " << before.presses;
    for (const Press& p : polls) *os << " | " << p.presses << " at " << p.column << "," << p.row;
  };
  presses("left", c.leftBefore, c.left);
  presses("right", c.rightBefore, c.right);
  *os << " -> \"" << Escaped(c.text) << "\" " << c.code;
}

class ReadInputCaseTest : public ReadInputTest, public ::testing::WithParamInterface<Case> {};

TEST_P(ReadInputCaseTest, Returns) {
  const Case& c = GetParam();
  StartMouse(c.present);
  driver.answers[0].push_back(c.leftBefore);
  driver.answers[1].push_back(c.rightBefore);
  driver.answers[0].insert(driver.answers[0].end(), c.left.begin(), c.left.end());
  driver.answers[1].insert(driver.answers[1].end(), c.right.begin(), c.right.end());
  Script(c.keys);
  const std::optional<Result> r = Run(c.call);
  ASSERT_TRUE(r);
  EXPECT_EQ(Escaped(r->text), Escaped(c.text));
  EXPECT_EQ(r->code, c.code);
  if (c.echo) {
    EXPECT_EQ(Escaped(Shown(21, 15, c.echo->size())), Escaped(*c.echo)) << "on row 21";
  }
  EXPECT_EQ(MouseState.pointerShown, 0) << "the pointer stays shown after the call";
}

// A key that comes in after the mouse has been polled a few times.
std::vector<Typed> Later(std::string bytes) { return {{std::move(bytes), 50}}; }

Press Left(int16_t column, int16_t row, int16_t presses = 1) { return {presses, column, row}; }
const Press kRight{1, 40, 12};

INSTANTIATE_TEST_SUITE_P(
    read_input_keys, ReadInputCaseTest,
    ::testing::Values(
        Case{"OrdinaryKey", kMainLoop, {{"x"}}, {}, {}, {}, {}, "x", 1},
        Case{"ControlCharacterIsText", kMainLoop, {{"\x01"}}, {}, {}, {}, {}, "\x01", 1},
        Case{"Backspace", kMainLoop, {{"\x7f"}}, {}, {}, {}, {}, "", 8},
        Case{"Tab", kMainLoop, {{"\t"}}, {}, {}, {}, {}, "", 9},
        Case{"Enter", kMainLoop, {{"\r"}}, {}, {}, {}, {}, "", 13},
        Case{"Esc", kMainLoop, {{"\x1b"}}, {}, {}, {}, {}, "", 27},
        Case{"F1", kMainLoop, {{"\x1bOP"}}, {}, {}, {}, {}, "", 59},
        // The event loop takes nothing from a paste, not even its Enter.
        Case{"PasteIgnored",
             kMainLoop,
             {{"\x1b[200~x\r\x1b[201~"}, {"k", 50}},
             {},
             {},
             {},
             {},
             "k",
             1},
        Case{"KeyBeatsAPressInTheSamePass",
             kMainLoop,
             {{"x"}},
             {},
             {},
             {Left(11, 9)},
             {kRight},
             "x",
             1}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    read_input_presses, ReadInputCaseTest,
    ::testing::Values(
        Case{"RightPressIsEnter", kMainLoop, {}, {}, {}, {}, {kRight}, "", 13},
        Case{"LeftPressInARegion", kMainLoop, {}, {}, {}, {Left(11, 9)}, {}, "", -6},
        Case{"RegionsFirstColumn", kMainLoop, {}, {}, {}, {Left(10, 9)}, {}, "", -6},
        Case{"RegionsLastColumn", kMainLoop, {}, {}, {}, {Left(14, 9)}, {}, "", -7},
        Case{"OverlapFirstEntryWins", kMainLoop, {}, {}, {}, {Left(12, 9)}, {}, "", -6},
        Case{"OutsideEveryRegionWaitGoesOn",
             kMainLoop,
             {},
             {},
             {},
             {Left(15, 9), Left(11, 10), Left(9, 9), Left(13, 9)},
             {},
             "",
             -7},
        Case{"OtherScreensRegionIgnored",
             kMainLoop,
             {},
             {},
             {},
             {Left(40, 5), Left(11, 9)},
             {},
             "",
             -6},
        Case{"OutsideThenKey", kMainLoop, Later("k"), {}, {}, {Left(1, 1)}, {}, "k", 1},
        Case{"BothButtonsLeftInRegionWins", kMainLoop, {}, {}, {}, {Left(13, 9)}, {kRight}, "", -7},
        Case{"BothButtonsLeftOutsideRightWins",
             kMainLoop,
             {},
             {},
             {},
             {Left(30, 9)},
             {kRight},
             "",
             13},
        Case{"TwoLeftPressesCountForNothing",
             kMainLoop,
             Later("k"),
             {},
             {},
             {Left(11, 9, 2)},
             {},
             "k",
             1},
        Case{"TwoRightPressesCountForNothing",
             kMainLoop,
             Later("k"),
             {},
             {},
             {},
             {{2, 40, 12}},
             "k",
             1},
        Case{"PressesBeforeTheCallDiscarded",
             kMainLoop,
             Later("k"),
             Left(11, 9),
             kRight,
             {},
             {},
             "k",
             1},
        Case{"WithoutADriverOnlyKeys",
             kMainLoop,
             Later("k"),
             Left(11, 9),
             kRight,
             {Left(11, 9)},
             {kRight},
             "k",
             1,
             std::nullopt,
             false},
        // The field editor's call: a click on the field itself is no click.
        Case{"ScreenZeroIgnoresPresses",
             kFieldEditor,
             Later("ab\r"),
             {},
             {},
             {Left(16, 21)},
             {kRight},
             "ab",
             1,
             "ab"},
        // Once text is typed the mouse waits for the next call.
        Case{"TypedTextIgnoresPresses",
             kFieldWithMouse,
             {{"a"}, {"b", 50}, {"\r", 50}},
             {},
             {},
             {Left(16, 21)},
             {kRight},
             "ab",
             1,
             "ab"}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    read_input_field_editor, ReadInputCaseTest,
    ::testing::Values(
        Case{"TextThenEnter", kFieldEditor, {{"abc\r"}}, {}, {}, {}, {}, "abc", 1, "abc "},
        Case{"TwelfthCharacterAcceptsAtOnce",
             kFieldEditor,
             {{"abcdefghijkl"}, {"m\r", 100}},
             {},
             {},
             {},
             {},
             "abcdefghijkl",
             1,
             "abcdefghijkl "},
        Case{"BackspaceBlanksItsCell",
             kFieldEditor,
             {{"abc\x7f\r"}},
             {},
             {},
             {},
             {},
             "ab",
             1,
             "ab  "},
        Case{"BackspaceThenTypeOn",
             kFieldEditor,
             {{"abc\x7f\x7fxy\r"}},
             {},
             {},
             {},
             {},
             "axy",
             1,
             "axy "},
        Case{"BackspaceOnceEmptyAgainGives8",
             kFieldEditor,
             {{"ab\x7f\x08\x7f"}},
             {},
             {},
             {},
             {},
             "",
             8,
             "   "},
        Case{"BackspaceAtTheTwelfthPlace",
             kFieldEditor,
             {{"abcdefghijk\x7fXY"}},
             {},
             {},
             {},
             {},
             "abcdefghijXY",
             1,
             "abcdefghijXY "},
        // A control code is neither stored nor echoed in a field: 12 would
        // clear the screen, 10 split the command.
        Case{"ControlCodeAbandons", kFieldEditor, {{"a\x0c\r"}}, {}, {}, {}, {}, "", 0, "a  "},
        Case{"ControlCodeAtOnceAbandons", kFieldEditor, {{"\n"}}, {}, {}, {}, {}, "", 0, " "},
        Case{"LastControlCodeAbandons", kFieldEditor, {{"\x1f"}}, {}, {}, {}, {}, "", 0, " "},
        // Pasted text is typed into the field, without its line ends.
        Case{"PasteIsTyped",
             kFieldEditor,
             {{"\x1b[200~ab\r\ncd\x1b[201~\r"}},
             {},
             {},
             {},
             {},
             "abcd",
             1,
             "abcd "},
        Case{"PasteFillsTheField",
             kFieldEditor,
             {{"\x1b[200~ABCDEFGHIJKLMNOP\x1b[201~"}},
             {},
             {},
             {},
             {},
             "ABCDEFGHIJKL",
             1,
             "ABCDEFGHIJKL "},
        Case{"TabAfterTypingAbandons", kFieldEditor, {{"ab\t"}}, {}, {}, {}, {}, "", 0, "ab "},
        Case{"EscAfterTypingAbandons",
             kFieldEditor,
             {{"ab"}, {"\x1b", 40}},
             {},
             {},
             {},
             {},
             "",
             0,
             "ab "},
        Case{"ExtendedKeyAfterTypingAbandons",
             kFieldEditor,
             {{"ab\x1bOP"}},
             {},
             {},
             {},
             {},
             "",
             0,
             "ab "}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The driver's view of one call: pointer shown while waiting, hidden at the
// end, counts cleared on a screen with regions, no queries otherwise.

struct TrafficCase {
  std::string name;
  Call call;
  std::vector<Typed> keys;
  bool present;
  int16_t pointerShownBefore;
  std::vector<Registers> expected;
};

void PrintTo(const TrafficCase& c, std::ostream* os) {
  *os << c.name << ": " << c.call << (c.present ? "" : " without a driver")
      << (c.pointerShownBefore ? ", pointer shown" : ", pointer hidden") << ", keys";
  for (const Typed& t : c.keys) *os << " +" << t.afterMs << "ms \"" << Escaped(t.bytes) << "\"";
}

class ReadInputTrafficTest : public ReadInputTest,
                             public ::testing::WithParamInterface<TrafficCase> {};

TEST_P(ReadInputTrafficTest, DriverCalls) {
  const TrafficCase& c = GetParam();
  StartMouse(c.present);
  MouseState.pointerShown = c.pointerShownBefore;
  Script(c.keys);
  ASSERT_TRUE(Run(c.call));
  EXPECT_EQ(driver.calls, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    read_input_driver, ReadInputTrafficTest,
    ::testing::Values(
        TrafficCase{
            "KeyAtOnce", kMainLoop, {{"x"}}, true, 0, Then(Then(kShow, kClearCounts), kHide)},
        TrafficCase{"PointerAlreadyShown", kMainLoop, {{"x"}}, true, 1, Then(kClearCounts, kHide)},
        TrafficCase{"ScreenZero", kFieldEditor, Later("ab\r"), true, 0, Then(kShow, kHide)},
        TrafficCase{"TextTyped",
                    kFieldWithMouse,
                    {{"a"}, {"b", 50}, {"\r", 50}},
                    true,
                    0,
                    Then(Then(kShow, kClearCounts), kHide)},
        TrafficCase{"NoDriver", kMainLoop, Later("x"), false, 0, {}},
        TrafficCase{"NothingToRead", {21, 15, 0, 0}, {}, true, 0, Then(kShow, kHide)}),
    [](const auto& info) { return info.param.name; });

// The pointer is shown for the whole wait, and the mouse is polled with the
// right button first.
TEST_F(read_input, PointerShownWhilePolling) {
  StartMouse(true);
  Script(Later("x"));
  ASSERT_TRUE(Run(kMainLoop));
  ASSERT_GE(driver.calls.size(), 8u);
  const std::vector<Registers> firstPoll(driver.calls.begin() + 5, driver.calls.begin() + 7);
  EXPECT_EQ(firstPoll, (std::vector<Registers>{Regs(5, 1), Regs(5, 0)}));
  int shown = 0;
  for (const Registers& r : driver.calls) {
    if (r.ax == 1) ++shown;
    if (r.ax == 2) --shown;
    if (r.ax == 5 || r.ax == 6) {
      EXPECT_EQ(shown, 1) << "a query with the pointer hidden";
    }
  }
  EXPECT_EQ(driver.calls.back(), Regs(2));
}

// Without an echo position the cursor stays where it is and nothing is
// printed; with one, typing starts at the field.
TEST_F(read_input, EchoOnlyWithRowAndColumn) {
  StartMouse(true);
  for (const Call c : {kMainLoop, Call{21, 0, 1, 0}, Call{0, 15, 1, 0}}) {
    SCOPED_TRACE(::testing::Message() << c);
    console::MoveCursor(3, 7);
    fake.Type("x");
    const std::optional<Result> r = Run(c);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text, "x");
    EXPECT_EQ(console::CursorRow(), 3);
    EXPECT_EQ(console::CursorColumn(), 7);
    EXPECT_EQ(Shown(3, 7, 1), " ");
    EXPECT_EQ(Shown(21, 15, 1), " ");
  }
  fake.Type("x");
  ASSERT_TRUE(Run({21, 15, 1, 0}));
  EXPECT_EQ(Shown(21, 15, 1), "x");
}

// A zero or negative length returns before any key is read.
TEST_F(read_input, NoRoomReturnsAtOnce) {
  StartMouse(true);
  for (const int16_t maxLength : {0, -1}) {
    SCOPED_TRACE(::testing::Message() << "maxLength " << maxLength);
    fake.Type("x");
    const std::optional<Result> r = Run({21, 15, maxLength, 1});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text, "");
    EXPECT_EQ(r->code, 0);
    EXPECT_EQ(console::PollKey(), "x") << "the key was read";
  }
}

// ---------------------------------------------------------------------------
// The whole way: the terminal's mouse reports, through the console and our
// own driver, to the main loop's call.

input::MouseDriver* live = nullptr;

void LiveInterrupt(int number, const Registers& in, Registers& out) {
  if (number != input::kMouseInterrupt) {
    out = in;
    return;
  }
  live->Interrupt(in, out);
}

struct LiveCase {
  std::string name;
  std::string before;  // read by the console before the call
  std::vector<Typed> during;
  std::string text;
  int16_t code;
};

void PrintTo(const LiveCase& c, std::ostream* os) {
  *os << c.name << ": before \"" << Escaped(c.before) << "\", during";
  for (const Typed& t : c.during) *os << " +" << t.afterMs << "ms \"" << Escaped(t.bytes) << "\"";
  *os << " -> \"" << Escaped(c.text) << "\" " << c.code;
}

class ReadInputLiveTest : public ReadInputTest, public ::testing::WithParamInterface<LiveCase> {
 protected:
  void SetUp() override {
    ReadInputTest::SetUp();
    live = &mouse;
    input::SetInterruptCall(LiveInterrupt);
    input::MouseReset();
  }
  void TearDown() override {
    ReadInputTest::TearDown();
    live = nullptr;
  }

  input::MouseDriver mouse{
      [] { return true; },
      [this](bool on) {
        console::SetMouseReporting(on);
        console::SetMouseSink([this](const console::MouseReport& r) { mouse.Report(r); });
      }};
};

std::string X10(int button, int column, int row) {
  return std::string("\x1b[M") + static_cast<char>(32 + button) + static_cast<char>(32 + column) +
         static_cast<char>(32 + row);
}

TEST_P(ReadInputLiveTest, MainLoop) {
  const LiveCase& c = GetParam();
  ASSERT_NE(MouseState.present, 0);
  if (!c.before.empty()) {
    fake.Type(c.before);
    console::PollKey();
  }
  Script(c.during);
  const std::optional<Result> r = Run(kMainLoop);
  ASSERT_TRUE(r);
  EXPECT_EQ(Escaped(r->text), Escaped(c.text));
  EXPECT_EQ(r->code, c.code);
}

INSTANTIATE_TEST_SUITE_P(
    read_input_terminal, ReadInputLiveTest,
    ::testing::Values(
        LiveCase{"SgrLeftClick", "", {{"\x1b[<0;11;9M\x1b[<0;11;9m", 20}}, "", -6},
        LiveCase{"X10RightPress", "", {{X10(2, 1, 1), 20}}, "", 13},
        LiveCase{
            "MiddleClickIsNothing", "", {{"\x1b[<1;11;9M\x1b[<1;11;9m", 20}, {"k", 50}}, "k", 1},
        LiveCase{"DoubleClickIsNothing",
                 "",
                 {{"\x1b[<0;11;9M\x1b[<0;11;9m\x1b[<0;11;9M\x1b[<0;11;9m", 20}, {"k", 50}},
                 "k",
                 1},
        LiveCase{"ClickBeforeTheCallForgotten", "\x1b[<0;11;9M\x1b[<0;11;9m", {{"k", 50}}, "k", 1}),
    [](const auto& info) { return info.param.name; });

}  // namespace
