#include "tests/support/fake_platform.h"

#include <algorithm>
#include <cstdio>

namespace testing_support {

void FakePlatform::Type(std::string bytes, int afterMs) {
  lastAt_ += afterMs;
  script_.push_back({lastAt_, std::move(bytes), {}});
}

void FakePlatform::Signal(console::Happenings happenings, int afterMs) {
  lastAt_ += afterMs;
  script_.push_back({lastAt_, {}, happenings});
}

void FakePlatform::Write(std::string_view bytes) {
  output += bytes;
  ++writes;
  terminal.Feed(bytes);
  // A terminal answers in order: the palette entries asked for, the
  // status, then the device attributes; behind what it has sent already, ahead of what is still to
  // come. Entries it was sent are answered as they are now, unless it ignores what it is sent; the
  // others as the user has them.
  std::string answer;
  if (bytes.find("\x1b]4;0;?") != std::string_view::npos) {
    if (terminal.palette.empty() || ignoresPaletteLoads) {
      answer += paletteAnswers;
    } else {
      for (const auto& [entry, c] : terminal.palette) {
        char text[48];
        std::snprintf(text, sizeof text, "\x1b]4;%d;rgb:%02x%02x/%02x%02x/%02x%02x\a", entry, c.r,
                      c.r, c.g, c.g, c.b, c.b);
        answer += text;
      }
    }
  }
  if (answersStatus && bytes.find("\x1b[5n") != std::string_view::npos) answer += "\x1b[0n";
  if (answersAttributes && bytes.find("\x1b[c") != std::string_view::npos) answer += "\x1b[?62;22c";
  if (answer.empty()) return;
  const int64_t at = now + answerDelayMs;
  auto later = script_.begin();
  while (later != script_.end() && later->at <= at) ++later;
  script_.insert(later, {at, std::move(answer), {}});
}

std::string FakePlatform::ReadByte(int timeoutMs) {
  timeoutMs = UntilNext(timeoutMs);
  if (!script_.empty() && script_.front().bytes.size() > 1) {
    Chunk& next = script_.front();
    if (next.at > now + timeoutMs) {
      now += timeoutMs;
      return {};
    }
    if (next.at > now) now = next.at;
    std::string first = next.bytes.substr(0, 1);
    next.bytes.erase(0, 1);
    return first;
  }
  return Read(timeoutMs);
}

int FakePlatform::UntilNext(int timeoutMs) const {
  if (timeoutMs != console::kNoTimeout) return timeoutMs;
  // Only input or a signal ends the wait: the script's next piece. Once
  // the script is over, as if a short poll passed, so that a test can still
  // let the program look once more.
  if (script_.empty()) return kAfterScriptMs;
  return static_cast<int>(std::max<int64_t>(0, script_.front().at - now));
}

std::string FakePlatform::Read(int timeoutMs) {
  const bool limited = timeoutMs != console::kNoTimeout;
  timeoutMs = UntilNext(timeoutMs);
  if (script_.empty()) {
    // The script is over: a program still waiting a minute later waits for
    // input that will never come.
    now += timeoutMs;
    if (limited && timeoutMs > 0) ++timedWakeups;
    if (now > lastAt_ + kIdleLimitMs) throw InputExhausted();
    return {};
  }
  Chunk& next = script_.front();
  if (next.at > now + timeoutMs) {
    now += timeoutMs;
    if (limited && timeoutMs > 0) ++timedWakeups;
    return {};
  }
  if (next.at > now) now = next.at;
  std::string bytes = std::move(next.bytes);
  const console::Happenings h = next.happenings;
  script_.pop_front();
  pendingHappenings_.terminateSignal |= h.terminateSignal;
  pendingHappenings_.suspendRequested |= h.suspendRequested;
  pendingHappenings_.continued |= h.continued;
  pendingHappenings_.resized |= h.resized;
  return bytes;
}

console::Happenings FakePlatform::TakeHappenings() {
  const console::Happenings h = pendingHappenings_;
  pendingHappenings_ = {};
  return h;
}

bool FakePlatform::Tone(int hertz, int milliseconds) {
  tones.push_back({hertz, milliseconds, now});
  return realTone;
}

int FakePlatform::RunProgram(const std::vector<std::string>& argv) {
  ran.push_back(argv);
  rawModeWhileRunning = rawMode;
  paletteWhileRunning = terminal.palette.size();
  pendingHappenings_.terminateSignal |= duringRun.terminateSignal;
  return runError;
}

}  // namespace testing_support
