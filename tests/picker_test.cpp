// The main program against in-memory fakes: start-up, the event loop, the
// field editor, the hint, composing and running the command line, and the
// error trap.
//
// The terminal and clock are the fake platform; the mouse is an in-memory
// driver behind the interrupt seam, whose presses land in its counters at
// their time on the fake clock.
#include "picker/picker.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/console.h"
#include "console/platform.h"
#include "input/input.h"
#include "tests/support/fake_platform.h"

namespace {

// Table rows print as their names in test names and failures.
template <typename Case>
requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

using testing_support::FakePlatform;
using testing_support::InputExhausted;
using testing_support::ProgramExit;
using testing_support::VtScreen;

// ---------------------------------------------------------------------------
// The mouse driver.

class FakeMouse {
 public:
  struct Press {
    int64_t at;      // fake-clock milliseconds
    int16_t button;  // 0 left, 1 right
    int row, column;
  };
  struct Call {
    int16_t ax, bx, cx, dx;
    bool operator==(const Call&) const = default;
  };

  // Without a driver, reset answers AX 0; the other functions still answer
  // as if one were there, so a program that asked anyway would see clicks.
  bool installed = true;
  std::deque<Press> presses;  // in time order
  std::vector<Call> calls;

  void Answer(const input::Registers& in, input::Registers& out, int64_t now) {
    calls.push_back({in.ax, in.bx, in.cx, in.dx});
    out = in;
    switch (in.ax) {
      case 0:
        out.ax = installed ? -1 : 0;
        count_[0] = count_[1] = 0;
        break;
      case 5: {
        while (!presses.empty() && presses.front().at <= now) {
          const Press& p = presses.front();
          ++count_[p.button];
          x_[p.button] = static_cast<int16_t>((p.column - 1) * 8);
          y_[p.button] = static_cast<int16_t>((p.row - 1) * 8);
          presses.pop_front();
        }
        const int b = in.bx & 1;
        out.bx = count_[b];
        out.cx = x_[b];
        out.dx = y_[b];
        count_[b] = 0;
        break;
      }
      default:
        break;
    }
  }

  std::vector<int16_t> Functions() const {
    std::vector<int16_t> functions;
    for (const Call& c : calls) functions.push_back(c.ax);
    return functions;
  }

 private:
  int16_t count_[2] = {};
  int16_t x_[2] = {}, y_[2] = {};
};

FakeMouse* theMouse = nullptr;
const FakePlatform* theClock = nullptr;

void MouseInterrupt(int number, const input::Registers& in, input::Registers& out) {
  if (number == input::kMouseInterrupt) theMouse->Answer(in, out, theClock->now);
}

// The fake platform, also keeping the picture shown whenever input arrived
// and where the cursor stood when a command was handed over.
// The fake mouse's presses come on the clock, not as input, so a wait
// without limit looks again every few milliseconds.
class WatchedPlatform : public FakePlatform {
 public:
  std::string Read(int timeoutMs) override {
    if (timeoutMs == console::kNoTimeout) timeoutMs = kMousePollMs;
    std::string bytes = FakePlatform::Read(timeoutMs);
    if (!bytes.empty()) shownAtInput.push_back(terminal);
    return bytes;
  }
  int RunProgram(const std::vector<std::string>& argv) override {
    cursorAtRun = {terminal.row, terminal.column};
    return FakePlatform::RunProgram(argv);
  }

  std::vector<VtScreen> shownAtInput;
  std::pair<int, int> cursorAtRun{0, 0};
  static constexpr int kMousePollMs = 10;
};

// ---------------------------------------------------------------------------
// Pictures: 25 rows of text and 25 rows of colour letters.

char Letter(const console::Cell& cell) {
  const auto is = [&cell](picker::Colours c) {
    return cell.fg == c.foreground && cell.bg == c.background;
  };
  if (is(picker::kNormalColours)) return '.';
  if (is(picker::kSwitchColours)) return 'W';
  if (is(picker::kSelectedSwitchColours)) return 'Y';
  if (is(picker::kFieldEditorColours)) return 'F';
  if (is(picker::kPromptBarColours)) return 'P';
  return '?';
}

struct Picture {
  std::vector<std::string> text, colours;

  void Put(int row, int column, std::string_view s, char colour) {
    text[row - 1].replace(column - 1, s.size(), s);
    colours[row - 1].replace(column - 1, s.size(), s.size(), colour);
  }
  void Paint(int row, int first, int last, char colour) {
    colours[row - 1].replace(first - 1, last - first + 1, last - first + 1, colour);
  }
};

Picture StartupPicture() {
  std::ifstream in(std::filesystem::path(__FILE__).parent_path() / "data" / "startup_screen.txt");
  Picture picture;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("#")) continue;
    line.resize(80, picture.text.size() < 25 ? ' ' : '.');
    (picture.text.size() < 25 ? picture.text : picture.colours).push_back(line);
  }
  if (picture.text.size() != 25 || picture.colours.size() != 25)
    ADD_FAILURE() << "tests/data/startup_screen.txt is not 25 + 25 rows";
  picture.text.resize(25, std::string(80, ' '));
  picture.colours.resize(25, std::string(80, '.'));
  return picture;
}

void ExpectShows(const VtScreen& screen, const Picture& want) {
  for (int row = 1; row <= 25; ++row) {
    std::string text, colours;
    for (int column = 1; column <= 80; ++column) {
      text += static_cast<char>(screen.At(row, column).ch);
      colours += Letter(screen.At(row, column));
    }
    EXPECT_EQ(text, want.text[row - 1]) << "text of row " << row;
    EXPECT_EQ(colours, want.colours[row - 1]) << "colours of row " << row;
  }
}

std::string Text(const VtScreen& screen, int row, int first, int last) {
  std::string text;
  for (int column = first; column <= last; ++column)
    text += static_cast<char>(screen.At(row, column).ch);
  return text;
}

// ---------------------------------------------------------------------------
// Scripts.

constexpr int kGap = 300;  // between inputs: longer than any tone
constexpr int kStillWaiting = -1;

struct Step {
  enum Kind { Key, Left, Right } kind;
  std::string bytes;
  int row = 0, column = 0;
  int gapMs = kGap;
};
Step K(std::string bytes, int gapMs = kGap) { return {Step::Key, std::move(bytes), 0, 0, gapMs}; }
Step L(int row, int column, int gapMs = kGap) { return {Step::Left, {}, row, column, gapMs}; }
Step R(int gapMs = kGap) { return {Step::Right, {}, 25, 80, gapMs}; }

// Switches the tests click, with their places on the help screen. The
// usage line's placeholders are row 1, columns 21-30, 33-41 and 44-65.
struct Switch {
  int entry, row, first, last;
};
constexpr Switch kSwitchA{4, 7, 3, 4}, kSwitchC{5, 8, 3, 4}, kSwitchCL{6, 9, 10, 12},
    kSwitchCE{14, 10, 65, 67}, kSwitchS{20, 19, 3, 4};

class PickerSession : public ::testing::Test {
 protected:
  void SetUp() override {
    console::UsePlatform(&fake);
    input::MouseState = {};
    theMouse = &mouse;
    theClock = &fake;
    input::SetInterruptCall(MouseInterrupt);
  }
  void TearDown() override {
    input::SetInterruptCall(nullptr);
    console::UsePlatform(nullptr);
  }

  // Each step comes its gap after the one before.
  void Play(const std::vector<Step>& steps) {
    for (const Step& s : steps) {
      at_ += s.gapMs;
      if (s.kind == Step::Key) {
        fake.Type(s.bytes, static_cast<int>(at_ - typedAt_));
        typedAt_ = at_;
      } else {
        mouse.presses.push_back(
            {at_, static_cast<int16_t>(s.kind == Step::Right ? 1 : 0), s.row, s.column});
      }
    }
  }
  int64_t Now() const { return at_; }  // the time of the last step

  // Runs the program: its exit status, or kStillWaiting when it is left
  // waiting for input after the script.
  int Run() {
    try {
      picker::RunPicker();
    } catch (const ProgramExit& exit) {
      return exit.status;
    } catch (const InputExhausted&) {
      return kStillWaiting;
    }
  }

  std::vector<std::pair<int, int>> Tones() const {
    std::vector<std::pair<int, int>> tones;
    for (const auto& t : fake.tones) tones.emplace_back(t.hertz, t.milliseconds);
    return tones;
  }

  WatchedPlatform fake;
  FakeMouse mouse;
  Picture startup = StartupPicture();

 private:
  int64_t at_ = 0, typedAt_ = 0;
};

using Argv = std::vector<std::vector<std::string>>;
Argv Shell(const std::string& command) { return {{"/bin/sh", "-f", "-c", command}}; }

// ---------------------------------------------------------------------------
// Start-up, Esc and the keys the loop ignores.

TEST_F(PickerSession, StartUpPaintsHelpSwitchesAndPromptBarThenEscEnds) {
  Play({K("\x1b")});
  EXPECT_EQ(Run(), 0);
  ExpectShows(fake.terminal, startup);
  EXPECT_EQ(console::CursorRow(), 24);  // behind the prompt bar
  EXPECT_EQ(console::CursorColumn(), 61);
  EXPECT_TRUE(fake.ran.empty());
  EXPECT_TRUE(fake.tones.empty());
  // Reset, the pointer to the lower right corner, shown.
  ASSERT_GE(mouse.calls.size(), 3u);
  EXPECT_EQ(mouse.calls[0].ax, 0);
  EXPECT_EQ(mouse.calls[1], (FakeMouse::Call{4, 0, 640, 192}));
  EXPECT_EQ(mouse.calls[2].ax, 1);
}

TEST_F(PickerSession, LoopIgnoresOtherKeysSilently) {
  // Letter, digit, Tab, Backspace, Up, F1, F5, Ctrl-Space (scan code 3).
  Play({K("a"), K("7"), K("\t"), K("\x7f"), K("\x1b[A"), K("\x1bOP"), K("\x1b[15~"),
        K(std::string(1, '\0')), K("\x1b")});
  EXPECT_EQ(Run(), 0);
  ExpectShows(fake.terminal, startup);
  EXPECT_TRUE(fake.tones.empty());
  EXPECT_TRUE(fake.ran.empty());
  EXPECT_EQ(picker::tables.commandLine, "PAKSCOUT ");
}

// ---------------------------------------------------------------------------
// ComposeCommand.

struct ComposeCase {
  const char* name;
  std::string pattern, redirect;
  std::vector<int> selected;  // entries
  std::string want;
};

class ComposeCommandTable : public PickerSession,
                            public ::testing::WithParamInterface<ComposeCase> {};

TEST_P(ComposeCommandTable, BuildsTheCheckersCommandLine) {
  const ComposeCase& c = GetParam();
  picker::LoadTables();
  picker::tables.optionTexts[1] = c.pattern;
  picker::tables.optionTexts[3] = c.redirect;
  for (int entry : c.selected) picker::tables.optionSelected[entry] = 1;
  picker::ComposeCommand();
  EXPECT_EQ(picker::tables.commandLine, c.want);
  EXPECT_LE(picker::tables.commandLine.size(), 112u);  // the longest there is
}

std::vector<int> AllSwitches() {
  std::vector<int> all;
  for (int entry = 4; entry <= 25; ++entry) all.push_back(entry);
  return all;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ComposeCommandTable,
    ::testing::Values(
        ComposeCase{"Nothing", " ", " ", {}, "PAKSCOUT "},
        ComposeCase{"Example", "*.EXE", "OUT.TXT", {20, 6}, "PAKSCOUT *.EXE /CL /S  > OUT.TXT"},
        ComposeCase{"BlanksKept", " A ", "  B", {}, "PAKSCOUT  A   >   B"},
        ComposeCase{"BlankOnlyValuesDropOut", "   ", "  ", {5}, "PAKSCOUT /C "},
        ComposeCase{"Longest", "ABCDEFGH.EXE", "REPORT12.TXT", AllSwitches(),
                    "PAKSCOUT ABCDEFGH.EXE /A /C /CL /CP /CD /CU /CX /CS /CA /CT /CE /U /M /E "
                    "/D /N /S /T /L /P /V /R  > REPORT12.TXT"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Switch clicks.

struct ClickCase {
  const char* name;
  std::vector<Step> clicks;
  std::vector<Switch> selected;
  std::string want;
};

class SwitchClicks : public PickerSession, public ::testing::WithParamInterface<ClickCase> {};

TEST_P(SwitchClicks, FlipSwitchesAndRecompose) {
  const ClickCase& c = GetParam();
  Play(c.clicks);
  Play({K("\x1b")});
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(picker::tables.commandLine, c.want);
  Picture want = startup;
  for (int entry = 4; entry <= 25; ++entry) {
    bool on = false;
    for (const Switch& s : c.selected) on = on || s.entry == entry;
    EXPECT_EQ(picker::tables.optionSelected[entry], on ? 1 : 0) << "entry " << entry;
  }
  for (const Switch& s : c.selected) want.Paint(s.row, s.first, s.last, 'Y');
  ExpectShows(fake.terminal, want);
  EXPECT_TRUE(fake.tones.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SwitchClicks,
    ::testing::Values(
        ClickCase{"Once", {L(9, 11)}, {kSwitchCL}, "PAKSCOUT /CL "},
        ClickCase{"TwiceIsBackWhereItStarted", {L(9, 10), L(9, 12)}, {}, "PAKSCOUT "},
        ClickCase{"TableOrderNotClickOrder",
                  {L(19, 4), L(7, 3)},
                  {kSwitchA, kSwitchS},
                  "PAKSCOUT /A /S "},
        ClickCase{"RegionEdges",
                  {L(10, 65), L(8, 4), L(7, 5), L(9, 13), L(10, 64)},
                  {kSwitchCE, kSwitchC},
                  "PAKSCOUT /C /CE "},
        ClickCase{"OutsideEveryRegion", {L(5, 1), L(1, 31), L(1, 42), L(24, 30)}, {}, "PAKSCOUT "}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The run step.

struct RunCase {
  const char* name;
  std::vector<Step> steps;
  std::string command;
  std::pair<int, int> cursor;  // where the command's output begins
};

class RunStep : public PickerSession, public ::testing::WithParamInterface<RunCase> {};

TEST_P(RunStep, HandsTheCommandLineToTheInterpreterAndEnds) {
  const RunCase& c = GetParam();
  Play(c.steps);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(fake.ran, Shell(c.command));
  EXPECT_EQ(fake.cursorAtRun, c.cursor);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunStep,
    ::testing::Values(RunCase{"EnterAtOnce", {K("\r")}, "PAKSCOUT ", {24, 61}},
                      RunCase{"RightClickAtOnce", {R()}, "PAKSCOUT ", {24, 61}},
                      RunCase{"EnterAfterASwitch", {L(9, 11), K("\r")}, "PAKSCOUT /CL ", {22, 39}},
                      RunCase{"RightClickAfterAField",
                              {L(1, 60), K("OUT.TXT\r"), L(19, 3), R()},
                              "PAKSCOUT /S  > OUT.TXT",
                              {22, 39}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The field editor.

struct AcceptCase {
  const char* name;
  std::vector<Step> steps;  // a placeholder click and the typing
  int field;
  std::string stored;
  std::string shown;  // columns 1-26 of the field's row; empty: cleared
  std::string command;
};

class FieldEditorAccepts : public PickerSession,
                           public ::testing::WithParamInterface<AcceptCase> {};

TEST_P(FieldEditorAccepts, StoresShowsAndComposes) {
  const AcceptCase& c = GetParam();
  Play(c.steps);
  Play({K("\x1b")});  // the event loop's next input
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(picker::tables.optionTexts[c.field], c.stored);
  EXPECT_EQ(picker::tables.commandLine, c.command);
  Picture want = startup;
  if (!c.shown.empty()) {
    ASSERT_EQ(c.shown.size(), 26u);
    want.Put(c.field + 20, 1, c.shown, 'F');
  }
  ExpectShows(fake.terminal, want);
}

// No terminal key decodes to the extended key with scan code 1, so the
// empty value that key gives the editor is not reached from here.
INSTANTIATE_TEST_SUITE_P(Cases, FieldEditorAccepts,
                         ::testing::Values(AcceptCase{"Enter",
                                                      {L(1, 21), K("A.B\r")},
                                                      1,
                                                      "A.B",
                                                      "Filespec:     A.B         ",
                                                      "PAKSCOUT A.B "},
                                           AcceptCase{"TwelfthCharacterWithoutEnter",
                                                      {L(1, 30), K("ABCDEFGH.EXE")},
                                                      1,
                                                      "ABCDEFGH.EXE",
                                                      "Filespec:     ABCDEFGH.EXE",
                                                      "PAKSCOUT ABCDEFGH.EXE "},
                                           AcceptCase{"BlanksAroundKept",
                                                      {L(1, 25), K(" X \r")},
                                                      1,
                                                      " X ",
                                                      "Filespec:      X          ",
                                                      "PAKSCOUT  X  "},
                                           AcceptCase{"BlankOnlyClearsTheRow",
                                                      {L(1, 21), K("A\r"), L(1, 21), K("   \r")},
                                                      1,
                                                      "   ",
                                                      "",
                                                      "PAKSCOUT "},
                                           AcceptCase{"Redirect",
                                                      {L(1, 65), K("OUT.TXT\r")},
                                                      3,
                                                      "OUT.TXT",
                                                      "ReDirect:     OUT.TXT     ",
                                                      "PAKSCOUT  > OUT.TXT"},
                                           AcceptCase{"AfterARejection",
                                                      {L(1, 44), K("\x1b"), K("NEW\r")},
                                                      3,
                                                      "NEW",
                                                      "ReDirect:     NEW         ",
                                                      "PAKSCOUT  > NEW"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RejectCase {
  const char* name;
  std::vector<Step> typed;
};

class FieldEditorRejects : public PickerSession,
                           public ::testing::WithParamInterface<RejectCase> {};

TEST_P(FieldEditorRejects, SoundsLowToneAndAsksAfresh) {
  Play({L(1, 21), K("OLD\r"), L(1, 21)});
  Play(GetParam().typed);
  // The editor is still waiting once the script is over.
  EXPECT_EQ(Run(), kStillWaiting);
  EXPECT_EQ(Tones(), (std::vector<std::pair<int, int>>{{110, 165}}));
  EXPECT_EQ(picker::tables.optionTexts[1], "OLD");
  EXPECT_EQ(picker::tables.commandLine, "PAKSCOUT OLD ");
  Picture want = startup;
  want.Put(21, 1, "Filespec:     ____________", 'F');
  ExpectShows(fake.terminal, want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FieldEditorRejects,
    ::testing::Values(RejectCase{"EscAtOnce", {K("\x1b")}}, RejectCase{"TabAtOnce", {K("\t")}},
                      RejectCase{"BackspaceAtOnce", {K("\x7f")}},
                      RejectCase{"EnterAtOnce", {K("\r")}},
                      RejectCase{"CursorKeyAtOnce", {K("\x1b[A")}},
                      RejectCase{"EscAfterTyping", {K("XY"), K("\x1b")}},
                      RejectCase{"TabAfterTyping", {K("XY"), K("\t")}},
                      RejectCase{"FunctionKeyAfterTyping", {K("XY"), K("\x1bOP")}},
                      // Control codes: neither stored nor echoed as screen
                      // controls (12 would clear the screen).
                      RejectCase{"FormFeedAtOnce", {K("\x0c")}},
                      RejectCase{"LineFeedAfterTyping", {K("XY"), K("\n")}},
                      RejectCase{"VerticalTabAfterTyping", {K("X"), K("\x0b")}}),
    [](const auto& info) { return std::string(info.param.name); });

// A paste never runs the command: the event loop ignores it, and a field
// takes it as typed text without its line ends, the rest of a long one
// going to the event loop, which ignores that too.
TEST_F(PickerSession, PasteIsTextForAFieldAndNothingForTheLoop) {
  Play({K("\x1b[200~text\nmore\n\x1b[201~"), L(1, 21),
        K("\x1b[200~\r\nA.EXE\r\nB.EXE\r\nC\x1b[201~"), K("\r"), L(1, 44),
        K("\x1b[200~OUT.TXT and more\r\x1b[201~"), K("\x1b")});
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(fake.ran.empty());
  EXPECT_EQ(picker::tables.optionTexts[1], "A.EXEB.EXEC");
  EXPECT_EQ(picker::tables.optionTexts[3], "OUT.TXT and ");
  Picture want = startup;
  want.Put(21, 1, "Filespec:     A.EXEB.EXEC ", 'F');
  want.Put(23, 1, "ReDirect:     OUT.TXT and ", 'F');
  ExpectShows(fake.terminal, want);
}

TEST_F(PickerSession, ClicksDuringEditingAreLost) {
  // A left click on /A and a right click while the editor waits.
  Play({L(1, 21), L(7, 3), R(), K("X\r"), K("\x1b")});
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(fake.ran.empty());
  EXPECT_TRUE(fake.tones.empty());  // not even taken for rejected input
  EXPECT_EQ(picker::tables.optionSelected[4], 0);
  EXPECT_EQ(picker::tables.commandLine, "PAKSCOUT X ");
  Picture want = startup;
  want.Put(21, 1, "Filespec:     X           ", 'F');
  ExpectShows(fake.terminal, want);
}

// ---------------------------------------------------------------------------
// The hint.

TEST_F(PickerSession, HintToneAndPauseThenRowCleared) {
  // A press during the pause is lost; the first one after it counts.
  Play({L(1, 35)});
  Play({L(kSwitchA.row, kSwitchA.first, 1900), L(kSwitchC.row, kSwitchC.first, 200), K("\x1b")});
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Tones(), (std::vector<std::pair<int, int>>{{3000, 110}}));
  EXPECT_EQ(picker::tables.optionSelected[kSwitchA.entry], 0);
  EXPECT_EQ(picker::tables.optionSelected[kSwitchC.entry], 1);
  EXPECT_EQ(picker::tables.optionTexts[2], " ");
  EXPECT_EQ(picker::tables.commandLine, "PAKSCOUT /C ");
  Picture want = startup;
  want.Paint(kSwitchC.row, kSwitchC.first, kSwitchC.last, 'Y');
  ExpectShows(fake.terminal, want);
}

struct PauseKeyCase {
  const char* name;
  std::string key;
  Argv ran;
};

class HintPauseKey : public PickerSession, public ::testing::WithParamInterface<PauseKeyCase> {};

TEST_P(HintPauseKey, EndsThePauseAndIsTheLoopsNextInput) {
  const PauseKeyCase& c = GetParam();
  Play({L(1, 33)});
  const int64_t hintAt = Now();
  Play({K(c.key, 500)});
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(fake.ran, c.ran);
  EXPECT_LT(fake.now, hintAt + 1978);  // before the pause would have run out
  EXPECT_EQ(Tones(), (std::vector<std::pair<int, int>>{{3000, 110}}));

  // While it paused: the label and five blanks, nothing beyond column 26.
  ASSERT_FALSE(fake.shownAtInput.empty());
  Picture during = startup;
  during.Put(22, 1, "Click Options Above:      ", 'F');
  ExpectShows(fake.shownAtInput.back(), during);
  // Then columns 1 to 33 cleared.
  ExpectShows(fake.terminal, startup);
}

INSTANTIATE_TEST_SUITE_P(Keys, HintPauseKey,
                         ::testing::Values(PauseKeyCase{"Esc", "\x1b", {}},
                                           PauseKeyCase{"Enter", "\r", Shell("PAKSCOUT ")}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The error trap.

struct ErrorCase {
  const char* name;
  std::vector<Step> steps;
  int runError;
  std::string command;
  // Where the error number and the error line 0 end up, the stop report
  // having scrolled them.
  int numberRow, numberColumn;
  std::string number;
  int lineRow, lineColumn;
};

class ErrorTrapReports : public PickerSession, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ErrorTrapReports, NumberLineToneAndStop) {
  const ErrorCase& c = GetParam();
  fake.comspec = "/opt/dos/command";
  fake.runError = c.runError;
  Play(c.steps);
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(fake.ran, (Argv{{"/opt/dos/command", "-c", c.command}}));
  EXPECT_EQ(Tones(), (std::vector<std::pair<int, int>>{{110, 165}}));
  const VtScreen& screen = fake.terminal;
  EXPECT_EQ(Text(screen, c.numberRow, c.numberColumn, c.numberColumn + 2), c.number);
  EXPECT_EQ(Text(screen, c.lineRow, c.lineColumn, c.lineColumn + 2), " 0 ");
  EXPECT_EQ(Text(screen, 23, 1, 29), "STOP in line 16000 of module ");
  // In the colours in force when the command was run: 7 on 0.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Letter(screen.At(c.numberRow, c.numberColumn + i)), '.');
    EXPECT_EQ(Letter(screen.At(c.lineRow, c.lineColumn + i)), '.');
  }
}

INSTANTIATE_TEST_SUITE_P(
    Errors, ErrorTrapReports,
    ::testing::Values(
        // From behind the prompt bar, column 64 has no print zone left: the
        // line ends there, and five line ends in all scroll it to row 19.
        ErrorCase{"CannotStart", {K("\r")}, ENOENT, "PAKSCOUT ", 19, 61, " 5 ", 20, 1},
        // From behind /R on row 22, the next zone is column 43.
        ErrorCase{
            "OutOfMemory", {L(19, 3), K("\r")}, ENOMEM, "PAKSCOUT /S ", 20, 39, " 7 ", 20, 43}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Without a mouse driver.

struct NoMouseCase {
  const char* name;
  std::string key;
  Argv ran;
};

class WithoutMouse : public PickerSession, public ::testing::WithParamInterface<NoMouseCase> {};

TEST_P(WithoutMouse, OnlyEnterAndEscHaveEffect) {
  const NoMouseCase& c = GetParam();
  mouse.installed = false;
  Play({R(), L(7, 3), L(1, 21), L(1, 35), L(1, 44), K(c.key)});
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(fake.ran, c.ran);
  EXPECT_EQ(picker::tables.optionSelected[4], 0);
  EXPECT_TRUE(fake.tones.empty());
  ExpectShows(fake.terminal, startup);
  // The pointer neither placed nor shown, and no press ever asked for.
  EXPECT_EQ(mouse.Functions(), std::vector<int16_t>{0});
}

INSTANTIATE_TEST_SUITE_P(Keys, WithoutMouse,
                         ::testing::Values(NoMouseCase{"Esc", "\x1b", {}},
                                           NoMouseCase{"Enter", "\r", Shell("PAKSCOUT ")}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
