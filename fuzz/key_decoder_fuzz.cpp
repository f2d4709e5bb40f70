// Feeds arbitrary bytes to the key decoder in data-chosen pieces, with time
// passing between some of them, and checks what must always hold:
//  - a piecewise feed decodes exactly as the same bytes fed whole between
//    the waits that run out;
//  - every key is one character or NUL and a scan code, every mouse report
//    lies on the screen, and the held bytes stay bounded;
//  - once the wait is over nothing is held and a fresh key decodes alone;
//  - a complete CSI sequence never turns into Esc or typed characters.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "console/key_decoder.h"

namespace {

using console::InputEvent;
using console::KeyDecoder;
using Events = std::vector<InputEvent>;

#define FUZZ_CHECK(condition)                                                     \
  do {                                                                            \
    if (!(condition)) {                                                           \
      std::fprintf(stderr, "check failed: %s (line %d)\n", #condition, __LINE__); \
      std::abort();                                                               \
    }                                                                             \
  } while (false)

struct Piece {
  std::string_view bytes;
  int elapsedMs;  // time that passes after the piece
};

// Each piece is a control byte and up to 31 bytes after it: the low five
// bits are the length, the top three pick the time that passes after it.
std::vector<Piece> SplitIntoPieces(std::string_view data) {
  std::vector<Piece> pieces;
  std::size_t at = 0;
  while (at < data.size()) {
    const auto control = static_cast<unsigned char>(data[at++]);
    const std::size_t length = std::min<std::size_t>(control & 0x1F, data.size() - at);
    // 0 to 140 ms: both sides of the lone-Esc wait.
    pieces.push_back({data.substr(at, length), (control >> 5) * KeyDecoder::kDefaultEscWaitMs / 5});
    at += length;
  }
  return pieces;
}

void CheckEvents(const Events& events) {
  for (const InputEvent& e : events) {
    if (e.kind == InputEvent::Kind::Mouse) {
      FUZZ_CHECK(e.key.empty());
      FUZZ_CHECK(e.mouse.column >= 1 && e.mouse.row >= 1);
    } else {
      FUZZ_CHECK(e.key.size() == 1 || (e.key.size() == 2 && e.key[0] == '\0' && e.key[1] != '\0'));
    }
  }
}

void CheckHeld(const KeyDecoder& decoder) {
  FUZZ_CHECK(decoder.HeldBytes() < KeyDecoder::kMaxSequenceBytes);
}

bool TimesOut(int elapsedMs) { return elapsedMs >= KeyDecoder::kDefaultEscWaitMs; }

void CheckPiecewiseMatchesWhole(std::string_view data) {
  const std::vector<Piece> pieces = SplitIntoPieces(data);

  KeyDecoder piecewise;
  Events piecewiseOut;
  for (const Piece& piece : pieces) {
    piecewise.Feed(piece.bytes, piecewiseOut);
    CheckHeld(piecewise);
    piecewise.Elapsed(piece.elapsedMs, piecewiseOut);
    CheckHeld(piecewise);
  }
  piecewise.Elapsed(KeyDecoder::kDefaultEscWaitMs, piecewiseOut);
  FUZZ_CHECK(!piecewise.Pending());
  CheckEvents(piecewiseOut);

  KeyDecoder whole;
  Events wholeOut;
  std::string run;
  for (const Piece& piece : pieces) {
    run.append(piece.bytes);
    if (!TimesOut(piece.elapsedMs)) continue;
    whole.Feed(run, wholeOut);
    whole.Elapsed(KeyDecoder::kDefaultEscWaitMs, wholeOut);
    run.clear();
  }
  whole.Feed(run, wholeOut);
  whole.Elapsed(KeyDecoder::kDefaultEscWaitMs, wholeOut);
  FUZZ_CHECK(wholeOut == piecewiseOut);

  // Whatever came before, a fresh key decodes alone once a paste left open
  // is closed (inside a paste a sequence is pasted text, and dropped).
  Events upOut;
  if (piecewise.Pasting()) piecewise.Feed("\x1b[201~", upOut);
  FUZZ_CHECK(upOut.empty() && !piecewise.Pasting());
  piecewise.Feed("\x1b[A", upOut);
  FUZZ_CHECK(upOut.size() == 1 && upOut[0].key == std::string("\0\x48", 2));
}

// CSI 200 ~ or CSI 201 ~, however many leading zeros the number has.
bool IsPasteMarker(std::string_view sequence) {
  const std::size_t open = sequence.rfind('[');
  if (open == std::string_view::npos || !sequence.ends_with('~')) return false;
  const std::string_view digits = sequence.substr(open + 1, sequence.size() - open - 2);
  if (digits.empty()) return false;
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = std::min(value * 10 + static_cast<unsigned>(c - '0'), 1000u);
  }
  return value == 200 || value == 201;
}

// ESC [ (or ESC ESC [), parameter and intermediate bytes from the data, and
// a final byte: at most one event, never a typed character.
void CheckCsiStaysWhole(std::string_view data) {
  if (data.empty()) return;
  const auto last = static_cast<unsigned char>(data.back());
  std::string sequence = (last & 0x80) ? "\x1b\x1b[" : "\x1b[";
  for (unsigned char c : data.substr(0, data.size() - 1)) {
    // '$' ends rxvt's Shift keys early, so it is left out here.
    if (c >= 0x20 && c <= 0x3F && c != '$') sequence += static_cast<char>(c);
  }
  // With no parameters, '[' and 'M' would open the Linux console and X10
  // forms, which take more bytes.
  if (sequence.back() == '[') sequence += '1';
  sequence += static_cast<char>(0x40 + (last & 0x7F) % (0x7F - 0x40));
  // The paste markers are no keys: they open and close pasted text, which
  // the paste checks above cover.
  if (IsPasteMarker(sequence)) return;

  KeyDecoder decoder;
  Events out;
  decoder.Feed(sequence, out);
  FUZZ_CHECK(!decoder.Pending());
  CheckEvents(out);
  // ESC before a mouse report is the Esc key, then the report.
  if (out.size() == 2 && out[1].kind == InputEvent::Kind::Mouse && out[0].key == "\x1b") {
    out.erase(out.begin());
  }
  FUZZ_CHECK(out.size() <= 1);
  for (const InputEvent& e : out) {
    FUZZ_CHECK(e.kind == InputEvent::Kind::Mouse || e.key[0] == '\0');
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  CheckPiecewiseMatchesWhole(bytes);
  CheckCsiStaysWhole(bytes);
  return 0;
}
