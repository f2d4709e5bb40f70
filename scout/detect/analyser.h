// The analyser: tells what kind of executable a file is and, when it is
// compressed, which compressor made it.  It reads a bounded header and a
// bounded window around the entry point, nothing else.  It has one way
// to fail, and it is an answer: bytes that cannot be read or make no sense
// give a verdict of their own (not readable, damaged) with why.  Only a
// fault in the packer data itself (a pattern that does not parse) throws,
// when the tables are compiled at start-up; the families test finds it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "scout/base/dos_names.h"
#include "scout/base/source.h"
#include "scout/detect/signatures.h"

namespace scout {

enum class Kind : std::uint8_t {
  DosExe,  // MZ or ZM header, plain DOS image
  DosCom,  // COM image
  Pe,      // newer formats behind an MZ stub
  Ne,
  Le,
  Lx,
  Elf,
  DosDriver,    // DOS device driver: FFFF:FFFF header, strategy and interrupt
  DosExtended,  // program for a DOS extender: DJGPP COFF, DOS/4G or PMODE/W
  DosImage,     // flat DOS image that is no COM program (a kernel file)
  NotExecutable,
  Empty,
  Damaged,     // a header that cannot be right
  Unreadable,  // the file could not be read
};

struct Verdict {
  Kind kind = Kind::NotExecutable;
  bool mzContent = false;  // starts with MZ or ZM
  bool zm = false;         // ... and it is ZM
  Packer packer = Packer::None;
  std::string version;
  std::string note;      // "extra compression", "header mark altered", ...
  std::string detail;    // what is damaged, or why the file is not readable
  std::string sfx;       // archive of a self-extracting archive ("ARJ"), else ""
  std::string extender;  // DOS extender and image format ("DOS/4G, LE"), else ""
  std::string evidence;  // what named the packer, or why it is taken as packed (/V)

  bool Executable() const;
  bool Compressed() const { return packer != Packer::None; }
  // neither compressed nor plain for the filters
  bool SelfExtracting() const { return !sfx.empty(); }
};

struct AnalyseOptions {
  bool comName = false;  // the file is named *.COM
  bool exeName = false;  // the file is named *.EXE
  bool sysName = false;  // the file is named *.SYS
  // what named the packer written down (Verdict::evidence), which only
  // /V and --json show; without it the verdict is the same otherwise
  bool evidence = true;
};

// Bytes read from the start of a file, and around an entry point.
inline constexpr std::size_t kHeadBytes = 4096;
// UPX's version text sits up to a few hundred bytes before its pack header.
inline constexpr std::size_t kBeforeEntry = 256;
inline constexpr std::size_t kAfterEntry = 1024;
// A DJGPP COFF program's pack header is anywhere in its loader's .text
// (an LZMA loader is some 3 KiB).
inline constexpr std::size_t kCoffText = 8192;
// Bytes read after an EXE's load image (an appended archive's header), and
// of an LE/LX stub, where the extender names itself.
inline constexpr std::size_t kOverlayBytes = 64;
inline constexpr std::size_t kStubBytes = 32768;

Verdict Analyse(const Source& src, const AnalyseOptions& opt);
// The same into `v`, a Verdict as it is made (a row's own: moving its
// six strings for every file costs).
void AnalyseInto(const Source& src, const AnalyseOptions& opt, Verdict& v);

// "DOS EXE: compressed with PKLITE 1.15 (extra compression)" and the like.
std::string Describe(const Verdict& v);

// A .COM whose content is an EXE, or an .EXE whose content is not.
bool Misnamed(std::string_view name, const Verdict& v);

}  // namespace scout
