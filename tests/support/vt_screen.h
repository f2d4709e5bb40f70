// A small terminal: interprets the sequences the console sends and keeps
// the 80x25 picture they make, so tests can compare it with the model.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "console/colours.h"
#include "console/screen.h"

namespace testing_support {

class VtScreen {
 public:
  VtScreen();
  void Feed(std::string_view bytes);

  const console::Cell& At(int row, int column) const {
    return cells_[(row - 1) * console::kScreenColumns + (column - 1)];
  }
  // The picture in the model's terms; NUL cells compare as blanks.
  bool Shows(const console::Grid& grid) const;
  // The terminal's own colours are in force again (SGR 0 came last).
  bool PenIsDefault() const { return fg_ < 0 && bg_ < 0; }

  int row = 1, column = 1;
  bool cursorVisible = true;
  bool autowrap = true;
  bool mouseButtons = false;    // ?1000
  bool mouseSgr = false;        // ?1006
  bool bracketedPaste = false;  // ?2004
  int bells = 0;
  int unknownSequences = 0;
  bool defaultColoursUsed = false;  // a cell written with SGR 0's colours
  // OSC 4 entries set since the last OSC 104 (which resets them all): the
  // terminal's palette entry n (ANSI order) shows this colour.
  std::map<int, console::Rgb> palette;
  int paletteResets = 0;
  int paletteQueries = 0;     // OSC 4 ; n ; ?
  int statusRequests = 0;     // CSI 5 n, which a terminal answers with CSI 0 n
  int attributeRequests = 0;  // CSI c

 private:
  void Sequence(std::string_view params, char final);
  void Sgr(std::string_view params);
  void Glyph(unsigned char cp437);
  void Osc(std::string_view text);

  console::Grid cells_{};
  int fg_ = -1, bg_ = -1;  // -1: the terminal's default colour
  std::string pending_;    // an unfinished sequence or UTF-8 character
};

}  // namespace testing_support
