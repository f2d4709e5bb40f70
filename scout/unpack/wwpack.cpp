// WWPACK 3.0x EXE.  The entry stub moves a block of the packed image
// (the stream, then the decoder) up below the stack and jumps into the
// decoder there, which writes the program from the image's start on and
// ends with a far jump to a relocator it appended: that relocator adds
// the load segment to the relocations, sets the stack and enters the
// program.  The packer trims the decoder to what each file needs, so
// the stub is matched against the forms known here and the decoder only
// checked for the constants of the stream below.
//
// The stream: bits from 16-bit words, high bit first, a word fetched as
// soon as the last one is used up; whole bytes between them.  0: a
// literal byte.  1 then two bits: 2, a byte seen before: four bits n,
// the (n+1)-th distinct byte going back from the last one written; 3, a
// two-byte match with a short distance; 1, a three-byte match; 0, a
// longer one, its length coded after the distance.  A two-byte match
// distance of 0x1FF ends the stream (next bit 0) or marks the point
// where the decoder moves its segments on (next bit 1).
// WWPACK 3.05 scrambles the block and hides its decoder behind the debug
// interrupts; it is recognised and left alone.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <utility>

#include "scout/unpack/bit_stream.h"
#include "scout/unpack/dos_exe.h"
#include "scout/unpack/family.h"
#include "scout/unpack/relocator_run.h"
#include "scout/unpack/unpack.h"

namespace scout::unpack {
namespace {

constexpr int kAny = -1;

// The stub forms: the bytes (kAny where a file's own values stand) and
// where those values are.
struct StubForm {
  std::string_view version;
  std::initializer_list<int> bytes;
  std::size_t blockParagraphs;  // word: paragraphs of the block, less one
  std::size_t relocatorSegment;
  std::size_t relocatorOffset;
  bool offsetIsWord;
  std::size_t decoderParagraphs;  // byte: where the decoder starts, from the block's end
  std::size_t decoderEntry;       // byte
  std::size_t blockStart;         // word: offset of the block in the image
  bool firstLiteral;              // the decoder starts with a literal byte, no flag
};

// clang-format off
const StubForm kForms[] = {
    {"3.00",
     {0xB8, kAny, kAny, 0x8C, 0xCA, 0x03, 0xD0, 0x8C, 0xC9, 0x81, 0xC1, kAny, kAny, 0x51, 0x6A,
      kAny, 0x06, 0x06, 0x8C, 0xD3, 0x83, 0xEB, kAny, 0x53, 0x6A, kAny, 0xFC, 0x8C, 0xD5, 0xBE,
      kAny, kAny, 0x33, 0xFF, 0x4D, 0x8E, 0xC5, 0x8E, 0xDA, 0x4A, 0xB9, 0x08, 0x00, 0xF3, 0xA5,
      0x48, 0x79, 0xED, 0x8E, 0xDD, 0x0E, 0x07, 0x33, 0xFF, 0xBE, 0x01, 0x00, 0xB7, 0x10, 0x36,
      0xC6, 0x06, 0x02, 0x01, 0xFF, 0xAD, 0x95, 0xCB},
     1, 11, 15, false, 22, 25, 30, false},
    {"3.0x",
     {0xB8, kAny, kAny, 0x8C, 0xCA, 0x03, 0xD0, 0x8C, 0xC9, 0x81, 0xC1, kAny, kAny, 0x51, 0xB9,
      kAny, kAny, 0x51, 0x06, 0x06, 0xB1, 0xFF, 0x51, 0x8C, 0xD3, 0x83, 0xEB, kAny, 0x53, 0xB1,
      kAny, 0x51, 0xFC, 0x8C, 0xD5, 0xBE, kAny, kAny, 0x33, 0xFF, 0x4D, 0x8E, 0xC5, 0x8E, 0xDA,
      0x4A, 0xB1, 0x08, 0xF3, 0xA5, 0x48, 0x79, 0xEE, 0x8E, 0xDD, 0x0E, 0x07, 0x33, 0xFF, 0xBE,
      0x01, 0x00, 0xCB},
     1, 11, 15, true, 27, 30, 36, true},
    {"3.03",
     {0xB8, kAny, kAny, 0x8C, 0xCA, 0x03, 0xD0, 0x8C, 0xC9, 0x81, 0xC1, kAny, kAny, 0x51, 0xB9,
      kAny, kAny, 0x51, 0x06, 0x06, 0xBB, 0xFF, 0x00, 0x53, 0x8C, 0xD3, 0x83, 0xEB, kAny, 0x53,
      0xB1, kAny, 0xFC, 0x51, 0x8C, 0xD5, 0xBE, kAny, kAny, 0x33, 0xFF, 0x4D, 0x8E, 0xC5, 0x8E,
      0xDA, 0x4A, 0xB1, 0x08, 0xF3, 0xA5, 0x48, 0x79, 0xEE, 0x8E, 0xDD, 0x0E, 0x07, 0x33, 0xFF,
      0xBE, 0x01, 0x00, 0xCB},
     1, 11, 15, true, 28, 31, 37, true},
};
// clang-format on

bool Matches(std::span<const std::uint8_t> at, std::initializer_list<int> form) {
  if (at.size() < form.size()) return false;
  std::size_t i = 0;
  for (int b : form) {
    if (b != kAny && at[i] != b) return false;
    ++i;
  }
  return true;
}

bool Contains(std::span<const std::uint8_t> code, std::initializer_list<std::uint8_t> bytes) {
  return std::search(code.begin(), code.end(), bytes.begin(), bytes.end()) != code.end();
}

// The decoder's constants for the distances and lengths above: a decoder
// without them reads some other stream.  The long lengths' classes are
// written out or a loop.
bool KnownDecoder(std::span<const std::uint8_t> code) {
  for (auto bytes : {std::initializer_list<std::uint8_t>{0x3D, 0xFF, 0x01},  // cmp ax,0x1FF
                     {0x81, 0xEA, 0x9F, 0x00},                               // sub dx,0x9F
                     {0x80, 0xEA, 0x1F},                                     // sub dl,0x1F
                     {0x83, 0xEA, 0x1F},                                     // sub dx,0x1F
                     {0x05, 0xE1, 0x3F},                                     // add ax,0x3FE1
                     {0xB1, 0x0E}}) {
    if (!Contains(code, bytes)) return false;
  }
  const bool written =
      Contains(code, {0x04, 0x1C}) && Contains(code, {0x04, 0x3C}) && Contains(code, {0x04, 0x7C});
  // mov dx,0x0C; cmp cl,7; jz; inc dx; inc dx; shl dx,1
  const bool looped =
      Contains(code, {0xBA, 0x0C, 0x00, 0x80, 0xF9, 0x07, 0x74, 0x12, 0x42, 0x42, 0xD1, 0xE2});
  return written || looped;
}

// The decoder moves its segments on only where it has the code for it:
// di by 0xC030 less than it passed, which keeps 48 KiB behind it.
bool MovesSegments(std::span<const std::uint8_t> code) {
  return Contains(code, {0x8D, 0x85, 0xD0, 0x3F}) && Contains(code, {0xBF, 0x30, 0xC0});
}
constexpr std::size_t kSegmentKeep = 0xC030;
// How far back a look for a byte seen before scans before it ranks.
constexpr std::size_t kNearScan = 256;

// Bits high first from 16-bit words; the next word is fetched once the
// last bit of the current one is taken.  `segmentOffset` follows the
// decoder's si, which must not run past 64 KiB between segment moves.
class Input {
 public:
  Input(std::span<const std::uint8_t> file, std::size_t at, std::size_t end)
      : bytes_(file, at, end) {
    Fill();
  }
  unsigned Bits(unsigned n) {
    unsigned v = 0;
    for (unsigned i = 0; i < n; ++i) {
      v = v << 1 | (word_ >> 15);
      word_ = static_cast<std::uint16_t>(word_ << 1);
      if (--left_ == 0) Fill();
    }
    return v;
  }
  std::uint8_t Byte() {
    Count(1);
    return bytes_.Byte();
  }
  std::size_t Offset() const { return bytes_.Offset(); }
  void MoveSegment() { segmentOffset_ %= 16; }

 private:
  void Count(std::size_t n) {
    segmentOffset_ += n;
    if (segmentOffset_ > 0x10000) throw Corrupt{bytes_.Offset()};
  }
  void Fill() {
    Count(2);
    word_ = bytes_.Word();
    left_ = 16;
  }
  ByteStream bytes_;
  std::uint16_t word_ = 0;
  unsigned left_ = 0;
  std::size_t segmentOffset_ = 1;  // the block's first byte is the stub's far return
};

// The output, which the decoder writes through es:di: a match or a
// look-back that would wrap within the segment, or output that would
// reach the block it is reading, is damage.
class Writer {
 public:
  Writer(std::size_t limit, bool movesSegments) : limit_(limit), moves_(movesSegments) {}
  void Put(std::uint8_t b, std::size_t at) {
    Room(1, at);
    out_.push_back(b);
    last_[b] = out_.size();
  }
  void Copy(std::size_t distance, std::size_t length, std::size_t at) {
    if (distance == 0 || distance > segmentOffset_) throw Corrupt{at};
    Room(length, at);
    const std::size_t from = out_.size() - distance;
    for (std::size_t i = 0; i < length; ++i) {
      const std::uint8_t b = out_[from + i];
      out_.push_back(b);
      last_[b] = out_.size();
    }
  }
  // The (n+1)-th distinct byte going back from the last one, within the
  // segment.  Most are near: a short scan back finds them; past it the
  // byte values are ranked by where each was last written, so that no
  // item costs a scan of 64 KiB.
  std::uint8_t Seen(unsigned n, std::size_t at) {
    ++generation_;
    const std::size_t near = std::min(segmentOffset_, kNearScan);
    unsigned found = 0;
    for (std::size_t i = out_.size(), back = 0; back < near; ++back) {
      const std::uint8_t b = out_[--i];
      if (mark_[b] == generation_) continue;
      mark_[b] = generation_;
      if (found++ == n) return b;
    }
    const std::size_t from = out_.size() - segmentOffset_;
    std::array<std::pair<std::size_t, std::uint8_t>, 256> recent{};
    std::size_t count = 0;
    for (unsigned b = 0; b < 256; ++b) {
      if (last_[b] > from) recent[count++] = {last_[b], static_cast<std::uint8_t>(b)};
    }
    if (n >= count) throw Corrupt{at};
    const auto nth = recent.begin() + n;
    std::nth_element(recent.begin(), nth, recent.begin() + static_cast<std::ptrdiff_t>(count),
                     [](const auto& x, const auto& y) { return x.first > y.first; });
    return nth->second;
  }
  void MoveSegment(std::size_t at) {
    if (!moves_ || segmentOffset_ < kSegmentKeep) throw Corrupt{at};
    segmentOffset_ = kSegmentKeep + (segmentOffset_ - kSegmentKeep) % 16;
  }
  std::vector<std::uint8_t>& Data() { return out_; }

 private:
  void Room(std::size_t n, std::size_t at) {
    if (n > limit_ - out_.size() || segmentOffset_ + n > 0x10000) throw Corrupt{at};
    segmentOffset_ += n;
  }
  std::size_t limit_;
  bool moves_;
  std::size_t segmentOffset_ = 0;
  std::vector<std::uint8_t> out_;
  std::array<std::size_t, 256> last_{};    // where each value was last written, plus one
  std::array<std::uint32_t, 256> mark_{};  // seen in the scan of this generation
  std::uint32_t generation_ = 0;
};

unsigned Distance(Input& in, unsigned bits) {
  if (bits == 14) return in.Bits(15) + 0x3FE1;  // 14 is not used: 15 bits
  return in.Bits(bits) + (1U << bits) - 0x1F;
}

unsigned LongLength(Input& in) {
  if (in.Bits(1) == 0) return 4 + in.Bits(1);
  if (const unsigned v = in.Bits(3)) return v + 5;
  if (const unsigned v = in.Bits(4)) return v + 0x0C;
  if (in.Bits(1)) return in.Bits(5) + 0x1C;
  if (in.Bits(1)) return in.Bits(6) + 0x3C;
  if (in.Bits(1)) return in.Bits(7) + 0x7C;
  return in.Bits(14);
}

// `readBase`: where, counted as output, the block's bytes lie in the
// file; what is written must not reach what is still to be read.
void Decode(Input& in, Writer& out, bool firstLiteral, std::ptrdiff_t readBase) {
  if (firstLiteral) out.Put(in.Byte(), in.Offset());
  for (;;) {
    if (static_cast<std::ptrdiff_t>(out.Data().size()) >
        readBase + static_cast<std::ptrdiff_t>(in.Offset())) {
      throw Corrupt{in.Offset()};
    }
    if (in.Bits(1) == 0) {
      out.Put(in.Byte(), in.Offset());
      continue;
    }
    const unsigned kind = in.Bits(2);
    if (kind == 2) {
      out.Put(out.Seen(in.Bits(4), in.Offset()), in.Offset());
      continue;
    }
    unsigned distance = 0, length = 0;
    if (kind == 3) {
      const unsigned cls = in.Bits(2);
      const unsigned bits = cls + (cls <= 1 ? 5 : 6);
      const unsigned v = in.Bits(bits);
      if (v == 0x1FF) {
        if (in.Bits(1) == 0) return;
        out.MoveSegment(in.Offset());
        in.MoveSegment();
        continue;
      }
      distance = v + (1U << bits) - (cls <= 1 ? 0x1F : 0x9F);
      length = 2;
    } else {
      const unsigned cls = in.Bits(3);
      const unsigned bits = cls < 3    ? cls + 5
                            : cls == 3 ? 8 + in.Bits(1)
                            : cls == 4 ? 10 + in.Bits(1)
                                       : cls + 7;
      distance = Distance(in, bits);
      length = kind == 1 ? 3 : LongLength(in);
    }
    out.Copy(distance, length, in.Offset());
  }
}

// What the stub says of the block: its size, where it lies and lands,
// where its decoder and the relocator are.
struct Block {
  std::uint32_t paragraphs = 0;
  std::uint16_t relocSeg = 0, relocOff = 0;
  std::uint32_t decoderParagraphs = 0;
  std::size_t decoderEntry = 0;
  std::size_t blockStart = 0;      // in the image
  std::size_t start = 0, end = 0;  // in the file
  std::size_t movedTo = 0;         // in the image, once moved below the stack
};

Block ReadBlock(std::span<const std::uint8_t> stub, const StubForm& form, const ExeHeader& h) {
  Block b;
  b.paragraphs = Word(stub, form.blockParagraphs) + 1U;
  b.relocSeg = Word(stub, form.relocatorSegment);
  b.relocOff = form.offsetIsWord ? Word(stub, form.relocatorOffset) : stub[form.relocatorOffset];
  b.decoderParagraphs = stub[form.decoderParagraphs];
  b.decoderEntry = stub[form.decoderEntry];
  b.blockStart = Word(stub, form.blockStart);
  b.start = h.imageStart + b.blockStart;
  b.end = b.start + std::size_t{b.paragraphs} * 16;
  b.movedTo = std::size_t{h.ss} * 16 - std::size_t{b.paragraphs} * 16;
  return b;
}

// The block lands just below the stack, above where it was; the
// decoder's start is within it.
bool BlockFits(const Block& b, const ExeHeader& h, std::size_t fileSize) {
  return b.end <= fileSize && b.decoderParagraphs <= b.paragraphs && b.relocOff <= 0xFF &&
         h.ss >= b.paragraphs && b.movedTo >= b.blockStart;
}

// The decoder's constants, and its entry the one the stub form says:
// a literal first, or a bit.
bool DecoderKnown(std::span<const std::uint8_t> code, std::size_t entry, const StubForm& form) {
  if (entry + 8 > code.size() || !KnownDecoder(code)) return false;
  const std::uint8_t* start = &code[entry];
  const bool literalFirst = start[0] == 0xAD && start[1] == 0x8B && start[2] == 0xE8 &&
                            start[3] == 0xB7 && start[4] == 0x10 && start[5] == 0x72 &&
                            start[7] == 0xA4;
  const bool bitFirst = start[0] == 0xD1 && start[1] == 0xE5 && start[2] == 0xFE;
  return literalFirst == form.firstLiteral && bitFirst != form.firstLiteral;
}

// 3.05's mover: push ax; lodsw; xor ax,KEY; stosw (within the stub, not
// the stream after it).
bool Scrambled(std::span<const std::uint8_t> stub) {
  return Contains(stub.first(std::min<std::size_t>(stub.size(), 0x40)), {0x50, 0xAD, 0x35});
}

// The last of the stub forms known here that the stub matches.
const StubForm* KnownForm(std::span<const std::uint8_t> stub) {
  const StubForm* form = nullptr;
  for (const StubForm& f : kForms) {
    if (Matches(stub, f.bytes)) form = &f;
  }
  return form;
}

// The program the relocator at the output's end makes of the image
// before it; nothing when the relocator is not one known here.
std::optional<ExeProgram> Relocate(const std::vector<std::uint8_t>& memory, const Block& b,
                                   std::size_t entry) {
  const std::size_t imageBytes = std::size_t{b.relocSeg} * 16 + b.relocOff;
  if (imageBytes > memory.size()) throw Corrupt{entry};
  const auto end = RunRelocator(memory, b.relocSeg, b.relocOff);
  if (!end) return std::nullopt;
  ExeProgram p;
  p.image.assign(memory.begin(), memory.begin() + static_cast<std::ptrdiff_t>(imageBytes));
  for (const Relocation& rel : end->relocations) {
    if (std::size_t{rel.segment} * 16 + rel.offset + 2 > imageBytes) throw Corrupt{entry};
  }
  p.relocations = end->relocations;
  p.cs = end->cs;
  p.ip = end->ip;
  p.ss = end->ss;
  p.sp = end->sp;
  return p;
}

// The block decoded and its relocator run, for a stub of a known form at
// `entry`.
Result UnpackBlock(std::span<const std::uint8_t> file, const ExeHeader& h, const StubForm& form,
                   std::size_t entry, Result& r) {
  const Block b = ReadBlock(file.subspan(entry), form, h);
  if (!BlockFits(b, h, file.size())) throw Corrupt{entry};
  const std::size_t decoder = b.end - std::size_t{b.decoderParagraphs} * 16;
  const auto code = file.subspan(decoder, b.end - decoder);
  if (!DecoderKnown(code, b.decoderEntry, form)) {
    return Unsupported(r, "WWPACK: this decoder is not one known here");
  }
  Writer out(kMaxImage, MovesSegments(code));
  Input in(file, b.start + 1, b.end);
  Decode(in, out, form.firstLiteral,
         static_cast<std::ptrdiff_t>(b.movedTo) - static_cast<std::ptrdiff_t>(b.start));
  auto p = Relocate(out.Data(), b, entry);
  if (!p) return Unsupported(r, "WWPACK: its relocator is not one known here");
  p->minAlloc = MinimumLeft(h, Paragraphs(p->image.size()));
  p->maxAlloc = h.maxAlloc;
  r.note = "minimum allocation estimated";
  return Finish(r, *p, entry, file.subspan(h.imageEnd));
}

}  // namespace

Result UnpackWwpack(std::span<const std::uint8_t> file) {
  const auto h = ReadExeHeader(file);
  if (!h || h->cs != 0) return {};
  const std::size_t entry = h->imageStart + h->ip;
  const auto stub = file.subspan(std::min(entry, file.size()));
  if (!Matches(stub, {0xB8, kAny, kAny, 0x8C, 0xCA, 0x03, 0xD0, 0x8C})) return {};
  Result r = Recognised("WWPACK", "");
  if (Scrambled(stub)) {
    r.version = "3.05";
    return Unsupported(
        r, "WWPACK 3.05 (scrambled, decoder behind the debug interrupts) not supported");
  }
  const StubForm* form = KnownForm(stub);
  if (form == nullptr) return Unsupported(r, "WWPACK: this stub is not one known here");
  r.version = std::string(form->version);
  return Attempt(r, [&] { return UnpackBlock(file, *h, *form, entry, r); });
}

}  // namespace scout::unpack
