// A FAT file system's own record of its entries, read straight from the
// boot sector, the FAT and the folders: every entry, and whether its
// cluster chain can be followed.  The image reader lists what The Sleuth
// Kit offers, and by this record reports what the library passes over
// (folder entries it judges implausible) or would read wrongly (chains
// that loop, end early or share clusters with another entry).
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "scout/sources/archive_reader.h"

namespace scout {

struct FatEntry {
  std::string path;  // "GAMES/SETUP.EXE", the long name where it has a valid one
  // the entry's place in the folders, numbered as the library numbers
  // its files (from the sector after the FATs, 3 the first)
  std::uint64_t key = 0;
  bool folder = false;
  std::uint32_t size = 0;
  std::uint32_t firstCluster = 0;
  timespec mtime{};
  std::string problem;  // why it cannot be followed; empty when it can
};

class FatCensus {
 public:
  // Reads the file system at byte `offset` of `image`; false when there
  // is none there that this reading can follow (then nothing is known).
  bool Read(const Source& image, std::uint64_t offset);

  const std::vector<FatEntry>& Entries() const { return entries_; }
  // By the library's number for the entry; null when not met.
  const FatEntry* Find(std::uint64_t key) const;
  // The bytes of a file that can be followed.
  std::unique_ptr<MemberSource> Open(const FatEntry& e) const;

  // Where the file system's parts lie, in sectors from its start.
  struct Geometry {
    std::uint32_t sectorBytes = 0, clusterSectors = 0;
    std::uint64_t fatStart = 0, fatSectors = 0;    // the first FAT
    std::uint64_t rootStart = 0, rootSectors = 0;  // FAT12 and FAT16
    std::uint32_t rootCluster = 0;                 // FAT32
    std::uint64_t dataStart = 0;                   // cluster 2
    std::uint32_t clusters = 0;
    int bits = 12;
  };
  using Runs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;  // (sector, sectors)

 private:
  class Reader;
  friend class Reader;

  // The FAT's entry for `cluster`, read through a small window.
  std::uint32_t Next(std::uint32_t cluster) const;

  const Source* image_ = nullptr;
  std::uint64_t offset_ = 0;
  Geometry g_;
  std::vector<FatEntry> entries_;
  std::unordered_map<std::uint64_t, std::size_t> byKey_;
  mutable std::vector<std::uint8_t> window_;  // of the FAT
  mutable std::uint64_t windowAt_ = ~std::uint64_t{0};
};

}  // namespace scout
