#include "packed_evidence.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "analyser.h"
#include "pe_headers.h"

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
    int percent() const { return blocks == 0 ? 0 : high * 100 / blocks; }
};

// Samples up to kSampleBlocks blocks spread evenly over the ranges and
// counts the high-entropy ones.  Stops as soon as too many are low for
// `share` to be reached, so plain programs cost a few blocks.
Sampled sample_entropy(const Source& src, std::span<const std::uint8_t> head, const std::vector<Range>& ranges, double share) {
    std::uint64_t total = 0;
    for (const Range& r : ranges) total += (r.end - r.start + kEntropyBlock - kMinBlock) / kEntropyBlock;
    const std::uint64_t want = std::min<std::uint64_t>(total, kSampleBlocks);
    Sampled s;
    if (want == 0) return s;
    const int allowed_low = static_cast<int>(want) - static_cast<int>(std::ceil(static_cast<double>(want) * share));
    std::vector<std::uint8_t> buf(kEntropyBlock);
    std::uint64_t index = 0, next = 0;
    int taken = 0;
    for (const Range& r : ranges) {
        for (std::uint64_t off = r.start; off + kMinBlock <= r.end; off += kEntropyBlock, ++index) {
            if (index != next) continue;
            ++taken;
            next = static_cast<std::uint64_t>(taken) * total / want;
            const std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(kEntropyBlock, r.end - off));
            std::span<const std::uint8_t> block;
            if (off + len <= head.size()) {
                block = head.subspan(static_cast<std::size_t>(off), len);
            } else {
                const long long n = src.read(off, std::span<std::uint8_t>(buf.data(), len));
                if (n < static_cast<long long>(kMinBlock)) return {};  // unreadable: no evidence
                block = std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n));
            }
            ++s.blocks;
            if (block_entropy(block) >= kHighEntropy) ++s.high;
            if (s.blocks - s.high > allowed_low) return s;
        }
    }
    return s;
}

bool nearly_all(const Sampled& s, double share) {
    return s.blocks > 0 && static_cast<double>(s.high) >= std::ceil(static_cast<double>(s.blocks) * share);
}

std::string size_text(std::uint64_t n) {
    return n < 10240 ? std::to_string(n) + " bytes" : std::to_string(n / 1024) + " KiB";
}

}  // namespace

double block_entropy(std::span<const std::uint8_t> block) {
    if (block.empty()) return 0;
    std::array<unsigned, 256> count{};
    for (std::uint8_t b : block) ++count[b];
    const double n = static_cast<double>(block.size());
    double h = 0;
    for (unsigned c : count) {
        if (c == 0) continue;
        const double p = c / n;
        h -= p * std::log2(p);
    }
    return h;
}

PackedEvidence dos_exe_evidence(const Source& src, std::span<const std::uint8_t> head, std::uint64_t image_start,
                                std::uint64_t image_end, std::uint64_t entry, unsigned relocations) {
    PackedEvidence e;
    image_end = std::min(image_end, src.size());
    if (image_end <= image_start || image_end - image_start < kMinBlock) return e;
    const std::uint64_t size = image_end - image_start;
    // the shape first, which costs nothing
    std::vector<std::string> shape;
    if (relocations == 0) shape.push_back("no relocations");
    else if (relocations <= kFewRelocations) shape.push_back(std::to_string(relocations) + " relocation");
    if (entry >= image_start + size / 2 && image_end - entry <= kSmallStub)
        shape.push_back("entry point in a " + size_text(image_end - entry) + " stub at the end of the image");
    if (shape.empty()) return e;

    const Sampled s = sample_entropy(src, head, {{image_start, image_end}}, kNearlyAll);
    if (!nearly_all(s, kNearlyAll)) return e;
    e.packed = true;
    e.text = std::to_string(s.percent()) + "% of the image high-entropy";
    for (const auto& t : shape) e.text += ", " + t;
    return e;
}

PackedEvidence com_evidence(const Source& src, std::span<const std::uint8_t> head) {
    PackedEvidence e;
    if (src.size() < kEntropyBlock) return e;
    const Sampled s = sample_entropy(src, head, {{0, src.size()}}, kNearlyAllCom);
    if (!nearly_all(s, kNearlyAllCom)) return e;
    e.packed = true;
    e.text = std::to_string(s.percent()) + "% of the image high-entropy";
    return e;
}

PackedEvidence pe_evidence(const Source& src, std::span<const std::uint8_t> head, const PeHeaders& pe) {
    PackedEvidence e;
    // .NET assemblies run no native code of their own at the entry point
    if (!pe.optional_header || pe.clr || pe.sections.empty()) return e;
    std::vector<std::string> shape;
    const PeSection* es = pe.section_of(pe.entry_rva);
    if (pe.entry_rva == 0) {
        // no entry point at all (a library of resources)
    } else if (es == nullptr) {
        shape.push_back("entry point outside every section");
    } else {
        if (es->writable() && es->executable())
            shape.push_back("entry point in a writable, executable section (" + es->name + ")");
        if (!es->code() && !es->executable()) shape.push_back("entry point outside the code (" + es->name + ")");
    }
    for (const PeSection& s : pe.sections) {
        if (s.executable() && s.raw_size == 0 && s.virtual_size != 0) {
            shape.push_back("an executable section with no data in the file (" + s.name + ")");
            break;
        }
    }
    if (shape.empty()) return e;

    // the sections' file data, resources left out: icons stay uncompressed,
    // and plain programs carry pictures there
    const PeSection* resources = pe.resources_rva != 0 ? pe.section_of(pe.resources_rva) : nullptr;
    std::vector<Range> ranges;
    for (const PeSection& s : pe.sections) {
        if (&s == resources || s.raw_size == 0 || s.raw_offset >= pe.file_size) continue;
        ranges.push_back({s.raw_offset, std::min<std::uint64_t>(std::uint64_t{s.raw_offset} + s.raw_size, pe.file_size)});
    }
    const Sampled s = sample_entropy(src, head, ranges, kNearlyAll);
    if (!nearly_all(s, kNearlyAll)) return e;
    e.packed = true;
    e.text = std::to_string(s.percent()) + "% of the section data high-entropy";
    for (const auto& t : shape) e.text += ", " + t;
    return e;
}

}  // namespace scout
