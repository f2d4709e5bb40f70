#include "scout/detect/signatures.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "scout/detect/family.h"

namespace scout {

namespace {

struct PackerInfo {
  Packer packer;
  const char* name;
  char letter;  // /C suboption, 0 when there is none
};

constexpr std::array<PackerInfo, kPackerCount> kPackers{{
    {Packer::None, "", 0},
    {Packer::Lzexe, "LZEXE", 'L'},
    {Packer::Pklite, "PKLITE", 'P'},
    {Packer::Diet, "DIET", 'D'},
    {Packer::Executrix, "execUtrix", 'U'},
    {Packer::Lexem, "leXem", 'X'},
    {Packer::Shrink, "SHRINK", 'S'},
    {Packer::Axe, "AXE", 'A'},
    {Packer::Tinyprog, "TINYPROG", 'T'},
    {Packer::Exepack, "EXEPACK", 'E'},
    {Packer::Wwpack, "WWPACK", 0},
    {Packer::Upx, "UPX", 0},
    {Packer::Apack, "aPACK", 0},
    {Packer::Pmodew, "PMODE/W", 0},
    {Packer::Rnc, "RNC ProPack", 0},
    {Packer::Dos32a, "DOS/32A", 0},
    {Packer::Petite, "Petite", 0},
    {Packer::Fsg, "FSG", 0},
    {Packer::Aspack, "ASPack", 0},
    {Packer::Mew, "MEW", 0},
    {Packer::Upack, "Upack", 0},
    {Packer::Pespin, "PESpin", 0},
    {Packer::Nspack, "NsPack", 0},
    {Packer::Mpress, "MPRESS", 0},
    {Packer::Pecompact, "PECompact", 0},
    {Packer::Kkrunchy, "kkrunchy", 0},
    {Packer::Crinkler, "Crinkler", 0},
    {Packer::Unidentified, "not identified", 0},  // the totals line under "compressed"
}};

using T = Target;
using A = Anchor;

// Self-extracting archives.  Sources: the archivers' published header
// layouts (ZIP local header "PK\3\4", ARJ's 60 EA, RAR's "Rar!", LHA's
// "-lh?-" method at offset 2, ZOO's "ZOO "), the "RJSX" and "RSFX" marks
// the ARJ and RAR extractors write at 0x1C, and the banners the LHarc,
// LHA, LArc and ARX extractors start with.
const SfxMark kSfxTable[] = {
    {"LHarc", T::AnyDos, A::Image, 0, 48, "'LHarc' 27 's SFX'"},
    {"LHarc", T::AnyDos, A::Image, 0, 48, "' $LHarc'"},
    {"LHA", T::AnyDos, A::Image, 0, 48, "'LHA' 27 's SFX'"},
    {"LHA", T::AnyDos, A::Image, 0, 48, "'LHa' 27 's SFX'"},
    {"LArc", T::AnyDos, A::Image, 0, 48, "'SFX by LARC'"},
    {"ARX", T::AnyDos, A::Image, 0, 48, "' $ARX'"},
    // the extractor alone (RAR's SFX module, ARJ's tools packed the same
    // way) carries the mark too: only an archive after it makes an archive
    {"ARJ", T::DosExe, A::Header, 0x1C, 0, "'RJSX'", true},
    {"RAR", T::DosExe, A::Header, 0x1C, 0, "'RSFX'", true},
    {"ZIP", T::DosExe, A::Overlay, 0, 0, "'PK' 03 04"},
    {"ARJ", T::DosExe, A::Overlay, 0, 0, "60 EA ?? ?? ?? ?? ?? ?? ?? ?? 02"},
    {"RAR", T::DosExe, A::Overlay, 0, 0, "'Rar!' 1A 07"},
    {"LHA", T::DosExe, A::Overlay, 2, 0, "'-l' ?? ?? '-'"},
    {"ZOO", T::DosExe, A::Overlay, 0, 0, "'ZOO '"},
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::uint16_t Le16(const Image& img, std::uint64_t off, bool& ok) {
  int lo = img.At(off), hi = img.At(off + 1);
  if (lo < 0 || hi < 0) {
    ok = false;
    return 0;
  }
  return static_cast<std::uint16_t>(lo | (hi << 8));
}

bool LooksLikeVersion(std::span<const std::uint8_t> s) {
  // "d.dd" as UPX writes it
  return s.size() == 4 && std::isdigit(s[0]) && s[1] == '.' && std::isdigit(s[2]) &&
         std::isdigit(s[3]);
}

}  // namespace

std::string_view PackerName(Packer p) { return kPackers[static_cast<std::size_t>(p)].name; }

char PackerLetter(Packer p) { return kPackers[static_cast<std::size_t>(p)].letter; }

Packer PackerFromLetter(char c) {
  c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const auto& info : kPackers)
    if (info.letter != 0 && info.letter == c) return info.packer;
  return Packer::None;
}

std::span<const Signature> SignatureTable() {
  // every family's rules in one table, in the order the families are
  // tried, each marked with its family's packer
  static const std::vector<Signature> table = [] {
    std::vector<Signature> t;
    for (const Family* f : DosFamilies())
      for (Signature rule : f->rules) {
        rule.packer = f->packer;
        t.push_back(rule);
      }
    return t;
  }();
  return table;
}

std::span<const SfxMark> SfxTable() { return kSfxTable; }

std::int64_t FindText(std::span<const std::uint8_t> bytes, std::string_view text) {
  if (text.empty() || bytes.size() < text.size()) return -1;
  const std::uint8_t* const begin = bytes.data();
  const std::uint8_t* const last = begin + (bytes.size() - text.size());
  const auto first = static_cast<unsigned char>(text[0]);
  for (const std::uint8_t* p = begin; p <= last; ++p) {
    p = static_cast<const std::uint8_t*>(
        std::memchr(p, first, static_cast<std::size_t>(last - p) + 1));
    if (p == nullptr) return -1;
    // the second byte inline: most places that hold the first differ
    // there, where a call to memcmp would cost more than the test
    if (text.size() >= 2 && p[1] != static_cast<unsigned char>(text[1])) continue;
    if (std::memcmp(p + 1, text.data() + 1, text.size() - 1) == 0) return p - begin;
  }
  return -1;
}

Pattern::Pattern(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == ' ') {
      ++i;
    } else if (c == '\'') {
      std::size_t end = text.find('\'', i + 1);
      if (end == std::string_view::npos)
        throw std::invalid_argument("unterminated text in pattern");
      for (std::size_t k = i + 1; k < end; ++k) ops_.push_back(static_cast<std::uint8_t>(text[k]));
      i = end + 1;
    } else if (text.substr(i, 3) == "J16") {
      ops_.push_back(kJump16);
      i += 3;
    } else if (text.substr(i, 2) == "J8") {
      ops_.push_back(kJump8);
      i += 2;
    } else if (text.substr(i, 2) == "??") {
      ops_.push_back(kAny);
      i += 2;
    } else if (i + 1 < text.size() && HexDigit(text[i]) >= 0 && HexDigit(text[i + 1]) >= 0) {
      ops_.push_back(static_cast<std::int16_t>(HexDigit(text[i]) * 16 + HexDigit(text[i + 1])));
      i += 2;
    } else {
      throw std::invalid_argument("bad token in pattern: " + std::string(text.substr(i)));
    }
  }
  if (ops_.empty()) throw std::invalid_argument("empty pattern");
  jumps_ = std::any_of(ops_.begin(), ops_.end(),
                       [](std::int16_t op) { return op == kJump8 || op == kJump16; });
  for (const std::int16_t op : ops_) {
    if (op < 0) break;
    prefix_.push_back(static_cast<std::uint8_t>(op));
  }
  for (std::size_t k = 1; k < ops_.size() && ops_[k] != kJump8 && ops_[k] != kJump16; ++k) {
    if (ops_[k] >= 0) {
      key_ = {static_cast<int>(k), static_cast<std::uint8_t>(ops_[k])};
      break;
    }
  }
}

namespace {

// The bytes that file offset `off` and the `len` after it have in the
// head or the entry window, the buffer Image::At takes each of them from;
// empty when they are not all in one of the two.
std::span<const std::uint8_t> ReadRun(const Image& img, std::uint64_t off, std::size_t len) {
  if (off < img.head.size())
    return len <= img.head.size() - off ? img.head.subspan(off, len)
                                        : std::span<const std::uint8_t>{};
  if (off >= img.winStart && off - img.winStart <= img.win.size() &&
      len <= img.win.size() - (off - img.winStart))
    return img.win.subspan(off - img.winStart, len);
  return {};
}

}  // namespace

bool Pattern::MatchAt(const Image& img, std::int64_t off) const {
  if (off < 0) return false;
  // a pattern without jumps whose bytes lie in one buffer: compared there
  if (const auto all = jumps_ ? std::span<const std::uint8_t>{}
                              : ReadRun(img, static_cast<std::uint64_t>(off), ops_.size());
      !all.empty()) {
    for (std::size_t k = 0; k < all.size(); ++k)
      if (ops_[k] >= 0 && all[k] != ops_[k]) return false;
    return true;
  }
  std::int64_t pos = off;
  auto op = ops_.begin();
  // the literal bytes it starts with compared at once where they lie in
  // one buffer, the rest byte by byte
  if (const auto run = ReadRun(img, static_cast<std::uint64_t>(off), prefix_.size());
      !run.empty()) {
    for (std::size_t k = 0; k < run.size(); ++k)
      if (run[k] != prefix_[k]) return false;
    pos += static_cast<std::int64_t>(prefix_.size());
    op += static_cast<std::ptrdiff_t>(prefix_.size());
  }
  for (; op != ops_.end(); ++op) {
    if (pos < 0) return false;
    const auto upos = static_cast<std::uint64_t>(pos);
    if (*op >= 0) {
      if (img.At(upos) != *op) return false;
      ++pos;
    } else if (*op == kAny) {
      if (img.At(upos) < 0) return false;
      ++pos;
    } else if (*op == kJump8) {
      int b = img.At(upos);
      if (b < 0) return false;
      pos += 1 + static_cast<std::int8_t>(b);
    } else {  // kJump16
      bool ok = true;
      std::uint16_t rel = Le16(img, upos, ok);
      if (!ok) return false;
      pos += 2 + static_cast<std::int16_t>(rel);
    }
  }
  return true;
}

// Where off sits in the bytes read: the buffer and its file offset, as
// Image::At looks (head first).
static std::span<const std::uint8_t> BufferAt(const Image& img, std::uint64_t off,
                                              std::uint64_t& start) {
  if (off < img.head.size()) return start = 0, img.head;
  if (off >= img.winStart && off - img.winStart < img.win.size())
    return start = img.winStart, img.win;
  if (off >= img.tailStart && off - img.tailStart < img.tail.size())
    return start = img.tailStart, img.tail;
  return {};
}

// The first file offset past `off` where bytes read begin, for an `off`
// in none of them; past every search when there is none.
static std::int64_t NextRead(const Image& img, std::uint64_t off) {
  std::uint64_t next = std::numeric_limits<std::int64_t>::max();
  for (const auto& [start, bytes] :
       {std::pair{std::uint64_t{0}, img.head}, std::pair{img.winStart, img.win},
        std::pair{img.tailStart, img.tail}})
    if (!bytes.empty() && start > off) next = std::min(next, start);
  return static_cast<std::int64_t>(next);
}

std::int64_t Pattern::Search(const Image& img, std::int64_t from, int span) const {
  const std::int64_t last = from + span;
  if (ops_.empty() || ops_[0] < 0) {
    for (std::int64_t off = from; off <= last; ++off)
      if (MatchAt(img, off)) return off;
    return -1;
  }
  // A literal first byte: memchr finds the places worth trying, which
  // makes the long searches for text marks cheap.
  const auto first = static_cast<unsigned char>(ops_[0]);
  for (std::int64_t off = std::max<std::int64_t>(from, 0); off <= last;) {
    std::uint64_t start = 0;
    const auto buf = BufferAt(img, static_cast<std::uint64_t>(off), start);
    if (buf.empty()) {  // not read: no match can start before the next bytes read
      off = NextRead(img, static_cast<std::uint64_t>(off));
      continue;
    }
    const std::uint64_t in = static_cast<std::uint64_t>(off) - start;
    const std::uint64_t run =
        std::min<std::uint64_t>(buf.size() - in, static_cast<std::uint64_t>(last - off) + 1);
    const void* hit = std::memchr(buf.data() + in, first, run);
    if (!hit) {
      off += static_cast<std::int64_t>(run);
      continue;
    }
    off += static_cast<const std::uint8_t*>(hit) - (buf.data() + in);
    if (MatchAt(img, off)) return off;
    ++off;
  }
  return -1;
}

VersionInfo PkliteHeaderVersion(const Image& img, std::int64_t) {
  // word at 0x1C: bits 0-11 version (major in bits 8-11), 0x1000 extra
  // compression, 0x2000 the large model (the loader for big images).  PKLITE's releases run
  // from 1.00 to 2.x; another word there is not PKLITE's.
  bool ok = true;
  std::uint16_t w = Le16(img, 0x1C, ok);
  const unsigned major = (w >> 8) & 0x0Fu, minor = w & 0xFFu;
  if (!ok || major < 1 || major > 2 || minor > 99) return {};
  // "1.15": one digit before the point, two after
  VersionInfo v{{static_cast<char>('0' + major), '.', static_cast<char>('0' + minor / 10),
                 static_cast<char>('0' + minor % 10)},
                "",
                false};
  constexpr unsigned kExtra = 0x1000, kLarge = 0x2000;
  if (w & kLarge) v.note = "large";
  if (w & kExtra) v.note += v.note.empty() ? "extra compression" : ", extra compression";
  return v;
}

VersionInfo ExepackLoaderVariant(const Image& img, std::int64_t) {
  // LINK /EXEPACK and EXEPACK.EXE of many releases share each of a few
  // loaders; a release number would claim more than the file says.  The
  // loader's length, up to the error message it ends with, tells which
  // one it is (236, 255, 261 or 268 bytes in the programs seen).
  constexpr int kSearch = 400;
  static const Pattern message("'Packed file is corrupt'");
  const auto entry = static_cast<std::int64_t>(img.entry);
  const std::int64_t at = message.Search(img, entry, kSearch);
  if (at < 0) return {};
  return {"", std::to_string(at - entry) + "-byte loader", false};
}

std::string UpxReleaseRange(int headerVersion) {
  // The version byte of the pack header changes only when the header
  // does; each stands for a run of releases.
  if (headerVersion <= 9) return "0.7x or earlier";
  switch (headerVersion) {
    case 10:
      return "0.8x-0.9x";
    case 11:
      return "0.9x-1.0x";
    case 12:
      return "1.0x-1.2x";
    case 13:
      return "1.2x or later";
    default:  // DJGPP programs packed by 3.03 and 3.08 carry 14
      return "2.9x or later";
  }
}

std::string UpxVersionText(const Image& img) {
  for (auto part : {img.head, img.win}) {
    std::int64_t i = FindText(part, "$Id: UPX ");
    if (i >= 0 && static_cast<std::size_t>(i) + 13 <= part.size()) {
      auto s = part.subspan(static_cast<std::size_t>(i) + 9, 4);
      if (LooksLikeVersion(s)) return std::string(s.begin(), s.end());
    }
  }
  for (auto part : {img.head, img.win}) {
    std::int64_t i = FindText(part, "UPX!");
    if (i >= 5 && part[static_cast<std::size_t>(i) - 1] == 0) {
      auto s = part.subspan(static_cast<std::size_t>(i) - 5, 4);
      if (LooksLikeVersion(s)) return std::string(s.begin(), s.end());
    }
  }
  return "";
}

VersionInfo UpxPackHeader(const Image& img, std::int64_t at,
                          std::span<const std::uint8_t> formats) {
  // Layout of UPX's published pack header: "UPX!", version, format,
  // method, level, two adler32 sums, then sizes whose width depends on
  // the format, a filter byte and a checksum byte: the sum of the bytes
  // after the magic, modulo 251.  Headers since version 10 carry it.
  constexpr int kMinCheckedVersion = 10;
  constexpr unsigned kChecksumModulus = 251;
  constexpr int kMostMethod = 15, kMostLevel = 10;
  const VersionInfo rejected{"", "", true};
  if (at < 0) return rejected;
  const auto pos = static_cast<std::uint64_t>(at);
  const int version = img.At(pos + 4), format = img.At(pos + 5);
  if (version < 1 || version == 0xFF) return rejected;
  if (std::find(formats.begin(), formats.end(), format) == formats.end()) return rejected;
  if (version < kMinCheckedVersion) {
    // the early headers carry no checksum: method and level must be ones
    // UPX has
    const int method = img.At(pos + 6), level = img.At(pos + 7);
    if (method < 1 || method > kMostMethod || level < 1 || level > kMostLevel) return rejected;
    std::string text = UpxVersionText(img);
    return {text.empty() ? UpxReleaseRange(version) : text, "", false};
  }
  int size = 32;
  if (format == kUpxDosCom || format == kUpxDosSys)
    size = 22;
  else if (format == kUpxDosExe || format == kUpxDosExeOld)
    size = 27;
  unsigned sum = 0;
  for (int i = 4; i < size - 1; ++i) {
    const int b = img.At(pos + static_cast<std::uint64_t>(i));
    if (b < 0) return rejected;
    sum += static_cast<unsigned>(b);
  }
  if (img.At(pos + static_cast<std::uint64_t>(size) - 1) !=
      static_cast<int>(sum % kChecksumModulus))
    return rejected;
  std::string text = UpxVersionText(img);
  return {text.empty() ? UpxReleaseRange(version) : text, "", false};
}

}  // namespace scout
