// Compressor signatures for pakscout.
//
// Every detector is one row of a table (signatures.cpp): which compressor,
// which version the row stands for, what kind of image it applies to,
// where to look (a fixed header offset, or an offset from the entry point),
// and a byte pattern.  Adding a compressor or a version means adding rows.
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
};

inline constexpr int kPackerCount = static_cast<int>(Packer::Upx) + 1;

// Display name ("LZEXE", "PKLITE", ...); "" for Packer::None.
std::string_view packer_name(Packer p);

// The letter of the /C suboption that selects this packer ('L' for LZEXE).
char packer_letter(Packer p);

// Inverse of packer_letter; Packer::None for an unknown letter.
Packer packer_from_letter(char c);

// What a row applies to.
enum class Target : std::uint8_t {
    DosExe,  // MZ/ZM image; offsets are file offsets or entry-relative
    DosCom,  // COM image; entry point is file offset 0
    AnyDos,  // both of the above
};

// Where a row's offset is counted from.
enum class Anchor : std::uint8_t {
    Header,  // offset from the start of the file
    Entry,   // offset from the entry point (may be negative)
};

// How much a match tells.
enum class Strength : std::uint8_t {
    Code,  // loader code at the entry point: enough on its own
    Mark,  // a mark the compressor leaves (header text): enough on its own
    Hint,  // only confirms a packer already found by a Code or Mark row
};

// A view of the bytes the analyser has read: the header and a window
// around the entry point.  Offsets outside what was read simply do not
// match.
struct Image {
    std::span<const std::uint8_t> head;  // file bytes [0, head.size())
    std::span<const std::uint8_t> win;   // file bytes [win_start, ...)
    std::uint64_t win_start = 0;
    std::uint64_t entry = 0;  // entry point as a file offset
    std::uint64_t file_size = 0;
    bool is_exe = false;

    // Byte at a file offset, or -1 when it was not read.
    int at(std::uint64_t off) const;
};

struct VersionInfo {
    std::string version;
    std::string note;
};

// Reads a version (and a note such as "extra compression") from the
// image; used by rows whose version is not fixed.
using VersionHook = VersionInfo (*)(const Image&);

struct Signature {
    Packer packer;
    const char* version;  // fixed version text, may be ""
    Target target;
    Anchor anchor;
    int offset;
    int search;  // 0: the pattern must sit at offset; N: anywhere in [offset, offset+N]
    Strength strength;
    int trust;  // when several rows match, the version of the highest trust wins
    const char* pattern;
    VersionHook hook = nullptr;
};

// The detector table.
std::span<const Signature> signature_table();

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
    bool match_at(const Image& img, std::int64_t off) const;

    // First file offset in [from, from+span] where it matches, or -1.
    std::int64_t search(const Image& img, std::int64_t from, int span) const;

private:
    enum : std::int16_t { kAny = -1, kJump8 = -2, kJump16 = -3 };
    std::vector<std::int16_t> ops_;
};

// Version hooks shared by rows (also used directly by the analyser).
VersionInfo pklite_header_version(const Image& img);
VersionInfo exepack_header_version(const Image& img);
VersionInfo upx_version(const Image& img);

}  // namespace scout
