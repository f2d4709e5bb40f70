// The main program: start-up, the event loop, the field editor, composing
// the command line, and the error trap.
#include "picker/picker.h"

#include "console/console.h"
#include "input/input.h"

namespace picker {

using input::clickRegions;
using input::regionCount;

PickerTables tables;

namespace {

constexpr std::string_view kPromptBar = " Right-Click to Process:     ESC to Exit ";
constexpr int kFieldColumn = 15;
constexpr int kFieldLength = 12;
constexpr int kHintField = 2;
// Field f is edited on row kRowBeforeFields + f (rows 21-23), its label
// printed with kLabelBlanks blanks behind it, cut to the field's line.
constexpr int kRowBeforeFields = 20;
constexpr size_t kLabelBlanks = 11;
constexpr size_t kFieldLineWidth = kFieldColumn - 1 + kFieldLength;
constexpr int kPromptRow = 24, kPromptColumn = 20;

struct Tone {
  int hertz, ticks;
};
constexpr Tone kHintTone{3000, 2};    // the hint field has nothing to edit
constexpr Tone kRefusalTone{110, 3};  // a field left without text, or a run-time error
constexpr double kHintSeconds = 2;    // how long the hint stays up
// The event loop waits for a single key or click, echoing nothing.
constexpr int16_t kOneKey = 1;
// The pointer starts out of the way, at the screen's bottom right.
constexpr int16_t kPointerStartY = 192, kPointerStartX = 640;

void Use(Colours colours) { console::SetColors(colours.foreground, colours.background); }
void Sound(Tone tone) { console::PlayTone(tone.hertz, tone.ticks); }

struct Entry {
  input::ClickRegion region;
  const char* text;
};

// Entry i: the screen place of option text i; clicking it gives code -i.
constexpr Entry kEntryTable[kEntries] = {
    {{1, 1, 21, 30, -1}, " "},     {{1, 1, 33, 41, -2}, " "},     {{1, 1, 44, 65, -3}, " "},
    {{1, 7, 3, 4, -4}, "/A"},      {{1, 8, 3, 4, -5}, "/C"},      {{1, 9, 10, 12, -6}, "/CL"},
    {{1, 9, 23, 25, -7}, "/CP"},   {{1, 9, 37, 39, -8}, "/CD"},   {{1, 9, 49, 51, -9}, "/CU"},
    {{1, 10, 10, 12, -10}, "/CX"}, {{1, 10, 23, 25, -11}, "/CS"}, {{1, 10, 37, 39, -12}, "/CA"},
    {{1, 10, 49, 51, -13}, "/CT"}, {{1, 10, 65, 67, -14}, "/CE"}, {{1, 11, 3, 4, -15}, "/U"},
    {{1, 12, 3, 4, -16}, "/M"},    {{1, 13, 3, 4, -17}, "/E"},    {{1, 17, 3, 4, -18}, "/D"},
    {{1, 18, 3, 4, -19}, "/N"},    {{1, 19, 3, 4, -20}, "/S"},    {{1, 17, 37, 38, -21}, "/T"},
    {{1, 18, 37, 38, -22}, "/L"},  {{1, 19, 37, 38, -23}, "/P"},  {{1, 20, 37, 38, -24}, "/V"},
    {{1, 22, 37, 38, -25}, "/R"},
};

constexpr const char* kFieldLabelTexts[kFields] = {
    "Filespec: ", "Click Options Above: ", "ReDirect: "};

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
  Use(kPromptBarColours);
  console::MoveCursor(kPromptRow, kPromptColumn);
  console::PrintText(kPromptBar);
  Use(kNormalColours);
}

}  // namespace

void LoadTables() {
  // As at program start; lets a second run in one process start afresh.
  tables = PickerTables{};
  regionCount = kEntries;
  for (int i = 1; i <= kEntries; ++i) clickRegions[i] = kEntryTable[i - 1].region;
  for (int f = 1; f <= kFields; ++f) tables.fieldLabels[f] = kFieldLabelTexts[f - 1];
  for (int i = 1; i <= kEntries; ++i) tables.optionTexts[i] = kEntryTable[i - 1].text;
}

void ComposeCommand() {
  tables.commandLine = std::string(kCheckerProgram) + " ";
  if (!Trimmed(tables.optionTexts[1]).empty()) tables.commandLine += tables.optionTexts[1] + " ";
  for (int i = kFirstSwitch; i <= kEntries; ++i)
    if (tables.optionSelected[i] == 1) tables.commandLine += tables.optionTexts[i] + " ";
  if (!Trimmed(tables.optionTexts[3]).empty()) tables.commandLine += " > " + tables.optionTexts[3];
  PaintOptions();
}

void PaintOptions() {
  for (int i = kFirstSwitch; i <= kEntries; ++i) {
    console::MoveCursor(clickRegions[i].row, clickRegions[i].firstColumn);
    Use(tables.optionSelected[i] == 0 ? kSwitchColours : kSelectedSwitchColours);
    console::PrintText(tables.optionTexts[i]);
  }
  Use(kNormalColours);
}

void EditField(int field) {
  const int row = kRowBeforeFields + field;
  for (;;) {
    Use(kFieldEditorColours);
    console::MoveCursor(row, 1);
    console::PrintText(Padded(tables.fieldLabels[field], kLabelBlanks, kFieldLineWidth));
    if (field == kHintField) {
      Sound(kHintTone);
      console::Pause(kHintSeconds);
      Use(kNormalColours);
      console::MoveCursor(row, 1);
      console::PrintText(std::string(tables.fieldLabels[field].size() + kFieldLength, ' '));
      return;
    }
    console::MoveCursor(row, kFieldColumn);
    console::PrintLine(std::string(kFieldLength, '_'));
    std::string text;
    int16_t code = 0;
    input::ReadInput(static_cast<int16_t>(row), kFieldColumn, kFieldLength, text, code, 0);
    if (code != input::kTextAccepted) {
      Sound(kRefusalTone);
      continue;
    }
    tables.optionTexts[field] = text;
    console::MoveCursor(row, kFieldColumn);
    if (Trimmed(text).empty()) {
      Use(kNormalColours);
      console::MoveCursor(row, 1);
      console::PrintText(std::string(kFieldLineWidth, ' '));
    } else {
      console::PrintText(Padded(text, kFieldLength, kFieldLength));
    }
    Use(kNormalColours);
    return;
  }
}

void ErrorTrap(int number, int line) {
  console::PrintNumber(number, console::NumberEnding::NextZone);
  console::PrintNumber(line, console::NumberEnding::LineEnd);
  Sound(kRefusalTone);
  console::StopProgram();
}

void RunPicker() {
  console::ArmErrorTrap(ErrorTrap);
  console::ClearScreen();
  input::MouseReset();
  if (input::MouseState.present != 0) input::MouseSetPosition(kPointerStartY, kPointerStartX);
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
    input::ReadInput(input::kNoEcho, input::kNoEcho, kOneKey, text, code, kHelpScreen);
    if (code == input::kEnterCode) {
      console::RunShellCommand(tables.commandLine);
      console::EndProgram();
    }
    if (code == input::kEscCode) console::EndProgram();
    if (code >= 0) continue;
    if (code >= -kFields) {
      EditField(-code);
    } else if (code >= -kEntries) {
      tables.optionSelected[-code] = tables.optionSelected[-code] == 0 ? 1 : 0;
    } else {
      continue;
    }
    ComposeCommand();
  }
}

}  // namespace picker
