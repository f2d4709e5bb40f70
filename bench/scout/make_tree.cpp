// Writes a tree of small sample files for the pakscout benchmark:
//   scout_make_tree DIR COUNT
// 1000 files a folder, a mix of compressed and plain DOS programs, PE
// stubs, ELF headers and text files.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

void Put16(Bytes& b, std::size_t off, unsigned v) {
  b[off] = static_cast<unsigned char>(v & 0xFF);
  b[off + 1] = static_cast<unsigned char>(v >> 8);
}

Bytes Mz(const std::string& mark, const Bytes& code, std::size_t size, unsigned cs, unsigned ip) {
  Bytes b(size, 0x90);
  std::fill(b.begin(), b.begin() + 64, 0);
  b[0] = 'M';
  b[1] = 'Z';
  Put16(b, 2, size % 512);
  Put16(b, 4, static_cast<unsigned>((size + 511) / 512));
  Put16(b, 8, 4);
  Put16(b, 0x14, ip);
  Put16(b, 0x16, cs);
  Put16(b, 0x18, 0x1C);
  std::copy(mark.begin(), mark.end(), b.begin() + 0x1C);
  std::size_t entry = 64 + ((cs * 16 + ip) & 0xFFFFF);
  if (entry + code.size() <= b.size())
    std::copy(code.begin(), code.end(), b.begin() + static_cast<long>(entry));
  return b;
}

std::vector<Bytes> Kinds() {
  const Bytes lz = {0x06, 0x0E, 0x1F, 0x8B, 0x0E, 0x0C, 0x00, 0x8B, 0xF1, 0x4E,
                    0x89, 0xF7, 0x8C, 0xDB, 0x03, 0x1E, 0x0A, 0x00, 0x8E, 0xC3,
                    0xFD, 0xF3, 0xA4, 0x53, 0xB8, 0x2B, 0x00, 0x50, 0xCB};
  const Bytes pk = {0xB8, 0x11, 0x11, 0xBA, 0x22, 0x22, 0x05, 0x00, 0x00, 0x3B, 0x06, 0x02, 0x00};
  const Bytes plain = {0xB4, 0x4C, 0xCD, 0x21};
  std::vector<Bytes> k;
  k.push_back(Mz("LZ91", lz, 3000, 0x10, 0x0E));
  k.push_back(Mz(std::string("\x0F\x11PKLITE Copr.", 14), pk, 5000, 0xFFF0, 0x100));
  k.push_back(Mz("", plain, 2000, 0, 0));
  k.push_back(Mz("", plain, 9000, 0x20, 0));
  Bytes shrink = {0xE9, 0x00, 0x01, 0x50, 0x9C, 0xFC, 0xBE, 0x00, 0x01, 0x8B, 0xFE, 0x8C,
                  0xC8, 0x05, 0x00, 0x10, 0x8E, 0xC0, 0x06, 0x57, 0xB9, 0x00, 0x01};
  shrink.resize(1500, 0x90);
  k.push_back(shrink);
  Bytes com = plain;
  com.resize(700, 0x90);
  k.push_back(com);
  Bytes pe = Mz("", plain, 4096, 0, 0);
  Put16(pe, 0x18, 0x40);
  Put16(pe, 0x3C, 0x80);
  pe[0x80] = 'P';
  pe[0x81] = 'E';
  pe[0x82] = pe[0x83] = 0;
  Put16(pe, 0x86, 2);
  Put16(pe, 0x94, 0xE0);
  const char* names[] = {"UPX0", "UPX1"};
  for (int i = 0; i < 2; ++i)
    std::copy(names[i], names[i] + 4, pe.begin() + 0x80 + 24 + 0xE0 + 40 * i);
  k.push_back(pe);
  Bytes text(1200, 'x');
  k.push_back(text);
  return k;
}

const char* const kNames[] = {"LZ", "PK", "PLAIN", "BIG", "SHRINK", "TINY", "WIN", "NOTES"};
const char* const kExt[] = {".EXE", ".EXE", ".EXE", ".EXE", ".COM", ".COM", ".EXE", ".TXT"};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: scout_make_tree DIR COUNT\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const long count = std::atol(argv[2]);
  const auto k = Kinds();
  for (long i = 0; i < count; ++i) {
    std::string sub = "d";
    sub += std::to_string(i / 1000);
    std::filesystem::path dir = root / sub;
    if (i % 1000 == 0) std::filesystem::create_directories(dir);
    const std::size_t kind = static_cast<std::size_t>(i) % k.size();
    std::string name = kNames[kind];
    name += std::to_string(i);
    name += kExt[kind];
    std::ofstream f(dir / name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(k[kind].data()),
            static_cast<std::streamsize>(k[kind].size()));
  }
  return 0;
}
