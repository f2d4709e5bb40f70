// Microsoft EXEPACK (EXEPACK.EXE and LINK /EXEPACK), every stub variant.
// At CS:0 the decoder's variables: the original IP, CS, a word the
// decoder fills in, the bytes from CS:0 to the end of the relocation
// table, the original SP, SS, the unpacked image's paragraphs, in the
// variants entered at IP 0x12 the paragraphs of padding before CS:0 plus
// one, then "RB".  The decoder code and its error message follow, then
// the relocation table: for each of sixteen 64 KiB segments a count and
// that many offsets.
//
// The packed image is undone from its end towards its start, in place:
// after up to fifteen 0xFF bytes of padding, records read backwards, each
// a command byte and a length word: 0xB0 fills length bytes with the
// byte before it, 0xB2 copies length bytes; bit 0 set marks the last
// record.  What lies before the last record stays as it is.
#include <algorithm>
#include <cstring>

#include "scout/unpack/bit_stream.h"
#include "scout/unpack/dos_exe.h"
#include "scout/unpack/family.h"
#include "scout/unpack/unpack.h"

namespace scout::unpack {
namespace {

constexpr char kMessage[] = "Packed file is corrupt";
// The decoder's bytes from "RB" to the end of its message, one size per
// common variant.
constexpr std::size_t kStubSizes[] = {258, 277, 279, 283, 290};

}  // namespace

Result UnpackExepack(std::span<const std::uint8_t> file) {
  const auto h = ReadExeHeader(file);
  if (!h || (h->ip != 0x10 && h->ip != 0x12)) return {};
  const std::size_t vars = h->imageStart + std::size_t{h->cs} * 16;
  const std::size_t entry = vars + h->ip;
  if (entry > file.size() || file[entry - 2] != 'R' || file[entry - 1] != 'B') return {};
  Result r = Recognised("EXEPACK", "");
  const std::size_t exepackBytes = Word(file, vars + 6);
  const std::size_t end = vars + exepackBytes;
  if (end > file.size() || exepackBytes < h->ip) return CorruptAt(r, vars + 6);

  ExeProgram p;
  p.ip = Word(file, vars);
  p.cs = Word(file, vars + 2);
  p.sp = Word(file, vars + 8);
  p.ss = Word(file, vars + 10);
  const std::size_t destBytes = std::size_t{Word(file, vars + 12)} * 16;
  const std::size_t skip = h->ip == 0x12 ? Word(file, vars + 14) : 1;
  if (skip == 0 || (skip - 1) * 16 > vars - h->imageStart) return CorruptAt(r, vars + 14);

  // The relocation table follows the message; its position is known from
  // the stub's size or from the message.
  bool table = false;
  for (std::size_t size : kStubSizes) {
    if (ReadSegmentTable(file, entry + size, end, p.relocations)) {
      table = true;
      break;
    }
  }
  if (!table) {
    const auto found = std::search(file.begin() + static_cast<std::ptrdiff_t>(entry),
                                   file.begin() + static_cast<std::ptrdiff_t>(end), kMessage,
                                   kMessage + sizeof kMessage - 1);
    const std::size_t after = static_cast<std::size_t>(found - file.begin()) + sizeof kMessage - 1;
    table = found != file.begin() + static_cast<std::ptrdiff_t>(end) &&
            ReadSegmentTable(file, after, end, p.relocations);
  }
  if (!table) return CorruptAt(r, entry);

  const std::size_t srcStart = h->imageStart;
  const std::size_t srcBytes = vars - srcStart - (skip - 1) * 16;
  if (destBytes > kMaxImage) return CorruptAt(r, vars + 12);
  std::vector<std::uint8_t> buf(std::max(destBytes, srcBytes), 0);
  std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(srcStart), srcBytes, buf.begin());
  std::size_t src = srcBytes;
  std::size_t dst = destBytes;
  auto fail = [&](std::size_t at) { return CorruptAt(r, srcStart + at); };
  for (int i = 0; i < 16 && src > 0 && buf[src - 1] == 0xFF; ++i) --src;
  for (;;) {
    if (src < 3) return fail(src);
    const std::uint8_t command = buf[--src];
    const std::size_t length = buf[src - 2] | buf[src - 1] << 8;
    src -= 2;
    if ((command & 0xFE) == 0xB0) {
      if (src < 1 || length > dst) return fail(src);
      const std::uint8_t fill = buf[--src];
      std::fill_n(buf.begin() + static_cast<std::ptrdiff_t>(dst - length), length, fill);
      dst -= length;
    } else if ((command & 0xFE) == 0xB2) {
      if (length > src || length > dst) return fail(src);
      // Backwards, byte by byte: source and destination may overlap.
      for (std::size_t k = 0; k < length; ++k) buf[--dst] = buf[--src];
    } else {
      return fail(src + 2);
    }
    if ((command & 1) != 0) break;
  }
  if (src > dst) return fail(src);
  buf.resize(destBytes);
  p.image = std::move(buf);

  // The packed program asked for room for the unpacked image and the
  // decoder above it; what is left over was the original's own minimum.
  const std::uint32_t total = Paragraphs(h->imageEnd - h->imageStart) + std::uint32_t{h->minAlloc};
  const std::uint32_t used = Paragraphs(destBytes) + static_cast<std::uint32_t>(exepackBytes / 16);
  p.minAlloc = static_cast<std::uint16_t>(total > used ? std::min(total - used, 0xFFFFU) : 0);
  p.maxAlloc = h->maxAlloc;
  return Finish(r, p, vars + 12, file.subspan(h->imageEnd));
}

}  // namespace scout::unpack
