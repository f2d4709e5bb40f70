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

// Samples up to kSampleBlocks blocks of the ranges' first kSampleSpan
// bytes and counts the high-entropy ones: first the blocks already read
// with the header, then blocks spread evenly over the rest.  Stops as soon
// as too many are low for `share` to be reached, so that a plain program
// costs few reads, most often none.
Sampled sample_entropy(const Source& src, std::span<const std::uint8_t> head, std::vector<Range> ranges, double share) {
    std::uint64_t left = kSampleSpan;
    for (Range& r : ranges) {
        r.end = std::min({r.end, src.size(), r.start + left});
        if (r.end < r.start) r.end = r.start;
        left -= r.end - r.start;
    }
    auto blocks = [](const Range& r) { return (r.end - r.start + kEntropyBlock - kMinBlock) / kEntropyBlock; };
    auto block_len = [](const Range& r, std::uint64_t off) {
        return static_cast<std::size_t>(std::min<std::uint64_t>(kEntropyBlock, r.end - off));
    };
    // blocks wholly inside the header bytes come first in every range
    auto in_head = [&](const Range& r) {
        std::uint64_t n = 0;
        for (std::uint64_t off = r.start; n < blocks(r) && off + block_len(r, off) <= head.size(); off += kEntropyBlock) ++n;
        return n;
    };
    std::uint64_t total = 0, rest = 0;
    for (const Range& r : ranges) {
        total += blocks(r);
        rest += blocks(r) - in_head(r);
    }
    const std::uint64_t want = std::min<std::uint64_t>(total, kSampleBlocks);
    Sampled s;
    if (want == 0) return s;
    const int allowed_low = static_cast<int>(want) - static_cast<int>(std::ceil(static_cast<double>(want) * share));
    auto count = [&](std::span<const std::uint8_t> block) {
        ++s.blocks;
        if (block_entropy(block) >= kHighEntropy) ++s.high;
        return s.blocks - s.high <= allowed_low;
    };

    for (const Range& r : ranges) {
        const std::uint64_t n = in_head(r);
        for (std::uint64_t i = 0; i < n && static_cast<std::uint64_t>(s.blocks) < want; ++i) {
            const std::uint64_t off = r.start + i * kEntropyBlock;
            if (!count(head.subspan(static_cast<std::size_t>(off), block_len(r, off)))) return s;
        }
    }
    const std::uint64_t more = want - static_cast<std::uint64_t>(s.blocks);
    std::vector<std::uint8_t> buf(kEntropyBlock);
    for (std::uint64_t k = 0; k < more; ++k) {
        std::uint64_t index = k * rest / more;  // among the blocks past the header bytes
        for (const Range& r : ranges) {
            const std::uint64_t skip = in_head(r), here = blocks(r) - skip;
            if (index >= here) {
                index -= here;
                continue;
            }
            const std::uint64_t off = r.start + (skip + index) * kEntropyBlock;
            const std::size_t len = block_len(r, off);
            const long long got = src.read(off, std::span<std::uint8_t>(buf.data(), len));
            if (got < static_cast<long long>(kMinBlock)) return {};  // unreadable: no evidence
            if (!count(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(got)))) return s;
            break;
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
    // four histograms taken in turn: a run of one byte value (padding,
    // the commonest block in a plain program) does not wait on one counter
    std::array<std::array<std::uint32_t, 256>, 4> part{};
    std::size_t i = 0;
    for (; i + 4 <= block.size(); i += 4) {
        ++part[0][block[i]];
        ++part[1][block[i + 1]];
        ++part[2][block[i + 2]];
        ++part[3][block[i + 3]];
    }
    for (; i < block.size(); ++i) ++part[0][block[i]];
    const double n = static_cast<double>(block.size());
    double h = 0;
    for (std::size_t b = 0; b < 256; ++b) {
        const std::uint32_t c = part[0][b] + part[1][b] + part[2][b] + part[3][b];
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

PackedEvidence linear_evidence(const Source& src, std::span<const std::uint8_t> head, std::uint64_t pages_start,
                               std::uint64_t pages_end, const LinearEntry& entry) {
    PackedEvidence e;
    std::vector<std::string> shape;
    if (entry.writable && entry.executable) shape.push_back("entry point in a writable, executable object");
    if (entry.last_object && entry.executable) shape.push_back("entry point in the last object");
    if (shape.empty() || pages_end <= pages_start) return e;
    const Sampled s = sample_entropy(src, head, {{pages_start, pages_end}}, kNearlyAll);
    if (!nearly_all(s, kNearlyAll)) return e;
    e.packed = true;
    e.text = std::to_string(s.percent()) + "% of the pages high-entropy";
    for (const auto& t : shape) e.text += ", " + t;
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
