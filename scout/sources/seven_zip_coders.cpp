#include "scout/sources/seven_zip_coders.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "scout/sources/archive_library.h"

namespace scout {

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::size_t kSignatureHeader = 32;
constexpr std::uint64_t kMostHeaderBytes = 16 * kMiB;  // read or decoded
constexpr std::uint64_t kMostFolders = 1u << 20;
constexpr std::uint64_t kMostCoders = 64;

enum Id : std::uint8_t {
  kEnd = 0x00,
  kHeader = 0x01,
  kArchiveProperties = 0x02,
  kAdditionalStreamsInfo = 0x03,
  kMainStreamsInfo = 0x04,
  kPackInfo = 0x06,
  kUnpackInfo = 0x07,
  kSubStreamsInfo = 0x08,
  kSize = 0x09,
  kCrc = 0x0A,
  kFolder = 0x0B,
  kCodersUnpackSize = 0x0C,
  kNumUnpackStream = 0x0D,
  kFilesInfo = 0x05,
  kEncodedHeader = 0x17,
};

struct Coder {
  std::vector<std::uint8_t> id;
  std::vector<std::uint8_t> props;
  std::uint64_t outs = 1;
};

struct Folder {
  std::vector<Coder> coders;
  std::vector<std::uint64_t> unpackSizes;  // one per out stream of all coders
};

struct StreamsInfo {
  std::uint64_t packPos = 0;
  std::vector<std::uint64_t> packSizes;
  std::vector<Folder> folders;
  bool subStreamsFollow = false;  // the reader stands at its SubStreamsInfo
  std::string refusal;            // a count libarchive would allocate for, refused
};

// Reads the header's fields; any read past the end makes it !ok.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> b) : b_(b) {}

  bool Ok() const { return ok_; }
  std::size_t Size() const { return b_.size(); }

  std::uint8_t Byte() {
    if (at_ >= b_.size()) {
      ok_ = false;
      return 0;
    }
    return b_[at_++];
  }

  // 7z's numbers: the leading one bits of the first byte count the bytes after it
  std::uint64_t Number() {
    const std::uint8_t first = Byte();
    std::uint8_t mask = 0x80;
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) {
      if ((first & mask) == 0) return v | (std::uint64_t{first & (mask - 1u)} << (8 * i));
      v |= std::uint64_t{Byte()} << (8 * i);
      mask >>= 1;
    }
    return v;
  }

  std::vector<std::uint8_t> Bytes(std::uint64_t n) {
    if (n > b_.size() - at_) {
      ok_ = false;
      return {};
    }
    std::vector<std::uint8_t> v(b_.begin() + static_cast<std::ptrdiff_t>(at_),
                                b_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
    at_ += static_cast<std::size_t>(n);
    return v;
  }

  void Skip(std::uint64_t n) {
    if (n > b_.size() - at_) {
      ok_ = false;
      return;
    }
    at_ += static_cast<std::size_t>(n);
  }

  void Digests(std::uint64_t n) {
    std::uint64_t defined = n;
    if (Byte() == 0) {
      defined = 0;
      for (std::uint64_t i = 0; i < (n + 7) / 8 && ok_; ++i)
        defined += static_cast<std::uint64_t>(__builtin_popcount(Byte()));
    }
    Skip(defined * 4);
  }

 private:
  std::span<const std::uint8_t> b_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

bool ReadFolder(Reader& r, Folder& f) {
  const std::uint64_t coders = r.Number();
  if (!r.Ok() || coders == 0 || coders > kMostCoders) return false;
  std::uint64_t ins = 0, outs = 0;
  for (std::uint64_t i = 0; i < coders; ++i) {
    const std::uint8_t flags = r.Byte();
    Coder c;
    c.id = r.Bytes(flags & 0x0F);
    std::uint64_t in = 1;
    if (flags & 0x10) {
      in = r.Number();
      c.outs = r.Number();
    }
    if (flags & 0x20) c.props = r.Bytes(r.Number());
    if (!r.Ok() || in > kMostCoders || c.outs > kMostCoders) return false;
    ins += in;
    outs += c.outs;
    f.coders.push_back(std::move(c));
  }
  if (outs == 0) return false;
  for (std::uint64_t i = 0; i + 1 < outs; ++i) {  // bind pairs
    r.Number();
    r.Number();
  }
  if (ins < outs - 1) return false;
  const std::uint64_t packed = ins - (outs - 1);
  if (packed > 1)
    for (std::uint64_t i = 0; i < packed; ++i) r.Number();
  f.unpackSizes.resize(static_cast<std::size_t>(outs));
  return r.Ok();
}

// libarchive allocates for each pack stream, folder, stream and file a
// header declares before it reads them, so a count past what the header's
// bytes can hold (each takes at least one) is refused, as is one past what
// this reads.
std::string TooMany(std::uint64_t n, const char* what, std::size_t headerBytes) {
  return std::string("7z header declares ") + std::to_string(n) + " " + what + ", more than its " +
         std::to_string(headerBytes) + " bytes hold";
}

// Takes `n` of `what` from a header of `r`'s size: false, with the
// refusal, for a count no header of that size can hold.
bool Countable(const Reader& r, std::uint64_t n, const char* what, StreamsInfo& s) {
  if (n > r.Size())
    s.refusal = TooMany(n, what, r.Size());
  else if (n > kMostFolders)
    s.refusal = std::string("7z header declares ") + std::to_string(n) + " " + what +
                ", more than the " + std::to_string(kMostFolders) + " read";
  return s.refusal.empty();
}

bool ReadPackInfo(Reader& r, StreamsInfo& s) {
  s.packPos = r.Number();
  const std::uint64_t n = r.Number();
  if (!Countable(r, n, "pack streams", s)) return false;
  for (std::uint64_t id = r.Number(); r.Ok() && id != kEnd; id = r.Number()) {
    if (id == kSize) {
      s.packSizes.resize(static_cast<std::size_t>(n));
      for (auto& size : s.packSizes) size = r.Number();
    } else if (id == kCrc) {
      r.Digests(n);
    } else {
      return false;
    }
  }
  return true;
}

bool ReadUnpackInfo(Reader& r, StreamsInfo& s) {
  if (r.Number() != kFolder) return false;
  const std::uint64_t n = r.Number();
  if (!Countable(r, n, "folders", s)) return false;
  if (r.Byte() != 0) return false;  // folders kept elsewhere: none such
  s.folders.resize(static_cast<std::size_t>(n));
  for (auto& f : s.folders)
    if (!ReadFolder(r, f)) return false;
  if (r.Number() != kCodersUnpackSize) return false;
  for (auto& f : s.folders)
    for (auto& size : f.unpackSizes) size = r.Number();
  for (std::uint64_t id = r.Number(); r.Ok() && id != kEnd; id = r.Number()) {
    if (id != kCrc) return false;
    r.Digests(n);
  }
  return true;
}

bool ReadStreamsInfo(Reader& r, StreamsInfo& s) {
  while (r.Ok()) {
    switch (r.Number()) {
      case kSubStreamsInfo:  // what follows does not concern the coders
        s.subStreamsFollow = true;
        return r.Ok();
      case kEnd:
        return r.Ok();
      case kPackInfo:
        if (!ReadPackInfo(r, s)) return false;
        break;
      case kUnpackInfo:
        if (!ReadUnpackInfo(r, s)) return false;
        break;
      default:
        return false;
    }
  }
  return false;
}

bool IdIs(const Coder& c, std::initializer_list<std::uint8_t> id) {
  return std::equal(c.id.begin(), c.id.end(), id.begin(), id.end());
}

std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

std::string Refusal(const char* what, std::uint64_t bytes, std::uint64_t limit) {
  return std::string(what) + " of " + std::to_string(bytes / kMiB) + " MiB exceeds the limit of " +
         std::to_string(limit / kMiB) + " MiB";
}

// Weighs each folder's coders; the first over the limit is the refusal.
void Weigh(const std::vector<Folder>& folders, std::uint64_t limit, CoderMemory& m) {
  for (const Folder& f : folders) {
    std::size_t out = 0;
    for (const Coder& c : f.coders) {
      const std::uint64_t written = out < f.unpackSizes.size() ? f.unpackSizes[out] : 0;
      out += static_cast<std::size_t>(c.outs);
      std::uint64_t declared = 0;
      const char* what = "dictionary";
      if (IdIs(c, {0x03, 0x01, 0x01}) && c.props.size() >= 5) {
        declared = Le32(c.props.data() + 1);
      } else if (IdIs(c, {0x21}) && !c.props.empty()) {
        const unsigned d = c.props[0];
        declared = d >= 40 ? 0xFFFFFFFFull : std::uint64_t{2u | (d & 1u)} << (d / 2 + 11);
      } else if (IdIs(c, {0x03, 0x04, 0x01}) && c.props.size() >= 5) {
        declared = Le32(c.props.data() + 1);
        what = "PPMd model";
        m.need = std::max(m.need, declared);  // the model grows whatever the output
        if (declared > limit && m.refusal.empty()) m.refusal = Refusal(what, declared, limit);
        continue;
      } else {
        continue;
      }
      const std::uint64_t used = std::min(declared, written);
      m.need = std::max(m.need, used);
      if (used > limit && m.refusal.empty()) m.refusal = Refusal(what, declared, limit);
    }
  }
}

// Decodes an encoded header whose one coder is LZMA or LZMA2.
std::optional<std::vector<std::uint8_t>> DecodeHeader(const Source& src, const StreamsInfo& s) {
  if (s.folders.size() != 1 || s.packSizes.size() != 1) return std::nullopt;
  const Folder& f = s.folders[0];
  if (f.coders.size() != 1 || f.unpackSizes.size() != 1) return std::nullopt;
  const Coder& c = f.coders[0];
  const std::uint64_t outSize = f.unpackSizes[0], inSize = s.packSizes[0];
  if (outSize > kMostHeaderBytes || inSize > kMostHeaderBytes) return std::nullopt;
  lzma_filter filters[2] = {{LZMA_VLI_UNKNOWN, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (IdIs(c, {0x03, 0x01, 0x01}))
    filters[0].id = LZMA_FILTER_LZMA1;
  else if (IdIs(c, {0x21}))
    filters[0].id = LZMA_FILTER_LZMA2;
  else
    return std::nullopt;
  if (ArchiveLib().lzmaPropertiesDecode(&filters[0], nullptr, c.props.data(), c.props.size()) !=
      LZMA_OK)
    return std::nullopt;
  // a dictionary larger than the header is never filled: not allocated either
  auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
  options->dict_size = static_cast<std::uint32_t>(
      std::clamp<std::uint64_t>(outSize, LZMA_DICT_SIZE_MIN, options->dict_size));
  std::vector<std::uint8_t> in(static_cast<std::size_t>(inSize));
  std::vector<std::uint8_t> out(static_cast<std::size_t>(outSize));
  const bool read = src.Read(kSignatureHeader + s.packPos, in) == static_cast<long long>(in.size());
  lzma_stream strm = LZMA_STREAM_INIT;
  bool ok = read && ArchiveLib().lzmaRawDecoder(&strm, filters) == LZMA_OK;
  free(filters[0].options);
  if (ok) {
    strm.next_in = in.data();
    strm.avail_in = in.size();
    strm.next_out = out.data();
    strm.avail_out = out.size();
    const lzma_ret r = ArchiveLib().lzmaCode(&strm, LZMA_FINISH);
    ok = (r == LZMA_OK || r == LZMA_STREAM_END) && strm.avail_out == 0;
  }
  ArchiveLib().lzmaEnd(&strm);
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace

bool IsSevenZip(std::span<const std::uint8_t> head) {
  static constexpr std::uint8_t kMagic[] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
  return head.size() >= sizeof kMagic && std::equal(kMagic, kMagic + sizeof kMagic, head.begin());
}

// The counts of streams and files a header declares: libarchive allocates
// for each before it reads them, so a count past what the header's bytes
// can hold (each stream and file takes at least one) is refused here.
// Returns the refusal, "" when the counts fit or the header ends first.
std::string CountsPastTheHeader(Reader& r, const StreamsInfo& s, std::size_t headerBytes) {
  auto tooMany = [&](std::uint64_t n, const char* what) { return TooMany(n, what, headerBytes); };
  std::uint64_t streams = s.folders.size();
  if (s.subStreamsFollow) {
    std::vector<std::uint64_t> perFolder(s.folders.size(), 1);
    for (std::uint64_t id = r.Number(); r.Ok() && id != kEnd; id = r.Number()) {
      if (id == kNumUnpackStream) {
        streams = 0;
        for (auto& n : perFolder) {
          n = r.Number();
          if (n > headerBytes || streams + n > headerBytes) return tooMany(streams + n, "streams");
          streams += n;
        }
      } else if (id == kSize) {
        for (std::uint64_t n : perFolder)
          for (std::uint64_t i = 1; i < n && r.Ok(); ++i) r.Number();
      } else if (id == kCrc) {
        r.Digests(streams);
      } else {
        return "";
      }
    }
    if (!r.Ok() || r.Number() != kEnd) return "";  // the end of the MainStreamsInfo
  }
  if (r.Ok() && r.Number() == kFilesInfo) {
    const std::uint64_t files = r.Number();
    if (files > headerBytes) return tooMany(files, "files");
  }
  return "";
}

namespace {

// The archive's header, where its signature header says it is; nothing
// when it says something impossible.
// The header the start header points at; none where there is none to
// weigh.  A header said to lie past the end of the archive is refused in
// `refusal`: libarchive takes room for all of it (up to 256 MiB at once)
// before it finds the archive malformed.
std::optional<std::vector<std::uint8_t>> HeaderBytes(const Source& src, std::string& refusal) {
  std::uint8_t sig[kSignatureHeader];
  if (src.Read(0, sig) != static_cast<long long>(sizeof sig) || !IsSevenZip(sig))
    return std::nullopt;
  std::uint64_t off = 0, size = 0;
  for (int i = 7; i >= 0; --i) {
    off = off << 8 | sig[12 + i];
    size = size << 8 | sig[20 + i];
  }
  if (size == 0) return std::nullopt;  // an empty archive
  if (off > src.Size() || size > src.Size() - std::min(src.Size(), kSignatureHeader + off)) {
    refusal = "header past the end of the archive";
    return std::nullopt;
  }
  if (size > kMostHeaderBytes) return std::nullopt;
  std::vector<std::uint8_t> header(static_cast<std::size_t>(size));
  if (src.Read(kSignatureHeader + off, header) != static_cast<long long>(size)) return std::nullopt;
  return header;
}

// The parts of a plain header, after its id, up to the main streams.
void WeighHeader(Reader& r, std::size_t headerBytes, std::uint64_t limit, CoderMemory& m) {
  for (std::uint64_t part = r.Number(); r.Ok() && part != kEnd; part = r.Number()) {
    if (part == kArchiveProperties) {
      for (std::uint64_t t = r.Number(); r.Ok() && t != kEnd; t = r.Number()) r.Skip(r.Number());
    } else if (part == kAdditionalStreamsInfo || part == kMainStreamsInfo) {
      StreamsInfo s;
      const bool read = ReadStreamsInfo(r, s);
      if (m.refusal.empty()) m.refusal = s.refusal;
      Weigh(s.folders, limit, m);
      if (read && part == kMainStreamsInfo && m.refusal.empty())
        m.refusal = CountsPastTheHeader(r, s, headerBytes);
      if (!read || part == kMainStreamsInfo) return;
    } else if (part == kFilesInfo) {
      const std::uint64_t files = r.Number();
      if (r.Ok() && files > headerBytes) m.refusal = TooMany(files, "files", headerBytes);
      return;
    } else {
      return;
    }
  }
}

}  // namespace

CoderMemory SevenZipCoderMemory(const Source& src, std::uint64_t limit) {
  CoderMemory m;
  std::optional<std::vector<std::uint8_t>> header = HeaderBytes(src, m.refusal);
  if (!header) return m;
  // an encoded header is decoded by a coder of its own, weighed first
  for (int round = 0; round < 4; ++round) {
    Reader r(*header);
    const std::uint64_t id = r.Number();
    if (id == kEncodedHeader) {
      StreamsInfo s;
      if (!ReadStreamsInfo(r, s)) {
        m.refusal = s.refusal;
        return m;
      }
      Weigh(s.folders, limit, m);
      if (!m.refusal.empty()) return m;
      auto decoded = DecodeHeader(src, s);
      if (!decoded) return m;
      header = std::move(*decoded);
      continue;
    }
    if (id == kHeader) WeighHeader(r, header->size(), limit, m);
    return m;
  }
  return m;
}

}  // namespace scout
