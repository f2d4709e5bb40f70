// The parts of a DOS EXE an unpacker reads and writes: the header fields,
// the load image, the relocation set and the registers at entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace scout::unpack {

struct Relocation {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;
  friend bool operator==(const Relocation&, const Relocation&) = default;
  friend auto operator<=>(const Relocation&, const Relocation&) = default;
};

struct ExeHeader {
  std::uint16_t lastPageBytes = 0, pages = 0, relocationCount = 0, headerParagraphs = 0;
  std::uint16_t minAlloc = 0, maxAlloc = 0, ss = 0, sp = 0, checksum = 0, ip = 0, cs = 0;
  std::uint16_t relocationOffset = 0, overlay = 0;
  std::size_t imageStart = 0;  // file offset of the load image
  std::size_t imageEnd = 0;    // file offset just past it (clamped to the file)
};

// A relocation table as EXEPACK and LZEXE 0.90 keep it: for each of the
// sixteen segments 0x0000, 0x1000 ... a word count and that many offsets,
// filling [at, end) exactly; nothing when it does not.
std::optional<std::vector<Relocation>> ReadSegmentTable(std::span<const std::uint8_t> file,
                                                        std::size_t at, std::size_t end);

// The header of an MZ or ZM file, or nothing when the bytes are no such
// header or its image lies outside the file.
std::optional<ExeHeader> ReadExeHeader(std::span<const std::uint8_t> file);

// The relocation table the header names; entries beyond the file are cut.
std::vector<Relocation> ReadRelocations(std::span<const std::uint8_t> file, const ExeHeader& h);

// What an unpacker knows about the program it restored.
struct ExeProgram {
  std::vector<std::uint8_t> image;
  std::vector<Relocation> relocations;
  std::uint16_t ss = 0, sp = 0, cs = 0, ip = 0;
  std::uint16_t minAlloc = 0, maxAlloc = 0xFFFF;
};

// A runnable EXE file: header, relocation table, padding, image.
std::vector<std::uint8_t> WriteExe(const ExeProgram& program);

// Paragraphs the image takes, rounded up.
inline std::uint32_t Paragraphs(std::size_t bytes) {
  return static_cast<std::uint32_t>((bytes + 15) / 16);
}

inline std::uint16_t Word(std::span<const std::uint8_t> d, std::size_t at) {
  return static_cast<std::uint16_t>(d[at] | d[at + 1] << 8);
}

}  // namespace scout::unpack
