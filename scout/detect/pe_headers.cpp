#include "scout/detect/pe_headers.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "scout/base/source.h"
#include "scout/detect/analyser.h"
#include "scout/detect/head_cache.h"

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

std::uint16_t Le16(std::span<const std::uint8_t> b, std::size_t off) {
  return static_cast<std::uint16_t>(b[off] | (b[off + 1] << 8));
}

std::uint32_t Le32(std::span<const std::uint8_t> b, std::size_t off) {
  return static_cast<std::uint32_t>(Le16(b, off)) |
         (static_cast<std::uint32_t>(Le16(b, off + 2)) << 16);
}

std::uint64_t RoundUp(std::uint64_t v, std::uint32_t align) {
  if (align <= 1 || align > kMaxAlignment) return v;
  return (v + align - 1) / align * align;
}

}  // namespace

bool PeSection::Executable() const { return (flags & kScnExecute) != 0; }
bool PeSection::Writable() const { return (flags & kScnWrite) != 0; }
bool PeSection::Code() const { return (flags & kScnCode) != 0; }

bool PeHeaders::Dll() const { return (characteristics & kFileDll) != 0; }

const PeSection* PeHeaders::SectionOf(std::uint32_t rva) const {
  for (const auto& s : sections) {
    const std::uint64_t span =
        RoundUp(s.virtualSize != 0 ? s.virtualSize : s.rawSize, sectionAlignment);
    if (rva >= s.virtualAddress && rva - std::uint64_t{s.virtualAddress} < span) return &s;
  }
  return nullptr;
}

std::optional<std::uint64_t> PeHeaders::FileOffset(std::uint32_t rva) const {
  if (const PeSection* s = SectionOf(rva)) {
    const std::uint64_t delta = rva - s->virtualAddress;
    if (delta >= RoundUp(s->rawSize, fileAlignment)) return std::nullopt;
    const std::uint64_t off = s->rawOffset + delta;
    if (off >= fileSize) return std::nullopt;
    return off;
  }
  // before the first section the image is the file's own header bytes
  std::uint32_t first = UINT32_MAX;
  for (const auto& s : sections) first = std::min(first, s.virtualAddress);
  if (rva < first && rva < fileSize) return rva;
  return std::nullopt;
}

namespace {

// The optional header's fields we use, from as much of it as was read.
void TakeOptionalHeader(std::span<const std::uint8_t> opt, PeHeaders& out) {
  if (opt.size() < 2) return;
  const std::uint16_t magic = Le16(opt, 0);
  out.pe32Plus = magic == kMagicPe32Plus;
  if (opt.size() < 0x40 || (magic != kMagicPe32 && magic != kMagicPe32Plus)) return;
  out.optionalHeader = true;
  out.sizeOfCode = Le32(opt, 4);
  out.entryRva = Le32(opt, 16);
  out.baseOfCode = Le32(opt, 20);
  out.sectionAlignment = Le32(opt, 32);
  out.fileAlignment = Le32(opt, 36);
  out.sizeOfImage = Le32(opt, 56);
  out.sizeOfHeaders = Le32(opt, 60);
  const std::size_t dirs = out.pe32Plus ? 112 : 96;  // where the data directories start
  // directory `index`: its RVA (word 0) or size (word 1), 0 when absent
  auto dir = [&](std::size_t index, std::size_t word) -> std::uint32_t {
    const std::size_t at = dirs + index * 8 + word * 4;
    if (at + 4 > opt.size()) return 0;
    if (index >= Le32(opt, dirs - 4)) return 0;  // NumberOfRvaAndSizes
    return Le32(opt, at);
  };
  out.resourcesRva = dir(kResourceDirectory, 0);
  out.relocationsSize = dir(kBaseRelocationDirectory, 1);
  out.clr = dir(kClrDirectory, 1) != 0;
}

// One entry of the section table.
PeSection SectionAt(std::span<const std::uint8_t> table, std::size_t at, bool rounds) {
  PeSection s;
  const char* name = reinterpret_cast<const char*>(table.data() + at);
  s.name.assign(name, strnlen(name, 8));
  s.virtualSize = Le32(table, at + 8);
  s.virtualAddress = Le32(table, at + 12);
  s.rawSize = Le32(table, at + 16);
  s.rawOffset = Le32(table, at + 20);
  if (rounds) s.rawOffset &= ~(kRawRounding - 1);
  s.flags = Le32(table, at + 36);
  return s;
}

}  // namespace

std::string ReadPeHeaders(const Source& src, std::uint32_t peOff, PeHeaders& out,
                          std::span<const std::uint8_t> head) {
  out = PeHeaders{};
  out.peOffset = peOff;
  out.fileSize = src.Size();
  std::array<std::uint8_t, kCoffBytes> coffRoom;
  const auto coff = ReadInto(src, peOff, coffRoom, head);
  if (!coff) return "read error";
  if (coff->size() < kCoffBytes) return "PE header past end of file";
  out.machine = Le16(*coff, 4);
  out.declaredSections = Le16(*coff, 6);
  const unsigned optsize = Le16(*coff, 20);
  out.characteristics = Le16(*coff, 22);

  // the optional header as far as the fields we use go: the loader reads
  // them whatever size the COFF header gives it (tiny-header packers give
  // 8, and have the section table overlap it)
  std::array<std::uint8_t, kOptionalHeaderBytes> optRoom;
  const auto opt = ReadInto(src, std::uint64_t{peOff} + kCoffBytes, optRoom, head);
  if (!opt) return "read error";
  TakeOptionalHeader(*opt, out);

  const unsigned count = std::min<unsigned>(out.declaredSections, kMaxPeSections);
  std::array<std::uint8_t, kMaxPeSections * kSectionBytes> tableRoom;
  const std::uint64_t tableOff = std::uint64_t{peOff} + kCoffBytes + optsize;
  const auto table =
      ReadInto(src, tableOff, std::span(tableRoom).first(count * kSectionBytes), head);
  if (!table) return "read error";
  if (table->size() < count * kSectionBytes ||
      tableOff + std::uint64_t{out.declaredSections} * kSectionBytes > src.Size())
    return "section table past end of file";
  out.sectionTableEnd = tableOff + std::uint64_t{out.declaredSections} * kSectionBytes;
  const bool rounds = out.fileAlignment >= kRawRounding;
  out.sections.reserve(count);
  for (unsigned i = 0; i < count; ++i)
    out.sections.push_back(SectionAt(*table, i * kSectionBytes, rounds));
  return "";
}

}  // namespace scout
