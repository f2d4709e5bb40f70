#include "picker/command_line.h"

#include <string_view>

#include "console/printable.h"

namespace picker {

namespace {

constexpr int kWriteFailed = 1;

constexpr std::string_view kVersion = "pakpick " PAKPICK_VERSION "\n";

constexpr std::string_view kHelp =
    "Usage: pakpick [--help | --version]\n"
    "A full-screen, mouse-driven front end for the PAKSCOUT checker.\n"
    "\n"
    "It shows the checker's usage screen. Click a switch to select it, {filespec}\n"
    "or { > redirect filename} to type a file pattern or a redirect target;\n"
    "Enter or a right click runs the composed command through $COMSPEC (else\n"
    "/bin/sh), Esc leaves without running anything.\n"
    "Needs a terminal of at least 80x25 that terminfo knows by $TERM.\n"
    "\n"
    "      --help     display this help and exit\n"
    "      --version  output version information and exit\n"
    "\n"
    "Exit status: 0 after Esc or a command run, 1 if the terminal is not usable\n"
    "or after a run-time error, 2 for a usage error, 128+n if ended by signal n.\n"
    "See pakpick(1).\n";

int Print(std::string_view text, std::ostream& out, std::ostream& err) {
  out << text << std::flush;
  if (out) return 0;
  err << "pakpick: write error\n";
  return kWriteFailed;
}

int UsageError(const std::string& what, std::ostream& err) {
  err << "pakpick: " << what << "\nTry 'pakpick --help' for more information.\n";
  return kUsageError;
}

}  // namespace

int HandleArguments(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const std::string* operand = nullptr;
  bool optionsEnded = false;
  for (const std::string& argument : args) {
    const bool isOption = !optionsEnded && argument.size() > 1 && argument[0] == '-';
    if (!isOption) {
      if (!operand) operand = &argument;
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "--help") {
      return Print(kHelp, out, err);
    } else if (argument == "--version") {
      return Print(kVersion, out, err);
    } else {
      return UsageError("unrecognized option '" + console::Printable(argument) + "'", err);
    }
  }
  if (operand) return UsageError("extra operand '" + console::Printable(*operand) + "'", err);
  return kStartPicker;
}

}  // namespace picker
