// Every control sequence the console sends to the terminal.
//
//   sequence          name     origin  meaning
//   CSI ? 7 l / h     DECAWM   VT100   autowrap off while we paint / back on
//   CSI ? 25 l / h    DECTCEM  VT220   hide / show the text cursor
//   CSI ? 2004 h / l  -        xterm   bracketed paste on / off: pasted text
//                                      comes between CSI 200 ~ and CSI 201 ~
//   CSI 0 m           SGR      ECMA-48 default attributes and colours
//   CSI 3x;4x m       SGR      ECMA-48 foreground 30-37, background 40-47
//   CSI 9x m          SGR      aixterm bright foreground 90-97
//   CSI r ; c H       CUP      ECMA-48 cursor to row r, column c
//   CSI n C           CUF      ECMA-48 cursor n columns right
//   CSI 2 J           ED       ECMA-48 erase the whole display
//   CSI ? 1000 h / l  -        xterm   report button presses and releases
//   CSI ? 1006 h / l  -        xterm   in the SGR form CSI < b;x;y M/m
//   CSI 5 n / 0 n     DSR      ECMA-48 status request / "ready" answer
//   OSC 4 ; n ; rgb   -        xterm   palette entry n (for terminals whose
//   OSC 104           -        xterm     terminfo lacks "initc"), all reset
//   CSI 38;2;r;g;b m  SGR      ITU T.416 24-bit foreground (48: background)
//   BEL               -        ASCII   the bell, where no real tone can sound
#pragma once

#include <string>

namespace console {

inline constexpr const char* kEnterModes = "\x1b[?7l\x1b[?2004h";
inline constexpr const char* kClearTerminal = "\x1b[0m\x1b[2J";
inline constexpr const char* kLeaveSequence = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?2004l";
inline constexpr const char* kMouseReportingOn = "\x1b[?1000h\x1b[?1006h";
inline constexpr const char* kMouseReportingOff = "\x1b[?1006l\x1b[?1000l";
inline constexpr const char* kStatusRequest = "\x1b[5n";
inline constexpr const char* kStatusReply = "\x1b[0n";
// Primary device attributes: every terminal answers it, and in order, so
// its answer comes behind those to all that was asked before it.
inline constexpr const char* kAttributesRequest = "\x1b[c";

inline std::string CursorPosition(int row, int column) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

}  // namespace console
