// Counts the entries of an ISO 9660 image before libarchive reads it:
// libarchive reads a folder of the image whole when it reaches it, and
// keeps every entry met, so an image of a few MiB holding 100 000 names
// would cost it more memory than the walk's limit on members allows.
// libarchive has no call that stops it sooner.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "scout/base/source.h"

namespace scout {

// The most entries (files and folders) in any one of the image's
// directory trees (the primary one, Joliet's), counting stops once past
// `cap`; 0 for something that is not an ISO 9660 image.  A tree whose
// folders span more than kMaxFolderBytes counts as past the cap.
std::uint64_t IsoEntries(const Source& image, std::uint64_t cap);

inline constexpr std::uint64_t kMaxFolderBytes = 8ull << 20;

// The same count over an image that comes as a stream (one inside an
// archive, too large to hold): fed the image's bytes in order, it follows
// the trees forward, as libarchive must on a stream, and says when a tree
// passes the cap before libarchive has read it.
class IsoStreamCensus {
 public:
  explicit IsoStreamCensus(std::uint64_t cap) : cap_(cap) {}
  // The next `n` bytes; false once a tree is past the cap.
  bool Feed(const std::uint8_t* p, std::size_t n);

 private:
  struct Extent {
    std::uint64_t left;  // bytes
    int tree;
  };
  void Sector();
  void Descriptor();
  bool FolderSector(Extent& e);

  std::uint64_t cap_;
  std::array<std::uint8_t, 2048> sector_{};
  std::size_t filled_ = 0;
  std::uint64_t index_ = 0;  // of the sector being filled
  bool active_ = true;       // still an image whose trees are followed
  bool over_ = false;
  bool descriptorsDone_ = false;
  std::multimap<std::uint64_t, Extent> pending_;  // by first sector
  std::vector<Extent> reading_;                   // extents the current sector is in
  std::vector<std::uint64_t> entries_, bytes_;    // per tree
  std::vector<std::set<std::uint32_t>> seen_;     // folders met, per tree
};

}  // namespace scout
