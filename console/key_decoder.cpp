#include "console/key_decoder.h"

#include <string>
#include <utility>
#include <variant>

#include "console/cp437.h"
#include "console/key_table.h"

namespace console {
namespace {

constexpr unsigned char kEsc = 0x1B;

// Bracketed paste: what the terminal sends around pasted text.
constexpr int kPasteStartNumber = 200;
constexpr std::string_view kPasteEnd = "\x1b[201~";
// The answer to the status request (DSR 5): "ready".
constexpr std::string_view kStatusReplyBytes = "\x1b[0n";
// The answer to the primary device attributes request: CSI ? 1;2 c and the
// like, the numbers the terminal's own.
constexpr std::string_view kAttributesStart = "\x1b[?";

constexpr unsigned char kBel = 0x07;

// The edges of a paste; `escKey` when a lone ESC ended it.
struct PasteStart {};
struct PasteEnd {
  bool escKey = false;
};
// The terminal's answers, and a control string that is none of ours.
struct PaletteAnswer {
  std::string text;  // "N;COLOUR"
};
struct StatusReply {};
struct DeviceAttributes {};
struct NoKey {};

// What one sequence stands for: an unknown key, a key still to be given its
// DOS code, a finished DOS key, a mouse report, the edge of a paste, an
// answer, or something that is no key at all.
using Token = std::variant<std::monostate, keys::Press, std::string, MouseReport, PasteStart,
                           PasteEnd, PaletteAnswer, StatusReply, DeviceAttributes, NoKey>;

// "?1;2" and the like: what a device attributes answer holds before its 'c'.
bool IsAttributesBody(std::string_view body) {
  if (body.size() < 2 || body[0] != '?') return false;
  for (const char c : body.substr(1))
    if ((c < '0' || c > '9') && c != ';') return false;
  return true;
}

bool StartsString(unsigned char c) {
  return c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X';
}

// The outcome of reading one key or sequence from the front of the bytes.
struct Step {
  enum class Kind {
    Done,      // bytes up to `end` are used up
    NeedMore,  // the bytes end inside the sequence
    Overflow,  // the sequence passed kMaxSequenceBytes: skip to its end
  };
  enum class Overlong { Csi, String, Osc };
  Kind kind = Kind::Done;
  std::size_t end = 0;
  Token token;
  Overlong overlong = Overlong::Csi;  // for Overflow: what kind of sequence
};

Step Done(std::size_t end, Token token = {}) { return {Step::Kind::Done, end, std::move(token)}; }
Step NeedMore() { return {Step::Kind::NeedMore, 0, {}}; }

// A reader over the bytes of one Feed (or of the held bytes once the wait
// is over, when `timedOut` is set and nothing more will complete them).
class Reader {
 public:
  Reader(std::string_view bytes, bool timedOut) : bytes_(bytes), timedOut_(timedOut) {}

  Step ReadOne(std::size_t at) const {
    const auto c = Byte(at);
    if (c == kEsc) return Escape(at);
    if (c >= 0x80) return Utf8(at);
    return Done(at + 1, SingleByteKey(c));
  }

  // Inside a paste: one printable character, the paste's end, an answer, a
  // control string, or a byte that is dropped.
  Step ReadPasted(std::size_t at) const {
    const auto c = Byte(at);
    if (c >= 0x80) return Utf8(at);
    if (c >= 0x20 && c < 0x7F) return Done(at + 1, std::string(1, static_cast<char>(c)));
    if (c != kEsc) return Done(at + 1);
    if (!AtEnd(at + 1) && StartsString(Byte(at + 1))) return ControlString(at, true);
    const std::string_view rest = bytes_.substr(at);
    if (rest.starts_with(kPasteEnd)) return Done(at + kPasteEnd.size(), PasteEnd{});
    if (rest.starts_with(kStatusReplyBytes)) {
      return Done(at + kStatusReplyBytes.size(), StatusReply{});
    }
    if (rest.starts_with(kAttributesStart)) return AttributesInPaste(at);
    if (!kPasteEnd.starts_with(rest) && !kStatusReplyBytes.starts_with(rest)) return Done(at + 1);
    if (!timedOut_) return NeedMore();
    // Nothing more came: a lone ESC is the Esc key, and the paste is over.
    return rest.size() == 1 ? Done(at + 1, PasteEnd{true}) : Done(bytes_.size());
  }

 private:
  static std::string SingleByteKey(unsigned char c) {
    if (c == 0x00) return keys::Extended(3);  // Ctrl-Space, as Ctrl-2
    if (c == 0x7F) return "\b";               // Backspace
    return std::string(1, static_cast<char>(c));
  }

  // ESC: the Esc key once the wait is over, Alt with the next key, or the
  // start of a sequence.
  Step Escape(std::size_t esc) const {
    const std::size_t next = esc + 1;
    if (AtEnd(next)) return Unfinished(Done(next, std::string("\x1b")));
    const auto c = Byte(next);
    if (c == '[') return Csi(esc, next + 1);
    if (c == 'O') return Ss3(next + 1);
    if (StartsString(c)) return ControlString(esc, false);
    if (c == kEsc) return EscapeEscape(esc);
    if (c == '\t') return Done(next + 1, keys::Press{keys::Named::ShiftTab});
    if (c >= 0x80) {
      // Alt with a non-ASCII key: DOS has no code, but the whole character
      // goes, so none of its bytes is taken for a key.
      Step step = Utf8(next);
      step.token = {};
      return step;
    }
    const int scan = keys::AltScanCode(c);
    return Done(next + 1, scan >= 0 ? Token(keys::Extended(scan)) : Token());
  }

  // ESC ESC: Alt with a sequence (ESC ESC [ A is Alt-Up), or else the first
  // ESC is the Esc key and the second starts afresh.
  Step EscapeEscape(std::size_t esc) const {
    const std::size_t second = esc + 1;
    const std::size_t after = esc + 2;
    const Step escKey = Done(second, std::string("\x1b"));
    if (AtEnd(after)) return Unfinished(escKey);
    const auto c = Byte(after);
    if (c != '[' && c != 'O') return escKey;
    Step inner = c == '[' ? Csi(esc, after + 1) : Ss3(after + 1);
    if (inner.kind != Step::Kind::Done) return inner;
    if (auto* press = std::get_if<keys::Press>(&inner.token)) {
      press->modifiers |= keys::kAlt;
    } else if (std::holds_alternative<MouseReport>(inner.token) ||
               std::holds_alternative<PasteStart>(inner.token) ||
               std::holds_alternative<StatusReply>(inner.token) ||
               std::holds_alternative<DeviceAttributes>(inner.token)) {
      return escKey;  // Esc, then the report or answer read on its own
    } else {
      inner.token = {};
    }
    return inner;
  }

  // CSI ? at `esc` inside a paste: the device attributes answer, or an ESC
  // that is dropped like any other.
  Step AttributesInPaste(std::size_t esc) const {
    for (std::size_t at = esc + kAttributesStart.size();; ++at) {
      if (at - esc >= KeyDecoder::kMaxSequenceBytes) return Done(esc + 1);
      if (AtEnd(at)) return timedOut_ ? Done(bytes_.size()) : NeedMore();
      const auto c = Byte(at);
      if (c == 'c' && IsAttributesBody(bytes_.substr(esc + 2, at - esc - 2)))
        return Done(at + 1, DeviceAttributes{});
      if ((c < '0' || c > '9') && c != ';') return Done(esc + 1);
    }
  }

  // ESC O and one byte.
  Step Ss3(std::size_t at) const {
    const Step altO = Done(at, keys::Extended(keys::AltScanCode('O')));
    if (AtEnd(at)) return Unfinished(altO);
    const auto c = Byte(at);
    if (c < 0x20 || c > 0x7E) return altO;  // that byte starts afresh
    return Done(at + 1, Known(keys::FromSs3Final(static_cast<char>(c))));
  }

  // ESC [ : parameter bytes, intermediate bytes, one final byte. The Linux
  // console's F-keys and X10 mouse reports are read apart, since a plain
  // parser would stop at their second byte.
  Step Csi(std::size_t esc, std::size_t body) const {
    if (AtEnd(body)) return Unfinished(Done(body));
    if (Byte(body) == '[') return LinuxConsoleKey(body + 1);
    if (Byte(body) == 'M') return X10Mouse(body + 1);
    for (std::size_t at = body;; ++at) {
      if (at - esc >= KeyDecoder::kMaxSequenceBytes) {
        return {Step::Kind::Overflow, at, {}};
      }
      if (AtEnd(at)) return Unfinished(Done(at));
      const auto c = Byte(at);
      const bool rxvtShift = c == '$' && AllDigits(body, at);
      if ((c >= 0x40 && c <= 0x7E) || rxvtShift) {
        return Done(at + 1, CsiMeaning(bytes_.substr(body, at - body), static_cast<char>(c)));
      }
      // Malformed: drop what came so far; this byte starts afresh.
      if (c < 0x20 || c > 0x7E) return Done(at);
    }
  }

  // ESC and the introducer at `esc`, then the string up to ST (ESC \\), or
  // BEL for an OSC. Only an OSC 4 is an answer; no string is ever a key.
  // An ESC followed by anything but a backslash ends the string too (some
  // terminals end their answers so), and begins what follows it, as in a
  // terminal's own parser: ESC [ a CSI, ESC ESC just the second ESC. Once the wait is over, an ESC
  // the bytes end with ends an answer, and elsewhere is the Esc key (ending a paste inside one);
  // the rest is dropped.
  Step ControlString(std::size_t esc, bool inPaste) const {
    const bool osc = Byte(esc + 1) == ']';
    const std::size_t body = esc + 2;
    for (std::size_t at = body;; ++at) {
      // An ESC in the last place the bound leaves is told from ST only by
      // the byte after it, which could not be waited for without holding
      // the bound's worth: the string is overlong there, whether that byte
      // has come or not, so that a split read decides as a whole one does.
      const bool escAtBound =
          at + 1 - esc >= KeyDecoder::kMaxSequenceBytes && !AtEnd(at) && Byte(at) == kEsc;
      if (at - esc >= KeyDecoder::kMaxSequenceBytes || escAtBound) {
        // from `at` on the skipping looks: at that ESC, where it may begin ST
        Step step{Step::Kind::Overflow, at, NoKey{}};
        step.overlong = osc ? Step::Overlong::Osc : Step::Overlong::String;
        return step;
      }
      const bool endsWithEsc = AtEnd(at) && at > body && Byte(at - 1) == kEsc;
      if (AtEnd(at) && !timedOut_) return NeedMore();
      if (AtEnd(at) && !endsWithEsc) return Done(at, NoKey{});
      std::size_t end = 0, textEnd = at;
      if (endsWithEsc) {
        end = at, textEnd = at - 1;
      } else if (osc && Byte(at) == kBel) {
        end = at + 1;
      } else if (Byte(at) != kEsc) {
        continue;
      } else if (AtEnd(at + 1)) {
        continue;  // ST or not: the next byte tells
      } else {
        // ST; or ESC ESC, the second beginning what follows; or ESC and
        // what it begins.
        end = Byte(at + 1) == '\\' ? at + 2 : Byte(at + 1) == kEsc ? at + 1 : at;
      }
      const std::string_view text = bytes_.substr(body, textEnd - body);
      if (osc && text.starts_with("4;"))
        return Done(end, PaletteAnswer{std::string(text.substr(2))});
      if (endsWithEsc)
        return Done(end, inPaste ? Token(PasteEnd{true}) : Token(std::string("\x1b")));
      return Done(end, NoKey{});
    }
  }

  Step LinuxConsoleKey(std::size_t at) const {
    if (AtEnd(at)) return Unfinished(Done(at));
    const auto c = Byte(at);
    if (c < 0x20 || c > 0x7E) return Done(at);
    return Done(at + 1, Known(keys::FromLinuxConsoleFinal(static_cast<char>(c))));
  }

  // Three raw bytes, whatever their values: button, column and row, each
  // plus 32.
  Step X10Mouse(std::size_t at) const {
    if (bytes_.size() - at < 3) {
      return timedOut_ ? Done(bytes_.size()) : NeedMore();
    }
    const int code = Byte(at) - 32;
    const int column = Byte(at + 1) - 32;
    const int row = Byte(at + 2) - 32;
    return Done(at + 3, LegacyMouse(code, column, row));
  }

  // One UTF-8 character whose lead byte is at `lead`; a malformed one is
  // dropped up to the first byte that does not belong to it.
  Step Utf8(std::size_t lead) const {
    const auto c = Byte(lead);
    int continuation = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed second byte
    char32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      continuation = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      continuation = 2;
      cp = c & 0x0F;
      if (c == 0xE0) low = 0xA0;   // overlong
      if (c == 0xED) high = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      continuation = 3;
      cp = c & 0x07;
      if (c == 0xF0) low = 0x90;   // overlong
      if (c == 0xF4) high = 0x8F;  // past U+10FFFF
    } else {
      return Done(lead + 1);
    }
    for (int i = 1; i <= continuation; ++i) {
      const std::size_t at = lead + i;
      if (AtEnd(at)) return Unfinished(Done(at));
      const auto b = Byte(at);
      if (b < low || b > high) return Done(at);
      cp = (cp << 6) | (b & 0x3F);
      low = 0x80;
      high = 0xBF;
    }
    const int dos = UnicodeToCp437(cp);
    const std::size_t end = lead + continuation + 1;
    if (dos < 0) return Done(end);
    return Done(end, std::string(1, static_cast<char>(dos)));
  }

  // --- what a complete CSI sequence means ---

  struct Parameters {
    char marker = 0;  // a leading < = > or ?
    int values[4] = {};
    int count = 0;
    bool intermediates = false;
    bool valid = true;
  };
  static constexpr int kDefault = -1;  // a parameter left empty
  static constexpr int kLargest = 99999;

  static Parameters Parse(std::string_view body) {
    Parameters p;
    std::size_t i = 0;
    if (!body.empty() && std::string_view("<=>?").find(body[0]) != std::string_view::npos) {
      p.marker = body[i++];
    }
    if (i == body.size()) return p;
    int current = kDefault;
    auto finishParameter = [&] {
      if (p.count == 4) {
        p.valid = false;
        return;
      }
      p.values[p.count++] = current;
      current = kDefault;
    };
    for (; i < body.size(); ++i) {
      const char c = body[i];
      if (c >= '0' && c <= '9') {
        if (p.intermediates) p.valid = false;
        current = (current == kDefault ? 0 : current) * 10 + (c - '0');
        if (current > kLargest) {
          p.valid = false;
          current = kLargest;
        }
      } else if (c == ';') {
        if (p.intermediates) p.valid = false;
        finishParameter();
      } else if (c >= 0x20 && c <= 0x2F) {
        if (!p.intermediates) finishParameter();
        p.intermediates = true;
      } else {
        p.valid = false;  // sub-parameters, a misplaced marker
      }
    }
    if (!p.intermediates) finishParameter();
    return p;
  }

  static Token CsiMeaning(std::string_view body, char final) {
    // Before the parameters are parsed: the answer may hold more of them
    // than any key.
    if (final == 'c' && IsAttributesBody(body)) return DeviceAttributes{};
    const Parameters p = Parse(body);
    if (!p.valid) return {};
    if (p.marker == '<') {
      if ((final != 'M' && final != 'm') || p.intermediates) return {};
      return SgrMouse(p, final == 'M');
    }
    if (p.marker != 0) return {};
    if (final == '$' || final == '^' || final == '@') {
      // rxvt: the tilde keys with Shift, Ctrl, or both.
      if (p.count != 1 || p.values[0] == kDefault) return {};
      const int modifiers = final == '$'   ? keys::kShift
                            : final == '^' ? keys::kCtrl
                                           : keys::kCtrl | keys::kShift;
      return WithModifiers(keys::FromTildeNumber(p.values[0]), modifiers);
    }
    if (p.intermediates) return {};
    if (final == 'n' && p.count == 1 && p.values[0] == 0) return StatusReply{};
    if (final == 'M' && p.count == 3) {
      return LegacyMouse(p.values[0] - 32, p.values[1], p.values[2]);
    }
    if (final == '~') {
      if (p.count < 1 || p.count > 2 || p.values[0] == kDefault) return {};
      if (p.count == 1 && p.values[0] == kPasteStartNumber) return PasteStart{};
      return Modified(keys::FromTildeNumber(p.values[0]), p, 1);
    }
    // CSI X, CSI 1 X or CSI 1;m X.
    if (p.count > 2 || (p.count >= 1 && p.values[0] != 1 && p.values[0] != kDefault)) {
      return {};
    }
    return Modified(keys::FromCsiFinal(final), p, 1);
  }

  // Applies the xterm modifier parameter at `index`, if there is one.
  static Token Modified(std::optional<keys::Press> press, const Parameters& p, int index) {
    if (index >= p.count || p.values[index] == kDefault) {
      return WithModifiers(press, 0);
    }
    const int m = p.values[index];
    if (m < 1 || m > 16) return {};
    return WithModifiers(press, (m - 1) & (keys::kShift | keys::kAlt | keys::kCtrl));
  }

  static Token WithModifiers(std::optional<keys::Press> press, int modifiers) {
    if (!press) return {};
    press->modifiers |= modifiers;
    return *press;
  }

  static Token Known(std::optional<keys::Press> press) { return WithModifiers(press, 0); }

  // --- mouse reports ---

  static MouseReport FromButtonCode(int code, int column, int row) {
    MouseReport m;
    m.modifiers = code & (4 | 8 | 16);
    m.motion = (code & 32) != 0;
    m.wheel = (code & 64) != 0 && (code & 128) == 0;
    m.button = code & ~(4 | 8 | 16 | 32);
    m.column = column;
    m.row = row;
    return m;
  }

  static Token SgrMouse(const Parameters& p, bool press) {
    if (p.count != 3) return {};
    const int code = p.values[0], column = p.values[1], row = p.values[2];
    if (code < 0 || column < 1 || row < 1) return {};
    MouseReport m = FromButtonCode(code, column, row);
    m.press = press;
    return m;
  }

  // X10 and rxvt's decimal form: low bits 3 mean a button was released.
  static Token LegacyMouse(int code, int column, int row) {
    if (code < 0 || column < 1 || row < 1) return {};
    MouseReport m = FromButtonCode(code, column, row);
    m.press = m.wheel || (code & 3) != 3;
    return m;
  }

  // --- helpers ---

  unsigned char Byte(std::size_t at) const { return static_cast<unsigned char>(bytes_[at]); }
  bool AtEnd(std::size_t at) const { return at >= bytes_.size(); }

  // When the bytes run out inside a sequence: wait for more, or, once the
  // wait is over, take what came as `whenTimedOut`.
  Step Unfinished(Step whenTimedOut) const {
    return timedOut_ ? std::move(whenTimedOut) : NeedMore();
  }

  bool AllDigits(std::size_t from, std::size_t to) const {
    if (from == to) return false;
    for (std::size_t i = from; i < to; ++i) {
      if (bytes_[i] < '0' || bytes_[i] > '9') return false;
    }
    return true;
  }

  std::string_view bytes_;
  bool timedOut_;
};

// Whether a token is a key the terminal sent (known or not).
bool IsKey(const Token& token) {
  return std::holds_alternative<std::monostate>(token) ||
         std::holds_alternative<keys::Press>(token) || std::holds_alternative<std::string>(token);
}

void Emit(Token& token, bool pasted, std::vector<InputEvent>& out) {
  InputEvent event;
  if (auto* press = std::get_if<keys::Press>(&token)) {
    event.key = keys::DosKey(*press);
    if (event.key.empty()) return;
  } else if (auto* key = std::get_if<std::string>(&token)) {
    event.key = std::move(*key);
    event.pasted = pasted;
  } else if (auto* end = std::get_if<PasteEnd>(&token)) {
    if (!end->escKey) return;
    event.key = std::string(1, static_cast<char>(kEsc));
  } else if (auto* mouse = std::get_if<MouseReport>(&token)) {
    event.kind = InputEvent::Kind::Mouse;
    event.mouse = *mouse;
  } else if (auto* answer = std::get_if<PaletteAnswer>(&token)) {
    event.kind = InputEvent::Kind::PaletteAnswer;
    event.key = std::move(answer->text);
  } else if (std::holds_alternative<StatusReply>(token)) {
    event.kind = InputEvent::Kind::StatusReply;
  } else if (std::holds_alternative<DeviceAttributes>(token)) {
    event.kind = InputEvent::Kind::DeviceAttributes;
  } else {
    return;
  }
  out.push_back(std::move(event));
}

}  // namespace

// Inside an overlong CSI: parameter and intermediate bytes go, a final byte
// goes and ends it, and any other byte ends it and starts afresh. Inside an
// overlong string every byte goes, up to and with its end; an ESC not
// followed by a backslash is its end too.
std::size_t KeyDecoder::SkipOverlong(std::string_view bytes, std::size_t at, bool& escBegins) {
  for (; at < bytes.size(); ++at) {
    const auto c = static_cast<unsigned char>(bytes[at]);
    if (skip_ == Skip::Csi) {
      if (c >= 0x20 && c <= 0x3F) continue;
      skip_ = Skip::None;
      return c >= 0x40 && c <= 0x7E ? at + 1 : at;
    }
    const bool osc = skip_ == Skip::Osc || skip_ == Skip::OscAfterEsc;
    const bool afterEsc = skip_ == Skip::StringAfterEsc || skip_ == Skip::OscAfterEsc;
    if ((afterEsc && c == '\\') || (!afterEsc && osc && c == kBel)) {
      skip_ = Skip::None;
      return at + 1;
    }
    if (afterEsc) {  // that ESC ended it, and begins what follows unless an ESC does
      skip_ = Skip::None;
      escBegins = c != kEsc;
      return at;
    }
    if (c == kEsc) {
      skip_ = osc ? Skip::OscAfterEsc : Skip::StringAfterEsc;
    } else {
      skip_ = osc ? Skip::Osc : Skip::String;
    }
  }
  return at;
}

void KeyDecoder::Decode(std::string_view input, bool timedOut, std::vector<InputEvent>& out) {
  std::string_view bytes = input;
  std::string again;  // the ESC that ended a skipped string, and the bytes after it
  std::size_t at = 0;
  for (;;) {
    if (!Decode(bytes, at, timedOut, out)) return;
    again = "\x1b" + std::string(bytes.substr(at));
    bytes = again;
    at = 0;
  }
}

bool KeyDecoder::Decode(std::string_view bytes, std::size_t& at, bool timedOut,
                        std::vector<InputEvent>& out) {
  const Reader reader(bytes, timedOut);
  while (at < bytes.size()) {
    if (skip_ != Skip::None) {
      bool escBegins = false;
      at = SkipOverlong(bytes, at, escBegins);
      if (escBegins) return true;
      continue;
    }
    Step step = pasting_ ? reader.ReadPasted(at) : reader.ReadOne(at);
    if (step.kind == Step::Kind::NeedMore) {
      held_.assign(bytes.substr(at));
      return false;
    }
    // Every key the terminal sent counts as a key going down, also one
    // that has no DOS code and yields nothing; pasted text and the edges
    // of a paste are no keys.
    const bool pasted = pasting_;
    if (std::holds_alternative<PasteStart>(step.token)) pasting_ = true;
    if (const auto* end = std::get_if<PasteEnd>(&step.token)) {
      pasting_ = false;
      if (end->escKey) ++keysDown_;
    } else if (!pasted && IsKey(step.token)) {
      ++keysDown_;
    }
    Emit(step.token, pasted, out);
    at = step.end;
    if (step.kind == Step::Kind::Overflow) {
      skip_ = step.overlong == Step::Overlong::Csi      ? Skip::Csi
              : step.overlong == Step::Overlong::String ? Skip::String
                                                        : Skip::Osc;
    }
  }
  return false;
}

void KeyDecoder::Feed(std::string_view bytes, std::vector<InputEvent>& out) {
  if (held_.empty()) {
    Decode(bytes, false, out);
    return;
  }
  std::string joined = std::move(held_);
  held_.clear();
  joined.append(bytes);
  Decode(joined, false, out);
}

void KeyDecoder::Elapsed(int elapsedMs, std::vector<InputEvent>& out) {
  if (elapsedMs < escWaitMs_ || !Pending()) return;
  // An ESC that a skipped string ended with is as lone as any other.
  const bool loneEsc = skip_ == Skip::StringAfterEsc || skip_ == Skip::OscAfterEsc;
  skip_ = Skip::None;
  const std::string held = loneEsc ? std::string("\x1b") : std::move(held_);
  held_.clear();
  Decode(held, true, out);
}

}  // namespace console
