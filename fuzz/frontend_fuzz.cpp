// Runs the whole front end over the in-memory platform on input the data
// makes (terminal bytes, clicks on the screen's regions, pastes, signals,
// resizes, with time passing between them), and checks whenever the program waits
// for input what must always hold:
//  - rows 1-20 show the help screen as start-up paints it, character for
//    character and colour for colour, the switches in either of their two
//    colours;
//  - the cursor is inside the screen, in the model and on the terminal;
//  - the keys waiting for the program stay within the type-ahead buffer;
//  - the composed command line holds no control character, and neither
//    does what the interpreter is handed;
//  - the program ends only by Esc, the command or a signal, never by a
//    run-time error.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "console/screen.h"
#include "fuzz/fuzz_check.h"
#include "input/input.h"
#include "input/mouse_driver.h"
#include "picker/picker.h"
#include "tests/support/fake_platform.h"

#ifndef PAKPICK_SOURCE_DIR
#error "PAKPICK_SOURCE_DIR must name the source tree (for tests/data/startup_screen.txt)"
#endif

namespace {

using testing_support::FakePlatform;

constexpr int kHelpRows = 20;
constexpr std::size_t kLongestCommand = 112;

// The start-up screen the picker tests compare with: 25 rows of text, then
// 25 rows of colour letters.
struct Picture {
  std::vector<std::string> text, colours;
};

const Picture& StartupScreen() {
  static const Picture picture = [] {
    Picture p;
    std::ifstream in(PAKPICK_SOURCE_DIR "/tests/data/startup_screen.txt");
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("#")) continue;
      line.resize(console::kScreenColumns, p.text.size() < 25 ? ' ' : '.');
      (p.text.size() < 25 ? p.text : p.colours).push_back(line);
    }
    if (p.colours.size() != 25) {
      std::fprintf(stderr, "cannot read %s/tests/data/startup_screen.txt\n", PAKPICK_SOURCE_DIR);
      std::abort();
    }
    return p;
  }();
  return picture;
}

char Letter(const console::Cell& cell) {
  if (cell.fg == 7 && cell.bg == 0) return '.';
  if (cell.fg == 15 && cell.bg == 0) return 'W';
  if (cell.fg == 14 && cell.bg == 4) return 'Y';  // a selected switch
  if (cell.fg == 4 && cell.bg == 7) return 'P';
  return '?';
}

bool OnASwitch(int row, int column) {
  for (int i = picker::kFirstSwitch; i <= picker::kEntries; ++i) {
    const input::ClickRegion& r = input::clickRegions[i];
    if (r.row == row && r.firstColumn <= column && column <= r.lastColumn) return true;
  }
  return false;
}

bool FreeOfControls(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

// Past the last piece by longer than any tone or pause, the program only
// waits for input that will not come.
constexpr int64_t kQuietAfterScriptMs = 5000;

class CheckedPlatform : public FakePlatform {
 public:
  std::string Read(int timeoutMs) override {
    Check(timeoutMs > 0 || timeoutMs == console::kNoTimeout);
    if (now > scriptEndsMs_ + kQuietAfterScriptMs) throw testing_support::InputExhausted();
    return FakePlatform::Read(timeoutMs);
  }

  // From `flipsMs[i]` on the terminal is too small, or fits again, in turn.
  void Size(int& rows, int& columns) override {
    rows = TooSmall() ? kSmallRows : console::kScreenRows;
    columns = console::kScreenColumns;
  }
  bool TooSmall() const {
    bool small = false;
    for (const int64_t at : flipsMs_) small = at <= now ? !small : small;
    return small;
  }
  // The picture is known again once the console has written after the
  // terminal last changed its size.
  bool PictureKnown() const {
    int64_t lastFlip = -1;
    for (const int64_t at : flipsMs_)
      if (at <= now) lastFlip = at;
    return !TooSmall() && lastWriteMs_ >= lastFlip;
  }
  void Write(std::string_view bytes) override {
    lastWriteMs_ = now;
    FakePlatform::Write(bytes);
  }
  void FlipSize(int afterMs) {
    Signal({.resized = true}, afterMs);
    flipsMs_.push_back(scriptEndsMs_);
  }

  void Type(std::string bytes, int afterMs) {
    scriptEndsMs_ += afterMs;
    FakePlatform::Type(std::move(bytes), afterMs);
  }
  void Signal(console::Happenings happenings, int afterMs) {
    scriptEndsMs_ += afterMs;
    FakePlatform::Signal(happenings, afterMs);
  }

  void Check(bool pictureUpToDate) {
    FUZZ_CHECK(console::CursorRow() >= 1 && console::CursorRow() <= console::kScreenRows);
    FUZZ_CHECK(console::CursorColumn() >= 1 && console::CursorColumn() <= console::kScreenColumns);
    FUZZ_CHECK(console::KeysWaiting() <= console::kTypeAheadKeys);
    FUZZ_CHECK(FreeOfControls(picker::tables.commandLine));
    FUZZ_CHECK(picker::tables.commandLine.size() <= kLongestCommand);
    // The terminal is up to date only when the console waits with a
    // timeout: it brings the picture up to date first.
    // While the terminal is too small nothing is painted, and once it fits
    // again the picture is known after the next write.
    if (!pictureUpToDate || writes == writesChecked_ || !PictureKnown()) return;
    writesChecked_ = writes;
    if (terminal.cursorVisible) {
      FUZZ_CHECK(terminal.row >= 1 && terminal.row <= console::kScreenRows);
      FUZZ_CHECK(terminal.column >= 1 && terminal.column <= console::kScreenColumns);
    }
    const Picture& want = StartupScreen();
    for (int row = 1; row <= kHelpRows; ++row) {
      for (int column = 1; column <= console::kScreenColumns; ++column) {
        const console::Cell& cell = terminal.At(row, column);
        FUZZ_CHECK(cell.ch == static_cast<unsigned char>(want.text[row - 1][column - 1]));
        const char letter = Letter(cell), wanted = want.colours[row - 1][column - 1];
        FUZZ_CHECK(letter == wanted || (letter == 'Y' && wanted == 'W' && OnASwitch(row, column)));
      }
    }
  }

 private:
  static constexpr int kSmallRows = 20;
  std::vector<int64_t> flipsMs_;
  int64_t lastWriteMs_ = -1;
  int64_t scriptEndsMs_ = 0;
  int writesChecked_ = -1;  // the picture as it was after so many writes is checked
};

input::MouseDriver* theDriver = nullptr;

void DriverInterrupt(int number, const input::Registers& in, input::Registers& out) {
  if (number != input::kMouseInterrupt) {
    out = in;
    return;
  }
  theDriver->Interrupt(in, out);
}

std::string SgrClick(int button, int row, int column) {
  const std::string place =
      std::to_string(button) + ";" + std::to_string(column) + ";" + std::to_string(row);
  return "\x1b[<" + place + "M\x1b[<" + place + "m";
}

std::string X10Click(int button, int row, int column) {
  auto report = [&](int code) {
    return std::string("\x1b[M") + static_cast<char>(32 + code) + static_cast<char>(32 + column) +
           static_cast<char>(32 + row);
  };
  return report(button) + report(3);
}

// How long passes before a piece: around the lone-Esc wait, and past the
// hint's pause.
constexpr int kGapsMs[] = {0, 5, 60, 99, 150, 2100};

// The data as a script. Each piece starts with a control byte:
//   0x00-0xBF  up to 31 raw bytes (low five bits), after a gap (top bits)
//   0xC0-0xDF  a click on region (next byte % 27; 0 and 26: the next two
//              bytes pick any cell), left or right, SGR or X10
//   0xE0-0xEF  a paste of the next (low four bits) bytes
//   0xF0-0xF4  a resize, a suspend, a continue, a signal to end, a resize
//              below 80x25 or back
void Script(CheckedPlatform& fake, std::string_view data) {
  std::size_t at = 0;
  auto next = [&]() -> unsigned char {
    return at < data.size() ? static_cast<unsigned char>(data[at++]) : 0;
  };
  while (at < data.size()) {
    const unsigned char control = next();
    if (control < 0xC0) {
      const std::size_t length = std::min<std::size_t>(control & 0x1F, data.size() - at);
      fake.Type(std::string(data.substr(at, length)), kGapsMs[control >> 5]);
      at += length;
    } else if (control < 0xE0) {
      const int region = next() % (picker::kEntries + 2);
      int row = 0, column = 0;
      if (region >= 1 && region <= picker::kEntries) {
        row = input::clickRegions[region].row;
        column = input::clickRegions[region].firstColumn;
      } else {
        row = next() % console::kScreenRows + 1;
        column = next() % console::kScreenColumns + 1;
      }
      const int button = (control & 1) ? 2 : 0;
      fake.Type((control & 2) ? X10Click(button, row, column) : SgrClick(button, row, column),
                kGapsMs[(control >> 2) % 6]);
    } else if (control < 0xF0) {
      const std::size_t length = std::min<std::size_t>(control & 0x0F, data.size() - at);
      fake.Type("\x1b[200~" + std::string(data.substr(at, length)) + "\x1b[201~", 20);
      at += length;
    } else if (control == 0xF0) {
      fake.Signal({.resized = true}, 20);
    } else if (control == 0xF1) {
      fake.Signal({.suspendRequested = true}, 20);
    } else if (control == 0xF2) {
      fake.Signal({.continued = true}, 20);
    } else if (control == 0xF3) {
      fake.Signal({.terminateSignal = 15}, 20);
    } else if (control == 0xF4) {
      fake.FlipSize(20);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckedPlatform fake;
  input::MouseDriver driver{
      [] { return true; },
      [&driver](bool on) {
        console::SetMouseReporting(on);
        console::SetMouseSink([&driver](const console::MouseReport& r) { driver.Report(r); });
      },
      console::ReadPendingInput};
  theDriver = &driver;
  console::UsePlatform(&fake);
  input::SetInterruptCall(DriverInterrupt);
  input::MouseState = {};
  picker::LoadTables();  // the regions the script clicks on
  Script(fake, std::string_view(reinterpret_cast<const char*>(data), size));

  int status = -1;
  try {
    picker::RunPicker();
  } catch (const testing_support::ProgramExit& exit) {
    status = exit.status;
  } catch (const testing_support::InputExhausted&) {
    status = -2;  // still waiting when the script is over
  }
  FUZZ_CHECK(status == 0 || status == -2 || status == 128 + 15);
  for (const std::vector<std::string>& argv : fake.ran) {
    for (const std::string& argument : argv) FUZZ_CHECK(FreeOfControls(argument));
  }
  input::SetInterruptCall(nullptr);
  console::UsePlatform(nullptr);
  theDriver = nullptr;
  return 0;
}
