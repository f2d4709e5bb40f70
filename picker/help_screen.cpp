// The help screen: the checker's usage line and option summary (from the
// checker's own option table), which is also the map of everything the
// user can click.
#include "common/option_table.h"
#include "console/console.h"
#include "picker/picker.h"

namespace picker {

void ShowUsage() {
  console::ErrorLineScope scope(console::kLibraryErrorLine);
  console::ClearScreen();
  PrintBraced(kUsageHighlight, scout::kUsageLine, kNormalColours.foreground);
  console::PrintLine(" ");  // ends the usage line's row
  for (const scout::HelpLine& line : scout::kHelpLines) {
    if (!line.onScreen) continue;
    if (line.screenGapBefore) console::PrintLine(" ");
    console::PrintLine(line.text);
  }
}

// Prints `text` in the normal colour with what stands between a "{" and
// the first "}" after it in the highlight colour; the braces stay normal.
void PrintBraced(int16_t highlight, std::string_view text, int16_t normal) {
  console::ErrorLineScope scope(console::kLibraryErrorLine);
  console::SetColors(normal);
  std::string_view rest = text;
  for (;;) {
    const size_t open = rest.find('{');
    if (open == std::string_view::npos) {
      console::PrintText(rest);
      return;
    }
    console::PrintText(rest.substr(0, open + 1));
    const size_t close = rest.find('}', open + 1);
    if (close == std::string_view::npos) {
      rest.remove_prefix(open + 1);
      continue;
    }
    console::SetColors(highlight);
    console::PrintText(rest.substr(open + 1, close - open - 1));
    console::SetColors(normal);
    rest.remove_prefix(close);
  }
}

}  // namespace picker
