// FAT12/FAT16 (and FAT32) disk images, floppies or hard disks with a DOS
// partition table, read through The Sleuth Kit.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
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

// Returns false to stop.
using FatVisitor = std::function<bool(const FatFile&)>;

enum class FatResult {
  Done,     // every file offered
  Stopped,  // the visitor said stop
  NotFat,   // no FAT file system here
  Damaged,  // found, but could not be read; `error` says why
};

// Walks the regular files of every FAT file system in the image: the
// whole image, or the partitions of its DOS partition table (files of the
// second and later ones under "PARTn/").  Every entry that cannot be
// followed is offered too, with why.
FatResult WalkFatImage(const Source& image, const FatVisitor& visit, std::string& error);

}  // namespace scout
