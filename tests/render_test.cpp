// The renderer: what it writes, read back by a small terminal, must be the
// model; and it writes only what changed.
#include "console/render.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/support/vt_screen.h"

namespace {

using console::Cell;
using console::CursorState;
using console::Grid;
using console::Renderer;
using testing_support::VtScreen;

// Drives the renderer with a Grid of wanted cells and a cursor, and checks the escape sequences
// that Update returns. One test feeds random changes to a simulated terminal and compares the
// screen with the grid after each step; the rest compare exact output. Renderer keeps state
// between calls, so many tests call Update once on a starting grid, discard that output, and check
// what the next change adds.
Grid Blank() {
  Grid g;
  g.fill(Cell{' ', 7, 0});
  return g;
}

// Rows and columns count from 1, as in the cursor sequences: row 9, column 10 is index 8 * 80 + 9
// = 649. Nothing is range-checked, so column 81 would land in column 1 of the next row.
void Put(Grid& g, int row, int column, Cell cell) { g[(row - 1) * 80 + (column - 1)] = cell; }

TEST(Renderer, RandomChangesReadBackAsTheModel) {
  // The fixed seed makes a failing step repeat on the next run.
  std::mt19937 random(20261220);
  for (auto [utf8, colours] : {std::pair{true, console::ColourMode::Ansi},
                               {false, console::ColourMode::Ansi},
                               {true, console::ColourMode::Direct}}) {
    Renderer renderer(utf8, colours);
    VtScreen terminal;
    Grid wanted = Blank();
    for (int step = 0; step < 300; ++step) {
      // A burst of changes: single cells, runs, and now and then a clear.
      const int changes = static_cast<int>(random() % 40);
      for (int i = 0; i < changes; ++i) {
        const int row = 1 + static_cast<int>(random() % 25),
                  column = 1 + static_cast<int>(random() % 80);
        const int run = 1 + static_cast<int>(random() % 12);
        // Without UTF-8 the characters stay within 0x20 to 0x7E, since random() % 95 is at most
        // 94.
        const Cell cell{static_cast<unsigned char>(utf8 ? random() % 256 : 0x20 + random() % 95),
                        static_cast<uint8_t>(random() % 16), static_cast<uint8_t>(random() % 8)};
        // A run stops at the right edge: 12 cells from column 75 fill only 75 to 80.
        for (int c = column; c < column + run && c <= 80; ++c) Put(wanted, row, c, cell);
      }
      if (random() % 50 == 0) wanted = Blank();
      if (random() % 60 == 0) renderer.Invalidate();
      const CursorState cursor{1 + static_cast<int>(random() % 25),
                               1 + static_cast<int>(random() % 80), random() % 3 == 0};
      // The terminal is kept across steps, so a changed cell that Update leaves out shows up as a
      // mismatch.
      terminal.Feed(renderer.Update(wanted, cursor));
      ASSERT_TRUE(terminal.Shows(wanted)) << "step " << step << (utf8 ? " utf8" : " ascii");
      ASSERT_EQ(terminal.cursorVisible, cursor.visible);
      // A hidden cursor may rest wherever drawing left it, so its position counts only when
      // visible.
      if (cursor.visible) {
        ASSERT_EQ(terminal.row, cursor.row);
        ASSERT_EQ(terminal.column, cursor.column);
      }
    }
    EXPECT_EQ(terminal.unknownSequences, 0);
    EXPECT_FALSE(terminal.defaultColoursUsed);
  }
}

TEST(Renderer, ControlBytesShowTheirPictures) {
  Renderer renderer(true);
  Grid wanted = Blank();
  Put(wanted, 1, 1, Cell{0x01, 7, 0});
  Put(wanted, 1, 2, Cell{0x1b, 7, 0});
  Put(wanted, 1, 3, Cell{0x00, 7, 0});
  const std::string out = renderer.Update(wanted, {});
  EXPECT_NE(out.find("\u263a\u2190 "), std::string::npos);
}

TEST(Renderer, NothingChangedWritesNothing) {
  Renderer renderer(true);
  const Grid wanted = Blank();
  renderer.Update(wanted, {});
  EXPECT_EQ(renderer.Update(wanted, {}), "");
}

TEST(Renderer, ChangingOneWordsColoursWritesTheLeastThatDoesIt) {
  Renderer renderer(true);
  Grid wanted = Blank();
  for (int c = 10; c <= 12; ++c)
    Put(wanted, 9, c, Cell{static_cast<unsigned char>("/CL"[c - 10]), 15, 0});
  renderer.Update(wanted, {});
  for (int c = 10; c <= 12; ++c)
    Put(wanted, 9, c, Cell{static_cast<unsigned char>("/CL"[c - 10]), 14, 4});
  // The palette numbers swap the red and blue bits for ANSI: 14 is bright 6, which becomes 90 + 3,
  // and 4 becomes 40 + 1.
  EXPECT_EQ(renderer.Update(wanted, {}), "\x1b[9;10H\x1b[93;41m/CL");
}

TEST(Renderer, DirectColourWritesTheVgasValues) {
  Renderer renderer(true, console::ColourMode::Direct);
  Grid wanted = Blank();
  for (int c = 10; c <= 12; ++c)
    Put(wanted, 9, c, Cell{static_cast<unsigned char>("/CL"[c - 10]), 15, 0});
  renderer.Update(wanted, {});
  for (int c = 10; c <= 12; ++c)
    Put(wanted, 9, c, Cell{static_cast<unsigned char>("/CL"[c - 10]), 14, 4});
  EXPECT_EQ(renderer.Update(wanted, {}), "\x1b[9;10H\x1b[38;2;255;255;85;48;2;170;0;0m/CL");
  Put(wanted, 1, 1, Cell{'x', 6, 7});  // brown on light grey
  EXPECT_EQ(renderer.Update(wanted, {}), "\x1b[1H\x1b[38;2;170;85;0;48;2;170;170;170mx");
}

TEST(Renderer, GapsOnOneRowUseCursorForward) {
  Renderer renderer(true);
  Grid wanted = Blank();
  renderer.Update(wanted, {});
  Put(wanted, 3, 5, Cell{'a', 7, 0});
  Put(wanted, 3, 9, Cell{'b', 7, 0});
  // Writing 'a' leaves the cursor in column 6, so 3 forward reaches column 9. Colours 7 on 0 are
  // still in force and are not sent.
  EXPECT_EQ(renderer.Update(wanted, {}), "\x1b[3;5Ha\x1b[3Cb");
}

TEST(Renderer, ShowsTheCursorOnlyWhenAsked) {
  Renderer renderer(true);
  const Grid wanted = Blank();
  renderer.Update(wanted, {});
  EXPECT_EQ(renderer.Update(wanted, {21, 15, true}), "\x1b[21;15H\x1b[?25h");
  EXPECT_EQ(renderer.Update(wanted, {21, 15, false}), "\x1b[?25l");
}

TEST(Renderer, ForgottenStateIsSetAgainButCellsAreNotRepainted) {
  Renderer renderer(true);
  Grid wanted = Blank();
  renderer.Update(wanted, {});
  renderer.ForgetTerminalState();
  Put(wanted, 1, 1, Cell{'x', 7, 0});
  // The hidden cursor and the colours are sent again, though neither changed, but only the new
  // cell is drawn.
  EXPECT_EQ(renderer.Update(wanted, {}), "\x1b[?25l\x1b[1H\x1b[0;37;40mx");
}

}  // namespace
