/*
 * Counts directory records by walking each tree from the root record in its volume descriptor, in
 * two ways. With random access, folders are queued and read breadth first. On a stream, bytes are
 * gathered into sectors, descriptors announce the roots, and folder extents wait under their first
 * sector until the stream gets there, so only folders lying ahead can be followed. Both ways visit
 * a folder once per tree and limit the entries and the folder bytes of each tree.
 */
#include "scout/sources/iso_census.h"

#include <algorithm>
#include <array>
#include <set>
#include <vector>

namespace scout {

namespace {

constexpr std::uint64_t kSector = 2048;
constexpr std::uint64_t kFirstDescriptor = 16;  // sectors before it are the system area
constexpr int kMaxDescriptors = 32;
constexpr std::size_t kRootRecord = 156;  // in a volume descriptor
constexpr std::uint8_t kPrimary = 1, kSupplementary = 2, kTerminator = 255;
constexpr std::uint8_t kFolderFlag = 0x02;
constexpr std::size_t kMinRecord = 34;

std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

struct Extent {
  std::uint32_t sector;
  std::uint32_t size;
};

// Entries under the folder `root`, breadth first; each folder once.
std::uint64_t TreeEntries(const Source& image, Extent root, std::uint64_t cap) {
  std::vector<Extent> queue{root};
  std::set<std::uint32_t> seen{root.sector};
  std::uint64_t entries = 0, bytes = 0;
  std::array<std::uint8_t, kSector> buf{};
  for (std::size_t q = 0; q < queue.size(); ++q) {
    // A copy, since the push_back below may reallocate the queue.
    const Extent dir = queue[q];
    for (std::uint64_t done = 0; done < dir.size; done += kSector) {
      bytes += kSector;
      // Charged by whole sectors before reading, so a folder that claims gigabytes stops at its
      // 4097th sector; cap + 1 is simply a value past the cap.
      if (bytes > kMaxFolderBytes) return cap + 1;
      const long long n = image.Read((dir.sector + done / kSector) * kSector, buf);
      if (n <= 0) break;  // cut short: libarchive will say so
      // The last sector counts only up to the folder's size: with 3000 bytes, the second sector
      // offers 952.
      const std::size_t got = static_cast<std::size_t>(std::min<std::uint64_t>(n, dir.size - done));
      // records do not cross sectors; a zero length pads to the next
      for (std::size_t at = 0; at + kMinRecord <= got && buf[at] >= kMinRecord;) {
        const std::size_t len = buf[at];
        if (at + len > got) break;
        const std::uint8_t* r = buf.data() + at;
        const std::uint8_t nameLen = r[32];
        const bool selfOrParent = nameLen == 1 && r[33] <= 1;
        if (!selfOrParent) {
          if (++entries > cap) return entries;
          // The set starts with the root, so a record pointing back at a folder already met is
          // counted but not walked again, and a cycle ends.
          if ((r[25] & kFolderFlag) && seen.insert(Le32(r + 2)).second)
            queue.push_back({Le32(r + 2), Le32(r + 10)});
        }
        at += len;
      }
    }
  }
  return entries;
}

}  // namespace

// Takes the largest tree, not the sum: two trees of 300 entries give 300.
std::uint64_t IsoEntries(const Source& image, std::uint64_t cap) {
  std::uint64_t most = 0;
  std::array<std::uint8_t, kSector> vd{};
  for (int i = 0; i < kMaxDescriptors; ++i) {
    if (image.Read((kFirstDescriptor + static_cast<std::uint64_t>(i)) * kSector, vd) !=
        static_cast<long long>(kSector))
      break;
    if (vd[1] != 'C' || vd[2] != 'D' || vd[3] != '0' || vd[4] != '0' || vd[5] != '1') break;
    if (vd[0] == kTerminator) break;
    if (vd[0] != kPrimary && vd[0] != kSupplementary) continue;
    const std::uint8_t* root = vd.data() + kRootRecord;
    most = std::max(most, TreeEntries(image, {Le32(root + 2), Le32(root + 10)}, cap));
    if (most > cap) break;
  }
  return most;
}

// Input may be cut anywhere: with 2000 bytes held, a piece of 100 gives 48 to this sector and 52
// to the next. Once no tree is left to follow, further bytes are ignored and the answer stays
// true.
bool IsoStreamCensus::Feed(const std::uint8_t* p, std::size_t n) {
  while (n > 0 && active_ && !over_) {
    const std::size_t take = std::min(n, kSector - filled_);
    std::copy(p, p + take, sector_.begin() + static_cast<std::ptrdiff_t>(filled_));
    filled_ += take;
    p += take;
    n -= take;
    if (filled_ == kSector) {
      Sector();
      filled_ = 0;
      ++index_;
    }
  }
  return !over_;
}

void IsoStreamCensus::Sector() {
  if (index_ < kFirstDescriptor) return;
  if (!descriptorsDone_) {
    Descriptor();
    return;
  }
  // Extents starting here must join reading_ before the loop below, which takes their first sector
  // from this same buffer.
  for (auto it = pending_.begin(); it != pending_.end() && it->first <= index_;) {
    if (it->first == index_) reading_.push_back(it->second);
    it = pending_.erase(it);  // one behind the stream cannot be read: libarchive says so
  }
  for (std::size_t i = 0; i < reading_.size();) {
    Extent& e = reading_[i];
    if (!FolderSector(e)) {
      over_ = true;
      return;
    }
    // Erasing moves the next extent into slot i, so i advances only when nothing was erased.
    if (e.left == 0)
      reading_.erase(reading_.begin() + static_cast<std::ptrdiff_t>(i));
    else
      ++i;
  }
  if (reading_.empty() && pending_.empty()) active_ = false;
}

// A sector of the volume descriptors: each tree found starts at its root.
void IsoStreamCensus::Descriptor() {
  const std::uint8_t* vd = sector_.data();
  if (vd[1] != 'C' || vd[2] != 'D' || vd[3] != '0' || vd[4] != '0' || vd[5] != '1' ||
      index_ >= kFirstDescriptor + kMaxDescriptors) {
    // A mismatch at sector 16 ends the census; at a later one, or at sector 48 whatever it holds,
    // the roots found so far are still followed.
    active_ = index_ > kFirstDescriptor;  // no descriptor at all: not an image
    descriptorsDone_ = true;
  } else if (vd[0] == kTerminator) {
    descriptorsDone_ = true;
  } else if (vd[0] == kPrimary || vd[0] == kSupplementary) {
    const std::uint8_t* root = vd + kRootRecord;
    // The tree number indexes entries_, bytes_ and seen_, which must therefore grow together.
    const int tree = static_cast<int>(entries_.size());
    entries_.push_back(0);
    bytes_.push_back(0);
    seen_.push_back({Le32(root + 2)});
    pending_.insert({Le32(root + 2), {Le32(root + 10), tree}});
  }
  if (descriptorsDone_ && pending_.empty()) active_ = false;
}

// The records of the folder extent `e` in this sector: each counted, each
// folder not met before awaited; false once its tree is past a limit.
bool IsoStreamCensus::FolderSector(Extent& e) {
  const auto tree = static_cast<std::size_t>(e.tree);
  if ((bytes_[tree] += kSector) > kMaxFolderBytes) return false;
  const std::uint64_t got = std::min<std::uint64_t>(kSector, e.left);
  for (std::size_t at = 0; at + kMinRecord <= got && sector_[at] >= kMinRecord;) {
    const std::size_t len = sector_[at];
    if (at + len > got) break;
    const std::uint8_t* r = sector_.data() + at;
    const bool selfOrParent = r[32] == 1 && r[33] <= 1;
    if (!selfOrParent) {
      if (++entries_[tree] > cap_) return false;
      // Folders at or behind the current sector are counted as entries but not awaited, as their
      // bytes have already gone by.
      if ((r[25] & kFolderFlag) && Le32(r + 2) > index_ && seen_[tree].insert(Le32(r + 2)).second)
        pending_.insert({Le32(r + 2), {Le32(r + 10), e.tree}});
    }
    at += len;
  }
  e.left -= got;
  return true;
}

}  // namespace scout
