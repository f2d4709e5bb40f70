// Decoder throughput over a stream like a busy session's: typing, cursor
// and function keys, mouse reports and some non-ASCII text.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "console/key_decoder.h"

namespace {

std::string MixedStream() {
  const std::string pieces[] = {
      "the quick brown fox jumps over the lazy dog\r",
      "\x1b[A\x1b[B\x1b[C\x1b[D\x1bOA\x1b[1;5C",
      "\x1bOP\x1b[15~\x1b[21;2~\x1b[24;5~\x1b[[A",
      "\x1b[<0;12;7M\x1b[<0;12;7m\x1b[<32;13;7M\x1b[<64;40;20M",
      "\x1b[M !!\x1b[M#!!",
      "caf\xC3\xA9 \xE2\x94\x82 \xE2\x96\x91\xE2\x96\x92 na\xC3\xAFve\t",
      "\x1bx\x1b[5~\x1b[6~\x1b[H\x1b[F\x7f",
  };
  std::string stream;
  while (stream.size() < (64 << 10)) {
    for (const std::string& piece : pieces) stream += piece;
  }
  return stream;
}

// Feeds the stream in reads of range(0) bytes, as a terminal delivers it.
void BmDecodeMixedStream(benchmark::State& state) {
  const std::string stream = MixedStream();
  const std::size_t read = static_cast<std::size_t>(state.range(0));
  std::vector<console::InputEvent> events;
  events.reserve(stream.size());
  for (auto _ : state) {
    console::KeyDecoder decoder;
    events.clear();
    for (std::size_t at = 0; at < stream.size(); at += read) {
      decoder.Feed(std::string_view(stream).substr(at, read), events);
    }
    benchmark::DoNotOptimize(events.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(stream.size()));
}
BENCHMARK(BmDecodeMixedStream)->Arg(1)->Arg(64)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
