// Turns the bytes a terminal sends into DOS-style keys and mouse reports.
//
// A pure part: bytes and elapsed time go in, events come out; it does no I/O
// and reads no clock, so it can be tested and fuzzed without a terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace console {

// One mouse report as the terminal sent it (SGR or X10 form).
struct MouseReport {
  // Terminal numbering: 0 left, 1 middle, 2 right; 3 is X10's "some button
  // released". Wheel reports carry 64/65 and motion reports set `motion`.
  int button = 0;
  bool press = true;    // false for a release
  bool motion = false;  // reported while moving (button held or not)
  bool wheel = false;   // wheel step: never released, never a click
  int column = 1;       // 1-based cell, as the terminal reported it
  int row = 1;
  int modifiers = 0;  // terminal bits: 4 Shift, 8 Alt, 16 Ctrl
  bool operator==(const MouseReport&) const = default;
};

struct InputEvent {
  // Besides keys and mouse reports, the terminal's answers to what the
  // console asks it: a palette entry (OSC 4), the status reply (CSI 0 n)
  // and the device attributes (CSI ? ... c).
  enum class Kind { Key, Mouse, PaletteAnswer, StatusReply, DeviceAttributes };
  Kind kind = Kind::Key;
  // For a key: one character, or NUL followed by the scan code. For a
  // palette answer: the text between "OSC 4;" and its end, "N;COLOUR".
  std::string key;
  // A character of pasted text (bracketed paste), not a key typed.
  bool pasted = false;
  MouseReport mouse;
  bool operator==(const InputEvent&) const = default;
};

class KeyDecoder {
 public:
  // How long a lone ESC (or an unfinished sequence) waits for more bytes,
  // unless the decoder is told otherwise: long enough that a mouse report
  // split on a slow link is not taken for the Esc key.
  static constexpr int kDefaultEscWaitMs = 100;
  // The longest escape sequence taken in; a longer one is malformed and
  // skipped to its end without being held. A control string (OSC, DCS, APC,
  // PM, SOS) is no key of any length, but only a short one can be an answer.
  static constexpr std::size_t kMaxSequenceBytes = 64;

  explicit KeyDecoder(int escWaitMs = kDefaultEscWaitMs) : escWaitMs_(escWaitMs) {}

  int EscWaitMs() const { return escWaitMs_; }

  // Decodes `bytes`, appending every complete key and mouse report to
  // `out` in arrival order. An unfinished sequence at the end is kept for
  // the next call. ESC and a key is Alt with that key at once, and ESC
  // before a sequence is Alt with its key (ESC ESC [ A is Alt-Up); in ESC
  // ESC followed by anything else the first is the Esc key and the second
  // is read afresh.
  //
  // Control strings (ESC ] OSC, ESC P DCS, ESC _ APC, ESC ^ PM, ESC X SOS)
  // run to ST (ESC \), an OSC also to BEL, and also to an ESC followed by
  // anything but a backslash (which begins what follows, as ESC [ a CSI;
  // ESC ESC is the string's end and an ESC); none of their bytes is ever a key: a palette answer is
  // passed on as one, anything else is dropped. The status reply (CSI 0 n)
  // and the device attributes (CSI ? 1;2 c) are passed on as answers too,
  // also in a paste. Once the wait is over
  // an unfinished string is dropped too, and an ESC at its end ends a
  // palette answer, and is the Esc key after any other string.
  //
  // Between CSI 200 ~ and CSI 201 ~ (bracketed paste) the bytes are text:
  // each printable character is a key marked `pasted`, and everything else
  // (line ends, controls, ESC, sequences) is dropped. A lone ESC at the
  // end of the wait still is the Esc key, and ends a paste that never did.
  void Feed(std::string_view bytes, std::vector<InputEvent>& out);

  // Tells the decoder that `elapsedMs` have passed since the last byte
  // arrived. Once at least EscWaitMs() have passed, a lone ESC becomes the
  // Esc key and any other unfinished sequence is dropped.
  void Elapsed(int elapsedMs, std::vector<InputEvent>& out);

  // True while bytes are held waiting for the rest of a sequence, or an
  // overlong sequence is being skipped.
  bool Pending() const { return !held_.empty() || skip_ != Skip::None; }

  // Drops the bytes held and an open paste: what came so far is done with.
  void Forget() {
    held_.clear();
    skip_ = Skip::None;
    pasting_ = false;
  }

  // True between the start and the end of a paste.
  bool Pasting() const { return pasting_; }

  // How many bytes are held; always below kMaxSequenceBytes.
  std::size_t HeldBytes() const { return held_.size(); }

  // Keys decoded so far, also those that have no DOS code and yield no
  // event: each one is a key that went down. Mouse reports, answers and
  // control strings do not count.
  std::uint64_t KeysDown() const { return keysDown_; }

 private:
  // What an overlong sequence is skipped to: a CSI's final byte, or a
  // string's end (ST, or for an OSC also BEL); `AfterEsc` when the last
  // byte skipped was an ESC that may begin ST.
  enum class Skip { None, Csi, String, Osc, StringAfterEsc, OscAfterEsc };

  void Decode(std::string_view input, bool timedOut, std::vector<InputEvent>& out);
  // Decodes from `at`; true, with `at` on it, where the ESC that ended a
  // skipped string begins what follows, and the bytes are to be read again
  // with it in front.
  bool Decode(std::string_view bytes, std::size_t& at, bool timedOut, std::vector<InputEvent>& out);
  std::size_t SkipOverlong(std::string_view bytes, std::size_t at, bool& escBegins);

  int escWaitMs_;
  std::string held_;
  Skip skip_ = Skip::None;
  bool pasting_ = false;  // inside a bracketed paste
  std::uint64_t keysDown_ = 0;
};

}  // namespace console
