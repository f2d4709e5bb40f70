#include "analyser.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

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

// Runs the signature table over an image and fills in packer and version.
// Without `marks`, only loader code can name a packer (for files that are
// not named as programs, where text could match a mark by chance).
void detect(const Image& img, Target target, const AnalyseOptions& opt, Verdict& v, bool marks = true) {
    const auto table = signature_table();
    const auto& patterns = compiled_patterns();

    std::vector<std::size_t> hits;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Signature& sig = table[i];
        if (sig.target != target && sig.target != Target::AnyDos) continue;
        if (sig.packer == Packer::Exepack && !opt.exepack) continue;
        std::int64_t base = sig.offset;
        if (sig.anchor == Anchor::Entry) base += static_cast<std::int64_t>(img.entry);
        bool hit = sig.search == 0 ? patterns[i].match_at(img, base) : patterns[i].search(img, base, sig.search) >= 0;
        if (hit) hits.push_back(i);
    }

    auto winner = std::find_if(hits.begin(), hits.end(), [&](std::size_t i) {
        return table[i].strength == Strength::Code || (marks && table[i].strength == Strength::Mark);
    });
    if (winner == hits.end()) return;
    const Packer packer = table[*winner].packer;
    v.packer = packer;

    std::vector<std::size_t> mine;
    for (std::size_t i : hits)
        if (table[i].packer == packer) mine.push_back(i);
    std::stable_sort(mine.begin(), mine.end(), [&](std::size_t a, std::size_t b) { return table[a].trust > table[b].trust; });

    std::vector<std::string> notes;
    bool has_mark = false;
    for (std::size_t i : mine) {
        const Signature& sig = table[i];
        if (sig.strength == Strength::Mark && sig.anchor == Anchor::Header) has_mark = true;
        VersionInfo info{sig.version, ""};
        if (sig.hook) {
            VersionInfo h = sig.hook(img);
            if (!h.version.empty()) info.version = h.version;
            info.note = h.note;
        }
        if (v.version.empty() && !info.version.empty()) v.version = info.version;
        if (!info.note.empty() && std::find(notes.begin(), notes.end(), info.note) == notes.end()) notes.push_back(info.note);
    }
    // LZEXE always writes its mark; code without it means someone changed
    // the header.
    if (packer == Packer::Lzexe && !has_mark) notes.push_back("header mark altered");
    for (const auto& n : notes) {
        if (!v.note.empty()) v.note += ", ";
        v.note += n;
    }
}

Verdict analyse_pe(const Source& src, std::span<const std::uint8_t> head, std::uint32_t pe_off, Verdict v) {
    v.kind = Kind::Pe;
    std::vector<std::uint8_t> coff;
    if (!read_range(src, pe_off, 24, coff)) return damaged(v, "read error");
    if (coff.size() < 24) return damaged(v, "PE header past end of file");
    const unsigned nsec = le16(coff, 6);
    const unsigned optsize = le16(coff, 20);
    const std::uint64_t sectab = std::uint64_t{pe_off} + 24 + optsize;
    const unsigned count = std::min(nsec, 96u);
    std::vector<std::uint8_t> secs;
    if (!read_range(src, sectab, count * 40u, secs)) return damaged(v, "read error");
    if (secs.size() < count * 40u) return damaged(v, "section table past end of file");

    for (unsigned i = 0; i < count; ++i) {
        const char* name = reinterpret_cast<const char*>(secs.data() + i * 40u);
        std::string_view n(name, strnlen(name, 8));
        if (n.starts_with("UPX")) {
            v.packer = Packer::Upx;
        } else if (n == ".WWP32") {
            v.packer = Packer::Wwpack;
            v.note = "32-bit";
        }
    }
    if (v.packer == Packer::Upx) {
        Image img;
        img.head = head;
        img.win = secs;
        img.win_start = sectab;
        v.version = upx_version(img).version;
    }
    return v;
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
                    if (sig[0] == 'L' && sig[1] == 'E') { v.kind = Kind::Le; return v; }
                    if (sig[0] == 'L' && sig[1] == 'X') { v.kind = Kind::Lx; return v; }
                }
            }
        }
    }

    if (cp == 0) return damaged(v, "page count is zero");
    const std::uint64_t image_end = std::uint64_t{cp} * 512 - (cblp ? 512 - cblp : 0);
    if (hdr > size) return damaged(v, "header runs past end of file");
    if (image_end > size) return damaged(v, "image runs past end of file");
    if (crlc != 0 && std::uint64_t{lfarlc} + 4ull * crlc > size) return damaged(v, "relocation table past end of file");
    const std::uint64_t entry = hdr + ((std::uint64_t{cs} * 16 + ip) & 0xFFFFF);
    if (entry >= image_end) return damaged(v, "entry point outside the image");

    std::vector<std::uint8_t> win;
    const std::uint64_t win_start = entry >= kBeforeEntry ? entry - kBeforeEntry : 0;
    if (!read_range(src, win_start, static_cast<std::size_t>(entry - win_start) + kAfterEntry, win))
        return damaged(v, "read error");

    Image img;
    img.head = head;
    img.win = win;
    img.win_start = win_start;
    img.entry = entry;
    img.file_size = size;
    img.is_exe = true;
    detect(img, Target::DosExe, opt, v, opt.com_name || opt.exe_name);
    return v;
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
        case Kind::Elf: return true;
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
        const std::size_t need = head.size() > 4 && head[4] == 2 ? 64 : 52;
        if (head.size() < need) return damaged(v, "ELF header truncated");
        Image img;
        img.head = head;
        Pattern upx("'UPX!'");
        if (upx.search(img, 0, static_cast<int>(head.size())) >= 0) {
            v.packer = Packer::Upx;
            v.version = upx_version(img).version;
        }
        return v;
    }

    // COM image: everything DOS would load as one.  The entry point is the
    // first byte.
    Image img;
    img.head = head;
    img.win = head;
    img.file_size = src.size();
    const bool program_name = opt.com_name || opt.exe_name;
    detect(img, Target::DosCom, opt, v, program_name);
    if (program_name || v.compressed()) v.kind = Kind::DosCom;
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
        case Kind::NotExecutable: return "not an executable";
        case Kind::Empty: return "empty file";
        case Kind::Damaged: return "damaged header: " + v.detail;
        case Kind::Unreadable: return "not readable: " + v.detail;
    }
    if (!v.compressed()) return s + ": not compressed";
    s += ": compressed with ";
    s += packer_name(v.packer);
    if (!v.version.empty()) s += " " + v.version;
    if (!v.note.empty()) s += " (" + v.note + ")";
    return s;
}

}  // namespace scout
