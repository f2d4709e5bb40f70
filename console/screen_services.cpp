// The printing services over the screen model.
#include <string>

#include "console/console.h"
#include "console/session.h"

namespace console {
namespace session {

void CheckRange(long value, long low, long high) {
  if (value < low || value > high) RaiseError(kIllegalFunctionCall);
}

void PrintTextNow(std::string_view text) {
  const int beeps = con.screen.Print(text);
  for (int i = 0; i < beeps; ++i) PlayTone(800, 4);
}

void PrintWithNewLine(std::string_view text) {
  PrintTextNow(text);
  con.screen.LineEnd();
}

}  // namespace session

using namespace session;

void ClearScreen() { con.screen.Clear(); }

void MoveCursor(int row, int column) {
  CheckRange(row, 1, kScreenRows);
  CheckRange(column, 1, kScreenColumns);
  con.screen.row = row;
  con.screen.column = column;
}

void SetColors(int foreground) {
  CheckRange(foreground, 0, 15);
  con.screen.foreground = foreground;
}

void SetColors(int foreground, int background) {
  CheckRange(foreground, 0, 15);
  CheckRange(background, 0, 7);
  con.screen.foreground = foreground;
  con.screen.background = background;
}

void PrintText(std::string_view text) { PrintTextNow(text); }

void PrintLine(std::string_view text) { PrintWithNewLine(text); }

void PrintNumber(long value, NumberEnding ending) {
  std::string text = value < 0 ? "-" : " ";
  text += std::to_string(value < 0 ? -value : value);
  text += ' ';
  PrintTextNow(text);
  Screen& s = con.screen;
  if (ending == NumberEnding::LineEnd) {
    s.LineEnd();
    return;
  }
  // Print zones start every 14 columns; a zone with under 14 columns left
  // on the line is no zone, and the line ends instead.
  if (s.column == 1) return;
  const int nextZone = ((s.column - 2) / 14 + 1) * 14 + 1;
  if (kScreenColumns - nextZone + 1 < 14)
    s.LineEnd();
  else
    s.column = nextZone;
}

int CursorColumn() { return con.screen.column; }

int CursorRow() { return con.screen.row; }

}  // namespace console
