// The keyboard, the clock and the speaker: keys and mouse reports as the
// terminal sends them, waits of so many ticks, and tones.
#include <cmath>
#include <string>
#include <utility>

#include "console/console.h"
#include "console/session.h"

namespace console {

namespace {
// The beep of a full type-ahead buffer; a flood gets one per beep's length.
constexpr int kFullBufferHertz = 880;
constexpr int kFullBufferMs = 55;  // one tick of the clock
}  // namespace

namespace session {

namespace {
// Sounds the full buffer's beep unless a tone still sounds; never waits,
// since it is heard while input is being read. A flood can keep the
// terminal from being brought up to date for a while: bells that would
// pile up meanwhile ring once.
void BeepBufferFull() {
  const int64_t now = con.platform->NowMs();
  if (now < con.toneEndsMs) return;
  if (!con.platform->Tone(kFullBufferHertz, kFullBufferMs) &&
      con.pendingOut.find('\a') == std::string::npos)
    con.pendingOut += '\a';
  con.toneEndsMs = now + kFullBufferMs;
}
}  // namespace

void DecodeTerminal(int timeoutMs, std::vector<InputEvent>& events, Reading reading) {
  if (con.decoder.Pending()) {
    const int64_t waited = con.platform->NowMs() - con.lastByteMs;
    const int64_t left = con.decoder.EscWaitMs() - waited;
    if (timeoutMs == kNoTimeout || left < timeoutMs)
      timeoutMs = left > 0 ? static_cast<int>(left) : 0;
  }
  const std::string bytes = reading == Reading::ByteByByte ? con.platform->ReadByte(timeoutMs)
                                                           : con.platform->Read(timeoutMs);
  HandleHappenings();
  const int64_t now = con.platform->NowMs();
  if (!bytes.empty()) {
    con.decoder.Feed(bytes, events);
    con.lastByteMs = now;
  } else if (con.decoder.Pending()) {
    con.decoder.Elapsed(static_cast<int>(now - con.lastByteMs), events);
  }
}

void QueueKey(InputEvent& event) {
  if (con.keys.size() >= static_cast<size_t>(kTypeAheadKeys))
    BeepBufferFull();
  else
    con.keys.push_back({std::move(event.key), event.pasted});
}

void ReadTerminal(int timeoutMs) {
  std::vector<InputEvent> decoded;
  DecodeTerminal(timeoutMs, decoded, Reading::AllThere);
  for (InputEvent& event : decoded) {
    if (event.kind == InputEvent::Kind::Mouse) {
      TrackButtons(event.mouse);
      if (con.mouseSink) con.mouseSink(event.mouse);
    } else if (event.kind == InputEvent::Kind::Key) {
      QueueKey(event);
    } else if (event.kind == InputEvent::Kind::PaletteAnswer) {
      TakeLateAnswer(event.key);  // no key, whenever it comes
    } else if (event.kind == InputEvent::Kind::DeviceAttributes) {
      LateAnswersOver();
    }
  }
}

bool KeyQueued() { return !con.keys.empty(); }

std::string TakeKey() {
  std::string key = std::move(con.keys.front().key);
  con.lastKeyPasted = con.keys.front().pasted;
  con.keys.pop_front();
  return key;
}

void WaitUntil(int64_t deadlineMs, bool untilKey) {
  Flush();
  const uint64_t keysBefore = con.decoder.KeysDown();
  for (;;) {
    if (untilKey && (KeyQueued() || con.decoder.KeysDown() != keysBefore)) return;
    const int64_t left = deadlineMs - con.platform->NowMs();
    if (left <= 0) return;
    ReadTerminal(static_cast<int>(left < 1000 ? left : 1000));
  }
}

}  // namespace session

using namespace session;

std::string PollKey() {
  if (KeyQueued()) return TakeKey();
  Flush();
  // Nothing else is waited for: only the rest of a sequence has a wait of
  // its own, so an idle program sleeps until the terminal or a signal.
  ReadTerminal(kNoTimeout);
  return KeyQueued() ? TakeKey() : std::string();
}

void ReadPendingInput() { ReadTerminal(0); }

int KeysWaiting() { return static_cast<int>(con.keys.size()); }

bool KeyWasPasted() { return con.lastKeyPasted; }

void SetMouseSink(std::function<void(const MouseReport&)> sink) { con.mouseSink = std::move(sink); }

void PlayTone(int hertz, int ticks) {
  CheckRange(hertz, 37, 32767);
  CheckRange(ticks, 0, 65535);
  WaitUntil(con.toneEndsMs, false);
  const int ms = static_cast<int>(std::lround(ticks * 1000.0 / kTicksPerSecond));
  if (ms > 0 && !con.platform->Tone(hertz, ms)) con.pendingOut += '\a';
  con.toneEndsMs = con.platform->NowMs() + ms;
}

void Pause(double seconds) {
  if (!(seconds >= 0 && seconds <= 86400)) RaiseError(kIllegalFunctionCall);
  const long ticks = std::lround(seconds * 18 + seconds / 5);
  const int64_t ms = std::llround(ticks * 1000.0 / kTicksPerSecond);
  WaitUntil(con.platform->NowMs() + ms, true);
}

}  // namespace console
