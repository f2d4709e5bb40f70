// aPACK: COM programs, and EXE programs of one segment ("tiny": the
// decoder copies itself high in the segment, as for a COM) or more ("far":
// the image is moved up a number of paragraphs and the decoder entered by
// a far return).  The decoder reads the stream from where its `mov si`
// points, turns back the targets of the E8/E9 calls and jumps that the
// packer made absolute, patches the relocations (a tiny program's are
// `add [offset],ax` instructions) and jumps to the program.
//
// The stream: bits taken from whole bytes, high bit first.  The first
// byte is a literal; then one flag per item.  0: a literal.  1 0: a
// gamma code for the distance's high byte plus 3 (2 repeats the last
// distance; one too long ends the stream), the low byte, and a gamma code
// for the length (2 more for short distances: below 512 in the COM
// decoder, up to 127 in the EXE one).  1 1 0: four bits, a one byte copy
// from that distance, or a zero byte.  1 1 1: in the COM decoder a
// distance of 7, 8 or 9 bits and a length of 3 less one bit; in the EXE
// decoder a byte, its low bit taking one from the length 3 and the rest
// the distance.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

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

struct Match {
  unsigned distance = 0;
  unsigned length = 1;
};

// 1 0: the distance's high byte plus 3 as a gamma code (2 repeats the
// last distance), its low byte, and the length as a gamma code; nothing
// at the end mark (a high byte code too long).
std::optional<Match> GammaMatch(ByteBits& bits, ByteStream& bytes, bool exeDecoder,
                                unsigned& last) {
  unsigned high = 1;
  do {
    const unsigned carry = high >> 7;
    high = ((high << 1) | bits.Bit()) & 0xFFU;
    if (carry != 0) return std::nullopt;
  } while (bits.Bit() != 0);
  Match m;
  do {
    m.length = ((m.length << 1) | bits.Bit()) & 0xFFFFU;
  } while (bits.Bit() != 0);
  if (high < 3) {
    m.distance = last;
    return m;
  }
  high -= 3;
  m.distance = high << 8 | bytes.Byte();
  if (exeDecoder ? m.distance <= 0x7F : high < 2) m.length += 2;
  last = m.distance;
  return m;
}

// 1 1 0: four bits of distance for a one byte copy; 0 for a zero byte.
unsigned NibbleDistance(ByteBits& bits) {
  unsigned distance = 0x10;
  unsigned carry = 0;
  do {
    carry = (distance >> 7) & 1U;
    distance = ((distance << 1) | bits.Bit()) & 0xFFU;
  } while (carry == 0);
  return distance;
}

// 1 1 1 in the COM decoder: a distance of 7, 8 or 9 bits, a length of 3
// less one bit.
Match ShortComMatch(ByteBits& bits) {
  unsigned distance = 0x200 | bits.Bit();
  if ((distance & 1U) != 0 && bits.Bit() != 0) distance = 0x101;
  unsigned carry = 0;
  do {
    carry = distance >> 15;
    distance = ((distance << 1) | bits.Bit()) & 0xFFFFU;
  } while (carry == 0);
  return {distance, 3 - bits.Bit()};
}

// 1 1 1 in the EXE decoder: a byte, its low bit taken from the length 3.
Match ShortExeMatch(ByteStream& bytes) {
  const unsigned b = bytes.Byte();
  return {b >> 1, 3 - (b & 1U)};
}

std::vector<std::uint8_t> Decode(ByteStream& bytes, bool exeDecoder, std::size_t limit) {
  ByteBits bits(bytes);
  Output out(limit);
  unsigned last = 0;
  out.Put(bytes.Byte(), bytes.Offset());
  for (;;) {
    if (bits.Bit() == 0) {
      out.Put(bytes.Byte(), bytes.Offset());
      continue;
    }
    Match m;
    if (bits.Bit() == 0) {
      const auto gamma = GammaMatch(bits, bytes, exeDecoder, last);
      if (!gamma) return std::move(out.Data());
      m = *gamma;
    } else if (bits.Bit() == 0) {
      m.distance = NibbleDistance(bits);
      if (m.distance == 0) {
        out.Put(0, bytes.Offset());
        continue;
      }
    } else {
      m = exeDecoder ? ShortExeMatch(bytes) : ShortComMatch(bits);
      last = m.distance;
    }
    out.Copy(m.distance, m.length, bytes.Offset());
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

enum class Model : std::uint8_t { Com, Tiny, Far };

struct Layout {
  Model model = Model::Com;
  std::size_t code = 0;     // the decoder's first instruction in the file
  std::size_t stream = 0;   // the stream in the file
  std::size_t decoder = 0;  // where the decoder's loop and ending are
  std::size_t origin = 0;   // the address of the image's first byte
  std::size_t moved = 0;    // where a tiny program's decoder runs, copied
};

constexpr std::size_t kBad = std::string::npos;
const std::initializer_list<int> kCopyHigh = {0xBE, -1,   -1,   0xBF, -1,   -1,  0x8B,
                                              0xCF, 0xFC, 0x57, 0xF3, 0xA4, 0xC3};
// push cs; push ax; push 0; retf
constexpr std::uint8_t kFarEntry[] = {0x0E, 0x50, 0x6A, 0x00, 0xCB};
// cmp bx,7Fh: the EXE decoder's length rule
constexpr std::uint8_t kExeDecoder[] = {0x83, 0xFB, 0x7F};

void Fix(std::vector<std::uint8_t>& image, std::size_t at, std::size_t origin) {
  const auto target = static_cast<std::uint16_t>(Word(image, at) - (at + origin));
  image[at] = static_cast<std::uint8_t>(target);
  image[at + 1] = static_cast<std::uint8_t>(target >> 8);
}

// The ending's search for a count of calls and jumps: lodsb; and al,FEh;
// cmp al,E8h; jnz (E8 and E9) or lodsb; cmp al,xx; jnz (one of them).
struct CountedScan {
  std::size_t at = kBad;  // in the decoder
  unsigned mask = 0xFE, opcode = 0xE8;
  std::size_t after = kBad;  // where the ending goes on
};

CountedScan FindCountedScan(std::span<const std::uint8_t> decoder) {
  CountedScan scan;
  scan.at =
      Find(decoder, 0, decoder.size(), std::array<std::uint8_t, 5>{0xAC, 0x24, 0xFE, 0x3C, 0xE8});
  if (scan.at != kBad) {
    scan.after = scan.at + 7;
    return scan;
  }
  for (std::size_t i = 0; i + 5 <= decoder.size(); ++i) {
    if (decoder[i] == 0xAC && decoder[i + 1] == 0x3C && decoder[i + 3] == 0x75 &&
        decoder[i + 4] == 0xFB) {
      return {i, 0xFF, decoder[i + 2], i + 5};
    }
  }
  return scan;
}

// The count (mov cl or mov cx before the scan) of calls to turn back.
std::size_t TurnBackCounted(std::span<const std::uint8_t> decoder, const CountedScan& scan,
                            const Layout& l, std::vector<std::uint8_t>& image) {
  std::size_t count = 0;
  if (scan.at >= 2 && decoder[scan.at - 2] == 0xB1) count = decoder[scan.at - 1];
  if (scan.at >= 3 && decoder[scan.at - 3] == 0xB9) count = Word(decoder, scan.at - 2);
  std::size_t at = 0;
  for (std::size_t n = 0; n < count; ++n) {
    while (at < image.size() && (image[at] & scan.mask) != scan.opcode) ++at;
    if (at + 3 > image.size()) return kBad;
    Fix(image, at + 1, l.origin);
    at += 3;
  }
  // sub [si],si; lodsw; loop
  return scan.after + 5;
}

// Every E8 within a length from the image's start (repne scasb).
std::size_t TurnBackWithin(std::span<const std::uint8_t> decoder, const Layout& l,
                           std::vector<std::uint8_t>& image) {
  // mov al,E8h; mov es,bx; xor di,di; mov cx, length; repne scasb
  const std::size_t far = Find(decoder, 0, decoder.size(),
                               std::array<std::uint8_t, 6>{0xB0, 0xE8, 0x8E, 0xC3, 0x33, 0xFF});
  if (far == kBad || far + 11 > decoder.size() || decoder[far + 6] != 0xB9) return kBad;
  std::size_t left = Word(decoder, far + 7);
  std::size_t at = 0;
  for (;;) {
    bool found = false;
    while (left > 0 && at < image.size()) {
      --left;
      if (image[at++] == 0xE8) {
        found = true;
        break;
      }
    }
    if (left == 0 || !found) break;
    if (at + 2 > image.size()) return kBad;
    Fix(image, at, l.origin);
    at += 2;
    if (left <= 2) break;  // dec cx, loopne
    left -= 2;
  }
  // jcxz; sub es:[di],di; scasw; dec cx; loopne
  return far + 20;
}

// Turns back the calls and jumps the packer made absolute, as the
// decoder's ending says: a count of E8/E9 (or of one of them) to find,
// or E8 within a length.  Returns where in `decoder` the ending goes on,
// kBad when the image runs out first.
std::size_t TurnBack(std::span<const std::uint8_t> decoder, const Layout& l,
                     std::vector<std::uint8_t>& image) {
  const CountedScan scan = FindCountedScan(decoder);
  if (scan.at != kBad) return TurnBackCounted(decoder, scan, l, image);
  return TurnBackWithin(decoder, l, image);
}

// The registers and relocations from the decoder's ending.
bool Entry(std::span<const std::uint8_t> d, std::size_t at, const Layout& l, const ExeHeader& h,
           ExeProgram& p) {
  if (l.model == Model::Tiny) {
    // mov ax,cs; add [offset],ax ...; pop es; pop ds; jmp near
    if (!At(d, at, {0x8C, 0xC8})) return false;
    at += 2;
    while (At(d, at, {0x01, 0x06})) {
      p.relocations.push_back({0, Word(d, at + 2)});
      at += 4;
    }
    if (!At(d, at, {0x07, 0x1F, 0xE9})) return false;
    // the jump's own address in the copy, then its displacement
    const std::size_t next = l.moved + (l.decoder + at + 5 - l.code);
    p.ip = static_cast<std::uint16_t>(next + Word(d, at + 3));
    p.cs = 0;
    p.ss = h.ss;
    p.sp = h.sp;
    return true;
  }
  // xchg ax,bx; pop es; pop ds; add ax, ss; mov ss,ax; mov sp, sp; jmp far
  if (!At(d, at, {0x93, 0x07, 0x1F, 0x05, -1, -1, 0x8E, 0xD0, 0xBC, -1, -1, 0xEA})) return false;
  p.ss = Word(d, at + 4);
  p.sp = Word(d, at + 9);
  p.ip = Word(d, at + 12);
  p.cs = Word(d, at + 14);
  return true;
}

// A COM program: mov si, src; mov di, dst; mov cx, di; cld; push di; rep
// movsb; ret, then mov di,0100; push di; push di; mov si, stream; mov
// dl,80h.
std::optional<Layout> ComLayout(std::span<const std::uint8_t> file) {
  if (!At(file, 0, kCopyHigh)) return std::nullopt;
  const std::size_t code = Word(file, 1) - std::min<std::size_t>(Word(file, 1), 0x100);
  if (!At(file, code, {0xBF, 0x00, 0x01, 0x57, 0x57, 0xBE, -1, -1, 0xB2, 0x80})) {
    return std::nullopt;
  }
  return Layout{Model::Com, code, Word(file, code + 6) - Word(file, 4) + code, code, 0x100};
}

// A tiny EXE program: push ds; push es; ds = es = cs; the copy; xor di,di;
// mov si, stream.
std::optional<Layout> TinyLayout(std::span<const std::uint8_t> file, std::size_t image) {
  const std::size_t code = image + Word(file, image + 7);
  if (!At(file, code, {0x33, 0xFF, 0xBE, -1, -1, 0xB2, 0x80})) return std::nullopt;
  const std::size_t moved = Word(file, image + 10);
  return Layout{Model::Tiny, code, code + Word(file, code + 3) - moved, code, 0, moved};
}

// A far EXE program: the mover, then mov si, stream; add ax, decoder;
// push cs; push ax; push 0; retf.
std::optional<Layout> FarLayout(std::span<const std::uint8_t> file, std::size_t image) {
  const std::size_t mover = Find(file, image, image + 0x40, kFarEntry);
  if (mover == std::string::npos || mover < image + 6) return std::nullopt;
  if (file[mover - 6] != 0xBE || file[mover - 3] != 0x05) return std::nullopt;
  return Layout{Model::Far, image, image + Word(file, mover - 5),
                image + Word(file, mover - 2) * 16, 0};
}

// An EXE program, entered at its image's first byte: tiny or far.
std::optional<Layout> ExeLayout(std::span<const std::uint8_t> file, const ExeHeader& h) {
  const std::size_t image = h.imageStart;
  const std::size_t entry = image + std::size_t{h.cs} * 16 + h.ip;
  if (entry != image) return std::nullopt;
  if (At(file, image, {0x1E, 0x06, 0x0E, 0x1F, 0x0E, 0x07}) && At(file, image + 6, kCopyHigh)) {
    return TinyLayout(file, image);
  }
  if (At(file, image, {0x1E, 0x06, 0x8C, 0xCB, 0xBA})) return FarLayout(file, image);
  return std::nullopt;
}

std::size_t ImageLimit(Model model) {
  return model == Model::Com ? kComLimit : model == Model::Tiny ? 0x10000 : kMaxImage;
}

}  // namespace

Result UnpackApack(std::span<const std::uint8_t> file) {
  const auto h = ReadExeHeader(file);
  const std::optional<Layout> l = h ? ExeLayout(file, *h) : ComLayout(file);
  if (!l) return {};
  Result r = Recognised("aPACK", "");
  return Attempt(r, [&] {
    const std::size_t end = h ? h->imageEnd : file.size();
    if (l->stream >= end || l->decoder >= file.size()) throw Corrupt{l->code};
    const std::span<const std::uint8_t> decoder =
        file.subspan(l->decoder, std::min<std::size_t>(file.size() - l->decoder, 0x200));
    const bool exeDecoder = Find(decoder, 0, decoder.size(), kExeDecoder) != std::string::npos;
    ByteStream bytes(file, l->stream, end);
    std::vector<std::uint8_t> image = Decode(bytes, exeDecoder, ImageLimit(l->model));
    const std::size_t tail = TurnBack(decoder, *l, image);
    if (tail == kBad) throw Corrupt{bytes.Offset()};
    if (l->model == Model::Com) return FinishCom(r, std::move(image));
    ExeProgram p;
    if (!Entry(decoder, tail, *l, *h, p)) {
      return Unsupported(r, "aPACK: this decoder's ending is not one known here");
    }
    p.image = std::move(image);
    p.minAlloc = MinimumLeft(*h, Paragraphs(p.image.size()));
    p.maxAlloc = h->maxAlloc;
    r.note = "minimum allocation estimated";
    return Finish(r, p, bytes.Offset(), file.subspan(h->imageEnd));
  });
}

}  // namespace scout::unpack
