// The help screen: the checker's usage line and option summary, which is
// also the map of everything the user can click.
#include "console/console.h"
#include "picker/picker.h"

namespace picker {

namespace {

constexpr std::string_view kUsageLine =
    "USAGE is:  PAKSCOUT {filespec}  {/option}  { > redirect filename}";

// Each ends its line; the first completes row 1 behind the usage line.
constexpr std::string_view kHelpLines[] = {
    " ",
    " ",
    "           [{filespec} can take wildcards]",
    " ",
    "Listing options (can use - or / to start each option):",
    " ",
    "  /A  -- All specified files (default is all .COM and .EXE files)",
    "  /C  -- Compressed files only; suboptions:",
    "         /CL = Lzexe  /CP = Pklite  /CD = Diet  /CU = execUtrix",
    "         /CX = leXem  /CS = Shrink  /CA = Axe   /CT = Tinyprog  /CE = Exepack",
    "  /U  -- Uncompressed files only",
    "  /M  -- Misnamed .COM and .EXE files only (no wildcards accepted)",
    "  /E  -- EXEPACK compression testing included (slows testing down)",
    " ",
    "Sort options:                     Other options:",
    " ",
    "  /D  -- by file Date/time          /T  -- Totals only displayed",
    "  /N  -- by file Name               /L  -- Loop through subdirectories",
    "  /S  -- by file Size (default)     /P  -- Pause after each 25 lines",
    "                                    /V  -- Verbose mode; shows file dates",
    "                                           and times",
    "                                    /R  -- Redirect mode; suppress most",
    "                                           banners and file info",
};

}  // namespace

void ShowUsage() {
  console::ErrorLineScope scope(console::kLibraryErrorLine);
  console::ClearScreen();
  PrintBraced(kUsageHighlight, kUsageLine, kNormalColours.foreground);
  for (std::string_view line : kHelpLines) console::PrintLine(line);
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
