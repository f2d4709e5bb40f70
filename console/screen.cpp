#include "console/screen.h"

#include <algorithm>

namespace console {

namespace {
constexpr unsigned char kBeep = 7, kTab = 9, kLineFeed = 10, kHome = 11, kFormFeed = 12,
                        kReturn = 13, kRight = 28, kLeft = 29, kUp = 30, kDown = 31;
}

void Screen::Clear() {
  cells_.fill(Cell{' ', static_cast<uint8_t>(foreground), static_cast<uint8_t>(background)});
  ++version_;
  row = 1;
  column = 1;
}

void Screen::ScrollUp() {
  ++version_;
  std::copy(cells_.begin() + kScreenColumns, cells_.begin() + kScrollRows * kScreenColumns,
            cells_.begin());
  std::fill(cells_.begin() + (kScrollRows - 1) * kScreenColumns,
            cells_.begin() + kScrollRows * kScreenColumns,
            Cell{' ', static_cast<uint8_t>(foreground), static_cast<uint8_t>(background)});
}

void Screen::LineEnd() {
  column = 1;
  if (row >= kScrollRows) {
    ScrollUp();
    row = kScrollRows;
  } else {
    ++row;
  }
}

// A character written in column 80 sends the cursor on to the next line at
// once, as the DOS console does with text that runs past the right edge.
void Screen::Put(unsigned char ch) {
  cells_[Index(row, column)] =
      Cell{ch, static_cast<uint8_t>(foreground), static_cast<uint8_t>(background)};
  ++version_;
  if (column < kScreenColumns)
    ++column;
  else
    LineEnd();
}

int Screen::Print(std::string_view text) {
  int beeps = 0;
  for (unsigned char ch : text) {
    switch (ch) {
      case kBeep:
        ++beeps;
        break;
      case kTab:
        do Put(' ');
        while ((column - 1) % 8 != 0);
        break;
      case kLineFeed:
      case kReturn:
        LineEnd();
        break;
      case kHome:
        row = 1, column = 1;
        break;
      case kFormFeed:
        Clear();
        break;
      case kRight:
        column = std::min(column + 1, kScreenColumns);
        break;
      case kLeft:
        column = std::max(column - 1, 1);
        break;
      case kUp:
        row = std::max(row - 1, 1);
        break;
      case kDown:
        row = std::min(row + 1, kScreenRows);
        break;
      default:
        Put(ch);
    }
  }
  return beeps;
}

}  // namespace console
