#include "pe_samples.h"

#include <algorithm>

namespace sample {

using scout::Packer;

namespace {

constexpr std::uint32_t kFileAlign = 0x200;
constexpr std::uint32_t kSectionAlign = 0x1000;
constexpr std::uint32_t kFirstRva = 0x1000;
constexpr std::size_t kCoff = 24;

void put16(Bytes& b, std::size_t off, unsigned v) {
    b[off] = static_cast<std::uint8_t>(v & 0xFF);
    b[off + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}

void put32(Bytes& b, std::size_t off, std::uint32_t v) {
    put16(b, off, v & 0xFFFF);
    put16(b, off + 2, v >> 16);
}

std::uint32_t up(std::uint64_t v, std::uint32_t a) { return static_cast<std::uint32_t>((v + a - 1) / a * a); }

std::uint32_t span_of(const PeSection& s) {
    return up(std::max<std::uint64_t>({s.virtual_size, s.data.size(), 1}), kSectionAlign);
}

}  // namespace

std::uint32_t pe_section_rva(const Pe& p, std::size_t i) {
    std::uint32_t rva = kFirstRva;
    for (std::size_t k = 0; k < i; ++k) rva += span_of(p.sections[k]);
    return rva;
}

Bytes pe_image(const Pe& in) {
    Pe p = in;
    PeSection& es = p.sections.at(p.entry_section);
    if (es.data.size() < p.entry_offset + p.entry_code.size() + 5) es.data.resize(p.entry_offset + p.entry_code.size() + 5, 0xCC);

    const std::size_t optsize = p.pe32_plus ? 0xF0 : 0xE0;
    const std::size_t table = p.lfanew + kCoff + optsize;
    std::size_t headers = table + 40 * p.sections.size();
    if (p.header_code_at) headers = std::max(headers, p.header_code_at + p.header_code.size());
    headers = up(headers, kFileAlign);

    std::vector<std::uint32_t> raw(p.sections.size()), rva(p.sections.size());
    std::size_t size = headers;
    for (std::size_t i = 0; i < p.sections.size(); ++i) {
        rva[i] = pe_section_rva(p, i);
        raw[i] = p.sections[i].data.empty() ? 0 : static_cast<std::uint32_t>(size);
        size += up(p.sections[i].data.size(), kFileAlign);
    }
    const std::uint32_t image = pe_section_rva(p, p.sections.size());
    const std::uint32_t entry = rva[p.entry_section] + p.entry_offset;

    Bytes b(size, 0);
    b[0] = 'M';
    b[1] = 'Z';
    if (p.lfanew >= 0x40) {
        put16(b, 2, 0x90);
        put16(b, 4, 3);
        put16(b, 8, 4);
        put16(b, 0x18, 0x40);
        const Bytes stub = hex("0E 1F BA 0E 00 B4 09 CD 21 B8 01 4C CD 21 'This program cannot be run in DOS mode.' 0D 0D 0A 24");
        std::copy(stub.begin(), stub.end(), b.begin() + 0x40);
    }
    const std::size_t pe_at = p.lfanew;
    b[pe_at] = 'P';
    b[pe_at + 1] = 'E';
    put16(b, pe_at + 4, p.pe32_plus ? 0x8664 : 0x14C);
    put16(b, pe_at + 6, static_cast<unsigned>(p.sections.size()));
    put16(b, pe_at + 20, static_cast<unsigned>(optsize));
    put16(b, pe_at + 22, (p.pe32_plus ? 0x22 : 0x102) | (p.dll ? 0x2000 : 0));
    const std::size_t o = pe_at + kCoff;
    put16(b, o, p.pe32_plus ? 0x20B : 0x10B);
    put32(b, o + 16, entry);
    put32(b, o + 20, rva[p.entry_section]);
    if (p.pe32_plus) put32(b, o + 28, 0x1);  // image base 0x1'00000000
    else put32(b, o + 28, 0x400000);
    put32(b, o + 32, kSectionAlign);
    put32(b, o + 36, kFileAlign);
    put16(b, o + 40, 4);
    put16(b, o + 48, 4);
    put32(b, o + 56, image);
    put32(b, o + 60, static_cast<std::uint32_t>(headers));
    put16(b, o + 68, 2);
    put32(b, o + (p.pe32_plus ? 108 : 92), 16);
    for (std::size_t i = 0; i < p.sections.size(); ++i) {
        const PeSection& s = p.sections[i];
        const std::size_t at = table + 40 * i;
        std::copy_n(s.name.begin(), std::min<std::size_t>(s.name.size(), 8), b.begin() + static_cast<long>(at));
        put32(b, at + 8, s.virtual_size ? s.virtual_size : static_cast<std::uint32_t>(s.data.size()));
        put32(b, at + 12, rva[i]);
        put32(b, at + 16, up(s.data.size(), kFileAlign));
        put32(b, at + 20, raw[i] ? raw[i] + p.raw_pointer_skew : 0);
        put32(b, at + 36, s.flags);
        std::copy(s.data.begin(), s.data.end(), b.begin() + raw[i]);
    }
    std::copy(p.entry_code.begin(), p.entry_code.end(), b.begin() + raw[p.entry_section] + p.entry_offset);
    if (p.header_code_at) {
        std::copy(p.header_code.begin(), p.header_code.end(), b.begin() + p.header_code_at);
        const std::size_t at = raw[p.entry_section] + p.entry_offset;
        b[at] = 0xE9;
        put32(b, at + 1, p.header_code_at - (entry + 5));
    }
    put32(b, 0x3C, p.lfanew);  // last: with the PE header inside the MZ header it overlaps
    return b;
}

Bytes noise(std::size_t n, std::uint32_t seed) {
    Bytes b(n);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& c : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<std::uint8_t>(x >> 24);
    }
    return b;
}

Bytes plain_code(std::size_t n) {
    // a compiler's function bodies: the same few instructions, varying
    // offsets and immediates
    const Bytes body = hex("55 8B EC 83 EC 10 53 56 57 8B 45 08 8B 4D 0C 03 C1 89 45 FC 8B 45 FC 5F 5E 5B 8B E5 5D C3 90 90");
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = body[i % body.size()];
    for (std::size_t i = 11; i < n; i += body.size()) b[i] = static_cast<std::uint8_t>(i / body.size());
    return b;
}

std::vector<PeCase> pe_packer_cases() {
    std::vector<PeCase> c;
    // Code at the entry point of a stub behind compressed data, in
    // sections that carry no packer's name.
    auto by_code = [&](std::string what, Bytes code, Packer p, std::string ver, bool pe32_plus = false) {
        Pe s;
        s.sections = {{"", kUninitialised, {}, 0x8000}, {"", kPackedCode, noise(0x1200)}, {".rsrc", kData, plain_code(0x200)}};
        s.entry_section = 1;
        s.entry_offset = 0x1000;
        s.entry_code = std::move(code);
        s.pe32_plus = pe32_plus;
        c.push_back({std::move(what), pe_image(s), p, std::move(ver)});
    };
    // Section names alone, with plain code at the entry point.
    auto by_names = [&](std::string what, std::vector<std::string> names, Packer p, std::string ver) {
        Pe s;
        for (auto& n : names) s.sections.push_back({n, kPackedCode, plain_code(0x400)});
        s.entry_code = hex("55 8B EC 83 EC 40");
        c.push_back({std::move(what), pe_image(s), p, std::move(ver)});
    };

    by_code("UPX", hex("60 BE 00 60 40 00 8D BE 00 B0 FF FF 57 83 CD FF EB 10"), Packer::Upx, "");
    by_code("UPX DLL", hex("80 7C 24 08 01 0F 85 95 01 00 00 60 BE 00 60 40 00 8D BE 00 B0 FF FF"), Packer::Upx, "");
    by_code("UPX x64", hex("53 56 57 55 48 8D 35 00 50 00 00 48 8D BE 00 B0 FF FF 57"), Packer::Upx, "", true);
    by_names("UPX sections", {"UPX0", "UPX1", ".rsrc"}, Packer::Upx, "");

    by_code("Petite 2.x", hex("B8 00 50 40 00 68 23 21 40 00 64 FF 35 00 00 00 00 64 89 25 00 00 00 00 66 9C 60 50"), Packer::Petite, "2.x");
    by_code("Petite 2.0", hex("B8 00 50 40 00 6A 00 68 23 21 40 00 64 FF 35 00 00 00 00 64 89 25 00 00 00 00 66 9C 60"), Packer::Petite, "2.0");
    by_code("Petite 1.x", hex("B8 00 50 40 00 66 9C 60 50 8D 88 00 F0 FF FF"), Packer::Petite, "1.x");
    by_names("Petite section", {".text", ".petite"}, Packer::Petite, "");

    by_code("FSG 2.0", hex("87 25 C0 51 40 00 61 94 55 A4 B6 80 FF 13 73 F9 33 C9 FF 13 73 16 33 C0 FF 13 73 1F"), Packer::Fsg, "2.0");
    by_code("FSG 1.33", hex("BE A4 01 40 00 AD 93 AD 97 AD 56 96 B2 80 A4 B6 80 FF 13 73 F9 33 C9"), Packer::Fsg, "1.33");
    by_code("FSG 1.3x", hex("BB D0 01 40 00 BF 00 10 40 00 BE 00 60 40 00 53 BB 00 70 40 00 B2 80 A4 B6 80 FF D3 73 F9"), Packer::Fsg, "1.3x");

    by_code("ASPack 2.12", hex("60 E8 03 00 00 00 E9 EB 04 5D 45 55 C3 E8 01 00 00 00 EB 5D"), Packer::Aspack, "2.12");
    by_code("ASPack 2.11", hex("60 E8 02 00 00 00 EB 09 5D 55 81 ED 39 39 44 00 C3 E9"), Packer::Aspack, "2.11");
    by_code("ASPack 2.000", hex("60 E8 70 05 00 00 EB 4C"), Packer::Aspack, "2.000");
    by_code("ASPack 2.001", hex("60 E8 72 05 00 00 EB 4C"), Packer::Aspack, "2.001");
    by_names("ASPack sections", {".text", ".rsrc", ".aspack", ".adata"}, Packer::Aspack, "");

    {
        // MEW 11: PE header at 0x0C inside the MZ header, the entry point a
        // jump to the depacker in the header
        Pe s;
        s.lfanew = 0x0C;
        s.sections = {{"MEW", kPackedCode | 0x80, {}, 0x5000}, {"\x02\xD2u\xDB", kPackedCode | 0x80, noise(0x400)}};
        s.entry_section = 1;
        s.entry_offset = 0x3F0;
        s.header_code_at = 0x154;
        s.header_code = hex("BE 1C 60 40 00 8B DE AD AD 50 AD 97 B2 80 A4 B6 80 FF 13 73 F9 33 C9 FF 13 73 16");
        c.push_back({"MEW 11", pe_image(s), Packer::Mew, "11"});
        s.sections[0].name = "";
        c.push_back({"MEW 11 without its section name", pe_image(s), Packer::Mew, "11"});
    }
    by_names("MEW section", {"MEW", ".data"}, Packer::Mew, "");

    {
        // Upack: PE header at 0x10, section data "at" 0x10, which the
        // loader reads from 0
        Pe s;
        s.lfanew = 0x10;
        s.raw_pointer_skew = 0x10;
        s.sections = {{"", kPackedCode, noise(0x600)}, {"", kPackedCode, noise(0x200, 7)}};
        s.entry_offset = 0x18;
        s.entry_code = hex("BE B0 11 40 00 AD 50 FF 76 34 EB 7C 48 01");
        c.push_back({"Upack 0.37-0.39", pe_image(s), Packer::Upack, "0.37-0.39"});
    }
    by_code("Upack 0.36", hex("BE 88 01 40 00 FF 36 E9 C3 00 00 00"), Packer::Upack, "0.36");
    by_code("Upack 0.2x", hex("BE 88 01 40 00 AD 8B F8 95 AD 91 F3 A5"), Packer::Upack, "0.1x-0.2x");
    by_code("Upack 0.1x", hex("BE 48 01 40 00 AD 8B F8 6A 04"), Packer::Upack, "0.1x");

    const std::string pespin = "EB 01 68 60 E8 00 00 00 00 8B 1C 24 83 C3 12 81 2B E8 B1 06 00 FE 4B FD 82 2C 24 ";
    by_code("PESpin 1.1", hex(pespin + "7D DE 46 00 0B E4 74 9E"), Packer::Pespin, "1.1");
    by_code("PESpin 0.71", hex(pespin + "83 D5 46 00 0B E4 74 9E"), Packer::Pespin, "0.71");
    by_code("PESpin 0.41", hex(pespin + "02 D2 46 00 0B E4"), Packer::Pespin, "0.41");
    by_code("PESpin 0.1", hex(pespin + "5C CB 46 00 0B E4"), Packer::Pespin, "0.1");
    by_code("PESpin other", hex(pespin + "11 22 33 44"), Packer::Pespin, "");

    by_code("NsPack 3.x", hex("9C 60 E8 00 00 00 00 5D 83 ED 07 8D 85 F9 FE FF FF 80 38 01 0F 84 42 02 00 00 C6 00 01"), Packer::Nspack, "3.x");
    by_code("NsPack 3.1", hex("9C 60 E8 00 00 00 00 5D 83 ED 07 8D 9D 3A FE FF FF 8A 03 3C 00 74 10"), Packer::Nspack, "3.1");
    by_code("NsPack 3.7", hex("9C 60 E8 00 00 00 00 5D 83 ED 07 8D 8D 3A FE FF FF 80 39 01 0F 84 42 02 00 00"), Packer::Nspack, "3.7");
    by_code("NsPack 2.x", hex("9C 60 E8 00 00 00 00 5D B8 07 00 00 00 2B E8 8D B5 F9 FE FF FF"), Packer::Nspack, "2.x");
    by_names("NsPack sections", {".nsp0", ".nsp1", ".nsp2"}, Packer::Nspack, "");

    by_code("MPRESS x86", hex("60 E8 00 00 00 00 58 05 9E 0A 00 00 8B 30 03 F0 2B C0 8B FE 66 AD C1 E0 0C 8B C8"), Packer::Mpress, "2.x");
    by_code("MPRESS x64", hex("57 56 53 51 52 41 50 48 8D 05 DE 0A 00 00 48 8B 30 48 03 F0 48 2B C0 48 8B FE"), Packer::Mpress, "2.x", true);
    by_names("MPRESS sections", {".MPRESS1", ".MPRESS2", ".rsrc"}, Packer::Mpress, "");

    by_code("PECompact 2.x",
            hex("B8 50 60 40 00 50 64 FF 35 00 00 00 00 64 89 25 00 00 00 00 33 C0 89 08 'PECompact2' 00"), Packer::Pecompact, "2.x");
    by_code("PECompact 2.5", hex("B8 50 60 40 01 50 64 FF 35 00 00 00 00 64 89 25 00 00 00 00 33 C0 89 08 'PEC2' 00"), Packer::Pecompact, "2.5");
    by_code("PECompact 2.0 beta", hex("B8 50 60 40 00 05 00 10 00 00 50 64 FF 35 00 00 00 00 64 89 25 00 00 00 00 CC 90 90 90 90"),
            Packer::Pecompact, "2.0 beta");
    by_code("PECompact 1.x",
            hex("EB 06 68 00 10 40 00 C3 9C 60 E8 02 00 00 00 33 C0 8B C4 83 C0 04 93 8B E3 8B 5B FC 81 EB 0F A0 40 00"),
            Packer::Pecompact, "1.x");
    by_names("PECompact 2 sections", {".text", ".rsrc", "PEC2TO", "PEC2"}, Packer::Pecompact, "2.x");
    by_names("PECompact 1 sections", {"pec1", "pec2", "pec3"}, Packer::Pecompact, "1.x");

    by_code("WWPACK32", hex("53 55 8B E8 33 DB EB 60 0D 0A 0D 0A 'WWPack32 decompression routine version 1.20' 0D 0A"), Packer::Wwpack, "1.20");
    return c;
}

}  // namespace sample
