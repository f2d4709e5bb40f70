// Runs a fuzz target without libFuzzer, so that it builds and runs with the
// unit tests: on each file named, or on N pseudo-random inputs of up to
// 1 KiB from a fixed seed (--random N), the same every run.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {
constexpr std::size_t kLongestInput = 1024;

// xorshift64: small, and the same on every machine.
uint64_t NextRandom(uint64_t& state) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--random") == 0) {
    const long runs = std::strtol(argv[2], nullptr, 10);
    uint64_t state = 0x9E3779B97F4A7C15u;
    std::vector<uint8_t> input;
    for (long run = 0; run < runs; ++run) {
      input.resize(NextRandom(state) % (kLongestInput + 1));
      for (uint8_t& byte : input) byte = static_cast<uint8_t>(NextRandom(state));
      LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::printf("%ld inputs run\n", runs);
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 2;
    }
    const std::vector<uint8_t> input{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  return 0;
}
