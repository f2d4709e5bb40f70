// The screen model through the console's printing operations.
#include <gtest/gtest.h>

#include <string>

#include "console/console.h"
#include "console/platform.h"
#include "tests/support/fake_platform.h"

namespace {

using testing_support::FakePlatform;

struct RaisedError {
  int number, line;
};
void ThrowingTrap(int number, int line) { throw RaisedError{number, line}; }

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    console::UsePlatform(&fake);
    console::ArmErrorTrap(ThrowingTrap);
  }
  void TearDown() override { console::UsePlatform(nullptr); }

  // The text of `row` from `column` on, `length` cells.
  std::string Row(int row, int column = 1, int length = 80) {
    console::PollKey();  // waiting brings the terminal up to date
    std::string text;
    for (int c = column; c < column + length; ++c)
      text += static_cast<char>(fake.terminal.At(row, c).ch);
    return text;
  }
  void Where(int row, int column) {
    EXPECT_EQ(console::CursorRow(), row);
    EXPECT_EQ(console::CursorColumn(), column);
  }

  FakePlatform fake;
};

struct ControlCase {
  const char* name;
  int startRow, startColumn;
  std::string text;
  int row, column;  // where the cursor ends
};

std::ostream& operator<<(std::ostream& os, const ControlCase& c) { return os << c.name; }

class ControlCodes : public ScreenTest, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(ControlCodes, MoveTheCursorAsTheConsoleDoes) {
  const ControlCase& c = GetParam();
  console::MoveCursor(c.startRow, c.startColumn);
  console::PrintText(c.text);
  Where(c.row, c.column);
}

INSTANTIATE_TEST_SUITE_P(
    PrintText, ControlCodes,
    ::testing::Values(
        ControlCase{"plain", 3, 5, "abc", 3, 8}, ControlCase{"tab_to_next_stop", 3, 3, "\t", 3, 9},
        ControlCase{"tab_on_a_stop_moves_a_whole_stop", 3, 9, "\t", 3, 17},
        ControlCase{"line_feed", 3, 5, "\n", 4, 1},
        ControlCase{"carriage_return", 3, 5, "\r", 4, 1}, ControlCase{"home", 7, 9, "\x0b", 1, 1},
        ControlCase{"right", 3, 5, "\x1c", 3, 6}, ControlCase{"left", 3, 5, "\x1d", 3, 4},
        ControlCase{"up", 3, 5, "\x1e", 2, 5}, ControlCase{"down", 3, 5, "\x1f", 4, 5},
        ControlCase{"left_stops_at_column_1", 3, 1, "\x1d", 3, 1},
        ControlCase{"up_stops_at_row_1", 1, 5, "\x1e", 1, 5},
        ControlCase{"right_stops_at_column_80", 3, 80, "\x1c", 3, 80},
        ControlCase{"wrap_past_column_80", 3, 79, "abc", 4, 2},
        ControlCase{"line_feed_on_row_24_scrolls", 24, 5, "\n", 24, 1},
        ControlCase{"beep_does_not_move", 3, 5, "\a", 3, 5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScreenTest, ControlCodesActInsteadOfShowing) {
  console::MoveCursor(2, 1);
  console::PrintText(
      "a\tb\x1c"
      "c");
  EXPECT_EQ(Row(2, 1, 12), "a       b c ");
  console::PrintText("\a");
  console::PollKey();
  EXPECT_EQ(fake.terminal.bells, 1);
}

TEST_F(ScreenTest, FormFeedClearsInTheCurrentColours) {
  console::PrintText("junk");
  console::SetColors(14, 1);
  console::PrintText("\x0c");
  Where(1, 1);
  console::PollKey();
  EXPECT_EQ(fake.terminal.At(1, 1), (console::Cell{' ', 14, 1}));
  EXPECT_EQ(fake.terminal.At(25, 80), (console::Cell{' ', 14, 1}));
}

TEST_F(ScreenTest, TextPastColumn80ContinuesOnTheNextRow) {
  console::MoveCursor(5, 78);
  console::PrintText("ABCDE");
  EXPECT_EQ(Row(5, 78, 3), "ABC");
  EXPECT_EQ(Row(6, 1, 3), "DE ");
  Where(6, 3);
}

// PrintLine from rows 23, 24 and 25: rows 1-24 scroll from 24 on, row 25
// stays, and the cursor goes to row 24.
TEST_F(ScreenTest, PrintLineScrollsRowsOneTo24) {
  for (int row = 1; row <= 25; ++row) {
    console::MoveCursor(row, 1);
    console::PrintText("row " + std::to_string(row));
  }
  console::MoveCursor(23, 10);
  console::PrintLine("x");
  Where(24, 1);
  EXPECT_EQ(Row(1, 1, 5), "row 1");

  console::MoveCursor(24, 10);
  console::PrintLine("y");
  Where(24, 1);
  EXPECT_EQ(Row(1, 1, 5), "row 2");
  EXPECT_EQ(Row(23, 1, 11), "row 24   y ");
  EXPECT_EQ(Row(24, 1, 5), "     ");
  EXPECT_EQ(Row(25, 1, 6), "row 25");

  console::MoveCursor(25, 10);
  console::PrintLine("z");
  Where(24, 1);
  EXPECT_EQ(Row(1, 1, 5), "row 3");
  EXPECT_EQ(Row(25, 1, 11), "row 25   z ");
}

struct NumberCase {
  const char* name;
  int startColumn;
  long value;
  console::NumberEnding ending;
  std::string printed;
  int row, column;  // where the cursor ends, from row 5
};

std::ostream& operator<<(std::ostream& os, const NumberCase& c) { return os << c.name; }

class Numbers : public ScreenTest, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(Numbers, PrintInTheConsolesFormatAndZones) {
  const NumberCase& c = GetParam();
  console::MoveCursor(5, c.startColumn);
  console::PrintNumber(c.value, c.ending);
  EXPECT_EQ(Row(5, c.startColumn, static_cast<int>(c.printed.size())), c.printed);
  Where(c.row, c.column);
}

using console::NumberEnding;
INSTANTIATE_TEST_SUITE_P(
    PrintNumber, Numbers,
    ::testing::Values(
        NumberCase{"positive_to_zone_15", 1, 5, NumberEnding::NextZone, " 5 ", 5, 15},
        NumberCase{"negative", 1, -16000, NumberEnding::NextZone, "-16000 ", 5, 15},
        NumberCase{"zero_line_end", 1, 0, NumberEnding::LineEnd, " 0 ", 6, 1},
        NumberCase{"from_zone_15_to_29", 15, 16000, NumberEnding::NextZone, " 16000 ", 5, 29},
        NumberCase{"zone_boundary_moves_on", 10, 12345, NumberEnding::NextZone, " 12345 ", 5, 29},
        NumberCase{"last_zone_is_57", 43, 7, NumberEnding::NextZone, " 7 ", 5, 57},
        NumberCase{"no_zone_after_57", 57, 7, NumberEnding::NextZone, " 7 ", 6, 1}),
    [](const auto& info) { return std::string(info.param.name); });

struct RangeCase {
  const char* name;
  void (*call)();
};
std::ostream& operator<<(std::ostream& os, const RangeCase& c) { return os << c.name; }

class OutOfRange : public ScreenTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(OutOfRange, RaisesIllegalFunctionCall) {
  try {
    GetParam().call();
    FAIL() << "no error raised";
  } catch (const RaisedError& e) {
    EXPECT_EQ(e.number, console::kIllegalFunctionCall);
    EXPECT_EQ(e.line, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, OutOfRange,
    ::testing::Values(RangeCase{"row_0", [] { console::MoveCursor(0, 1); }},
                      RangeCase{"row_26", [] { console::MoveCursor(26, 1); }},
                      RangeCase{"column_0", [] { console::MoveCursor(1, 0); }},
                      RangeCase{"column_81", [] { console::MoveCursor(1, 81); }},
                      RangeCase{"foreground_16", [] { console::SetColors(16); }},
                      RangeCase{"foreground_negative", [] { console::SetColors(-1, 0); }},
                      RangeCase{"background_8", [] { console::SetColors(7, 8); }},
                      RangeCase{"tone_36_hertz", [] { console::PlayTone(36, 1); }},
                      RangeCase{"tone_32768_hertz", [] { console::PlayTone(32768, 1); }},
                      RangeCase{"negative_pause", [] { console::Pause(-1); }},
                      RangeCase{"command_of_125",
                                [] { console::RunShellCommand(std::string(125, 'x')); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScreenTest, ErrorsInsideLibraryRoutinesReportTheirLine) {
  try {
    console::ErrorLineScope scope(console::kLibraryErrorLine);
    console::MoveCursor(0, 0);
    ADD_FAILURE() << "no error raised inside the scope";
  } catch (const RaisedError& e) {
    EXPECT_EQ(e.line, 16000);
  }
  try {
    console::MoveCursor(0, 0);
    ADD_FAILURE() << "no error raised after the scope";
  } catch (const RaisedError& e) {
    EXPECT_EQ(e.line, 0);  // the scope has ended
  }
}

}  // namespace
