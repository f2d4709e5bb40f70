// UPX (Oberhumer, Molnar, Reiser): its loader, and the pack header
// "UPX!" it places just after the loader code; the header's
// checksum and format byte must fit (see UpxPackHeader).  The
// DOS EXE loader code is shared by many releases: no version.
#include <cstdint>

#include "scout/detect/family.h"

namespace scout::families {

namespace {

constexpr std::uint8_t kUpxComFormats[] = {kUpxDosCom, kUpxDosSys, kUpxDosExe};
constexpr std::uint8_t kUpxExeFormats[] = {kUpxDosExe, kUpxDosExeOld};
constexpr std::uint8_t kUpxLeFormats[] = {kUpxWatcomLe};
constexpr std::uint8_t kUpxCoffFormats[] = {kUpxDjgppCoff};

// A flat image (COM, device driver, kernel) may hold any of the 16-bit
// formats: a kernel is packed as an EXE and then made flat.
VersionInfo UpxComFrame(const Image& img, std::int64_t at) {
  return UpxPackHeader(img, at, kUpxComFormats);
}
VersionInfo UpxExeFrame(const Image& img, std::int64_t at) {
  return UpxPackHeader(img, at, kUpxExeFormats);
}
VersionInfo UpxLeFrame(const Image& img, std::int64_t at) {
  return UpxPackHeader(img, at, kUpxLeFormats);
}
VersionInfo UpxCoffFrame(const Image& img, std::int64_t at) {
  return UpxPackHeader(img, at, kUpxCoffFormats);
}

constexpr Signature kRules[] = {
    {.target = Target::DosCom,
     .anchor = Anchor::Entry,
     .strength = Strength::Code,
     .trust = 1,
     .pattern = "81 FC ?? ?? 77 02 CD 20 B9"},
    {.target = Target::DosCom,
     .anchor = Anchor::Entry,
     .search = 512,
     .strength = Strength::Frame,
     .trust = 2,
     .pattern = "'UPX!'",
     .hook = UpxComFrame},
    {.target = Target::DosExe,
     .anchor = Anchor::Entry,
     .search = 256,
     .strength = Strength::Frame,
     .trust = 2,
     .pattern = "'UPX!'",
     .hook = UpxExeFrame},
    {.target = Target::Linear,
     .anchor = Anchor::Entry,
     .offset = -64,
     .search = 1024,
     .strength = Strength::Frame,
     .trust = 2,
     .pattern = "'UPX!'",
     .hook = UpxLeFrame},
    {.target = Target::Coff,
     .anchor = Anchor::Entry,
     .offset = -64,
     .search = 8192,
     .strength = Strength::Frame,
     .trust = 2,
     .pattern = "'UPX!'",
     .hook = UpxCoffFrame},
    {.target = Target::DosExe,
     .anchor = Anchor::Entry,
     .strength = Strength::Code,
     .pattern =
         "B9 ?? ?? BE ?? ?? 89 F7 1E A9 ?? ?? 8C C8 05 ?? ?? 8E D8 05 ?? ?? 8E C0 FD F3 A5 FC"},
    {.version = "0.20-0.60",
     .target = Target::DosExe,
     .anchor = Anchor::Entry,
     .strength = Strength::Code,
     .pattern =
         "8C CB B9 ?? ?? BE ?? ?? 89 F7 1E A9 ?? ?? 8D ?? ?? ?? 8E D8 05 ?? ?? 8E C0 FD F3 A5 FC"},
};

constexpr Proof kProofs[] = {
    {.sample = "real-dos/gpdm+TPC-FreeDOS-PCDOS1.1-HomageEdition__DISK01.360.IMG__DISKCOMP.COM",
     .verdict = "DOS COM: compressed with UPX 0.9x-1.0x"},
    {.sample = "real-dos/gpdm+TPC-FreeDOS-PCDOS1.1-HomageEdition__DISK01.360.IMG__SYS.COM",
     .verdict = "DOS COM: compressed with UPX 1.2x or later"},
    {.sample = "real-dos/gpdm+TPC-FreeDOS-PCDOS1.1-HomageEdition__DISK01.360.IMG__EDLIN.EXE",
     .verdict = "DOS EXE: compressed with UPX 1.2x or later"},
    {.sample = "generated/UPXNOHDR.EXE", .verdict = "DOS EXE: compressed with UPX"},
    {.sample = "generated/UPX08.COM", .verdict = "DOS COM: compressed with UPX 0.7x or earlier"},
    {.sample = "real-dos-2/flynnsbit+DOS_Shareware_MyMenu__FDOS__BIN__SRDXMSS.SYS",
     .verdict = "DOS device driver: compressed with UPX 0.9x-1.0x"},
    {.sample = "real-dos-2/flynnsbit+DOS_Shareware_MyMenu__FDOS__BIN__CDRCACHE.SYS",
     .verdict = "DOS device driver: compressed with UPX 0.9x-1.0x"},
    {.sample = "real-dos/gpdm+TPC-FreeDOS-PCDOS1.1-HomageEdition__DISK01.360.IMG__KERNEL.SYS",
     .verdict = "DOS system image: compressed with UPX 1.2x or later"},
    {.sample = "real-dos/flynnsbit+DOS_Shareware_MyMenu__FDOS__BIN__EDLIN32.EXE",
     .verdict = "DOS extender program (DOS/4G, LE): compressed with UPX 3.03"},
    {.sample = "real-dos-2/flynnsbit+DOS_Shareware_MyMenu__PLAYERS__dss__DSS.EXE",
     .verdict = "DOS extender program (DOS/32A, LE): compressed with UPX 0.94"},
    {.sample = "real-dos-2/"
               "flynnsbit+DOS_Shareware_MyMenu__GAMES__-New_Potential_Adds__Dzzee__DZZE3DFX.EXE",
     .verdict = "DOS extender program (DOS/4G, LE): compressed with UPX 3.96"},
    {.sample = "real-dos-2/flynnsbit+DOS_Shareware_MyMenu__PLAYERS__jukemp3__jukemp3.exe",
     .verdict = "DOS extender program (DJGPP, COFF): compressed with UPX 1.01"},
    {.sample = "real-dos-2/flynnsbit+DOS_Shareware_MyMenu__FDOS__BIN__FOXTYPE.EXE",
     .verdict = "DOS extender program (DJGPP, COFF): compressed with UPX 3.08"},
    {.sample = "real-dos-2/flynnsbit+DOS_Shareware_MyMenu__FDOS__BIN__LZMADEC.EXE",
     .verdict = "DOS extender program (DJGPP, COFF): compressed with UPX 3.03"},
};

}  // namespace

extern const Family kUpx{.packer = Packer::Upx, .rules = kRules, .proofs = kProofs};

}  // namespace scout::families
