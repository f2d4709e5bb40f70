#include "analyser.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "packed_evidence.h"
#include "pe_headers.h"
#include "pe_packers.h"

namespace scout {

namespace {

std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t off) {
    return static_cast<std::uint16_t>(b[off] | (b[off + 1] << 8));
}

std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t off) {
    return static_cast<std::uint32_t>(b[off]) | (static_cast<std::uint32_t>(b[off + 1]) << 8) |
           (static_cast<std::uint32_t>(b[off + 2]) << 16) | (static_cast<std::uint32_t>(b[off + 3]) << 24);
}

bool ends_with_nocase(std::string_view s, std::string_view suffix) {
    if (s.size() < suffix.size()) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char a = s[s.size() - suffix.size() + i];
        if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
        if (a != suffix[i]) return false;
    }
    return true;
}

const std::vector<Pattern>& compiled_patterns() {
    static const std::vector<Pattern> patterns = [] {
        std::vector<Pattern> v;
        for (const auto& sig : signature_table()) v.emplace_back(sig.pattern);
        return v;
    }();
    return patterns;
}

Verdict damaged(Verdict v, std::string what) {
    v.kind = Kind::Damaged;
    v.detail = std::move(what);
    return v;
}

// Reads [off, off+len) clamped to the file; false on a read error.
bool read_range(const Source& src, std::uint64_t off, std::size_t len, std::vector<std::uint8_t>& out) {
    out.clear();
    if (off >= src.size()) return true;
    len = static_cast<std::size_t>(std::min<std::uint64_t>(len, src.size() - off));
    if (len == 0) return true;
    out.resize(len);
    long long n = src.read(off, out);
    if (n < 0) return false;
    out.resize(static_cast<std::size_t>(n));
    return true;
}

bool target_fits(Target row, Target image) {
    return row == image || (row == Target::AnyDos && (image == Target::DosExe || image == Target::DosCom));
}

// Where a row's offset counts from in this image; -1 when the image has no
// such place (no bytes after an EXE's image).
std::int64_t anchor_base(Anchor a, const Image& img) {
    switch (a) {
        case Anchor::Header: return 0;
        case Anchor::Entry: return static_cast<std::int64_t>(img.entry);
        case Anchor::Image: return static_cast<std::int64_t>(img.image);
        case Anchor::Overlay: return img.tail.empty() ? -1 : static_cast<std::int64_t>(img.tail_start);
    }
    return -1;
}

// Where a pattern matches whose hook (if any) accepts it, or -1; a search
// goes on past a match the hook rejects.
std::int64_t find_row(const Signature& sig, const Pattern& pat, const Image& img, std::int64_t base) {
    auto accepted = [&](std::int64_t off) { return !sig.hook || !sig.hook(img, off).reject; };
    if (sig.search == 0) return pat.match_at(img, base) && accepted(base) ? base : -1;
    const std::int64_t last = base + sig.search;
    for (std::int64_t from = base; from <= last;) {
        const std::int64_t off = pat.search(img, from, static_cast<int>(last - from));
        if (off < 0) return -1;
        if (accepted(off)) return off;
        from = off + 1;
    }
    return -1;
}

struct Hit {
    std::size_t row;
    std::int64_t at;
};

// Runs the signature table over an image and fills in packer and version.
// Without `marks`, only loader code and checked structures can name a
// packer (for files that are not named as programs, where text could match
// a mark by chance).
void detect(const Image& img, Target target, Verdict& v, bool marks = true) {
    const auto table = signature_table();
    const auto& patterns = compiled_patterns();

    std::vector<Hit> hits;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Signature& sig = table[i];
        if (!target_fits(sig.target, target)) continue;
        const std::int64_t base = anchor_base(sig.anchor, img);
        if (base < 0 && sig.anchor == Anchor::Overlay) continue;
        const std::int64_t at = find_row(sig, patterns[i], img, base + sig.offset);
        if (at >= 0) hits.push_back({i, at});
    }

    auto winner = std::find_if(hits.begin(), hits.end(), [&](const Hit& h) {
        const Strength st = table[h.row].strength;
        return st == Strength::Code || st == Strength::Frame || (marks && st == Strength::Mark);
    });
    if (winner == hits.end()) return;
    const Packer packer = table[winner->row].packer;
    v.packer = packer;

    std::vector<Hit> mine;
    for (const Hit& h : hits)
        if (table[h.row].packer == packer) mine.push_back(h);
    std::stable_sort(mine.begin(), mine.end(), [&](const Hit& a, const Hit& b) { return table[a.row].trust > table[b.row].trust; });

    std::vector<std::string> notes;
    bool has_mark = false;
    for (const Hit& h : mine) {
        const Signature& sig = table[h.row];
        if (sig.strength == Strength::Mark || sig.strength == Strength::Hint) has_mark = true;
        VersionInfo info{sig.version, "", false};
        if (sig.hook) {
            VersionInfo got = sig.hook(img, h.at);
            if (!got.version.empty()) info.version = got.version;
            info.note = got.note;
        }
        if (v.version.empty() && !info.version.empty()) v.version = info.version;
        if (!info.note.empty() && std::find(notes.begin(), notes.end(), info.note) == notes.end()) notes.push_back(info.note);
    }
    // These packers always write their mark; code without it means someone
    // changed the file.  PKLITE's EXE banner counts as gone only where its
    // version word is still there.
    if (!has_mark) {
        if (packer == Packer::Lzexe || packer == Packer::Wwpack) notes.push_back("header mark altered");
        if (packer == Packer::Pklite && (target == Target::DosCom || !pklite_header_version(img, 0).version.empty()))
            notes.push_back("banner removed or replaced");
    }
    for (const auto& n : notes) {
        if (!v.note.empty()) v.note += ", ";
        v.note += n;
    }
}

// Self-extracting archives: the archive right after the extractor's image,
// or the extractor's banner where it puts it.
void detect_sfx(const Image& img, Target target, Verdict& v) {
    static const std::vector<Pattern> patterns = [] {
        std::vector<Pattern> p;
        for (const auto& m : sfx_table()) p.emplace_back(m.pattern);
        return p;
    }();
    const auto table = sfx_table();
    for (std::size_t i = 0; i < table.size(); ++i) {
        const SfxMark& m = table[i];
        if (!target_fits(m.target, target)) continue;
        const std::int64_t base = anchor_base(m.anchor, img);
        if (base < 0) continue;
        if (patterns[i].search(img, base + m.offset, m.search) < 0) continue;
        v.sfx = m.archive;
        if (v.compressed()) {
            // the extractor itself may be packed; the file is still an archive
            v.note = "extractor compressed with " + std::string(packer_name(v.packer));
            v.packer = Packer::None;
            v.version.clear();
        }
        return;
    }
}

// No signature named a packer: the evidence may still show one.
void take_evidence(Verdict& v, PackedEvidence e) {
    if (!e.packed) return;
    v.packer = Packer::Unidentified;
    v.evidence = std::move(e.text);
}

Verdict analyse_pe(const Source& src, std::span<const std::uint8_t> head, std::uint32_t pe_off, Verdict v) {
    v.kind = Kind::Pe;
    PeHeaders pe;
    const std::string wrong = read_pe_headers(src, pe_off, pe, head);
    if (!wrong.empty()) return damaged(v, wrong);
    bool read_error = false;
    PeMatch m = detect_pe_packer(src, pe, head, read_error);
    if (read_error) return damaged(v, "read error");
    v.packer = m.packer;
    v.version = std::move(m.version);
    v.note = std::move(m.note);
    v.evidence = std::move(m.evidence);
    if (!v.compressed()) take_evidence(v, pe_evidence(src, head, pe));
    return v;
}

// UPX ends a packed ELF file with its pack header (and the offset of its
// data): without the version text, the header's version byte tells a range.
std::string elf_upx_trailer_version(const Source& src) {
    constexpr std::size_t kTrailer = 64;
    // the little-endian ELF formats: i386 (10, 12, 14), BSD (24-26),
    // amd64 (22), ARM (23), and the later ones up to 40
    static constexpr std::uint8_t kElfFormats[] = {10, 12, 14, 20, 22, 23, 24, 25, 26, 30, 37, 38, 39, 40};
    if (src.size() < kTrailer) return "";
    std::vector<std::uint8_t> tail;
    if (!read_range(src, src.size() - kTrailer, kTrailer, tail) || tail.size() < kTrailer) return "";
    Image img;
    img.tail = tail;
    img.tail_start = src.size() - kTrailer;
    img.file_size = src.size();
    const Pattern magic("'UPX!'");
    for (std::int64_t at = magic.search(img, static_cast<std::int64_t>(img.tail_start), kTrailer); at >= 0;
         at = magic.search(img, at + 1, static_cast<int>(static_cast<std::int64_t>(src.size()) - at - 1))) {
        const VersionInfo info = upx_pack_header(img, at, kElfFormats);
        if (!info.reject) return info.version;
    }
    return "";
}

bool stub_names(std::span<const std::uint8_t> stub, std::string_view text) {
    return std::search(stub.begin(), stub.end(), text.begin(), text.end()) != stub.end();
}

// The DOS extender an MZ stub loads, by the name it carries (DOS/4G's stub
// looks for DOS4GW.EXE and reads the DOS4G variable; PMODE/W's stub is the
// extender itself and says so).
std::string extender_of_stub(std::span<const std::uint8_t> stub) {
    if (stub_names(stub, "PMODE/W")) return "PMODE/W";
    if (stub_names(stub, "DOS4G") || stub_names(stub, "DOS/4G")) return "DOS/4G";
    return "";
}

// LE and LX: the kind, the extender behind a DOS stub, and UPX's pack
// header at the entry point, found through the object and page tables.
Verdict analyse_linear(const Source& src, std::uint32_t lfanew, bool lx, Verdict v) {
    constexpr std::size_t kLinearHeader = 0xB0;
    v.kind = lx ? Kind::Lx : Kind::Le;
    std::vector<std::uint8_t> stub;
    if (!read_range(src, 0, std::min<std::size_t>(lfanew, kStubBytes), stub)) return damaged(v, "read error");
    const std::string ext = extender_of_stub(stub);
    if (!ext.empty()) {
        v.kind = Kind::DosExtended;
        v.extender = ext + (lx ? ", LX" : ", LE");
    }
    std::vector<std::uint8_t> hdr;
    if (!read_range(src, lfanew, kLinearHeader, hdr)) return damaged(v, "read error");
    if (hdr.size() < kLinearHeader) return v;
    const std::uint32_t eip_object = le32(hdr, 0x18), eip = le32(hdr, 0x1C), page_size = le32(hdr, 0x28);
    const std::uint32_t object_table = le32(hdr, 0x40), objects = le32(hdr, 0x44), data_pages = le32(hdr, 0x80);
    if (eip_object == 0 || eip_object > objects || page_size == 0) return v;
    std::vector<std::uint8_t> obj;
    constexpr std::uint32_t kObjectEntry = 24;
    if (!read_range(src, std::uint64_t{lfanew} + object_table + std::uint64_t{eip_object - 1} * kObjectEntry, kObjectEntry, obj))
        return damaged(v, "read error");
    if (obj.size() < kObjectEntry) return v;
    const std::uint32_t first_page = le32(obj, 12);
    if (first_page == 0) return v;
    // LE data-page offsets count from the file start
    const std::uint64_t entry = std::uint64_t{data_pages} + std::uint64_t{first_page - 1} * page_size + eip;
    if (entry >= src.size()) return v;
    std::vector<std::uint8_t> win;
    const std::uint64_t win_start = entry >= kBeforeEntry ? entry - kBeforeEntry : 0;
    if (!read_range(src, win_start, static_cast<std::size_t>(entry - win_start) + kAfterEntry, win)) return damaged(v, "read error");
    Image img;
    img.win = win;
    img.win_start = win_start;
    img.entry = entry;
    img.file_size = src.size();
    detect(img, Target::Linear, v, false);
    if (!v.compressed()) {
        constexpr std::uint32_t kObjWritable = 0x2, kObjExecutable = 0x4;
        const std::uint32_t flags = le32(obj, 8), pages = le32(hdr, 0x14);
        LinearEntry le{(flags & kObjWritable) != 0, (flags & kObjExecutable) != 0, eip_object == objects};
        take_evidence(v, linear_evidence(src, {}, data_pages, std::uint64_t{data_pages} + std::uint64_t{pages} * page_size, le));
    }
    return v;
}

// PMODE/W's own format: "PMW1", version, flags (bit 0: compressed).
Verdict analyse_pmw1(const Source& src, std::uint32_t lfanew, Verdict v) {
    constexpr unsigned kCompressed = 0x0001;
    v.kind = Kind::DosExtended;
    v.extender = "PMODE/W, PMW1";
    std::vector<std::uint8_t> hdr;
    if (!read_range(src, lfanew, 8, hdr)) return damaged(v, "read error");
    if (hdr.size() < 8) return damaged(v, "PMW1 header past end of file");
    if (le16(hdr, 6) & kCompressed) v.packer = Packer::Pmodew;
    return v;
}

// DJGPP: a go32 stub whose image is followed by a COFF file (i386 magic,
// a.out optional header).  The entry point lies in .text, the first section.
bool analyse_coff(const Source& src, std::uint64_t coff, Verdict& v) {
    constexpr unsigned kI386Magic = 0x014C, kAoutHeader = 28;
    constexpr std::size_t kFileHeader = 20, kSection = 40;
    std::vector<std::uint8_t> h;
    if (!read_range(src, coff, kFileHeader + kAoutHeader + kSection, h)) return false;
    if (h.size() < kFileHeader + kAoutHeader + kSection || le16(h, 0) != kI386Magic || le16(h, 16) != kAoutHeader) return false;
    v.kind = Kind::DosExtended;
    v.extender = "DJGPP, COFF";
    const std::uint32_t entry_va = le32(h, kFileHeader + 16);
    const std::uint32_t text_va = le32(h, kFileHeader + kAoutHeader + 12), text_ptr = le32(h, kFileHeader + kAoutHeader + 20);
    if (entry_va < text_va) return true;
    const std::uint64_t entry = coff + text_ptr + (entry_va - text_va);
    if (entry >= src.size()) return true;
    std::vector<std::uint8_t> win;
    const std::uint64_t win_start = entry >= kBeforeEntry ? entry - kBeforeEntry : 0;
    if (!read_range(src, win_start, static_cast<std::size_t>(entry - win_start) + kAfterEntry, win)) return true;
    Image img;
    img.win = win;
    img.win_start = win_start;
    img.entry = entry;
    img.file_size = src.size();
    detect(img, Target::Coff, v, false);
    return true;
}

Verdict analyse_mz(const Source& src, std::span<const std::uint8_t> head, const AnalyseOptions& opt, Verdict v) {
    const std::uint64_t size = src.size();
    v.mz_content = true;
    v.zm = head[0] == 'Z';
    v.kind = Kind::DosExe;
    if (head.size() < 0x1C) return damaged(v, "header truncated");

    const unsigned cblp = le16(head, 2) % 512;
    const unsigned cp = le16(head, 4);
    const unsigned crlc = le16(head, 6);
    const std::uint64_t hdr = std::uint64_t{le16(head, 8)} * 16;
    const unsigned ip = le16(head, 0x14);
    const unsigned cs = le16(head, 0x16);
    const unsigned lfarlc = le16(head, 0x18);

    // newer formats behind the stub
    if (head.size() >= 0x40) {
        const std::uint32_t lfanew = le32(head, 0x3C);
        std::vector<std::uint8_t> sig;
        // Windows loads a PE header wherever e_lfanew points, even inside
        // the MZ header (some packers put it at 0x0C); NE, LE and LX need
        // a full header before them.
        if (lfanew >= 4 && std::uint64_t{lfanew} + 4 <= size) {
            if (!read_range(src, lfanew, 4, sig)) return damaged(v, "read error");
            if (sig.size() == 4) {
                if (sig[0] == 'P' && sig[1] == 'E' && sig[2] == 0 && sig[3] == 0) return analyse_pe(src, head, lfanew, v);
                if (lfanew >= 0x40 && lfarlc >= 0x40) {
                    if (sig[0] == 'N' && sig[1] == 'E') { v.kind = Kind::Ne; return v; }
                    if (sig[0] == 'L' && (sig[1] == 'E' || sig[1] == 'X')) return analyse_linear(src, lfanew, sig[1] == 'X', v);
                    if (sig[0] == 'P' && sig[1] == 'M' && sig[2] == 'W' && sig[3] == '1') return analyse_pmw1(src, lfanew, v);
                }
            }
        }
    }

    // What DOS refuses: a header it cannot read, relocations it cannot
    // read, an entry point outside what the header says the image is.  An
    // image that ends before the header says (MS-DOS 2.0's own programs
    // do) loads and runs: DOS reads what is there.
    if (cp == 0) return damaged(v, "page count is zero");
    const std::uint64_t image_end = std::uint64_t{cp} * 512 - (cblp ? 512 - cblp : 0);
    if (hdr > size) return damaged(v, "header runs past end of file");
    if (image_end <= hdr) return damaged(v, "image ends inside the header");
    if (crlc != 0 && std::uint64_t{lfarlc} + 4ull * crlc > size) return damaged(v, "relocation table past end of file");
    const std::uint64_t entry = hdr + ((std::uint64_t{cs} * 16 + ip) & 0xFFFFF);
    if (entry >= image_end) return damaged(v, "entry point outside the image");
    if (entry >= size) return damaged(v, "entry point past end of file");
    if (image_end > size) v.note = "image ends " + std::to_string(image_end - size) + " bytes before its header says";

    std::vector<std::uint8_t> win;
    const std::uint64_t win_start = entry >= kBeforeEntry ? entry - kBeforeEntry : 0;
    if (!read_range(src, win_start, static_cast<std::size_t>(entry - win_start) + kAfterEntry, win))
        return damaged(v, "read error");
    std::vector<std::uint8_t> tail;
    if (image_end < size && !read_range(src, image_end, kOverlayBytes, tail)) return damaged(v, "read error");

    Image img;
    img.head = head;
    img.win = win;
    img.win_start = win_start;
    img.tail = tail;
    img.tail_start = image_end;
    img.entry = entry;
    img.image = hdr;
    img.file_size = size;
    img.is_exe = true;
    constexpr std::uint8_t kCoffMagic[] = {0x4C, 0x01};
    if (tail.size() >= 2 && tail[0] == kCoffMagic[0] && tail[1] == kCoffMagic[1] && analyse_coff(src, image_end, v)) return v;

    const std::string size_note = v.note;
    v.note.clear();
    const bool program = opt.com_name || opt.exe_name || opt.sys_name;
    detect(img, Target::DosExe, v, program);
    // CS:IP FFF0:0100 runs the image as a COM program: COM loaders apply
    constexpr unsigned kComCs = 0xFFF0, kComIp = 0x100;
    if (!v.compressed() && cs == kComCs && ip == kComIp) detect(img, Target::DosCom, v, program);
    detect_sfx(img, Target::DosExe, v);
    if (!v.compressed() && !v.self_extracting()) take_evidence(v, dos_exe_evidence(src, head, hdr, image_end, entry, crlc));
    if (!size_note.empty()) v.note = v.note.empty() ? size_note : v.note + ", " + size_note;
    return v;
}

// A DOS device driver: the next-driver pointer FFFF:FFFF, attributes,
// strategy and interrupt entry points inside the file, and the name a
// character device goes by (printable, blank-padded) or a block device's
// unit count.
bool looks_like_driver(std::span<const std::uint8_t> head, std::uint64_t size) {
    constexpr std::size_t kDriverHeader = 18, kNameAt = 10, kNameLength = 8;
    constexpr unsigned kCharacterDevice = 0x8000, kMostUnits = 26;
    if (head.size() < kDriverHeader || le32(head, 0) != 0xFFFFFFFFu) return false;
    const unsigned attributes = le16(head, 4), strategy = le16(head, 6), interrupt = le16(head, 8);
    if (strategy < kDriverHeader || interrupt < kDriverHeader || strategy >= size || interrupt >= size) return false;
    if (!(attributes & kCharacterDevice)) return head[kNameAt] >= 1 && head[kNameAt] <= kMostUnits;
    for (std::size_t i = kNameAt; i < kNameAt + kNameLength; ++i)
        if (head[i] < 0x20 || head[i] > 0x7E) return false;
    return true;
}

}  // namespace

bool Verdict::executable() const {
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
        case Kind::DosImage: return true;
        default: return false;
    }
}

long long FdSource::read(std::uint64_t off, std::span<std::uint8_t> out) const {
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(off + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long long>(done);
}

long long MemSource::read(std::uint64_t off, std::span<std::uint8_t> out) const {
    if (off >= data_.size() || out.empty()) return 0;
    std::size_t n = std::min<std::size_t>(out.size(), data_.size() - static_cast<std::size_t>(off));
    std::memcpy(out.data(), data_.data() + off, n);
    return static_cast<long long>(n);
}

bool name_is_com(std::string_view name) { return ends_with_nocase(name, ".COM"); }
bool name_is_exe(std::string_view name) { return ends_with_nocase(name, ".EXE"); }
bool name_is_sys(std::string_view name) { return ends_with_nocase(name, ".SYS"); }

bool misnamed(std::string_view name, const Verdict& v) {
    if (v.kind == Kind::Unreadable) return false;
    if (name_is_com(name)) return v.mz_content;
    if (name_is_exe(name)) return !v.mz_content;
    return false;
}

Verdict analyse(const Source& src, const AnalyseOptions& opt) {
    Verdict v;
    if (src.size() == 0) {
        v.kind = Kind::Empty;
        return v;
    }
    std::vector<std::uint8_t> head;
    if (!read_range(src, 0, kHeadBytes, head)) {
        v.kind = Kind::Unreadable;
        v.detail = std::strerror(errno);
        return v;
    }
    if (head.size() >= 2 && ((head[0] == 'M' && head[1] == 'Z') || (head[0] == 'Z' && head[1] == 'M')))
        return analyse_mz(src, head, opt, v);

    if (head.size() >= 4 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') {
        v.kind = Kind::Elf;
        const bool is64 = head.size() > 4 && head[4] == 2;
        const std::size_t need = is64 ? 64 : 52;
        if (head.size() < need) return damaged(v, "ELF header truncated");
        // UPX puts its l_info block ("UPX!" after a checksum word) right
        // after the program headers of the executables it packs; object
        // files and big-endian ones are left alone.
        constexpr unsigned kEtExec = 2, kEtDyn = 3;
        const unsigned type = le16(head, 16);
        if (head[5] != 1 || (type != kEtExec && type != kEtDyn)) return v;
        const std::uint64_t phoff = is64 ? (std::uint64_t{le32(head, 36)} << 32 | le32(head, 32)) : le32(head, 28);
        const unsigned phentsize = le16(head, is64 ? 54 : 42), phnum = le16(head, is64 ? 56 : 44);
        const std::uint64_t l_info = phoff + std::uint64_t{phentsize} * phnum;
        Image img;
        img.head = head;
        if (phnum != 0 && Pattern("'UPX!'").match_at(img, static_cast<std::int64_t>(l_info + 4))) {
            v.packer = Packer::Upx;
            v.version = upx_version_text(img);
            if (v.version.empty()) v.version = elf_upx_trailer_version(src);
        }
        return v;
    }

    Image img;
    img.head = head;
    img.win = head;
    img.file_size = src.size();
    const bool program_name = opt.com_name || opt.exe_name;
    if (looks_like_driver(head, src.size())) {
        v.kind = Kind::DosDriver;
        img.entry = le16(head, 6);  // the strategy routine
        detect(img, Target::DosCom, v, false);
        return v;
    }

    // COM image: everything DOS would load as one.  The entry point is the
    // first byte.
    detect(img, Target::DosCom, v, program_name);
    detect_sfx(img, Target::DosCom, v);
    if (program_name && !v.compressed() && !v.self_extracting()) take_evidence(v, com_evidence(src, head));
    if (program_name || v.compressed() || v.self_extracting())
        v.kind = opt.sys_name && !program_name ? Kind::DosImage : Kind::DosCom;
    return v;
}

std::string describe(const Verdict& v) {
    std::string s;
    switch (v.kind) {
        case Kind::DosExe: s = v.zm ? "DOS EXE (ZM)" : "DOS EXE"; break;
        case Kind::DosCom: s = "DOS COM"; break;
        case Kind::Pe: s = "PE (Windows) behind MZ stub"; break;
        case Kind::Ne: s = "NE (Windows/OS2 16-bit) behind MZ stub"; break;
        case Kind::Le: s = "LE behind MZ stub"; break;
        case Kind::Lx: s = "LX (OS/2) behind MZ stub"; break;
        case Kind::Elf: s = "ELF"; break;
        case Kind::DosDriver: s = "DOS device driver"; break;
        case Kind::DosExtended: s = "DOS extender program (" + v.extender + ")"; break;
        case Kind::DosImage: s = "DOS system image"; break;
        case Kind::NotExecutable: return "not an executable";
        case Kind::Empty: return "empty file";
        case Kind::Damaged: return "damaged header: " + v.detail;
        case Kind::Unreadable: return "not readable: " + v.detail;
    }
    const std::string note = v.note.empty() ? "" : " (" + v.note + ")";
    if (v.self_extracting()) return s + ": self-extracting archive (" + v.sfx + ")" + note;
    if (!v.compressed()) return s + ": not compressed" + note;
    if (v.packer == Packer::Unidentified) return s + ": compressed (packer not identified)" + note;
    s += ": compressed with ";
    s += packer_name(v.packer);
    if (!v.version.empty()) s += " " + v.version;
    return s + note;
}

}  // namespace scout
