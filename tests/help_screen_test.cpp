// The help screen: PrintBraced's colouring of braced segments, and what
// ShowUsage leaves on the screen (the full start-up picture is checked
// against its golden in picker_test.cpp).
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/platform.h"
#include "picker/picker.h"
#include "tests/support/fake_platform.h"

namespace {

// Table rows print as their names in test names and failures.
template <typename Case>
requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

using testing_support::FakePlatform;

class HelpScreen : public ::testing::Test {
 protected:
  void SetUp() override { console::UsePlatform(&fake); }
  void TearDown() override { console::UsePlatform(nullptr); }

  // Brings the terminal up to date with the screen.
  static void Show() { console::PollKey(); }

  const console::Cell& At(int row, int column) const { return fake.terminal.At(row, column); }

  FakePlatform fake;
};

// PrintBraced with highlight 14 and normal 3 on background 1, the
// foreground set to 2 beforehand; `colours` has one letter a printed cell,
// h highlight or n normal.
struct BracedCase {
  const char* name;
  std::string text;
  std::string colours;
};

class PrintBracedColours : public HelpScreen, public ::testing::WithParamInterface<BracedCase> {};

TEST_P(PrintBracedColours, HighlightsOnlyWhatStandsBetweenBraces) {
  const BracedCase& c = GetParam();
  ASSERT_EQ(c.text.size(), c.colours.size());
  console::SetColors(2, 1);
  console::MoveCursor(5, 10);
  picker::PrintBraced(14, c.text, 3);
  // A probe behind it: the line is not ended, and the foreground left is
  // the normal one.
  console::PrintText("#");
  Show();

  const std::string printed = c.text + "#";
  const std::string colours = c.colours + "n";
  for (size_t i = 0; i < printed.size(); ++i) {
    const console::Cell& cell = At(5, 10 + static_cast<int>(i));
    SCOPED_TRACE("character " + std::to_string(i + 1));
    EXPECT_EQ(cell.ch, static_cast<unsigned char>(printed[i]));
    EXPECT_EQ(cell.fg, colours[i] == 'h' ? 14 : 3);
    EXPECT_EQ(cell.bg, 1);
  }
  EXPECT_EQ(console::CursorRow(), 5);
  EXPECT_EQ(console::CursorColumn(), 10 + static_cast<int>(printed.size()));
}

INSTANTIATE_TEST_SUITE_P(Texts, PrintBracedColours,
                         ::testing::Values(BracedCase{"Empty", "", ""},
                                           BracedCase{"NoBraces", "plain text", "nnnnnnnnnn"},
                                           BracedCase{"OneSegment", "a{bc}d", "nnhhnn"},
                                           BracedCase{"TwoSegments", "{ab}{c}", "nhhnnhn"},
                                           BracedCase{"AdjacentBraces", "x{}y", "nnnn"},
                                           BracedCase{"UnmatchedOpen", "ab{cd", "nnnnn"},
                                           BracedCase{"OpenInsideSegment", "{a{b}}c", "nhhhnnn"},
                                           BracedCase{"CloseBeforeFirstOpen", "}x{yz}", "nnnhhn"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HelpScreen, ShowUsageColoursRowOneAndKeepsTheBackground) {
  // Rows 1-23 as printed: row 1 is the usage line and one blank, then one
  // line a row; unprinted cells keep the cleared screen's 2 on 1.
  const int lengths[23] = {66, 1, 42, 1, 54, 1,  65, 43, 63, 77, 32, 66,
                           66, 1, 48, 1, 64, 70, 68, 73, 52, 71, 64};
  // Foreground of row 1 column by column, from the usage line's segments.
  std::string rowOne = std::string(21, '7') + std::string(8, 'F') + std::string(4, '7') +
                       std::string(7, 'F') + std::string(4, '7') + std::string(20, 'F') + "77";
  ASSERT_EQ(rowOne.size(), 66u);

  console::SetColors(2, 1);
  picker::ShowUsage();
  EXPECT_EQ(console::CursorRow(), 24);
  EXPECT_EQ(console::CursorColumn(), 1);
  console::PrintText("#");  // shows the foreground ShowUsage leaves
  Show();

  for (int row = 1; row <= 25; ++row) {
    const int length = row <= 23 ? lengths[row - 1] : 0;
    for (int column = 1; column <= 80; ++column) {
      const console::Cell& cell = At(row, column);
      SCOPED_TRACE("row " + std::to_string(row) + ", column " + std::to_string(column));
      int fg = column <= length ? 7 : 2;
      if (row == 1 && column <= 66 && rowOne[column - 1] == 'F') fg = 15;
      if (row == 24 && column == 1) fg = 7;  // the probe
      ASSERT_EQ(cell.fg, fg);
      ASSERT_EQ(cell.bg, 1);
    }
  }
  EXPECT_EQ(At(24, 1).ch, '#');
  // The braces of row 3 stand as typed.
  EXPECT_EQ(At(3, 13).ch, '{');
  EXPECT_EQ(At(3, 22).ch, '}');
}

}  // namespace
