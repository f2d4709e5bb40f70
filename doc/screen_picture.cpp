// Draws pakpick's start-up screen as an SVG picture: the program starts on
// the in-memory terminal and runs until it waits for the first input; the
// cells that terminal then shows are drawn in the VGA text mode's colours
// and its 9x16 character cells.
//
//   screen_picture              the picture on standard output
//   screen_picture --check FILE status 1 unless FILE is that picture
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "console/cp437.h"
#include "console/platform.h"
#include "input/input.h"
#include "picker/picker.h"
#include "tests/support/fake_platform.h"

namespace {

using console::kScreenColumns;
using console::kScreenRows;

constexpr int kCellWidth = 9, kCellHeight = 16;  // the VGA text mode's character box
constexpr int kFontSize = 15;
constexpr int kBaseline = 12;  // from the top of a cell
constexpr int kPaperColour = 0;

// The 16 colours as a VGA shows them, by DOS number.
constexpr const char* kVgaPalette[16] = {
    "#000000", "#0000AA", "#00AA00", "#00AAAA", "#AA0000", "#AA00AA", "#AA5500", "#AAAAAA",
    "#555555", "#5555FF", "#55FF55", "#55FFFF", "#FF5555", "#FF55FF", "#FFFF55", "#FFFFFF"};

// No mouse driver: the registers come back as they went, AX 0 on reset.
// The picture is the same with a mouse, which changes nothing on screen.
void NoMouseDriver(int, const input::Registers& in, input::Registers& out) { out = in; }

testing_support::VtScreen StartUpScreen() {
  testing_support::FakePlatform terminal;
  console::UsePlatform(&terminal);
  input::SetInterruptCall(NoMouseDriver);
  try {
    picker::RunPicker();
  } catch (const testing_support::InputExhausted&) {
    // Waiting for the first key: start-up is over.
  } catch (const testing_support::ProgramExit& exit) {
    std::cerr << "screen_picture: the program ended at start-up, status " << exit.status << "\n";
    std::exit(1);
  }
  testing_support::VtScreen shown = terminal.terminal;
  input::SetInterruptCall(nullptr);
  console::UsePlatform(nullptr);
  return shown;
}

std::string Escaped(std::string_view glyph) {
  if (glyph == "&") return "&amp;";
  if (glyph == "<") return "&lt;";
  if (glyph == ">") return "&gt;";
  return std::string(glyph);
}

std::string Attribute(std::string_view name, int value) {
  return std::string(name) + "=\"" + std::to_string(value) + "\"";
}

// The backgrounds other than the paper, one rectangle for each run of cells.
void DrawBackgrounds(const testing_support::VtScreen& screen, std::ostream& svg) {
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int column = 1; column <= kScreenColumns;) {
      const int colour = screen.At(row, column).bg;
      int end = column;
      while (end <= kScreenColumns && screen.At(row, end).bg == colour) ++end;
      if (colour != kPaperColour)
        svg << "<rect " << Attribute("x", (column - 1) * kCellWidth) << " "
            << Attribute("y", (row - 1) * kCellHeight) << " "
            << Attribute("width", (end - column) * kCellWidth) << " "
            << Attribute("height", kCellHeight) << " fill=\"" << kVgaPalette[colour] << "\"/>\n";
      column = end;
    }
  }
}

// The characters, one text element for each run of one colour; blanks
// between characters of one colour stay in their run. Each run is
// stretched to its cells, so that the columns line up in any font.
void DrawText(const testing_support::VtScreen& screen, std::ostream& svg) {
  for (int row = 1; row <= kScreenRows; ++row) {
    int column = 1;
    while (column <= kScreenColumns) {
      if (screen.At(row, column).ch == ' ') {
        ++column;
        continue;
      }
      const int colour = screen.At(row, column).fg;
      int last = column;  // the last character of the run
      for (int next = column + 1; next <= kScreenColumns; ++next) {
        const console::Cell& cell = screen.At(row, next);
        if (cell.ch == ' ') continue;
        if (cell.fg != colour) break;
        last = next;
      }
      std::string text;
      for (int c = column; c <= last; ++c)
        text += Escaped(console::Cp437ToUtf8(screen.At(row, c).ch));
      svg << "<text " << Attribute("x", (column - 1) * kCellWidth) << " "
          << Attribute("y", (row - 1) * kCellHeight + kBaseline) << " "
          << Attribute("textLength", (last - column + 1) * kCellWidth)
          << " lengthAdjust=\"spacingAndGlyphs\" fill=\"" << kVgaPalette[colour] << "\">" << text
          << "</text>\n";
      column = last + 1;
    }
  }
}

std::string Picture(const testing_support::VtScreen& screen) {
  const int width = kScreenColumns * kCellWidth, height = kScreenRows * kCellHeight;
  std::ostringstream svg;
  svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" " << Attribute("width", width) << " "
      << Attribute("height", height) << " viewBox=\"0 0 " << width << " " << height << "\"\n"
      << "     font-family=\"DejaVu Sans Mono, Menlo, Consolas, monospace\" "
      << Attribute("font-size", kFontSize) << " xml:space=\"preserve\">\n"
      << "<title>pakpick at start-up</title>\n"
      << "<rect " << Attribute("width", width) << " " << Attribute("height", height) << " fill=\""
      << kVgaPalette[kPaperColour] << "\"/>\n";
  DrawBackgrounds(screen, svg);
  DrawText(screen, svg);
  svg << "</svg>\n";
  return svg.str();
}

// The first line where `have` and `want` differ, counted from 1.
int FirstDifferentLine(const std::string& have, const std::string& want) {
  std::istringstream a(have), b(want);
  std::string lineA, lineB;
  for (int line = 1;; ++line) {
    const bool moreA = static_cast<bool>(std::getline(a, lineA));
    const bool moreB = static_cast<bool>(std::getline(b, lineB));
    if (!moreA && !moreB) return 0;
    if (moreA != moreB || lineA != lineB) return line;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string picture = Picture(StartUpScreen());
  if (argc == 1) {
    std::cout << picture;
    return std::cout.flush() ? 0 : 1;
  }
  if (argc != 3 || std::string_view(argv[1]) != "--check") {
    std::cerr << "usage: screen_picture [--check FILE]\n";
    return 2;
  }
  std::ifstream file(argv[2]);
  std::stringstream kept;
  kept << file.rdbuf();
  if (kept.str() == picture) return 0;
  std::cerr << argv[2] << " does not show the start-up screen any more (line "
            << FirstDifferentLine(kept.str(), picture)
            << " differs); draw it again with scripts/screen-picture.sh\n";
  return 1;
}
