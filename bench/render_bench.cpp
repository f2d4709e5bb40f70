// What the console writes to the terminal: the first full paint of the
// front end's screen, one switch changing colour, and the time a flush
// takes, for each way of showing the VGA's colours. Run:
// build/bench/render_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "console/platform.h"
#include "console/render.h"
#include "input/input.h"
#include "picker/picker.h"

namespace {

// A terminal that only counts what it is sent.
class CountingPlatform final : public console::NullPlatform {
 public:
  void Write(std::string_view bytes) override { written += bytes.size(); }
  console::TerminalColours Colours() override { return colours; }
  size_t written = 0;
  console::TerminalColours colours;
};

// The colours as the console would choose them with one variable set.
console::TerminalColours ColoursWith(const char* name, const char* value) {
  return console::ChooseColours({}, [=](const char* asked) {
    return name && std::strcmp(asked, name) == 0 ? value : nullptr;
  });
}

CountingPlatform terminal;

void PaintStartScreen() {
  console::UsePlatform(&terminal);
  picker::LoadTables();
  picker::ShowUsage();
  picker::ComposeCommand();
  console::SetColors(4, 7);
  console::MoveCursor(24, 20);
  console::PrintText(" Right-Click to Process:     ESC to Exit ");
  console::SetColors(7, 0);
}

size_t BytesOfNextFlush() {
  const size_t before = terminal.written;
  console::PollKey();
  return terminal.written - before;
}

void ToggleSwitch(int entry) {
  picker::tables.optionSelected[entry] ^= 1;
  picker::ComposeCommand();
}

void ReportBytes(const char* mode, console::TerminalColours colours) {
  terminal.colours = std::move(colours);
  PaintStartScreen();
  const size_t firstPaint = BytesOfNextFlush();
  ToggleSwitch(6);  // "/CL": three cells
  const size_t toggle = BytesOfNextFlush();
  ToggleSwitch(6);
  const size_t toggleBack = BytesOfNextFlush();
  std::printf("%s\n", mode);
  std::printf("bytes, first full paint of the start screen: %zu\n", firstPaint);
  std::printf("bytes, one 3-cell switch to 14 on 4:          %zu\n", toggle);
  std::printf("bytes, and back to 15 on 0:                   %zu\n", toggleBack);
  std::printf("bytes, flush with nothing changed:            %zu\n\n", BytesOfNextFlush());
}

void BmFullPaint(benchmark::State& state) {
  PaintStartScreen();
  console::Renderer renderer(true);
  console::Grid grid{};
  for (auto _ : state) {
    renderer.Invalidate();
    benchmark::DoNotOptimize(renderer.Update(grid, {}));
  }
}
BENCHMARK(BmFullPaint);

void BmSwitchToggleFlush(benchmark::State& state) {
  PaintStartScreen();
  BytesOfNextFlush();
  for (auto _ : state) {
    ToggleSwitch(6);
    BytesOfNextFlush();
  }
}
BENCHMARK(BmSwitchToggleFlush);

}  // namespace

int main(int argc, char** argv) {
  ReportBytes("16 colours of the terminal's own palette", {});
  ReportBytes("the VGA's colours loaded into the palette (xterm, VTE, kitty, tmux)",
              ColoursWith("XTERM_VERSION", "XTerm(379)"));
  ReportBytes("the VGA's colours as 24-bit values (COLORTERM=truecolor)",
              ColoursWith("COLORTERM", "truecolor"));
  terminal.colours = {};
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
