// Compressor signatures for pakscout.
//
// Every detector is one rule of a packer family (scout/detect/family.h,
// one file a family under scout/detect/families/): which version the rule
// stands for, what kind of image it applies to, where to look (a fixed
// header offset, or an offset from the entry point), and a byte pattern.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace scout {

enum class Packer : std::uint8_t {
  None,
  Lzexe,
  Pklite,
  Diet,
  Executrix,
  Lexem,
  Shrink,
  Axe,
  Tinyprog,
  Exepack,
  Wwpack,
  Upx,
  // DOS packers named without a /C letter of their own
  Apack,
  Pmodew,
  Rnc,
  Dos32a,
  // PE packers (pe_packers.cpp)
  Petite,
  Fsg,
  Aspack,
  Mew,
  Upack,
  Pespin,
  Nspack,
  Mpress,
  Pecompact,
  Kkrunchy,
  Crinkler,
  // compressed by the evidence, with no packer's signature (packed_evidence.cpp)
  Unidentified,
};

inline constexpr int kPackerCount = static_cast<int>(Packer::Unidentified) + 1;

// Display name ("LZEXE", "PKLITE", ...); "" for Packer::None.
std::string_view PackerName(Packer p);

// The letter of the /C suboption that selects this packer ('L' for LZEXE).
char PackerLetter(Packer p);

// Inverse of PackerLetter; Packer::None for an unknown letter.
Packer PackerFromLetter(char c);

// What a row applies to.
enum class Target : std::uint8_t {
  DosExe,  // MZ/ZM image; offsets are file offsets or entry-relative
  DosCom,  // COM image; entry point is file offset 0
  AnyDos,  // both of the above
  Linear,  // LE/LX image of a DOS extender; the entry point is in its first object
  Coff,    // DJGPP COFF image behind its go32 stub
  Pmw1,    // PMODE/W's PMW1 image; the entry point is its header
  Lc,      // DOS/32A's LC image; the entry point is its header
};

inline constexpr std::size_t kTargetCount = static_cast<std::size_t>(Target::Lc) + 1;

// Where a row's offset is counted from.
enum class Anchor : std::uint8_t {
  Header,   // offset from the start of the file
  Entry,    // offset from the entry point (may be negative)
  Image,    // offset from the start of the load image (after an MZ header)
  Overlay,  // offset from the end of the load image (what follows an EXE's image)
};

// How much a match tells.
enum class Strength : std::uint8_t {
  Code,   // loader code at the entry point: enough on its own
  Mark,   // a mark the compressor leaves (header text): enough on its own
  Hint,   // only confirms a packer already found by a Code or Mark row
  Frame,  // a structure the packer writes and its hook checks (UPX's pack
          // header with its checksum): enough on its own, whatever the name
};

// A view of the bytes the analyser has read: the header and a window
// around the entry point.  Offsets outside what was read simply do not
// match.
struct Image {
  std::span<const std::uint8_t> head;  // file bytes [0, head.size())
  std::span<const std::uint8_t> win;   // file bytes [winStart, ...)
  std::uint64_t winStart = 0;
  std::span<const std::uint8_t> tail;  // file bytes [tailStart, ...): after the image
  std::uint64_t tailStart = 0;
  std::uint64_t entry = 0;  // entry point as a file offset
  std::uint64_t image = 0;  // start of the load image as a file offset
  std::uint64_t fileSize = 0;
  bool isExe = false;
  bool evidence = true;  // the analyser writes down what named the packer

  // Byte at a file offset, or -1 when it was not read.  Inline: the
  // matcher asks it for every byte of a pattern after its prefix.
  int At(std::uint64_t off) const {
    if (off < head.size()) return head[off];
    if (off >= winStart && off - winStart < win.size()) return win[off - winStart];
    if (off >= tailStart && off - tailStart < tail.size()) return tail[off - tailStart];
    return -1;
  }
};

struct VersionInfo {
  std::string version;
  std::string note;
  bool reject = false;  // the bytes matched but are not what the row looks for
};

// Reads a version (and a note such as "extra compression") from the
// image, given where the row's pattern matched; used by rows whose version
// is not fixed, and by Frame rows to check the structure they found.
using VersionHook = VersionInfo (*)(const Image&, std::int64_t at);

// One rule of a family (scout/detect/families/).
struct Signature {
  Packer packer = Packer::None;  // set from the family
  const char* version = "";      // fixed version text, may be ""
  Target target = Target::DosExe;
  Anchor anchor = Anchor::Header;
  int offset = 0;
  int search = 0;  // 0: the pattern must sit at offset; N: anywhere in [offset, offset+N]
  Strength strength = Strength::Hint;
  int trust = 0;  // when several rows match, the version of the highest trust wins
  const char* pattern = "";
  VersionHook hook = nullptr;
};

// The detector table: every DOS family's rules, in the order the families
// are tried.
std::span<const Signature> SignatureTable();

// A self-extracting archive: an extractor program with the archive after
// it, or a banner the extractor carries where its format puts it.
struct SfxMark {
  const char* archive;  // "ARJ", "LHarc", ...
  Target target;
  Anchor anchor;
  int offset;
  int search;
  const char* pattern;
  bool needsOverlay = false;  // a mark of the extractor: an archive must follow its image
};

std::span<const SfxMark> SfxTable();

// A compiled byte pattern.  Pattern text is a list of tokens separated by
// blanks:
//   4D 5A        a byte in hex
//   ??           any byte
//   'text'       the bytes of the text
//   J8 / J16     the jump operand of the byte before it (EB rel8,
//                E9 rel16): the match continues at the jump target
// Throws std::invalid_argument on bad pattern text.
class Pattern {
 public:
  explicit Pattern(std::string_view text);

  // Does the pattern match with its first byte at file offset `off`?
  bool MatchAt(const Image& img, std::int64_t off) const;

  // The byte a match must start with, or -1 when it may start with any.
  int Lead() const { return ops_.empty() || ops_[0] < 0 ? -1 : ops_[0]; }

  // First file offset in [from, from+span] where it matches, or -1.
  std::int64_t Search(const Image& img, std::int64_t from, int span) const;

  // The bytes a match starts with, up to the first that may be any byte
  // or a jump: a match needs them, so their absence rules one out cheaply.
  std::span<const std::uint8_t> Prefix() const { return prefix_; }

  // The first byte after the lead that a match fixes, at its distance
  // from the lead (no jump before it); `at` 0 where there is none.  A
  // place without it is no match, which one compare tells where a
  // pattern goes on with any byte ("B8 ?? ?? 8C ...").
  struct Key {
    int at = 0;
    std::uint8_t byte = 0;
  };
  Key KeyByte() const { return key_; }

 private:
  enum : std::int16_t { kAny = -1, kJump8 = -2, kJump16 = -3 };
  std::vector<std::int16_t> ops_;
  std::vector<std::uint8_t> prefix_;
  bool jumps_ = false;  // a match may skip bytes: not one run of ops_.size() bytes
  Key key_;
};

// The first index of `text` in `bytes`, or -1: memchr finds the places
// its first byte is at, so a long span costs little.
std::int64_t FindText(std::span<const std::uint8_t> bytes, std::string_view text);

// Version hooks shared by rows (also used directly by the analyser).
VersionInfo PkliteHeaderVersion(const Image& img, std::int64_t at);
VersionInfo ExepackLoaderVariant(const Image& img, std::int64_t at);

// UPX's pack header ("UPX!", version, format, method, level, checksums,
// sizes, filter, header checksum) at `at`, for one of the given UPX format
// numbers.  Rejects a header whose checksum or format does not fit.
enum UpxFormat : std::uint8_t {
  kUpxDosCom = 1,
  kUpxDosSys = 2,
  kUpxDosExe = 3,
  kUpxDjgppCoff = 4,
  kUpxWatcomLe = 5,
  kUpxDosExeOld = 7,
  kUpxTmtAdam = 8,
  kUpxWin32Pe = 9,
};
VersionInfo UpxPackHeader(const Image& img, std::int64_t at, std::span<const std::uint8_t> formats);

// The release a UPX pack-header version byte stands for ("1.2x or later").
std::string UpxReleaseRange(int headerVersion);

// "3.96" where the file carries UPX's version text ("$Id: UPX 3.96", or
// "3.96\0" just before the pack header); "" otherwise.
std::string UpxVersionText(const Image& img);

}  // namespace scout
