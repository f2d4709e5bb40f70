// PE sample files built in memory: a DOS stub, the PE and optional
// headers, a section table and the sections' data, laid out as a linker
// lays them out (headers and data in 512-byte units, sections 4 KiB apart).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/scout/samples.h"

namespace sample {

inline constexpr std::uint32_t kCode = 0x60000020;           // code, execute, read
inline constexpr std::uint32_t kData = 0xC0000040;           // initialised data, read, write
inline constexpr std::uint32_t kReadOnly = 0x40000040;       // initialised data, read
inline constexpr std::uint32_t kPackedCode = 0xE0000060;     // code and data, execute, read, write
inline constexpr std::uint32_t kUninitialised = 0xE0000080;  // no file data, execute, read, write

struct PeSection {
  std::string name;
  std::uint32_t flags = kCode;
  Bytes data;                     // the section's bytes in the file (may be empty)
  std::uint32_t virtualSize = 0;  // 0: the size of data
};

struct Pe {
  std::vector<PeSection> sections;
  std::size_t entrySection = 0;
  std::uint32_t entryOffset = 0;  // into the entry section
  Bytes entryCode;                // written there
  std::uint32_t lfanew = 0x80;    // below 0x40 the PE header sits inside the MZ header
  bool pe32Plus = false;
  bool dll = false;
  // code placed in the header at this offset, and the entry point made a
  // jmp rel32 to it (0: none)
  std::uint32_t headerCodeAt = 0;
  Bytes headerCode;
  // added to every section's PointerToRawData in the header; the loader
  // rounds it down again
  std::uint32_t rawPointerSkew = 0;
};

Bytes PeImage(const Pe& p);

// The RVA of section i in what PeImage() writes.
std::uint32_t PeSectionRva(const Pe& p, std::size_t i);

// Bytes that look like compressed data: a fixed pseudo-random sequence.
Bytes Noise(std::size_t n, std::uint32_t seed = 1);

// Bytes that look like compiled code and its data: low entropy.
Bytes PlainCode(std::size_t n);

struct PeCase {
  std::string file;  // its name among the generated samples
  std::string what;
  Bytes bytes;
  scout::Packer packer;
  std::string version;
};

// One or more generated files per PE packer, from the published entry
// code and section names.
std::vector<PeCase> PePackerCases();

}  // namespace sample
