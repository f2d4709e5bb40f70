// Handing the terminal to a command with the mouse quiet: the release of the
// button that ran it, any report the terminal sent before it read
// "reporting off", and the answer to our status request would otherwise
// reach the command as typed input. What we have read is ours: nothing goes
// back into the terminal's input.
#include "console/session.h"
#include "console/terminal_codes.h"

namespace console::session {

namespace {

// A terminal sends the release within a click's length; a button held
// longer is not waited for.
constexpr int kReleaseWaitMs = 400;
// The answer to the status request comes as soon as the terminal has read
// it; this bounds only a terminal that never answers.
constexpr int kReplyWaitMs = 1000;
// Without a reply to wait for: what a terminal still has on its way once
// it took reporting off.
constexpr int kInFlightMs = 50;

// Decodes what comes until `deadlineMs`, one byte at a time so that nothing
// behind what is wanted is taken from the terminal, and hands each event
// to `seen` until it returns true. Returns false when the deadline came
// first.
template <typename Seen>
bool ReadUntil(int64_t deadlineMs, Seen seen) {
  for (;;) {
    const int64_t left = deadlineMs - con.platform->NowMs();
    if (left <= 0) return false;
    std::vector<InputEvent> events;
    DecodeTerminal(static_cast<int>(left), events, Reading::ByteByByte);
    for (const InputEvent& event : events) {
      if (event.kind == InputEvent::Kind::Mouse) TrackButtons(event.mouse);
      if (event.kind == InputEvent::Kind::PaletteAnswer) TakeLateAnswer(event.key);
      if (seen(event)) return true;
    }
  }
}

}  // namespace

void SettleMouseForHandover() {
  // Typed before the command was asked for: for us, not for the command.
  con.keys.clear();
  if (con.mouseReporting) {
    if (con.buttonsDown != 0) {
      ReadUntil(con.platform->NowMs() + kReleaseWaitMs,
                [](const InputEvent&) { return con.buttonsDown == 0; });
    }
    // The answer to a status request comes after every report the terminal
    // sent before it took reporting off. A terminal that did not answer one
    // at start-up is not asked again: what it has sent so far is read.
    con.mouseReporting = false;
    if (con.answersStatus) {
      con.platform->Write(std::string(kMouseReportingOff) + kStatusRequest);
      con.answersStatus = ReadUntil(
          con.platform->NowMs() + kReplyWaitMs,
          [](const InputEvent& event) { return event.kind == InputEvent::Kind::StatusReply; });
    } else {
      con.platform->Write(kMouseReportingOff);
      ReadUntil(con.platform->NowMs() + kInFlightMs, [](const InputEvent&) { return false; });
    }
    con.buttonsDown = 0;
  }
  con.keys.clear();
  con.decoder.Forget();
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
