// FAT12/FAT16 (and FAT32) disk images, floppies or hard disks with a DOS
// partition table, read through The Sleuth Kit.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "scout/sources/archive_reader.h"

namespace scout {

struct FatFile {
  std::string path;  // "GAMES/SETUP.EXE", long names where the image has them
  std::uint64_t size = 0;
  timespec mtime{};
  const MemberSource* source = nullptr;  // random access, valid during the visit
  // An entry that cannot be followed (a file or a folder whose cluster
  // chain loops, ends early or is shared, a partition outside the image):
  // why, and no source.
  std::string unreadable;
  bool folder = false;  // ... a folder (or a partition), not a file
};

// What a walk of an image yields, in its order: its files, and a Problem
// of an archive for each file system that could not be read (path and
// member empty: the image itself).
class FatVisitor : public ProblemSink {
 public:
  // Returns false to stop.
  virtual bool OnFile(const FatFile& f) = 0;
};

enum class FatResult {
  Done,     // every file offered
  Stopped,  // the visitor said stop
  NotFat,   // no FAT file system here
  Damaged,  // found, but not all of it could be read: told as a problem
};

// Walks the regular files of every FAT file system in the image: the
// whole image, or the partitions of its DOS partition table (files of the
// second and later ones under "PARTn/").  Every entry that cannot be
// followed is offered too, with why.
FatResult WalkFatImage(const Source& image, FatVisitor& visitor);

}  // namespace scout
