// Brings a terminal from the picture it shows to the screen model, writing
// only the cells that differ. A pure function of "shown" and "wanted".
#pragma once

#include <string>

#include "console/colours.h"
#include "console/screen.h"

namespace console {

struct CursorState {
  int row = 1;
  int column = 1;
  bool visible = false;
};

class Renderer {
 public:
  // `colours`: Direct writes the VGA's colours as 24-bit values; the other
  // modes the 16 SGR colour codes.
  explicit Renderer(bool utf8, ColourMode colours = ColourMode::Ansi)
      : utf8_(utf8), direct_(colours == ColourMode::Direct) {}

  // The bytes that make the terminal show `wanted` and the cursor.
  std::string Update(const Grid& wanted, const CursorState& cursor);

  // The terminal's picture is unknown (start, resize, resume): the next
  // update paints every cell.
  void Invalidate();
  // Someone else wrote to the terminal: its pen, cursor place and cursor
  // visibility are unknown, the cells are not.
  void ForgetTerminalState();

  bool Utf8() const { return utf8_; }

 private:
  void MoveTo(std::string& out, int row, int column);
  void SetPen(std::string& out, const Cell& cell);
  void PutGlyph(std::string& out, unsigned char ch);
  void AppendColour(std::string& out, bool foreground, int dos) const;

  bool utf8_;
  bool direct_;
  bool pictureKnown_ = false;
  Grid shown_{};
  int penFg_ = -1, penBg_ = -1;         // -1: unknown
  int termRow_ = -1, termColumn_ = -1;  // -1: unknown
  int cursorVisible_ = -1;              // -1: unknown, else 0 or 1
};

// SGR colour numbers for DOS colours: DOS swaps the red and blue bits of
// the ANSI order.
int AnsiForeground(int dosColour);
int AnsiBackground(int dosColour);

}  // namespace console
