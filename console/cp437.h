// Code page 437, the character set of the DOS text screen, to and from
// Unicode.
#pragma once

#include <string_view>

namespace console {

// The UTF-8 text of the glyph a DOS screen shows for byte `c`. Bytes below
// 0x20 and 0x7F show their pictures (smiley, card suits, arrows...); 0x00
// shows as a blank.
std::string_view Cp437ToUtf8(unsigned char c);

// The CP437 byte for Unicode code point `cp`, or -1 when there is none.
// Only printable characters map: U+0020..U+007E to themselves and the
// glyphs of 0x80..0xFF back to their bytes. The pictures of the control
// bytes map to nothing, so typed text never turns into a control key.
int UnicodeToCp437(char32_t cp);

}  // namespace console
