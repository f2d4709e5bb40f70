// The user's own palette, learnt before ours is loaded, so that every way
// out puts back exactly the colours the user had: also those set at run
// time (a theme script), and in terminals without a reset of their own.
// What the terminal answers also shows whether loading a palette works in
// it at all, and whether it answers a status request.
#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "console/session.h"
#include "console/terminal_codes.h"

namespace console::session {

namespace {

// The questions end with the device attributes request, whose answer
// closes the round. A terminal that has sent nothing at all so long after
// answers none of them; one that has begun to answer gets longer.
constexpr int kFirstAnswerWaitMs = 40;
constexpr int kAnswerWaitMs = 300;
// The attributes come right behind the last answer; a terminal that has
// sent all 16 and nothing more so long after does not answer the request.
constexpr int kReplyAfterAnswersMs = 60;
// How far an answer for an entry we loaded may be from what we sent: the
// components go through the terminal's own scaling.
constexpr int kLoadedTolerance = 2;

// "N;COLOUR" (what follows OSC 4;) with N a palette entry 0-15 and COLOUR
// the colour as terminals write it (rgb:R/G/B with 1-4 hex digits each, or
// #hex): the entry, or -1. Nothing else is ever sent back to the terminal.
int ParseAnswer(const std::string& text, std::string& colour) {
  size_t at = 0;
  int entry = 0, digits = 0;
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) && digits < 3)
    entry = entry * 10 + (text[at++] - '0'), ++digits;
  if (digits == 0 || entry > 15 || at >= text.size() || text[at] != ';') return -1;
  colour = text.substr(at + 1);
  const bool rgb = colour.rfind("rgb:", 0) == 0, hash = !colour.empty() && colour[0] == '#';
  if (!rgb && !hash) return -1;
  int groups = 1, inGroup = 0;
  for (size_t i = rgb ? 4 : 1; i < colour.size(); ++i) {
    if (rgb && colour[i] == '/') {
      if (inGroup == 0) return -1;
      ++groups, inGroup = 0;
    } else if (std::isxdigit(static_cast<unsigned char>(colour[i])) && inGroup < 4) {
      ++inGroup;
    } else {
      return -1;
    }
  }
  if (inGroup == 0 || (rgb && groups != 3) || (hash && (colour.size() - 1) % 3 != 0)) return -1;
  return entry;
}

// A component of 1-4 hex digits, scaled to 0-255.
int Component(const std::string& hex) {
  const long value = std::stol(hex, nullptr, 16);
  const long largest = (1L << (4 * hex.size())) - 1;
  return static_cast<int>((value * 255 + largest / 2) / largest);
}

// A colour ParseAnswer accepted, as 8-bit components.
Rgb ColourValue(const std::string& colour) {
  std::string parts[3];
  if (colour[0] == '#') {
    const size_t width = (colour.size() - 1) / 3;
    for (int i = 0; i < 3; ++i) parts[i] = colour.substr(1 + i * width, width);
  } else {
    const size_t first = colour.find('/'), second = colour.find('/', first + 1);
    parts[0] = colour.substr(4, first - 4);
    parts[1] = colour.substr(first + 1, second - first - 1);
    parts[2] = colour.substr(second + 1);
  }
  return {static_cast<uint8_t>(Component(parts[0])), static_cast<uint8_t>(Component(parts[1])),
          static_cast<uint8_t>(Component(parts[2]))};
}

bool Near(int a, int b) { return a - b <= kLoadedTolerance && b - a <= kLoadedTolerance; }

// What one round of questions brought: the first answer for each entry.
struct Answers {
  std::string colour[16];
  int count = 0;
  bool replied = false;     // the status reply came
  bool attributes = false;  // the device attributes came: nothing more will
};

// Writes `bytes`, a status request unless the terminal is known not to
// answer it, and the device attributes request; reads the answers until
// those attributes, or until nothing has come for the first wait, or until
// all 16 are in and nothing follows them, or until the wait is over. Keys typed meanwhile are kept.
Answers Ask(const std::string& bytes) {
  con.platform->Write((con.answersStatus ? bytes + kStatusRequest : bytes) + kAttributesRequest);
  Answers answers;
  const int64_t start = con.platform->NowMs();
  int64_t lastAnswerMs = 0;
  bool anything = false;
  while (!answers.attributes) {
    const int64_t now = con.platform->NowMs();
    int64_t left = start + (anything ? kAnswerWaitMs : kFirstAnswerWaitMs) - now;
    if (answers.count == 16) left = std::min(left, lastAnswerMs + kReplyAfterAnswersMs - now);
    if (left <= 0) break;
    std::vector<InputEvent> events;
    DecodeTerminal(static_cast<int>(left), events, Reading::AllThere);
    for (InputEvent& event : events) {
      if (event.kind == InputEvent::Kind::Key) QueueKey(event);
      if (event.kind != InputEvent::Kind::Key && event.kind != InputEvent::Kind::Mouse)
        anything = true;
      answers.replied |= event.kind == InputEvent::Kind::StatusReply;
      answers.attributes |= event.kind == InputEvent::Kind::DeviceAttributes;
      if (event.kind != InputEvent::Kind::PaletteAnswer) continue;
      std::string colour;
      const int entry = ParseAnswer(event.key, colour);
      if (entry >= 0 && answers.colour[entry].empty()) {  // a second answer for it is no news
        answers.colour[entry] = colour;
        ++answers.count;
        lastAnswerMs = con.platform->NowMs();
      }
    }
  }
  return answers;
}

// The user's entries that answered, behind the terminal's own reset.
void MakeRestore() {
  std::string restore = con.ownReset;
  for (int entry = 0; entry < 16; ++entry)
    if (!con.usersPalette[entry].empty())
      restore += "\x1b]4;" + std::to_string(entry) + ";" + con.usersPalette[entry] + "\x1b\\";
  con.colours.resetPalette = restore;
}

// Whether every entry that answered after our palette was loaded shows
// the VGA's colour: a terminal that takes the queries but not what it is
// sent answers with its own colours still.
bool ShowsLoadedPalette(const Answers& answers) {
  for (int entry = 0; entry < 16; ++entry) {
    if (answers.colour[entry].empty()) continue;
    const Rgb got = ColourValue(answers.colour[entry]);
    const Rgb want = kVgaColours[AnsiIndex(entry)];  // AnsiIndex is its own inverse
    if (!Near(got.r, want.r) || !Near(got.g, want.g) || !Near(got.b, want.b)) return false;
  }
  return true;
}

// The palette is not the way: 24-bit colour where the terminal has it,
// else its own colours; the palette is left alone.
void LeavePaletteAlone() {
  con.colours.mode = con.colours.directColour ? ColourMode::Direct : ColourMode::Ansi;
  con.colours.loadPalette.clear();
  con.colours.resetPalette.clear();
  con.awaitingLateAnswers = false;
}

}  // namespace

void LearnUsersPalette() {
  if (con.colours.queryPalette.empty()) {
    // Without a question whose answer shows it, the reply is waited for
    // at the first handover.
    return;
  }
  const Answers users = Ask(con.colours.queryPalette);
  con.answersStatus = users.replied;
  con.ownReset = con.colours.resetPalette;
  for (int entry = 0; entry < 16; ++entry) con.usersPalette[entry] = users.colour[entry];
  MakeRestore();
  // Answers still on their way when the wait ended are the user's too.
  con.awaitingLateAnswers = !users.attributes && !users.replied && users.count < 16;
  const bool canRestore = !con.ownReset.empty() || users.count == 16;
  if (users.count == 0 && con.colours.directColour) {
    // Nothing to tell its palette by: left as the user has it.
    LeavePaletteAlone();
  } else if (!canRestore) {
    LeavePaletteAlone();
  } else if (users.count > 0 && (users.attributes || users.replied || users.count == 16)) {
    // Loaded and asked again: the answers show whether it took.
    const Answers loaded = Ask(con.colours.loadPalette + con.colours.queryPalette);
    if (loaded.count > 0 && !ShowsLoadedPalette(loaded)) {
      con.platform->Write(con.colours.resetPalette);
      LeavePaletteAlone();
    }
  }
  con.renderer = Renderer(con.platform->Utf8(), con.colours.mode);
}

void LateAnswersOver() { con.awaitingLateAnswers = false; }

void TakeLateAnswer(const std::string& text) {
  if (!con.awaitingLateAnswers) return;
  std::string colour;
  const int entry = ParseAnswer(text, colour);
  if (entry < 0 || !con.usersPalette[entry].empty()) return;
  con.usersPalette[entry] = colour;
  MakeRestore();
  UpdateEmergencyRestore();
}

}  // namespace console::session
