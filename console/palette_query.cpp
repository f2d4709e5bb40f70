// The user's own palette, learnt before ours is loaded, so that every way
// out puts back exactly the colours the user had: also those set at run
// time (a theme script), and in terminals without a reset of their own.
#include <cctype>
#include <string>
#include <vector>

#include "console/session.h"
#include "console/terminal_codes.h"

namespace console::session {

namespace {

// The terminal answers at once; this bounds only one that never does.
constexpr int kAnswerWaitMs = 300;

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

}  // namespace

void LearnUsersPalette() {
  if (con.colours.queryPalette.empty()) return;
  con.platform->Write(con.colours.queryPalette + kStatusRequest);
  std::string answered[16];
  int answers = 0;
  const int64_t deadline = con.platform->NowMs() + kAnswerWaitMs;
  // Every answer comes before the status reply; keys typed meanwhile are
  // kept for later.
  for (bool replied = false; !replied;) {
    const int64_t left = deadline - con.platform->NowMs();
    if (left <= 0) break;
    std::vector<InputEvent> events;
    DecodeTerminal(static_cast<int>(left), events, Reading::AllThere);
    for (InputEvent& event : events) {
      if (event.kind == InputEvent::Kind::Key) QueueKey(event);
      replied |= event.kind == InputEvent::Kind::StatusReply;
      if (event.kind != InputEvent::Kind::PaletteAnswer) continue;
      std::string colour;
      const int entry = ParseAnswer(event.key, colour);
      if (entry >= 0 && answered[entry].empty()) {  // a second answer for it is no news
        answered[entry] = colour;
        ++answers;
      }
    }
  }
  std::string restore = con.colours.resetPalette;
  for (int entry = 0; entry < 16; ++entry)
    if (!answered[entry].empty())
      restore += "\x1b]4;" + std::to_string(entry) + ";" + answered[entry] + "\x1b\\";
  if (con.colours.resetPalette.empty() && answers < 16) {
    // Without a reset of its own, the palette is ours only if every entry
    // can be put back; else the terminal keeps its colours.
    con.colours.loadPalette.clear();
    restore.clear();
  }
  con.colours.resetPalette = restore;
}

}  // namespace console::session
