#include "pe_headers.h"

#include <algorithm>
#include <cstring>

#include "analyser.h"

namespace scout {

namespace {

constexpr std::uint32_t kScnCode = 0x00000020;
constexpr std::uint32_t kScnExecute = 0x20000000;
constexpr std::uint32_t kScnWrite = 0x80000000;
constexpr std::uint16_t kFileDll = 0x2000;
constexpr std::uint16_t kMagicPe32 = 0x10B;
constexpr std::uint16_t kMagicPe32Plus = 0x20B;

constexpr std::size_t kCoffBytes = 24;  // "PE\0\0" and the COFF header
constexpr std::size_t kSectionBytes = 40;
// PE32+ fields and all sixteen data directories
constexpr std::size_t kOptionalHeaderBytes = 112 + 16 * 8;
// The loader takes a section's file data from PointerToRawData rounded
// down to this, whatever the header says (packers rely on it).
constexpr std::uint32_t kRawRounding = 512;
// Alignments above this are not real; they only make sums overflow.
constexpr std::uint32_t kMaxAlignment = 0x10000;
constexpr std::size_t kResourceDirectory = 2;
constexpr std::size_t kBaseRelocationDirectory = 5;
constexpr std::size_t kClrDirectory = 14;

std::uint16_t le16(const std::vector<std::uint8_t>& b, std::size_t off) {
    return static_cast<std::uint16_t>(b[off] | (b[off + 1] << 8));
}

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t off) {
    return static_cast<std::uint32_t>(le16(b, off)) | (static_cast<std::uint32_t>(le16(b, off + 2)) << 16);
}

bool read_at(const Source& src, std::span<const std::uint8_t> head, std::uint64_t off, std::size_t len,
             std::vector<std::uint8_t>& out) {
    out.clear();
    if (off >= src.size()) return true;
    len = static_cast<std::size_t>(std::min<std::uint64_t>(len, src.size() - off));
    if (off + len <= head.size()) {  // read already
        out.assign(head.begin() + static_cast<long>(off), head.begin() + static_cast<long>(off + len));
        return true;
    }
    out.resize(len);
    const long long n = src.read(off, out);
    if (n < 0) return false;
    out.resize(static_cast<std::size_t>(n));
    return true;
}

std::uint64_t round_up(std::uint64_t v, std::uint32_t align) {
    if (align <= 1 || align > kMaxAlignment) return v;
    return (v + align - 1) / align * align;
}

}  // namespace

bool PeSection::executable() const { return (flags & kScnExecute) != 0; }
bool PeSection::writable() const { return (flags & kScnWrite) != 0; }
bool PeSection::code() const { return (flags & kScnCode) != 0; }

bool PeHeaders::dll() const { return (characteristics & kFileDll) != 0; }

const PeSection* PeHeaders::section_of(std::uint32_t rva) const {
    for (const auto& s : sections) {
        const std::uint64_t span = round_up(s.virtual_size != 0 ? s.virtual_size : s.raw_size, section_alignment);
        if (rva >= s.virtual_address && rva - std::uint64_t{s.virtual_address} < span) return &s;
    }
    return nullptr;
}

std::optional<std::uint64_t> PeHeaders::file_offset(std::uint32_t rva) const {
    if (const PeSection* s = section_of(rva)) {
        const std::uint64_t delta = rva - s->virtual_address;
        if (delta >= round_up(s->raw_size, file_alignment)) return std::nullopt;
        const std::uint64_t off = s->raw_offset + delta;
        if (off >= file_size) return std::nullopt;
        return off;
    }
    // before the first section the image is the file's own header bytes
    std::uint32_t first = UINT32_MAX;
    for (const auto& s : sections) first = std::min(first, s.virtual_address);
    if (rva < first && rva < file_size) return rva;
    return std::nullopt;
}

std::string read_pe_headers(const Source& src, std::uint32_t pe_off, PeHeaders& out, std::span<const std::uint8_t> head) {
    out = PeHeaders{};
    out.pe_offset = pe_off;
    out.file_size = src.size();
    std::vector<std::uint8_t> coff;
    if (!read_at(src, head, pe_off, kCoffBytes, coff)) return "read error";
    if (coff.size() < kCoffBytes) return "PE header past end of file";
    out.machine = le16(coff, 4);
    out.declared_sections = le16(coff, 6);
    const unsigned optsize = le16(coff, 20);
    out.characteristics = le16(coff, 22);

    // the optional header, as far as the header says and the fields we use go
    std::vector<std::uint8_t> opt;
    if (!read_at(src, head, std::uint64_t{pe_off} + kCoffBytes, std::min<std::size_t>(optsize, kOptionalHeaderBytes), opt))
        return "read error";
    if (opt.size() >= 2) {
        const std::uint16_t magic = le16(opt, 0);
        out.pe32_plus = magic == kMagicPe32Plus;
        if (opt.size() >= 0x40 && (magic == kMagicPe32 || magic == kMagicPe32Plus)) {
            out.optional_header = true;
            out.size_of_code = le32(opt, 4);
            out.entry_rva = le32(opt, 16);
            out.base_of_code = le32(opt, 20);
            out.section_alignment = le32(opt, 32);
            out.file_alignment = le32(opt, 36);
            out.size_of_headers = le32(opt, 60);
            const std::size_t dirs = out.pe32_plus ? 112 : 96;  // where the data directories start
            // directory `index`: its RVA (word 0) or size (word 1), 0 when absent
            auto dir = [&](std::size_t index, std::size_t word) -> std::uint32_t {
                const std::size_t at = dirs + index * 8 + word * 4;
                if (at + 4 > opt.size()) return 0;
                if (index >= le32(opt, dirs - 4)) return 0;  // NumberOfRvaAndSizes
                return le32(opt, at);
            };
            out.resources_rva = dir(kResourceDirectory, 0);
            out.relocations_size = dir(kBaseRelocationDirectory, 1);
            out.clr = dir(kClrDirectory, 1) != 0;
        }
    }

    const unsigned count = std::min<unsigned>(out.declared_sections, kMaxPeSections);
    std::vector<std::uint8_t> table;
    const std::uint64_t table_off = std::uint64_t{pe_off} + kCoffBytes + optsize;
    if (!read_at(src, head, table_off, count * kSectionBytes, table)) return "read error";
    if (table.size() < count * kSectionBytes || table_off + std::uint64_t{out.declared_sections} * kSectionBytes > src.size())
        return "section table past end of file";
    const bool rounds = out.file_alignment >= kRawRounding;
    for (unsigned i = 0; i < count; ++i) {
        const std::size_t at = i * kSectionBytes;
        PeSection s;
        const char* name = reinterpret_cast<const char*>(table.data() + at);
        s.name.assign(name, strnlen(name, 8));
        s.virtual_size = le32(table, at + 8);
        s.virtual_address = le32(table, at + 12);
        s.raw_size = le32(table, at + 16);
        s.raw_offset = le32(table, at + 20);
        if (rounds) s.raw_offset &= ~(kRawRounding - 1);
        s.flags = le32(table, at + 36);
        out.sections.push_back(std::move(s));
    }
    return "";
}

}  // namespace scout
