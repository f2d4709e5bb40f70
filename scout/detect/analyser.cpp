#include "scout/detect/analyser.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "scout/base/byte_buffer.h"
#include "scout/detect/head_cache.h"
#include "scout/detect/packed_evidence.h"
#include "scout/detect/pe_headers.h"
#include "scout/detect/pe_packers.h"
#include "scout/detect/rule_matcher.h"

namespace scout {

namespace {

std::uint16_t Le16(std::span<const std::uint8_t> b, std::size_t off) {
  return static_cast<std::uint16_t>(b[off] | (b[off + 1] << 8));
}

std::uint32_t Le32(std::span<const std::uint8_t> b, std::size_t off) {
  return static_cast<std::uint32_t>(b[off]) | (static_cast<std::uint32_t>(b[off + 1]) << 8) |
         (static_cast<std::uint32_t>(b[off + 2]) << 16) |
         (static_cast<std::uint32_t>(b[off + 3]) << 24);
}

// Every DOS family's rules, then the self-extractors' marks, in one
// matcher compiled once: one match of an image finds both (a matcher of
// the marks' own cost a second match's set-up for every file).  The
// tables are kept with it: asking for them on each use cost a call a time.
struct DosRules {
  std::span<const Signature> table;  // rules [0, table.size())
  std::span<const SfxMark> sfx;      // the rules after them
  RuleMatcher matcher;
};

const DosRules& DosSignatures() {
  static const DosRules rules = [] {
    std::vector<MatchRule> match;
    for (const Signature& sig : SignatureTable())
      match.push_back({sig.target, sig.anchor, sig.offset, sig.search, sig.pattern, sig.hook});
    for (const SfxMark& m : SfxTable())
      match.push_back({m.target, m.anchor, m.offset, m.search, m.pattern});
    return DosRules{SignatureTable(), SfxTable(), RuleMatcher(match)};
  }();
  return rules;
}

void Damaged(Verdict& v, std::string what) {
  v.kind = Kind::Damaged;
  v.detail = std::move(what);
}

// Reads [off, off+len) clamped to the file; false on a read error.
bool ReadRange(const Source& src, std::uint64_t off, std::size_t len, ByteBuffer& out) {
  out.clear();
  if (off >= src.Size()) return true;
  len = static_cast<std::size_t>(std::min<std::uint64_t>(len, src.Size() - off));
  if (len == 0) return true;
  out.resize(len);
  long long n = src.Read(off, out);
  if (n < 0) return false;
  out.resize(static_cast<std::size_t>(n));
  return true;
}

// Room for the bytes around an entry point: kBeforeEntry, and `After`.
template <std::size_t After = kAfterEntry>
using EntryRoom = std::array<std::uint8_t, kBeforeEntry + After>;

// The bytes around an entry point, as the rules see them, read into
// `room` (kBeforeEntry, then what follows the entry point); false on a
// read error.
bool ReadEntryWindow(const Source& src, std::uint64_t entry, std::span<std::uint8_t> room,
                     Image& img, std::span<const std::uint8_t> head = {}) {
  const std::uint64_t winStart = entry >= kBeforeEntry ? entry - kBeforeEntry : 0;
  const auto win = ReadInto(
      src, winStart,
      room.first(static_cast<std::size_t>(entry - winStart) + room.size() - kBeforeEntry), head);
  if (!win) return false;
  img.win = *win;
  img.winStart = winStart;
  img.entry = entry;
  img.fileSize = src.Size();
  return true;
}

using Hit = RuleHit;

// Appends "0x1A2B" to `out`, in one append.
void AppendHexOffset(std::string& out, std::uint64_t off) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::array<char, 18> text;  // "0x" and up to 16 digits, written from the end
  auto p = text.end();
  do {
    *--p = kDigits[off & 0xF];
    off >>= 4;
  } while (off != 0);
  *--p = 'x';
  *--p = '0';
  out.append(p, text.end());
}

std::string HexOffset(std::uint64_t off) {
  std::string s;
  AppendHexOffset(s, off);
  return s;
}

// What named the packer, as /V shows it: the kind of match and where,
// written into `out` (one string built once: a packed file's evidence).
void WhatMatched(const Signature& sig, const Image& img, std::int64_t at, std::string& out) {
  // room for the longest ("... at entry point + " and 16 digits): one
  // allocation, not one for the text and another for the offset
  constexpr std::size_t kLongest = 64;
  out.reserve(kLongest);
  switch (sig.strength) {
    case Strength::Code:
      out = "loader code at ";
      break;
    case Strength::Frame:
      out = "pack header at ";
      break;
    case Strength::Mark:
    case Strength::Hint:
      out = "packer's mark at ";
      break;
  }
  const auto off = static_cast<std::uint64_t>(at);
  // an extender's image format: its header stands in for the entry point
  const bool headerImage = sig.target == Target::Pmw1 || sig.target == Target::Lc;
  if (!headerImage && sig.anchor == Anchor::Entry && off == img.entry) {
    out += "the entry point";
  } else if (!headerImage && sig.anchor == Anchor::Entry && off > img.entry) {
    out += "entry point + ";
    AppendHexOffset(out, off - img.entry);
  } else {
    out += "offset ";
    AppendHexOffset(out, off);
  }
}

// The rules that apply to the target and match, in table order: the
// families' and the self-extractors' marks'.
struct Matched {
  std::span<const Hit> packers, archives;
  std::span<const VersionInfo> answers;  // of the hits' hooks
};

// In the thread's own vector, good until the next call (a vector of its
// own each time cost an allocation for nearly every file).
Matched MatchingRules(const DosRules& rules, const Image& img, Target target) {
  thread_local std::vector<Hit> hits;
  thread_local std::vector<VersionInfo> answers;
  rules.matcher.Match(img, target, hits, &answers);
  const auto archives = std::find_if(hits.begin(), hits.end(),
                                     [&](const Hit& h) { return h.rule >= rules.table.size(); });
  const auto packers = static_cast<std::size_t>(archives - hits.begin());
  return {std::span(hits).first(packers), std::span(hits).subspan(packers), answers};
}

// The version and notes the packer's matching rules give, the most
// trusted rule's version first.
void TakeVersionAndNotes(std::span<const Signature> table, std::span<const VersionInfo> answers,
                         const Image& img, Target target, std::vector<Hit>& mine, Verdict& v) {
  // a stable insertion sort: a few hits, where std::stable_sort would
  // take a buffer from the heap
  for (std::size_t i = 1; i < mine.size(); ++i)
    for (std::size_t k = i; k > 0 && table[mine[k].rule].trust > table[mine[k - 1].rule].trust; --k)
      std::swap(mine[k], mine[k - 1]);
  // each note once, in the order met: the thread's own strings, whose
  // room the next file's notes take (as in MatchingRules)
  thread_local std::vector<std::string> notes;
  std::size_t count = 0;
  auto note = [&](std::string_view n, bool once) {
    if (once && std::find(notes.begin(), notes.begin() + count, n) != notes.begin() + count) return;
    if (count == notes.size()) notes.emplace_back();
    notes[count++].assign(n);
  };
  bool hasMark = false;
  for (const Hit& h : mine) {
    const Signature& sig = table[h.rule];
    if (sig.strength == Strength::Mark || sig.strength == Strength::Hint) hasMark = true;
    // the match kept the answer of every rule with a hook
    static const VersionInfo kNoHook;
    const VersionInfo& got = h.answer >= 0 ? answers[static_cast<std::size_t>(h.answer)] : kNoHook;
    const std::string_view version =
        got.version.empty() ? std::string_view(sig.version) : std::string_view(got.version);
    if (v.version.empty() && !version.empty()) v.version = version;
    if (!got.note.empty()) note(got.note, true);
  }
  // These packers always write their mark; code without it means someone
  // changed the file.  PKLITE's EXE banner counts as gone only where its
  // version word is still there.
  if (!hasMark) {
    if (v.packer == Packer::Lzexe || v.packer == Packer::Wwpack) note("header mark altered", false);
    if (v.packer == Packer::Pklite &&
        (target == Target::DosCom || !PkliteHeaderVersion(img, 0).version.empty()))
      note("banner removed or replaced", false);
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (!v.note.empty()) v.note += ", ";
    v.note += notes[i];
  }
}

// Fills in packer and version from the families' rules that matched.
// Without `marks`, only loader code and checked structures can name a
// packer (for files that are not named as programs, where text could match
// a mark by chance).
void NamePacker(std::span<const Signature> table, const Matched& m, const Image& img, Target target,
                Verdict& v, bool marks) {
  const std::span<const Hit> hits = m.packers;
  auto winner = std::find_if(hits.begin(), hits.end(), [&](const Hit& h) {
    const Strength st = table[h.rule].strength;
    return st == Strength::Code || st == Strength::Frame || (marks && st == Strength::Mark);
  });
  if (winner == hits.end()) return;
  v.packer = table[winner->rule].packer;
  if (img.evidence) WhatMatched(table[winner->rule], img, winner->at, v.evidence);
  thread_local std::vector<Hit> mine;  // as in MatchingRules
  mine.clear();
  for (const Hit& h : hits)
    if (table[h.rule].packer == v.packer) mine.push_back(h);
  TakeVersionAndNotes(table, m.answers, img, target, mine, v);
}

// Runs the signature table over an image and fills in packer and version.
void Detect(const Image& img, Target target, Verdict& v, bool marks = true) {
  const DosRules& rules = DosSignatures();
  NamePacker(rules.table, MatchingRules(rules, img, target), img, target, v, marks);
}

// Self-extracting archives: the archive right after the extractor's image,
// or the extractor's banner where it puts it; nullptr for none.
const char* ArchiveOf(const DosRules& rules, std::span<const Hit> archives, const Image& img) {
  for (const Hit& h : archives) {
    const SfxMark& m = rules.sfx[h.rule - rules.table.size()];
    if (m.needsOverlay && img.tail.empty()) continue;
    return m.archive;
  }
  return nullptr;
}

void TakeArchive(const char* archive, Verdict& v) {
  if (archive == nullptr) return;
  v.sfx = archive;
  if (v.Compressed()) {
    // the extractor itself may be packed; the file is still an archive
    v.note = "extractor compressed with " + std::string(PackerName(v.packer));
    v.packer = Packer::None;
    v.version.clear();
  }
}

// The packer and the self-extractor of a DOS program, from one match.
// The archive is taken after the packer's rules have had their say.
void DetectWithArchive(const Image& img, Target target, Verdict& v, bool marks) {
  const DosRules& rules = DosSignatures();
  const Matched m = MatchingRules(rules, img, target);
  NamePacker(rules.table, m, img, target, v, marks);
  TakeArchive(ArchiveOf(rules, m.archives, img), v);
}

// No signature named a packer: the evidence may still show one.
void TakeEvidence(Verdict& v, PackedEvidence e) {
  if (!e.packed) return;
  v.packer = Packer::Unidentified;
  v.evidence = std::move(e.text);
}

void AnalysePe(const Source& src, std::span<const std::uint8_t> head, std::uint32_t peOff,
               Verdict& v) {
  v.kind = Kind::Pe;
  PeHeaders pe;
  const std::string wrong = ReadPeHeaders(src, peOff, pe, head);
  if (!wrong.empty()) return Damaged(v, wrong);
  bool readError = false;
  PeMatch m = DetectPePacker(src, pe, head, readError);
  if (readError) return Damaged(v, "read error");
  v.packer = m.packer;
  v.version = std::move(m.version);
  v.note = std::move(m.note);
  v.evidence = std::move(m.evidence);
  if (!v.Compressed()) TakeEvidence(v, PeEvidence(src, head, pe));
}

// UPX ends a packed ELF file with its pack header (and the offset of its
// data): without the version text, the header's version byte tells a range.
std::string ElfUpxTrailerVersion(const Source& src) {
  constexpr std::size_t kTrailer = 64;
  // the little-endian ELF formats: i386 (10, 12, 14), BSD (24-26),
  // amd64 (22), ARM (23), and the later ones up to 40
  static constexpr std::uint8_t kElfFormats[] = {10, 12, 14, 20, 22, 23, 24,
                                                 25, 26, 30, 37, 38, 39, 40};
  if (src.Size() < kTrailer) return "";
  std::array<std::uint8_t, kTrailer> room;
  const auto tail = ReadInto(src, src.Size() - kTrailer, room);
  if (!tail || tail->size() < kTrailer) return "";
  Image img;
  img.tail = *tail;
  img.tailStart = src.Size() - kTrailer;
  img.fileSize = src.Size();
  static const Pattern magic("'UPX!'");
  for (std::int64_t at = magic.Search(img, static_cast<std::int64_t>(img.tailStart), kTrailer);
       at >= 0;
       at = magic.Search(img, at + 1,
                         static_cast<int>(static_cast<std::int64_t>(src.Size()) - at - 1))) {
    const VersionInfo info = UpxPackHeader(img, at, kElfFormats);
    if (!info.reject) return info.version;
  }
  return "";
}

// The DOS extender an MZ stub loads, by the name it carries (DOS/4G's stub
// looks for DOS4GW.EXE and reads the DOS4G variable; PMODE/W's stub is the
// extender itself and says so).  Every "DOS" in the stub is looked at
// once.
std::string ExtenderOfStub(std::span<const std::uint8_t> stub) {
  if (FindText(stub, "PMODE/W") >= 0) return "PMODE/W";
  bool dos4g = false;
  for (std::int64_t at = FindText(stub, "DOS"); at >= 0;) {
    const std::string_view rest(reinterpret_cast<const char*>(stub.data()) + at + 3,
                                stub.size() - static_cast<std::size_t>(at) - 3);
    // DOS/32A's stub answers to DOS/4G's names too
    if (rest.starts_with("/32A")) return "DOS/32A";
    dos4g = dos4g || rest.starts_with("4G") || rest.starts_with("/4G");
    const std::int64_t next = FindText(stub.subspan(static_cast<std::size_t>(at) + 1), "DOS");
    at = next < 0 ? -1 : at + 1 + next;
  }
  return dos4g ? "DOS/4G" : "";
}

// LE and LX: the kind, the extender behind a DOS stub, and UPX's pack
// header at the entry point, found through the object and page tables.
// The DOS extender whose stub stands before an LE or LX image, if any;
// false on a read error.
bool TakeExtenderOfStub(const Source& src, std::span<const std::uint8_t> head, std::uint32_t lfanew,
                        bool lx, Verdict& v) {
  const std::size_t len = std::min<std::size_t>(lfanew, kStubBytes);
  // most stubs lie in the head already read: a copy only of a longer one
  ByteBuffer longer;
  std::span<const std::uint8_t> stub = head.first(std::min(len, head.size()));
  if (len > head.size()) {
    if (!ReadRange(src, 0, len, longer)) return false;
    stub = longer;
  }
  const std::string ext = ExtenderOfStub(stub);
  if (!ext.empty()) {
    v.kind = Kind::DosExtended;
    v.extender = ext + (lx ? ", LX" : ", LE");
  }
  return true;
}

void AnalyseLinear(const Source& src, std::span<const std::uint8_t> head, std::uint32_t lfanew,
                   bool lx, Verdict& v) {
  constexpr std::size_t kLinearHeader = 0xB0;
  v.kind = lx ? Kind::Lx : Kind::Le;
  if (!TakeExtenderOfStub(src, head, lfanew, lx, v)) return Damaged(v, "read error");
  std::array<std::uint8_t, kLinearHeader> hdrRoom;
  const auto read = ReadInto(src, lfanew, hdrRoom, head);
  if (!read) return Damaged(v, "read error");
  const std::span<const std::uint8_t> hdr = *read;
  if (hdr.size() < kLinearHeader) return;
  const std::uint32_t eipObject = Le32(hdr, 0x18), eip = Le32(hdr, 0x1C),
                      pageSize = Le32(hdr, 0x28);
  const std::uint32_t objectTable = Le32(hdr, 0x40), objects = Le32(hdr, 0x44),
                      dataPages = Le32(hdr, 0x80);
  if (eipObject == 0 || eipObject > objects || pageSize == 0) return;
  constexpr std::uint32_t kObjectEntry = 24;
  std::array<std::uint8_t, kObjectEntry> objRoom;
  const auto objRead = ReadInto(
      src, std::uint64_t{lfanew} + objectTable + std::uint64_t{eipObject - 1} * kObjectEntry,
      objRoom, head);
  if (!objRead) return Damaged(v, "read error");
  const std::span<const std::uint8_t> obj = *objRead;
  if (obj.size() < kObjectEntry) return;
  const std::uint32_t firstPage = Le32(obj, 12);
  if (firstPage == 0) return;
  // LE data-page offsets count from the file start
  const std::uint64_t entry =
      std::uint64_t{dataPages} + std::uint64_t{firstPage - 1} * pageSize + eip;
  if (entry >= src.Size()) return;
  EntryRoom<> room;
  Image img;
  if (!ReadEntryWindow(src, entry, room, img)) return Damaged(v, "read error");
  Detect(img, Target::Linear, v, false);
  if (!v.Compressed()) {
    constexpr std::uint32_t kObjWritable = 0x2, kObjExecutable = 0x4;
    const std::uint32_t flags = Le32(obj, 8), pages = Le32(hdr, 0x14);
    LinearEntry le{(flags & kObjWritable) != 0, (flags & kObjExecutable) != 0,
                   eipObject == objects};
    TakeEvidence(v, LinearEvidence(src, {}, dataPages,
                                   std::uint64_t{dataPages} + std::uint64_t{pages} * pageSize, le));
  }
}

// A program UPX packed (as a TMT Pascal image) before PMWLITE packed it
// again: its pack header shows through in the first bytes of the image.
void NoteUpxInside(const Image& img, Verdict& v) {
  static constexpr std::uint8_t kFormats[] = {kUpxTmtAdam};
  static const Pattern magic("'UPX!'");
  const auto end = static_cast<std::int64_t>(img.winStart + img.win.size());
  for (std::int64_t at = magic.Search(img, static_cast<std::int64_t>(img.winStart),
                                      static_cast<int>(end - img.winStart));
       at >= 0; at = magic.Search(img, at + 1, static_cast<int>(end - at - 1))) {
    const VersionInfo info = UpxPackHeader(img, at, kFormats);
    if (info.reject) continue;
    const std::string note = "UPX " + info.version + " inside";
    v.note = v.note.empty() ? note : v.note + ", " + note;
    return;
  }
}

// An image format of an extender's own behind its stub, whose header
// the rules judge (PMODE/W's PMW1, DOS/32A's LC): the stub's header is
// where the extender names itself and its version.
void AnalyseHeaderImage(const Source& src, std::span<const std::uint8_t> head, std::uint32_t lfanew,
                        Target target, std::string extender, Verdict& v) {
  // the header, and as much of the image as another packer's header may
  // show through in
  constexpr std::size_t kHeaderBytes = 2048;
  v.kind = Kind::DosExtended;
  v.extender = std::move(extender);
  std::array<std::uint8_t, kHeaderBytes> room;
  const auto hdr = ReadInto(src, lfanew, room, head);
  if (!hdr) return Damaged(v, "read error");
  if (hdr->size() < 8) return Damaged(v, "header past end of file");
  Image img;
  img.head = head.subspan(0, std::min<std::size_t>(head.size(), lfanew));
  img.win = *hdr;
  img.winStart = lfanew;
  img.entry = lfanew;
  img.image = lfanew;
  img.fileSize = src.Size();
  Detect(img, target, v);
  if (!v.Compressed()) TakeEvidence(v, ImageEvidence(src, head, lfanew, src.Size()));
  if (v.packer == Packer::Pmodew) NoteUpxInside(img, v);
}

// DJGPP: a go32 stub whose image is followed by a COFF file (i386 magic,
// a.out optional header).  The entry point lies in .text, the first section.
bool AnalyseCoff(const Source& src, std::uint64_t coff, Verdict& v) {
  constexpr unsigned kI386Magic = 0x014C, kAoutHeader = 28, kMostSections = 8;
  constexpr std::size_t kFileHeader = 20, kSection = 40;
  std::array<std::uint8_t, kFileHeader + kAoutHeader + kSection * kMostSections> headerRoom;
  const auto read = ReadInto(src, coff, headerRoom);
  if (!read) return false;
  const std::span<const std::uint8_t> h = *read;
  if (h.size() < kFileHeader + kAoutHeader + kSection || Le16(h, 0) != kI386Magic ||
      Le16(h, 16) != kAoutHeader)
    return false;
  v.kind = Kind::DosExtended;
  v.extender = "DJGPP, COFF";
  const std::uint32_t entryVa = Le32(h, kFileHeader + 16);
  const std::uint32_t textVa = Le32(h, kFileHeader + kAoutHeader + 12),
                      textPtr = Le32(h, kFileHeader + kAoutHeader + 20);
  if (entryVa < textVa) return true;
  const std::uint64_t entry = coff + textPtr + (entryVa - textVa);
  if (entry >= src.Size()) return true;
  EntryRoom<kCoffText> room;
  Image img;
  if (ReadEntryWindow(src, entry, room, img)) Detect(img, Target::Coff, v, false);
  if (v.Compressed()) return true;
  // the sections' file data, .text (the entry point's) first
  std::vector<CoffSection> sections;
  const unsigned count = std::min<unsigned>(Le16(h, 2), kMostSections);
  for (unsigned i = 0; i < count; ++i) {
    const std::size_t at = kFileHeader + kAoutHeader + i * kSection;
    if (at + kSection > h.size()) break;
    const std::uint32_t ptr = Le32(h, at + 20);  // 0: no data in the file (.bss)
    sections.push_back({ptr == 0 ? 0 : coff + ptr, ptr == 0 ? 0 : Le32(h, at + 16)});
  }
  TakeEvidence(v, CoffEvidence(src, sections));
  return true;
}

// The fields of an MZ header that loading needs.
struct MzHeader {
  unsigned cblp = 0;        // bytes in the last page (0: a whole page)
  unsigned cp = 0;          // pages
  unsigned crlc = 0;        // relocations
  std::uint64_t hdr = 0;    // header size in bytes: where the image starts
  unsigned ip = 0, cs = 0;  // entry point
  unsigned lfarlc = 0;      // relocation table offset
};

MzHeader ReadMzHeader(std::span<const std::uint8_t> head) {
  MzHeader h;
  h.cblp = Le16(head, 2) % 512;
  h.cp = Le16(head, 4);
  h.crlc = Le16(head, 6);
  h.hdr = std::uint64_t{Le16(head, 8)} * 16;
  h.ip = Le16(head, 0x14);
  h.cs = Le16(head, 0x16);
  h.lfarlc = Le16(head, 0x18);
  return h;
}

// A newer format behind the stub: PE, NE, LE/LX or PMW1, judged as
// such into `v`; false when the stub stands alone.
bool BehindTheStub(const Source& src, std::span<const std::uint8_t> head, const MzHeader& h,
                   Verdict& v) {
  if (head.size() < 0x40) return false;
  const std::uint32_t lfanew = Le32(head, 0x3C);
  // Windows loads a PE header wherever e_lfanew points, even inside
  // the MZ header (some packers put it at 0x0C); NE, LE and LX need
  // a full header before them.
  if (lfanew < 4 || std::uint64_t{lfanew} + 4 > src.Size()) return false;
  std::array<std::uint8_t, 4> sigRoom;
  const auto read = ReadInto(src, lfanew, sigRoom, head);
  if (!read) {
    Damaged(v, "read error");
  } else if (read->size() != 4) {
    return false;
  } else if (const auto sig = *read; sig[0] == 'P' && sig[1] == 'E' && sig[2] == 0 && sig[3] == 0) {
    AnalysePe(src, head, lfanew, v);
  } else if (lfanew < 0x40 || h.lfarlc < 0x40) {
    return false;
  } else if (sig[0] == 'N' && sig[1] == 'E') {
    v.kind = Kind::Ne;
  } else if (sig[0] == 'L' && (sig[1] == 'E' || sig[1] == 'X')) {
    AnalyseLinear(src, head, lfanew, sig[1] == 'X', v);
  } else if (sig[0] == 'P' && sig[1] == 'M' && sig[2] == 'W' && sig[3] == '1') {
    AnalyseHeaderImage(src, head, lfanew, Target::Pmw1, "PMODE/W, PMW1", v);
  } else if (sig[0] == 'L' && sig[1] == 'C' && sig[2] == 0 && sig[3] == 0) {
    AnalyseHeaderImage(src, head, lfanew, Target::Lc, "DOS/32A, LC", v);
  } else {
    return false;
  }
  return true;
}

std::uint64_t EntryOffset(const MzHeader& h);

// A program bound to an extender whose stub unpacks itself (PMODE/W's
// does) is itself not compressed: the stub's packer is a note.
void NoteStubPacker(const Source& src, std::span<const std::uint8_t> head, const MzHeader& h,
                    Verdict& v) {
  EntryRoom<> room;
  Image img;
  if (!ReadEntryWindow(src, EntryOffset(h), room, img, head)) return;
  img.head = head;
  img.image = h.hdr;
  img.isExe = true;
  img.evidence = false;  // only the stub's packer is told
  Verdict stub;
  Detect(img, Target::DosExe, stub, false);
  if (!stub.Compressed()) return;
  std::string note = "stub compressed with " + std::string(PackerName(stub.packer));
  if (!stub.version.empty()) note += " " + stub.version;
  v.note = v.note.empty() ? note : v.note + ", " + note;
}

// Where the image ends, as the header says.
std::uint64_t ImageEnd(const MzHeader& h) {
  return std::uint64_t{h.cp} * 512 - (h.cblp ? 512 - h.cblp : 0);
}

std::uint64_t EntryOffset(const MzHeader& h) {
  return h.hdr + ((std::uint64_t{h.cs} * 16 + h.ip) & 0xFFFFF);
}

// What DOS refuses: a header it cannot read, relocations it cannot
// read, an entry point outside what the header says the image is.  An
// image that ends before the header says (MS-DOS 2.0's own programs do)
// loads and runs: DOS reads what is there.  "" for a program DOS loads.
std::string WhyDosRefuses(const MzHeader& h, std::uint64_t size) {
  if (h.cp == 0) return "page count is zero";
  const std::uint64_t imageEnd = ImageEnd(h);
  if (h.hdr > size) return "header runs past end of file";
  if (imageEnd <= h.hdr) return "image ends inside the header";
  if (h.crlc != 0 && std::uint64_t{h.lfarlc} + 4ull * h.crlc > size)
    return "relocation table past end of file";
  const std::uint64_t entry = EntryOffset(h);
  if (entry >= imageEnd) return "entry point outside the image";
  if (entry >= size) return "entry point past end of file";
  return "";
}

// The bytes the rules look at: the header, a window around the entry
// point, and what follows the image.
struct MzBytes {
  EntryRoom<> win;
  std::array<std::uint8_t, kOverlayBytes> tailRoom;
  std::span<const std::uint8_t> tail;
  Image img;
};

bool ReadMzBytes(const Source& src, std::span<const std::uint8_t> head, const MzHeader& h,
                 MzBytes& b) {
  const std::uint64_t imageEnd = ImageEnd(h);
  if (!ReadEntryWindow(src, EntryOffset(h), b.win, b.img, head)) return false;
  if (imageEnd < src.Size()) {
    // a packer's stub ends the image, and its entry point's window mostly
    // holds what follows the image: read already
    const auto tail = ReadInto(src, imageEnd, b.tailRoom, head, b.img.win, b.img.winStart);
    if (!tail) return false;
    b.tail = *tail;
  }
  b.img.head = head;
  b.img.tail = b.tail;
  b.img.tailStart = imageEnd;
  b.img.image = h.hdr;
  b.img.isExe = true;
  return true;
}

// The packer of a DOS EXE that loads: its rules, COM rules for an image
// that runs as a COM program, self-extractors, and else the evidence.
void DetectInMz(const Source& src, std::span<const std::uint8_t> head, const MzHeader& h,
                const Image& img, const AnalyseOptions& opt, Verdict& v) {
  const bool program = opt.comName || opt.exeName || opt.sysName;
  const DosRules& rules = DosSignatures();
  const Matched m = MatchingRules(rules, img, Target::DosExe);
  NamePacker(rules.table, m, img, Target::DosExe, v, program);
  // found before the COM rules' match takes the hits' room
  const char* archive = ArchiveOf(rules, m.archives, img);
  // CS:IP FFF0:0100 runs the image as a COM program: COM loaders apply
  constexpr unsigned kComCs = 0xFFF0, kComIp = 0x100;
  if (!v.Compressed() && h.cs == kComCs && h.ip == kComIp) Detect(img, Target::DosCom, v, program);
  TakeArchive(archive, v);
  if (!v.Compressed() && !v.SelfExtracting())
    TakeEvidence(v, DosExeEvidence(src, head, h.hdr, ImageEnd(h), img.entry, h.crlc));
}

void AnalyseMz(const Source& src, std::span<const std::uint8_t> head, const AnalyseOptions& opt,
               Verdict& v) {
  const std::uint64_t size = src.Size();
  v.mzContent = true;
  v.zm = head[0] == 'Z';
  v.kind = Kind::DosExe;
  if (head.size() < 0x1C) return Damaged(v, "header truncated");
  const MzHeader h = ReadMzHeader(head);
  if (BehindTheStub(src, head, h, v)) {
    if (v.kind == Kind::DosExtended && !v.Compressed()) NoteStubPacker(src, head, h, v);
    return;
  }
  if (const std::string why = WhyDosRefuses(h, size); !why.empty()) return Damaged(v, why);
  const std::uint64_t imageEnd = ImageEnd(h);
  // said after the packer's own notes
  const std::string sizeNote = imageEnd > size ? "image ends " + std::to_string(imageEnd - size) +
                                                     " bytes before its header says"
                                               : "";

  MzBytes bytes;
  if (!ReadMzBytes(src, head, h, bytes)) return Damaged(v, "read error");
  constexpr std::uint8_t kCoffMagic[] = {0x4C, 0x01};
  if (bytes.tail.size() >= 2 && bytes.tail[0] == kCoffMagic[0] && bytes.tail[1] == kCoffMagic[1]) {
    v.note = sizeNote;
    if (AnalyseCoff(src, imageEnd, v)) return;
    v.note.clear();
  }
  bytes.img.evidence = opt.evidence;
  DetectInMz(src, head, h, bytes.img, opt, v);
  if (!sizeNote.empty()) v.note = v.note.empty() ? sizeNote : v.note + ", " + sizeNote;
}

// The start of a DOS device driver header: the next-driver pointer
// FFFF:FFFF, attributes, and strategy and interrupt entry points inside
// the file.  A packer that rewrote the header may point them at its own
// code in the header (UPX's at byte 10).
bool DriverPointers(std::span<const std::uint8_t> head, std::uint64_t size) {
  constexpr std::size_t kPointers = 10;
  if (head.size() < kPointers || Le32(head, 0) != 0xFFFFFFFFu) return false;
  const unsigned strategy = Le16(head, 6), interrupt = Le16(head, 8);
  return strategy >= kPointers && interrupt >= kPointers && strategy < size && interrupt < size;
}

// A whole DOS device driver header: the entry points past it, and the
// name a character device goes by (printable, blank-padded) or a block
// device's unit count.
bool LooksLikeDriver(std::span<const std::uint8_t> head, std::uint64_t size) {
  constexpr std::size_t kDriverHeader = 18, kNameAt = 10, kNameLength = 8;
  constexpr unsigned kCharacterDevice = 0x8000, kMostUnits = 26;
  if (head.size() < kDriverHeader || !DriverPointers(head, size)) return false;
  const unsigned attributes = Le16(head, 4), strategy = Le16(head, 6), interrupt = Le16(head, 8);
  if (strategy < kDriverHeader || interrupt < kDriverHeader) return false;
  if (!(attributes & kCharacterDevice)) return head[kNameAt] >= 1 && head[kNameAt] <= kMostUnits;
  for (std::size_t i = kNameAt; i < kNameAt + kNameLength; ++i)
    if (head[i] < 0x20 || head[i] > 0x7E) return false;
  return true;
}

}  // namespace

bool Verdict::Executable() const {
  switch (kind) {
    case Kind::DosExe:
    case Kind::DosCom:
    case Kind::Pe:
    case Kind::Ne:
    case Kind::Le:
    case Kind::Lx:
    case Kind::Elf:
    case Kind::DosDriver:
    case Kind::DosExtended:
    case Kind::DosImage:
      return true;
    default:
      return false;
  }
}

bool Misnamed(std::string_view name, const Verdict& v) {
  if (v.kind == Kind::Unreadable) return false;
  if (NameIsCom(name)) return v.mzContent;
  if (NameIsExe(name)) return !v.mzContent;
  return false;
}

namespace {

// An ELF file: UPX puts its lInfo block ("UPX!" after a checksum word)
// right after the program headers of the executables it packs; object
// files and big-endian ones are left alone.
void AnalyseElf(const Source& src, std::span<const std::uint8_t> head, Verdict& v) {
  v.kind = Kind::Elf;
  const bool is64 = head.size() > 4 && head[4] == 2;
  const std::size_t need = is64 ? 64 : 52;
  if (head.size() < need) return Damaged(v, "ELF header truncated");
  constexpr unsigned kEtExec = 2, kEtDyn = 3;
  const unsigned type = Le16(head, 16);
  if (head[5] != 1 || (type != kEtExec && type != kEtDyn)) return;
  const std::uint64_t phoff =
      is64 ? (std::uint64_t{Le32(head, 36)} << 32 | Le32(head, 32)) : Le32(head, 28);
  const unsigned phentsize = Le16(head, is64 ? 54 : 42), phnum = Le16(head, is64 ? 56 : 44);
  const std::uint64_t lInfo = phoff + std::uint64_t{phentsize} * phnum;
  Image img;
  img.head = head;
  static const Pattern magic("'UPX!'");
  if (phnum != 0 && magic.MatchAt(img, static_cast<std::int64_t>(lInfo + 4))) {
    v.packer = Packer::Upx;
    v.evidence = "UPX! block after the program headers, at " + HexOffset(lInfo + 4);
    v.version = UpxVersionText(img);
    if (v.version.empty()) v.version = ElfUpxTrailerVersion(src);
  }
}

// Neither MZ nor ELF: a device driver, or a COM image (everything DOS
// would load as one; the entry point is the first byte).
void AnalyseFlat(const Source& src, std::span<const std::uint8_t> head, const AnalyseOptions& opt,
                 Verdict& v) {
  Image img;
  img.head = head;
  img.win = head;
  img.fileSize = src.Size();
  img.evidence = opt.evidence;
  if (DriverPointers(head, src.Size())) {
    // a packed driver's header no longer holds together; its packer then
    // says it is one
    Verdict packed = v;
    img.entry = Le16(head, 6);  // the strategy routine
    Detect(img, Target::DosCom, packed, false);
    if (LooksLikeDriver(head, src.Size()) || packed.Compressed()) {
      packed.kind = Kind::DosDriver;
      v = std::move(packed);
      return;
    }
    img.entry = 0;
  }
  const bool programName = opt.comName || opt.exeName;
  DetectWithArchive(img, Target::DosCom, v, programName);
  if (programName && !v.Compressed() && !v.SelfExtracting())
    TakeEvidence(v, ComEvidence(src, head));
  if (programName || v.Compressed() || v.SelfExtracting())
    v.kind = opt.sysName && !programName ? Kind::DosImage : Kind::DosCom;
}

}  // namespace

void AnalyseInto(const Source& src, const AnalyseOptions& opt, Verdict& v) {
  if (src.Size() == 0) {
    v.kind = Kind::Empty;
    return;
  }
  std::array<std::uint8_t, kHeadBytes> headRoom;
  const auto read = ReadInto(src, 0, headRoom);
  if (!read) {
    v.kind = Kind::Unreadable;
    v.detail = std::strerror(errno);
    return;
  }
  const std::span<const std::uint8_t> head = *read;
  const HeadCachedSource cached(src, head);
  if (head.size() >= 2 &&
      ((head[0] == 'M' && head[1] == 'Z') || (head[0] == 'Z' && head[1] == 'M')))
    return AnalyseMz(cached, head, opt, v);
  if (head.size() >= 4 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F')
    return AnalyseElf(cached, head, v);
  return AnalyseFlat(cached, head, opt, v);
}

Verdict Analyse(const Source& src, const AnalyseOptions& opt) {
  Verdict v;
  AnalyseInto(src, opt, v);
  return v;
}

namespace {

// What kind of program, as a listing says it.
std::string KindName(const Verdict& v) {
  switch (v.kind) {
    case Kind::DosExe:
      return v.zm ? "DOS EXE (ZM)" : "DOS EXE";
    case Kind::DosCom:
      return "DOS COM";
    case Kind::Pe:
      return "PE (Windows) behind MZ stub";
    case Kind::Ne:
      return "NE (Windows/OS2 16-bit) behind MZ stub";
    case Kind::Le:
      return "LE behind MZ stub";
    case Kind::Lx:
      return "LX (OS/2) behind MZ stub";
    case Kind::Elf:
      return "ELF";
    case Kind::DosDriver:
      return "DOS device driver";
    case Kind::DosExtended:
      return "DOS extender program (" + v.extender + ")";
    case Kind::DosImage:
      return "DOS system image";
    case Kind::NotExecutable:
    case Kind::Empty:
    case Kind::Damaged:
    case Kind::Unreadable:
      break;
  }
  return "";
}

}  // namespace

std::string Describe(const Verdict& v) {
  switch (v.kind) {
    case Kind::NotExecutable:
      return "not an executable";
    case Kind::Empty:
      return "empty file";
    case Kind::Damaged:
      return "damaged header: " + v.detail;
    case Kind::Unreadable:
      return "not readable: " + v.detail;
    default:
      break;
  }
  std::string s = KindName(v);
  const std::string note = v.note.empty() ? "" : " (" + v.note + ")";
  if (v.SelfExtracting()) return s + ": self-extracting archive (" + v.sfx + ")" + note;
  if (!v.Compressed()) return s + ": not compressed" + note;
  if (v.packer == Packer::Unidentified) return s + ": compressed (packer not identified)" + note;
  s += ": compressed with ";
  s += PackerName(v.packer);
  if (!v.version.empty()) s += " " + v.version;
  return s + note;
}

}  // namespace scout
