// PKLITE 1.00 to 2.01, EXE and COM.  The packed EXE's image starts with
// the decoder (entered at CS:IP = image start less 0x100, like a COM);
// the LZ stream follows it on a paragraph boundary, then the relocation
// table and the original SS, SP, CS and IP.  The header keeps the
// version word at 0x1C (low 12 bits the version, 0x1000 extra, 0x2000
// large) and, after its own relocation table, a copy of the original
// header from offset 2.
//
// The LZ stream: one flag bit per item (bits from 16-bit words, low bit
// first).  0: a literal byte, which extra compression stores XORed with
// the count of bits left in the current word.  1: a match; a prefix code
// gives the length (two tables: small and large), a second one the high
// byte of the distance (none for length 2), and a byte its low byte.  An
// escape code takes the length from a byte: 0xFF ends the stream, 0xFE
// is a segment step, any other adds 10 (small) or 25 (large).
//
// The relocation table: normally a run of (count byte, segment word,
// offsets), ended by a zero count; with extra compression one list of
// (count word, offsets) per 0xFFF paragraphs, ended by count 0xFFFF.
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

struct Code {
  std::uint8_t bits;   // code length
  std::uint8_t value;  // the code, first bit read highest
  std::uint8_t symbol;
};
constexpr std::uint8_t kEscape = 0xFF;

constexpr Code kSmallLengths[] = {{2, 0b00, 3},   {3, 0b010, 2},  {3, 0b011, kEscape},
                                  {3, 0b100, 4},  {3, 0b101, 5},  {4, 0b1100, 6},
                                  {4, 0b1101, 7}, {4, 0b1110, 8}, {4, 0b1111, 9}};
constexpr Code kLargeLengths[] = {
    {2, 0b10, 2},         {2, 0b11, 3},         {3, 0b000, 4},        {4, 0b0010, 5},
    {4, 0b0011, 6},       {4, 0b0100, 7},       {5, 0b01010, 8},      {5, 0b01011, 9},
    {5, 0b01100, 10},     {6, 0b011010, 11},    {6, 0b011011, 12},    {6, 0b011100, kEscape},
    {7, 0b0111010, 13},   {7, 0b0111011, 14},   {7, 0b0111100, 15},   {8, 0b01111010, 16},
    {8, 0b01111011, 17},  {8, 0b01111100, 18},  {9, 0b011111010, 19}, {9, 0b011111011, 20},
    {9, 0b011111100, 21}, {9, 0b011111101, 22}, {9, 0b011111110, 23}, {9, 0b011111111, 24}};

// High byte of the distance: 1 for 0; 0000 and 0001 for 1 and 2; 001xx
// for 3 to 6; 010000 to 010110 for 7 to 13; 0101110 to 0111111 for 14 to
// 31.
std::optional<unsigned> DistanceHigh(unsigned bits, unsigned value) {
  if (bits == 1 && value == 1) return 0;
  if (bits == 4 && value <= 1) return value + 1;
  if (bits == 5 && value >= 0b00100 && value <= 0b00111) return value - 0b00100 + 3;
  if (bits == 6 && value >= 0b010000 && value <= 0b010110) return value - 0b010000 + 7;
  if (bits == 7 && value >= 0b0101110) return value - 0b0101110 + 14;
  return std::nullopt;
}

template <std::size_t N>
unsigned ReadLength(BitStream& in, const Code (&table)[N]) {
  unsigned value = 0;
  for (unsigned bits = 1; bits <= 9; ++bits) {
    value = value << 1 | in.Bit();
    for (const Code& c : table) {
      if (c.bits == bits && c.value == value) return c.symbol;
    }
  }
  return 0;  // unreachable: both tables are complete prefix codes
}

unsigned ReadDistanceHigh(BitStream& in) {
  unsigned value = 0;
  for (unsigned bits = 1; bits <= 7; ++bits) {
    value = value << 1 | in.Bit();
    if (auto v = DistanceHigh(bits, value)) return *v;
  }
  return 0;  // unreachable: the code is complete
}

struct Form {
  bool large = false;
  bool extra = false;
};

// The LZ stream from at; returns the image and leaves bytes just past it.
std::vector<std::uint8_t> Decode(ByteStream& bytes, Form form, Output& out) {
  BitStream bits(bytes);
  for (;;) {
    if (bits.Bit() == 0) {
      std::uint8_t b = bytes.Byte();
      if (form.extra) b = static_cast<std::uint8_t>(b ^ bits.Left());
      out.Put(b, bytes.Offset());
      continue;
    }
    unsigned length =
        form.large ? ReadLength(bits, kLargeLengths) : ReadLength(bits, kSmallLengths);
    if (length == kEscape) {
      const std::uint8_t b = bytes.Byte();
      if (b == 0xFF) break;
      if (b == 0xFE) continue;
      length = b + (form.large ? 25U : 10U);
    }
    const unsigned high = length == 2 ? 0 : ReadDistanceHigh(bits);
    const unsigned distance = high << 8 | bytes.Byte();
    out.Copy(distance, length, bytes.Offset());
  }
  return std::move(out.Data());
}

std::vector<Relocation> ShortTable(ByteStream& s) {
  std::vector<Relocation> out;
  for (;;) {
    const unsigned count = s.Byte();
    if (count == 0) break;
    const std::uint16_t seg = s.Word();
    for (unsigned i = 0; i < count; ++i) out.push_back({seg, s.Word()});
    if (out.size() > 0xFFFF) throw Corrupt{s.Offset()};
  }
  return out;
}

std::vector<Relocation> LongTable(ByteStream& s) {
  std::vector<Relocation> out;
  std::uint32_t seg = 0;
  for (;;) {
    const unsigned count = s.Word();
    if (count == 0xFFFF) break;
    for (unsigned i = 0; i < count; ++i) out.push_back({static_cast<std::uint16_t>(seg), s.Word()});
    seg += 0xFFF;
    if (out.size() > 0xFFFF || seg > 0xFFFF) throw Corrupt{s.Offset()};
  }
  return out;
}

bool HasBanner(std::span<const std::uint8_t> file, std::size_t at) {
  return at + 6 <= file.size() &&
         (std::memcmp(&file[at], "PKLITE", 6) == 0 || std::memcmp(&file[at], "PKlite", 6) == 0);
}

std::string VersionName(unsigned word) {
  const unsigned v = word & 0xFFF;
  std::array<char, 16> buf{};
  std::snprintf(buf.data(), buf.size(), "%u.%02u", v >> 8, v & 0xFF);
  return buf.data();
}

// The COM form: the decoder copies itself (mov si, mov cx words) and the
// stream follows what it copies; the stream runs to the end of the file.
Result UnpackCom(std::span<const std::uint8_t> file, std::size_t base, const Result& r) {
  return Attempt(r, [&] {
    std::optional<unsigned> si, cx;
    for (std::size_t i = base; i + 3 <= std::min(file.size(), base + 0x30); ++i) {
      if (file[i] == 0xBE && !si) si = Word(file, i + 1);
      if (file[i] == 0xB9 && !cx) cx = Word(file, i + 1);
    }
    if (!si || !cx || *si + 2 * *cx < 0x100) throw Corrupt{base};
    const std::size_t start = base + *si + 2 * *cx - 0x100;
    ByteStream bytes(file, start, file.size());
    Output out(0x10000 - 0x100);
    std::vector<std::uint8_t> image = Decode(bytes, {}, out);
    if (bytes.Offset() != file.size()) throw Corrupt{bytes.Offset()};
    return FinishCom(r, std::move(image));
  });
}

bool ComStub(std::span<const std::uint8_t> file, std::size_t at) {
  // mov ax, imm; mov dx, imm; cmp ax, sp
  return at + 8 <= file.size() && file[at] == 0xB8 && file[at + 3] == 0xBA &&
         file[at + 6] == 0x3B && file[at + 7] == 0xC4;
}

// A COM file: the stub, and the banner or the stack rounded down to a
// paragraph (and ax, 0xFFF0).
Result UnpackComFile(std::span<const std::uint8_t> file) {
  if (!ComStub(file, 0)) return {};
  const bool banner = HasBanner(file, 0x2E) || HasBanner(file, 0x30);
  const std::uint8_t kAnd[] = {0x25, 0xF0, 0xFF};
  const auto* tail = file.data() + std::min<std::size_t>(file.size(), 0x18);
  if (!banner && std::search(file.data(), tail, kAnd, kAnd + 3) == tail) return {};
  return UnpackCom(file, 0, Recognised("PKLITE", ""));
}

// Where the stream may start: the decoder adds it (in paragraphs, past
// the PSP) to DS; when that code is scrambled, every paragraph after the
// decoder is tried, and the one whose table and registers end exactly at
// the end of the image wins.
std::vector<std::size_t> StreamStarts(std::span<const std::uint8_t> file, const ExeHeader& h) {
  std::vector<std::size_t> starts;
  const std::size_t look = std::min(h.imageEnd, h.imageStart + 0x100);
  for (std::size_t i = h.imageStart; i + 6 <= look; ++i) {
    if (file[i] == 0x8C && file[i + 1] == 0xDB && file[i + 2] == 0x53 && file[i + 4] == 0xC3) {
      unsigned add = file[i + 3] == 0x83   ? file[i + 5]
                     : file[i + 3] == 0x81 ? Word(file, i + 5)
                                           : 0;
      if (add > 0x10) starts.push_back(h.imageStart + (add - 0x10) * 16);
    }
  }
  for (std::size_t at = h.imageStart + 0x100; at < h.imageStart + 0x800; at += 16) {
    if (std::find(starts.begin(), starts.end(), at) == starts.end()) starts.push_back(at);
  }
  return starts;
}

// The version word names the form; where it was altered (or a private
// build used its bits otherwise) the other forms are tried after it.
std::vector<Form> FormsToTry(bool banner, unsigned word) {
  std::vector<Form> forms = {{false, false}, {true, false}, {false, true}, {true, true}};
  if (banner) {
    const Form named{(word & 0x2000) != 0, (word & 0x1000) != 0};
    std::stable_partition(forms.begin(), forms.end(), [named](Form f) {
      return f.large == named.large && f.extra == named.extra;
    });
  }
  return forms;
}

// The image, the relocation table and the registers from `bytes`, ending
// exactly at `end`.
ExeProgram DecodeExe(ByteStream& bytes, Form form, Output& out, std::size_t end) {
  ExeProgram p;
  p.image = Decode(bytes, form, out);
  p.relocations = form.extra ? LongTable(bytes) : ShortTable(bytes);
  p.ss = bytes.Word();
  p.sp = bytes.Word();
  p.cs = bytes.Word();
  p.ip = bytes.Word();
  if (bytes.Offset() != end) throw Corrupt{bytes.Offset()};
  return p;
}

// The trials share one budget of bytes written and read, so that a
// hostile file costs no more than a few images' worth of work.
struct Trials {
  std::size_t budget = 8 * kMaxImage;
  std::optional<std::size_t> firstFailure;
};

std::optional<ExeProgram> Try(std::span<const std::uint8_t> file, const ExeHeader& h,
                              std::size_t start, Form form, Trials& trials) {
  ByteStream bytes(file, start, h.imageEnd);
  Output out(std::min(kMaxImage, trials.budget));
  try {
    return DecodeExe(bytes, form, out, h.imageEnd);
  } catch (const Corrupt& c) {
    if (!trials.firstFailure) trials.firstFailure = c.offset;
    // Input read without output (runs of segment steps) counts too.
    trials.budget -= std::min(trials.budget, out.Size() + (bytes.Offset() - start));
    return std::nullopt;
  }
}

// The original header's copy, when it agrees with what was unpacked,
// gives the allocation (true); else what the packed program asked for,
// less what the image grew by (false).
bool SetAllocation(ExeProgram& p, std::span<const std::uint8_t> file, const ExeHeader& h) {
  const std::size_t copy = h.relocationOffset + 4 * std::size_t{h.relocationCount};
  bool fromCopy = false;
  if (copy + 22 <= h.imageStart) {
    if (Word(file, copy + 4) == p.relocations.size() && Word(file, copy + 12) == p.ss &&
        Word(file, copy + 14) == p.sp && Word(file, copy + 18) == p.ip &&
        Word(file, copy + 20) == p.cs) {
      std::size_t size = std::size_t{Word(file, copy + 2)} * 512;
      if (Word(file, copy) != 0) size -= 512 - std::min<std::size_t>(Word(file, copy), 512);
      const std::size_t header = std::size_t{Word(file, copy + 6)} * 16;
      fromCopy = size > header && size - header == p.image.size();
    }
  }
  if (fromCopy) {
    p.minAlloc = Word(file, copy + 8);
    p.maxAlloc = Word(file, copy + 10);
    return true;
  }
  p.minAlloc = MinimumLeft(h, Paragraphs(p.image.size()));
  p.maxAlloc = h.maxAlloc;
  return false;
}

// What the unpacked program cannot have back as it was.
void NoteChanges(Result& r, Form form, bool fromCopy) {
  if (form.extra) r.note = "relocation table rewritten by extra compression";
  if (!fromCopy)
    r.note += r.note.empty() ? "minimum allocation estimated" : ", minimum allocation estimated";
}

// The EXE form: every stream start with every form, until one ends
// exactly at the end of the image.
Result UnpackExe(std::span<const std::uint8_t> file, const ExeHeader& h, bool banner, unsigned word,
                 Result& r) {
  const std::vector<Form> forms = FormsToTry(banner, word);
  Trials trials;
  for (std::size_t start : StreamStarts(file, h)) {
    if (start >= h.imageEnd || trials.budget == 0) break;
    for (Form form : forms) {
      if (auto p = Try(file, h, start, form, trials)) {
        NoteChanges(r, form, SetAllocation(*p, file, h));
        return Finish(r, *p, start, file.subspan(h.imageEnd));
      }
    }
  }
  // PKWARE's own builds, labelled 1.10 and 1.20, use a stream of their
  // own.
  const unsigned v = word & 0xFFF;
  if (banner && (v == 0x10A || v == 0x114)) {
    return Unsupported(r, "PKLITE " + r.version + " (PKWARE's private build) not supported");
  }
  throw Corrupt{trials.firstFailure.value_or(h.imageStart)};
}

}  // namespace

Result UnpackPklite(std::span<const std::uint8_t> file) {
  const auto h = ReadExeHeader(file);
  if (!h) return UnpackComFile(file);
  if (h->ip != 0x100 || h->cs != 0xFFF0) return {};
  const std::uint16_t word = Word(file, 0x1C);
  const bool banner = HasBanner(file, 0x1E);
  Result r = Recognised("PKLITE", banner ? VersionName(word) : "");
  // A COM program packed and then put behind an EXE header.
  if (ComStub(file, h->imageStart)) return UnpackCom(file.first(h->imageEnd), h->imageStart, r);
  return Attempt(r, [&] { return UnpackExe(file, *h, banner, word, r); });
}

}  // namespace scout::unpack
