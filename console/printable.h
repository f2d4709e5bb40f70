// Text from outside (arguments, environment values) as it may go to the
// terminal.
#pragma once

#include <string>
#include <string_view>

namespace console {

// Printable ASCII as it is, any other byte and the backslash as \xHH, so
// that no control sequence in the text reaches the screen.
std::string Printable(std::string_view text);

}  // namespace console
