// Handing the terminal to a command with the mouse quiet: the release of the
// button that ran it, and any report the terminal sent before it read
// "reporting off", would otherwise reach the command as typed input.
#include "console/cp437.h"
#include "console/session.h"
#include "console/terminal_codes.h"

namespace console::session {

namespace {

// How long a release, and then the answer to the status request, may take.
// A terminal sends the release within a click's length, and the answer as
// soon as it has read the request; this bounds only a terminal that never
// does.
constexpr int kSettleMs = 400;

enum class Sequence { None, Key, Mouse, StatusReply, Other };

// Reads one byte at a time until the bytes make one whole key, report or
// other sequence, so that nothing behind it is taken from the terminal.
// Keys go to `typedAhead` as the bytes that made them, not to the queue.
Sequence ReadOneSequence(int64_t deadlineMs, std::string& typedAhead) {
  std::string raw;
  for (;;) {
    const int64_t now = con.platform->NowMs();
    if (now >= deadlineMs) return Sequence::None;
    int64_t wait = deadlineMs - now;
    if (con.decoder.Pending()) {
      const int64_t escLeft = con.decoder.EscWaitMs() - (now - con.lastByteMs);
      if (escLeft < wait) wait = escLeft > 0 ? escLeft : 0;
    }
    const std::string byte = con.platform->ReadByte(static_cast<int>(wait));
    HandleHappenings();
    std::vector<InputEvent> events;
    const uint64_t keysBefore = con.decoder.KeysDown();
    if (!byte.empty()) {
      raw += byte;
      con.lastByteMs = con.platform->NowMs();
      con.decoder.Feed(byte, events);
    } else if (con.decoder.Pending()) {
      con.decoder.Elapsed(static_cast<int>(con.platform->NowMs() - con.lastByteMs), events);
    }
    if (con.decoder.Pending() || raw.empty()) continue;
    Sequence what = raw == kStatusReply ? Sequence::StatusReply : Sequence::Other;
    for (const InputEvent& event : events) {
      if (event.kind == InputEvent::Kind::Mouse) {
        TrackButtons(event.mouse);
        what = Sequence::Mouse;
      }
    }
    if (what == Sequence::Other && con.decoder.KeysDown() != keysBefore) {
      typedAhead += raw;
      what = Sequence::Key;
    }
    return what;
  }
}

// A decoded key as the terminal would send it again; extended keys, whose
// sequences differ from terminal to terminal, are not given back.
std::string KeyBytes(const std::string& key) {
  if (key.size() != 1) return {};
  const auto c = static_cast<unsigned char>(key[0]);
  if (c == 8) return "\x7f";  // the decoder made DEL, what terminals send, 8
  if (c >= 0x80 && con.renderer.Utf8()) return std::string(Cp437ToUtf8(c));
  return key;
}

}  // namespace

std::string SettleMouseForHandover() {
  std::string typedAhead;
  for (const Console::QueuedKey& queued : con.keys) typedAhead += KeyBytes(queued.key);
  con.keys.clear();
  if (!con.mouseReporting) return typedAhead;
  const int64_t deadline = con.platform->NowMs() + kSettleMs;
  while (con.buttonsDown != 0 && ReadOneSequence(deadline, typedAhead) != Sequence::None) {
  }
  // The answer to a status request comes after every report the terminal
  // sent before it took reporting off.
  con.mouseReporting = false;
  con.platform->Write(std::string(kMouseReportingOff) + kStatusRequest);
  for (;;) {
    const Sequence what = ReadOneSequence(deadline, typedAhead);
    if (what == Sequence::None || what == Sequence::StatusReply) break;
  }
  con.buttonsDown = 0;
  return typedAhead;
}

void TrackButtons(const MouseReport& report) {
  if (report.wheel || report.motion) return;
  if (report.button == 3) {  // X10's release of whichever button was held
    if (!report.press) con.buttonsDown = 0;
    return;
  }
  const int bit = 1 << (report.button & 3);
  if (report.press)
    con.buttonsDown |= bit;
  else
    con.buttonsDown &= ~bit;
}

}  // namespace console::session
