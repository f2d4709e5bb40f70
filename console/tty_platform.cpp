// The console's platform on a real Linux terminal: termios, signals through
// a self-pipe, poll(2), the virtual console's speaker, and processes.
#include "console/tty_platform.h"

#include <fcntl.h>
#include <langinfo.h>
#include <linux/kd.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "common/whole_number.h"
#include "console/colours.h"
#include "console/printable.h"
#include "console/process.h"
#include "console/screen.h"
#include "console/terminfo.h"

namespace console {

namespace {

constexpr int kIn = STDIN_FILENO;
constexpr int kOut = STDOUT_FILENO;

// Written by the signal handlers, read by the program's loop.
volatile sig_atomic_t pendingTerminate = 0;
volatile sig_atomic_t pendingSuspend = 0;
volatile sig_atomic_t pendingContinue = 0;
volatile sig_atomic_t pendingResize = 0;
int wakePipe[2] = {-1, -1};

// What the crash handler needs, prepared ahead because it may not allocate.
termios startMode;
bool haveStartMode = false;
char emergencyBytes[1024];
volatile sig_atomic_t emergencyLength = 0;

void Wake() {
  const int saved = errno;
  const char byte = 0;
  [[maybe_unused]] ssize_t n = write(wakePipe[1], &byte, 1);
  errno = saved;
}

void OnSignal(int signal) {
  switch (signal) {
    case SIGTSTP:
      pendingSuspend = 1;
      break;
    case SIGCONT:
      pendingContinue = 1;
      break;
    case SIGWINCH:
      pendingResize = 1;
      break;
    default:
      pendingTerminate = signal;
  }
  Wake();
}

// A crash: put the terminal back, then let the default action happen.
void OnCrash(int signal) {
  if (emergencyLength > 0) {
    [[maybe_unused]] ssize_t n = write(kOut, emergencyBytes, emergencyLength);
  }
  if (haveStartMode) tcsetattr(kIn, TCSAFLUSH, &startMode);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(signal, &dfl, nullptr);
  raise(signal);
}

void Catch(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signal, &action, nullptr);
}

// Signals that end the program without a core dump are all taken as a
// request to end: the terminal goes back first. That is every one of them
// (the real-time ones are added at run time), so that none leaves the
// terminal raw; SIGKILL cannot be caught.
constexpr int kFlagSignals[] = {SIGINT,   SIGTERM, SIGHUP,  SIGQUIT,  SIGTSTP, SIGCONT,
                                SIGWINCH, SIGUSR1, SIGUSR2, SIGALRM,  SIGPIPE, SIGVTALRM,
                                SIGPROF,  SIGIO,   SIGPWR,  SIGSTKFLT};
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS,  SIGFPE,  SIGILL, SIGABRT,
                                 SIGSYS,  SIGTRAP, SIGXCPU, SIGXFSZ};

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 100);
        continue;
      }
      return;  // the terminal is gone; nothing left to show it on
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

bool TerminalSize(int& rows, int& columns) {
  winsize size{};
  if (ioctl(kOut, TIOCGWINSZ, &size) != 0) return false;
  rows = size.ws_row;
  columns = size.ws_col;
  return true;
}

class TtyPlatform final : public Platform {
 public:
  TtyPlatform(TerminalColours colours, std::string_view companion)
      : companion_(companion),
        escapeWaitMs_(EscapeWaitFromSetting(std::getenv("ESCDELAY"))),
        colours_(std::move(colours)) {
    int type = 0;
    onVirtualConsole_ = ioctl(kOut, KDGKBTYPE, &type) == 0;
    const char* codeset = nl_langinfo(CODESET);
    utf8_ = codeset && std::strcmp(codeset, "UTF-8") == 0;
  }

  void Write(std::string_view bytes) override { WriteAll(kOut, bytes); }

  std::string Read(int timeoutMs) override {
    std::string bytes;
    const short input = WaitForInput(timeoutMs);
    if (input & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[4096];
      const ssize_t n = read(kIn, buffer, sizeof buffer);
      if (n > 0) bytes.assign(buffer, static_cast<size_t>(n));
      const bool hungUp =
          (n == 0 && (input & (POLLHUP | POLLERR))) || (n < 0 && errno != EINTR && errno != EAGAIN);
      if (hungUp) pendingTerminate = SIGHUP;  // the terminal has gone away
    }
    return bytes;
  }

  Happenings TakeHappenings() override {
    Happenings h;
    h.terminateSignal = pendingTerminate;
    h.suspendRequested = pendingSuspend;
    h.continued = pendingContinue;
    h.resized = pendingResize;
    pendingSuspend = 0;
    pendingContinue = 0;
    pendingResize = 0;
    return h;
  }

  int64_t NowMs() override {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  }

  int EscapeWaitMs() override { return escapeWaitMs_; }

  bool Tone(int hertz, int milliseconds) override {
    if (!onVirtualConsole_) return false;
    const unsigned long argument =
        (static_cast<unsigned long>(milliseconds & 0xFFFF) << 16) | (1193180UL / hertz);
    return ioctl(kOut, KDMKTONE, argument) == 0;
  }

  void Silence() override {
    if (onVirtualConsole_) ioctl(kOut, KIOCSOUND, 0);
  }

  void Size(int& rows, int& columns) override {
    if (!TerminalSize(rows, columns)) rows = kScreenRows, columns = kScreenColumns;
  }

  bool Utf8() override { return utf8_; }
  bool Interactive() override { return isatty(kIn) && isatty(kOut); }
  bool HasMouse() override { return isatty(kIn) && LookUpTerminal(std::getenv("TERM")).hasMouse; }
  std::string ChosenInterpreter() override {
    const char* comspec = std::getenv("COMSPEC");
    return comspec ? comspec : "";
  }

  void EnterProgramMode() override {
    termios raw = startMode;
    // No echo and no line editing: every key reaches us as it is typed.
    // ISIG stays on, so Ctrl-C, Ctrl-Z and Ctrl-\ keep their meaning.
    raw.c_lflag &= ~(ECHO | ICANON | IEXTEN);
    // CR stays CR (Enter is 13), Ctrl-S and Ctrl-Q are keys, bytes are 8-bit.
    raw.c_iflag &= ~(ICRNL | INLCR | IGNCR | IXON | ISTRIP | BRKINT);
    // We place every character ourselves; no LF to CR LF.
    raw.c_oflag &= ~OPOST;
    raw.c_cflag |= CS8;
    // Reads return what is there; poll(2) does the waiting.
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    tcsetattr(kIn, TCSADRAIN, &raw);
  }

  void LeaveProgramMode() override { tcsetattr(kIn, TCSADRAIN, &startMode); }

  void SuspendSelf() override {
    // Stop with the default action, so the shell sees an ordinary stop.
    Catch(SIGTSTP, SIG_DFL);
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
    raise(SIGTSTP);
    // Continued.
    Catch(SIGTSTP, OnSignal);
    pendingContinue = 0;
    pendingResize = 1;  // the terminal may have changed meanwhile
  }

  void SetEmergencyRestore(std::string_view bytes) override {
    // The length is zero while the bytes change, so a crash meanwhile
    // writes nothing rather than half of them.
    emergencyLength = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    const size_t n = bytes.size() < sizeof emergencyBytes ? bytes.size() : sizeof emergencyBytes;
    std::memcpy(emergencyBytes, bytes.data(), n);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    emergencyLength = static_cast<sig_atomic_t>(n);
  }

  int RunProgram(const std::vector<std::string>& argv) override {
    // A stop while the command runs stops us with it, the ordinary way.
    Catch(SIGTSTP, SIG_DFL);
    const int error = RunInForeground(argv, InterpreterEnvironment(companion_));
    Catch(SIGTSTP, OnSignal);
    return error;
  }

  [[noreturn]] void Exit(int status) override { std::exit(status); }

  TerminalColours Colours() override { return colours_; }

  std::string ReadByte(int timeoutMs) override {
    std::string bytes;
    if (WaitForInput(timeoutMs) & (POLLIN | POLLHUP | POLLERR)) {
      char byte = 0;
      if (read(kIn, &byte, 1) == 1) bytes.assign(1, byte);
    }
    return bytes;  // a signal woke us: the caller looks at its happenings
  }

 private:
  // Waits up to timeoutMs for the keyboard or a signal's wake-up, empties
  // the wake-up pipe, and returns what poll saw on the keyboard (0 when
  // only a signal, or nothing, came).
  short WaitForInput(int timeoutMs) {
    pollfd fds[2] = {{kIn, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
    if (poll(fds, 2, timeoutMs) <= 0) return 0;
    if (fds[1].revents & POLLIN) {
      char drain[64];
      while (read(wakePipe[0], drain, sizeof drain) > 0) {
      }
    }
    return fds[0].revents;
  }

  std::string companion_;  // found in PATH by the commands we run
  int escapeWaitMs_;
  TerminalColours colours_;
  bool onVirtualConsole_ = false;
  bool utf8_ = false;
};

}  // namespace

namespace {
// The milliseconds a setting names, or -1 for anything but decimal digits
// making 0 to kLongestEscapeWaitMs.
int EscapeWaitMilliseconds(const char* setting) {
  const auto ms = common::WholeNumber(setting, 0, kLongestEscapeWaitMs);
  return ms ? static_cast<int>(*ms) : -1;
}
}  // namespace

int EscapeWaitFromSetting(const char* setting) {
  const int ms = setting && *setting ? EscapeWaitMilliseconds(setting) : -1;
  return ms >= 0 ? ms : KeyDecoder::kDefaultEscWaitMs;
}

std::string EscapeWaitWarning(const char* setting) {
  if (!setting || !*setting || EscapeWaitMilliseconds(setting) >= 0) return {};
  return common::NotAWholeNumber("ESCDELAY", Printable(setting), 0, kLongestEscapeWaitMs,
                                 KeyDecoder::kDefaultEscWaitMs);
}

Platform* OpenTerminal(std::string_view companion, std::string& whyNot) {
  std::setlocale(LC_CTYPE, "");
  if (!isatty(kIn) || !isatty(kOut)) {
    whyNot = "standard input and output must be a terminal";
    return nullptr;
  }
  const char* term = std::getenv("TERM");
  if (!term || !*term || std::strcmp(term, "dumb") == 0) {
    whyNot = "the terminal type (TERM) is not set to a usable terminal";
    return nullptr;
  }
  const TerminfoEntry entry = LookUpTerminal(term);
  if (!entry.known) {
    whyNot = "the terminal type " + Printable(term) + " is unknown here (no terminfo entry)";
    return nullptr;
  }
  int rows = 0, columns = 0;
  if (!TerminalSize(rows, columns) || rows < kScreenRows || columns < kScreenColumns) {
    whyNot = "the terminal must be at least 80 columns by 25 rows (it is " +
             std::to_string(columns) + "x" + std::to_string(rows) + ")";
    return nullptr;
  }
  if (tcgetattr(kIn, &startMode) != 0) {
    whyNot = std::string("cannot read the terminal's mode: ") + std::strerror(errno);
    return nullptr;
  }
  haveStartMode = true;
  if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    whyNot = std::string("cannot create a pipe: ") + std::strerror(errno);
    return nullptr;
  }
  for (int s : kFlagSignals) Catch(s, OnSignal);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) Catch(s, OnSignal);
  for (int s : kCrashSignals) Catch(s, OnCrash);
  static TtyPlatform platform(
      ChooseColours(entry, [](const char* name) { return std::getenv(name); }), companion);
  return &platform;
}

}  // namespace console
