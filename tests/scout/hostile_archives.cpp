#include "tests/scout/hostile_archives.h"

#include <archive.h>
#include <archive_entry.h>
#include <lzma.h>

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

// 7z's numbers: the leading one bits of the first byte count the bytes after it.
std::uint64_t SevenZipNumber(const Bytes& b, std::size_t& at) {
  const std::uint8_t first = b.at(at++);
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) {
    const std::uint8_t mask = static_cast<std::uint8_t>(0x80 >> i);
    if ((first & mask) == 0) return v | (std::uint64_t{first & (mask - 1u)} << (8 * i));
    v |= std::uint64_t{b.at(at++)} << (8 * i);
  }
  return v;
}

// The header libarchive encodes, decoded: its one LZMA coder's stream.
Bytes DecodedHeader(const Bytes& z, const Bytes& encoded) {
  std::size_t at = 1;  // past kEncodedHeader
  if (encoded.at(at++) != 0x06) throw std::runtime_error("unexpected 7z encoded header");
  const std::uint64_t packPos = SevenZipNumber(encoded, at);
  SevenZipNumber(encoded, at);  // one pack stream
  if (encoded.at(at++) != 0x09) throw std::runtime_error("unexpected 7z encoded header");
  const std::uint64_t packSize = SevenZipNumber(encoded, at);
  const Bytes lzma = sample::Hex("03 01 01 05");
  auto coder = std::search(encoded.begin(), encoded.end(), lzma.begin(), lzma.end());
  if (coder == encoded.end()) throw std::runtime_error("no LZMA coder for the 7z header");
  const std::uint8_t* props = &*coder + lzma.size();
  at = static_cast<std::size_t>(coder - encoded.begin()) + lzma.size() + 5;
  if (encoded.at(at++) != 0x0C) throw std::runtime_error("unexpected 7z encoded header");
  const std::uint64_t unpacked = SevenZipNumber(encoded, at);
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (lzma_properties_decode(&filters[0], nullptr, props, 5) != LZMA_OK)
    throw std::runtime_error("bad LZMA properties");
  lzma_stream strm = LZMA_STREAM_INIT;
  const lzma_ret init = lzma_raw_decoder(&strm, filters);
  free(filters[0].options);
  if (init != LZMA_OK) throw std::runtime_error("no LZMA decoder");
  Bytes out(static_cast<std::size_t>(unpacked));
  strm.next_in = z.data() + 32 + packPos;
  strm.avail_in = static_cast<std::size_t>(packSize);
  strm.next_out = out.data();
  strm.avail_out = out.size();
  const lzma_ret r = lzma_code(&strm, LZMA_FINISH);
  lzma_end(&strm);
  if ((r != LZMA_OK && r != LZMA_STREAM_END) || strm.avail_out != 0)
    throw std::runtime_error("7z header not decoded");
  return out;
}

// Makes the LZMA folders of a 7z declare the dictionary `dict`: the
// header, decoded where libarchive encoded it, is written again plainly
// at the end, with the checksums that cover it.
void DeclareDictionary(Bytes& z, std::uint32_t dict) {
  constexpr std::size_t kStartHeader = 32;
  const std::size_t header = kStartHeader + static_cast<std::size_t>(Le(z, 12, 8));
  const std::size_t headerSize = static_cast<std::size_t>(Le(z, 20, 8));
  Bytes plain(z.begin() + static_cast<long>(header),
              z.begin() + static_cast<long>(header + headerSize));
  if (plain.at(0) == 0x17) plain = DecodedHeader(z, plain);
  const Bytes lzma = sample::Hex("03 01 01 05");  // the LZMA codec, 5 bytes of properties
  bool found = false;
  for (auto at = plain.begin();
       (at = std::search(at, plain.end(), lzma.begin(), lzma.end())) != plain.end(); ++at) {
    PutLe(plain, static_cast<std::size_t>(at - plain.begin()) + lzma.size() + 1, dict, 4);
    found = true;
  }
  if (!found) throw std::runtime_error("no LZMA coder in the 7z header");
  const std::size_t at = z.size();
  z.insert(z.end(), plain.begin(), plain.end());
  PutLe(z, 12, at - kStartHeader, 8);
  PutLe(z, 20, plain.size(), 8);
  PutLe(z, 28, Crc32(plain.data(), plain.size()), 4);
  PutLe(z, 8, Crc32(z.data() + 12, 20), 4);
}

// One stream of bytes through one of libarchive's filters, in memory.
class FilteredBytes {
 public:
  explicit FilteredBytes(int (*addFilter)(archive*), const char* options = nullptr)
      : a_(archive_write_new()) {
    archive_write_set_format_raw(a_);
    addFilter(a_);
    if (options) archive_write_set_options(a_, options);
    archive_write_set_bytes_per_block(a_, 0);
    archive_write_open(a_, &out_, nullptr, Append, nullptr);
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, "data");
    archive_entry_set_filetype(e, AE_IFREG);
    archive_write_header(a_, e);
    archive_entry_free(e);
  }
  ~FilteredBytes() { archive_write_free(a_); }
  FilteredBytes(const FilteredBytes&) = delete;
  FilteredBytes& operator=(const FilteredBytes&) = delete;

  void Data(const Bytes& b) { archive_write_data(a_, b.data(), b.size()); }
  Bytes Finish() {
    archive_write_close(a_);
    return out_;
  }

 private:
  static la_ssize_t Append(archive*, void* data, const void* buf, size_t n) {
    auto* out = static_cast<Bytes*>(data);
    const auto* p = static_cast<const std::uint8_t*>(buf);
    out->insert(out->end(), p, p + n);
    return static_cast<la_ssize_t>(n);
  }

  archive* a_;
  Bytes out_;
};

// A ustar header for a regular file.
Bytes TarHeader(const std::string& name, std::uint64_t size) {
  Bytes hdr(512, 0);
  auto put = [&](std::size_t off, const std::string& v) {
    std::copy(v.begin(), v.end(), hdr.begin() + static_cast<long>(off));
  };
  char num[16];
  put(0, name);
  put(100, "0000644");
  put(108, "0000000");
  put(116, "0000000");
  std::snprintf(num, sizeof num, "%011llo", static_cast<unsigned long long>(size));
  put(124, num);
  put(136, "00000000000");
  hdr[156] = '0';
  put(257, "ustar");
  put(263, "00");
  std::fill(hdr.begin() + 148, hdr.begin() + 156, ' ');
  unsigned sum = 0;
  for (auto b : hdr) sum += b;
  std::snprintf(num, sizeof num, "%06o", sum);
  put(148, std::string(num, 6));
  hdr[154] = 0;
  return hdr;
}

// Sets the dictionary the first block of an XZ stream (one LZMA2 filter,
// as libarchive writes it) declares, and the block header's checksum.
void DeclareXzDictionary(Bytes& xz, std::uint8_t code) {
  constexpr std::size_t kStreamHeader = 12;
  const std::size_t size = (std::size_t{xz[kStreamHeader]} + 1) * 4;
  std::size_t at = kStreamHeader + 2;
  const std::uint8_t flags = xz[kStreamHeader + 1];
  for (int field : {0x40, 0x80})
    if (flags & field)
      while (xz[at++] & 0x80) {
      }
  if (xz[at] != 0x21 || xz[at + 1] != 1)
    throw std::runtime_error("no LZMA2 filter in the XZ block");
  xz[at + 2] = code;
  PutLe(xz, kStreamHeader + size - 4, Crc32(xz.data() + kStreamHeader, size - 4), 4);
}

// A ZIP's one member, as its headers declare it.
struct OneMember {
  unsigned made = 20, needs = 10;  // versions: made by, needed to extract
  unsigned flags = 0, method = 0;  // method 0: stored
  std::uint32_t crc = 0;
  Bytes packed;            // as written after the local header
  std::uint64_t size = 0;  // when unpacked
};

// A ZIP of that one member, named `name`: local header, data, directory.
Bytes ZipOfOne(const std::string& name, const OneMember& m) {
  Bytes local(30, 0), central(46, 0), end(22, 0);
  PutLe(local, 0, 0x04034B50, 4);
  PutLe(local, 4, m.needs, 2);
  PutLe(local, 6, m.flags, 2);
  PutLe(local, 8, m.method, 2);
  PutLe(local, 14, m.crc, 4);
  PutLe(local, 18, m.packed.size(), 4);
  PutLe(local, 22, m.size, 4);
  PutLe(local, 26, name.size(), 2);
  PutLe(central, 0, 0x02014B50, 4);
  PutLe(central, 4, m.made, 2);
  PutLe(central, 6, m.needs, 2);
  PutLe(central, 8, m.flags, 2);
  PutLe(central, 10, m.method, 2);
  PutLe(central, 16, m.crc, 4);
  PutLe(central, 20, m.packed.size(), 4);
  PutLe(central, 24, m.size, 4);
  PutLe(central, 28, name.size(), 2);
  const Bytes nameBytes(name.begin(), name.end());
  Bytes z = local + nameBytes + m.packed;
  const std::size_t dirAt = z.size();
  z = z + central + nameBytes;
  PutLe(end, 0, 0x06054B50, 4);
  PutLe(end, 8, 1, 2);
  PutLe(end, 10, 1, 2);
  PutLe(end, 12, z.size() - dirAt, 4);
  PutLe(end, 16, dirAt, 4);
  return z + end;
}

// A ZIP of one stored member whose name is `name`, bytes as they are.
Bytes ZipStored(const std::string& name, const Bytes& data) {
  return ZipOfOne(name,
                  {.crc = Crc32(data.data(), data.size()), .packed = data, .size = data.size()});
}

// Points every file of an ISO 9660 image's trees at the whole image.
void CoverWholeImage(Bytes& iso) {
  constexpr std::size_t kSector = 2048;
  for (std::size_t vd = 16 * kSector; vd + kSector <= iso.size(); vd += kSector) {
    if (iso[vd] == 255) break;
    if (iso[vd] != 1 && iso[vd] != 2) continue;
    const std::size_t root = static_cast<std::size_t>(Le(iso, vd + 156 + 2, 4)) * kSector;
    const std::size_t rootSize = static_cast<std::size_t>(Le(iso, vd + 156 + 10, 4));
    for (std::size_t at = root; at < root + rootSize && at + 34 <= iso.size();) {
      const std::size_t len = iso[at];
      if (len == 0) {
        at = (at / kSector + 1) * kSector;
        continue;
      }
      if (!(iso[at + 25] & 0x02)) {
        const std::uint64_t size = iso.size();
        for (int i = 0; i < 4; ++i) {
          iso[at + 2 + static_cast<std::size_t>(i)] = 0;
          iso[at + 6 + static_cast<std::size_t>(i)] = 0;
          iso[at + 10 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (8 * i));
          iso[at + 17 - static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (8 * i));
        }
      }
      at += len;
    }
  }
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
  WriteIssueCases(dir, runSize);
}

void WriteIssueCases(const fs::path& dir, std::uint64_t runSize) {
  const Bytes zeros(1 << 20, 0);
  {
    // a tar.xz whose block declares a 4 GiB dictionary, and fills it
    FilteredBytes xz(archive_write_add_filter_xz, "xz:compression-level=0");
    xz.Data(TarHeader("ZEROS.BIN", runSize));
    for (std::uint64_t done = 0; done < runSize; done += zeros.size()) xz.Data(zeros);
    xz.Data(TarHeader("LAST.EXE", LzexeProgram().size()));
    Bytes last = LzexeProgram();
    last.resize((last.size() + 511) / 512 * 512 + 1024, 0);
    xz.Data(last);
    Bytes out = xz.Finish();
    DeclareXzDictionary(out, 40);
    sample::WriteFile(dir / "DICT.TXZ", out);
  }
  {
    // 16 GiB of members in a bzip2 stream of some 100 KB: one stream of
    // 64 MiB of zeros, given again and again (bzip2 streams may follow
    // one another)
    FilteredBytes run(archive_write_add_filter_bzip2);
    for (int i = 0; i < 64; ++i) run.Data(zeros);
    const Bytes block = run.Finish();
    auto piece = [](const Bytes& b) {
      FilteredBytes f(archive_write_add_filter_bzip2);
      f.Data(b);
      return f.Finish();
    };
    constexpr int kMembers = 16, kRunsPerMember = 16;  // 1 GiB each
    Bytes out;
    for (int m = 0; m < kMembers; ++m) {
      out = out + piece(TarHeader("DATA" + std::to_string(m) + ".EXE", 1ull << 30));
      for (int r = 0; r < kRunsPerMember; ++r) out = out + block;
    }
    out = out + piece(Bytes(1024, 0));
    sample::WriteFile(dir / "SKIPPED.TBZ", out);
  }
  // an ISO image of `many` entries inside a ZIP, too large to be held
  WriteArchive(dir / "ISO.ZIP", ARCHIVE_FORMAT_ZIP, {{"MANY.ISO", ReadBytes(dir / "MANY.ISO")}});
  {
    // a ZIP of 16 000 programs, to be linked many times in one folder
    Writer w(dir / "PROGS.ZIP", ARCHIVE_FORMAT_ZIP, nullptr);
    const Bytes com = sample::Com({}, 64);
    for (int i = 0; i < 16000; ++i) {
      w.Header("P" + std::to_string(i) + ".COM", com.size());
      w.Data(com);
    }
  }
  WriteNulName(dir / "NUL.ZIP");
  WriteSelfCovering(dir / "SELF.ISO");
  WriteLzmaMember(dir / "LZMA.ZIP", 64ull << 20);
}

void WriteLzmaMember(const fs::path& out, std::uint64_t size) {
  // an MZ stub whose newer header would lie 15 MiB in: the verdict reads
  // that far, and the decoder writes as much of its dictionary
  Bytes data(static_cast<std::size_t>(size), 0);
  const Bytes stub = sample::StubWith("PE");
  std::copy(stub.begin(), stub.begin() + 0x40, data.begin());
  PutLe(data, 0x3C, 15u << 20, 4);
  lzma_options_lzma opt{};
  lzma_lzma_preset(&opt, 0);
  opt.dict_size = 1u << 20;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&strm, filters) != LZMA_OK) throw std::runtime_error("no LZMA encoder");
  Bytes packed(data.size() / 8 + 65536);
  strm.next_in = data.data();
  strm.avail_in = data.size();
  strm.next_out = packed.data();
  strm.avail_out = packed.size();
  const lzma_ret r = lzma_code(&strm, LZMA_FINISH);
  packed.resize(packed.size() - strm.avail_out);
  lzma_end(&strm);
  if (r != LZMA_STREAM_END) throw std::runtime_error("LZMA encoding failed");
  // ZIP's LZMA: a version, the size of the properties, the properties
  // (here declaring 3.75 GiB), then the stream with its end marker
  Bytes props(5);
  lzma_properties_encode(&filters[0], props.data());
  PutLe(props, 1, 0xF0000000u, 4);
  const Bytes payload = sample::Hex("09 14 05 00") + props + packed;
  constexpr unsigned kLzma = 14, kEndMarker = 0x0002;
  const OneMember member{.made = 63,
                         .needs = 63,
                         .flags = kEndMarker,
                         .method = kLzma,
                         .packed = payload,
                         .size = data.size()};
  sample::WriteFile(out, ZipOfOne("DEEP.EXE", member));
}

void WriteNulName(const fs::path& out) {
  sample::WriteFile(out, ZipStored(std::string("abc\0def.EXE", 11), LzexeProgram()));
}

void WriteSelfCovering(const fs::path& out) {
  {
    Writer iso(out, ARCHIVE_FORMAT_ISO9660, nullptr);
    for (int i = 0; i < 16; ++i) {
      iso.Header("A" + std::to_string(i) + ".ISO", 2048);
      iso.Data(Bytes(2048, 0));
    }
  }
  Bytes iso = ReadBytes(out);
  CoverWholeImage(iso);
  sample::WriteFile(out, iso);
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
  // a 7z whose start header puts its header 3.3 GiB long past its end
  sample::WriteFile(dir / "FAR.7Z",
                    sample::Hex("'7z' BC AF 27 1C 00 04 00 00 00 00"
                                " 95 00 00 00 00 00 00 00 20 00 00 D5 00 00 00 00") +
                        Bytes(200, 0xEC));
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
