// Writes the sample programs into a folder, for the terminal tests:
//   scout_write_samples DIR
// and prints the name and compressor of each, one a line.
#include <cstdio>
#include <filesystem>

#include "scout/detect/signatures.h"
#include "tests/scout/samples.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  for (const sample::Case& c : sample::CompressedCases()) {
    sample::WriteFile(dir / c.file, c.bytes);
    const std::string_view packer = scout::PackerName(c.packer);
    std::printf("%s %.*s\n", c.file.c_str(), static_cast<int>(packer.size()), packer.data());
  }
}
