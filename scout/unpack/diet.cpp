// DIET 1.44 to 1.45f, packed EXE files (from EXE or COM programs).  The
// image starts with a mover that shifts the image up and jumps to the
// decoder behind the stream; its `mov si` names where the stream starts
// (in paragraphs past one before the image).  The newer files carry the
// "dlz" header before the stream, some none at all.
//
// The LZ stream: one flag bit per item (bits from 16-bit words, low bit
// first).  1: a literal byte.  0 0: a match of 2 bytes, the distance's low
// byte from the stream and its high byte 0xFF (0xFF there ends the
// stream, or in the large decoder gives one more bit: 1 a segment step, 0
// the end).  0 1 0: likewise with three more high bits of distance.  0 1 1
// (distance byte first): more high bits from a short prefix code, then
// the length: 3 to 6 as a unary count, 7 and 8 from two more bits, 9 to 16
// from three, 17 to 272 from a byte.
//
// The output of an EXE is its load image followed by its header up to
// the relocation table and that table in DIET's own form: a word with the
// top bit clear is a segment and the next word an offset, one with it set
// adds a 15-bit signed step to the offset.  The output of a COM program
// is its image.
#include <algorithm>
#include <cstring>
#include <optional>

#include "scout/unpack/bit_stream.h"
#include "scout/unpack/dos_exe.h"
#include "scout/unpack/family.h"
#include "scout/unpack/unpack.h"

namespace scout::unpack {
namespace {

// The mover's tail: rep movsw; dec bx; dec ax; dec dx; jns; mov es,bx;
// mov ds,ax; mov si, ...
constexpr std::uint8_t kMover[] = {0xF3, 0xA5, 0x4B, 0x48, 0x4A, 0x79,
                                   0xEE, 0x8E, 0xC3, 0x8E, 0xD8, 0xBE};
// ... lodsw; mov bp,ax; mov dl,16; jmp far
constexpr std::uint8_t kMoverEnd[] = {0xAD, 0x8B, 0xE8, 0xB2, 0x10, 0xEA};
// The decoder's end test: cmp bh,bl; jnz
constexpr std::uint8_t kEndTest[] = {0x3A, 0xFB, 0x75, 0xDD};
// Where a COM program is entered: jmp far PSP:0100
constexpr std::uint8_t kComEntry[] = {0xEA, 0x00, 0x01, 0xF0, 0xFF};

// 0 1 0: three more high bits of the distance.
unsigned NearHigh(BitStream& bits) {
  unsigned hi = 0xFF;
  for (int i = 0; i < 3; ++i) hi = (hi << 1 | bits.Bit()) & 0xFFU;
  return (hi - 1) & 0xFFU;
}

// 0 1 1: one high bit, then (after a 0) up to three more, a 1 ending
// them early.
unsigned FarHigh(BitStream& bits) {
  unsigned hi = (0xFFU << 1 | bits.Bit()) & 0xFFU;
  if (bits.Bit() != 0) return hi;
  unsigned sub = 2;
  for (int i = 0; i < 3; ++i) {
    if (bits.Bit() != 0) break;
    hi = (hi << 1 | bits.Bit()) & 0xFFU;
    sub = (sub << 1) & 0xFFU;
  }
  return (hi - sub) & 0xFFU;
}

// A far match's length, 3 to 272.
unsigned FarLength(BitStream& bits, ByteStream& bytes) {
  for (unsigned n = 3; n <= 6; ++n) {
    if (bits.Bit() != 0) return n;
  }
  if (bits.Bit() != 0) return 7 + bits.Bit();
  if (bits.Bit() != 0) return bytes.Byte() + 0x11U;
  unsigned v = 0;
  for (int i = 0; i < 3; ++i) v = v << 1 | bits.Bit();
  return v + 9;
}

std::vector<std::uint8_t> Decode(ByteStream& bytes, bool large) {
  BitStream bits(bytes);
  Output out;
  for (;;) {
    if (bits.Bit() != 0) {
      out.Put(bytes.Byte(), bytes.Offset());
      continue;
    }
    const unsigned far = bits.Bit();
    const unsigned lo = bytes.Byte();
    unsigned hi = 0xFF;
    unsigned length = 2;
    if (far != 0) {
      hi = FarHigh(bits);
      length = FarLength(bits, bytes);
    } else if (bits.Bit() != 0) {
      hi = NearHigh(bits);
    } else if (lo == 0xFF) {
      if (large && bits.Bit() != 0) continue;  // segment step
      break;
    }
    const unsigned distance = 0x10000U - (hi << 8 | lo);
    out.Copy(distance, length, bytes.Offset());
  }
  return std::move(out.Data());
}

// The relocation table in DIET's form: `count` entries from `at`, which
// must run exactly to the end of `tail`.
std::optional<std::vector<Relocation>> ReadTable(std::span<const std::uint8_t> tail, std::size_t at,
                                                 std::size_t count) {
  ByteStream s(tail, at, tail.size());
  std::vector<Relocation> relocations;
  std::uint16_t seg = 0, off = 0;
  try {
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint16_t w = s.Word();
      if ((w & 0x8000U) == 0) {
        seg = w;
        off = s.Word();
      } else {
        const int step = (w & 0x4000U) != 0 ? static_cast<int>(w & 0x7FFFU) - 0x8000
                                            : static_cast<int>(w & 0x7FFFU);
        off = static_cast<std::uint16_t>(off + step);
      }
      relocations.push_back({seg, off});
    }
  } catch (const Corrupt&) {
    return std::nullopt;
  }
  if (s.Offset() != tail.size()) return std::nullopt;
  return relocations;
}

// The program whose header starts at `m` of the output, when the
// header's sizes put it just after the image and its table runs exactly
// to the end.
std::optional<ExeProgram> HeaderAt(std::vector<std::uint8_t>& out, std::size_t m) {
  if (out[m] != 'M' || out[m + 1] != 'Z') return std::nullopt;
  const std::span<const std::uint8_t> tail(out.data() + m, out.size() - m);
  std::size_t size = std::size_t{Word(tail, 4)} * 512;
  const std::size_t last = Word(tail, 2) & 0x1FFU;
  if (last != 0 && size >= 512) size -= 512 - last;
  const std::size_t table = Word(tail, 0x18);
  if (size != std::size_t{Word(tail, 8)} * 16 + m || table < 0x1C) return std::nullopt;
  auto relocations = ReadTable(tail, table, Word(tail, 6));
  if (!relocations) return std::nullopt;
  ExeProgram p;
  p.relocations = std::move(*relocations);
  p.minAlloc = Word(tail, 0x0A);
  p.maxAlloc = Word(tail, 0x0C);
  p.ss = Word(tail, 0x0E);
  p.sp = Word(tail, 0x10);
  p.ip = Word(tail, 0x14);
  p.cs = Word(tail, 0x16);
  out.resize(m);
  p.image = std::move(out);
  return p;
}

// The header at the end of an EXE's output, looked for from the end back.
std::optional<ExeProgram> SplitExe(std::vector<std::uint8_t>& out) {
  if (out.size() < 0x1C) return std::nullopt;
  // A header with 0xFFFF relocations in their longest form takes 256 KiB.
  const std::size_t lowest = out.size() > 0x40000 ? out.size() - 0x40000 : 0;
  for (std::size_t m = out.size() - 0x1C;; --m) {
    if (auto p = HeaderAt(out, m)) return p;
    if (m == lowest) break;
  }
  return std::nullopt;
}

// The version the marks name: DIET's own at 0x1C, the "dlz" header.
std::string VersionName(std::span<const std::uint8_t> file) {
  if (std::memcmp(&file[0x1C], "diet", 4) == 0) return "1.45f";
  const bool marked =
      Find(file, 0, 0x80, std::span(reinterpret_cast<const std::uint8_t*>("dlz"), 3)) !=
      std::string::npos;
  return marked ? "1.44/1.45" : "";
}

// Where the mover's tail is, from the entry on; npos when it is no DIET
// mover.
std::size_t FindMover(std::span<const std::uint8_t> file, std::size_t entry) {
  const std::size_t mover = Find(file, entry, entry + 0x60, kMover);
  if (mover == std::string::npos || mover + sizeof kMover + 2 + sizeof kMoverEnd > file.size() ||
      std::memcmp(&file[mover + sizeof kMover + 2], kMoverEnd, sizeof kMoverEnd) != 0) {
    return std::string::npos;
  }
  return mover;
}

}  // namespace

Result UnpackDiet(std::span<const std::uint8_t> file) {
  const auto h = ReadExeHeader(file);
  if (!h) return {};
  const std::size_t mover = FindMover(file, h->imageStart + std::size_t{h->cs} * 16 + h->ip);
  if (mover == std::string::npos) return {};
  const Result r = Recognised("DIET", VersionName(file));
  return Attempt(r, [&] {
    const std::size_t si = Word(file, mover + sizeof kMover);
    const std::size_t start = h->imageStart + si - std::min<std::size_t>(si, 0x10);
    // The decoder sits behind the stream; its end test tells the decoder
    // for large images (a bit more after the end mark) from the other.
    const std::size_t test = Find(file, start, h->imageEnd, kEndTest);
    if (test == std::string::npos || test + sizeof kEndTest >= file.size()) {
      throw Corrupt{h->imageEnd};
    }
    const bool large = file[test + sizeof kEndTest] == 0xE8;
    const bool fromCom = Find(file, test, h->imageEnd, kComEntry) != std::string::npos;
    ByteStream bytes(file, start, h->imageEnd);
    std::vector<std::uint8_t> out = Decode(bytes, large);
    if (fromCom) {
      if (out.empty() || out.size() > 0xFF00) throw Corrupt{bytes.Offset()};
      return FinishCom(r, std::move(out));
    }
    auto p = SplitExe(out);
    if (!p) throw Corrupt{bytes.Offset()};
    return Finish(r, *p, bytes.Offset(), file.subspan(h->imageEnd));
  });
}

}  // namespace scout::unpack
