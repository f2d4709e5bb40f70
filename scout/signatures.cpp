#include "signatures.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <stdexcept>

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
}};

using P = Packer;
using T = Target;
using A = Anchor;
using S = Strength;

// The detector table.  Order matters only between packers: the first Code
// or Mark row that matches names the packer.  Between rows of the same
// packer the one with the highest trust gives the version.
//
// Sources: the MZ header layout, the header marks libmagic's msdos magic
// lists (0x1C "LZ09", "LZ91", "diet", "tz", "WWP ", 0x1E "PKLITE Copr."),
// and the entry-point code published for each compressor's loader.
const Signature kTable[] = {
    // ---- LZEXE (F. Bellard): "LZ09"/"LZ91" at 0x1C; the loader starts
    //      push es / push cs / pop ds / mov cx,[000C] / mov si,cx ...
    {P::Lzexe, "0.90", T::DosExe, A::Header, 0x1C, 0, S::Mark, 1, "'LZ09'"},
    {P::Lzexe, "0.91", T::DosExe, A::Header, 0x1C, 0, S::Mark, 1, "'LZ91'"},
    {P::Lzexe, "0.91e", T::DosExe, A::Entry, 0, 0, S::Code, 2,
     "50 06 0E 1F 8B 0E ?? ?? 8B F1 4E 89 F7 8C DB 03 1E ?? ?? 8E C3 FD F3 A4 53 B8 ?? ?? 50 CB"},
    {P::Lzexe, "0.91", T::DosExe, A::Entry, 0, 0, S::Code, 0,
     "06 0E 1F 8B 0E ?? ?? 8B F1 4E 89 F7 8C DB 03 1E ?? ?? 8E C3 FD F3 A4 53 B8 ?? ?? 50 CB"},
    {P::Lzexe, "0.90", T::DosExe, A::Entry, 0, 0, S::Code, 0,
     "06 0E 1F 8B 0E ?? ?? 8B F1 4E 89 F7 8C DB 03 1E ?? ?? 8E C3 B4 ?? 31 ED FD AC 01 C5 AA E2"},

    // ---- PKLITE (PKWARE): version word at 0x1C, "PKLITE Copr." at 0x1E.
    {P::Pklite, "", T::DosExe, A::Header, 0x1E, 0, S::Mark, 2, "'PKLITE Copr.'", pklite_header_version},
    {P::Pklite, "", T::DosExe, A::Header, 0x1E, 0, S::Mark, 2, "'PKlite'", pklite_header_version},
    {P::Pklite, "1.00-1.05", T::DosExe, A::Entry, 0, 0, S::Code, 1, "B8 ?? ?? BA ?? ?? 8C DB 03 D8 3B"},
    {P::Pklite, "1.12-1.15", T::DosExe, A::Entry, 0, 0, S::Code, 1, "B8 ?? ?? BA ?? ?? 05 ?? ?? 3B 06"},
    {P::Pklite, "1.50-2.01", T::DosExe, A::Entry, 0, 0, S::Code, 1, "50 B8 ?? ?? BA ?? ?? 05 ?? ?? 3B"},
    {P::Pklite, "beta", T::DosExe, A::Entry, 0, 0, S::Code, 1, "2E 8C 1E ?? ?? 8B 1E ?? ?? 8C DA 81"},
    {P::Pklite, "1.00-1.20", T::DosCom, A::Entry, 0, 0, S::Code, 1,
     "B8 ?? ?? BA ?? ?? 3B C4 73 ?? 8B C4 2D ?? ?? 25 ?? ?? 8B F8 B9 ?? ?? BE ?? ?? FC"},

    // ---- DIET (T. Matsumoto)
    {P::Diet, "1.44-1.45f", T::DosExe, A::Entry, 0, 0, S::Code, 1,
     "F8 9C 06 1E 57 56 52 51 53 50 0E FC 8C C8 BA ?? ?? 03 D0 52"},
    {P::Diet, "1.43-1.44", T::AnyDos, A::Entry, 0, 0, S::Code, 1,
     "F9 9C EB J8 06 1E 57 56 52 51 53 50 0E FC 8C C8 2E 01 06 ?? ?? BA ?? ?? 03 C2 8B D8 05 ?? ?? 8E DB 8E C0 33 F6 33 FF"},
    {P::Diet, "1.45f", T::AnyDos, A::Entry, 0, 0, S::Code, 1,
     "F9 9C EB J8 06 1E 57 56 52 51 53 50 0E FC 8C C8 BA ?? ?? 03 D0 52 BA ?? ?? 52 BA ?? ?? 03 C2 8B D8 05 ?? ?? 8E DB"},
    {P::Diet, "1.00-1.20", T::DosExe, A::Entry, 0, 0, S::Code, 1,
     "FC 06 1E 0E 8C C8 01 06 ?? ?? BA ?? ?? 03 C2 8B D8 05 ?? ?? 8E DB 8E C0 33 F6 33 FF B9 ?? ?? F3 A5 4B 48 4A 79"},
    {P::Diet, "1.44b", T::DosExe, A::Entry, 0, 0, S::Code, 1,
     "06 1E 0E FC 8C C8 01 06 ?? ?? BA ?? ?? 03 C2 8B D8 05 ?? ?? 8E DB 8E C0 33 F6 33 FF B9 ?? ?? F3 A5 4B 48 4A 79"},
    // the copy loop every DIET EXE loader has, 20 to 45 bytes in
    {P::Diet, "", T::DosExe, A::Entry, 20, 25, S::Code, 0,
     "8E DB 8E C0 33 F6 33 FF B9 08 00 F3 A5 4B 48 4A"},
    {P::Diet, "", T::DosExe, A::Header, 0x1C, 0, S::Mark, 0, "'diet'"},
    {P::Diet, "1.00-1.00d", T::DosCom, A::Entry, 0, 0, S::Code, 1,
     "BF ?? ?? 3B FC 72 ?? B4 4C CD 21 BE ?? ?? B9 ?? ?? FD F3 A5 FC"},
    {P::Diet, "1.02b-1.20", T::DosCom, A::Entry, 0, 0, S::Code, 1,
     "BE ?? ?? BF ?? ?? B9 ?? ?? 3B FC 72 ?? B4 4C CD 21 FD F3 A5 FC"},

    // ---- TINYPROG (Tranzoa): jmp over user data, jmp short, loader.
    {P::Tinyprog, "3.x", T::DosExe, A::Entry, 0, 0, S::Code, 1,
     "E9 J16 EB J8 83 EC ?? 83 E4 ?? 8B EC 50 BE ?? ?? 03 36 ?? ?? 8C D2 8C D8 03 ?? ?? 33 C2 75 ?? FC 8E C2 33 FF"},
    {P::Tinyprog, "early", T::DosExe, A::Entry, 0, 0, S::Code, 1,
     "E9 J16 EB J8 50 BE 05 01 03 36 01 01 8C D2 8C D8 03 44"},
    {P::Tinyprog, "", T::DosExe, A::Header, 0x1C, 0, S::Mark, 0, "'tz'"},

    // ---- SHRINK (COM only)
    {P::Shrink, "1.00", T::DosCom, A::Entry, 0, 0, S::Code, 1,
     "50 9C FC BE ?? ?? BF ?? ?? 57 B9 ?? ?? F3 A4 8B ?? ?? ?? BE ?? ?? BF ?? ?? F3 A4 C3"},
    {P::Shrink, "2.00", T::DosCom, A::Entry, 0, 0, S::Code, 1,
     "E9 ?? ?? 50 9C FC BE ?? ?? 8B FE 8C C8 05 ?? ?? 8E C0 06 57 B9"},

    // ---- WWPACK (Warezak, Wierzbicki): "WWP " at 0x1C
    {P::Wwpack, "3.00", T::DosExe, A::Entry, 0, 0, S::Code, 2,
     "B8 ?? ?? 8C CA 03 D0 8C C9 81 C1 ?? ?? 51 6A ?? 06 06 8C D3 83"},
    {P::Wwpack, "3.02", T::DosExe, A::Entry, 0, 0, S::Code, 2,
     "B8 ?? ?? 8C CA 03 D0 8C C9 81 C1 ?? ?? 51 33 C9 B1 ?? 51 06 06 BB ?? ?? 53 8C D3"},
    {P::Wwpack, "3.03", T::DosExe, A::Entry, 0, 0, S::Code, 2,
     "B8 ?? ?? 8C CA 03 D0 8C C9 81 C1 ?? ?? 51 ?? ?? ?? ?? ?? ?? BB ?? ?? 53"},
    {P::Wwpack, "3.05c4", T::DosExe, A::Entry, 0, 0, S::Code, 2,
     "03 05 ?? ?? B8 ?? ?? 8C CA 03 D0 8C C9 81 C1"},
    {P::Wwpack, "3.0x", T::DosExe, A::Entry, 0, 0, S::Code, 1,
     "B8 ?? ?? 8C CA 03 D0 8C C9 81 C1 ?? ?? 51"},
    {P::Wwpack, "3.0x", T::DosExe, A::Entry, 0, 0, S::Code, 1,
     "BE ?? ?? BF ?? ?? B9 ?? ?? 8C CD 81 ED ?? ?? 8B DD 81 EB ?? ?? 8B D3 FC FA"},
    {P::Wwpack, "", T::DosExe, A::Header, 0x1C, 0, S::Mark, 0, "'WWP '"},

    // ---- UPX (DOS): the "UPX!" pack header sits in the first bytes.
    {P::Upx, "", T::DosCom, A::Entry, 0, 0, S::Code, 1, "81 FC ?? ?? 77 02 CD 20 B9", upx_version},
    {P::Upx, "", T::AnyDos, A::Header, 0, 128, S::Mark, 1, "'UPX!'", upx_version},
    {P::Upx, "0.82", T::DosExe, A::Entry, 0, 0, S::Code, 0,
     "B9 ?? ?? BE ?? ?? 89 F7 1E A9 ?? ?? 8C C8 05 ?? ?? 8E D8 05 ?? ?? 8E C0 FD F3 A5 FC"},
    {P::Upx, "0.20-0.60", T::DosExe, A::Entry, 0, 0, S::Code, 0,
     "8C CB B9 ?? ?? BE ?? ?? 89 F7 1E A9 ?? ?? 8D ?? ?? ?? 8E D8 05 ?? ?? 8E C0 FD F3 A5 FC"},

    // ---- AXE (System Enhancement Associates) and execUtrix: no published
    //      loader code; recognised by the copyright text they carry.
    {P::Axe, "", T::AnyDos, A::Header, 0, 1024, S::Mark, 0, "'System Enhancement Assoc'"},
    {P::Axe, "", T::DosExe, A::Entry, 0, 1024, S::Mark, 0, "'System Enhancement Assoc'"},
    {P::Executrix, "", T::AnyDos, A::Header, 0, 1024, S::Mark, 0, "'execUtrix'"},
    {P::Executrix, "", T::DosExe, A::Entry, 0, 1024, S::Mark, 0, "'execUtrix'"},

    // ---- EXEPACK (Microsoft); looked for only when asked (/E).
    {P::Exepack, "", T::DosExe, A::Entry, 0, 0, S::Code, 1,
     "8C C0 05 ?? ?? 0E 1F A3 ?? ?? 03 06 ?? ?? 8E C0 8B 0E ?? ?? 8B F9 4F 8B F7 FD F3 A4", exepack_header_version},
    {P::Exepack, "", T::DosExe, A::Entry, 0, 0, S::Code, 1,
     "8B E8 8C C0 ?? ?? ?? 0E 1F A3 ?? ?? 03 06 ?? ?? 8E C0 8B 0E ?? ?? ?? ?? 4F 8B F7 FD F3 A4", exepack_header_version},
    {P::Exepack, "", T::DosExe, A::Entry, 0, 400, S::Mark, 0, "'Packed file is corrupt'"},
    {P::Exepack, "", T::DosExe, A::Entry, -2, 0, S::Hint, 0, "'RB'"},
};

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::uint16_t le16(const Image& img, std::uint64_t off, bool& ok) {
    int lo = img.at(off), hi = img.at(off + 1);
    if (lo < 0 || hi < 0) {
        ok = false;
        return 0;
    }
    return static_cast<std::uint16_t>(lo | (hi << 8));
}

// Finds `needle` in a byte span; returns its index or -1.
std::int64_t find_bytes(std::span<const std::uint8_t> hay, std::string_view needle) {
    if (needle.empty() || hay.size() < needle.size()) return -1;
    const std::size_t last = hay.size() - needle.size();
    for (std::size_t i = 0; i <= last; ++i) {
        if (hay[i] == static_cast<std::uint8_t>(needle[0]) &&
            std::memcmp(hay.data() + i, needle.data(), needle.size()) == 0)
            return static_cast<std::int64_t>(i);
    }
    return -1;
}

bool looks_like_version(std::span<const std::uint8_t> s) {
    // "d.dd" as UPX writes it
    return s.size() == 4 && std::isdigit(s[0]) && s[1] == '.' && std::isdigit(s[2]) && std::isdigit(s[3]);
}

}  // namespace

std::string_view packer_name(Packer p) {
    return kPackers[static_cast<std::size_t>(p)].name;
}

char packer_letter(Packer p) {
    return kPackers[static_cast<std::size_t>(p)].letter;
}

Packer packer_from_letter(char c) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const auto& info : kPackers)
        if (info.letter != 0 && info.letter == c) return info.packer;
    return Packer::None;
}

std::span<const Signature> signature_table() {
    return kTable;
}

int Image::at(std::uint64_t off) const {
    if (off < head.size()) return head[off];
    if (off >= win_start && off - win_start < win.size()) return win[off - win_start];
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
            if (end == std::string_view::npos) throw std::invalid_argument("unterminated text in pattern");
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
        } else if (i + 1 < text.size() && hex_digit(text[i]) >= 0 && hex_digit(text[i + 1]) >= 0) {
            ops_.push_back(static_cast<std::int16_t>(hex_digit(text[i]) * 16 + hex_digit(text[i + 1])));
            i += 2;
        } else {
            throw std::invalid_argument("bad token in pattern: " + std::string(text.substr(i)));
        }
    }
    if (ops_.empty()) throw std::invalid_argument("empty pattern");
}

bool Pattern::match_at(const Image& img, std::int64_t off) const {
    std::int64_t pos = off;
    for (std::int16_t op : ops_) {
        if (pos < 0) return false;
        const auto upos = static_cast<std::uint64_t>(pos);
        if (op >= 0) {
            if (img.at(upos) != op) return false;
            ++pos;
        } else if (op == kAny) {
            if (img.at(upos) < 0) return false;
            ++pos;
        } else if (op == kJump8) {
            int b = img.at(upos);
            if (b < 0) return false;
            pos += 1 + static_cast<std::int8_t>(b);
        } else {  // kJump16
            bool ok = true;
            std::uint16_t rel = le16(img, upos, ok);
            if (!ok) return false;
            pos += 2 + static_cast<std::int16_t>(rel);
        }
    }
    return true;
}

std::int64_t Pattern::search(const Image& img, std::int64_t from, int span) const {
    for (std::int64_t off = from; off <= from + span; ++off)
        if (match_at(img, off)) return off;
    return -1;
}

VersionInfo pklite_header_version(const Image& img) {
    // word at 0x1C: bits 0-11 version (major in bits 8-11), 0x1000 extra
    // compression, 0x2000 large model
    bool ok = true;
    std::uint16_t w = le16(img, 0x1C, ok);
    if (!ok) return {};
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u.%02u", (w >> 8) & 0x0Fu, w & 0xFFu);
    VersionInfo v{buf, ""};
    if (w & 0x1000) v.note = "extra compression";
    return v;
}

VersionInfo exepack_header_version(const Image& img) {
    // EXEPACK leaves its own values in the checksum (0x12) and IP (0x14)
    // fields; their low bytes tell the linker generation.
    int csum = img.at(0x12), ip = img.at(0x14);
    if (csum < 0 || ip < 0) return {};
    switch ((csum << 8) | ip) {
        case 0x0010: return {"3.65", ""};
        case 0x9910: return {"4.00", ""};
        case 0x1510: return {"4.03", ""};
        case 0x0012:
        case 0x0112: return {"4.06", ""};
        case 0x0014:
        case 0x2D10:
        case 0x7C10: return {"4.00-4.06", ""};
        default: return {};
    }
}

VersionInfo upx_version(const Image& img) {
    // "$Id: UPX 3.96 ..." in the loader, or "3.96\0UPX!" before the pack
    // header.
    for (auto part : {img.head, img.win}) {
        std::int64_t i = find_bytes(part, "$Id: UPX ");
        if (i >= 0 && static_cast<std::size_t>(i) + 13 <= part.size()) {
            auto s = part.subspan(static_cast<std::size_t>(i) + 9, 4);
            if (looks_like_version(s)) return {std::string(s.begin(), s.end()), ""};
        }
    }
    for (auto part : {img.head, img.win}) {
        std::int64_t i = find_bytes(part, "UPX!");
        if (i >= 5 && part[static_cast<std::size_t>(i) - 1] == 0) {
            auto s = part.subspan(static_cast<std::size_t>(i) - 5, 4);
            if (looks_like_version(s)) return {std::string(s.begin(), s.end()), ""};
        }
    }
    return {};
}

}  // namespace scout
