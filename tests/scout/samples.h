// Sample executables built in memory from the byte layouts the formats
// and the compressors' loaders are known by.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "scout/detect/analyser.h"

namespace sample {

using Bytes = std::vector<std::uint8_t>;

// "B8 ?? ?? 'text' 4C": hex bytes, ?? as a filler byte, quoted text.
Bytes Hex(std::string_view text, std::uint8_t filler = 0x11);

Bytes operator+(Bytes a, const Bytes& b);

// Little-endian words written into a sample at `off`.
void Put16(Bytes& b, std::size_t off, unsigned v);
void Put32(Bytes& b, std::size_t off, std::uint32_t v);

struct Mz {
  Bytes code;  // placed at the entry point
  Bytes at1c;  // header bytes from 0x1C on (marks, version words)
  std::uint16_t cs = 0;
  std::uint16_t ip = 0;
  std::size_t minSize = 0;  // pad the image to at least this
  bool zm = false;
};

// A consistent MZ image: header size, page count and entry point agree.
Bytes MzImage(const Mz& m);

// A COM image: code, then padding to `size`.
Bytes Com(const Bytes& code, std::size_t size = 600);

// An MZ stub pointing at a newer header ("PE\0\0", "NE", "LE", "LX").
Bytes StubWith(std::string_view sig, const std::vector<std::string>& peSections = {});

// A 64-bit ELF header, optionally with UPX's pack-header magic after it.
Bytes Elf64(bool upx);

struct Case {
  std::string file;  // sample file name, also tells COM from EXE
  Bytes bytes;
  scout::Kind kind;
  scout::Packer packer;
  std::string version;
  std::string note;
  bool needsExepack = false;
};

// One or more samples per compressor and version, and plain images.
std::vector<Case> CompressedCases();

// UPX's pack header as its published layout has it: "UPX!", version,
// format, method, level, sums and sizes, filter, checksum.
Bytes UpxPackHeader(std::uint8_t version, std::uint8_t format);

// Programs of the other DOS kinds (device drivers, kernel images, DOS
// extender programs), plain and packed, and self-extracting archives.
std::vector<Case> DosKindCases();

void WriteFile(const std::filesystem::path& p, const Bytes& b);

// A fresh folder under the system temp folder, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(const std::string& s) const { return path_ / s; }

 private:
  std::filesystem::path path_;
};

// Runs a shell command, returns its exit status and standard output.
int RunShell(const std::string& cmd, std::string* out = nullptr);

bool HaveProgram(const std::string& name);

// Why a test on the real samples did not run: they live in ../shared
// beside the checkout, which a plain clone does not have.
std::string NoRealSamples(const std::string& missing);

}  // namespace sample
