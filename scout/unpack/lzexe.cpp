// LZEXE 0.90 and 0.91.  The load image of the packed file is the LZ
// stream, followed at CS:0 by the decoder's variables: the original
// IP, CS, SP, SS, the paragraphs the packed image takes, the paragraphs
// the image grows by and the decoder's size in bytes.  The
// relocation table follows the decoder code; 0.90 keeps sixteen lists of
// offsets (one per 64 KiB segment), 0.91 a run of byte or word steps.
//
// The LZ stream: one flag bit per item (bits from 16-bit words, low bit
// first).  1: a literal byte.  0 0 b b: a match of 2 to 5 bytes, its
// distance one byte (back 1 to 256).  0 1: two bytes hold a 13-bit
// distance and a 3-bit length (3 to 9); length 0 means a third byte
// holds the length less one, 0 ends the stream, 1 marks a segment step.
#include <algorithm>
#include <cstring>
#include <optional>

#include "scout/unpack/bit_stream.h"
#include "scout/unpack/dos_exe.h"
#include "scout/unpack/family.h"
#include "scout/unpack/unpack.h"

namespace scout::unpack {
namespace {

// The decoder entry, the same in every file of a version (0.91e has one
// more instruction before it).
constexpr std::uint8_t kEntry[] = {0x06, 0x0E, 0x1F, 0x8B, 0x0E, 0x0C, 0x00, 0x8B, 0xF1, 0x4E,
                                   0x89, 0xF7, 0x8C, 0xDB, 0x03, 0x1E, 0x0A, 0x00, 0x8E, 0xC3};
constexpr std::size_t kVarsBytes = 14;
// Where the relocation table starts, from CS:0.
constexpr std::size_t kTable090 = 0x19D;
constexpr std::size_t kTable091 = 0x158;

std::vector<std::uint8_t> Decode(std::span<const std::uint8_t> file, std::size_t start,
                                 std::size_t end) {
  ByteStream bytes(file, start, end);
  BitStream bits(bytes);
  Output out;
  for (;;) {
    if (bits.Bit() != 0) {
      out.Put(bytes.Byte(), bytes.Offset());
      continue;
    }
    std::size_t length = 0;
    std::size_t distance = 0;
    if (bits.Bit() == 0) {
      length = bits.Bit() << 1;
      length |= bits.Bit();
      length += 2;
      distance = 0x100 - bytes.Byte();
    } else {
      const unsigned lo = bytes.Byte();
      const unsigned hi = bytes.Byte();
      distance = 0x2000 - (lo | (hi & 0xF8U) << 5);
      length = hi & 7U;
      if (length == 0) {
        length = bytes.Byte();
        if (length == 0) break;
        if (length == 1) continue;
        length += 1;
      } else {
        length += 2;
      }
    }
    out.Copy(distance, length, bytes.Offset());
  }
  return std::move(out.Data());
}

// 0.91: steps from the last entry; a byte, or 0 and a word; word 0 moves
// 0xFFF paragraphs on, word 1 ends the table.  Entries are kept
// normalised (offset below 16), as the decoder patches them.  Nothing
// when the table does not fill [at, end) exactly.
std::optional<std::vector<Relocation>> Table091(std::span<const std::uint8_t> file, std::size_t at,
                                                std::size_t end) {
  ByteStream s(file, at, end);
  std::vector<Relocation> out;
  std::uint32_t seg = 0;
  std::uint32_t off = 0;
  try {
    for (;;) {
      std::uint32_t step = s.Byte();
      if (step == 0) {
        step = s.Word();
        if (step == 0) {
          seg += 0xFFF;
          continue;
        }
        if (step == 1) break;
      }
      off += step;
      seg += off >> 4;
      off &= 0xF;
      if (seg > 0xFFFF || out.size() >= 0xFFFF) return std::nullopt;
      out.push_back({static_cast<std::uint16_t>(seg), static_cast<std::uint16_t>(off)});
    }
  } catch (const Corrupt&) {
    return std::nullopt;
  }
  if (s.Offset() != end) return std::nullopt;
  return out;
}

// Where the 0.91 decoder reads its relocation table: the offset of its
// "push cs; pop ds; mov si,TABLE" (0x158 in both 0.91 and 0.91e, whose
// extra instruction at the entry is made up for further on).
std::size_t Table091Offset(std::span<const std::uint8_t> file, std::size_t entry,
                           std::size_t tableAt) {
  constexpr std::uint8_t kLoad[] = {0x0E, 0x1F, 0xBE};
  const auto code = file.subspan(entry, std::min(tableAt, file.size()) - entry);
  const auto it = std::search(code.begin(), code.end(), std::begin(kLoad), std::end(kLoad));
  const auto at = static_cast<std::size_t>(it - code.begin()) + sizeof kLoad;
  return at + 2 <= code.size() ? Word(code, at) : kTable091;
}

// The version the decoder at `entry` is of, or nothing when it is no
// LZEXE decoder.  0.90's entry is 0.91's: its table tells it apart.
const char* EntryVersion(std::span<const std::uint8_t> file, const ExeHeader& h,
                         std::size_t entry) {
  if (h.ip != kVarsBytes || entry + sizeof kEntry + 1 > file.size()) return nullptr;
  if (std::memcmp(&file[entry], kEntry, sizeof kEntry) == 0) return "0.91";
  if (std::memcmp(&file[entry + 1], kEntry, sizeof kEntry) == 0) return "0.91e";
  return nullptr;
}

bool Marked(std::span<const std::uint8_t> file, std::size_t at, const char* mark) {
  const std::size_t n = std::strlen(mark);
  return at + n <= file.size() && std::memcmp(&file[at], mark, n) == 0;
}

// The relocation table between the decoder and `end`.  The author's mark
// tells 0.90 from 0.91; where it was altered, the table that parses to
// the decoder's end does, and names the version.  (0.91e's marks are
// where 0.91's are.)
std::vector<Relocation> ReadTable(std::span<const std::uint8_t> file, std::size_t vars,
                                  std::size_t entry, std::size_t end, Result& r) {
  if (!Marked(file, entry + 269, "*Fabrice BELLARD*")) {
    // A table read from one byte too far on parses as well when it starts
    // with a byte step, and then moves every entry: only the offset the
    // decoder loads is taken.
    auto table = Table091(file, vars + Table091Offset(file, entry, vars + kTable091), end);
    if (table) return std::move(*table);
  }
  if (!Marked(file, entry + 233, "*FAB*")) {
    auto table = ReadSegmentTable(file, vars + kTable090, end);
    if (table) {
      r.version = "0.90";
      return std::move(*table);
    }
  }
  throw Corrupt{vars + kTable091};
}

// The packer grew the minimum allocation by the image's growth, the
// decoder and a few paragraphs of its stack.
void SetAllocation(ExeProgram& p, const ExeHeader& h, std::uint16_t growth,
                   std::uint16_t loaderBytes) {
  const std::uint32_t grown = growth + Paragraphs(loaderBytes) + 9;
  p.minAlloc = static_cast<std::uint16_t>(h.minAlloc > grown ? h.minAlloc - grown : 0);
  p.maxAlloc = h.maxAlloc;
  if (h.maxAlloc != 0xFFFF) {
    const std::uint32_t max = h.maxAlloc > grown ? h.maxAlloc - grown : 0;
    p.maxAlloc = static_cast<std::uint16_t>(std::max<std::uint32_t>(p.minAlloc, max));
  }
}

}  // namespace

Result UnpackLzexe(std::span<const std::uint8_t> file) {
  const auto h = ReadExeHeader(file);
  if (!h) return {};
  const std::size_t vars = h->imageStart + std::size_t{h->cs} * 16;
  const std::size_t entry = vars + h->ip;
  const char* version = EntryVersion(file, *h, entry);
  if (version == nullptr) return {};
  Result r = Recognised("LZEXE", version);
  return Attempt(r, [&] {
    const std::uint16_t loaderBytes = Word(file, vars + 12);
    const std::size_t end = vars + loaderBytes;
    if (end > file.size()) throw Corrupt{file.size()};
    ExeProgram p;
    p.relocations = ReadTable(file, vars, entry, end, r);
    p.image = Decode(file, h->imageStart, vars);
    p.ip = Word(file, vars);
    p.cs = Word(file, vars + 2);
    p.sp = Word(file, vars + 4);
    p.ss = Word(file, vars + 6);
    SetAllocation(p, *h, Word(file, vars + 10), loaderBytes);
    return Finish(r, p, h->imageStart, file.subspan(h->imageEnd));
  });
}

}  // namespace scout::unpack
