// Names as they are printed: every byte that a terminal could take for a
// control, or that is not UTF-8, is shown as a visible escape.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace scout {

// A backslash becomes "\\"; control characters (C0, DEL, C1), bytes that
// are not part of valid UTF-8, characters a terminal cannot show and
// characters that show nothing or turn the text around (zero-width
// spaces and joiners, bidirectional controls and other format
// characters) become a backslash and three octal digits per byte
// ("\033"), which printf '%b' turns back into the bytes.  Everything else
// is kept.
std::string EscapeName(std::string_view name);

// The terminal cells that printed text takes (wcwidth of each
// character, as in a UTF-8 locale); meant for escaped text.
std::size_t Cells(std::string_view text);

}  // namespace scout
