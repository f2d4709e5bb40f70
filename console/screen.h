// The screen model: 80x25 cells, a cursor and the current colours, with the
// console's printing rules. Plain values; nothing here touches a terminal.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace console {

struct Cell {
  unsigned char ch = ' ';  // a byte of code page 437
  uint8_t fg = 7;          // 0-15
  uint8_t bg = 0;          // 0-7
  bool operator==(const Cell&) const = default;
};

constexpr int kScreenRows = 25;
constexpr int kScreenColumns = 80;
// Line ends scroll rows 1 to 24; row 25 stays where it is.
constexpr int kScrollRows = 24;

using Grid = std::array<Cell, kScreenRows * kScreenColumns>;

class Screen {
 public:
  Screen() { Clear(); }

  // 25 blank rows in the current colours, cursor at row 1, column 1.
  void Clear();
  // Prints at the cursor, acting on the control codes; returns how many
  // beeps (code 7) the text asked for.
  int Print(std::string_view text);
  // Column 1 of the next row; from row 24 or 25, rows 1-24 scroll up and
  // the cursor goes to row 24.
  void LineEnd();

  const Cell& At(int row, int column) const { return cells_[Index(row, column)]; }
  const Grid& Cells() const { return cells_; }
  // Goes up whenever a cell changes, so that an unchanged screen costs
  // nothing to bring up to date.
  uint64_t Version() const { return version_; }

  int row = 1;
  int column = 1;
  int foreground = 7;
  int background = 0;

 private:
  static int Index(int row, int column) { return (row - 1) * kScreenColumns + (column - 1); }
  void Put(unsigned char ch);
  void ScrollUp();

  Grid cells_{};
  uint64_t version_ = 0;
};

}  // namespace console
