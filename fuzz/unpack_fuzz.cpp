// libFuzzer entry for the unpacking of packed DOS programs.  The first
// byte picks what the rest is: the whole file (any family), or the packed
// stream of one family inside a header and decoder variables built here,
// so that mutations reach the decoders rather than their recognition.
// Whatever the input: the output stays within its bound, a refusal
// carries no program, and an unpacked EXE has a header that reads back.
// UNPACK_FUZZ_MODE=0..6 holds the choice fixed, so that each decoder can
// be fuzzed (and its runs counted) on its own.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "scout/unpack/dos_exe.h"
#include "scout/unpack/unpack.h"
#include "tests/scout/unpack/mz_file.h"

namespace {

using unpack_test::Bytes;
using unpack_test::Mz;
using unpack_test::PutWord;

// Header paragraphs of the files built here: room for the copy of the
// original header that PKLITE keeps after the relocation table.
constexpr unsigned kHeader = 6;

// LZEXE 0.91: the stream, the variables, the decoder's first bytes, an
// empty relocation table.
Bytes Lzexe(Bytes stream) {
  stream.resize((stream.size() + 15) / 16 * 16);
  const unsigned cs = static_cast<unsigned>(stream.size() / 16);
  Bytes vars;
  PutWord(vars, 12, 0x158 + 3);
  const std::uint8_t entry[] = {0x06, 0x0E, 0x1F, 0x8B, 0x0E, 0x0C, 0x00, 0x8B, 0xF1, 0x4E,
                                0x89, 0xF7, 0x8C, 0xDB, 0x03, 0x1E, 0x0A, 0x00, 0x8E, 0xC3};
  vars.insert(vars.end(), std::begin(entry), std::end(entry));
  vars.resize(0x158);
  vars.insert(vars.end(), {0x00, 0x01, 0x00});
  stream.insert(stream.end(), vars.begin(), vars.end());
  return Mz(stream, cs, 0x0E, kHeader);
}

// PKLITE: a decoder's worth of room, then the stream with its table and
// registers; the version word (small or large, extra or not) from sel.
Bytes Pklite(const Bytes& stream, std::uint8_t sel) {
  Bytes image(0x100, 0x90);
  image.insert(image.end(), stream.begin(), stream.end());
  Bytes f = Mz(image, 0xFFF0, 0x100, kHeader);
  PutWord(f, 0x1C, 0x10F | (sel & 0x30U) << 8);
  std::memcpy(&f[0x1E], "PKLITE", 6);
  return f;
}

// EXEPACK: the packed image, the variables (unpacked size from sel), the
// decoder's room and an empty relocation table.
Bytes Exepack(Bytes stream, std::uint8_t sel) {
  stream.resize((stream.size() + 15) / 16 * 16);
  const unsigned cs = static_cast<unsigned>(stream.size() / 16);
  Bytes vars;
  PutWord(vars, 6, 0x12 + 283 + 32);
  PutWord(vars, 12, cs + (sel & 0x3FU));
  PutWord(vars, 14, 1);
  vars.insert(vars.end(), {'R', 'B'});
  vars.resize(0x12 + 283 + 32, 0);
  stream.insert(stream.end(), vars.begin(), vars.end());
  return Mz(stream, cs, 0x12, kHeader);
}

// DIET: the mover naming where the stream starts, the stream, then the
// decoder's end test (the large decoder's when sel says so) and, when sel
// says so, the jump that enters a COM program.
Bytes Diet(const Bytes& stream, std::uint8_t sel) {
  Bytes image = {0xF3, 0xA5, 0x4B, 0x48, 0x4A, 0x79, 0xEE, 0x8E, 0xC3, 0x8E,
                 0xD8, 0xBE, 0x30, 0x00, 0xAD, 0x8B, 0xE8, 0xB2, 0x10, 0xEA};
  image.resize(0x20, 0);
  image.insert(image.end(), stream.begin(), stream.end());
  image.insert(image.end(),
               {0x3A, 0xFB, 0x75, 0xDD, (sel & 8) != 0 ? std::uint8_t{0xE8} : std::uint8_t{0x5D}});
  if ((sel & 16) != 0) image.insert(image.end(), {0xEA, 0x00, 0x01, 0xF0, 0xFF});
  return Mz(image, 0, 0, kHeader);
}

// aPACK: the copying start of a COM program, the decoder's first
// instructions naming the stream, the stream, and (when sel says so) a
// count of calls to turn back; or (when sel says so) the EXE form.
Bytes Apack(const Bytes& stream, std::uint8_t sel) {
  if ((sel & 16) != 0) {
    // the EXE form that moves the image up: its mover's last words, the
    // stream, and the decoder's ending behind it
    Bytes image = {0x1E, 0x06, 0x8C, 0xCB, 0xBA};
    image.resize(0x20, 0x90);
    const std::size_t decoder = (0x30 + stream.size() + 15) / 16;
    image.insert(image.end(),
                 {0xBE, 0x30, 0x00, 0x05, static_cast<std::uint8_t>(decoder),
                  static_cast<std::uint8_t>(decoder >> 8), 0x0E, 0x50, 0x6A, 0x00, 0xCB});
    image.resize(0x30, 0x90);
    image.insert(image.end(), stream.begin(), stream.end());
    image.resize(decoder * 16, 0x90);
    image.insert(image.end(), {0x83, 0xFB, 0x7F, 0x58, 0x5B, 0xB0, 0xE8, 0x8E, 0xC3, 0x33, 0xFF,
                               0xB9, sel,  0x01, 0xF2, 0xAE, 0xE3, 0x07, 0x26, 0x29, 0x3D, 0xAF,
                               0x49, 0xE0, 0xF5, 0x93, 0x07, 0x1F, 0x05, 0x10, 0x00, 0x8E, 0xD0,
                               0xBC, 0x00, 0x02, 0xEA, 0,    0,    0,    0});
    return Mz(image, 0, 0, kHeader);
  }
  Bytes f = {0xBE, 0x0D, 0x01, 0xBF, 0x00, 0x7F, 0x8B, 0xCF, 0xFC, 0x57, 0xF3, 0xA4, 0xC3,
             0xBF, 0x00, 0x01, 0x57, 0x57, 0xBE, 0x40, 0x7F, 0xB2, 0x80, 0xBD, 0x5A, 0x7F};
  if ((sel & 8) != 0) f.insert(f.end(), {0x58, 0x5E, 0xB1, static_cast<std::uint8_t>(sel >> 4)});
  f.resize(0x0D + 0x40, 0x90);
  f.insert(f.end(), stream.begin(), stream.end());
  return f;
}

// WWPACK 3.03: its stub naming the block (the stream, then a decoder
// with the constants the unpacker checks, segment moves among them) and
// the relocator's place (from sel), the stack far above.
Bytes Wwpack(const Bytes& stream, std::uint8_t sel) {
  Bytes block = {0xCB};
  block.insert(block.end(), stream.begin(), stream.end());
  block.resize((block.size() + 15) / 16 * 16 + 0x10, 0x90);
  block.insert(block.end(),
               {0xAD, 0x8B, 0xE8, 0xB7, 0x10, 0x72, 0x09, 0xA4, 0x3D, 0xFF, 0x01, 0x81, 0xEA,
                0x9F, 0x00, 0x80, 0xEA, 0x1F, 0x83, 0xEA, 0x1F, 0x05, 0xE1, 0x3F, 0xB1, 0x0E,
                0x04, 0x1C, 0x04, 0x3C, 0x04, 0x7C, 0x8D, 0x85, 0xD0, 0x3F, 0xBF, 0x30, 0xC0});
  block.resize((block.size() + 15) / 16 * 16, 0x90);
  const unsigned paragraphs = static_cast<unsigned>(block.size() / 16);
  Bytes image = {0x12, 0xB8, 0,    0,    0x8C, 0xCA, 0x03, 0xD0, 0x8C, 0xC9, 0x81, 0xC1, 0,
                 0,    0x51, 0xB9, 0,    0,    0x51, 0x06, 0x06, 0xBB, 0xFF, 0x00, 0x53, 0x8C,
                 0xD3, 0x83, 0xEB, 4,    0x53, 0xB1, 0x10, 0xFC, 0x51, 0x8C, 0xD5, 0xBE, 0x50,
                 0,    0x33, 0xFF, 0x4D, 0x8E, 0xC5, 0x8E, 0xDA, 0x4A, 0xB1, 0x08, 0xF3, 0xA5,
                 0x48, 0x79, 0xEE, 0x8E, 0xDD, 0x0E, 0x07, 0x33, 0xFF, 0xBE, 0x01, 0x00, 0xCB};
  PutWord(image, 2, paragraphs - 1);
  PutWord(image, 12, sel >> 4);
  PutWord(image, 16, sel & 0x0FU);
  image.resize(0x50, 0x90);
  image.insert(image.end(), block.begin(), block.end());
  Bytes f = Mz(image, 0, 1, 2);  // a header of two paragraphs, as the packer's
  PutWord(f, 14, 0x8000);
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const char* const kMode = std::getenv("UNPACK_FUZZ_MODE");
  std::uint8_t sel = data[0];
  const unsigned mode = kMode != nullptr ? static_cast<unsigned>(std::atoi(kMode)) % 7 : sel % 7U;
  const Bytes rest(data + 1, data + size);
  scout::unpack::Result r;
  switch (mode) {
    case 0:
      r = scout::unpack::Unpack(rest);
      break;
    case 1:
      r = scout::unpack::UnpackLzexe(Lzexe(rest));
      break;
    case 2:
      r = scout::unpack::UnpackPklite(Pklite(rest, sel));
      break;
    case 3:
      r = scout::unpack::UnpackExepack(Exepack(rest, sel));
      break;
    case 4:
      r = scout::unpack::UnpackDiet(Diet(rest, sel));
      break;
    case 5:
      r = scout::unpack::UnpackApack(Apack(rest, sel));
      break;
    default:
      r = scout::unpack::UnpackWwpack(Wwpack(rest, sel));
      break;
  }
  if (r.program.size() > scout::unpack::kMaxOutput + size) std::abort();
  if (r.outcome != scout::unpack::Outcome::Unpacked) {
    if (!r.program.empty() ||
        (r.outcome != scout::unpack::Outcome::NotPacked && r.reason.empty())) {
      std::abort();
    }
    return 0;
  }
  if (!r.com) {
    const auto h = scout::unpack::ReadExeHeader(r.program);
    if (!h || h->imageEnd > r.program.size() ||
        h->imageEnd - h->imageStart > scout::unpack::kMaxImage) {
      std::abort();
    }
  } else if (r.program.size() > 0x10000) {
    std::abort();
  }
  return 0;
}
