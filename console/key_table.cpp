#include "console/key_table.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace console::keys {
namespace {

template <typename Key>
struct Entry {
  Key key;
  Press press;
};
using FinalByte = Entry<char>;
using TildeNumber = Entry<int>;

constexpr FinalByte kCsiFinals[] = {
    {'A', {Named::Up}},
    {'B', {Named::Down}},
    {'C', {Named::Right}},
    {'D', {Named::Left}},
    {'H', {Named::Home}},
    {'F', {Named::End}},
    {'P', {Named::F1}},
    {'Q', {Named::F2}},
    {'R', {Named::F3}},
    {'S', {Named::F4}},
    {'Z', {Named::ShiftTab}},
    // rxvt: Shift-arrows.
    {'a', {Named::Up, kShift}},
    {'b', {Named::Down, kShift}},
    {'c', {Named::Right, kShift}},
    {'d', {Named::Left, kShift}},
};

constexpr FinalByte kSs3Finals[] = {
    {'A', {Named::Up}},
    {'B', {Named::Down}},
    {'C', {Named::Right}},
    {'D', {Named::Left}},
    {'H', {Named::Home}},
    {'F', {Named::End}},
    {'P', {Named::F1}},
    {'Q', {Named::F2}},
    {'R', {Named::F3}},
    {'S', {Named::F4}},
    // rxvt: Ctrl-arrows.
    {'a', {Named::Up, kCtrl}},
    {'b', {Named::Down, kCtrl}},
    {'c', {Named::Right, kCtrl}},
    {'d', {Named::Left, kCtrl}},
};

constexpr FinalByte kLinuxConsoleFinals[] = {
    {'A', {Named::F1}}, {'B', {Named::F2}}, {'C', {Named::F3}},
    {'D', {Named::F4}}, {'E', {Named::F5}},
};

constexpr TildeNumber kTildeNumbers[] = {
    {1, {Named::Home}},
    {2, {Named::Insert}},
    {3, {Named::Delete}},
    {4, {Named::End}},
    {5, {Named::PageUp}},
    {6, {Named::PageDown}},
    {7, {Named::Home}},
    {8, {Named::End}},  // rxvt
    {11, {Named::F1}},
    {12, {Named::F2}},
    {13, {Named::F3}},
    {14, {Named::F4}},
    {15, {Named::F5}},
    {17, {Named::F6}},
    {18, {Named::F7}},
    {19, {Named::F8}},
    {20, {Named::F9}},
    {21, {Named::F10}},
    {23, {Named::F11}},
    {24, {Named::F12}},
    // rxvt's Shift-F3..F10 (its Shift-F1/F2 are the same bytes as F11/F12).
    // The Linux console sends these numbers for Shift-F1..F8; rxvt wins.
    {25, {Named::F3, kShift}},
    {26, {Named::F4, kShift}},
    {28, {Named::F5, kShift}},
    {29, {Named::F6, kShift}},
    {31, {Named::F7, kShift}},
    {32, {Named::F8, kShift}},
    {33, {Named::F9, kShift}},
    {34, {Named::F10, kShift}},
};

// Scan codes with no modifier, Shift, Ctrl and Alt; 0 where DOS has none.
struct DosCodes {
  unsigned char plain, shift, ctrl, alt;
};

constexpr std::array<DosCodes, 23> kDosCodes = {{
    {59, 84, 94, 104},  {60, 85, 95, 105},    {61, 86, 96, 106},   // F1-F3
    {62, 87, 97, 107},  {63, 88, 98, 108},    {64, 89, 99, 109},   // F4-F6
    {65, 90, 100, 110}, {66, 91, 101, 111},   {67, 92, 102, 112},  // F7-F9
    {68, 93, 103, 113}, {133, 135, 137, 139}, {134, 136, 138, 140},
    {72, 72, 141, 152}, {80, 80, 145, 160},  // Up, Down
    {77, 77, 116, 157}, {75, 75, 115, 155},  // Right, Left
    {71, 71, 119, 151}, {79, 79, 117, 159},  // Home, End
    {73, 73, 132, 153}, {81, 81, 118, 161},  // PgUp, PgDn
    {82, 82, 146, 162}, {83, 83, 147, 163},  // Ins, Del
    {15, 15, 0, 0},                          // Shift-Tab
}};

// Alt-letter scan codes follow the keyboard rows.
constexpr std::string_view kLetterRows[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
constexpr int kLetterRowFirstScan[] = {16, 30, 44};

template <typename Key, std::size_t N>
std::optional<Press> Find(const Entry<Key> (&table)[N], Key key) {
  for (const auto& entry : table) {
    if (entry.key == key) return entry.press;
  }
  return std::nullopt;
}

}  // namespace

std::string Extended(int scan) { return std::string{'\0', static_cast<char>(scan)}; }

std::optional<Press> FromCsiFinal(char final) { return Find(kCsiFinals, final); }
std::optional<Press> FromSs3Final(char final) { return Find(kSs3Finals, final); }
std::optional<Press> FromTildeNumber(int number) { return Find(kTildeNumbers, number); }
std::optional<Press> FromLinuxConsoleFinal(char final) { return Find(kLinuxConsoleFinals, final); }

std::string DosKey(Press press) {
  const DosCodes& codes = kDosCodes[static_cast<int>(press.key)];
  unsigned char scan = codes.plain;
  if (press.modifiers & kAlt) {
    scan = codes.alt;
  } else if (press.modifiers & kCtrl) {
    scan = codes.ctrl;
  } else if (press.modifiers & kShift) {
    scan = codes.shift;
  }
  if (scan == 0) return {};
  return Extended(scan);
}

int AltScanCode(unsigned char c) {
  if (c >= '1' && c <= '9') return 120 + (c - '1');
  if (c == '0') return 129;
  if (c == '-') return 130;
  if (c == '=') return 131;
  const char upper = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  for (int row = 0; row < 3; ++row) {
    const auto column = kLetterRows[row].find(upper);
    if (column != std::string_view::npos) {
      return kLetterRowFirstScan[row] + static_cast<int>(column);
    }
  }
  return -1;
}

}  // namespace console::keys
