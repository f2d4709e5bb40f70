// The evidence that a program is packed when no packer's signature names
// it: an image that is nearly all high-entropy data, together with the
// shape packers give a program — a small stub at the end of the image,
// few or no relocations; in PE files an entry point in a writable and
// executable section, outside the code, or a section left empty in the
// file for the unpacked program.  Entropy alone never decides: plain
// programs carry compressed pictures and archives too.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace scout {

class Source;
struct PeHeaders;

// Shannon entropy of 1 KiB blocks, in bits per byte: compressed data gives
// 7.1 to 8, compiled code and its data 4 to 6.7 (measured on the real
// samples and the Debian packages' programs).
inline constexpr std::size_t kEntropyBlock = 1024;
inline constexpr double kHighEntropy = 7.0;
// "Nearly all": the share of sampled blocks that must be high-entropy.
inline constexpr double kNearlyAll = 0.75;
// A COM file has no header to show a packer's shape; it needs more.
inline constexpr double kNearlyAllCom = 0.9;
// Blocks sampled, spread over the start of the image: the cost stays
// bounded in large files, and a file read as a stream (an archive's
// member) is not read far.
inline constexpr int kSampleBlocks = 16;
inline constexpr std::uint64_t kSampleSpan = 1 << 20;
// Packers fix relocations up themselves and leave at most this many.
inline constexpr unsigned kFewRelocations = 1;
// A stub at the end of the image is no larger than this.
inline constexpr std::uint64_t kSmallStub = 4096;

struct PackedEvidence {
  bool packed = false;
  std::string text;  // the evidence, for /V ("93% of the image high-entropy, no relocations")
};

double BlockEntropy(std::span<const std::uint8_t> block);
// BlockEntropy(block) >= kHighEntropy, most often settled by a bound
// without the sum of terms.
bool HighEntropyBlock(std::span<const std::uint8_t> block);

// A DOS EXE: load image [imageStart, imageEnd), entry point and
// relocation count from its header.  `head` is the start of the file.
PackedEvidence DosExeEvidence(const Source& src, std::span<const std::uint8_t> head,
                              std::uint64_t imageStart, std::uint64_t imageEnd, std::uint64_t entry,
                              unsigned relocations);

// An extender's own image format behind its stub, [start, end): its
// header is the packer's shape, the data must be nearly all high-entropy.
PackedEvidence ImageEvidence(const Source& src, std::span<const std::uint8_t> head,
                             std::uint64_t start, std::uint64_t end);

// A COM image (the whole file).
PackedEvidence ComEvidence(const Source& src, std::span<const std::uint8_t> head);

// An LE or LX image: its data pages [pagesStart, pagesEnd), and the
// entry point's object.
struct LinearEntry {
  bool writable = false;
  bool executable = false;
  bool lastObject = false;  // the entry point's object is the last one
};
PackedEvidence LinearEvidence(const Source& src, std::span<const std::uint8_t> head,
                              std::uint64_t pagesStart, std::uint64_t pagesEnd,
                              const LinearEntry& entry);

// A DJGPP COFF image: its sections' file data, the entry point's .text
// first.
struct CoffSection {
  std::uint64_t fileOffset = 0;
  std::uint32_t size = 0;
};
PackedEvidence CoffEvidence(const Source& src, std::span<const CoffSection> sections);

// A PE image, from its headers and sections' file data.
PackedEvidence PeEvidence(const Source& src, std::span<const std::uint8_t> head,
                          const PeHeaders& pe);

}  // namespace scout
