#include "console/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace console {

int RunInForeground(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  if (argv.empty()) return EINVAL;
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  struct sigaction ignore {
  }, savedInt{}, savedQuit{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, &savedInt);
  sigaction(SIGQUIT, &ignore, &savedQuit);

  // The child starts with every signal we catch or ignore at its default,
  // and none blocked.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH, SIGPIPE})
    sigaddset(&defaults, s);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t child = 0;
  const int error = posix_spawnp(&child, args[0], nullptr, &attr, args.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  if (error == 0) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  sigaction(SIGINT, &savedInt, nullptr);
  sigaction(SIGQUIT, &savedQuit, nullptr);
  return error;
}

namespace {
// The folder of our own executable, when it holds `companion` as well.
std::string OwnFolderHolding(std::string_view companion) {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  std::string folder(path, static_cast<size_t>(n));
  const size_t slash = folder.rfind('/');
  if (slash == std::string::npos) return {};
  folder.resize(slash);
  if (folder.empty()) folder = "/";
  if (companion.empty() || access((folder + "/" + std::string(companion)).c_str(), X_OK) != 0)
    return {};
  return folder;
}
}  // namespace

std::vector<std::string> InterpreterEnvironment(std::string_view companion) {
  std::vector<std::string> env;
  const std::string folder = OwnFolderHolding(companion);
  bool pathSeen = false;
  for (char** entry = environ; *entry; ++entry) {
    std::string text = *entry;
    if (!folder.empty() && text.rfind("PATH=", 0) == 0) {
      text = "PATH=" + folder + (text.size() > 5 ? ":" + text.substr(5) : "");
      pathSeen = true;
    }
    env.push_back(std::move(text));
  }
  if (!folder.empty() && !pathSeen) env.push_back("PATH=" + folder + ":/usr/bin:/bin");
  return env;
}

}  // namespace console
