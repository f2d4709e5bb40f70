// The option picker: the help screen, the switches and fields over it, the
// event loop, and composing and running the checker's command line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace picker {

// The program the picker composes commands for, and the module name of
// the picker's run-time error reports.
constexpr const char* kCheckerProgram = "PAKSCOUT";
constexpr const char* kModuleName = "PICKMAIN";

// The screen's colours, foreground on background; the tests name them too.
struct Colours {
  int16_t foreground, background;
};
constexpr Colours kNormalColours{7, 0};
constexpr Colours kSwitchColours{15, 0};
constexpr Colours kSelectedSwitchColours{14, 4};
constexpr Colours kFieldEditorColours{14, 1};
constexpr Colours kPromptBarColours{4, 7};
// The usage line: braced words bright white, the rest in the normal colour.
constexpr int16_t kUsageHighlight = 15;

// The number of the help screen in the click regions.
constexpr int16_t kHelpScreen = 1;

constexpr int kEntries = 25;  // placeholders 1-3, switches 4-25
constexpr int kFields = 3;
constexpr int kFirstSwitch = 4;

// Tables numbered from 1; entry 0 is unused. clickRegions and regionCount
// live with the input routines that hit-test them (input.h).
struct PickerTables {
  std::string fieldLabels[kFields + 1];
  std::string optionTexts[kEntries + 1];
  int16_t optionSelected[kEntries + 1] = {};
  std::string commandLine;
};
// The picker's state; LoadTables sets all of it afresh.
extern PickerTables tables;

// Help screen.
void ShowUsage();
void PrintBraced(int16_t highlight, std::string_view text, int16_t normal);

// Main program.
void LoadTables();
void ComposeCommand();
void PaintOptions();
void EditField(int field);
void ErrorTrap(int number, int line);
// Start-up and the event loop; ends the program, never returns.
[[noreturn]] void RunPicker();

}  // namespace picker
