// pakpick's command line: --help and --version the GNU way, every other
// argument a usage error; and the same through the built program.
#include "picker/command_line.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct ArgumentsCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string outStart;  // what standard output starts with
  std::string err;       // what standard error holds whole
};

std::ostream& operator<<(std::ostream& os, const ArgumentsCase& c) { return os << c.name; }

const std::string kTry = "Try 'pakpick --help' for more information.\n";

class Arguments : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(Arguments, AnswerAsGnuProgramsDo) {
  const ArgumentsCase& c = GetParam();
  std::ostringstream out, err;
  EXPECT_EQ(picker::HandleArguments(c.args, out, err), c.status);
  if (c.outStart.empty())
    EXPECT_EQ(out.str(), "");
  else
    EXPECT_TRUE(out.str().starts_with(c.outStart)) << out.str();
  EXPECT_EQ(err.str(), c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Arguments,
    ::testing::Values(
        ArgumentsCase{"none_starts_the_picker", {}, picker::kStartPicker, "", ""},
        ArgumentsCase{"help", {"--help"}, 0, "Usage: pakpick [--help | --version]\n", ""},
        ArgumentsCase{"version", {"--version"}, 0, "pakpick 1.0\n", ""},
        ArgumentsCase{"first_option_decides", {"--version", "--help"}, 0, "pakpick ", ""},
        ArgumentsCase{"options_before_operands", {"extra", "--help"}, 0, "Usage: ", ""},
        ArgumentsCase{"unknown_long_option",
                      {"--helpme"},
                      2,
                      "",
                      "pakpick: unrecognized option '--helpme'\n" + kTry},
        ArgumentsCase{"short_option", {"-h"}, 2, "", "pakpick: unrecognized option '-h'\n" + kTry},
        ArgumentsCase{"unknown_before_help",
                      {"-x", "--help"},
                      2,
                      "",
                      "pakpick: unrecognized option '-x'\n" + kTry},
        ArgumentsCase{"operand", {"*.EXE"}, 2, "", "pakpick: extra operand '*.EXE'\n" + kTry},
        ArgumentsCase{
            "lone_dash_is_an_operand", {"-"}, 2, "", "pakpick: extra operand '-'\n" + kTry},
        ArgumentsCase{"double_dash_ends_the_options",
                      {"--", "--help"},
                      2,
                      "",
                      "pakpick: extra operand '--help'\n" + kTry},
        ArgumentsCase{"double_dash_alone", {"--"}, picker::kStartPicker, "", ""},
        ArgumentsCase{"control_bytes_never_reach_the_terminal",
                      {"--\x1b[2J\\\xc3\xa9"},
                      2,
                      "",
                      "pakpick: unrecognized option '--\\x1B[2J\\x5C\\xC3\\xA9'\n" + kTry}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Arguments, AFailedWriteOfTheHelpIsAnError) {
  std::ostringstream out, err;
  out.setstate(std::ios::badbit);
  EXPECT_EQ(picker::HandleArguments({"--help"}, out, err), 1);
  EXPECT_EQ(err.str(), "pakpick: write error\n");
}

// The built program, its streams apart.
struct Ran {
  int status;
  std::string out, err;
};

std::string Slurp(const std::filesystem::path& path) {
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

Ran RunProgram(const std::string& args) {
  const auto folder =
      std::filesystem::temp_directory_path() / ("pakpick-cli-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::string command = std::string(PAKPICK_PROGRAM) + " " + args + " </dev/null >" +
                              (folder / "out").string() + " 2>" + (folder / "err").string();
  const int status = std::system(command.c_str());
  Ran run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(folder / "out"),
          Slurp(folder / "err")};
  std::filesystem::remove_all(folder);
  return run;
}

TEST(Program, HelpAndVersionNeedNoTerminal) {
  const Ran help = RunProgram("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: pakpick")) << help.out;
  EXPECT_EQ(help.err, "");
  const Ran version = RunProgram("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "pakpick 1.0\n");
  EXPECT_EQ(version.err, "");
}

TEST(Program, OtherArgumentsAreUsageErrorsBeforeTheTerminalIsLookedAt) {
  for (const char* args : {"--bogus", "PAKSCOUT", "-- --help"}) {
    SCOPED_TRACE(args);
    const Ran run = RunProgram(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.ends_with(kTry)) << run.err;
  }
  const Ran none = RunProgram("");  // goes on to the terminal, which is not one here
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "pakpick: standard input and output must be a terminal\n");
}

}  // namespace
