#include "tests/scout/hostile_archives.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace hostile {

using sample::operator+;

namespace {

class Writer {
 public:
  Writer(const fs::path& out, int format, const char* passphrase, const char* options = nullptr)
      : a_(archive_write_new()) {
    archive_write_set_format(a_, format);
    if (options) archive_write_set_options(a_, options);
    if (passphrase) {
      archive_write_set_options(a_, "zip:encryption=zipcrypt");
      archive_write_set_passphrase(a_, passphrase);
    }
    if (archive_write_open_filename(a_, out.c_str()) != ARCHIVE_OK)
      throw std::runtime_error("cannot write " + out.string() + ": " + archive_error_string(a_));
  }
  ~Writer() {
    archive_write_close(a_);
    archive_write_free(a_);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void Header(const std::string& name, std::uint64_t size) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(size));
    archive_write_header(a_, e);
    archive_entry_free(e);
  }
  void Data(const Bytes& b) { archive_write_data(a_, b.data(), b.size()); }

 private:
  archive* a_;
};

std::uint32_t Crc32(const std::uint8_t* p, std::size_t n) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

std::uint64_t Le(const Bytes& b, std::size_t off, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | b[off + static_cast<std::size_t>(i)];
  return v;
}

void PutLe(Bytes& b, std::size_t off, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i)
    b[off + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Sets the dictionary size an LZMA 7z (with its header not encoded, as
// libarchive writes it) declares, and the header's checksums after it.
void DeclareDictionary(Bytes& z, std::uint32_t dict) {
  constexpr std::size_t kStartHeader = 32;
  const std::size_t header = kStartHeader + static_cast<std::size_t>(Le(z, 12, 8));
  const std::size_t headerSize = static_cast<std::size_t>(Le(z, 20, 8));
  const Bytes lzma = sample::Hex("03 01 01 05");  // the LZMA codec, 5 bytes of properties
  auto at = std::search(z.begin() + static_cast<long>(header), z.end(), lzma.begin(), lzma.end());
  if (at == z.end()) throw std::runtime_error("no LZMA coder in the 7z header");
  PutLe(z, static_cast<std::size_t>(at - z.begin()) + lzma.size() + 1, dict, 4);
  PutLe(z, 28, Crc32(z.data() + header, headerSize), 4);
  PutLe(z, 8, Crc32(z.data() + 12, 20), 4);
}

}  // namespace

void WriteMemoryCases(const fs::path& dir, int many, std::uint64_t runSize) {
  const Bytes com = sample::Com({}, 16);
  {
    Writer iso(dir / "MANY.ISO", ARCHIVE_FORMAT_ISO9660, nullptr);
    Writer z(dir / "MANY.7Z", ARCHIVE_FORMAT_7ZIP, nullptr);
    for (int i = 0; i < many; ++i) {
      const std::string name = "P/" + std::to_string(i) + ".COM";
      iso.Header(name, 0);  // empty: a sector each would make the image large
      z.Header(name, com.size());
      z.Data(com);
    }
  }
  {
    Writer z(dir / "DICT.7Z", ARCHIVE_FORMAT_7ZIP, nullptr, "7zip:compression=lzma1");
    z.Header("ZEROS.BIN", runSize);
    const Bytes zeros(1 << 20, 0);
    for (std::uint64_t done = 0; done < runSize; done += zeros.size())
      z.Data(runSize - done >= zeros.size() ? zeros
                                            : Bytes(static_cast<std::size_t>(runSize - done), 0));
    z.Header("LAST.EXE", LzexeProgram().size());
    z.Data(LzexeProgram());
  }
  Bytes z = ReadBytes(dir / "DICT.7Z");
  constexpr std::uint32_t kHugeDictionary = 0xF0000000u;  // 3.75 GiB
  DeclareDictionary(z, kHugeDictionary);
  sample::WriteFile(dir / "DICT.7Z", z);
}

void WriteArchive(const fs::path& out, int format,
                  const std::vector<std::pair<std::string, Bytes>>& members,
                  const char* passphrase) {
  Writer w(out, format, passphrase);
  for (const auto& [name, data] : members) {
    w.Header(name, data.size());
    w.Data(data);
  }
}

Bytes ReadBytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

const Bytes& LzexeProgram() {
  static const Bytes b = sample::CompressedCases().front().bytes;
  return b;
}

void WriteBomb(const fs::path& out, std::uint64_t size) {
  Writer w(out, ARCHIVE_FORMAT_ZIP, nullptr);
  w.Header("BOMB.EXE", size);
  const Bytes zeros(1 << 20, 0);
  for (std::uint64_t done = 0; done < size; done += zeros.size())
    w.Data(size - done >= zeros.size() ? zeros : Bytes(static_cast<std::size_t>(size - done), 0));
}

Bytes HugeClaimTar() {
  Bytes hdr(512, 0);
  auto put = [&](std::size_t off, const std::string& s) {
    std::copy(s.begin(), s.end(), hdr.begin() + static_cast<long>(off));
  };
  put(0, "HUGE.EXE");
  put(100, "0000644");
  put(108, "0000000");
  put(116, "0000000");
  put(124, "77777777777");  // 8 GiB
  put(136, "00000000000");
  hdr[156] = '0';
  put(257, "ustar");
  put(263, "00");
  std::fill(hdr.begin() + 148, hdr.begin() + 156, ' ');
  unsigned sum = 0;
  for (auto b : hdr) sum += b;
  char chk[8];
  std::snprintf(chk, sizeof chk, "%06o", sum);
  put(148, std::string(chk, 6));
  hdr[154] = 0;
  return hdr + LzexeProgram() + Bytes(2048, 0);
}

fs::path WriteChain(const fs::path& dir, int depth) {
  fs::path p = dir / "L1.ZIP";
  WriteArchive(p, ARCHIVE_FORMAT_ZIP, {{"DEEP.EXE", LzexeProgram()}});
  for (int level = 2; level <= depth; ++level) {
    const Bytes inner = ReadBytes(p);
    p = dir / ("L" + std::to_string(level) + ".ZIP");
    WriteArchive(p, ARCHIVE_FORMAT_ZIP,
                 {{"L" + std::to_string(level - 1) + ".ZIP", inner}, {"TOP.COM", sample::Com({})}});
  }
  return p;
}

fs::path WriteWide(const fs::path& dir, int width, int levels) {
  std::vector<std::pair<std::string, Bytes>> m;
  for (int i = 0; i < width; ++i) m.emplace_back("P" + std::to_string(i) + ".COM", sample::Com({}));
  fs::path p = dir / "W1.ZIP";
  WriteArchive(p, ARCHIVE_FORMAT_ZIP, m);
  for (int level = 2; level <= levels; ++level) {
    const Bytes inner = ReadBytes(p);
    m.clear();
    for (int i = 0; i < width; ++i) m.emplace_back("A" + std::to_string(i) + ".ZIP", inner);
    p = dir / ("W" + std::to_string(level) + ".ZIP");
    WriteArchive(p, ARCHIVE_FORMAT_ZIP, m);
  }
  return p;
}

void WriteAll(const fs::path& dir, std::uint64_t bombSize, int many) {
  const Bytes& prog = LzexeProgram();
  WriteArchive(dir / "PATHS.ZIP", ARCHIVE_FORMAT_ZIP,
               {{"../../EVIL.EXE", prog}, {"/tmp/ROOT.EXE", prog}, {"A/../../UP.COM", prog}});
  WriteArchive(dir / "NAMES.ZIP", ARCHIVE_FORMAT_ZIP,
               {{"\033[2J\033]0;owned\007.EXE", prog}, {"TAB\tNL\n.COM", prog}});
  WriteArchive(dir / "LOCKED.ZIP", ARCHIVE_FORMAT_ZIP,
               {{"SECRET.EXE", prog}, {"OPEN.TXT", sample::Hex("'x'")}}, "pw");

  std::vector<std::pair<std::string, Bytes>> members;
  for (const auto& c : sample::CompressedCases())
    members.emplace_back(c.file, c.bytes + Bytes(20000, 0x41));
  WriteArchive(dir / "GOOD.ZIP", ARCHIVE_FORMAT_ZIP, members);
  WriteArchive(dir / "GOOD.TAR", ARCHIVE_FORMAT_TAR_USTAR, members);
  const Bytes zip = ReadBytes(dir / "GOOD.ZIP");
  const Bytes tar = ReadBytes(dir / "GOOD.TAR");
  fs::remove(dir / "GOOD.ZIP");
  fs::remove(dir / "GOOD.TAR");
  sample::WriteFile(dir / "CUT.ZIP",
                    Bytes(zip.begin(), zip.begin() + static_cast<long>(zip.size() / 2)));
  sample::WriteFile(dir / "CUT.TAR", Bytes(tar.begin(), tar.begin() + 3000));
  // a member's local header in the middle, overwritten
  Bytes corrupt = zip;
  const Bytes sig = sample::Hex("'PK' 03 04");
  auto at = std::search(corrupt.begin() + static_cast<long>(zip.size() / 3), corrupt.end(),
                        sig.begin(), sig.end());
  if (at == corrupt.end()) throw std::runtime_error("no local header to damage");
  std::fill(at, at + 30, 0x5A);
  sample::WriteFile(dir / "BAD.ZIP", corrupt);
  sample::WriteFile(dir / "EMPTY.ZIP", {});
  sample::WriteFile(dir / "TEXT.ZIP", sample::Hex("'this is not an archive at all'"));
  sample::WriteFile(dir / "OLD.ARJ",
                    sample::Hex("60 EA 2A 00 1E 06 01 00 10 00 02") + Bytes(100, 0));

  WriteBomb(dir / "BOMB.ZIP", bombSize);
  sample::WriteFile(dir / "HUGE.TAR", HugeClaimTar());
  const fs::path nest = dir / "nest";
  fs::create_directories(nest);
  fs::rename(WriteChain(nest, 6), dir / "L6.ZIP");
  fs::rename(WriteWide(nest, 12, 3), dir / "W3.ZIP");
  fs::remove_all(nest);

  if (many > 0) {
    archive* a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
    if (archive_write_open_filename(a, (dir / "MANY.TGZ").c_str()) != ARCHIVE_OK)
      throw std::runtime_error(std::string("cannot write MANY.TGZ: ") + archive_error_string(a));
    const Bytes com = sample::Com({}, 16);
    for (int i = 0; i < many; ++i) {
      archive_entry* e = archive_entry_new();
      archive_entry_set_pathname(e, ("P/" + std::to_string(i) + ".COM").c_str());
      archive_entry_set_filetype(e, AE_IFREG);
      archive_entry_set_perm(e, 0644);
      archive_entry_set_size(e, static_cast<la_int64_t>(com.size()));
      archive_write_header(a, e);
      archive_write_data(a, com.data(), com.size());
      archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
  }
}

}  // namespace hostile
