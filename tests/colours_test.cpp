// How the console makes a terminal show the VGA's colours: chosen from the
// terminfo entry and the environment, and the bytes that load and reset the
// palette.
#include "console/colours.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>

#include "console/console.h"
#include "console/terminfo.h"
#include "tests/support/fake_platform.h"
#include "tests/support/vt_screen.h"

namespace {

using console::ColourMode;
using console::TerminfoEntry;

struct ChoiceCase {
  const char* name;
  TerminfoEntry entry;
  std::map<std::string, std::string> environment;
  ColourMode mode;
  const char* reset;  // what gives the palette back, for Palette
};
std::ostream& operator<<(std::ostream& os, const ChoiceCase& c) { return os << c.name; }

TerminfoEntry Entry(std::string load, std::string reset, bool direct = false) {
  TerminfoEntry entry;
  entry.known = true;
  entry.loadVgaPalette = std::move(load);
  entry.resetColours = std::move(reset);
  entry.directColour = direct;
  return entry;
}

class Choice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(Choice, PicksTheWayTheTerminalCanShowThem) {
  const ChoiceCase& c = GetParam();
  const console::TerminalColours colours =
      console::ChooseColours(c.entry, [&](const char* name) -> const char* {
        auto it = c.environment.find(name);
        return it == c.environment.end() ? nullptr : it->second.c_str();
      });
  EXPECT_EQ(colours.mode, c.mode);
  if (c.mode == ColourMode::Palette) {
    EXPECT_FALSE(colours.loadPalette.empty());
    EXPECT_EQ(colours.resetPalette, c.reset);
  } else {
    EXPECT_EQ(colours.loadPalette, "");
    EXPECT_EQ(colours.resetPalette, "");
  }
}

const TerminfoEntry kPlain = Entry("", "");
const TerminfoEntry kCanRedefine = Entry("\x1b]P7aaaaaa", "\x1b]R");
const TerminfoEntry kNoReset = Entry("\x1b]4;7;rgb:AAAA/AAAA/AAAA\x1b\\", "");  // rxvt-unicode

INSTANTIATE_TEST_SUITE_P(
    ChooseColours, Choice,
    ::testing::Values(
        ChoiceCase{"plain_terminal", kPlain, {}, ColourMode::Ansi, ""},
        ChoiceCase{
            "entry_that_redefines_and_resets", kCanRedefine, {}, ColourMode::Palette, "\x1b]R"},
        // Without a reset of its own, the user's colours are asked for first.
        ChoiceCase{"entry_without_reset", kNoReset, {}, ColourMode::Palette, ""},
        ChoiceCase{"entry_without_reset_but_24_bit",
                   kNoReset,
                   {{"COLORTERM", "truecolor"}},
                   ColourMode::Direct,
                   ""},
        ChoiceCase{
            "xterm", kPlain, {{"XTERM_VERSION", "XTerm(379)"}}, ColourMode::Palette, "\x1b]104\a"},
        ChoiceCase{"vte",
                   kPlain,
                   {{"VTE_VERSION", "7006"}, {"COLORTERM", "truecolor"}},
                   ColourMode::Palette,
                   "\x1b]104\a"},
        ChoiceCase{"kitty", kPlain, {{"KITTY_WINDOW_ID", "1"}}, ColourMode::Palette, "\x1b]104\a"},
        ChoiceCase{"tmux_inside_xterm",
                   kPlain,
                   {{"TMUX", "/tmp/s,1,0"}, {"XTERM_VERSION", "XTerm(379)"}},
                   ColourMode::Palette,
                   "\x1b]104\a"},
        ChoiceCase{
            "screen_inside_xterm",
            kPlain,
            {{"STY", "1.pts-0"}, {"XTERM_VERSION", "XTerm(379)"}, {"COLORTERM", "truecolor"}},
            ColourMode::Ansi,
            ""},
        ChoiceCase{"empty_variables_say_nothing",
                   kPlain,
                   {{"XTERM_VERSION", ""}, {"COLORTERM", ""}},
                   ColourMode::Ansi,
                   ""},
        ChoiceCase{
            "colorterm_truecolor", kPlain, {{"COLORTERM", "truecolor"}}, ColourMode::Direct, ""},
        ChoiceCase{"colorterm_24bit", kPlain, {{"COLORTERM", "24bit"}}, ColourMode::Direct, ""},
        ChoiceCase{"colorterm_other", kPlain, {{"COLORTERM", "yes"}}, ColourMode::Ansi, ""},
        ChoiceCase{"entry_with_rgb", Entry("", "", true), {}, ColourMode::Direct, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The palette an emulator known by its environment gets: read back by a
// small terminal, each DOS colour's entry holds the VGA's colour.
TEST(ChooseColours, LoadsEveryEntryWithTheVgasColour) {
  const console::TerminalColours colours = console::ChooseColours({}, [](const char* name) {
    return std::string(name) == "XTERM_VERSION" ? "XTerm(379)" : nullptr;
  });
  testing_support::VtScreen terminal;
  terminal.Feed(colours.loadPalette);
  EXPECT_EQ(terminal.unknownSequences, 0);
  ASSERT_EQ(terminal.palette.size(), 16u);
  for (int dos = 0; dos < 16; ++dos)
    EXPECT_EQ(terminal.palette[console::AnsiIndex(dos)], console::kVgaColours[dos])
        << "DOS " << dos;
  EXPECT_EQ(terminal.palette[3], (console::Rgb{0xAA, 0x55, 0x00}));  // brown, not dark yellow
  terminal.Feed(colours.resetPalette);
  EXPECT_TRUE(terminal.palette.empty());
}

// The real database, where it has the entries: "initc" scales each
// component to 0-1000 and back, and must still give the exact values.
TEST(LookUpTerminal, FormatsTheVgaPaletteWithTheEntrysOwnInitc) {
  const TerminfoEntry xterm = console::LookUpTerminal("xterm-256color");
  if (!xterm.known) GTEST_SKIP() << "no xterm-256color entry in this terminfo database";
  testing_support::VtScreen terminal;
  terminal.Feed(xterm.loadVgaPalette);
  EXPECT_EQ(terminal.unknownSequences, 0);
  ASSERT_EQ(terminal.palette.size(), 16u);
  for (int dos = 0; dos < 16; ++dos)
    EXPECT_EQ(terminal.palette[console::AnsiIndex(dos)], console::kVgaColours[dos])
        << "DOS " << dos;
  EXPECT_EQ(xterm.resetColours, "\x1b]104\a");

  const TerminfoEntry vtEntry = console::LookUpTerminal("linux");
  if (!vtEntry.known) GTEST_SKIP() << "no linux entry in this terminfo database";
  EXPECT_NE(vtEntry.loadVgaPalette.find("\x1b]P7aaaaaa"), std::string::npos);
  EXPECT_NE(vtEntry.loadVgaPalette.find("\x1b]P3aa5500"), std::string::npos);
  EXPECT_EQ(vtEntry.resetColours, "\x1b]R");

  const TerminfoEntry vt100 = console::LookUpTerminal("vt100");
  EXPECT_EQ(vt100.loadVgaPalette, "");
  EXPECT_FALSE(vt100.directColour);
}

}  // namespace

namespace {

using testing_support::FakePlatform;
using testing_support::ProgramExit;

// The palette is the program's while it runs and the user's again on every
// way out.
class PaletteLifetime : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.colours = console::ChooseColours(
        {}, [](const char* name) { return std::string(name) == "VTE_VERSION" ? "7006" : nullptr; });
    console::UsePlatform(&fake);
    console::SetMouseReporting(true);
    console::PollKey();
  }
  void TearDown() override { console::UsePlatform(nullptr); }

  int ExitStatus(const std::function<void()>& what) {
    try {
      what();
    } catch (const ProgramExit& e) {
      return e.status;
    }
    ADD_FAILURE() << "the program did not end";
    return -1;
  }

  FakePlatform fake;
};

TEST_F(PaletteLifetime, IsLoadedBeforeTheFirstPaint) {
  EXPECT_EQ(fake.terminal.palette.size(), 16u);
  EXPECT_LT(fake.output.find("\x1b]4;"), fake.output.find("\x1b[0;"));
}

struct Ending {
  const char* name;
  void (*end)(FakePlatform&);
  int status;
};
std::ostream& operator<<(std::ostream& os, const Ending& e) { return os << e.name; }

class PaletteEnding : public PaletteLifetime, public ::testing::WithParamInterface<Ending> {};

TEST_P(PaletteEnding, GivesTheTerminalItsOwnColoursBack) {
  const Ending& e = GetParam();
  EXPECT_EQ(ExitStatus([&] { e.end(fake); }), e.status);
  EXPECT_TRUE(fake.terminal.palette.empty());
  EXPECT_EQ(fake.terminal.unknownSequences, 0);
}

INSTANTIATE_TEST_SUITE_P(
    WaysOut, PaletteEnding,
    ::testing::Values(Ending{"esc", [](FakePlatform&) { console::EndProgram(); }, 0},
                      Ending{"stop_report", [](FakePlatform&) { console::StopProgram(); }, 1},
                      Ending{"signal",
                             [](FakePlatform& f) {
                               f.Signal({.terminateSignal = SIGTERM}, 10);
                               for (;;) console::PollKey();
                             },
                             128 + SIGTERM},
                      Ending{"run",
                             [](FakePlatform&) {
                               console::RunShellCommand("PAKSCOUT ");
                               console::EndProgram();
                             },
                             0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

TEST_F(PaletteLifetime, IsTheUsersWhileTheCommandRuns) {
  console::RunShellCommand("PAKSCOUT ");
  ASSERT_EQ(fake.ran.size(), 1u);
  EXPECT_EQ(fake.paletteWhileRunning, 0u);
}

TEST_F(PaletteLifetime, IsGivenBackWhileStoppedAndLoadedAgainOnResume) {
  fake.Signal({.suspendRequested = true}, 10);
  fake.Type("x", 10);
  while (console::PollKey().empty()) {
  }
  EXPECT_EQ(fake.suspensions, 1);
  EXPECT_EQ(fake.paletteWhileStopped, 0u);
  EXPECT_EQ(fake.terminal.palette.size(), 16u);
}

TEST_F(PaletteLifetime, IsLoadedAgainWhenTheInterpreterCannotStart) {
  console::ArmErrorTrap([](int, int) { throw 0; });
  fake.runError = ENOENT;
  EXPECT_THROW(console::RunShellCommand("PAKSCOUT "), int);
  console::PollKey();
  EXPECT_EQ(fake.terminal.palette.size(), 16u);
}

// A crash writes the bytes prepared for it: read by a terminal with the
// program's palette, they reset it.
TEST_F(PaletteLifetime, IsGivenBackByTheCrashRestore) {
  testing_support::VtScreen crashed;
  crashed.Feed(fake.colours.loadPalette);
  crashed.Feed(fake.emergency);
  EXPECT_TRUE(crashed.palette.empty());
  EXPECT_EQ(crashed.paletteResets, 1);
}

// Terminals without a palette to load get nothing of the kind.
TEST(PaletteLifetimeAnsi, NothingIsLoadedOrReset) {
  FakePlatform fake;
  console::UsePlatform(&fake);
  console::PollKey();
  try {
    console::EndProgram();
  } catch (const ProgramExit&) {
  }
  console::UsePlatform(nullptr);
  EXPECT_EQ(fake.output.find("\x1b]"), std::string::npos);
  EXPECT_EQ(fake.emergency.find("\x1b]"), std::string::npos);
}

}  // namespace

namespace {

// The user's palette as a terminal answers for it: entry n (ANSI order) in
// a colour of its own, written with four hex digits a component.
std::string UsersPaletteAnswers(int entries = 16) {
  std::string answers;
  for (int n = 0; n < entries; ++n) {
    char answer[48];
    std::snprintf(answer, sizeof answer, "\x1b]4;%d;rgb:%02x%02x/1010/2020\x1b\\", n, 0x30 + n,
                  0x30 + n);
    answers += answer;
  }
  return answers;
}

console::Rgb UsersColour(int n) { return {static_cast<uint8_t>(0x30 + n), 0x10, 0x20}; }

class UsersPalette : public ::testing::Test {
 protected:
  void Start(const console::TerminalColours& colours, std::string answers) {
    fake.colours = colours;
    fake.paletteAnswers = std::move(answers);
    console::UsePlatform(&fake);
    firstKey = console::PollKey();
  }
  void End() {
    try {
      console::EndProgram();
    } catch (const ProgramExit&) {
    }
    console::UsePlatform(nullptr);
  }
  static console::TerminalColours Xterm() {
    return console::ChooseColours({}, [](const char* name) {
      return std::string(name) == "XTERM_VERSION" ? "XTerm(379)" : nullptr;
    });
  }
  static console::TerminalColours WithoutReset() {  // rxvt-unicode's entry
    return console::ChooseColours(Entry(Xterm().loadPalette, ""),
                                  [](const char*) { return nullptr; });
  }

  FakePlatform fake;
  std::string firstKey;
};

// Colours the user set at run time, not the terminal's defaults, come back.
TEST_F(UsersPalette, IsPutBackExactlyAsTheTerminalAnswered) {
  Start(Xterm(), UsersPaletteAnswers());
  EXPECT_EQ(fake.terminal.paletteQueries, 32);  // and again once loaded
  EXPECT_EQ(fake.terminal.palette[7], (console::Rgb{0xAA, 0xAA, 0xAA}));
  End();
  ASSERT_EQ(fake.terminal.palette.size(), 16u);
  for (int n = 0; n < 16; ++n) EXPECT_EQ(fake.terminal.palette[n], UsersColour(n)) << n;
  EXPECT_EQ(fake.terminal.unknownSequences, 0);
  EXPECT_NE(fake.emergency.find("\x1b]4;7;rgb:3737/1010/2020\x1b\\"), std::string::npos);
}

TEST_F(UsersPalette, WithoutAResetIsLoadedOnlyWhenEveryEntryAnswered) {
  Start(WithoutReset(), UsersPaletteAnswers());
  EXPECT_EQ(fake.terminal.palette[7], (console::Rgb{0xAA, 0xAA, 0xAA}));
  End();
  for (int n = 0; n < 16; ++n) EXPECT_EQ(fake.terminal.palette[n], UsersColour(n)) << n;

  FakePlatform second;
  second.colours = WithoutReset();
  second.paletteAnswers = UsersPaletteAnswers(15);
  console::UsePlatform(&second);
  console::PollKey();
  console::UsePlatform(nullptr);
  EXPECT_TRUE(second.terminal.palette.empty());  // never loaded
  EXPECT_EQ(second.emergency.find("\x1b]4;"), std::string::npos);
}

// Only a well-formed colour goes back to the terminal; keys typed among the
// answers stay keys. An answer ended by the ESC of a sequence is one, and
// the sequence is no part of it.
TEST_F(UsersPalette, TakesNothingElseForAnAnswer) {
  Start(Xterm(),
        "\x1b]4;7;rgb:aa/aa/aa;2J\x1b\\"
        "\x1b]4;6;rgb:4/5/6\x1b[2J"
        "x"
        "\x1b]4;8;red\x1b\\"
        "\x1b]4;99;rgb:1/2/3\x1b\\"
        "\x1b]4;9;rgb:1/2/3\x1b\\");
  EXPECT_EQ(firstKey, "x");
  End();
  EXPECT_EQ(fake.terminal.palette.size(), 2u);
  EXPECT_EQ(fake.terminal.palette[9], (console::Rgb{0x11, 0x22, 0x33}));
  EXPECT_EQ(fake.terminal.palette[6], (console::Rgb{0x44, 0x55, 0x66}));
  EXPECT_EQ(fake.output.find("2J\x1b\\"), std::string::npos);
  EXPECT_EQ(fake.output.find("red"), std::string::npos);
}

// An entry answers once; a second answer for it (forged, or a query of
// someone else's) changes nothing.
TEST_F(UsersPalette, TheFirstAnswerForAnEntryIsKept) {
  Start(Xterm(), "\x1b]4;9;rgb:1/2/3\x1b\\\x1b]4;9;rgb:4/5/6\x1b\\");
  End();
  EXPECT_EQ(fake.terminal.palette[9], (console::Rgb{0x11, 0x22, 0x33}));
}

// Answers and other strings never become keys: not during the wait (also
// a long one), and not after it, when a field may be open to type into.
TEST_F(UsersPalette, AnswersAndStringsAreNeverKeys) {
  const std::string title = "\x1b]0;" + std::string(50, 'a') + "\rid\r\a";
  const std::string late = "\x1b]4;0;rgb:0000/0000/0000\x1b\\\x1b]4;1;rgb:aaaa/0000/0000\a";
  for (const bool inTheWait : {true, false}) {
    SCOPED_TRACE(inTheWait ? "in the wait" : "late");
    FakePlatform fresh;
    fresh.colours = Xterm();
    fresh.answersStatus = !inTheWait;
    if (inTheWait) fresh.Type(title + late + "\x1b[0n");
    fresh.Type(title + late + "x", inTheWait ? 0 : 500);
    console::UsePlatform(&fresh);
    std::string key;
    while (key.empty()) key = console::PollKey();
    EXPECT_EQ(key, "x");
    EXPECT_EQ(console::KeysWaiting(), 0);
    console::UsePlatform(nullptr);
  }
}

// A terminal that answers nothing: the wait is bounded, and an Esc typed
// meanwhile is still the Esc key.
TEST_F(UsersPalette, ATerminalThatNeverAnswersHoldsTheStartBackOnlyBriefly) {
  fake.answersStatus = false;
  fake.Type("\x1b");
  Start(Xterm(), "");
  EXPECT_LE(fake.now, 400);
  std::string key = firstKey;
  while (key.empty()) key = console::PollKey();
  EXPECT_EQ(key, "\x1b");
  End();
  EXPECT_EQ(fake.terminal.paletteResets, 1);
}

}  // namespace

namespace {

// The VGA's palette in OSC 4, as the terminfo entry of an xterm has it.
std::string OscLoad() {
  return console::ChooseColours({},
                                [](const char* name) {
                                  return std::string(name) == "XTERM_VERSION" ? "XTerm(379)"
                                                                              : nullptr;
                                })
      .loadPalette;
}

// The way chosen from what the terminal shows it does, as terminals of
// each family answer: the queries, what they are sent, the status request.
struct Behaviour {
  const char* name;
  bool answers;           // it answers the palette queries
  bool ignoresLoads;      // it answers them with the user's colours whatever it is sent
  bool directColour;      // it takes 24-bit colour
  ColourMode mode;        // the way taken
  bool paletteLeftAlone;  // nothing loaded, nothing reset
};
std::ostream& operator<<(std::ostream& os, const Behaviour& b) { return os << b.name; }

class Route : public ::testing::TestWithParam<Behaviour> {};

TEST_P(Route, IsWhatTheTerminalShowsItDoes) {
  const Behaviour& b = GetParam();
  FakePlatform fake;
  fake.colours = console::ChooseColours(Entry(OscLoad(), "\x1b]104\a", b.directColour),
                                        [](const char*) { return nullptr; });
  fake.paletteAnswers = b.answers ? UsersPaletteAnswers() : "";
  fake.ignoresPaletteLoads = b.ignoresLoads;
  console::UsePlatform(&fake);
  console::PollKey();
  const bool direct = fake.output.find("\x1b[0;38;2;") != std::string::npos ||
                      fake.output.find(";38;2;") != std::string::npos;
  const bool loaded = fake.terminal.palette.size() == 16 &&
                      fake.terminal.palette[7] == console::Rgb{0xAA, 0xAA, 0xAA};
  EXPECT_EQ(direct, b.mode == ColourMode::Direct);
  EXPECT_EQ(loaded, b.mode == ColourMode::Palette && !b.ignoresLoads);
  try {
    console::EndProgram();
  } catch (const ProgramExit&) {
  }
  console::UsePlatform(nullptr);
  if (b.paletteLeftAlone) {
    EXPECT_EQ(fake.terminal.paletteResets, 0);
    EXPECT_EQ(fake.emergency.find("\x1b]"), std::string::npos);
  }
  if (b.answers) {
    for (int n = 0; n < 16; ++n) EXPECT_EQ(fake.terminal.palette[n], UsersColour(n)) << n;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Families, Route,
    ::testing::Values(
        // xterm, VTE, kitty, st: the palette, loaded and put back.
        Behaviour{"AnswersAndTakesLoads", true, false, false, ColourMode::Palette, false},
        Behaviour{"AnswersAndTakesLoadsWith24Bit", true, false, true, ColourMode::Palette, false},
        // konsole: answers, but shows its own colours whatever it is sent.
        Behaviour{"IgnoresLoadsWith24Bit", true, true, true, ColourMode::Direct, false},
        Behaviour{"IgnoresLoads", true, true, false, ColourMode::Ansi, false},
        // qterminal, tmux: no answers; its theme cannot be known, so it is
        // not touched where 24-bit colour serves.
        Behaviour{"NoAnswersWith24Bit", false, false, true, ColourMode::Direct, true},
        Behaviour{"NoAnswers", false, false, false, ColourMode::Palette, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Answers that come after the wait are the user's colours still, and what
// goes back at the end; they are never keys.
TEST(LateAnswers, AreUsedForTheRestore) {
  FakePlatform fake;
  fake.colours =
      console::ChooseColours(Entry(OscLoad(), "\x1b]104\a"), [](const char*) { return nullptr; });
  fake.paletteAnswers = UsersPaletteAnswers();
  fake.answerDelayMs = 500;
  fake.Type("x", 800);
  console::UsePlatform(&fake);
  std::string key;
  while (key.empty()) key = console::PollKey();
  EXPECT_EQ(key, "x");
  EXPECT_EQ(console::KeysWaiting(), 0);
  EXPECT_EQ(fake.terminal.palette[7], (console::Rgb{0xAA, 0xAA, 0xAA}));
  EXPECT_NE(fake.emergency.find("\x1b]4;7;rgb:3737/1010/2020"), std::string::npos);
  try {
    console::EndProgram();
  } catch (const ProgramExit&) {
  }
  console::UsePlatform(nullptr);
  ASSERT_EQ(fake.terminal.palette.size(), 16u);
  for (int n = 0; n < 16; ++n) EXPECT_EQ(fake.terminal.palette[n], UsersColour(n)) << n;
}

// A terminal that answers the palette but never the status request: it is
// not asked again when a command is handed the terminal.
TEST(StatusRequest, NeverAnsweredAtTheStartIsNotAskedAgain) {
  FakePlatform fake;
  fake.colours =
      console::ChooseColours(Entry(OscLoad(), "\x1b]104\a"), [](const char*) { return nullptr; });
  fake.paletteAnswers = UsersPaletteAnswers();
  fake.answersStatus = false;
  console::UsePlatform(&fake);
  console::SetMouseReporting(true);
  console::PollKey();
  EXPECT_EQ(fake.terminal.palette[7], (console::Rgb{0xAA, 0xAA, 0xAA}));
  const int asked = fake.terminal.statusRequests;
  console::RunShellCommand("PAKSCOUT ");
  ASSERT_EQ(fake.ran.size(), 1u);
  EXPECT_EQ(fake.terminal.statusRequests, asked);
  console::UsePlatform(nullptr);
}

}  // namespace
