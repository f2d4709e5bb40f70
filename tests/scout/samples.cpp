#include "tests/scout/samples.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace sample {

using scout::Kind;
using scout::Packer;

Bytes Hex(std::string_view text, std::uint8_t filler) {
  Bytes out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
    } else if (text[i] == '\'') {
      std::size_t end = text.find('\'', i + 1);
      for (std::size_t k = i + 1; k < end; ++k) out.push_back(static_cast<std::uint8_t>(text[k]));
      i = end + 1;
    } else if (text.substr(i, 2) == "??") {
      out.push_back(filler);
      i += 2;
    } else {
      out.push_back(
          static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
      i += 2;
    }
  }
  return out;
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

void Put16(Bytes& b, std::size_t off, unsigned v) {
  b[off] = static_cast<std::uint8_t>(v & 0xFF);
  b[off + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}

void Put32(Bytes& b, std::size_t off, std::uint32_t v) {
  Put16(b, off, v & 0xFFFF);
  Put16(b, off + 2, v >> 16);
}

namespace {

void SetSizeFields(Bytes& b) {
  const std::size_t size = b.size();
  Put16(b, 2, size % 512);
  Put16(b, 4, static_cast<unsigned>((size + 511) / 512));
}

}  // namespace

Bytes MzImage(const Mz& m) {
  const std::size_t hdrLen = std::max<std::size_t>(0x20, 0x1C + m.at1c.size());
  const std::size_t hdr = (hdrLen + 15) / 16 * 16;
  const std::size_t entry = hdr + ((std::size_t{m.cs} * 16 + m.ip) & 0xFFFFF);
  std::size_t size = std::max({entry + m.code.size(), m.minSize, hdr + std::size_t{16}});
  Bytes b(size, 0x90);
  std::fill(b.begin(), b.begin() + static_cast<long>(hdr), 0);
  b[0] = m.zm ? 'Z' : 'M';
  b[1] = m.zm ? 'M' : 'Z';
  Put16(b, 8, static_cast<unsigned>(hdr / 16));
  Put16(b, 0x0A, 0x10);
  Put16(b, 0x0C, 0xFFFF);
  Put16(b, 0x10, 0x100);
  Put16(b, 0x14, m.ip);
  Put16(b, 0x16, m.cs);
  Put16(b, 0x18, 0x1C);
  std::copy(m.at1c.begin(), m.at1c.end(), b.begin() + 0x1C);
  std::copy(m.code.begin(), m.code.end(), b.begin() + static_cast<long>(entry));
  SetSizeFields(b);
  return b;
}

Bytes Com(const Bytes& code, std::size_t size) {
  Bytes b = code;
  if (b.size() < size) b.resize(size, 0x90);
  return b;
}

Bytes StubWith(std::string_view sig, const std::vector<std::string>& peSections) {
  const std::size_t sectab = 0x80 + 24 + 0xE0;
  Bytes b(std::max<std::size_t>(0x400, sectab + 40 * peSections.size() + 64), 0);
  b[0] = 'M';
  b[1] = 'Z';
  Put16(b, 8, 4);        // 64-byte header
  Put16(b, 0x18, 0x40);  // relocation table at 0x40: a newer format
  Put32(b, 0x3C, 0x80);
  std::copy(sig.begin(), sig.end(), b.begin() + 0x80);
  if (sig.starts_with("PE")) {
    Put16(b, 0x80 + 4, 0x14C);
    Put16(b, 0x80 + 6, static_cast<unsigned>(peSections.size()));
    Put16(b, 0x80 + 20, 0xE0);
    for (std::size_t i = 0; i < peSections.size(); ++i)
      std::copy(peSections[i].begin(), peSections[i].end(),
                b.begin() + static_cast<long>(sectab + 40 * i));
  }
  SetSizeFields(b);
  return b;
}

Bytes Elf64(bool upx) {
  Bytes b(0x400, 0);
  const char ident[] = {0x7F, 'E', 'L', 'F', 2, 1, 1};
  std::copy(std::begin(ident), std::end(ident), b.begin());
  Put16(b, 16, 2);     // ET_EXEC
  Put16(b, 18, 0x3E);  // x86-64
  Put16(b, 52, 64);
  Put16(b, 54, 56);
  Put16(b, 56, 1);
  Put32(b, 32, 64);  // program headers right after the ELF header
  if (upx) {
    // lInfo after the program header: checksum, "UPX!", sizes
    const Bytes info = Hex("00 00 00 00 'UPX!' 0C 0D 0E 16");
    std::copy(info.begin(), info.end(), b.begin() + 64 + 56);
  }
  return b;
}

Bytes UpxPackHeader(std::uint8_t version, std::uint8_t format) {
  const std::size_t size = format <= 2 ? 22 : format == 3 ? 27 : 32;
  Bytes h = Hex("'UPX!'");
  h.resize(size, 0);
  h[4] = version;
  h[5] = format;
  h[6] = 2;   // method NRV2B
  h[7] = 10;  // level
  for (std::size_t i = 8; i + 1 < size; ++i) h[i] = static_cast<std::uint8_t>(0x30 + i * 7);
  unsigned sum = 0;
  for (std::size_t i = 4; i + 1 < size; ++i) sum += h[i];
  h[size - 1] = static_cast<std::uint8_t>(sum % 251);
  return h;
}

namespace {

// An MZ stub (64-byte header, e_lfanew 0x80 + stub text) before a newer
// header; the stub's own image ends before it.
Bytes StubThen(const Bytes& stubText, const Bytes& newer, std::size_t newerAt = 0x200) {
  Bytes b(newerAt, 0);
  b[0] = 'M';
  b[1] = 'Z';
  Put16(b, 8, 4);
  Put16(b, 0x18, 0x40);
  Put32(b, 0x3C, static_cast<std::uint32_t>(newerAt));
  std::copy(stubText.begin(), stubText.end(), b.begin() + 0x40);
  SetSizeFields(b);
  return b + newer;
}

// A minimal LE header whose single object's first page holds `code` at
// the entry point.
Bytes Linear(const Bytes& stubText, const Bytes& code, unsigned osType) {
  constexpr std::size_t kAt = 0x200, kObjects = 0xC4, kPages = 0x400;
  Bytes le(kPages - kAt + 0x1000, 0);
  le[0] = 'L';
  le[1] = 'E';
  Put16(le, 0x0A, osType);
  Put32(le, 0x18, 1);       // entry object
  Put32(le, 0x1C, 0x10);    // entry offset
  Put32(le, 0x28, 0x1000);  // page size
  Put32(le, 0x40, kObjects);
  Put32(le, 0x44, 1);
  Put32(le, 0x80, kPages);      // data pages, from the file start
  Put32(le, kObjects + 12, 1);  // the object's first page
  Put32(le, kObjects + 16, 1);
  std::copy(code.begin(), code.end(), le.begin() + static_cast<long>(kPages - kAt + 0x10));
  return StubThen(stubText, le, kAt);
}

}  // namespace

std::vector<Case> DosKindCases() {
  std::vector<Case> c;
  auto add = [&](std::string file, Bytes b, Kind k, Packer p, std::string ver,
                 std::string note = "") {
    c.push_back({std::move(file), std::move(b), k, p, std::move(ver), std::move(note), false});
  };
  // device drivers: FFFF:FFFF, attributes, strategy, interrupt, name
  const Bytes driver =
      Hex("FF FF FF FF 00 80 12 00 20 00 'GATE1   '") + Bytes(14, 0x90) + Hex("CB CB");
  add("GATE.SYS", Com(driver, 300), Kind::DosDriver, Packer::None, "");
  add("UPXDRV.SYS",
      Com(Hex("FF FF FF FF 00 80 12 00 12 00 'UPXDRV  ' 81 FC 00 FE 77 02 CD 20 B9 ?? ?? EB 04") +
              UpxPackHeader(13, 2),
          400),
      Kind::DosDriver, Packer::Upx, "1.2x or later");
  // a kernel: jump over a config block, then the EXE loader made flat
  add("KERNEL.SYS",
      Com(Hex("EB 1B 'CONFIG'") + Bytes(0x17, 0) + Hex("B9 ?? ?? BE ?? ?? 89 F7 1E A9") +
              UpxPackHeader(13, 3),
          600),
      Kind::DosImage, Packer::Upx, "1.2x or later");
  // DJGPP: go32 stub, then COFF: i386 magic, a.out header, .text
  Bytes coff(0x400, 0);
  Put16(coff, 0, 0x014C);
  Put16(coff, 2, 1);
  Put16(coff, 16, 28);
  Put32(coff, 20 + 16, 0x10A8);  // entry
  const Bytes textName = Hex("'.text' 00 00 00");
  std::copy(textName.begin(), textName.end(), coff.begin() + 48);
  Put32(coff, 48 + 12, 0x10A8);  // .text address
  Put32(coff, 48 + 20, 0xA8);    // .text file offset
  Bytes go32 = MzImage({Hex("B4 4C CD 21 'go32stub, v 2.05'"), {}, 0, 0, 2048});
  add("PLAIN.EXE", go32 + coff, Kind::DosExtended, Packer::None, "");
  Bytes coffUpx = coff;
  const Bytes frame = Hex("87 ?? 60 E8 00 00") + UpxPackHeader(13, 4);
  std::copy(frame.begin(), frame.end(), coffUpx.begin() + 0xA8);
  add("PACKED.EXE", go32 + coffUpx, Kind::DosExtended, Packer::Upx, "1.2x or later");
  // LE behind the DOS/4G and PMODE/W stubs, and a VxD's LE
  const Bytes dos4g = Hex("'DOS4G.EXE not found, set DOS4G'");
  add("GAME4G.EXE", Linear(dos4g, Hex("E9 00 00"), 1), Kind::DosExtended, Packer::None, "");
  add("UPX4G.EXE", Linear(dos4g, Hex("BF ?? ?? ?? ?? 57 E9") + UpxPackHeader(13, 5), 1),
      Kind::DosExtended, Packer::Upx, "1.2x or later");
  add("PMODEW.EXE", Linear(Hex("'PMODE/W v1.33 DOS extender'"), Hex("E9 00 00"), 1),
      Kind::DosExtended, Packer::None, "");
  add("DRIVER.VXD", Linear(Hex("'This program cannot be run in DOS mode.'"), Hex("C3"), 4),
      Kind::Le, Packer::None, "");
  // PMODE/W's own format: "PMW1", version, flags bit 0 compressed
  const Bytes pmwStub = Hex("'PMODE/W v1.33'");
  add("PMWLITE.EXE", StubThen(pmwStub, Hex("'PMW1' 01 33 01 00") + Bytes(64, 0)), Kind::DosExtended,
      Packer::Pmodew, "1.33");
  add("PMWPLAIN.EXE", StubThen(pmwStub, Hex("'PMW1' 01 33 00 00") + Bytes(64, 0)),
      Kind::DosExtended, Packer::None, "");
  // RNC ProPack: the image starts with its header, the loader at the end
  Bytes rnc = MzImage({Hex("FA 8C C8"), Hex("00 00 00 00"), 0x30, 0, 900});
  const Bytes rncHeader = Hex("'RNC' 01 00 00 20 00 00 00 01 F4 12 34 56 78 00 01");
  std::copy(rncHeader.begin(), rncHeader.end(), rnc.begin() + 0x20);
  add("RNC.EXE", rnc, Kind::DosExe, Packer::Rnc, "", "method 1");
  // aPACK EXE loaders: the small-model one and the one that moves the image
  add("APACKS.EXE",
      MzImage(
          {Hex("1E 06 0E 1F 0E 07 BE 13 00 BF 00 7F 8B CF FC 57 F3 A4 C3 33 FF"), {}, 0, 0, 700}),
      Kind::DosExe, Packer::Apack, "");
  add("APACKL.EXE",
      MzImage({Hex("1E 06 8C CB BA 79 00 03 DA FC 33 F6 33 FF 4B 8E DB 8D 87 40 00 8E C0 B9 08 00 "
                   "F3 A5 4A 75 EB"),
               {},
               0,
               0,
               700}),
      Kind::DosExe, Packer::Apack, "");
  // WWPACK 3.05 with its header mark overwritten
  add("WWP305.EXE",
      MzImage({Hex("B8 5A 17 8C CA 03 D0 8C CD 81 C5 30 69 55 B9 01 00"), Hex("'ITrk' 03 05 00 1B"),
               0, 4, 800}),
      Kind::DosExe, Packer::Wwpack, "3.05", "header mark altered");
  return c;
}

std::vector<Case> CompressedCases() {
  const Bytes lz91 =
      Hex("06 0E 1F 8B 0E 0C 00 8B F1 4E 89 F7 8C DB 03 1E 0A 00 8E C3 FD F3 A4 53 B8 2B 00 50 CB");
  const Bytes lz90 =
      Hex("06 0E 1F 8B 0E 0C 00 8B F1 4E 89 F7 8C DB 03 1E 0A 00 8E C3 B4 00 31 ED FD AC 01 C5 AA "
          "E2 FA");
  const Bytes pk112 = Hex("B8 ?? ?? BA ?? ?? 05 00 00 3B 06 02 00 73 1A");
  const Bytes pk100 = Hex("B8 ?? ?? BA ?? ?? 8C DB 03 D8 3B 1E 02 00 73 1D");
  const Bytes pk150 = Hex("50 B8 ?? ?? BA ?? ?? 05 00 00 3B 06 02 00");
  const Bytes pkCopr = Hex("'PKLITE Copr. 1990-92 PKWARE Inc. All Rights Reserved'");
  const Bytes tinyprogLoader =
      Hex("83 EC 10 83 E4 F0 8B EC 50 BE 05 01 03 36 01 01 8C D2 8C D8 03 44 02 33 C2 75 02 FC 8E "
          "C2 33 FF");
  const Bytes upxCom = Hex("81 FC 00 FE 77 02 CD 20 B9 40 01 BE 00 02 BF 00 FE 8B DE FD F3 A4 FC "
                           "87 F7 83 EE ?? 90 90 57 E9 10 00") +
                       UpxPackHeader(13, 1) + Bytes(40, 0x90) +
                       Hex("'$Id: UPX 3.96 Copyright (C) 1996-2020'");
  const Bytes upxExeLoader =
      Hex("B9 ?? ?? BE ?? ?? 89 F7 1E A9 ?? ?? 8C C8 05 ?? ?? 8E D8 05 ?? ?? 8E C0 FD F3 A5 FC") +
      Bytes(25, 0x90);

  std::vector<Case> c;
  auto addExe = [&](std::string file, Mz m, Packer p, std::string ver, std::string note = "",
                    bool ep = false) {
    c.push_back(
        {std::move(file), MzImage(m), Kind::DosExe, p, std::move(ver), std::move(note), ep});
  };
  auto addCom = [&](std::string file, Bytes code, Packer p, std::string ver,
                    std::string note = "") {
    c.push_back(
        {std::move(file), Com(code), Kind::DosCom, p, std::move(ver), std::move(note), false});
  };

  addExe("LZ091.EXE", {lz91, Hex("'LZ91'"), 0x10, 0x0E, 900}, Packer::Lzexe, "0.91");
  addExe("LZ090.EXE", {lz90, Hex("'LZ09'"), 0x10, 0x0E, 900}, Packer::Lzexe, "0.90");
  addExe("LZ091E.EXE", {Hex("50") + lz91, Hex("'LZ91'"), 0x10, 0x0E, 900}, Packer::Lzexe, "0.91e");
  addExe("LZALTER.EXE", {lz91, Hex("'XY12'"), 0x10, 0x0E, 900}, Packer::Lzexe, "0.91",
         "header mark altered");

  addExe("PKX115.EXE", {pk112, Hex("0F 11") + pkCopr, 0xFFF0, 0x100, 700}, Packer::Pklite, "1.15",
         "extra compression");
  addExe("PK103.EXE", {pk100, Hex("03 01") + pkCopr, 0xFFF0, 0x100, 700}, Packer::Pklite, "1.03");
  addExe("PK150.EXE", {pk150, {}, 0xFFF0, 0x100, 700}, Packer::Pklite, "1.50-2.01");
  const Bytes pkCom =
      Hex("B8 ?? ?? BA ?? ?? 3B C4 73 67 8B C4 2D ?? ?? 25 F0 FF 8B F8 B9 ?? ?? BE ?? ?? FC F3 A5 "
          "8B D8");
  addCom("PKLITE.COM", pkCom + Hex("0E 01 'PKLITE Copr. 1990-91 PKWARE Inc.'"), Packer::Pklite,
         "1.00-1.20");
  addCom("PKNOBAN.COM", pkCom + Hex("0E 01 'UF .COM Cruncher (C) 1990'"), Packer::Pklite,
         "1.00-1.20", "banner removed or replaced");
  // the banner blanked, the version word kept, the first two moves swapped
  Bytes pkBlank(0x36, 0xFF);
  pkBlank[0] = 0x0C;
  pkBlank[1] = 0x11;
  addExe("PKBLANK.EXE",
         {Hex("BA ?? ?? B8 ?? ?? 05 00 00 3B 06 02 00 73 1A"), pkBlank, 0xFFF0, 0x100, 700},
         Packer::Pklite, "1.12", "extra compression, banner removed or replaced");

  addExe("DIET145.EXE",
         {Hex("F8 9C 06 1E 57 56 52 51 53 50 0E FC 8C C8 BA ?? ?? 03 D0 52 BA"), Hex("'diet'"), 0,
          0, 800},
         Packer::Diet, "1.44-1.45f");
  addExe("DIET100.EXE",
         {Hex("FC 06 1E 0E 8C C8 01 06 ?? ?? BA ?? ?? 03 C2 8B D8 05 ?? ?? 8E DB 8E C0 33 F6 33 FF "
              "B9 08 00 F3 A5 4B 48 4A 79 F5"),
          {},
          0,
          0,
          800},
         Packer::Diet, "1.00-1.20");
  addCom("DIET100.COM", Hex("BF ?? ?? 3B FC 72 0A B4 4C CD 21 BE ?? ?? B9 ?? ?? FD F3 A5 FC 8B F7"),
         Packer::Diet, "1.00-1.00d");
  addCom("DIET120.COM", Hex("BE ?? ?? BF ?? ?? B9 ?? ?? 3B FC 72 0A B4 4C CD 21 FD F3 A5 FC"),
         Packer::Diet, "1.02b-1.20");
  addCom("DIET143.COM",
         Hex("F9 9C EB 02 ?? ?? 06 1E 57 56 52 51 53 50 0E FC 8C C8 2E 01 06 ?? ?? BA ?? ?? 03 C2 "
             "8B D8 05 ?? ?? 8E DB 8E C0 33 F6 33 FF"),
         Packer::Diet, "1.43-1.44");

  addExe("TINYPROG.EXE",
         {Hex("E9 05 00 ?? ?? ?? ?? ?? EB 03 ?? ?? ??") + tinyprogLoader, Hex("'tz'"), 0, 0, 800},
         Packer::Tinyprog, "3.x");

  addCom("SHRINK1.COM",
         Hex("50 9C FC BE ?? ?? BF ?? ?? 57 B9 ?? ?? F3 A4 8B 36 ?? ?? BE ?? ?? BF ?? ?? F3 A4 C3"),
         Packer::Shrink, "1.00");
  addCom("SHRINK2.COM", Hex("E9 ?? ?? 50 9C FC BE ?? ?? 8B FE 8C C8 05 ?? ?? 8E C0 06 57 B9 ?? ??"),
         Packer::Shrink, "2.00");

  addExe("WWP302.EXE",
         {Hex("B8 ?? ?? 8C CA 03 D0 8C C9 81 C1 ?? ?? 51 33 C9 B1 04 51 06 06 BB ?? ?? 53 8C D3 83 "
              "EB 10"),
          Hex("'WWP '"), 0, 0, 800},
         Packer::Wwpack, "3.02");

  addCom("UPX.COM", upxCom, Packer::Upx, "3.96");
  // the DOS EXE loader is shared by many releases: only the pack header
  // after it tells the version, and "UPX!" elsewhere is no pack header
  addExe("UPX.EXE", {upxExeLoader + UpxPackHeader(13, 3), {}, 0, 0, 800}, Packer::Upx,
         "1.2x or later");
  addExe("UPX11.EXE", {upxExeLoader + UpxPackHeader(11, 3), {}, 0, 0, 800}, Packer::Upx,
         "0.9x-1.0x");
  // the early pack headers (before version 10) carry no checksum
  addCom("UPX08.COM", Hex("E8 00 00 5D 90 90 90 90") + UpxPackHeader(8, 1) + Bytes(40, 0x90),
         Packer::Upx, "0.7x or earlier");
  addExe("UPXNOHDR.EXE", {upxExeLoader, Hex("'UPX!' 0A 0B 0C"), 0, 0, 800}, Packer::Upx, "");

  addCom("APACK.COM",
         Hex("BE 0D 01 BF 00 7F 8B CF FC 57 F3 A4 C3 BF 00 01 57 57 BE 8F 7F B2 80 BD 5A 7F 50 A4"),
         Packer::Apack, "");

  addCom("AXE.COM", Hex("EB 30 'AXE Copyright (c) 1990 System Enhancement Associates' 90"),
         Packer::Axe, "");
  addCom("EXECUTRX.COM", Hex("EB 20 'execUtrix by ' 90"), Packer::Executrix, "");

  // EXEPACK: "RB" just before the entry point, which sits 0x10 into the
  // image; no release is told, many share each loader.
  Bytes exepack = MzImage({Hex("'RB' 8C C0 05 10 00 0E 1F A3 04 00 03 06 0C 00 8E C0 8B 0E 06 00 "
                               "8B F9 4F 8B F7 FD F3 A4"),
                           {},
                           0,
                           0x0E,
                           800});
  Put16(exepack, 0x14, 0x10);
  c.push_back({"EXEPACK.EXE", exepack, Kind::DosExe, Packer::Exepack, "", "", true});
  return c;
}

void WriteFile(const std::filesystem::path& p, const Bytes& b) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  if (!f) throw std::runtime_error("cannot write " + p.string());
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "scout-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // give back permissions taken away by a test, then remove
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

int RunShell(const std::string& cmd, std::string* out) {
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return -1;
  std::array<char, 4096> buf{};
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0)
    if (out) out->append(buf.data(), n);
  int st = ::pclose(p);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

bool HaveProgram(const std::string& name) {
  return RunShell("command -v " + name + " >/dev/null 2>&1") == 0;
}

std::string NoRealSamples(const std::string& missing) {
  return "real samples missing: " + missing +
         " (they come in ../shared beside the checkout; without it these tests skip)";
}

}  // namespace sample
