// Writes the sample programs into a folder, for the terminal tests:
//   scout_write_samples DIR
// and prints the name and compressor of each, one a line.
#include <cstdio>
#include <filesystem>

#include "samples.h"
#include "signatures.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    for (const sample::Case& c : sample::compressed_cases()) {
        sample::write_file(dir / c.file, c.bytes);
        const std::string_view packer = scout::packer_name(c.packer);
        std::printf("%s %.*s\n", c.file.c_str(), static_cast<int>(packer.size()), packer.data());
    }
}
