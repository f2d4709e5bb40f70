/*
 * Turns the bytes of a DOS EXE into header fields and relocations, and turns a restored program
 * back into a file. ReadExeHeader comes first, since ReadRelocations relies on the table offset
 * and count it fills in. ReadSegmentTable reads a different, packed table form through ByteStream
 * and accepts it only on an exact fit, so a caller can try several positions. WriteExe is the
 * reverse direction and shares no state with the readers.
 */
#include "scout/unpack/dos_exe.h"

#include <algorithm>

#include "scout/unpack/bit_stream.h"

namespace scout::unpack {

std::optional<ExeHeader> ReadExeHeader(std::span<const std::uint8_t> file) {
  if (file.size() < 0x1C) return std::nullopt;
  if (!((file[0] == 'M' && file[1] == 'Z') || (file[0] == 'Z' && file[1] == 'M'))) {
    return std::nullopt;
  }
  ExeHeader h;
  // Order matters: entry i is read from offset 2 + 2 * i, so the thirteen words end at 0x1C, the
  // minimum size checked above.
  std::uint16_t* fields[] = {&h.lastPageBytes,
                             &h.pages,
                             &h.relocationCount,
                             &h.headerParagraphs,
                             &h.minAlloc,
                             &h.maxAlloc,
                             &h.ss,
                             &h.sp,
                             &h.checksum,
                             &h.ip,
                             &h.cs,
                             &h.relocationOffset,
                             &h.overlay};
  for (std::size_t i = 0; i < std::size(fields); ++i) *fields[i] = Word(file, 2 + 2 * i);
  if (h.pages == 0) return std::nullopt;
  std::size_t end = std::size_t{h.pages} * 512;
  // Zero means a full last page. With 3 pages and 100 bytes in the last, end is 1536 - 412 = 1124.
  if (h.lastPageBytes != 0) end -= 512 - std::min<std::size_t>(h.lastPageBytes, 512);
  h.imageStart = std::size_t{h.headerParagraphs} * 16;
  h.imageEnd = std::min(end, file.size());
  if (h.imageStart >= h.imageEnd) return std::nullopt;
  return h;
}

std::vector<Relocation> ReadRelocations(std::span<const std::uint8_t> file, const ExeHeader& h) {
  std::vector<Relocation> out;
  for (std::size_t i = 0; i < h.relocationCount; ++i) {
    const std::size_t at = h.relocationOffset + 4 * i;
    if (at + 4 > file.size()) break;
    // The file stores the offset before the segment, the reverse of Relocation.
    out.push_back({Word(file, at + 2), Word(file, at)});
  }
  return out;
}

std::vector<std::uint8_t> WriteExe(const ExeProgram& p) {
  const std::size_t table = 0x1C;
  // Rounded up to whole paragraphs because the header size is stored in them: two relocations need
  // 36 bytes and get 48.
  const std::size_t headerBytes = (table + 4 * p.relocations.size() + 15) / 16 * 16;
  const std::size_t total = headerBytes + p.image.size();
  std::vector<std::uint8_t> out(headerBytes, 0);
  out.reserve(total);
  auto put = [&out](std::size_t at, std::uint32_t v) {
    out[at] = static_cast<std::uint8_t>(v);
    out[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  out[0] = 'M';
  out[1] = 'Z';
  put(2, total % 512);
  put(4, static_cast<std::uint32_t>((total + 511) / 512));
  put(6, static_cast<std::uint32_t>(p.relocations.size()));
  put(8, static_cast<std::uint32_t>(headerBytes / 16));
  put(10, p.minAlloc);
  put(12, p.maxAlloc);
  put(14, p.ss);
  put(16, p.sp);
  put(20, p.ip);
  put(22, p.cs);
  put(24, table);
  for (std::size_t i = 0; i < p.relocations.size(); ++i) {
    put(table + 4 * i, p.relocations[i].offset);
    put(table + 4 * i + 2, p.relocations[i].segment);
  }
  out.insert(out.end(), p.image.begin(), p.image.end());
  return out;
}

std::optional<std::vector<Relocation>> ReadSegmentTable(std::span<const std::uint8_t> file,
                                                        std::size_t at, std::size_t end) {
  if (at > end) return std::nullopt;
  std::vector<Relocation> out;
  ByteStream s(file, at, end);
  try {
    for (unsigned seg = 0; seg < 16; ++seg) {
      const std::uint16_t count = s.Word();
      for (unsigned i = 0; i < count; ++i)
        out.push_back({static_cast<std::uint16_t>(seg * 0x1000), s.Word()});
    }
  } catch (const Corrupt&) {
    return std::nullopt;
  }
  // Also rejects an end past the file, since ByteStream stops at the file's size.
  if (s.Offset() != end) return std::nullopt;
  return out;
}

}  // namespace scout::unpack
