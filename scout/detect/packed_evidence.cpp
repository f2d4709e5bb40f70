#include "scout/detect/packed_evidence.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scout/detect/analyser.h"
#include "scout/detect/pe_headers.h"

namespace scout {

namespace {

// A block shorter than this (the end of a range) is not sampled: its
// entropy says too little.
constexpr std::size_t kMinBlock = kEntropyBlock / 2;

struct Range {
  std::uint64_t start;
  std::uint64_t end;
};

struct Sampled {
  int blocks = 0;
  int high = 0;
  int Percent() const { return blocks == 0 ? 0 : high * 100 / blocks; }
};

// Samples up to kSampleBlocks blocks of the ranges' first kSampleSpan
// bytes and counts the high-entropy ones: first the blocks already read
// with the header, then blocks spread evenly over the rest.  Stops as soon
// as too many are low for `share` to be reached, so that a plain program
// costs few reads, most often none.
class EntropySampler {
 public:
  EntropySampler(const Source& src, std::span<const std::uint8_t> head, std::vector<Range> ranges)
      : src_(src), head_(head), ranges_(std::move(ranges)) {
    std::uint64_t left = kSampleSpan;
    for (Range& r : ranges_) {
      r.end = std::min({r.end, src.Size(), r.start + left});
      if (r.end < r.start) r.end = r.start;
      left -= r.end - r.start;
    }
  }

  Sampled Run(double share) {
    std::uint64_t total = 0, rest = 0;
    for (const Range& r : ranges_) {
      total += Blocks(r);
      rest += Blocks(r) - InHead(r);
    }
    want_ = std::min<std::uint64_t>(total, kSampleBlocks);
    if (want_ == 0) return s_;
    allowedLow_ =
        static_cast<int>(want_) - static_cast<int>(std::ceil(static_cast<double>(want_) * share));
    if (!FromTheHead()) return s_;
    return Spread(rest) ? s_ : Sampled{};
  }

 private:
  static std::uint64_t Blocks(const Range& r) {
    return (r.end - r.start + kEntropyBlock - kMinBlock) / kEntropyBlock;
  }
  static std::size_t BlockLen(const Range& r, std::uint64_t off) {
    return static_cast<std::size_t>(std::min<std::uint64_t>(kEntropyBlock, r.end - off));
  }
  // blocks wholly inside the header bytes come first in every range
  std::uint64_t InHead(const Range& r) const {
    std::uint64_t n = 0;
    for (std::uint64_t off = r.start; n < Blocks(r) && off + BlockLen(r, off) <= head_.size();
         off += kEntropyBlock)
      ++n;
    return n;
  }
  // false once too many are low
  bool Count(std::span<const std::uint8_t> block) {
    ++s_.blocks;
    if (HighEntropyBlock(block)) ++s_.high;
    return s_.blocks - s_.high <= allowedLow_;
  }
  bool Enough() const { return static_cast<std::uint64_t>(s_.blocks) >= want_; }

  // The blocks already read with the header; false to stop.
  bool FromTheHead() {
    for (const Range& r : ranges_) {
      const std::uint64_t n = InHead(r);
      for (std::uint64_t i = 0; i < n && !Enough(); ++i) {
        const std::uint64_t off = r.start + i * kEntropyBlock;
        if (!Count(head_.subspan(static_cast<std::size_t>(off), BlockLen(r, off)))) return false;
      }
    }
    return true;
  }

  // The rest spread evenly over the `rest` blocks past the header bytes;
  // false when a block cannot be read (no evidence at all then).
  bool Spread(std::uint64_t rest) {
    const std::uint64_t more = want_ - static_cast<std::uint64_t>(s_.blocks);
    std::array<std::uint8_t, kEntropyBlock> buf;
    for (std::uint64_t k = 0; k < more; ++k) {
      std::uint64_t index = k * rest / more;
      for (const Range& r : ranges_) {
        const std::uint64_t skip = InHead(r), here = Blocks(r) - skip;
        if (index >= here) {
          index -= here;
          continue;
        }
        const std::uint64_t off = r.start + (skip + index) * kEntropyBlock;
        const long long got = src_.Read(off, std::span<std::uint8_t>(buf.data(), BlockLen(r, off)));
        if (got < static_cast<long long>(kMinBlock)) return false;
        if (!Count(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(got))))
          return true;
        break;
      }
    }
    return true;
  }

  const Source& src_;
  std::span<const std::uint8_t> head_;
  std::vector<Range> ranges_;
  std::uint64_t want_ = 0;
  int allowedLow_ = 0;
  Sampled s_;
};

Sampled SampleEntropy(const Source& src, std::span<const std::uint8_t> head,
                      std::vector<Range> ranges, double share) {
  return EntropySampler(src, head, std::move(ranges)).Run(share);
}

bool NearlyAll(const Sampled& s, double share) {
  return s.blocks > 0 &&
         static_cast<double>(s.high) >= std::ceil(static_cast<double>(s.blocks) * share);
}

std::string SizeText(std::uint64_t n) {
  return n < 10240 ? std::to_string(n) + " bytes" : std::to_string(n / 1024) + " KiB";
}

// The stub's first instructions: a string copy (rep movsw or rep movsb)
// followed shortly by a far return into the copy.
bool StubMovesItself(const Source& src, std::uint64_t entry) {
  constexpr std::size_t kLook = 64, kCopyToReturn = 16;
  std::array<std::uint8_t, kLook> code{};
  const long long got = src.Read(entry, code);
  if (got <= 0) return false;
  const auto n = static_cast<std::size_t>(got);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (code[i] != 0xF3 || (code[i + 1] != 0xA5 && code[i + 1] != 0xA4)) continue;
    for (std::size_t j = i + 2; j < n && j <= i + 2 + kCopyToReturn; ++j)
      if (code[j] == 0xCB) return true;
    return false;
  }
  return false;
}

}  // namespace

namespace {

// p log2 p for a byte value seen `count` times in `n` bytes.
double EntropyTerm(std::uint32_t count, double n) {
  const double p = count / n;
  return p * std::log2(p);
}

const std::array<double, kEntropyBlock + 1>& WholeBlockTerms() {
  static const auto terms = [] {
    std::array<double, kEntropyBlock + 1> t{};
    for (std::uint32_t c = 1; c <= kEntropyBlock; ++c)
      t[c] = EntropyTerm(c, static_cast<double>(kEntropyBlock));
    return t;
  }();
  return terms;
}

}  // namespace

namespace {

// A 16-bit counter holds any count in a block no longer than this, even
// taken as signed (see SumOfSquares).
constexpr std::size_t kMostCounted = 32767;

// A block's count of each byte value, and how many values it holds.
struct ByteCounts {
  std::array<std::uint16_t, 256> count;
  unsigned present = 0;
};

// The byte counts of a block of at most kMostCounted bytes, added a piece
// at a time so that a count can be read between pieces.  Four histograms
// taken in turn: a run of one byte value (padding, the commonest block in
// a plain program) does not wait on one counter; 16-bit counters halve
// what is cleared and summed; eight bytes a turn, as at four the loop's
// own count, test and jump are a third of the work.
class Histogram {
 public:
  void Add(std::span<const std::uint8_t> bytes) {
    const std::uint8_t* p = bytes.data();
    const std::uint8_t* const eights = p + bytes.size() / 8 * 8;  // one test a turn
    const std::uint8_t* const end = p + bytes.size();
    for (; p != eights; p += 8) {
      ++part_[0][p[0]];
      ++part_[1][p[1]];
      ++part_[2][p[2]];
      ++part_[3][p[3]];
      ++part_[0][p[4]];
      ++part_[1][p[5]];
      ++part_[2][p[6]];
      ++part_[3][p[7]];
    }
    for (; p != end; ++p) ++part_[0][*p];
  }

  // How often `value` has been added so far.
  unsigned Of(std::uint8_t value) const {
    return unsigned{part_[0][value]} + part_[1][value] + part_[2][value] + part_[3][value];
  }

  // The four merged; the values present are counted in the same pass.
  ByteCounts Merged() const {
    ByteCounts counts;
    std::uint16_t absent = 0;  // as wide as the counts, which keeps the pass vectorised
    for (std::size_t b = 0; b < 256; ++b) {
      const auto c =
          static_cast<std::uint16_t>(part_[0][b] + part_[1][b] + part_[2][b] + part_[3][b]);
      counts.count[b] = c;
      absent = static_cast<std::uint16_t>(absent + (c == 0 ? 1 : 0));
    }
    counts.present = 256U - absent;
    return counts;
  }

 private:
  std::array<std::array<std::uint16_t, 256>, 4> part_{};
};

// The entropy of a block of `n` bytes from its byte counts.
double EntropyOfCounts(const std::array<std::uint16_t, 256>& count, std::size_t n) {
  double h = 0;
  if (n == kEntropyBlock) {
    // a whole block takes each count's term from the table, the same
    // double as computed below for any other length; an absent value's
    // term is 0, and subtracting it leaves h as it is
    const auto& terms = WholeBlockTerms();
    for (std::size_t b = 0; b < 256; b += 4) {  // in order, four a turn
      h -= terms[count[b]];
      h -= terms[count[b + 1]];
      h -= terms[count[b + 2]];
      h -= terms[count[b + 3]];
    }
    return h;
  }
  for (const std::uint16_t c : count)
    if (c != 0) h -= EntropyTerm(c, static_cast<double>(n));
  return h;
}

// A block too long for 16-bit counters (no caller's): counted plainly.
double LongBlockEntropy(std::span<const std::uint8_t> block) {
  std::array<std::uint32_t, 256> count{};
  for (const std::uint8_t b : block) ++count[b];
  double h = 0;
  for (const std::uint32_t c : count)
    if (c != 0) h -= EntropyTerm(c, static_cast<double>(block.size()));
  return h;
}

// Bounds on a block's entropy that settle most blocks without the sum of
// terms, each far enough from 7 bits that the sum's rounding (under
// 1e-12) cannot fall on the other side.
static_assert(kHighEntropy == 7.0, "the bounds are worked out for 7 bits");
// One byte value filling a quarter of the block leaves at most
// h(1/4) + 3/4 log2 255 = 6.81 bits, less the more it fills.
constexpr std::size_t kQuarter = 4;
// The count of a piece's last byte is read after each quarter of a whole
// block, the soonest one value can fill a quarter; padding, where a block
// has it, most often ends a piece.
constexpr std::size_t kPiece = kEntropyBlock / kQuarter;
// Entropy is at most log2 of the values present: log2 127 = 6.99 bits.
constexpr unsigned kFewValues = 128;
// Entropy is at least -log2 of the chance that two bytes drawn are the
// same, sum(count^2) / n^2: at most 1/129 gives 7.01 bits or more.
constexpr std::uint64_t kRareRepeats = 129;

// Signed 16-bit values multiplied into 32 bits are what the vector unit
// squares and adds in pairs (pmaddwd), half the work of unsigned ones.
std::uint64_t SumOfSquares(const std::array<std::uint16_t, 256>& count) {
  std::int32_t sum = 0;  // at most kMostCounted^2
  for (const std::uint16_t c : count) {
    const auto s = static_cast<std::int16_t>(c);
    sum += s * s;
  }
  return static_cast<std::uint64_t>(sum);
}

}  // namespace

double BlockEntropy(std::span<const std::uint8_t> block) {
  if (block.empty()) return 0;
  if (block.size() > kMostCounted) return LongBlockEntropy(block);
  Histogram h;
  h.Add(block);
  return EntropyOfCounts(h.Merged().count, block.size());
}

bool HighEntropyBlock(std::span<const std::uint8_t> block) {
  if (block.empty() || block.size() > kMostCounted) return BlockEntropy(block) >= kHighEntropy;
  const std::uint64_t n = block.size();
  // padding settles before the whole block is counted, few values before
  // the sum, noise from the squares; what is left takes the sum of terms
  Histogram h;
  for (std::size_t at = 0; at < block.size(); at += kPiece) {
    const auto piece = block.subspan(at, std::min(kPiece, block.size() - at));
    h.Add(piece);
    if (h.Of(piece.back()) * kQuarter >= n) return false;
  }
  const ByteCounts counts = h.Merged();
  if (counts.present < kFewValues) return false;
  if (SumOfSquares(counts.count) * kRareRepeats <= n * n) return true;
  return EntropyOfCounts(counts.count, block.size()) >= kHighEntropy;
}

PackedEvidence DosExeEvidence(const Source& src, std::span<const std::uint8_t> head,
                              std::uint64_t imageStart, std::uint64_t imageEnd, std::uint64_t entry,
                              unsigned relocations) {
  PackedEvidence e;
  imageEnd = std::min(imageEnd, src.Size());
  if (imageEnd <= imageStart || imageEnd - imageStart < kMinBlock) return e;
  const std::uint64_t size = imageEnd - imageStart;
  // the shape first, which costs nothing (its text is written only for a
  // packed image)
  const bool fewRelocations = relocations <= kFewRelocations;
  const bool endStub = entry >= imageStart + size / 2 && imageEnd - entry <= kSmallStub;
  if (!fewRelocations && !endStub) return e;

  const Sampled s = SampleEntropy(src, head, {{imageStart, imageEnd}}, kNearlyAll);
  if (NearlyAll(s, kNearlyAll)) {
    e.packed = true;
    e.text = std::to_string(s.Percent()) + "% of the image high-entropy";
    if (relocations == 0)
      e.text += ", no relocations";
    else if (fewRelocations)
      e.text += ", " + std::to_string(relocations) + " relocation";
    if (endStub)
      e.text +=
          ", entry point in a " + SizeText(imageEnd - entry) + " stub at the end of the image";
    return e;
  }
  // A weaker coder leaves less entropy; then the stub itself must show
  // the unpacker's first move: no relocations, the entry point in a small
  // stub at the end, and that stub copying itself away and jumping there.
  if (relocations == 0 && endStub && StubMovesItself(src, entry)) {
    e.packed = true;
    e.text = "entry point in a " + SizeText(imageEnd - entry) +
             " stub at the end of the image that copies itself and jumps to the copy, "
             "no relocations";
  }
  return e;
}

PackedEvidence ImageEvidence(const Source& src, std::span<const std::uint8_t> head,
                             std::uint64_t start, std::uint64_t end) {
  PackedEvidence e;
  const Sampled s = SampleEntropy(src, head, {{start, end}}, kNearlyAll);
  if (!NearlyAll(s, kNearlyAll)) return e;
  e.packed = true;
  e.text = std::to_string(s.Percent()) + "% of the image behind the stub high-entropy";
  return e;
}

PackedEvidence ComEvidence(const Source& src, std::span<const std::uint8_t> head) {
  PackedEvidence e;
  if (src.Size() < kEntropyBlock) return e;
  const Sampled s = SampleEntropy(src, head, {{0, src.Size()}}, kNearlyAllCom);
  if (!NearlyAll(s, kNearlyAllCom)) return e;
  e.packed = true;
  e.text = std::to_string(s.Percent()) + "% of the image high-entropy";
  return e;
}

PackedEvidence LinearEvidence(const Source& src, std::span<const std::uint8_t> head,
                              std::uint64_t pagesStart, std::uint64_t pagesEnd,
                              const LinearEntry& entry) {
  PackedEvidence e;
  std::vector<std::string> shape;
  if (entry.writable && entry.executable)
    shape.push_back("entry point in a writable, executable object");
  if (entry.lastObject && entry.executable) shape.push_back("entry point in the last object");
  if (shape.empty() || pagesEnd <= pagesStart) return e;
  const Sampled s = SampleEntropy(src, head, {{pagesStart, pagesEnd}}, kNearlyAll);
  if (!NearlyAll(s, kNearlyAll)) return e;
  e.packed = true;
  e.text = std::to_string(s.Percent()) + "% of the pages high-entropy";
  for (const auto& t : shape) e.text += ", " + t;
  return e;
}

PackedEvidence CoffEvidence(const Source& src, std::span<const CoffSection> sections) {
  PackedEvidence e;
  // a packer's loader is all the code there is: a small .text beside
  // the data it unpacks
  constexpr std::uint32_t kSmallText = 16384, kTextShare = 4;
  if (sections.empty()) return e;
  std::uint64_t total = 0;
  std::vector<Range> ranges;
  for (const CoffSection& s : sections) {
    if (s.size == 0 || s.fileOffset >= src.Size()) continue;
    total += s.size;
    ranges.push_back({s.fileOffset, s.fileOffset + s.size});
  }
  const std::uint32_t text = sections.front().size;
  if (text == 0 || text > kSmallText || std::uint64_t{text} * kTextShare > total) return e;
  const Sampled s = SampleEntropy(src, {}, ranges, kNearlyAll);
  if (!NearlyAll(s, kNearlyAll)) return e;
  e.packed = true;
  e.text = std::to_string(s.Percent()) + "% of the section data high-entropy, a " + SizeText(text) +
           " .text beside " + SizeText(total - text) + " of data";
  return e;
}

namespace {

// "N% of WHAT high-entropy", and the shape that made the data worth
// sampling.
PackedEvidence HighEntropy(const Sampled& s, std::string_view what,
                           const std::vector<std::string>& shape) {
  PackedEvidence e;
  e.packed = true;
  e.text = std::to_string(s.Percent()) + "% of " + std::string(what) + " high-entropy";
  for (const auto& t : shape) e.text += ", " + t;
  return e;
}

// The headers packers squeeze: a PE header inside the MZ header, a
// section table running past the headers' size.
void PeHeaderShape(const PeHeaders& pe, std::vector<std::string>& shape) {
  constexpr std::uint32_t kMzHeader = 0x40;
  if (pe.peOffset < kMzHeader) shape.push_back("PE header inside the MZ header");
  if (!pe.sections.empty() && pe.sectionTableEnd > pe.sizeOfHeaders)
    shape.push_back("section table past the end of the headers");
}

// Code with no section table at all: the loader maps the file as one
// piece, as far as the image's (or the headers') size goes; data appended
// after it is no part of it.
PackedEvidence TablelessPeEvidence(const Source& src, std::span<const std::uint8_t> head,
                                   const PeHeaders& pe, std::vector<std::string> shape) {
  if (pe.entryRva == 0) return {};
  shape.push_back("no section table");
  const std::uint64_t mapped = std::max(pe.sizeOfImage, pe.sizeOfHeaders);
  const Sampled s =
      SampleEntropy(src, head, {{0, std::min<std::uint64_t>(pe.fileSize, mapped)}}, kNearlyAll);
  if (!NearlyAll(s, kNearlyAll)) return {};
  return HighEntropy(s, "the file", shape);
}

// Where the entry point is, and code that has no data in the file.
void PeEntryShape(const PeHeaders& pe, const PeSection* es, std::vector<std::string>& shape) {
  if (pe.entryRva == 0) {
    // no entry point at all (a library of resources)
  } else if (es == nullptr) {
    shape.push_back("entry point outside every section");
  } else {
    if (es->Writable() && es->Executable())
      shape.push_back("entry point in a writable, executable section (" + es->name + ")");
    if (!es->Code() && !es->Executable())
      shape.push_back("entry point outside the code (" + es->name + ")");
  }
  for (const PeSection& s : pe.sections) {
    if (s.Executable() && s.rawSize == 0 && s.virtualSize != 0) {
      shape.push_back("an executable section with no data in the file (" + s.name + ")");
      break;
    }
  }
}

// The sections' file data, resources left out: icons stay uncompressed,
// and plain programs carry pictures there; a packer that merges
// everything into the entry point's section keeps that one in.
std::vector<Range> PeSampledRanges(const PeHeaders& pe, const PeSection* es) {
  const PeSection* resources = pe.resourcesRva != 0 ? pe.SectionOf(pe.resourcesRva) : nullptr;
  if (resources == es) resources = nullptr;
  std::vector<Range> ranges;
  for (const PeSection& s : pe.sections) {
    if (&s == resources || s.rawSize == 0 || s.rawOffset >= pe.fileSize) continue;
    ranges.push_back({s.rawOffset, std::min<std::uint64_t>(std::uint64_t{s.rawOffset} + s.rawSize,
                                                           pe.fileSize)});
  }
  return ranges;
}

}  // namespace

PackedEvidence PeEvidence(const Source& src, std::span<const std::uint8_t> head,
                          const PeHeaders& pe) {
  // .NET assemblies run no native code of their own at the entry point
  if (!pe.optionalHeader || pe.clr) return {};
  std::vector<std::string> shape;
  PeHeaderShape(pe, shape);
  if (pe.sections.empty()) return TablelessPeEvidence(src, head, pe, std::move(shape));
  const PeSection* es = pe.SectionOf(pe.entryRva);
  PeEntryShape(pe, es, shape);
  if (shape.empty()) return {};
  const Sampled s = SampleEntropy(src, head, PeSampledRanges(pe, es), kNearlyAll);
  if (!NearlyAll(s, kNearlyAll)) return {};
  return HighEntropy(s, "the section data", shape);
}

}  // namespace scout
