// PE headers: the COFF header, the parts of the optional header the
// checker needs, and the section table, read with every field checked
// against the file, so that a hostile header can point anywhere and the
// reader still only reads what is there.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace scout {

class Source;

struct PeSection {
  std::string name;  // up to 8 characters, cut at the first NUL
  std::uint32_t virtualSize = 0;
  std::uint32_t virtualAddress = 0;
  std::uint32_t rawSize = 0;
  std::uint32_t rawOffset = 0;  // as the loader uses it: rounded down to 512
  std::uint32_t flags = 0;

  bool Executable() const;
  bool Writable() const;
  bool Code() const;  // marked as holding code
};

struct PeHeaders {
  std::uint32_t peOffset = 0;
  std::uint16_t machine = 0;
  std::uint16_t characteristics = 0;
  bool pe32Plus = false;
  bool optionalHeader = false;  // long enough for the entry point and alignments
  std::uint32_t entryRva = 0;
  std::uint32_t baseOfCode = 0;
  std::uint32_t sizeOfCode = 0;
  std::uint32_t sectionAlignment = 0;
  std::uint32_t fileAlignment = 0;
  std::uint32_t sizeOfHeaders = 0;
  std::uint32_t sizeOfImage = 0;
  std::uint32_t relocationsSize = 0;  // the base relocation directory
  std::uint32_t resourcesRva = 0;     // the resource directory, 0: none
  bool clr = false;                   // a .NET assembly (CLR header directory)
  std::uint16_t declaredSections = 0;
  std::uint64_t sectionTableEnd = 0;  // file offset where the section table ends
  std::vector<PeSection> sections;    // at most kMaxPeSections
  std::uint64_t fileSize = 0;

  bool Dll() const;

  // The section that holds an RVA once loaded, or nullptr (the headers,
  // or nowhere).
  const PeSection* SectionOf(std::uint32_t rva) const;

  // The file offset the loader takes an RVA's byte from, or nothing when
  // the byte is not in the file (uninitialised data, past the end).
  std::optional<std::uint64_t> FileOffset(std::uint32_t rva) const;
};

// Windows loads at most this many sections from older headers; a count
// above it is read that far.
inline constexpr unsigned kMaxPeSections = 96;

// Reads the headers at peOff ("PE\0\0"), from `head` (the file's first
// bytes, already read) where they lie in it.  Returns an empty string, or
// what is wrong ("PE header past end of file", ...), or "read error".
std::string ReadPeHeaders(const Source& src, std::uint32_t peOff, PeHeaders& out,
                          std::span<const std::uint8_t> head = {});

}  // namespace scout
