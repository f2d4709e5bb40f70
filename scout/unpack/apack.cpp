// aPACK, COM programs.  The program starts by copying its decoder high
// (mov si, mov di, mov cx,di, rep movsb, ret); the decoder (mov di,0100,
// mov si, mov dl,80h, mov bp to its bit reader) reads the stream from
// where its `mov si` points, and afterwards turns back the targets of a
// given count of E8/E9 calls and jumps, which the packer made absolute.
//
// The stream: bits taken from whole bytes, high bit first.  The first
// byte is a literal; then one flag per item.  0: a literal.  1 0: a
// gamma code for the distance's high byte plus 3 (2 repeats the last
// distance; one too long ends the stream), the low byte, and a gamma code
// for the length (2 more below distance 512).  1 1 0: four bits, a one
// byte copy from that distance, or a zero byte.  1 1 1: a distance of 7,
// 8 or 9 bits and a length of 2 or 3.
#include <algorithm>
#include <cstring>

#include "scout/unpack/bit_stream.h"
#include "scout/unpack/dos_exe.h"
#include "scout/unpack/family.h"
#include "scout/unpack/unpack.h"

namespace scout::unpack {
namespace {

constexpr std::size_t kComLimit = 0xFF00;

// Bits from bytes, high bit first, as the decoder's `add dl,dl` reads
// them.
class ByteBits {
 public:
  explicit ByteBits(ByteStream& bytes) : bytes_(bytes) {}
  unsigned Bit() {
    unsigned carry = buffer_ >> 7;
    buffer_ = (buffer_ << 1) & 0xFFU;
    if (buffer_ == 0) {
      const unsigned b = bytes_.Byte();
      buffer_ = ((b << 1) | carry) & 0xFFU;
      carry = b >> 7;
    }
    return carry;
  }

 private:
  ByteStream& bytes_;
  unsigned buffer_ = 0x80;
};

std::vector<std::uint8_t> Decode(ByteStream& bytes) {
  ByteBits bits(bytes);
  Output out(kComLimit);
  unsigned last = 0;
  out.Put(bytes.Byte(), bytes.Offset());
  for (;;) {
    if (bits.Bit() == 0) {
      out.Put(bytes.Byte(), bytes.Offset());
      continue;
    }
    unsigned length = 1;
    unsigned distance = 0;
    if (bits.Bit() == 0) {
      unsigned high = 1;
      do {
        const unsigned carry = high >> 7;
        high = ((high << 1) | bits.Bit()) & 0xFFU;
        if (carry != 0) return std::move(out.Data());
      } while (bits.Bit() != 0);
      do {
        length = ((length << 1) | bits.Bit()) & 0xFFFFU;
      } while (bits.Bit() != 0);
      if (high < 3) {
        distance = last;
      } else {
        high -= 3;
        distance = high << 8 | bytes.Byte();
        if (high < 2) length += 2;
        last = distance;
      }
    } else if (bits.Bit() == 0) {
      distance = 0x10;
      unsigned carry = 0;
      do {
        carry = (distance >> 7) & 1U;
        distance = ((distance << 1) | bits.Bit()) & 0xFFU;
      } while (carry == 0);
      if (distance == 0) {
        out.Put(0, bytes.Offset());
        continue;
      }
    } else {
      distance = 0x200 | bits.Bit();
      if ((distance & 1U) != 0 && bits.Bit() != 0) distance = 0x101;
      unsigned carry = 0;
      do {
        carry = distance >> 15;
        distance = ((distance << 1) | bits.Bit()) & 0xFFFFU;
      } while (carry == 0);
      length = 3 - bits.Bit();
      last = distance;
    }
    out.Copy(distance, length, bytes.Offset());
  }
}

bool At(std::span<const std::uint8_t> d, std::size_t at, std::initializer_list<int> pattern) {
  if (at + pattern.size() > d.size()) return false;
  std::size_t i = at;
  for (int b : pattern) {
    if (b >= 0 && d[i] != b) return false;
    ++i;
  }
  return true;
}

}  // namespace

Result UnpackApack(std::span<const std::uint8_t> file) {
  // mov si, src; mov di, dst; mov cx, di; cld; push di; rep movsb; ret
  if (ReadExeHeader(file) ||
      !At(file, 0, {0xBE, -1, -1, 0xBF, -1, -1, 0x8B, 0xCF, 0xFC, 0x57, 0xF3, 0xA4, 0xC3})) {
    return {};
  }
  const std::size_t from = Word(file, 1);
  const std::size_t to = Word(file, 4);
  const std::size_t code = from - std::min<std::size_t>(from, 0x100);
  // mov di,0100; push di; push di; mov si, stream; mov dl,80h; mov bp, ...
  if (!At(file, code, {0xBF, 0x00, 0x01, 0x57, 0x57, 0xBE, -1, -1, 0xB2, 0x80, 0xBD})) return {};
  Result r = Recognised("aPACK", "");
  const std::size_t stream = Word(file, code + 6);
  if (stream < to || stream - to + code >= file.size()) return CorruptAt(r, code + 6);
  ByteStream bytes(file, stream - to + code, file.size());
  std::vector<std::uint8_t> image;
  try {
    image = Decode(bytes);
  } catch (const Corrupt& c) {
    return CorruptAt(r, c.offset);
  }

  // pop ax; pop si; mov cl or cx, count: the calls and jumps to turn back
  std::size_t count = 0;
  for (std::size_t i = code; i + 5 < std::min(file.size(), code + 0x100); ++i) {
    if (file[i] == 0x58 && file[i + 1] == 0x5E && (file[i + 2] == 0xB1 || file[i + 2] == 0xB9)) {
      count = file[i + 2] == 0xB1 ? file[i + 3] : Word(file, i + 3);
      break;
    }
  }
  std::size_t at = 0;
  for (std::size_t n = 0; n < count; ++n) {
    while (at < image.size() && (image[at] & 0xFEU) != 0xE8) ++at;
    if (at + 3 > image.size()) return CorruptAt(r, bytes.Offset());
    ++at;
    const auto target = static_cast<std::uint16_t>(Word(image, at) - (at + 0x100));
    image[at] = static_cast<std::uint8_t>(target);
    image[at + 1] = static_cast<std::uint8_t>(target >> 8);
    at += 2;
  }
  r.outcome = Outcome::Unpacked;
  r.com = true;
  r.program = std::move(image);
  return r;
}

}  // namespace scout::unpack
