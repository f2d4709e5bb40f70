#include "tests/scout/unpack/fixtures.h"

#include <string>

namespace unpack_test {

Bytes Lzexe(Bytes stream, const Bytes& table, bool english) {
  stream.resize((stream.size() + 15) / 16 * 16);
  const unsigned cs = static_cast<unsigned>(stream.size() / 16);
  Bytes vars;
  PutWord(vars, 0, 0x1234);  // IP
  PutWord(vars, 2, 0);       // CS
  PutWord(vars, 4, 0x80);    // SP
  PutWord(vars, 6, 0x10);    // SS
  PutWord(vars, 8, cs);
  PutWord(vars, 10, 0);
  PutWord(vars, 12, static_cast<unsigned>(0x158 + table.size()));
  if (english) vars.push_back(0x50);  // push ax
  const std::uint8_t entry[] = {0x06, 0x0E, 0x1F, 0x8B, 0x0E, 0x0C, 0x00, 0x8B, 0xF1, 0x4E,
                                0x89, 0xF7, 0x8C, 0xDB, 0x03, 0x1E, 0x0A, 0x00, 0x8E, 0xC3};
  vars.insert(vars.end(), std::begin(entry), std::end(entry));
  vars.resize(0x0E + 233);
  for (char c : std::string("*FAB*")) vars.push_back(static_cast<std::uint8_t>(c));
  vars.insert(vars.end(), {0x0E, 0x1F, 0xBE, 0x58, 0x01});  // push cs; pop ds; mov si,0x158
  vars.resize(0x158);
  vars.insert(vars.end(), table.begin(), table.end());
  stream.insert(stream.end(), vars.begin(), vars.end());
  Bytes f = Mz(stream, cs, 0x0E);
  for (std::size_t i = 0; i < 4; ++i) f[0x1C + i] = static_cast<std::uint8_t>("LZ91"[i]);
  return f;
}

}  // namespace unpack_test

namespace unpack_test {

void WwpackStream::Bits(unsigned value, unsigned count) {
  for (unsigned i = count; i-- > 0;) {
    const unsigned bit = value >> i & 1U;
    // the word is little-endian, its high bit first
    const std::size_t at = word_ + (used_ < 8 ? 1 : 0);
    bytes_[at] |= static_cast<std::uint8_t>(bit << (7 - used_ % 8));
    if (++used_ == 16) {
      word_ = bytes_.size();
      bytes_.insert(bytes_.end(), {0, 0});
      used_ = 0;
    }
  }
}

void WwpackStream::Literal(std::uint8_t b) {
  if (!first_) Bits(0, 1);
  first_ = false;
  bytes_.push_back(b);
}

void WwpackStream::Seen(unsigned n) {
  Bits(1, 1);
  Bits(2, 2);
  Bits(n, 4);
}

void WwpackStream::Distance(unsigned distance) {
  for (unsigned bits = 5; bits <= 13; ++bits) {
    const unsigned base = (1U << bits) - 0x1F;
    if (distance < base + (1U << bits)) {
      const unsigned cls = bits < 8 ? bits - 5 : bits < 10 ? 3 : bits < 12 ? 4 : bits - 7;
      Bits(cls, 3);
      if (bits >= 8 && bits < 12) Bits(bits & 1, 1);
      Bits(distance - base, bits);
      return;
    }
  }
  Bits(7, 3);
  Bits(distance - 0x3FE1, 15);
}

void WwpackStream::Match(unsigned distance, unsigned length) {
  Bits(1, 1);
  if (length == 2) {
    Bits(3, 2);
    const unsigned cls = distance <= 0x20 ? 0 : distance <= 0x60 ? 1 : distance <= 0x160 ? 2 : 3;
    const unsigned bits = cls + (cls <= 1 ? 5 : 6);
    Bits(cls, 2);
    Bits(distance - ((1U << bits) - (cls <= 1 ? 0x1F : 0x9F)), bits);
    return;
  }
  Bits(length == 3 ? 1 : 0, 2);
  Distance(distance);
  if (length == 3) return;
  if (length <= 5) {
    Bits(0, 1);
    Bits(length - 4, 1);
  } else if (length <= 12) {
    Bits(1, 1);
    Bits(length - 5, 3);
  } else if (length <= 27) {
    Bits(1, 1);
    Bits(0, 3);
    Bits(length - 0x0C, 4);
  } else if (length <= 59) {  // 1, 000, 0000, then 1, 01, 001 or 000 for the class
    Bits(0b100000001, 9);
    Bits(length - 0x1C, 5);
  } else if (length <= 123) {
    Bits(0b1000000001, 10);
    Bits(length - 0x3C, 6);
  } else if (length <= 251) {
    Bits(0b10000000001, 11);
    Bits(length - 0x7C, 7);
  } else {
    Bits(0b10000000000, 11);
    Bits(length, 14);
  }
}

void WwpackStream::MoveSegment() {
  Bits(0b111, 3);
  Bits(3, 2);
  Bits(0x1FF, 9);
  Bits(1, 1);
}

Bytes WwpackStream::End() {
  Bits(0b111, 3);
  Bits(3, 2);
  Bits(0x1FF, 9);
  Bits(0, 1);
  return bytes_;
}

Bytes WwpackDecoder() {
  Bytes d(0x10, 0x90);
  // the entry: lodsw; mov bp,ax; mov bh,16; jc; movsb
  d.insert(d.end(), {0xAD, 0x8B, 0xE8, 0xB7, 0x10, 0x72, 0x09, 0xA4});
  d.insert(d.end(), {0x3D, 0xFF, 0x01, 0x81, 0xEA, 0x9F, 0x00, 0x80, 0xEA, 0x1F, 0x83,
                     0xEA, 0x1F, 0x05, 0xE1, 0x3F, 0xB1, 0x0E, 0x04, 0x1C, 0x04, 0x3C,
                     0x04, 0x7C, 0x8D, 0x85, 0xD0, 0x3F, 0xBF, 0x30, 0xC0});
  d.resize(0x40, 0x90);
  return d;
}

Bytes WwpackRelocator(unsigned imageBytes, const std::vector<unsigned>& offsets, unsigned ip,
                      unsigned ss, unsigned sp) {
  const unsigned segment = (imageBytes - 1) / 16;
  const unsigned offset = imageBytes - segment * 16;
  Bytes r = {0xBE, 0,    0,    0xBF, 0,    0,    0xB9, 0,
             0,                                      // mov si,table; mov di,first; mov cx,n
             0x8C, 0xCD, 0x81, 0xED, 0,    0,        // mov bp,cs; sub bp,segment
             0x8B, 0xDD, 0x81, 0xEB, 0x00, 0x00,     // mov bx,bp; sub bx,0
             0x8B, 0xD3, 0xFC, 0xFA, 0x1E,           // mov dx,bx; cld; cli; push ds
             0x8E, 0xDB, 0x01, 0x15,                 // mov ds,bx; add [di],dx
             0x33, 0xC0, 0x2E, 0xAC,                 // xor ax,ax; lodsb cs:
             0x3C, 0x01, 0x72, 0x07, 0x77, 0x07,     // cmp al,1; jc; ja
             0x80, 0xC7, 0x10, 0xEB, 0xF1,           // add bh,0x10; jmp
             0x2E, 0xAD, 0x03, 0xF8, 0x73, 0x03,     // lodsw cs:; add di,ax; jnc
             0x80, 0xC7, 0x10, 0xE2, 0xE2, 0x1F,     // add bh,0x10; loop; pop ds
             0xBC, 0,    0,    0x81, 0xC2, 0,    0,  // mov sp,sp; add dx,ss
             0x8E, 0xD2, 0xFB, 0x55, 0xB8, 0,    0,    0x50,  // mov ss,dx; sti; push bp; push ip
             0x33, 0xC0, 0xCB};                               // xor ax,ax; retf
  PutWord(r, 1, offset + static_cast<unsigned>(r.size()));
  PutWord(r, 4, offsets.empty() ? 0 : offsets[0]);
  PutWord(r, 7, static_cast<unsigned>(offsets.size()));
  PutWord(r, 13, segment);
  PutWord(r, 58, sp);
  PutWord(r, 62, ss);
  PutWord(r, 69, ip);
  for (std::size_t i = 1; i < offsets.size(); ++i) {
    const unsigned step = offsets[i] - offsets[i - 1];
    if (step > 1 && step < 0x100) {
      r.push_back(static_cast<std::uint8_t>(step));
    } else {
      r.push_back(0);
      r.push_back(static_cast<std::uint8_t>(step));
      r.push_back(static_cast<std::uint8_t>(step >> 8));
    }
  }
  r.push_back(2);  // read after the last entry, not used
  return r;
}

Bytes Wwpack(const Bytes& stream, unsigned imageBytes, const Bytes& decoder) {
  const Bytes code = decoder.empty() ? WwpackDecoder() : decoder;
  const unsigned relocSeg = (imageBytes - 1) / 16;
  const unsigned relocOff = imageBytes - relocSeg * 16;
  const unsigned blockStart = 0x50;
  Bytes block = {0xCB};
  block.insert(block.end(), stream.begin(), stream.end());
  block.resize((block.size() + 15) / 16 * 16, 0);
  const unsigned decoderParagraphs = static_cast<unsigned>((code.size() + 15) / 16);
  block.insert(block.end(), code.begin(), code.end());
  block.resize((block.size() + 15) / 16 * 16, 0);
  const unsigned paragraphs = static_cast<unsigned>(block.size() / 16);

  Bytes image = {0x12, 0xB8, 0,    0,    0x8C, 0xCA, 0x03, 0xD0, 0x8C, 0xC9, 0x81, 0xC1, 0,
                 0,    0x51, 0xB9, 0,    0,    0x51, 0x06, 0x06, 0xBB, 0xFF, 0x00, 0x53, 0x8C,
                 0xD3, 0x83, 0xEB, 0,    0x53, 0xB1, 0x10, 0xFC, 0x51, 0x8C, 0xD5, 0xBE, 0,
                 0,    0x33, 0xFF, 0x4D, 0x8E, 0xC5, 0x8E, 0xDA, 0x4A, 0xB1, 0x08, 0xF3, 0xA5,
                 0x48, 0x79, 0xEE, 0x8E, 0xDD, 0x0E, 0x07, 0x33, 0xFF, 0xBE, 0x01, 0x00, 0xCB};
  PutWord(image, 1 + 1, paragraphs - 1);
  PutWord(image, 1 + 11, relocSeg);
  PutWord(image, 1 + 15, relocOff);
  image[1 + 28] = static_cast<std::uint8_t>(decoderParagraphs);
  PutWord(image, 1 + 37, blockStart);
  image.resize(blockStart, 0x90);
  image.insert(image.end(), block.begin(), block.end());
  Bytes f = Mz(image, 0, 1);
  for (std::size_t i = 0; i < 4; ++i) f[0x1C + i] = static_cast<std::uint8_t>("WWP "[i]);
  // the stack far above: the block moves there, out of the output's way
  PutWord(f, 14, 0x8000);
  PutWord(f, 16, 0x150);
  return f;
}

}  // namespace unpack_test
