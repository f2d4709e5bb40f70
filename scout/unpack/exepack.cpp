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

// What the decoder's variables at CS:0 say, beside the registers.
struct Variables {
  std::size_t at = 0;            // CS:0 in the file
  std::size_t exepackBytes = 0;  // from CS:0 to the end of the relocation table
  std::size_t destBytes = 0;     // the unpacked image
  std::size_t skip = 1;          // paragraphs of padding before CS:0, plus one
};

Variables ReadVariables(std::span<const std::uint8_t> file, const ExeHeader& h, std::size_t vars,
                        ExeProgram& p) {
  Variables v{vars, Word(file, vars + 6)};
  if (vars + v.exepackBytes > file.size() || v.exepackBytes < h.ip) throw Corrupt{vars + 6};
  p.ip = Word(file, vars);
  p.cs = Word(file, vars + 2);
  p.sp = Word(file, vars + 8);
  p.ss = Word(file, vars + 10);
  v.destBytes = std::size_t{Word(file, vars + 12)} * 16;
  v.skip = h.ip == 0x12 ? Word(file, vars + 14) : 1;
  if (v.skip == 0 || (v.skip - 1) * 16 > vars - h.imageStart) throw Corrupt{vars + 14};
  return v;
}

// The relocation table follows the message; its position is known from
// the stub's size or from the message.
std::vector<Relocation> FindTable(std::span<const std::uint8_t> file, std::size_t entry,
                                  std::size_t end) {
  for (std::size_t size : kStubSizes) {
    if (auto table = ReadSegmentTable(file, entry + size, end)) return std::move(*table);
  }
  const auto found = std::search(file.begin() + static_cast<std::ptrdiff_t>(entry),
                                 file.begin() + static_cast<std::ptrdiff_t>(end), kMessage,
                                 kMessage + sizeof kMessage - 1);
  if (found != file.begin() + static_cast<std::ptrdiff_t>(end)) {
    const std::size_t after = static_cast<std::size_t>(found - file.begin()) + sizeof kMessage - 1;
    if (auto table = ReadSegmentTable(file, after, end)) return std::move(*table);
  }
  throw Corrupt{entry};
}

// The packed image undone in place, from its end: `src` and `dst` count
// down through `buf`; `base` is where `packed` starts in the file.
std::vector<std::uint8_t> Expand(std::span<const std::uint8_t> packed, std::size_t destBytes,
                                 std::size_t base) {
  std::vector<std::uint8_t> buf(std::max(destBytes, packed.size()), 0);
  std::copy(packed.begin(), packed.end(), buf.begin());
  std::size_t src = packed.size();
  std::size_t dst = destBytes;
  for (int i = 0; i < 16 && src > 0 && buf[src - 1] == 0xFF; ++i) --src;
  for (;;) {
    if (src < 3) throw Corrupt{base + src};
    const std::uint8_t command = buf[--src];
    const std::size_t length = buf[src - 2] | buf[src - 1] << 8;
    src -= 2;
    if ((command & 0xFE) == 0xB0) {
      if (src < 1 || length > dst) throw Corrupt{base + src};
      const std::uint8_t fill = buf[--src];
      std::fill_n(buf.begin() + static_cast<std::ptrdiff_t>(dst - length), length, fill);
      dst -= length;
    } else if ((command & 0xFE) == 0xB2) {
      if (length > src || length > dst) throw Corrupt{base + src};
      // Backwards, byte by byte: source and destination may overlap.
      for (std::size_t k = 0; k < length; ++k) buf[--dst] = buf[--src];
    } else {
      throw Corrupt{base + src + 2};
    }
    if ((command & 1) != 0) break;  // the last record
  }
  if (src > dst) throw Corrupt{base + src};
  buf.resize(destBytes);
  return buf;
}

// The packed program asked for room for the unpacked image and the
// decoder above it; what is left over was the original's own minimum.
void SetAllocation(ExeProgram& p, const ExeHeader& h, const Variables& v) {
  p.minAlloc =
      MinimumLeft(h, Paragraphs(v.destBytes) + static_cast<std::uint32_t>(v.exepackBytes / 16));
  p.maxAlloc = h.maxAlloc;
}

}  // namespace

Result UnpackExepack(std::span<const std::uint8_t> file) {
  const auto h = ReadExeHeader(file);
  if (!h || (h->ip != 0x10 && h->ip != 0x12)) return {};
  const std::size_t vars = h->imageStart + std::size_t{h->cs} * 16;
  const std::size_t entry = vars + h->ip;
  if (entry > file.size() || file[entry - 2] != 'R' || file[entry - 1] != 'B') return {};
  const Result r = Recognised("EXEPACK", "");
  return Attempt(r, [&] {
    ExeProgram p;
    const Variables v = ReadVariables(file, *h, vars, p);
    p.relocations = FindTable(file, entry, vars + v.exepackBytes);
    if (v.destBytes > kMaxImage) throw Corrupt{vars + 12};
    const std::size_t packedBytes = vars - h->imageStart - (v.skip - 1) * 16;
    p.image = Expand(file.subspan(h->imageStart, packedBytes), v.destBytes, h->imageStart);
    SetAllocation(p, *h, v);
    return Finish(r, p, vars + 12, file.subspan(h->imageEnd));
  });
}

}  // namespace scout::unpack
