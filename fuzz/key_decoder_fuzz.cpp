// Feeds arbitrary bytes to the key decoder in data-chosen pieces, with time
// passing between some of them, and checks what must always hold:
//  - a piecewise feed decodes exactly as the same bytes fed whole between
//    the waits that run out;
//  - every key is one character or NUL and a scan code, every mouse report
//    lies on the screen, and the held bytes stay bounded;
//  - once the wait is over nothing is held and a fresh key decodes alone;
//  - a complete CSI sequence never turns into Esc or typed characters;
//  - no byte inside a control string (OSC, DCS, APC, PM, SOS) ever becomes a
//    key: whatever comes before and after, the string changes no key.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "console/key_decoder.h"
#include "fuzz/fuzz_check.h"

namespace {

using console::InputEvent;
using console::KeyDecoder;
using Events = std::vector<InputEvent>;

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
    } else if (e.kind == InputEvent::Kind::StatusReply ||
               e.kind == InputEvent::Kind::DeviceAttributes) {
      FUZZ_CHECK(e.key.empty());
    } else if (e.kind == InputEvent::Kind::PaletteAnswer) {
      FUZZ_CHECK(e.key.size() < KeyDecoder::kMaxSequenceBytes);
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
  // ESC before a mouse report or the status reply is the Esc key, then it.
  if (out.size() == 2 && out[1].kind != InputEvent::Kind::Key && out[0].key == "\x1b") {
    out.erase(out.begin());
  }
  FUZZ_CHECK(out.size() <= 1);
  for (const InputEvent& e : out) {
    FUZZ_CHECK(e.kind == InputEvent::Kind::Mouse || e.kind == InputEvent::Kind::StatusReply ||
               e.key[0] == '\0');
  }
}

// Keys and mouse reports only: what the user did.
Events UserEvents(const Events& events) {
  Events user;
  for (const InputEvent& e : events) {
    if (e.kind == InputEvent::Kind::Key || e.kind == InputEvent::Kind::Mouse) user.push_back(e);
  }
  return user;
}

// Bytes from the data, a control string of them, and bytes from the data
// after it: the string, fed in small pieces, yields no key or report, and
// what comes before and after decodes as if it had never been there (an
// ESC that ends it and begins what follows aside).
void CheckStringsAreNoKeys(std::string_view data) {
  if (data.size() < 3) return;
  const auto control = static_cast<unsigned char>(data[0]);
  const char introducer = "]P_^X"[control % 5];
  const bool osc = introducer == ']';
  const bool endsWithBel = osc && (control & 0x80) != 0;
  const std::size_t pieceLength = 1 + (control >> 3 & 0x0F);
  std::string_view rest = data.substr(3);
  const std::string_view before =
      rest.substr(0, std::min<std::size_t>(data[1] & 0x3F, rest.size()));
  rest.remove_prefix(before.size());
  const std::size_t afterLength = std::min<std::size_t>(data[2] & 0x3F, rest.size());
  const std::string_view after = rest.substr(rest.size() - afterLength);
  rest.remove_suffix(afterLength);

  // The string's own bytes, with nothing that ends it early (an ESC always
  // does), then its end: BEL, ST, or an ESC that what comes after does not
  // make ST.
  std::string string = std::string("\x1b") + introducer;
  for (const char c : rest) {
    if ((osc && c == '\a') || c == '\x1b') continue;
    string += c;
  }
  const bool endsWithBareEsc =
      !endsWithBel && (data[1] & 0x40) != 0 && !after.empty() && after[0] != '\\';
  string += endsWithBel ? "\a" : endsWithBareEsc ? "\x1b" : "\x1b\\";

  const int wait = KeyDecoder::kDefaultEscWaitMs;
  KeyDecoder with;
  Events withOut;
  with.Feed(before, withOut);
  with.Elapsed(wait, withOut);
  const Events upToString = UserEvents(withOut);
  const std::uint64_t keysBefore = with.KeysDown();
  for (std::size_t at = 0; at < string.size(); at += pieceLength) {
    with.Feed(std::string_view(string).substr(at, pieceLength), withOut);
    CheckHeld(with);
  }
  FUZZ_CHECK(UserEvents(withOut) == upToString);
  FUZZ_CHECK(with.KeysDown() == keysBefore);
  FUZZ_CHECK(endsWithBareEsc || !with.Pending());  // is it ST? after tells
  with.Feed(after, withOut);
  with.Elapsed(wait, withOut);

  KeyDecoder without;
  Events withoutOut;
  without.Feed(before, withoutOut);
  without.Elapsed(wait, withoutOut);
  // An ESC that ended the string begins what comes after, unless that is an
  // ESC itself.
  const bool escBegins = endsWithBareEsc && after[0] != '\x1b';
  without.Feed(escBegins ? "\x1b" + std::string(after) : std::string(after), withoutOut);
  without.Elapsed(wait, withoutOut);
  FUZZ_CHECK(UserEvents(withOut) == UserEvents(withoutOut));
  FUZZ_CHECK(with.KeysDown() == without.KeysDown());
  FUZZ_CHECK(with.Pasting() == without.Pasting());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  CheckPiecewiseMatchesWhole(bytes);
  CheckCsiStaysWhole(bytes);
  CheckStringsAreNoKeys(bytes);
  return 0;
}
