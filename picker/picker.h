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

constexpr int kEntries = 25;     // placeholders 1-3, switches 4-25
constexpr int kFields = 3;
constexpr int kFirstSwitch = 4;

// Tables numbered from 1; entry 0 is unused. clickRegions and regionCount
// live with the input routines that hit-test them (input.h).
extern std::string fieldLabels[kFields + 1];
extern std::string optionTexts[kEntries + 1];
extern int16_t optionSelected[kEntries + 1];
extern std::string commandLine;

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
