#include "scout/fat_census.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace scout {

namespace {

std::uint32_t Le(const std::uint8_t* p, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Beyond these the record is not taken (a folder tree or a FAT of this
// size is no DOS disk), and the library's listing stands alone.
constexpr std::uint32_t kMostClusters = 1u << 20;  // 4 bytes of owner each
constexpr std::size_t kMostEntries = 65536;

constexpr std::size_t kEntryBytes = 32;
constexpr std::uint8_t kAttrVolume = 0x08, kAttrFolder = 0x10, kAttrLongName = 0x0F;

// 8.3 names keep their bytes; the case flags of Windows NT lower them
std::string ShortName(const std::uint8_t* e) {
  auto part = [&](int from, int len, bool lower) {
    std::string s(reinterpret_cast<const char*>(e + from), static_cast<std::size_t>(len));
    s.erase(s.find_last_not_of(' ') + 1);
    if (lower)
      for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  };
  std::string base = part(0, 8, e[12] & 0x08);
  if (!base.empty() && static_cast<std::uint8_t>(base[0]) == 0x05) base[0] = '\xE5';
  const std::string ext = part(8, 3, e[12] & 0x10);
  return ext.empty() ? base : base + "." + ext;
}

std::uint8_t ShortNameSum(const std::uint8_t* e) {
  std::uint8_t sum = 0;
  for (int i = 0; i < 11; ++i)
    sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + e[i]);
  return sum;
}

void PutUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string Utf16ToUtf8(const std::vector<std::uint16_t>& u) {
  std::string out;
  for (std::size_t i = 0; i < u.size() && u[i] != 0 && u[i] != 0xFFFF; ++i) {
    char32_t c = u[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (u[++i] - 0xDC00);
    else if (c >= 0xD800 && c < 0xE000)
      c = 0xFFFD;
    PutUtf8(out, c);
  }
  return out;
}

timespec DosTime(std::uint16_t date, std::uint16_t time) {
  std::tm tm{};
  tm.tm_year = 80 + (date >> 9);
  tm.tm_mon = ((date >> 5) & 0x0F) - 1;
  tm.tm_mday = date & 0x1F;
  tm.tm_hour = time >> 11;
  tm.tm_min = (time >> 5) & 0x3F;
  tm.tm_sec = (time & 0x1F) * 2;
  tm.tm_isdst = -1;
  timespec t{};
  if (tm.tm_mon >= 0 && tm.tm_mday > 0) t.tv_sec = std::mktime(&tm);
  if (t.tv_sec < 0) t.tv_sec = 0;
  return t;
}

// A file's bytes through its runs of sectors.
class RunSource final : public MemberSource {
 public:
  RunSource(const Source& image, std::uint64_t offset, std::uint32_t sectorBytes, const FatEntry& e)
      : image_(image), offset_(offset), sectorBytes_(sectorBytes), entry_(e) {}
  std::uint64_t Size() const override { return entry_.size; }
  const std::string& Error() const override { return error_; }
  long long Read(std::uint64_t off, std::span<std::uint8_t> out) const override {
    std::size_t done = 0;
    std::uint64_t runStart = 0;  // byte offset in the file of the run
    for (const auto& [sector, sectors] : entry_.runs) {
      const std::uint64_t runBytes = sectors * sectorBytes_;
      while (done < out.size() && off + done < Size() && off + done < runStart + runBytes &&
             off + done >= runStart) {
        const std::uint64_t at = off + done - runStart;
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::uint64_t>({out.size() - done, runBytes - at, Size() - off - done}));
        const long long n =
            image_.Read(offset_ + sector * sectorBytes_ + at, out.subspan(done, want));
        if (n <= 0) {
          error_ = "damaged disk image: a cluster past the end of the image";
          return -1;
        }
        done += static_cast<std::size_t>(n);
      }
      runStart += runBytes;
    }
    return static_cast<long long>(done);
  }

 private:
  const Source& image_;
  std::uint64_t offset_;
  std::uint32_t sectorBytes_;
  const FatEntry& entry_;
  mutable std::string error_;
};

}  // namespace

struct FatCensus::Geometry {
  std::uint32_t sectorBytes = 0, clusterSectors = 0;
  std::uint32_t fatStart = 0, fatSectors = 0;    // the first FAT
  std::uint32_t rootStart = 0, rootSectors = 0;  // FAT12 and FAT16
  std::uint32_t rootCluster = 0;                 // FAT32
  std::uint64_t dataStart = 0;                   // sector of cluster 2
  std::uint64_t keyBase = 0;                     // the library's first numbered sector
  std::uint32_t clusters = 0;
  int bits = 12;

  bool Read(const std::uint8_t* b) {
    sectorBytes = Le(b + 11, 2);
    clusterSectors = b[13];
    const std::uint32_t reserved = Le(b + 14, 2), fats = b[16], rootEntries = Le(b + 17, 2);
    const std::uint32_t total = Le(b + 19, 2) != 0 ? Le(b + 19, 2) : Le(b + 32, 4);
    fatSectors = Le(b + 22, 2) != 0 ? Le(b + 22, 2) : Le(b + 36, 4);
    if ((sectorBytes != 512 && sectorBytes != 1024 && sectorBytes != 2048 && sectorBytes != 4096) ||
        clusterSectors == 0 || (clusterSectors & (clusterSectors - 1)) != 0 || reserved == 0 ||
        fats == 0 || fatSectors == 0)
      return false;
    fatStart = reserved;
    rootStart = reserved + fats * fatSectors;
    rootSectors = (rootEntries * 32 + sectorBytes - 1) / sectorBytes;
    dataStart = std::uint64_t{rootStart} + rootSectors;
    keyBase = rootStart;
    if (total <= dataStart) return false;
    const std::uint64_t count = (total - dataStart) / clusterSectors;
    if (count == 0 || count > kMostClusters) return false;
    clusters = static_cast<std::uint32_t>(count);
    bits = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
    if (bits == 32) {
      if (rootEntries != 0) return false;
      rootCluster = Le(b + 44, 4);
    } else if (rootEntries == 0) {
      return false;
    }
    // the FAT must hold an entry for every cluster
    return std::uint64_t{fatSectors} * sectorBytes * 8 >= (std::uint64_t{clusters} + 2) * bits;
  }
  std::uint64_t SectorOf(std::uint32_t cluster) const {
    return dataStart + std::uint64_t{cluster - 2} * clusterSectors;
  }
};

// Reads the FAT and the folders, and follows every chain once.
class FatCensus::Reader {
 public:
  Reader(FatCensus& census, const Geometry& g)
      : c_(census), g_(g), owner_(std::size_t{g.clusters} + 2, 0) {}

  void Walk() {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> rootRuns;
    if (g_.bits == 32) {
      FatEntry root;
      root.folder = true;
      if (!Chain(root, g_.rootCluster, 0, kRootOwner).empty()) return;  // nothing to list
      rootRuns = root.runs;
    } else {
      rootRuns.emplace_back(g_.rootStart, g_.rootSectors);
    }
    std::vector<std::pair<std::string, std::vector<std::pair<std::uint64_t, std::uint64_t>>>>
        folders{{"", rootRuns}};
    while (!folders.empty() && !full_) {
      auto [path, runs] = std::move(folders.back());
      folders.pop_back();
      const std::size_t before = c_.entries_.size();
      Folder(path, runs);
      // subfolders in reverse, so that they are walked in their order
      for (std::size_t i = c_.entries_.size(); i-- > before;) {
        const FatEntry& e = c_.entries_[i];
        if (e.folder && e.problem.empty()) folders.emplace_back(e.path + "/", e.runs);
      }
    }
  }

 private:
  static constexpr std::uint32_t kRootOwner = 0xFFFFFFFF;

  std::uint32_t Next(std::uint32_t cluster) {
    std::uint64_t at =
        g_.bits == 12 ? cluster + cluster / 2 : std::uint64_t{cluster} * (g_.bits / 8);
    std::uint8_t b[4] = {};
    const std::uint64_t off = c_.offset_ + std::uint64_t{g_.fatStart} * g_.sectorBytes + at;
    if (c_.image_->Read(off, std::span(b, g_.bits == 32 ? 4 : 2)) <= 0) return 0;
    if (g_.bits == 12) {
      const std::uint32_t v = Le(b, 2);
      return cluster & 1 ? v >> 4 : v & 0xFFF;
    }
    return g_.bits == 16 ? Le(b, 2) : Le(b, 4) & 0x0FFFFFFF;
  }
  std::uint32_t EndMark() const {
    return g_.bits == 12 ? 0xFF8 : g_.bits == 16 ? 0xFFF8 : 0x0FFFFFF8;
  }

  // Follows the chain from `first`: `need` clusters for a file, to its
  // end for a folder.  Returns why it cannot be followed, or "".
  std::string Chain(FatEntry& e, std::uint32_t first, std::uint64_t need, std::uint32_t me) {
    if (!e.folder && need == 0) return "";
    if (!e.folder && need > g_.clusters) return "larger than the disk";
    std::uint32_t cluster = first;
    std::uint64_t count = 0;
    while (true) {
      if (cluster < 2 || cluster >= g_.clusters + 2)
        return count == 0 ? "start cluster outside the disk" : "cluster chain leaves the disk";
      if (owner_[cluster] == me) return "cluster chain loops";
      if (owner_[cluster] != 0) {
        const std::uint32_t other = owner_[cluster];
        if (other == kRootOwner) return "cross-linked with the root folder";
        return "cross-linked with " + c_.entries_[other - 1].path;
      }
      owner_[cluster] = me;
      const std::uint64_t sector = g_.SectorOf(cluster);
      if (!e.runs.empty() && e.runs.back().first + e.runs.back().second == sector)
        e.runs.back().second += g_.clusterSectors;
      else
        e.runs.emplace_back(sector, g_.clusterSectors);
      if (!e.folder && ++count == need) return "";
      const std::uint32_t next = Next(cluster);
      if (next >= EndMark()) return e.folder ? "" : "cluster chain ends before the file does";
      if (next == EndMark() - 1) return "cluster chain meets a bad cluster";
      if (next == 0) return "cluster chain ends in a free cluster";
      cluster = next;
    }
  }

  void Folder(const std::string& prefix,
              const std::vector<std::pair<std::uint64_t, std::uint64_t>>& runs) {
    std::vector<std::uint8_t> sector(g_.sectorBytes);
    std::vector<std::uint16_t> longName;
    int longSum = -1;
    for (const auto& [first, count] : runs)
      for (std::uint64_t s = first; s < first + count; ++s) {
        if (c_.image_->Read(c_.offset_ + s * g_.sectorBytes, sector) !=
            static_cast<long long>(sector.size()))
          return;
        for (std::size_t i = 0; i < g_.sectorBytes / kEntryBytes; ++i) {
          const std::uint8_t* e = sector.data() + i * kEntryBytes;
          if (e[0] == 0) return;  // the end of the folder
          if (e[0] == 0xE5) {     // deleted
            longSum = -1;
            continue;
          }
          if ((e[11] & 0x3F) == kAttrLongName) {
            LongNamePart(e, longName, longSum);
            continue;
          }
          const int sum = longSum;
          longSum = -1;
          if (e[11] & kAttrVolume) continue;
          if (e[0] == '.') {
            const std::string n = ShortName(e);
            if (n == "." || n == "..") continue;
          }
          if (c_.entries_.size() >= kMostEntries) {
            full_ = true;
            return;
          }
          FatEntry entry;
          entry.path = prefix + (sum == ShortNameSum(e) && !longName.empty() ? Utf16ToUtf8(longName)
                                                                             : ShortName(e));
          entry.key = (s - g_.keyBase) * (g_.sectorBytes / kEntryBytes) + 3 + i;
          entry.folder = e[11] & kAttrFolder;
          entry.size = entry.folder ? 0 : Le(e + 28, 4);
          entry.mtime = DosTime(static_cast<std::uint16_t>(Le(e + 24, 2)),
                                static_cast<std::uint16_t>(Le(e + 22, 2)));
          const std::uint32_t start = Le(e + 26, 2) | (g_.bits == 32 ? Le(e + 20, 2) << 16 : 0);
          const std::uint64_t clusterBytes = std::uint64_t{g_.clusterSectors} * g_.sectorBytes;
          const auto me = static_cast<std::uint32_t>(c_.entries_.size() + 1);
          if (entry.folder && start < owner_.size() && owner_[start] != 0 &&
              owner_[start] != kRootOwner && c_.entries_[owner_[start] - 1].folder &&
              !c_.entries_[owner_[start] - 1].runs.empty() &&
              c_.entries_[owner_[start] - 1].runs.front().first == g_.SectorOf(start))
            entry.problem = "the same folder as " + c_.entries_[owner_[start] - 1].path;
          else if (entry.folder && start == 0)
            entry.problem = "the same folder as the root folder";
          else
            entry.problem = Chain(
                entry, start, (std::uint64_t{entry.size} + clusterBytes - 1) / clusterBytes, me);
          c_.byKey_[entry.key] = c_.entries_.size();
          c_.entries_.push_back(std::move(entry));
        }
      }
  }

  // Long names come in parts, the last first, each with the sum of the
  // short name they belong to.
  static void LongNamePart(const std::uint8_t* e, std::vector<std::uint16_t>& name, int& sum) {
    const int seq = e[0] & 0x1F;
    if (e[0] & 0x40) {
      name.assign(static_cast<std::size_t>(seq) * 13, 0xFFFF);
      sum = e[13];
    }
    if (sum != e[13] || seq == 0 || static_cast<std::size_t>(seq) * 13 > name.size()) {
      sum = -1;
      return;
    }
    static constexpr int kAt[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (int k = 0; k < 13; ++k)
      name[static_cast<std::size_t>(seq - 1) * 13 + static_cast<std::size_t>(k)] =
          static_cast<std::uint16_t>(Le(e + kAt[k], 2));
  }

  FatCensus& c_;
  const Geometry& g_;
  std::vector<std::uint32_t> owner_;  // the entry (1-based) each cluster was met in, 0: none
  bool full_ = false;
};

bool FatCensus::Read(const Source& image, std::uint64_t offset) {
  image_ = &image;
  offset_ = offset;
  entries_.clear();
  byKey_.clear();
  std::array<std::uint8_t, 512> boot{};
  if (image.Read(offset, boot) != static_cast<long long>(boot.size()) || boot[510] != 0x55 ||
      boot[511] != 0xAA)
    return false;
  Geometry g;
  if (!g.Read(boot.data())) return false;
  sectorBytes_ = g.sectorBytes;
  Reader r(*this, g);
  r.Walk();
  return true;
}

const FatEntry* FatCensus::Find(std::uint64_t key) const {
  const auto it = byKey_.find(key);
  return it == byKey_.end() ? nullptr : &entries_[it->second];
}

std::unique_ptr<MemberSource> FatCensus::Open(const FatEntry& e) const {
  return std::make_unique<RunSource>(*image_, offset_, sectorBytes_, e);
}

}  // namespace scout
