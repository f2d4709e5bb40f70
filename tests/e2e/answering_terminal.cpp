// The front end on a pseudo-terminal whose other end answers as one family
// of terminal emulators does: how it ends its palette answers, whether it
// answers at all, whether loading its palette changes anything, how late
// the answers come. Checks that the program keeps running (a click after
// every answer is in gets a repaint), the colour route it takes, and that
// the palette is the user's theme again once Esc has ended it.
//   answering_terminal FAMILY PAKPICK
// Families: urxvt, konsole, silent, mute, slow, slow-24bit, st. Prints
// also how long the program took to paint.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

struct Family {
  const char* name;
  const char* term;
  bool colorTerm;         // COLORTERM=truecolor in the environment
  bool answersPalette;    // answers OSC 4 queries
  bool bareEscEnd;        // ends an answer to an ST-ended query with a bare ESC
  bool ignoresLoads;      // answers with the theme whatever it was sent
  bool answersStatus;     // answers CSI 5 n (and CSI c, the device attributes)
  int delayMs;            // how late its answers come
  const char* route;      // the route the program is to take
  bool paletteLeftAlone;  // nothing may load or reset the palette
};

const Family kFamilies[] = {
    {"urxvt", "rxvt-unicode-256color", false, true, true, false, true, 0, "palette", false},
    {"konsole", "xterm-256color", true, true, false, true, true, 0, "24-bit", false},
    {"silent", "xterm-256color", true, false, false, false, true, 0, "24-bit", true},
    {"mute", "xterm-256color", true, false, false, false, false, 0, "24-bit", true},
    {"slow", "xterm-256color", false, true, false, false, true, 500, "palette", false},
    {"slow-24bit", "xterm-256color", true, true, false, false, true, 500, "24-bit", true},
    {"st", "st-256color", false, true, false, false, false, 0, "palette", false},
};

// The user's theme, and the emulator's defaults that OSC 104 brings back.
struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};
Rgb Theme(int n) { return {0x30 + n, 0x10, 0x20}; }
Rgb Default(int n) { return {0xC0 + n, 0xC0, 0xC0}; }

int64_t NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// A component of 1-4 hex digits, to 0-255.
int Component(const std::string& hex) {
  if (hex.empty() || hex.size() > 4) return -1;
  const long largest = (1L << (4 * hex.size())) - 1;
  return static_cast<int>(std::strtol(hex.c_str(), nullptr, 16) * 255 / largest);
}

class Terminal {
 public:
  explicit Terminal(const Family& family) : family_(family) {
    for (int n = 0; n < 16; ++n) palette_[n] = Theme(n);
  }

  // Takes what the program wrote: sets and resets the palette, queues the
  // answers to its questions.
  void Take(const std::string& bytes) {
    output_ += bytes;
    if (output_.find(";38;2;") != std::string::npos) direct_ = true;
    for (;;) {
      const size_t esc = output_.find('\x1b', parsed_);
      if (esc == std::string::npos || esc + 1 >= output_.size()) break;
      if (output_[esc + 1] == '[') {
        if (output_.compare(esc, 4, "\x1b[5n") == 0 && family_.answersStatus) Answer("\x1b[0n");
        if (output_.compare(esc, 3, "\x1b[c") == 0 && family_.answersStatus) Answer("\x1b[?62;22c");
        parsed_ = esc + 1;
        continue;
      }
      if (output_[esc + 1] != ']') {
        parsed_ = esc + 1;
        continue;
      }
      const size_t bel = output_.find('\a', esc), st = output_.find("\x1b\\", esc);
      if (bel == std::string::npos && st == std::string::npos) break;  // to come
      const bool endsWithBel = bel < st;
      const size_t end = endsWithBel ? bel : st;
      Osc(output_.substr(esc + 2, end - esc - 2), endsWithBel);
      parsed_ = end + (endsWithBel ? 1 : 2);
    }
  }

  // The answers due by now, in order.
  std::string Due() {
    std::string bytes;
    while (!answers_.empty() && answers_.front().at <= NowMs()) {
      bytes += answers_.front().bytes;
      answers_.pop_front();
    }
    return bytes;
  }
  int MsToNextAnswer() const {
    if (answers_.empty()) return -1;
    const int64_t left = answers_.front().at - NowMs();
    return left > 0 ? static_cast<int>(left) : 0;
  }
  bool AnswersPending() const { return !answers_.empty(); }

  const std::string& Output() const { return output_; }
  bool Direct() const { return direct_; }
  bool Loaded() const { return loaded_; }
  int Resets() const { return resets_; }
  Rgb Entry(int n) const { return palette_[n]; }

 private:
  void Osc(const std::string& text, bool endedByBel) {
    if (text == "104") {
      ++resets_;
      if (!family_.ignoresLoads)
        for (int n = 0; n < 16; ++n) palette_[n] = Default(n);
      return;
    }
    if (text.rfind("4;", 0) != 0) return;
    const size_t semi = text.find(';', 2);
    if (semi == std::string::npos) return;
    const int n = std::atoi(text.substr(2, semi - 2).c_str());
    if (n < 0 || n > 15) return;
    const std::string colour = text.substr(semi + 1);
    if (colour == "?") {
      if (!family_.answersPalette) return;
      char answer[64];
      const Rgb c = palette_[n];
      std::snprintf(answer, sizeof answer, "\x1b]4;%d;rgb:%02x%02x/%02x%02x/%02x%02x%s", n, c.r,
                    c.r, c.g, c.g, c.b, c.b,
                    endedByBel           ? "\a"
                    : family_.bareEscEnd ? "\x1b"
                                         : "\x1b\\");
      Answer(answer);
      return;
    }
    if (colour.rfind("rgb:", 0) != 0) return;
    const size_t a = colour.find('/'), b = colour.find('/', a + 1);
    if (a == std::string::npos || b == std::string::npos) return;
    const Rgb c{Component(colour.substr(4, a - 4)), Component(colour.substr(a + 1, b - a - 1)),
                Component(colour.substr(b + 1))};
    if (palette_[n] != c) loaded_ = true;
    if (!family_.ignoresLoads) palette_[n] = c;
  }

  void Answer(const std::string& bytes) { answers_.push_back({NowMs() + family_.delayMs, bytes}); }

  const Family& family_;
  Rgb palette_[16];
  std::string output_;
  size_t parsed_ = 0;
  struct Timed {
    int64_t at;
    std::string bytes;
  };
  std::deque<Timed> answers_;
  bool direct_ = false, loaded_ = false;
  int resets_ = 0;
};

constexpr int kBoundMs = 20000;  // a program that hangs fails rather than holds the run

bool WriteAll(int fd, const std::string& bytes) {
  return write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

// Reads the program's output and answers as the family does until `done`
// holds or the program has gone; false when it went.
template <typename Done>
bool RunUntil(int master, Terminal& terminal, int64_t deadline, Done done) {
  while (!done()) {
    if (NowMs() > deadline) return false;
    int wait = terminal.MsToNextAnswer();
    if (wait < 0 || wait > 100) wait = 100;
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, wait) > 0) {
      char buffer[4096];
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) return false;  // EIO: the program has ended
      terminal.Take(std::string(buffer, static_cast<size_t>(n)));
    }
    const std::string due = terminal.Due();
    if (!due.empty() && !WriteAll(master, due)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: answering_terminal FAMILY PAKPICK\n");
    return 2;
  }
  const Family* family = nullptr;
  for (const Family& f : kFamilies)
    if (std::strcmp(f.name, argv[1]) == 0) family = &f;
  if (!family) {
    std::fprintf(stderr, "answering_terminal: no family %s\n", argv[1]);
    return 2;
  }
  int master = -1;
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  const pid_t child = forkpty(&master, nullptr, nullptr, &size);
  if (child < 0) {
    std::perror("forkpty");
    return 1;
  }
  if (child == 0) {
    setenv("TERM", family->term, 1);
    unsetenv("TMUX");
    unsetenv("STY");
    unsetenv("XTERM_VERSION");
    unsetenv("VTE_VERSION");
    unsetenv("KITTY_WINDOW_ID");
    unsetenv("MLTERM");
    if (family->colorTerm)
      setenv("COLORTERM", "truecolor", 1);
    else
      unsetenv("COLORTERM");
    execl(argv[2], argv[2], static_cast<char*>(nullptr));
    _exit(127);
  }

  Terminal terminal(*family);
  const int64_t startMs = NowMs();
  const int64_t deadline = startMs + kBoundMs;
  int failures = 0;
  auto fail = [&](const char* what) {
    std::printf("FAIL [%s]: %s\n", family->name, what);
    ++failures;
  };
  // Painted, and every answer delivered (also late ones).
  int64_t paintMs = -1;
  bool running = RunUntil(master, terminal, deadline, [&] {
    if (paintMs < 0 && terminal.Output().find("ESC to Exit") != std::string::npos)
      paintMs = NowMs() - startMs;
    return terminal.Output().find("ESC to Exit") != std::string::npos && !terminal.AnswersPending();
  });
  // Still there: a click on a switch is answered with a repaint (the bytes
  // of one toggle, in one write).
  size_t toggleBytes = 0;
  if (running) {
    const size_t before = terminal.Output().size();
    running =
        WriteAll(master, "\x1b[<0;11;9M\x1b[<0;11;9m") &&
        RunUntil(master, terminal, deadline, [&] { return terminal.Output().size() > before; });
    toggleBytes = terminal.Output().size() - before;
  }
  if (!running) fail("the program did not keep running");
  const char* route = terminal.Direct()   ? "24-bit"
                      : terminal.Loaded() ? "palette"
                                          : "terminal's 16";
  if (std::strcmp(route, family->route) != 0) fail("not the expected route");
  const bool loadedWhileRunning = terminal.Loaded();

  const size_t exitFrom = terminal.Output().size();
  if (running) {
    WriteAll(master, "\x1b");
    RunUntil(master, terminal, deadline, [] { return false; });
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("the program did not end with status 0");

  int restored = 0;
  for (int n = 0; n < 16; ++n) restored += terminal.Entry(n) == Theme(n);
  if (restored != 16) fail("the user's theme is not the palette afterwards");
  if (family->paletteLeftAlone && (loadedWhileRunning || terminal.Resets() > 0))
    fail("the palette was loaded or reset where it was to be left alone");

  // What went back at the end, the palette's part: resets and entries.
  const std::string exitBytes = terminal.Output().substr(exitFrom);
  int entries = 0;
  for (size_t at = 0; (at = exitBytes.find("\x1b]4;", at)) != std::string::npos; ++at) ++entries;
  const bool reset = exitBytes.find("\x1b]104") != std::string::npos;
  std::printf(
      "%s [%s]: route %s, painted after %lld ms, %zu bytes a toggle; on exit %s%d palette "
      "entries; theme %d/16 afterwards\n",
      failures ? "FAIL" : "ok  ", family->name, route, static_cast<long long>(paintMs), toggleBytes,
      reset ? "OSC 104 and " : "", entries, restored);
  return failures ? 1 : 0;
}
