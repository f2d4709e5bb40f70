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
    std::uint32_t virtual_size = 0;
    std::uint32_t virtual_address = 0;
    std::uint32_t raw_size = 0;
    std::uint32_t raw_offset = 0;  // as the loader uses it: rounded down to 512
    std::uint32_t flags = 0;

    bool executable() const;
    bool writable() const;
    bool code() const;  // marked as holding code
};

struct PeHeaders {
    std::uint32_t pe_offset = 0;
    std::uint16_t machine = 0;
    std::uint16_t characteristics = 0;
    bool pe32_plus = false;
    bool optional_header = false;  // long enough for the entry point and alignments
    std::uint32_t entry_rva = 0;
    std::uint32_t base_of_code = 0;
    std::uint32_t size_of_code = 0;
    std::uint32_t section_alignment = 0;
    std::uint32_t file_alignment = 0;
    std::uint32_t size_of_headers = 0;
    std::uint32_t relocations_size = 0;  // the base relocation directory
    std::uint32_t resources_rva = 0;     // the resource directory, 0: none
    bool clr = false;                    // a .NET assembly (CLR header directory)
    std::uint16_t declared_sections = 0;
    std::vector<PeSection> sections;     // at most kMaxPeSections
    std::uint64_t file_size = 0;

    bool dll() const;

    // The section that holds an RVA once loaded, or nullptr (the headers,
    // or nowhere).
    const PeSection* section_of(std::uint32_t rva) const;

    // The file offset the loader takes an RVA's byte from, or nothing when
    // the byte is not in the file (uninitialised data, past the end).
    std::optional<std::uint64_t> file_offset(std::uint32_t rva) const;
};

// Windows loads at most this many sections from older headers; a count
// above it is read that far.
inline constexpr unsigned kMaxPeSections = 96;

// Reads the headers at pe_off ("PE\0\0"), from `head` (the file's first
// bytes, already read) where they lie in it.  Returns an empty string, or
// what is wrong ("PE header past end of file", ...), or "read error".
std::string read_pe_headers(const Source& src, std::uint32_t pe_off, PeHeaders& out, std::span<const std::uint8_t> head = {});

}  // namespace scout
