// Hostile archives, small ones made here: each shows one way an archive
// can try to hurt the checker.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/scout/samples.h"

namespace hostile {

using sample::Bytes;
namespace fs = std::filesystem;

// An archive in one of libarchive's write formats (ARCHIVE_FORMAT_ZIP,
// ...), name -> content; with a passphrase, ZIP's traditional encryption.
void WriteArchive(const fs::path& out, int format,
                  const std::vector<std::pair<std::string, Bytes>>& members,
                  const char* passphrase = nullptr);

Bytes ReadBytes(const fs::path& p);

// A ZIP whose BOMB.EXE is `size` bytes of zeros, deflated.
void WriteBomb(const fs::path& out, std::uint64_t size);

// A tar whose HUGE.EXE claims 8 GiB and holds a small program.
Bytes HugeClaimTar();

// L1.ZIP .. L<depth>.ZIP, each holding the one before and a TOP.COM
// (L1 holds DEEP.EXE): a chain deeper than the limit, as a loop of
// archives holding themselves would be.  Returns the outermost.
fs::path WriteChain(const fs::path& dir, int depth);

// W<levels>.ZIP: `width` archives of `width` archives ... of `width`
// COM members.
fs::path WriteWide(const fs::path& dir, int width, int levels);

// A program the tests know the verdict of (LZEXE 0.91).
const Bytes& LzexeProgram();

// Every case as a file in `dir`: PATHS.ZIP (.. and absolute names),
// NAMES.ZIP (control characters in names), LOCKED.ZIP (encrypted), CUT.ZIP
// and CUT.TAR (truncated), BAD.ZIP (a damaged header), EMPTY.ZIP, TEXT.ZIP
// (not an archive), OLD.ARJ, BOMB.ZIP (`bombSize` bytes), HUGE.TAR,
// L6.ZIP (nested six deep), W3.ZIP (wide); with `many` above 0 also
// MANY.TGZ, holding that many small programs.
void WriteAll(const fs::path& dir, std::uint64_t bombSize, int many = 0);

// Archives whose reading takes memory inside libarchive, before the
// walk's limits can act: MANY.ISO holds `many` empty files and MANY.7Z
// `many` small programs, in one folder; DICT.7Z declares a 3.75 GiB LZMA dictionary and holds a run
// of `runSize` zeros before LAST.EXE, so reaching LAST.EXE writes that much of the dictionary.
void WriteMemoryCases(const fs::path& dir, int many, std::uint64_t runSize);

// And, written by WriteMemoryCases: DICT.TXZ, a tar.xz declaring a 4 GiB
// dictionary and holding `runSize` zeros; SKIPPED.TBZ, 16 GiB of members
// in some 100 KB; ISO.ZIP, MANY.ISO inside a ZIP; PROGS.ZIP, 16 000
// programs; LZMA.ZIP (see WriteLzmaMember); NUL.ZIP, a member named "abc\0def.EXE"; SELF.ISO, 16
// images each covering the whole image.
void WriteIssueCases(const fs::path& dir, std::uint64_t runSize);

// A ZIP whose one member, `size` bytes, is LZMA declaring a 3.75 GiB
// dictionary, and is a program whose verdict reads 15 MiB into it.
void WriteLzmaMember(const fs::path& out, std::uint64_t size);

// A ZIP whose one member is named "abc\0def.EXE".
void WriteNulName(const fs::path& out);

// An ISO 9660 image of 16 images, each of them covering the whole image:
// thousands of archives nested too deep.
void WriteSelfCovering(const fs::path& out);

}  // namespace hostile
