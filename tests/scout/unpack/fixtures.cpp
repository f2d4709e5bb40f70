#include "tests/scout/unpack/fixtures.h"

#include <string>

namespace unpack_test {

void PutWord(Bytes& b, std::size_t at, unsigned v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

Bytes Mz(Bytes image, unsigned cs, unsigned ip) {
  Bytes f(0x20, 0);
  f[0] = 'M';
  f[1] = 'Z';
  const std::size_t total = f.size() + image.size();
  PutWord(f, 2, total % 512);
  PutWord(f, 4, (total + 511) / 512);
  PutWord(f, 8, 2);
  PutWord(f, 12, 0xFFFF);
  PutWord(f, 20, ip);
  PutWord(f, 22, cs);
  PutWord(f, 24, 0x1C);
  f.insert(f.end(), image.begin(), image.end());
  return f;
}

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
