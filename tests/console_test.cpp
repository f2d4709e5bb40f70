// The console services against the in-memory platform: keys, waits, tones,
// the interpreter, errors and the ways out.
#include "console/console.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "console/platform.h"
#include "console/process.h"
#include "console/tty_platform.h"
#include "tests/support/fake_platform.h"

namespace {

using testing_support::FakePlatform;
using testing_support::ProgramExit;

struct RaisedError {
  int number, line;
};
void ThrowingTrap(int number, int line) { throw RaisedError{number, line}; }

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override { console::UsePlatform(&fake); }
  void TearDown() override { console::UsePlatform(nullptr); }

  std::string RowText(int row) {
    std::string text;
    for (int c = 1; c <= 80; ++c) text += static_cast<char>(fake.terminal.At(row, c).ch);
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
  int ExitStatus(void (*what)()) {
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

// Mouse reports reach the sink as soon as they are read, the way a driver
// counts a press when it happens; keys wait, one a call, in order.
TEST_F(ConsoleTest, KeysComeOneACallAndMouseReportsAsTheyAreRead) {
  std::vector<std::string> seen;
  console::SetMouseSink([&](const console::MouseReport& r) {
    seen.push_back("mouse " + std::to_string(r.column) + "," + std::to_string(r.row));
  });
  fake.Type("a\x1b[<0;11;9Mb\x1bOP");
  for (int i = 0; i < 4; ++i) {
    const std::string key = console::PollKey();
    if (!key.empty()) seen.push_back(key);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"mouse 11,9", "a", "b", std::string("\0;", 2)}));
}

// Keys typed ahead wait up to the BIOS's 15; later ones are dropped with
// one beep per beep's length, while mouse reports are all still counted.
TEST_F(ConsoleTest, TypeAheadIsBoundedAndMouseReportsStillCount) {
  int reports = 0;
  console::SetMouseSink([&](const console::MouseReport&) { ++reports; });
  std::string flood;
  for (int i = 0; i < 1000; ++i)
    flood += std::string(1, static_cast<char>('a' + i % 26)) + "\x1b[<0;5;5M";
  fake.Type(flood);
  console::ReadPendingInput();
  console::ReadPendingInput();
  EXPECT_EQ(console::KeysWaiting(), console::kTypeAheadKeys);
  EXPECT_EQ(reports, 1000);
  std::string keys;
  while (console::KeysWaiting() > 0) keys += console::PollKey();
  EXPECT_EQ(keys, "abcdefghijklmno");  // the first ones, in order
  console::PollKey();
  EXPECT_EQ(fake.terminal.bells, 1);
  // Once the beep is over, the next key that finds the buffer full beeps.
  fake.Type(std::string(20, 'x'), 100);
  console::Pause(1);  // until the keys come
  EXPECT_EQ(console::KeysWaiting(), console::kTypeAheadKeys);
  console::Pause(0);
  EXPECT_EQ(fake.terminal.bells, 2);
}

// A flood keeps the program from waiting, so the terminal is not brought
// up to date meanwhile: the bells of a long flood ring once, not in a burst.
TEST_F(ConsoleTest, BellsOfAFloodDoNotPileUp) {
  for (int i = 0; i < 10; ++i) {
    fake.Type(std::string(100, 'x'));
    console::ReadPendingInput();
    fake.now += 100;
  }
  console::Pause(0);
  EXPECT_EQ(fake.terminal.bells, 1);
}

TEST_F(ConsoleTest, PastedTextIsMarked) {
  fake.Type("\x1b[200~a\rb\x1b[201~c");
  std::string keys;
  for (int i = 0; i < 3; ++i) {
    keys += console::PollKey();
    keys += console::KeyWasPasted() ? "+" : "-";
  }
  EXPECT_EQ(keys, "a+b+c-");
}

TEST_F(ConsoleTest, PendingInputIsReadWithoutTakingKeys) {
  int reports = 0;
  console::SetMouseSink([&](const console::MouseReport&) { ++reports; });
  fake.Type("x\x1b[<0;1;1M");
  console::ReadPendingInput();
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(fake.now, 0);  // without waiting
  EXPECT_EQ(console::PollKey(), "x");
}

// A lone ESC is the Esc key once the platform's wait (ESCDELAY) is over,
// not before; within it, the rest of a split mouse report still arrives.
TEST_F(ConsoleTest, LoneEscIsEscOnlyAfterTheWait) {
  for (const int waitMs : {console::KeyDecoder::kDefaultEscWaitMs, 0, 400}) {
    SCOPED_TRACE(::testing::Message() << "wait " << waitMs << " ms");
    fake.escapeWaitMs = waitMs;
    console::UsePlatform(&fake);
    const int64_t start = fake.now;
    fake.Type("\x1b");
    std::string key;
    int64_t gotAt = -1;
    for (int i = 0; i < 100 && key.empty(); ++i) {
      key = console::PollKey();
      if (!key.empty()) gotAt = fake.now - start;
    }
    EXPECT_EQ(key, "\x1b");
    EXPECT_GE(gotAt, waitMs);
    EXPECT_LE(gotAt, waitMs + 20);
  }
}

TEST_F(ConsoleTest, AMouseReportSplitWithinTheWaitIsNoEsc) {
  int reports = 0;
  console::SetMouseSink([&](const console::MouseReport&) { ++reports; });
  fake.Type("\x1b");
  fake.Type("[<0;11;9M", console::KeyDecoder::kDefaultEscWaitMs - 10);
  fake.Type("x", 200);
  std::string key;
  while (key.empty()) key = console::PollKey();
  EXPECT_EQ(key, "x");
  EXPECT_EQ(reports, 1);
}

struct EscDelayCase {
  const char* setting;
  int ms;
};

TEST(EscDelaySetting, MillisecondsOrTheDefault) {
  const int standard = console::KeyDecoder::kDefaultEscWaitMs;
  for (const EscDelayCase& c : std::vector<EscDelayCase>{{nullptr, standard},
                                                         {"", standard},
                                                         {"25", 25},
                                                         {"0", 0},
                                                         {"1000", 1000},
                                                         {"10000", 10000},
                                                         {"10001", standard},
                                                         {"99999999999999999999", standard},
                                                         {"-5", standard},
                                                         {"50ms", standard},
                                                         {" 50", standard}}) {
    EXPECT_EQ(console::EscapeWaitFromSetting(c.setting), c.ms) << (c.setting ? c.setting : "unset");
  }
}

// A setting that is no such number is named in one line, escaped.
TEST(EscDelaySetting, ABadOneIsWarnedOf) {
  for (const char* fine : {static_cast<const char*>(nullptr), "", "0", "100", "0100", "10000"})
    EXPECT_EQ(console::EscapeWaitWarning(fine), "") << (fine ? fine : "unset");
  for (const char* bad : {"20000", "12abc", "-5", " 7", "1e3"}) {
    const std::string warning = console::EscapeWaitWarning(bad);
    EXPECT_NE(warning.find(std::string("ESCDELAY=") + bad + " "), std::string::npos) << warning;
    EXPECT_NE(warning.find("100"), std::string::npos) << warning;
  }
  EXPECT_EQ(console::EscapeWaitWarning("\x1b[2J\n"),
            "ESCDELAY=\\x1B[2J\\x0A is not a whole number from 0 to 10000; the default "
            "100 is used");
}

TEST_F(ConsoleTest, WaitingFlushesTheChangesInOneWrite) {
  console::PollKey();
  const int before = fake.writes;
  console::MoveCursor(5, 5);
  console::PrintText("hello");
  console::SetColors(14, 4);
  console::PrintText("!");
  EXPECT_EQ(fake.writes, before);  // nothing goes out until the program waits
  console::PollKey();
  EXPECT_EQ(fake.writes, before + 1);
  EXPECT_EQ(RowText(5), "    hello!");
  EXPECT_EQ(fake.terminal.At(5, 10), (console::Cell{'!', 14, 4}));
  console::PollKey();
  EXPECT_EQ(fake.writes, before + 1);  // and nothing when nothing changed
}

TEST_F(ConsoleTest, TheTextCursorShowsOnlyWhileAsked) {
  console::PollKey();
  EXPECT_FALSE(fake.terminal.cursorVisible);
  console::MoveCursor(21, 15);
  console::ShowTextCursor(true);
  console::PollKey();
  EXPECT_TRUE(fake.terminal.cursorVisible);
  EXPECT_EQ(fake.terminal.row, 21);
  EXPECT_EQ(fake.terminal.column, 15);
  console::ShowTextCursor(false);
  console::PollKey();
  EXPECT_FALSE(fake.terminal.cursorVisible);
}

TEST_F(ConsoleTest, PauseCountsTicksOfTheClock) {
  console::Pause(2);  // 36 ticks
  EXPECT_NEAR(static_cast<double>(fake.now), 36 / 18.2 * 1000, 2);
  const int64_t start = fake.now;
  console::Pause(5);  // 91 ticks: 18 a second and one per 5 seconds
  EXPECT_NEAR(static_cast<double>(fake.now - start), 91 / 18.2 * 1000, 2);
}

TEST_F(ConsoleTest, AKeyEndsThePauseAndStaysForPollKey) {
  std::vector<console::MouseReport> reports;
  console::SetMouseSink([&](const console::MouseReport& r) { reports.push_back(r); });
  fake.Type("\x1b[<0;5;5M\x1b[<0;5;5m", 300);  // the mouse does not end it
  fake.Type("x", 400);
  console::Pause(2);
  EXPECT_EQ(fake.now, 700);
  EXPECT_EQ(reports.size(), 2u);
  EXPECT_EQ(console::PollKey(), "x");
}

TEST_F(ConsoleTest, AKeyWithoutACodeEndsThePauseToo) {
  fake.Type("\xe2\x82\xac", 300);  // the euro sign: no such character in the screen's set
  console::Pause(2);
  EXPECT_EQ(fake.now, 300);
  EXPECT_EQ(console::PollKey(), "");
}

TEST_F(ConsoleTest, ToneWaitsOutTheOneSounding) {
  console::PlayTone(110, 3);
  EXPECT_EQ(fake.now, 0);  // returns at once
  console::PlayTone(3000, 2);
  ASSERT_EQ(fake.tones.size(), 2u);
  EXPECT_EQ(fake.tones[0].hertz, 110);
  EXPECT_EQ(fake.tones[0].milliseconds, 165);
  EXPECT_EQ(fake.tones[1].at, 165);
  console::PollKey();
  EXPECT_EQ(fake.terminal.bells, 2);  // no speaker here: the bell rings
}

TEST_F(ConsoleTest, RealToneRingsNoBell) {
  fake.realTone = true;
  console::PlayTone(440, 9);
  console::PollKey();
  EXPECT_EQ(fake.terminal.bells, 0);
  EXPECT_EQ(ExitStatus([] { console::EndProgram(); }), 0);
  EXPECT_GE(fake.silenced, 1);  // the end silences it
}

struct InterpreterCase {
  const char* name;
  const char* comspec;  // nullptr: unset
  std::string text;
  std::vector<std::string> argv;
  bool utf8 = true;  // the locale's character set
};
std::ostream& operator<<(std::ostream& os, const InterpreterCase& c) { return os << c.name; }

std::string Repeated(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

class Interpreter : public ConsoleTest, public ::testing::WithParamInterface<InterpreterCase> {};

TEST_P(Interpreter, IsStartedWithTheText) {
  const InterpreterCase& c = GetParam();
  if (c.comspec) fake.comspec = c.comspec;
  fake.utf8 = c.utf8;
  console::RunShellCommand(c.text);
  ASSERT_EQ(fake.ran.size(), 1u);
  EXPECT_EQ(fake.ran[0], c.argv);
}

INSTANTIATE_TEST_SUITE_P(
    RunShellCommand, Interpreter,
    ::testing::Values(
        // The default shell leaves wildcards to the checker; the user's own
        // interpreter is started as it is.
        InterpreterCase{"default_shell",
                        nullptr,
                        "PAKSCOUT *.EXE /C ",
                        {"/bin/sh", "-f", "-c", "PAKSCOUT *.EXE /C "}},
        InterpreterCase{"empty_comspec_is_unset", "", "x", {"/bin/sh", "-f", "-c", "x"}},
        InterpreterCase{"comspec",
                        "/opt/rec",
                        "PAKSCOUT *.EXE > OUT",
                        {"/opt/rec", "-c", "PAKSCOUT *.EXE > OUT"}},
        InterpreterCase{"empty_text_starts_it_bare", "/opt/rec", "", {"/opt/rec"}},
        InterpreterCase{"empty_text_default_shell_bare", nullptr, "", {"/bin/sh"}},
        InterpreterCase{"longest_text",
                        nullptr,
                        std::string(124, 'x'),
                        {"/bin/sh", "-f", "-c", std::string(124, 'x')}},
        // Code page 437 text goes out in the locale's characters: 0x82 is é,
        // 0xE1 is ß, 0xFF the no-break space.
        InterpreterCase{"utf8_locale",
                        "/opt/rec",
                        "PAKSCOUT  > \x82\xE1\xFF.TXT",
                        {"/opt/rec", "-c", "PAKSCOUT  > \u00e9\u00df\u00a0.TXT"}},
        InterpreterCase{"utf8_longest_text",
                        "/opt/rec",
                        std::string(124, '\x82'),
                        {"/opt/rec", "-c", Repeated("\u00e9", 124)}},
        InterpreterCase{"other_locale_keeps_the_bytes",
                        "/opt/rec",
                        "> \x82.TXT",
                        {"/opt/rec", "-c", "> \x82.TXT"},
                        false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConsoleTest, TheCommandGetsTheTerminalAsItWasAtTheCursor) {
  console::SetMouseReporting(true);
  console::MoveCursor(22, 39);
  console::PollKey();
  ASSERT_TRUE(fake.terminal.mouseButtons);
  console::RunShellCommand("PAKSCOUT ");
  EXPECT_FALSE(fake.rawModeWhileRunning);
  EXPECT_FALSE(fake.terminal.bracketedPaste);
  EXPECT_FALSE(fake.terminal.mouseButtons);
  EXPECT_FALSE(fake.terminal.mouseSgr);
  EXPECT_TRUE(fake.terminal.autowrap);
  EXPECT_EQ(fake.terminal.row, 22);
  EXPECT_EQ(fake.terminal.column, 39);
  // From here on the terminal is the command's: the end writes nothing.
  const size_t written = fake.output.size();
  EXPECT_EQ(ExitStatus([] { console::EndProgram(); }), 0);
  EXPECT_EQ(fake.output.size(), written);
}

TEST_F(ConsoleTest, ASignalToEndWhileTheCommandRunsEndsTheProgramAfterIt) {
  console::PollKey();
  fake.duringRun.terminateSignal = SIGTERM;
  const size_t written = fake.output.size();
  EXPECT_EQ(ExitStatus([] { console::RunShellCommand("PAKSCOUT "); }), 128 + SIGTERM);
  // What went out is what the command was handed; nothing came after it.
  EXPECT_EQ(fake.output.substr(written), "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?2004l\x1b[1;1H");
}

TEST_F(ConsoleTest, AnInterpreterThatCannotStartLeavesTheConsoleAsItWas) {
  console::ArmErrorTrap(ThrowingTrap);
  console::SetMouseReporting(true);
  console::PollKey();
  for (const auto& [error, number] :
       {std::pair{ENOENT, 5}, {EACCES, 5}, {ENOMEM, 7}, {EAGAIN, 7}}) {
    fake.runError = error;
    try {
      console::RunShellCommand("PAKSCOUT ");
      ADD_FAILURE() << "no error for errno " << error;
    } catch (const RaisedError& e) {
      EXPECT_EQ(e.number, number) << "errno " << error;
    }
    console::PollKey();
    EXPECT_TRUE(fake.rawMode);
    EXPECT_TRUE(fake.terminal.mouseButtons && fake.terminal.mouseSgr);
    EXPECT_FALSE(fake.terminal.cursorVisible);
    EXPECT_FALSE(fake.terminal.autowrap);
  }
}

TEST_F(ConsoleTest, StopReportEndsWithStatusOne) {
  console::NameModule("PICKMAIN");
  fake.interactive = true;
  console::MoveCursor(10, 1);
  console::PrintText("before");
  fake.Type("k", 500);
  EXPECT_EQ(ExitStatus([] { console::StopProgram(); }), 1);
  EXPECT_EQ(RowText(10), "before");
  EXPECT_EQ(RowText(11), "");
  const std::string report = RowText(12);
  EXPECT_EQ(report.substr(0, 49), "STOP in line 16000 of module PICKMAIN at address ");
  EXPECT_EQ(report.size(), 49u + 9u);
  EXPECT_EQ(report[53], ':');
  EXPECT_EQ(RowText(13), "");
  EXPECT_EQ(RowText(14), "Hit any key to return to system");
  EXPECT_EQ(fake.now, 500);  // it waited for the key
  EXPECT_FALSE(fake.rawMode);
}

TEST_F(ConsoleTest, AnyKeyEndsTheStopReportsWait) {
  fake.interactive = true;
  fake.Type("\x1b[<0;5;5M\x1b[<0;5;5m", 100);  // a click is no key
  fake.Type("\x1b[E", 200);                    // keypad 5: a key without a code
  EXPECT_EQ(ExitStatus([] { console::StopProgram(); }), 1);
  EXPECT_EQ(fake.now, 300);
}

TEST_F(ConsoleTest, StopReportDoesNotWaitWhenRedirected) {
  fake.interactive = false;
  EXPECT_EQ(ExitStatus([] { console::StopProgram(); }), 1);
  EXPECT_EQ(RowText(4), "");
  EXPECT_EQ(fake.now, 0);
}

void FailingTrap(int, int) { console::MoveCursor(99, 99); }

TEST_F(ConsoleTest, AnErrorInsideTheTrapIsReportedByTheConsole) {
  console::ArmErrorTrap(FailingTrap);
  console::MoveCursor(3, 5);
  EXPECT_EQ(ExitStatus([] { console::SetColors(99); }), 1);
  EXPECT_EQ(RowText(4).substr(0, 35), "Illegal function call in line 16000");
}

TEST_F(ConsoleTest, AnErrorWithoutATrapIsReportedByTheConsole) {
  EXPECT_EQ(ExitStatus([] { console::MoveCursor(0, 0); }), 1);
  EXPECT_EQ(RowText(3).substr(0, 31), "Illegal function call in line 0");
}

TEST_F(ConsoleTest, EveryEndPutsTheTerminalBack) {
  console::SetMouseReporting(true);
  console::SetColors(14, 1);
  console::MoveCursor(24, 61);
  console::PollKey();
  EXPECT_TRUE(fake.terminal.bracketedPaste);
  EXPECT_EQ(ExitStatus([] { console::EndProgram(); }), 0);
  EXPECT_FALSE(fake.rawMode);
  EXPECT_FALSE(fake.terminal.bracketedPaste);
  EXPECT_FALSE(fake.terminal.mouseButtons);
  EXPECT_TRUE(fake.terminal.cursorVisible);
  EXPECT_TRUE(fake.terminal.autowrap);
  EXPECT_EQ(fake.terminal.row, 25);  // a fresh line under the cursor
  EXPECT_EQ(fake.terminal.column, 1);
  EXPECT_TRUE(fake.terminal.PenIsDefault());
}

TEST_F(ConsoleTest, SignalsEndWithTheirStatus) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    console::UsePlatform(&fake);
    console::SetMouseReporting(true);
    fake.Signal({.terminateSignal = signal}, 100);
    EXPECT_EQ(ExitStatus([] {
                for (;;) console::PollKey();
              }),
              128 + signal);
    EXPECT_FALSE(fake.rawMode);
    EXPECT_FALSE(fake.terminal.bracketedPaste);
    EXPECT_FALSE(fake.terminal.mouseButtons);
    EXPECT_TRUE(fake.terminal.cursorVisible);
    EXPECT_TRUE(fake.terminal.PenIsDefault());
  }
}

TEST_F(ConsoleTest, SuspendRestoresAndResumeRepaints) {
  console::SetMouseReporting(true);
  console::MoveCursor(5, 5);
  console::PrintText("kept");
  console::PollKey();
  fake.Signal({.suspendRequested = true}, 10);
  fake.Type("x", 10);
  std::string key;
  while (key.empty()) key = console::PollKey();
  EXPECT_EQ(fake.suspensions, 1);
  EXPECT_TRUE(fake.rawMode);
  EXPECT_TRUE(fake.terminal.mouseButtons);
  EXPECT_TRUE(fake.terminal.bracketedPaste);
  EXPECT_EQ(RowText(5), "    kept");
  // The picture was painted afresh after the terminal was cleared.
  const std::string sinceSuspend = fake.output.substr(fake.output.rfind("\x1b[2J"));
  EXPECT_NE(sinceSuspend.find("kept"), std::string::npos);
}

TEST_F(ConsoleTest, ATooSmallTerminalIsRepaintedWhenItFitsAgain) {
  console::PollKey();
  fake.rows = 20;
  fake.Signal({.resized = true});
  console::PollKey();
  const size_t written = fake.output.size();
  console::PrintText("while small");
  console::PollKey();
  EXPECT_EQ(fake.output.size(), written);  // nothing painted while it does not fit
  fake.rows = 30;
  fake.Signal({.resized = true});
  console::PollKey();  // learns of the resize
  console::PollKey();
  EXPECT_EQ(RowText(1), "while small");
  EXPECT_GT(fake.output.size() - written, 2000u);  // the whole area
}

TEST_F(ConsoleTest, TheCrashHandlerKnowsHowToPutTheTerminalBack) {
  console::SetMouseReporting(true);
  console::MoveCursor(24, 61);
  console::PollKey();
  EXPECT_NE(fake.emergency.find("\x1b[?1000l"), std::string::npos);
  EXPECT_NE(fake.emergency.find("\x1b[?25h"), std::string::npos);
  EXPECT_NE(fake.emergency.find("\x1b[0m"), std::string::npos);
  EXPECT_NE(fake.emergency.find("\x1b[?2004l"), std::string::npos);
  EXPECT_NE(fake.emergency.find("\x1b[24;61H\r\n"), std::string::npos);
  console::SetMouseReporting(false);
  EXPECT_EQ(fake.emergency.find("\x1b[?1000l"), std::string::npos);
}

// The real process runner, with a recorder script as the interpreter.
TEST(RunInForeground, PassesExactlyTheArguments) {
  char folder[] = "/tmp/pakpick-recorder-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string script = std::string(folder) + "/rec", out = std::string(folder) + "/out";
  std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > " << out
                        << "\n";
  chmod(script.c_str(), 0755);
  EXPECT_EQ(console::RunInForeground({script, "-c", "PAKSCOUT  *.EXE /CL  > OUT.TXT"},
                                     console::InterpreterEnvironment("PAKSCOUT")),
            0);
  std::stringstream got;
  got << std::ifstream(out).rdbuf();
  EXPECT_EQ(got.str(), "[-c][PAKSCOUT  *.EXE /CL  > OUT.TXT]");
  EXPECT_EQ(console::RunInForeground({std::string(folder) + "/missing", "-c", "x"}, {}), ENOENT);
  std::system(("rm -rf " + std::string(folder)).c_str());
}

// The command gets Ctrl-C, Ctrl-\ and Ctrl-Z as a program started from the
// shell does, even from a program that ignores or blocks them.
TEST(RunInForeground, TheCommandStartsWithTheKeyboardSignalsAtTheirDefault) {
  char folder[] = "/tmp/pakpick-signals-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string script = std::string(folder) + "/rec", out = std::string(folder) + "/out";
  std::ofstream(script) << "#!/bin/sh\nexec grep -E '^Sig(Ign|Blk):' /proc/self/status > " << out
                        << "\n";
  chmod(script.c_str(), 0755);
  const int keyboardSignals[] = {SIGINT, SIGQUIT, SIGTSTP};
  struct sigaction ignore {
  }, saved[3];
  ignore.sa_handler = SIG_IGN;
  sigset_t blocked, savedMask;
  sigemptyset(&blocked);
  for (int i = 0; i < 3; ++i) {
    sigaction(keyboardSignals[i], &ignore, &saved[i]);
    sigaddset(&blocked, keyboardSignals[i]);
  }
  sigprocmask(SIG_BLOCK, &blocked, &savedMask);
  EXPECT_EQ(console::RunInForeground({script}, console::InterpreterEnvironment("PAKSCOUT")), 0);
  sigprocmask(SIG_SETMASK, &savedMask, nullptr);
  for (int i = 0; i < 3; ++i) sigaction(keyboardSignals[i], &saved[i], nullptr);

  std::ifstream status(out);
  int lines = 0;
  for (std::string name, mask; status >> name >> mask; ++lines) {
    const unsigned long long bits = std::stoull(mask, nullptr, 16);
    for (int signal : keyboardSignals)
      EXPECT_EQ(bits >> (signal - 1) & 1, 0u) << name << " has signal " << signal;
  }
  EXPECT_EQ(lines, 2);
  std::system(("rm -rf " + std::string(folder)).c_str());
}

}  // namespace

// Waiting for a key wakes on nothing but input: a wait with a time limit is
// only there while the rest of a sequence may still come.
TEST_F(ConsoleTest, IdleWaitsHaveNoTimeLimit) {
  struct Case {
    const char* name;
    std::string first;
    int timedWakeups;
  };
  for (const Case& c : {Case{"idle", "", 0}, Case{"lone Esc", "\x1b", 1}}) {
    SCOPED_TRACE(c.name);
    fake.timedWakeups = 0;
    if (!c.first.empty()) fake.Type(c.first, 5);
    fake.Type("x", 10000);
    std::string key;
    while (key != "x") key = console::PollKey();
    EXPECT_EQ(fake.timedWakeups, c.timedWakeups);
  }
}
