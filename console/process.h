// Running the command interpreter in the foreground.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace console {

// Starts argv[0] (searched in PATH when it has no slash) with `env`, and
// waits for it, ignoring its status. While it runs, the keyboard's Ctrl-C
// and Ctrl-\ are for it alone. Returns 0, or the errno that kept it from
// starting.
int RunInForeground(const std::vector<std::string>& argv, const std::vector<std::string>& env);

// Our environment, with the folder of our own executable at the head of
// PATH when the program `companion` stands in it too.
std::vector<std::string> InterpreterEnvironment(std::string_view companion);

}  // namespace console
