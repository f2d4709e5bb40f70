// The main program: start-up, the event loop, the field editor, composing
// the command line, and the error trap.
#include "picker/picker.h"

#include "console/console.h"
#include "input/input.h"

namespace picker {

using input::clickRegions;
using input::regionCount;

std::string fieldLabels[kFields + 1];
std::string optionTexts[kEntries + 1];
int16_t optionSelected[kEntries + 1];
std::string commandLine;

namespace {

constexpr std::string_view kCheckerName = "PAKSCOUT ";
constexpr std::string_view kPromptBar = " Right-Click to Process:     ESC to Exit ";
constexpr int kFieldColumn = 15;
constexpr int kFieldLength = 12;
constexpr int kHintField = 2;

struct Entry {
  input::ClickRegion region;
  const char* text;
};

// Entry i: the screen place of option text i; clicking it gives code -i.
constexpr Entry kEntryTable[kEntries] = {
    {{1, 1, 21, 30, -1}, " "},    {{1, 1, 33, 41, -2}, " "},    {{1, 1, 44, 65, -3}, " "},
    {{1, 7, 3, 4, -4}, "/A"},     {{1, 8, 3, 4, -5}, "/C"},     {{1, 9, 10, 12, -6}, "/CL"},
    {{1, 9, 23, 25, -7}, "/CP"},  {{1, 9, 37, 39, -8}, "/CD"},  {{1, 9, 49, 51, -9}, "/CU"},
    {{1, 10, 10, 12, -10}, "/CX"}, {{1, 10, 23, 25, -11}, "/CS"}, {{1, 10, 37, 39, -12}, "/CA"},
    {{1, 10, 49, 51, -13}, "/CT"}, {{1, 10, 65, 67, -14}, "/CE"}, {{1, 11, 3, 4, -15}, "/U"},
    {{1, 12, 3, 4, -16}, "/M"},   {{1, 13, 3, 4, -17}, "/E"},   {{1, 17, 3, 4, -18}, "/D"},
    {{1, 18, 3, 4, -19}, "/N"},   {{1, 19, 3, 4, -20}, "/S"},   {{1, 17, 37, 38, -21}, "/T"},
    {{1, 18, 37, 38, -22}, "/L"}, {{1, 19, 37, 38, -23}, "/P"}, {{1, 20, 37, 38, -24}, "/V"},
    {{1, 22, 37, 38, -25}, "/R"},
};

constexpr const char* kFieldLabelTexts[kFields] = {"Filespec: ", "Click Options Above: ",
                                                   "ReDirect: "};

std::string_view Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// `text` followed by `blanks` blanks, cut to `width` characters.
std::string Padded(std::string_view text, size_t blanks, size_t width) {
  std::string padded(text);
  padded.append(blanks, ' ');
  return padded.substr(0, width);
}

void PaintPromptBar() {
  console::SetColors(4, 7);
  console::MoveCursor(24, 20);
  console::PrintText(kPromptBar);
  console::SetColors(7, 0);
}

}  // namespace

void LoadTables() {
  regionCount = kEntries;
  for (int i = 1; i <= kEntries; ++i) clickRegions[i] = kEntryTable[i - 1].region;
  for (int f = 1; f <= kFields; ++f) fieldLabels[f] = kFieldLabelTexts[f - 1];
  for (int i = 1; i <= kEntries; ++i) optionTexts[i] = kEntryTable[i - 1].text;
  // As at program start; lets a second run in one process start afresh.
  for (int16_t& selected : optionSelected) selected = 0;
  commandLine.clear();
}

void ComposeCommand() {
  commandLine = kCheckerName;
  if (!Trimmed(optionTexts[1]).empty()) commandLine += optionTexts[1] + " ";
  for (int i = kFirstSwitch; i <= kEntries; ++i)
    if (optionSelected[i] == 1) commandLine += optionTexts[i] + " ";
  if (!Trimmed(optionTexts[3]).empty()) commandLine += " > " + optionTexts[3];
  PaintOptions();
}

void PaintOptions() {
  for (int i = kFirstSwitch; i <= kEntries; ++i) {
    console::MoveCursor(clickRegions[i].row, clickRegions[i].firstColumn);
    if (optionSelected[i] == 0)
      console::SetColors(15, 0);
    else
      console::SetColors(14, 4);
    console::PrintText(optionTexts[i]);
  }
  console::SetColors(7, 0);
}

void EditField(int field) {
  const int row = field + 20;
  for (;;) {
    console::SetColors(14, 1);
    console::MoveCursor(row, 1);
    console::PrintText(Padded(fieldLabels[field], 11, 26));
    if (field == kHintField) {
      console::PlayTone(3000, 2);
      console::Pause(2);
      console::SetColors(7, 0);
      console::MoveCursor(row, 1);
      console::PrintText(std::string(fieldLabels[field].size() + kFieldLength, ' '));
      return;
    }
    console::MoveCursor(row, kFieldColumn);
    console::PrintLine(std::string(kFieldLength, '_'));
    std::string text;
    int16_t code = 0;
    input::ReadInput(static_cast<int16_t>(row), kFieldColumn, kFieldLength, text, code, 0);
    if (code != 1) {
      console::PlayTone(110, 3);
      continue;
    }
    optionTexts[field] = text;
    console::MoveCursor(row, kFieldColumn);
    if (Trimmed(text).empty()) {
      console::SetColors(7, 0);
      console::MoveCursor(row, 1);
      console::PrintText(std::string(26, ' '));
    } else {
      console::PrintText(Padded(text, kFieldLength, kFieldLength));
    }
    console::SetColors(7, 0);
    return;
  }
}

void ErrorTrap(int number, int line) {
  console::PrintNumber(number, console::NumberEnding::NextZone);
  console::PrintNumber(line, console::NumberEnding::LineEnd);
  console::PlayTone(110, 3);
  console::StopProgram();
}

void RunPicker() {
  console::ArmErrorTrap(ErrorTrap);
  console::ClearScreen();
  input::MouseReset();
  if (input::MouseState.present != 0) input::MouseSetPosition(192, 640);
  input::MouseShow();
  LoadTables();
  ShowUsage();
  // The command line is composed already here (which paints the switches),
  // so that Enter before any change runs the checker with its defaults.
  ComposeCommand();
  PaintPromptBar();

  for (;;) {
    std::string text;
    int16_t code = 0;
    input::ReadInput(0, 0, 1, text, code, 1);
    if (code == 13) {
      console::RunShellCommand(commandLine);
      console::EndProgram();
    }
    if (code == 27) console::EndProgram();
    if (code >= 0) continue;
    if (code >= -kFields) {
      EditField(-code);
    } else if (code >= -kEntries) {
      optionSelected[-code] = optionSelected[-code] == 0 ? 1 : 0;
    } else {
      continue;
    }
    ComposeCommand();
  }
}

}  // namespace picker
