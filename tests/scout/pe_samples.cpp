#include "tests/scout/pe_samples.h"

#include <algorithm>

namespace sample {

using scout::Packer;

namespace {

constexpr std::uint32_t kFileAlign = 0x200;
constexpr std::uint32_t kSectionAlign = 0x1000;
constexpr std::uint32_t kFirstRva = 0x1000;
constexpr std::size_t kCoff = 24;

std::uint32_t Up(std::uint64_t v, std::uint32_t a) {
  return static_cast<std::uint32_t>((v + a - 1) / a * a);
}

std::uint32_t SpanOf(const PeSection& s) {
  return Up(std::max<std::uint64_t>({s.virtualSize, s.data.size(), 1}), kSectionAlign);
}

}  // namespace

std::uint32_t PeSectionRva(const Pe& p, std::size_t i) {
  std::uint32_t rva = kFirstRva;
  for (std::size_t k = 0; k < i; ++k) rva += SpanOf(p.sections[k]);
  return rva;
}

Bytes PeImage(const Pe& in) {
  Pe p = in;
  PeSection& es = p.sections.at(p.entrySection);
  if (es.data.size() < p.entryOffset + p.entryCode.size() + 5)
    es.data.resize(p.entryOffset + p.entryCode.size() + 5, 0xCC);

  const std::size_t optsize = p.pe32Plus ? 0xF0 : 0xE0;
  const std::size_t table = p.lfanew + kCoff + optsize;
  std::size_t headers = table + 40 * p.sections.size();
  if (p.headerCodeAt) headers = std::max(headers, p.headerCodeAt + p.headerCode.size());
  headers = Up(headers, kFileAlign);

  std::vector<std::uint32_t> raw(p.sections.size()), rva(p.sections.size());
  std::size_t size = headers;
  for (std::size_t i = 0; i < p.sections.size(); ++i) {
    rva[i] = PeSectionRva(p, i);
    raw[i] = p.sections[i].data.empty() ? 0 : static_cast<std::uint32_t>(size);
    size += Up(p.sections[i].data.size(), kFileAlign);
  }
  const std::uint32_t image = PeSectionRva(p, p.sections.size());
  const std::uint32_t entry = rva[p.entrySection] + p.entryOffset;

  Bytes b(size, 0);
  b[0] = 'M';
  b[1] = 'Z';
  if (p.lfanew >= 0x40) {
    Put16(b, 2, 0x90);
    Put16(b, 4, 3);
    Put16(b, 8, 4);
    Put16(b, 0x18, 0x40);
    const Bytes stub =
        Hex("0E 1F BA 0E 00 B4 09 CD 21 B8 01 4C CD 21 'This program cannot be run in DOS mode.' "
            "0D 0D 0A 24");
    std::copy(stub.begin(), stub.end(), b.begin() + 0x40);
  }
  const std::size_t peAt = p.lfanew;
  b[peAt] = 'P';
  b[peAt + 1] = 'E';
  Put16(b, peAt + 4, p.pe32Plus ? 0x8664 : 0x14C);
  Put16(b, peAt + 6, static_cast<unsigned>(p.sections.size()));
  Put16(b, peAt + 20, static_cast<unsigned>(optsize));
  Put16(b, peAt + 22, (p.pe32Plus ? 0x22 : 0x102) | (p.dll ? 0x2000 : 0));
  const std::size_t o = peAt + kCoff;
  Put16(b, o, p.pe32Plus ? 0x20B : 0x10B);
  Put32(b, o + 16, entry);
  Put32(b, o + 20, rva[p.entrySection]);
  if (p.pe32Plus)
    Put32(b, o + 28, 0x1);  // image base 0x1'00000000
  else
    Put32(b, o + 28, 0x400000);
  Put32(b, o + 32, kSectionAlign);
  Put32(b, o + 36, kFileAlign);
  Put16(b, o + 40, 4);
  Put16(b, o + 48, 4);
  Put32(b, o + 56, image);
  Put32(b, o + 60, static_cast<std::uint32_t>(headers));
  Put16(b, o + 68, 2);
  Put32(b, o + (p.pe32Plus ? 108 : 92), 16);
  for (std::size_t i = 0; i < p.sections.size(); ++i) {
    const PeSection& s = p.sections[i];
    const std::size_t at = table + 40 * i;
    std::copy_n(s.name.begin(), std::min<std::size_t>(s.name.size(), 8),
                b.begin() + static_cast<long>(at));
    Put32(b, at + 8, s.virtualSize ? s.virtualSize : static_cast<std::uint32_t>(s.data.size()));
    Put32(b, at + 12, rva[i]);
    Put32(b, at + 16, Up(s.data.size(), kFileAlign));
    Put32(b, at + 20, raw[i] ? raw[i] + p.rawPointerSkew : 0);
    Put32(b, at + 36, s.flags);
    std::copy(s.data.begin(), s.data.end(), b.begin() + raw[i]);
  }
  std::copy(p.entryCode.begin(), p.entryCode.end(),
            b.begin() + raw[p.entrySection] + p.entryOffset);
  if (p.headerCodeAt) {
    std::copy(p.headerCode.begin(), p.headerCode.end(), b.begin() + p.headerCodeAt);
    const std::size_t at = raw[p.entrySection] + p.entryOffset;
    b[at] = 0xE9;
    Put32(b, at + 1, p.headerCodeAt - (entry + 5));
  }
  Put32(b, 0x3C, p.lfanew);  // last: with the PE header inside the MZ header it overlaps
  return b;
}

Bytes Noise(std::size_t n, std::uint32_t seed) {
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

Bytes PlainCode(std::size_t n) {
  // a compiler's function bodies: the same few instructions, varying
  // offsets and immediates
  const Bytes body =
      Hex("55 8B EC 83 EC 10 53 56 57 8B 45 08 8B 4D 0C 03 C1 89 45 FC 8B 45 FC 5F 5E 5B 8B E5 5D "
          "C3 90 90");
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = body[i % body.size()];
  for (std::size_t i = 11; i < n; i += body.size())
    b[i] = static_cast<std::uint8_t>(i / body.size());
  return b;
}

std::vector<PeCase> PePackerCases() {
  std::vector<PeCase> c;
  // Code at the entry point of a stub behind compressed data, in
  // sections that carry no packer's name.
  auto byCode = [&](std::string file, std::string what, Bytes code, Packer p, std::string ver,
                    bool pe32Plus = false) {
    Pe s;
    s.sections = {{"", kUninitialised, {}, 0x8000},
                  {"", kPackedCode, Noise(0x1200)},
                  {".rsrc", kData, PlainCode(0x200)}};
    s.entrySection = 1;
    s.entryOffset = 0x1000;
    s.entryCode = std::move(code);
    s.pe32Plus = pe32Plus;
    c.push_back({std::move(file), std::move(what), PeImage(s), p, std::move(ver)});
  };
  // Section names alone, with plain code at the entry point.
  auto byNames = [&](std::string file, std::string what, std::vector<std::string> names, Packer p,
                     std::string ver) {
    Pe s;
    for (auto& n : names) s.sections.push_back({n, kPackedCode, PlainCode(0x400)});
    s.entryCode = Hex("55 8B EC 83 EC 40");
    c.push_back({std::move(file), std::move(what), PeImage(s), p, std::move(ver)});
  };

  byCode("UPXPE.EXE", "UPX", Hex("60 BE 00 60 40 00 8D BE 00 B0 FF FF 57 83 CD FF EB 10"),
         Packer::Upx, "");
  byCode("UPXDLL.EXE", "UPX DLL",
         Hex("80 7C 24 08 01 0F 85 95 01 00 00 60 BE 00 60 40 00 8D BE 00 B0 FF FF"), Packer::Upx,
         "");
  byCode("UPX64.EXE", "UPX x64", Hex("53 56 57 55 48 8D 35 00 50 00 00 48 8D BE 00 B0 FF FF 57"),
         Packer::Upx, "", true);
  byNames("UPXSECT.EXE", "UPX sections", {"UPX0", "UPX1", ".rsrc"}, Packer::Upx, "");

  byCode("PETITE2X.EXE", "Petite 2.x",
         Hex("B8 00 50 40 00 68 23 21 40 00 64 FF 35 00 00 00 00 64 89 25 00 00 00 00 66 9C 60 50"),
         Packer::Petite, "2.x");
  byCode(
      "PETITE20.EXE", "Petite 2.0",
      Hex("B8 00 50 40 00 6A 00 68 23 21 40 00 64 FF 35 00 00 00 00 64 89 25 00 00 00 00 66 9C 60"),
      Packer::Petite, "2.0");
  byCode("PETITE1X.EXE", "Petite 1.x", Hex("B8 00 50 40 00 66 9C 60 50 8D 88 00 F0 FF FF"),
         Packer::Petite, "1.x");
  byNames("PETITESC.EXE", "Petite section", {".text", ".petite"}, Packer::Petite, "");

  byCode("FSG20.EXE", "FSG 2.0",
         Hex("87 25 C0 51 40 00 61 94 55 A4 B6 80 FF 13 73 F9 33 C9 FF 13 73 16 33 C0 FF 13 73 1F"),
         Packer::Fsg, "2.0");
  byCode("FSG133.EXE", "FSG 1.33",
         Hex("BE A4 01 40 00 AD 93 AD 97 AD 56 96 B2 80 A4 B6 80 FF 13 73 F9 33 C9"), Packer::Fsg,
         "1.33");
  byCode("FSG13X.EXE", "FSG 1.3x",
         Hex("BB D0 01 40 00 BF 00 10 40 00 BE 00 60 40 00 53 BB 00 70 40 00 B2 80 A4 B6 80 FF D3 "
             "73 F9"),
         Packer::Fsg, "1.3x");

  byCode("ASPK212.EXE", "ASPack 2.12",
         Hex("60 E8 03 00 00 00 E9 EB 04 5D 45 55 C3 E8 01 00 00 00 EB 5D"), Packer::Aspack,
         "2.12");
  byCode("ASPK211.EXE", "ASPack 2.11", Hex("60 E8 02 00 00 00 EB 09 5D 55 81 ED 39 39 44 00 C3 E9"),
         Packer::Aspack, "2.11");
  byCode("ASPK2000.EXE", "ASPack 2.000", Hex("60 E8 70 05 00 00 EB 4C"), Packer::Aspack, "2.000");
  byCode("ASPK2001.EXE", "ASPack 2.001", Hex("60 E8 72 05 00 00 EB 4C"), Packer::Aspack, "2.001");
  byNames("ASPKSECT.EXE", "ASPack sections", {".text", ".rsrc", ".aspack", ".adata"},
          Packer::Aspack, "");

  {
    // MEW 11: PE header at 0x0C inside the MZ header, the entry point a
    // jump to the depacker in the header
    Pe s;
    s.lfanew = 0x0C;
    s.sections = {{"MEW", kPackedCode | 0x80, {}, 0x5000},
                  {"\x02\xD2u\xDB", kPackedCode | 0x80, Noise(0x400)}};
    s.entrySection = 1;
    s.entryOffset = 0x3F0;
    s.headerCodeAt = 0x154;
    s.headerCode =
        Hex("BE 1C 60 40 00 8B DE AD AD 50 AD 97 B2 80 A4 B6 80 FF 13 73 F9 33 C9 FF 13 73 16");
    c.push_back({"MEW11.EXE", "MEW 11", PeImage(s), Packer::Mew, "11"});
    s.sections[0].name = "";
    c.push_back({"MEW11NS.EXE", "MEW 11 without its section name", PeImage(s), Packer::Mew, "11"});
  }
  byNames("MEWSECT.EXE", "MEW section", {"MEW", ".data"}, Packer::Mew, "");

  {
    // Upack: PE header at 0x10, section data "at" 0x10, which the
    // loader reads from 0
    Pe s;
    s.lfanew = 0x10;
    s.rawPointerSkew = 0x10;
    s.sections = {{"", kPackedCode, Noise(0x600)}, {"", kPackedCode, Noise(0x200, 7)}};
    s.entryOffset = 0x18;
    s.entryCode = Hex("BE B0 11 40 00 AD 50 FF 76 34 EB 7C 48 01");
    c.push_back({"UPACK37.EXE", "Upack 0.37-0.39", PeImage(s), Packer::Upack, "0.37-0.39"});
  }
  byCode("UPACK36.EXE", "Upack 0.36", Hex("BE 88 01 40 00 FF 36 E9 C3 00 00 00"), Packer::Upack,
         "0.36");
  byCode("UPACK2X.EXE", "Upack 0.2x", Hex("BE 88 01 40 00 AD 8B F8 95 AD 91 F3 A5"), Packer::Upack,
         "0.1x-0.2x");
  byCode("UPACK1X.EXE", "Upack 0.1x", Hex("BE 48 01 40 00 AD 8B F8 6A 04"), Packer::Upack, "0.1x");

  const std::string pespin =
      "EB 01 68 60 E8 00 00 00 00 8B 1C 24 83 C3 12 81 2B E8 B1 06 00 FE 4B FD 82 2C 24 ";
  byCode("PESPIN11.EXE", "PESpin 1.1", Hex(pespin + "7D DE 46 00 0B E4 74 9E"), Packer::Pespin,
         "1.1");
  byCode("PESPIN71.EXE", "PESpin 0.71", Hex(pespin + "83 D5 46 00 0B E4 74 9E"), Packer::Pespin,
         "0.71");
  byCode("PESPIN41.EXE", "PESpin 0.41", Hex(pespin + "02 D2 46 00 0B E4"), Packer::Pespin, "0.41");
  byCode("PESPIN01.EXE", "PESpin 0.1", Hex(pespin + "5C CB 46 00 0B E4"), Packer::Pespin, "0.1");
  byCode("PESPIN.EXE", "PESpin other", Hex(pespin + "11 22 33 44"), Packer::Pespin, "");

  byCode(
      "NSPACK3X.EXE", "NsPack 3.x",
      Hex("9C 60 E8 00 00 00 00 5D 83 ED 07 8D 85 F9 FE FF FF 80 38 01 0F 84 42 02 00 00 C6 00 01"),
      Packer::Nspack, "3.x");
  byCode("NSPACK31.EXE", "NsPack 3.1",
         Hex("9C 60 E8 00 00 00 00 5D 83 ED 07 8D 9D 3A FE FF FF 8A 03 3C 00 74 10"),
         Packer::Nspack, "3.1");
  byCode("NSPACK37.EXE", "NsPack 3.7",
         Hex("9C 60 E8 00 00 00 00 5D 83 ED 07 8D 8D 3A FE FF FF 80 39 01 0F 84 42 02 00 00"),
         Packer::Nspack, "3.7");
  byCode("NSPACK2X.EXE", "NsPack 2.x",
         Hex("9C 60 E8 00 00 00 00 5D B8 07 00 00 00 2B E8 8D B5 F9 FE FF FF"), Packer::Nspack,
         "2.x");
  byNames("NSPKSECT.EXE", "NsPack sections", {".nsp0", ".nsp1", ".nsp2"}, Packer::Nspack, "");

  byCode("MPRESS32.EXE", "MPRESS x86",
         Hex("60 E8 00 00 00 00 58 05 9E 0A 00 00 8B 30 03 F0 2B C0 8B FE 66 AD C1 E0 0C 8B C8"),
         Packer::Mpress, "2.x");
  byCode("MPRESS64.EXE", "MPRESS x64",
         Hex("57 56 53 51 52 41 50 48 8D 05 DE 0A 00 00 48 8B 30 48 03 F0 48 2B C0 48 8B FE"),
         Packer::Mpress, "2.x", true);
  byNames("MPRSSECT.EXE", "MPRESS sections", {".MPRESS1", ".MPRESS2", ".rsrc"}, Packer::Mpress, "");

  byCode("PEC2X.EXE", "PECompact 2.x",
         Hex("B8 50 60 40 00 50 64 FF 35 00 00 00 00 64 89 25 00 00 00 00 33 C0 89 08 'PECompact2' "
             "00"),
         Packer::Pecompact, "2.x");
  byCode("PEC25.EXE", "PECompact 2.5",
         Hex("B8 50 60 40 01 50 64 FF 35 00 00 00 00 64 89 25 00 00 00 00 33 C0 89 08 'PEC2' 00"),
         Packer::Pecompact, "2.5");
  byCode("PEC20B.EXE", "PECompact 2.0 beta",
         Hex("B8 50 60 40 00 05 00 10 00 00 50 64 FF 35 00 00 00 00 64 89 25 00 00 00 00 CC 90 90 "
             "90 90"),
         Packer::Pecompact, "2.0 beta");
  byCode("PEC1X.EXE", "PECompact 1.x",
         Hex("EB 06 68 00 10 40 00 C3 9C 60 E8 02 00 00 00 33 C0 8B C4 83 C0 04 93 8B E3 8B 5B FC "
             "81 EB 0F A0 40 00"),
         Packer::Pecompact, "1.x");
  byNames("PEC2SECT.EXE", "PECompact 2 sections", {".text", ".rsrc", "PEC2TO", "PEC2"},
          Packer::Pecompact, "2.x");
  byNames("PEC1SECT.EXE", "PECompact 1 sections", {"pec1", "pec2", "pec3"}, Packer::Pecompact,
          "1.x");

  byCode("WWPACK32.EXE", "WWPACK32",
         Hex("53 55 8B E8 33 DB EB 60 0D 0A 0D 0A 'WWPack32 decompression routine version 1.20' 0D "
             "0A"),
         Packer::Wwpack, "1.20");
  return c;
}

}  // namespace sample
