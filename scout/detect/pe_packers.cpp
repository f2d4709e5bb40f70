#include "scout/detect/pe_packers.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "scout/detect/analyser.h"
#include "scout/detect/byte_buffer.h"
#include "scout/detect/pe_headers.h"

namespace scout {

namespace {

using P = Packer;
using W = PeWhere;

// Reads a version from the bytes at the entry point (and the start of the
// file) for rows whose version is not fixed; `reject` turns the match down.
using PeVersionHook = VersionInfo (*)(std::span<const std::uint8_t> head,
                                      std::span<const std::uint8_t> entry);

// UPX's version text, else the release range its pack header (in the
// headers, before the first section's data) stands for.
VersionInfo UpxPeVersion(std::span<const std::uint8_t> head, std::span<const std::uint8_t> entry) {
  constexpr std::uint8_t kUpxWin64Pe = 36;
  static constexpr std::uint8_t kFormats[] = {kUpxWin32Pe, kUpxWin64Pe};
  static constexpr std::string_view kMagic = "UPX!";
  Image img;
  img.head = head;
  img.win = entry;
  img.winStart = head.size();
  std::string text = UpxVersionText(img);
  if (!text.empty()) return {text, "", false};
  for (auto at = head.begin();
       (at = std::search(at, head.end(), kMagic.begin(), kMagic.end())) != head.end(); ++at) {
    const VersionInfo info = UpxPackHeader(img, at - head.begin(), kFormats);
    if (!info.reject) return {info.version, "", false};
  }
  return {};
}

// "WWPack32 decompression routine version 1.12" right after the entry jump
VersionInfo Wwpack32Version(std::span<const std::uint8_t>, std::span<const std::uint8_t> entry) {
  static constexpr std::string_view kText = "decompression routine version ";
  const auto at = std::search(entry.begin(), entry.end(), kText.begin(), kText.end());
  if (at == entry.end()) return {};
  std::string v;
  for (auto p = at + static_cast<long>(kText.size()); p != entry.end() && v.size() < 5; ++p) {
    if ((*p < '0' || *p > '9') && *p != '.') break;
    v += static_cast<char>(*p);
  }
  if (v.size() < 3) return {};
  return {v, "", false};
}

// Crinkler writes its version as two digits in the MZ header's second
// word ("MZ23" for 2.3); a header at 4 without them is not its.
VersionInfo CrinklerVersion(std::span<const std::uint8_t> head, std::span<const std::uint8_t>) {
  auto digit = [](std::uint8_t c) { return c >= '0' && c <= '9'; };
  if (head.size() < 4 || !digit(head[2]) || !digit(head[3])) return {"", "", true};
  return {std::string{static_cast<char>(head[2]), '.', static_cast<char>(head[3])}, "", false};
}

struct Row {
  PeSignature sig;
  PeVersionHook hook = nullptr;
};

// Sources: each packer's published entry-point code (the loader it puts at
// the entry point, as the public signature lists give it) and the section
// names it writes.
const Row kRows[] = {
    // ---- UPX: pushad / mov esi, packed data / lea edi, [esi - unpacked
    //      offset]; DLLs first test the reason code; x64 pushes first.
    {{P::Upx, "", W::Entry, "60 BE ?? ?? ?? ?? 8D BE ?? ?? ?? ??"}, UpxPeVersion},
    {{P::Upx, "", W::Entry, "80 7C 24 08 01 0F 85 ?? ?? ?? ?? 60 BE ?? ?? ?? ?? 8D BE"},
     UpxPeVersion},
    {{P::Upx, "", W::Entry, "53 56 57 55 48 8D 35 ?? ?? ?? ?? 48 8D BE ?? ?? ?? ??"}, UpxPeVersion},

    // ---- WWPACK32: jumps over its banner
    {{P::Wwpack, "", W::Entry, "53 55 8B E8 33 DB EB 60 0D 0A 0D 0A 'WWPack32'", "32-bit"},
     Wwpack32Version},

    // ---- Petite (Ian Luck): mov eax, stub; 2.x sets up an exception
    //      frame first; then pushfw / pushad / push eax.
    {{P::Petite, "2.x", W::Entry,
      "B8 ?? ?? ?? ?? 68 ?? ?? ?? ?? 64 FF 35 00 00 00 00 64 89 25 00 00 00 00 66 9C 60 50"}},
    {{P::Petite, "2.0", W::Entry,
      "B8 ?? ?? ?? ?? 6A ?? 68 ?? ?? ?? ?? 64 FF 35 00 00 00 00 64 89 25 00 00 00 00 66 9C 60"}},
    {{P::Petite, "1.x", W::Entry, "B8 ?? ?? ?? ?? 66 9C 60 50"}},

    // ---- FSG (bart, dulek/xt): the aPLib depacker's first loop
    {{P::Fsg, "2.0", W::Entry,
      "87 25 ?? ?? ?? ?? 61 94 55 A4 B6 80 FF 13 73 F9 33 C9 FF 13 73 16 33 C0"}},
    {{P::Fsg, "1.33", W::Entry, "BE A4 01 40 00 AD 93 AD 97 AD 56 96 B2 80 A4 B6 80 FF 13 73"}},
    {{P::Fsg, "1.3x", W::Entry,
      "BB D0 01 40 00 BF 00 10 40 00 BE ?? ?? ?? ?? 53 BB ?? ?? ?? ?? B2 80 A4 B6 80 FF D3 73 F9"}},

    // ---- ASPack (A. Solodovnikov)
    {{P::Aspack, "2.12", W::Entry, "60 E8 03 00 00 00 E9 EB 04 5D 45 55 C3 E8 01"}},
    {{P::Aspack, "2.11", W::Entry, "60 E8 02 00 00 00 EB 09 5D 55"}},
    {{P::Aspack, "2.000", W::Entry, "60 E8 70 05 00 00 EB 4C"}},
    {{P::Aspack, "2.001", W::Entry, "60 E8 72 05 00 00 EB 4C"}},

    // ---- MEW 11 (Northfox): the entry point is a jump into the header,
    //      where the depacker starts.
    {{P::Mew, "11", W::JumpTarget,
      "BE ?? ?? ?? ?? 8B DE AD AD 50 AD 97 B2 80 A4 B6 80 FF 13 73 F9"}},

    // ---- Upack (Dwing)
    {{P::Upack, "0.37-0.39", W::Entry, "BE ?? ?? ?? ?? AD 50 FF 76 34 EB 7C 48 01"}},
    {{P::Upack, "0.36", W::Entry, "BE ?? ?? ?? ?? FF 36 E9 C3 00 00 00"}},
    {{P::Upack, "0.1x-0.2x", W::Entry, "BE 88 01 ?? ?? AD 8B F8 95"}},
    {{P::Upack, "0.1x", W::Entry, "BE 48 01 40 00 AD 8B F8"}},

    // ---- PESpin (cyberbob): one shared start; the byte after it tells
    //      the version.
    {{P::Pespin, "1.1", W::Entry,
      "EB 01 ?? 60 E8 00 00 00 00 8B 1C 24 83 C3 12 81 2B E8 B1 06 00 FE 4B FD 82 2C 24 7D DE 46 "
      "00"}},
    {{P::Pespin, "0.71", W::Entry,
      "EB 01 ?? 60 E8 00 00 00 00 8B 1C 24 83 C3 12 81 2B E8 B1 06 00 FE 4B FD 82 2C 24 83 D5 46 "
      "00"}},
    {{P::Pespin, "0.41", W::Entry,
      "EB 01 ?? 60 E8 00 00 00 00 8B 1C 24 83 C3 12 81 2B E8 B1 06 00 FE 4B FD 82 2C 24 02 D2 46"}},
    {{P::Pespin, "0.1", W::Entry,
      "EB 01 ?? 60 E8 00 00 00 00 8B 1C 24 83 C3 12 81 2B E8 B1 06 00 FE 4B FD 82 2C 24 5C CB 46 "
      "00"}},
    {{P::Pespin, "", W::Entry,
      "EB 01 ?? 60 E8 00 00 00 00 8B 1C 24 83 C3 12 81 2B E8 B1 06 00 FE 4B"}},

    // ---- NsPack (Liu Xing Ping): pushfd / pushad / call $+5 / pop ebp
    {{P::Nspack, "3.x", W::Entry,
      "9C 60 E8 00 00 00 00 5D 83 ED 07 8D 85 ?? ?? FF FF ?? 38 01 0F 84"}},
    {{P::Nspack, "3.1", W::Entry,
      "9C 60 E8 00 00 00 00 5D 83 ED 07 8D 9D ?? ?? ?? ?? 8A 03 3C 00 74"}},
    {{P::Nspack, "3.7", W::Entry,
      "9C 60 E8 00 00 00 00 5D 83 ED 07 8D ?? ?? ?? ?? ?? 80 39 01 0F"}},
    {{P::Nspack, "2.x", W::Entry, "9C 60 E8 00 00 00 00 5D B8 07 00 00 00 2B E8 8D B5"}},

    // ---- MPRESS (MATCODE)
    {{P::Mpress, "2.x", W::Entry,
      "60 E8 00 00 00 00 58 05 ?? ?? 00 00 8B 30 03 F0 2B C0 8B FE 66 AD C1 E0 0C"}},
    {{P::Mpress, "2.x", W::Entry,
      "57 56 53 51 52 41 50 48 8D 05 ?? ?? ?? ?? 48 8B 30 48 03 F0 48 2B C0"}},

    // ---- PECompact (J. Collake, Bitsum): 2.x names itself in its
    //      exception-frame setup
    {{P::Pecompact, "2.x", W::Entry,
      "B8 ?? ?? ?? ?? 50 64 FF 35 00 00 00 00 64 89 25 00 00 00 00 33 C0 89 08 'PECompact2' 00"}},
    {{P::Pecompact, "2.5", W::Entry,
      "B8 ?? ?? ?? ?? 50 64 FF 35 00 00 00 00 64 89 25 00 00 00 00 33 C0 89 08 'PEC2' 00"}},
    {{P::Pecompact, "2.0 beta", W::Entry,
      "B8 ?? ?? ?? ?? 05 ?? ?? ?? ?? 50 64 FF 35 00 00 00 00 64 89 25 00 00 00 00 CC 90 90 90 90"}},
    {{P::Pecompact, "1.x", W::Entry,
      "EB 06 68 ?? ?? ?? ?? C3 9C 60 E8 02 00 00 00 33 C0 8B C4 83 C0 04 93 8B E3 8B 5B FC 81 EB"}},

    // ---- Crinkler (Mentor, Blueberry): the PE header at 4, inside the MZ
    //      header, and no section table (its tiny-header layout)
    {{P::Crinkler, "", W::Header, "'MZ' ?? ?? 'PE' 00 00 4C 01 00 00"}, CrinklerVersion},

    // ---- section names, where the entry code was not recognised
    {{P::Upx, "", W::SectionPrefix, "UPX"}, UpxPeVersion},
    {{P::Wwpack, "", W::Section, ".WWP32", "32-bit"}, Wwpack32Version},
    {{P::Petite, "", W::Section, ".petite"}},
    {{P::Aspack, "", W::Section, ".aspack"}},
    {{P::Aspack, "", W::Section, ".adata"}},
    {{P::Mew, "", W::Section, "MEW"}},
    {{P::Nspack, "", W::Section, ".nsp0"}},
    {{P::Nspack, "", W::Section, ".nsp1"}},
    {{P::Nspack, "", W::Section, "nsp0"}},
    {{P::Nspack, "", W::Section, "nsp1"}},
    {{P::Mpress, "", W::Section, ".MPRESS1"}},
    {{P::Mpress, "", W::Section, ".MPRESS2"}},
    {{P::Pecompact, "2.x", W::SectionPrefix, "PEC2"}},
    {{P::Pecompact, "1.x", W::Section, "pec1"}},
    {{P::Pecompact, "1.x", W::Section, "pec2"}},
    // kkrunchy (ryg, Farbrausch): one section named after it, header at 0x0C
    {{P::Kkrunchy, "", W::Section, "kkrunchy"}},
};

const std::vector<PeSignature>& Table() {
  static const std::vector<PeSignature> t = [] {
    std::vector<PeSignature> v;
    for (const Row& r : kRows) v.push_back(r.sig);
    return v;
  }();
  return t;
}

// Byte patterns compiled once; name rows get an empty slot.
const std::vector<std::optional<Pattern>>& Patterns() {
  static const std::vector<std::optional<Pattern>> p = [] {
    std::vector<std::optional<Pattern>> v;
    for (const Row& r : kRows) {
      if (r.sig.where == W::Entry || r.sig.where == W::JumpTarget || r.sig.where == W::Header)
        v.emplace_back(Pattern(r.sig.pattern));
      else
        v.emplace_back(std::nullopt);
    }
    return v;
  }();
  return p;
}

bool ReadCode(const Source& src, const PeHeaders& pe, std::uint32_t rva, ByteBuffer& out,
              bool& readError) {
  out.clear();
  const auto off = pe.FileOffset(rva);
  if (!off) return false;
  const std::size_t len =
      static_cast<std::size_t>(std::min<std::uint64_t>(kPeEntryBytes, pe.fileSize - *off));
  out.resize(len);
  const long long n = src.Read(*off, out);
  if (n < 0) {
    readError = true;
    out.clear();
    return false;
  }
  out.resize(static_cast<std::size_t>(n));
  return !out.empty();
}

// The RVA a jmp rel32 / jmp rel8 at the entry point lands on.
std::optional<std::uint32_t> JumpTarget(std::uint32_t entry, std::span<const std::uint8_t> code) {
  if (code.size() >= 5 && code[0] == 0xE9) {
    const std::uint32_t rel =
        static_cast<std::uint32_t>(code[1] | (code[2] << 8) | (code[3] << 16)) |
        (std::uint32_t{code[4]} << 24);
    return entry + 5 + rel;  // wraps as the processor's address arithmetic does
  }
  if (code.size() >= 2 && code[0] == 0xEB)
    return entry + 2 + static_cast<std::uint32_t>(static_cast<std::int8_t>(code[1]));
  return std::nullopt;
}

bool Matches(const Pattern& p, std::span<const std::uint8_t> code) {
  Image img;
  img.win = code;
  return p.MatchAt(img, 0);
}

}  // namespace

std::span<const PeSignature> PeSignatureTable() { return Table(); }

namespace {

// Does row `i` match?  Its evidence, for /V, when it does; nothing else.
std::optional<std::string> RowMatches(std::size_t i, const PeHeaders& pe,
                                      std::span<const std::uint8_t> head,
                                      std::span<const std::uint8_t> entry,
                                      std::span<const std::uint8_t> target) {
  const Row& r = kRows[i];
  const auto& pats = Patterns();
  switch (r.sig.where) {
    case W::Entry:
      if (!entry.empty() && Matches(*pats[i], entry)) return "entry-point code";
      return std::nullopt;
    case W::JumpTarget:
      if (!target.empty() && Matches(*pats[i], target)) return "code at the entry point's jump";
      return std::nullopt;
    case W::Header:
      if (Matches(*pats[i], head)) return "the MZ and PE headers' layout";
      return std::nullopt;
    case W::Section:
    case W::SectionPrefix: {
      const std::string_view want = r.sig.pattern;
      const bool prefix = r.sig.where == W::SectionPrefix;
      const bool hit = std::any_of(pe.sections.begin(), pe.sections.end(), [&](const PeSection& s) {
        return prefix ? std::string_view(s.name).starts_with(want) : s.name == want;
      });
      if (hit) return "section " + std::string(want) + (prefix ? "..." : "");
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

PeMatch DetectPePacker(const Source& src, const PeHeaders& pe, std::span<const std::uint8_t> head,
                       bool& readError) {
  PeMatch m;
  ByteBuffer entry, target;
  if (pe.optionalHeader) {
    ReadCode(src, pe, pe.entryRva, entry, readError);
    if (const auto t = JumpTarget(pe.entryRva, entry)) ReadCode(src, pe, *t, target, readError);
  }
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    std::optional<std::string> evidence = RowMatches(i, pe, head, entry, target);
    if (!evidence) continue;
    const Row& r = kRows[i];
    VersionInfo got;
    if (r.hook) got = r.hook(head, entry);
    if (got.reject) continue;
    m.packer = r.sig.packer;
    m.version = got.version.empty() ? r.sig.version : std::move(got.version);
    m.note = r.sig.note;
    m.evidence = std::move(*evidence);
    return m;
  }
  return m;
}

}  // namespace scout
