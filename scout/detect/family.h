// A packer family as data: the rules that find it and the files that
// prove them.  Each family lives in a file of its own under families/,
// compiled in; families.cpp lists them in the order they are tried.
//
// A rule (Signature) says where to look (a fixed header offset, or an
// offset from the entry point, the image or the overlay), what must be
// there (a byte pattern: hex bytes, ?? for any, 'text', J8/J16 to follow a
// jump) and how much a match tells (loader code and marks name the
// packer, hints only confirm it, frames are structures a hook checks).
// Between families, the first family with a Code, Mark or Frame rule that
// matches names the packer; within one, the matching rule of the highest
// trust gives the version.
//
// Sources: the MZ header layout, the header marks libmagic's msdos magic
// lists (0x1C "LZ09", "LZ91", "diet", "tz", "WWP ", 0x1E "PKLITE Copr."),
// and the entry-point code published for each compressor's loader.
//
// Adding a family that needs no new kind of rule: a file under families/
// with its rules and proofs, a line in families.cpp, and its sample.  PE
// families are the same, under pe_families/ (pe_family.h).
#pragma once

#include <span>

#include "scout/detect/signatures.h"

namespace scout {

// A file that shows a family, and what the checker must say of it
// (Describe's words).  "real-dos/NAME", "real-dos-2/NAME" and
// "unpack-pairs/NAME" are real programs among the real samples;
// "generated/NAME" is one the tests build (tests/scout/samples.cpp), for
// forms no real file here shows.
struct Proof {
  const char* sample = "";
  const char* verdict = "";
};

struct Family {
  Packer packer = Packer::None;
  std::span<const Signature> rules;  // packer left None: the family's
  std::span<const Proof> proofs;
};

// The DOS families, in the order they are tried.
std::span<const Family* const> DosFamilies();

}  // namespace scout
