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

std::size_t Find(std::span<const std::uint8_t> d, std::size_t from, std::size_t to,
                 std::span<const std::uint8_t> what) {
  to = std::min(to, d.size());
  if (from >= to) return std::string::npos;
  const auto* end = d.data() + to;
  const auto* at = std::search(d.data() + from, end, what.begin(), what.end());
  return at == end ? std::string::npos : static_cast<std::size_t>(at - d.data());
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
    if (far == 0) {
      if (bits.Bit() != 0) {
        for (int i = 0; i < 3; ++i) hi = (hi << 1 | bits.Bit()) & 0xFFU;
        hi = (hi - 1) & 0xFFU;
      } else if (lo == 0xFF) {
        if (large && bits.Bit() != 0) continue;  // segment step
        break;
      }
    } else {
      hi = (hi << 1 | bits.Bit()) & 0xFFU;
      if (bits.Bit() == 0) {
        unsigned sub = 2;
        for (int i = 0; i < 3; ++i) {
          if (bits.Bit() != 0) break;
          hi = (hi << 1 | bits.Bit()) & 0xFFU;
          sub = (sub << 1) & 0xFFU;
        }
        hi = (hi - sub) & 0xFFU;
      }
      length = 0;
      for (unsigned n = 3; n <= 6; ++n) {
        if (bits.Bit() != 0) {
          length = n;
          break;
        }
      }
      if (length == 0) {
        if (bits.Bit() != 0) {
          length = 7 + bits.Bit();
        } else if (bits.Bit() != 0) {
          length = bytes.Byte() + 0x11U;
        } else {
          unsigned v = 0;
          for (int i = 0; i < 3; ++i) v = v << 1 | bits.Bit();
          length = v + 9;
        }
      }
    }
    const unsigned distance = 0x10000U - (hi << 8 | lo);
    out.Copy(distance, length, bytes.Offset());
  }
  return std::move(out.Data());
}

// The header at the end of an EXE's output: the one whose sizes put it
// just after the image and whose table runs exactly to the end.
bool SplitExe(std::vector<std::uint8_t>& out, ExeProgram& p) {
  if (out.size() < 0x1C) return false;
  // A header with 0xFFFF relocations in their longest form takes 256 KiB.
  const std::size_t lowest = out.size() > 0x40000 ? out.size() - 0x40000 : 0;
  for (std::size_t m = out.size() - 0x1C;; --m) {
    if (out[m] == 'M' && out[m + 1] == 'Z') {
      const std::span<const std::uint8_t> tail(out.data() + m, out.size() - m);
      std::size_t size = std::size_t{Word(tail, 4)} * 512;
      const std::size_t last = Word(tail, 2) & 0x1FFU;
      if (last != 0 && size >= 512) size -= 512 - last;
      const std::size_t count = Word(tail, 6);
      const std::size_t table = Word(tail, 0x18);
      if (size == std::size_t{Word(tail, 8)} * 16 + m && table >= 0x1C) {
        try {
          ByteStream s(tail, table, tail.size());
          std::vector<Relocation> relocations;
          std::uint16_t seg = 0, off = 0;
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
          if (s.Offset() == tail.size()) {
            p.relocations = std::move(relocations);
            p.minAlloc = Word(tail, 0x0A);
            p.maxAlloc = Word(tail, 0x0C);
            p.ss = Word(tail, 0x0E);
            p.sp = Word(tail, 0x10);
            p.ip = Word(tail, 0x14);
            p.cs = Word(tail, 0x16);
            out.resize(m);
            p.image = std::move(out);
            return true;
          }
        } catch (const Corrupt&) {
        }
      }
    }
    if (m == lowest) break;
  }
  return false;
}

}  // namespace

Result UnpackDiet(std::span<const std::uint8_t> file) {
  const auto h = ReadExeHeader(file);
  if (!h) return {};
  const std::size_t entry = h->imageStart + std::size_t{h->cs} * 16 + h->ip;
  const std::size_t mover = Find(file, entry, entry + 0x60, kMover);
  if (mover == std::string::npos || mover + sizeof kMover + 2 + sizeof kMoverEnd > file.size() ||
      std::memcmp(&file[mover + sizeof kMover + 2], kMoverEnd, sizeof kMoverEnd) != 0) {
    return {};
  }
  const bool marked =
      Find(file, 0, 0x80, std::span(reinterpret_cast<const std::uint8_t*>("dlz"), 3)) !=
      std::string::npos;
  const bool diet = std::memcmp(&file[0x1C], "diet", 4) == 0;
  Result r = Recognised("DIET", diet ? "1.45f" : marked ? "1.44/1.45" : "");
  const std::size_t si = Word(file, mover + sizeof kMover);
  const std::size_t start = h->imageStart + si - std::min<std::size_t>(si, 0x10);

  // The decoder sits behind the stream; its end test tells the decoder
  // for large images (a bit more after the end mark) from the other.
  const std::size_t test = Find(file, start, h->imageEnd, kEndTest);
  if (test == std::string::npos || test + sizeof kEndTest >= file.size()) {
    return CorruptAt(r, h->imageEnd);
  }
  const bool large = file[test + sizeof kEndTest] == 0xE8;
  const bool fromCom = Find(file, test, h->imageEnd, kComEntry) != std::string::npos;

  std::vector<std::uint8_t> out;
  ByteStream bytes(file, start, h->imageEnd);
  try {
    out = Decode(bytes, large);
  } catch (const Corrupt& c) {
    return CorruptAt(r, c.offset);
  }
  if (fromCom) {
    if (out.empty() || out.size() > 0xFF00) return CorruptAt(r, bytes.Offset());
    r.outcome = Outcome::Unpacked;
    r.com = true;
    r.program = std::move(out);
    return r;
  }
  ExeProgram p;
  if (!SplitExe(out, p)) return CorruptAt(r, bytes.Offset());
  return Finish(r, p, bytes.Offset(), file.subspan(h->imageEnd));
}

}  // namespace scout::unpack
