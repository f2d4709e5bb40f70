#include "console/key_decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "console/cp437.h"

namespace console {

void PrintTo(const InputEvent& event, std::ostream* os) {
  if (event.kind == InputEvent::Kind::Mouse) {
    const MouseReport& m = event.mouse;
    *os << "Mouse{button " << m.button << (m.press ? " press" : " release")
        << (m.motion ? " motion" : "") << (m.wheel ? " wheel" : "") << " at " << m.column << ","
        << m.row << " mods " << m.modifiers << "}";
    return;
  }
  if (event.pasted) *os << "pasted ";
  const auto byte = [&](std::size_t i) {
    return static_cast<int>(static_cast<unsigned char>(event.key[i]));
  };
  if (event.key.size() == 2 && event.key[0] == '\0') {
    *os << "Key{NUL " << byte(1) << "}";
  } else if (event.key.size() == 1 && byte(0) > 0x20 && byte(0) < 0x7F) {
    *os << "Key{'" << event.key << "'}";
  } else if (event.key.size() == 1) {
    *os << "Key{" << byte(0) << "}";
  } else {
    *os << "Key{bad, " << event.key.size() << " bytes}";
  }
}

}  // namespace console

namespace {

using console::InputEvent;
using console::KeyDecoder;
using console::MouseReport;
using Events = std::vector<InputEvent>;

InputEvent Key(char c) {
  InputEvent e;
  e.key = std::string(1, c);
  return e;
}

InputEvent Ext(int scan) {
  InputEvent e;
  e.key = std::string{'\0', static_cast<char>(scan)};
  return e;
}

const InputEvent kEscKey = Key('\x1b');

struct Click {
  int button;
  bool press;
  int column, row;
  int modifiers = 0;
  bool motion = false;
  bool wheel = false;
};

InputEvent Mouse(Click c) {
  InputEvent e;
  e.kind = InputEvent::Kind::Mouse;
  e.mouse = {.button = c.button,
             .press = c.press,
             .motion = c.motion,
             .wheel = c.wheel,
             .column = c.column,
             .row = c.row,
             .modifiers = c.modifiers};
  return e;
}

std::string Escaped(std::string_view bytes) {
  std::string text;
  for (unsigned char c : bytes) {
    if (c == 0x1B) {
      text += "ESC ";
    } else if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X ", c);
      text += hex;
    } else {
      text += static_cast<char>(c);
      text += ' ';
    }
  }
  return text;
}

// Feeds the pieces in turn with no time passing between them.
Events FeedPieces(KeyDecoder& decoder, const std::vector<std::string>& pieces) {
  Events out;
  for (const std::string& piece : pieces) decoder.Feed(piece, out);
  return out;
}

struct Case {
  const char* name;
  std::string bytes;
  Events want;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name << ": " << Escaped(c.bytes); }

// Every case decodes the same whole, one byte at a time, and split in two
// at every point, and leaves nothing held.
class DecodesTo : public testing::TestWithParam<Case> {};

TEST_P(DecodesTo, WholeByteByByteAndSplitAnywhere) {
  const Case& c = GetParam();
  std::vector<std::vector<std::string>> ways = {{c.bytes}, {}};
  for (char b : c.bytes) ways[1].push_back(std::string(1, b));
  for (std::size_t at = 1; at < c.bytes.size(); ++at) {
    ways.push_back({c.bytes.substr(0, at), c.bytes.substr(at)});
  }
  for (const auto& pieces : ways) {
    std::string fed;
    for (const std::string& piece : pieces) fed += Escaped(piece) + "| ";
    KeyDecoder decoder;
    ASSERT_EQ(FeedPieces(decoder, pieces), c.want) << "fed as " << fed;
    ASSERT_FALSE(decoder.Pending()) << "fed as " << fed;
  }
}

std::string CaseName(const testing::TestParamInfo<Case>& info) { return info.param.name; }

// SS3 F1-F4 and cursor keys; CSI tilde keys; modified forms CSI 1;m X and
// CSI n;m ~ with m = 1 + (Shift 1, Alt 2, Ctrl 4).
const Case kXtermVteTmux[] = {
    {"F1", "\x1bOP", {Ext(59)}},
    {"F2", "\x1bOQ", {Ext(60)}},
    {"F3", "\x1bOR", {Ext(61)}},
    {"F4", "\x1bOS", {Ext(62)}},
    {"F5", "\x1b[15~", {Ext(63)}},
    {"F6", "\x1b[17~", {Ext(64)}},
    {"F7", "\x1b[18~", {Ext(65)}},
    {"F8", "\x1b[19~", {Ext(66)}},
    {"F9", "\x1b[20~", {Ext(67)}},
    {"F10", "\x1b[21~", {Ext(68)}},
    {"F11", "\x1b[23~", {Ext(133)}},
    {"F12", "\x1b[24~", {Ext(134)}},
    {"Up", "\x1b[A", {Ext(72)}},
    {"Down", "\x1b[B", {Ext(80)}},
    {"Right", "\x1b[C", {Ext(77)}},
    {"Left", "\x1b[D", {Ext(75)}},
    {"UpApplicationMode", "\x1bOA", {Ext(72)}},
    {"DownApplicationMode", "\x1bOB", {Ext(80)}},
    {"RightApplicationMode", "\x1bOC", {Ext(77)}},
    {"LeftApplicationMode", "\x1bOD", {Ext(75)}},
    {"Home", "\x1b[H", {Ext(71)}},
    {"End", "\x1b[F", {Ext(79)}},
    {"HomeApplicationMode", "\x1bOH", {Ext(71)}},
    {"EndApplicationMode", "\x1bOF", {Ext(79)}},
    {"HomeTmux", "\x1b[1~", {Ext(71)}},
    {"EndTmux", "\x1b[4~", {Ext(79)}},
    {"PageUp", "\x1b[5~", {Ext(73)}},
    {"PageDown", "\x1b[6~", {Ext(81)}},
    {"Insert", "\x1b[2~", {Ext(82)}},
    {"Delete", "\x1b[3~", {Ext(83)}},
    {"ShiftTab", "\x1b[Z", {Ext(15)}},
    {"ShiftF1", "\x1b[1;2P", {Ext(84)}},
    {"CtrlF2", "\x1b[1;5Q", {Ext(95)}},
    {"AltF4", "\x1b[1;3S", {Ext(107)}},
    {"ShiftF5", "\x1b[15;2~", {Ext(88)}},
    {"CtrlF5", "\x1b[15;5~", {Ext(98)}},
    {"AltF5", "\x1b[15;3~", {Ext(108)}},
    {"ShiftF10", "\x1b[21;2~", {Ext(93)}},
    {"CtrlF6", "\x1b[17;5~", {Ext(99)}},
    {"AltF10", "\x1b[21;3~", {Ext(113)}},
    {"ShiftF11", "\x1b[23;2~", {Ext(135)}},
    {"ShiftF12", "\x1b[24;2~", {Ext(136)}},
    {"CtrlF11", "\x1b[23;5~", {Ext(137)}},
    {"CtrlF12", "\x1b[24;5~", {Ext(138)}},
    {"AltF11", "\x1b[23;3~", {Ext(139)}},
    {"AltF12", "\x1b[24;3~", {Ext(140)}},
    {"ShiftUpIsUp", "\x1b[1;2A", {Ext(72)}},
    {"CtrlUp", "\x1b[1;5A", {Ext(141)}},
    {"CtrlDown", "\x1b[1;5B", {Ext(145)}},
    {"CtrlRight", "\x1b[1;5C", {Ext(116)}},
    {"CtrlLeft", "\x1b[1;5D", {Ext(115)}},
    {"AltUp", "\x1b[1;3A", {Ext(152)}},
    {"AltDown", "\x1b[1;3B", {Ext(160)}},
    {"AltRight", "\x1b[1;3C", {Ext(157)}},
    {"AltLeft", "\x1b[1;3D", {Ext(155)}},
    {"CtrlHome", "\x1b[1;5H", {Ext(119)}},
    {"CtrlEnd", "\x1b[1;5F", {Ext(117)}},
    {"AltHome", "\x1b[1;3H", {Ext(151)}},
    {"AltEnd", "\x1b[1;3F", {Ext(159)}},
    {"CtrlPageUp", "\x1b[5;5~", {Ext(132)}},
    {"CtrlPageDown", "\x1b[6;5~", {Ext(118)}},
    {"AltPageUp", "\x1b[5;3~", {Ext(153)}},
    {"AltPageDown", "\x1b[6;3~", {Ext(161)}},
    {"CtrlInsert", "\x1b[2;5~", {Ext(146)}},
    {"CtrlDelete", "\x1b[3;5~", {Ext(147)}},
    {"AltInsert", "\x1b[2;3~", {Ext(162)}},
    {"AltDelete", "\x1b[3;3~", {Ext(163)}},
    {"ShiftPageUpIsPageUp", "\x1b[5;2~", {Ext(73)}},
    // Several modifiers: Alt over Ctrl over Shift.
    {"CtrlAltUpIsAltUp", "\x1b[1;7A", {Ext(152)}},
    {"CtrlShiftUpIsCtrlUp", "\x1b[1;6A", {Ext(141)}},
    {"AllThreeF5IsAltF5", "\x1b[15;8~", {Ext(108)}},
    {"AltShiftF5IsAltF5", "\x1b[15;4~", {Ext(108)}},
    {"CtrlShiftF5IsCtrlF5", "\x1b[15;6~", {Ext(98)}},
};
INSTANTIATE_TEST_SUITE_P(XtermVteTmux, DecodesTo, testing::ValuesIn(kXtermVteTmux), CaseName);

const Case kLinuxConsole[] = {
    {"F1", "\x1b[[A", {Ext(59)}},      {"F2", "\x1b[[B", {Ext(60)}},
    {"F3", "\x1b[[C", {Ext(61)}},      {"F4", "\x1b[[D", {Ext(62)}},
    {"F5", "\x1b[[E", {Ext(63)}},      {"F6", "\x1b[17~", {Ext(64)}},
    {"Home", "\x1b[1~", {Ext(71)}},    {"End", "\x1b[4~", {Ext(79)}},
    {"ShiftTab", "\x1b\t", {Ext(15)}}, {"F1ThenLetter", "\x1b[[Ax", {Ext(59), Key('x')}},
};
INSTANTIATE_TEST_SUITE_P(LinuxConsole, DecodesTo, testing::ValuesIn(kLinuxConsole), CaseName);

// Shift ends a tilde key in $, Ctrl in ^, both in @; Shift-arrows are
// CSI a..d and Ctrl-arrows SS3 a..d.
const Case kRxvt[] = {
    {"F1", "\x1b[11~", {Ext(59)}},
    {"F2", "\x1b[12~", {Ext(60)}},
    {"F3", "\x1b[13~", {Ext(61)}},
    {"F4", "\x1b[14~", {Ext(62)}},
    {"Home", "\x1b[7~", {Ext(71)}},
    {"End", "\x1b[8~", {Ext(79)}},
    {"ShiftUp", "\x1b[a", {Ext(72)}},
    {"ShiftDown", "\x1b[b", {Ext(80)}},
    {"ShiftRight", "\x1b[c", {Ext(77)}},
    {"ShiftLeft", "\x1b[d", {Ext(75)}},
    {"CtrlUp", "\x1bOa", {Ext(141)}},
    {"CtrlDown", "\x1bOb", {Ext(145)}},
    {"CtrlRight", "\x1bOc", {Ext(116)}},
    {"CtrlLeft", "\x1bOd", {Ext(115)}},
    {"ShiftInsert", "\x1b[2$", {Ext(82)}},
    {"CtrlPageUp", "\x1b[5^", {Ext(132)}},
    {"CtrlShiftDeleteIsCtrlDelete", "\x1b[3@", {Ext(147)}},
    {"CtrlF1", "\x1b[11^", {Ext(94)}},
    {"CtrlF12", "\x1b[24^", {Ext(138)}},
    {"ShiftF3", "\x1b[25~", {Ext(86)}},
    {"ShiftF10", "\x1b[34~", {Ext(93)}},
    {"ShiftF11", "\x1b[23$", {Ext(135)}},
    {"CtrlShiftF3IsCtrlF3", "\x1b[25^", {Ext(96)}},
    {"ShiftInsertThenDigit", "\x1b[2$5", {Ext(82), Key('5')}},
};
INSTANTIATE_TEST_SUITE_P(Rxvt, DecodesTo, testing::ValuesIn(kRxvt), CaseName);

// ESC before a key or a sequence is Alt with it.
const Case kAltKeys[] = {
    {"AltQ", "\x1bq", {Ext(16)}},
    {"AltP", "\x1bp", {Ext(25)}},
    {"AltA",
     "\x1b"
     "a",
     {Ext(30)}},
    {"AltShiftA",
     "\x1b"
     "A",
     {Ext(30)}},
    {"AltL", "\x1bl", {Ext(38)}},
    {"AltZ", "\x1bz", {Ext(44)}},
    {"AltM", "\x1bM", {Ext(50)}},
    {"AltO", "\x1bo", {Ext(24)}},
    {"Alt1",
     "\x1b"
     "1",
     {Ext(120)}},
    {"Alt9",
     "\x1b"
     "9",
     {Ext(128)}},
    {"Alt0",
     "\x1b"
     "0",
     {Ext(129)}},
    {"AltMinus", "\x1b-", {Ext(130)}},
    {"AltEquals", "\x1b=", {Ext(131)}},
    {"AltUp", "\x1b\x1b[A", {Ext(152)}},
    {"AltF1", "\x1b\x1bOP", {Ext(104)}},
    {"AltF5", "\x1b\x1b[15~", {Ext(108)}},
    {"AltF1LinuxConsole", "\x1b\x1b[[A", {Ext(104)}},
    {"AltCtrlUpIsAltUp", "\x1b\x1bOa", {Ext(152)}},
    {"AltKeysInARow", "\x1bx\x1by", {Ext(45), Ext(21)}},
    // Alt with a key that DOS gives no Alt code yields nothing at all.
    {"AltBang", "\x1b!x", {Key('x')}},
    {"AltEnter", "\x1b\rx", {Key('x')}},
    {"AltBackspace", "\x1b\x7fx", {Key('x')}},
    {"AltNonAscii", "\x1b\xC3\xA9x", {Key('x')}},
    {"AltShiftTab", "\x1b\x1b[Zx", {Key('x')}},
    // ESC ESC not followed by a sequence: Esc, then the second ESC afresh.
    {"EscThenAltX", "\x1b\x1bx", {kEscKey, Ext(45)}},
    {"EscThenMouse",
     "\x1b\x1b[<0;1;1M",
     {kEscKey, Mouse({.button = 0, .press = true, .column = 1, .row = 1})}},
};
INSTANTIATE_TEST_SUITE_P(AltKeys, DecodesTo, testing::ValuesIn(kAltKeys), CaseName);

const Case kSingleBytes[] = {
    {"Enter", "\r", {Key(13)}},
    {"LineFeed", "\n", {Key(10)}},
    {"DeleteIsBackspace", "\x7f", {Key(8)}},
    {"Backspace", "\b", {Key(8)}},
    {"Tab", "\t", {Key(9)}},
    {"CtrlA", "\x01", {Key(1)}},
    {"CtrlZ", "\x1a", {Key(26)}},
    {"CtrlSpace", std::string(1, '\0'), {Ext(3)}},
    {"FileSeparator", "\x1c", {Key(0x1C)}},
    {"UnitSeparator", "\x1f", {Key(0x1F)}},
    {"Printable", " aZ~", {Key(' '), Key('a'), Key('Z'), Key('~')}},
    {"SeveralKeysInOneRead",
     "ab\x1b[A\x1bOP\rc",
     {Key('a'), Key('b'), Ext(72), Ext(59), Key(13), Key('c')}},
};
INSTANTIATE_TEST_SUITE_P(SingleBytes, DecodesTo, testing::ValuesIn(kSingleBytes), CaseName);

const Case kUtf8[] = {
    {"EAcute", "\xC3\xA9", {Key('\x82')}},
    {"Pound", "\xC2\xA3", {Key('\x9C')}},
    {"NoBreakSpace", "\xC2\xA0", {Key('\xFF')}},
    {"Alpha", "\xCE\xB1", {Key('\xE0')}},
    {"BoxVertical", "\xE2\x94\x82", {Key('\xB3')}},
    {"LightShade", "\xE2\x96\x91", {Key('\xB0')}},
    {"TextAround", "a\xC3\xA9z", {Key('a'), Key('\x82'), Key('z')}},
    // Characters without a CP437 byte are dropped.
    {"Euro", "\xE2\x82\xACx", {Key('x')}},
    {"Emoji", "\xF0\x9F\x98\x80x", {Key('x')}},
    {"SmileyIsNoControlKey", "\xE2\x98\xBAx", {Key('x')}},
    {"ArrowGlyphIsNoEsc", "\xE2\x86\x90x", {Key('x')}},
    // Invalid bytes are dropped and never taken for another key.
    {"StrayContinuation", "\x80x", {Key('x')}},
    {"InvalidLead", "\xFFx", {Key('x')}},
    {"LeadThenAscii", "\xC3x", {Key('x')}},
    {"TruncatedThenAscii", "\xE2\x82x", {Key('x')}},
    {"Overlong", "\xC0\xAFx", {Key('x')}},
    {"OverlongThreeBytes", "\xE0\x80\xAFx", {Key('x')}},
    {"LeadThenEscape", "\xC3\x1b[A", {Ext(72)}},
};
INSTANTIATE_TEST_SUITE_P(Utf8, DecodesTo, testing::ValuesIn(kUtf8), CaseName);

const std::string kLongParameters(100, '1');

// Unknown and malformed sequences go whole and yield nothing; the key after
// them still decodes.
const Case kUnknownSequences[] = {
    {"UnknownTildeNumber", "\x1b[99~x", {Key('x')}},
    {"BracketedPasteEndAlone", "\x1b[201~x", {Key('x')}},
    {"UnknownFinal", "\x1b[1;5Xx", {Key('x')}},
    {"CursorPositionReply", "\x1b[12;40Rx", {Key('x')}},
    {"UnknownSs3", "\x1bOxy", {Key('y')}},
    {"UnknownLinuxConsole", "\x1b[[Zx", {Key('x')}},
    {"SubParameters", "\x1b[1:5Ax", {Key('x')}},
    {"BadModifier", "\x1b[1;99Ax", {Key('x')}},
    {"ZeroModifier", "\x1b[1;0Ax", {Key('x')}},
    {"CursorKeyWithCount", "\x1b[2;5Ax", {Key('x')}},
    {"TooManyParameters", "\x1b[1;2;3;4;5~x", {Key('x')}},
    {"Intermediate", "\x1b[1 qx", {Key('x')}},
    {"HugeNumber", "\x1b[123456789012~x", {Key('x')}},
    {"LongestTaken", "\x1b[" + std::string(61, '1') + "~x", {Key('x')}},
    {"Overlong", "\x1b[" + kLongParameters + "~x", {Key('x')}},
    {"OverlongEndedByEsc", "\x1b[" + kLongParameters + "\x1b[B", {Ext(80)}},
    {"InterruptedByEsc", "\x1b[12\x1b[B", {Ext(80)}},
    {"InterruptedByControl", "\x1b[1;\r", {Key(13)}},
    {"MalformedMouse", "\x1b[<0;0;5Mx", {Key('x')}},
    {"ShortMouse", "\x1b[<0;5Mx", {Key('x')}},
    {"MouseWithoutMarker", "\x1b[0;5Mx", {Key('x')}},
};
INSTANTIATE_TEST_SUITE_P(UnknownSequences, DecodesTo, testing::ValuesIn(kUnknownSequences),
                         CaseName);

// Mouse reports come out in order between the keys, and are never keys.
const Case kMouseReports[] = {
    {"SgrPressBetweenKeys",
     "a\x1b[<0;10;5Mb",
     {Key('a'), Mouse({.button = 0, .press = true, .column = 10, .row = 5}), Key('b')}},
    {"SgrRelease", "\x1b[<0;10;5m", {Mouse({.button = 0, .press = false, .column = 10, .row = 5})}},
    {"SgrMiddle", "\x1b[<1;2;3M", {Mouse({.button = 1, .press = true, .column = 2, .row = 3})}},
    {"SgrCtrlRight",
     "\x1b[<18;80;25M",
     {Mouse({.button = 2, .press = true, .column = 80, .row = 25, .modifiers = 16})}},
    {"SgrShiftAltLeft",
     "\x1b[<12;1;1M",
     {Mouse({.button = 0, .press = true, .column = 1, .row = 1, .modifiers = 12})}},
    {"SgrDrag",
     "\x1b[<32;4;4M",
     {Mouse({.button = 0, .press = true, .column = 4, .row = 4, .motion = true})}},
    {"SgrWheelUp",
     "\x1b[<64;3;4M",
     {Mouse({.button = 64, .press = true, .column = 3, .row = 4, .wheel = true})}},
    {"SgrWheelDown",
     "\x1b[<65;3;4M",
     {Mouse({.button = 65, .press = true, .column = 3, .row = 4, .wheel = true})}},
    {"SgrWideScreen",
     "\x1b[<0;300;120M",
     {Mouse({.button = 0, .press = true, .column = 300, .row = 120})}},
    {"X10Press", "\x1b[M !!", {Mouse({.button = 0, .press = true, .column = 1, .row = 1})}},
    {"X10Release", "\x1b[M#(*", {Mouse({.button = 3, .press = false, .column = 8, .row = 10})}},
    {"X10WheelDown",
     "\x1b[Ma!!",
     {Mouse({.button = 65, .press = true, .column = 1, .row = 1, .wheel = true})}},
    {"X10RawHighBytes",
     "\x1b[M\"\xFF\xA0",
     {Mouse({.button = 2, .press = true, .column = 223, .row = 128})}},
    {"X10BytesThatLookLikeAKey",
     "\x1b[M [Ax",
     {Mouse({.button = 0, .press = true, .column = 59, .row = 33}), Key('x')}},
    {"X10BytesThatLookLikeEsc", "\x1b[M \x1b[x", {Key('x')}},
    {"Rxvt1015", "\x1b[32;10;5M", {Mouse({.button = 0, .press = true, .column = 10, .row = 5})}},
    {"Rxvt1015Release",
     "\x1b[35;10;5M",
     {Mouse({.button = 3, .press = false, .column = 10, .row = 5})}},
    {"PressKeyRelease",
     "\x1b[<2;5;5M\x1b[A\x1b[<2;5;5m",
     {Mouse({.button = 2, .press = true, .column = 5, .row = 5}), Ext(72),
      Mouse({.button = 2, .press = false, .column = 5, .row = 5})}},
};
INSTANTIATE_TEST_SUITE_P(MouseReports, DecodesTo, testing::ValuesIn(kMouseReports), CaseName);

// --- what time does to held bytes ---

TEST(EscKey, LoneEscWaitsThenIsEsc) {
  KeyDecoder decoder;
  Events out;
  decoder.Feed("\x1b", out);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(decoder.Pending());
  decoder.Elapsed(KeyDecoder::kDefaultEscWaitMs - 1, out);
  EXPECT_TRUE(out.empty());
  decoder.Elapsed(KeyDecoder::kDefaultEscWaitMs, out);
  EXPECT_EQ(out, Events{kEscKey});
  EXPECT_FALSE(decoder.Pending());
  decoder.Feed("x", out);
  EXPECT_EQ(out, (Events{kEscKey, Key('x')}));
}

TEST(EscKey, EscHeldThenKeyIsAlt) {
  KeyDecoder decoder;
  Events out;
  decoder.Feed("ab\x1b", out);
  decoder.Elapsed(KeyDecoder::kDefaultEscWaitMs - 1, out);
  decoder.Feed("x", out);
  EXPECT_EQ(out, (Events{Key('a'), Key('b'), Ext(45)}));
}

TEST(EscKey, TwoEscsAreTwoEscKeysAfterTheWait) {
  KeyDecoder decoder;
  Events out;
  decoder.Feed("\x1b\x1b", out);
  EXPECT_TRUE(out.empty());
  decoder.Elapsed(KeyDecoder::kDefaultEscWaitMs, out);
  EXPECT_EQ(out, (Events{kEscKey, kEscKey}));
}

TEST(EscKey, EscOAfterTheWaitIsAltO) {
  KeyDecoder decoder;
  Events out;
  decoder.Feed("\x1bO", out);
  decoder.Elapsed(KeyDecoder::kDefaultEscWaitMs, out);
  EXPECT_EQ(out, Events{Ext(24)});
}

TEST(EscKey, UnfinishedSequencesAreDroppedAfterTheWait) {
  for (const std::string held : {"\x1b[", "\x1b[1;", "\x1b[<0;1", "\x1b[M ", "\x1b[[", "\xE2\x94",
                                 "\x1b\xE2", "\x1b\x1b[", "\x1b\x1b[1;3"}) {
    SCOPED_TRACE(Escaped(held));
    KeyDecoder decoder;
    Events out;
    decoder.Feed(held, out);
    EXPECT_TRUE(decoder.Pending());
    decoder.Elapsed(KeyDecoder::kDefaultEscWaitMs, out);
    EXPECT_FALSE(decoder.Pending());
    decoder.Feed("Ax", out);
    EXPECT_EQ(out, (Events{Key('A'), Key('x')}));
  }
}

TEST(OverlongSequence, SkippedAcrossReadsWithoutBeingHeld) {
  KeyDecoder decoder;
  Events out;
  decoder.Feed("\x1b[" + kLongParameters, out);
  decoder.Feed(kLongParameters, out);
  EXPECT_LT(decoder.HeldBytes(), KeyDecoder::kMaxSequenceBytes);
  EXPECT_TRUE(decoder.Pending());
  decoder.Feed("5;5~x", out);
  EXPECT_EQ(out, Events{Key('x')});
  EXPECT_FALSE(decoder.Pending());
}

TEST(OverlongSequence, SkippingEndsWithTheWait) {
  KeyDecoder decoder;
  Events out;
  decoder.Feed("\x1b[" + kLongParameters, out);
  decoder.Elapsed(KeyDecoder::kDefaultEscWaitMs, out);
  decoder.Feed("12", out);
  EXPECT_EQ(out, (Events{Key('1'), Key('2')}));
}

// --- bracketed paste ---

InputEvent Pasted(char c) {
  InputEvent e = Key(c);
  e.pasted = true;
  return e;
}

struct PasteCase {
  const char* name;
  std::vector<std::string> reads;  // fed one after the other
  bool waitAtEnd;                  // then the lone-Esc wait runs out
  Events want;
  bool pastingAfter;
};

TEST(BracketedPaste, TextWithoutKeys) {
  const PasteCase cases[] = {
      {"TextBetweenTheMarkers",
       {"\x1b[200~ab\x1b[201~x"},
       false,
       {Pasted('a'), Pasted('b'), Key('x')},
       false},
      // Line ends would be Enter, ESC the start of a key: all dropped.
      {"LineEndsAndControlsDropped",
       {"\x1b[200~a\r\nb\t\x01\x7f\x08\x1b[201~"},
       false,
       {Pasted('a'), Pasted('b')},
       false},
      {"SequencesAreNoKeys",
       {"\x1b[200~\x1b[A\x1bOP\x1b[<0;1;1M\x1b[201~"},
       false,
       {Pasted('['), Pasted('A'), Pasted('O'), Pasted('P'), Pasted('['), Pasted('<'), Pasted('0'),
        Pasted(';'), Pasted('1'), Pasted(';'), Pasted('1'), Pasted('M')},
       false},
      {"Utf8InTheScreensSet",
       {"\x1b[200~\xc3\xa9\xe2\x82\xac\x1b[201~"},
       false,
       {Pasted('\x82')},
       false},
      {"MarkersSplitAcrossReads",
       {"\x1b[2", "00~a\xc3", "\xa9\x1b[20", "1~\r"},
       false,
       {Pasted('a'), Pasted('\x82'), Key('\r')},
       false},
      {"UnfinishedStaysOpen", {"\x1b[200~ab"}, false, {Pasted('a'), Pasted('b')}, true},
      {"EndWithoutStartIsNothing", {"a\x1b[201~b"}, false, {Key('a'), Key('b')}, false},
      // The Esc key still gets through a paste that never ended.
      {"LoneEscAfterTheWaitEndsIt", {"\x1b[200~a\x1b"}, true, {Pasted('a'), kEscKey}, false},
      {"PartOfTheEndMarkerDropped", {"\x1b[200~a\x1b[20"}, true, {Pasted('a')}, true},
      {"AltPrefixIsEscThenPaste",
       {"\x1b\x1b[200~a\x1b[201~"},
       false,
       {kEscKey, Pasted('a')},
       false},
  };
  for (const PasteCase& c : cases) {
    SCOPED_TRACE(c.name);
    KeyDecoder decoder;
    Events out;
    for (const std::string& read : c.reads) decoder.Feed(read, out);
    if (c.waitAtEnd) decoder.Elapsed(KeyDecoder::kDefaultEscWaitMs, out);
    EXPECT_EQ(out, c.want);
    EXPECT_EQ(decoder.Pasting(), c.pastingAfter);
  }
}

TEST(BracketedPaste, PastedTextIsNoKeyGoingDown) {
  KeyDecoder decoder;
  Events out;
  decoder.Feed("\x1b[200~abc\r\x1b[201~", out);
  EXPECT_EQ(decoder.KeysDown(), 0u);
  decoder.Feed("x", out);
  EXPECT_EQ(decoder.KeysDown(), 1u);
}

// --- control strings and answers ---

InputEvent Palette(std::string text) {
  InputEvent e;
  e.kind = InputEvent::Kind::PaletteAnswer;
  e.key = std::move(text);
  return e;
}

InputEvent StatusReply() {
  InputEvent e;
  e.kind = InputEvent::Kind::StatusReply;
  return e;
}

InputEvent Attributes() {
  InputEvent e;
  e.kind = InputEvent::Kind::DeviceAttributes;
  return e;
}

// Control strings are never keys, whatever they hold: a title with line
// ends, ESC inside, any length. OSC 4 is a palette answer, and CSI 0 n
// the status reply.
const Case kControlStrings[] = {
    {"OscTitleWithEnterInside", "\x1b]0;\rid>PWNED\r\x07x", {Key('x')}},
    {"OscEndedBySt", "\x1b]2;title\x1b\\x", {Key('x')}},
    {"DcsEndedBySt", "\x1bP1$r0;1m\r\x1b\\x", {Key('x')}},
    {"ApcEndedBySt", "\x1b_Gi=1;OK\r\x1b\\x", {Key('x')}},
    {"PmEndedBySt", "\x1b^private\r\x1b\\x", {Key('x')}},
    {"SosEndedBySt", "\x1bXstart of\r\x1b\\x", {Key('x')}},
    // BEL ends only an OSC; in the others it is one of the string's bytes.
    {"BelInsideDcs", "\x1bPa\x07\rb\x1b\\x", {Key('x')}},
    // An ESC not followed by a backslash ends a string too, as rxvt-unicode
    // ends its answers, and begins what follows: here a CSI, no keys.
    {"BareEscEndsString", "\x1b]0;a\x1b\x1b]0;\rb\x1b\x1bPc\x1b[2Jy", {Key('y')}},
    {"EscBelEndsAtTheEsc", "\x1b]0;a\x1b\x07x", {Key('x')}},
    {"OverlongEscBelEndsAtTheEsc", "\x1b]0;" + std::string(100, 'a') + "\x1b\x07x", {Key('x')}},
    {"OverlongEndedByBareEscOfCsi", "\x1bP" + std::string(100, 'a') + "\x1b[2Jy", {Key('y')}},
    {"AnswersEndedByBareEsc",
     "\x1b]4;1;rgb:aaaa/0000/0000\x1b\x1b]4;2;#0a0\x1b\x1b[0n",
     {Palette("1;rgb:aaaa/0000/0000"), Palette("2;#0a0"), StatusReply()}},
    {"EmptyOsc", "\x1b]\x07x", {Key('x')}},
    {"Utf8InsideString", "\x1b]0;\xc3\xa9\x1b\\x", {Key('x')}},
    {"OverlongOsc", "\x1b]0;" + std::string(200, '\r') + "\x07x", {Key('x')}},
    {"OverlongDcsEscAtTheBound", "\x1bP" + std::string(61, 'a') + "\x1b\\x", {Key('x')}},
    // An answer whose ending ESC lies in the last place the bound leaves is
    // overlong, however its end is split across reads; one place earlier
    // it is an answer.
    {"Osc4EscAtTheBoundIsNoAnswer", "\x1b]4;" + std::string(59, 'f') + "\x1b\\x", {Key('x')}},
    {"Osc4EscEscAtTheBoundIsNoAnswer",
     "\x1b]4;" + std::string(59, 'f') + "\x1b\x1b[0n",
     {StatusReply()}},
    {"Osc4EscBeforeTheBound",
     "\x1b]4;" + std::string(58, 'f') + "\x1b\\x",
     {Palette(std::string(58, 'f')), Key('x')}},
    {"OverlongOscEndedByBareEsc",
     "\x1b]0;" + std::string(100, '\r') + "\x1b\x1b]4;3;#000\x07x",
     {Palette("3;#000"), Key('x')}},
    {"PaletteAnswerEndedByBel",
     "\x1b]4;1;rgb:aaaa/0000/0000\x07x",
     {Palette("1;rgb:aaaa/0000/0000"), Key('x')}},
    {"PaletteAnswerEndedBySt", "\x1b]4;15;#fff\x1b\\x", {Palette("15;#fff"), Key('x')}},
    {"OtherOscIsNoAnswer", "\x1b]10;rgb:ffff/ffff/ffff\x07x", {Key('x')}},
    {"OverlongOsc4IsNoAnswer", "\x1b]4;1;" + std::string(80, 'f') + "\x07x", {Key('x')}},
    {"StatusReply", "\x1b[0nx", {StatusReply(), Key('x')}},
    {"EscThenStatusReply", "\x1b\x1b[0n", {kEscKey, StatusReply()}},
    {"OtherStatusIsNoReply", "\x1b[3nx", {Key('x')}},
    {"DeviceAttributes", "\x1b[?1;2cx", {Attributes(), Key('x')}},
    {"DeviceAttributesWithManyParameters",
     "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28cx",
     {Attributes(), Key('x')}},
    {"EscThenDeviceAttributes", "\x1b\x1b[?62c", {kEscKey, Attributes()}},
    {"SecondaryAttributesAreNoAnswer", "\x1b[>1;2cx", {Key('x')}},
    {"AttributesWithoutNumbersAreNoAnswer", "\x1b[?cx", {Key('x')}},
    {"StringBetweenKeys",
     "a\x1b]0;\r\x07"
     "b",
     {Key('a'), Key('b')}},
};
INSTANTIATE_TEST_SUITE_P(ControlStrings, DecodesTo, testing::ValuesIn(kControlStrings), CaseName);

TEST(ControlStrings, AreNoKeysGoingDown) {
  KeyDecoder decoder;
  Events out;
  decoder.Feed("\x1b]0;ab\r\x07\x1bPx\x1b\\\x1b]4;1;#000\x07\x1b[0n", out);
  decoder.Feed("\x1b]0;" + std::string(100, 'a') + "\x07", out);
  EXPECT_EQ(decoder.KeysDown(), 0u);
}

// A string that never ends is dropped once the wait is over; an ESC it
// ends with is the user's Esc key, in a paste too, but the end of an answer.
TEST(ControlStrings, UnfinishedAreDroppedAfterTheWait) {
  const struct {
    const char* name;
    std::string held;
    Events want;
  } cases[] = {
      {"Introducer", "\x1b]", {}},
      {"Text", "\x1b]0;id\r", {}},
      {"EscAtTheEnd", "\x1b]0;id\r\x1b", {kEscKey}},
      {"AnswerEndedByEscAtTheEnd", "\x1b]4;1;#000\x1b", {Palette("1;#000")}},
      {"OverlongText", "\x1bP" + std::string(100, '\r'), {}},
      {"OverlongEscAtTheEnd", "\x1bP" + std::string(100, 'a') + "\x1b", {kEscKey}},
      {"InAPasteEscEndsThePaste", "\x1b[200~\x1b]0;ab\x1b", {kEscKey}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeyDecoder decoder;
    Events out;
    decoder.Feed(c.held, out);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(decoder.Pending());
    EXPECT_LT(decoder.HeldBytes(), KeyDecoder::kMaxSequenceBytes);
    decoder.Elapsed(KeyDecoder::kDefaultEscWaitMs, out);
    EXPECT_EQ(out, c.want);
    EXPECT_FALSE(decoder.Pending());
    EXPECT_FALSE(decoder.Pasting());
    out.clear();
    decoder.Feed("A\r", out);
    EXPECT_EQ(out, (Events{Key('A'), Key('\r')}));
  }
}

// A string's end split across reads, however long the string was.
TEST(ControlStrings, OverlongSkippedAcrossReadsWithoutBeingHeld) {
  KeyDecoder decoder;
  Events out;
  decoder.Feed("\x1b]0;" + std::string(100, 'a'), out);
  decoder.Feed(std::string(100, '\r') + "\x1b", out);
  EXPECT_LT(decoder.HeldBytes(), KeyDecoder::kMaxSequenceBytes);
  decoder.Feed("\\x", out);
  EXPECT_EQ(out, Events{Key('x')});
  EXPECT_FALSE(decoder.Pending());
}

// Answers are answers in a paste too, and strings in it are no text.
TEST(ControlStrings, InAPaste) {
  KeyDecoder decoder;
  Events out;
  decoder.Feed("\x1b[200~a\x1b]4;2;#0a0\x07\x1b]0;\r\x07\x1b[0nb\x1b[?1;2cc\x1b[201~", out);
  EXPECT_EQ(out, (Events{Pasted('a'), Palette("2;#0a0"), StatusReply(), Pasted('b'), Attributes(),
                         Pasted('c')}));
  EXPECT_FALSE(decoder.Pasting());
}

// --- code page 437 ---

char32_t DecodeUtf8(std::string_view s) {
  const auto b = [&](std::size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(s[i]));
  };
  switch (s.size()) {
    case 1:
      return b(0);
    case 2:
      return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
    case 3:
      return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    default:
      return 0xFFFFFFFF;
  }
}

TEST(Cp437, GlyphsOfControlBytesAndUpperHalf) {
  const struct {
    unsigned char byte;
    std::string_view utf8;
  } glyphs[] = {
      {0x00, " "},      {0x01, "\u263A"}, {0x03, "\u2665"}, {0x07, "\u2022"}, {0x0A, "\u25D9"},
      {0x14, "\u00B6"}, {0x1B, "\u2190"}, {0x1F, "\u25BC"}, {0x41, "A"},      {0x7F, "\u2302"},
      {0x80, "\u00C7"}, {0x9E, "\u20A7"}, {0xB3, "\u2502"}, {0xDB, "\u2588"}, {0xE1, "\u00DF"},
      {0xFE, "\u25A0"}, {0xFF, "\u00A0"},
  };
  for (const auto& g : glyphs) {
    EXPECT_EQ(console::Cp437ToUtf8(g.byte), g.utf8) << "byte " << int{g.byte};
  }
}

TEST(Cp437, PrintableGlyphsMapBackAndControlPicturesDoNot) {
  for (int byte = 1; byte < 256; ++byte) {
    const char32_t cp = DecodeUtf8(console::Cp437ToUtf8(byte));
    const bool control = byte < 0x20 || byte == 0x7F;
    EXPECT_EQ(console::UnicodeToCp437(cp), control ? -1 : byte) << "byte " << byte;
  }
  EXPECT_EQ(console::UnicodeToCp437(0x20AC), -1);  // Euro sign
  EXPECT_EQ(console::UnicodeToCp437(0x1B), -1);
}

TEST(Cp437, TypedGlyphsDecodeToTheirBytes) {
  for (int byte = 0x80; byte < 256; ++byte) {
    KeyDecoder decoder;
    Events out;
    decoder.Feed(console::Cp437ToUtf8(byte), out);
    EXPECT_EQ(out, Events{Key(static_cast<char>(byte))}) << "byte " << byte;
  }
}

}  // namespace
