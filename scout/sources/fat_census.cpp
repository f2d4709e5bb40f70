#include "scout/sources/fat_census.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_set>
#include <utility>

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
constexpr std::size_t kMostEntries = 16384;        // as many as an archive may list
constexpr std::size_t kWindowBytes = 4096;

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
  RunSource(const Source& image, std::uint64_t offset, std::uint32_t sectorBytes,
            FatCensus::Runs runs, std::uint64_t size)
      : image_(image),
        offset_(offset),
        sectorBytes_(sectorBytes),
        runs_(std::move(runs)),
        size_(size) {}
  std::uint64_t Size() const override { return size_; }
  const std::string& Error() const override { return error_; }
  long long Read(std::uint64_t off, std::span<std::uint8_t> out) const override {
    std::size_t done = 0;
    std::uint64_t runStart = 0;  // where in the file the run begins
    for (const auto& [sector, sectors] : runs_) {
      const std::uint64_t runBytes = sectors * sectorBytes_;
      while (done < out.size() && off + done < size_ && off + done >= runStart &&
             off + done < runStart + runBytes) {
        const std::uint64_t at = off + done - runStart;
        const auto want = static_cast<std::size_t>(
            std::min<std::uint64_t>({out.size() - done, runBytes - at, size_ - off - done}));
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
  FatCensus::Runs runs_;
  std::uint64_t size_;
  mutable std::string error_;
};

bool ReadGeometry(const std::uint8_t* b, FatCensus::Geometry& g) {
  g.sectorBytes = Le(b + 11, 2);
  g.clusterSectors = b[13];
  const std::uint64_t reserved = Le(b + 14, 2), fats = b[16], rootEntries = Le(b + 17, 2);
  const std::uint64_t total = Le(b + 19, 2) != 0 ? Le(b + 19, 2) : Le(b + 32, 4);
  g.fatSectors = Le(b + 22, 2) != 0 ? Le(b + 22, 2) : Le(b + 36, 4);
  if ((g.sectorBytes != 512 && g.sectorBytes != 1024 && g.sectorBytes != 2048 &&
       g.sectorBytes != 4096) ||
      g.clusterSectors == 0 || (g.clusterSectors & (g.clusterSectors - 1)) != 0 || reserved == 0 ||
      fats == 0 || g.fatSectors == 0)
    return false;
  g.fatStart = reserved;
  g.rootStart = reserved + fats * g.fatSectors;
  g.rootSectors = (rootEntries * 32 + g.sectorBytes - 1) / g.sectorBytes;
  g.dataStart = g.rootStart + g.rootSectors;
  if (total <= g.dataStart) return false;
  const std::uint64_t count = (total - g.dataStart) / g.clusterSectors;
  if (count == 0 || count > kMostClusters) return false;
  g.clusters = static_cast<std::uint32_t>(count);
  g.bits = g.clusters < 4085 ? 12 : g.clusters < 65525 ? 16 : 32;
  if (g.bits == 32) {
    if (rootEntries != 0) return false;
    g.rootCluster = Le(b + 44, 4);
  } else if (rootEntries == 0) {
    return false;
  }
  // the FAT must hold an entry for every cluster
  return g.fatSectors * g.sectorBytes * 8 >= (std::uint64_t{g.clusters} + 2) * g.bits;
}

}  // namespace

std::uint32_t FatCensus::Next(std::uint32_t cluster) const {
  const std::uint64_t at =
      g_.bits == 12 ? cluster + cluster / 2 : std::uint64_t{cluster} * (g_.bits / 8);
  const std::size_t width = g_.bits == 32 ? 4 : 2;
  if (at < windowAt_ || at + width > windowAt_ + window_.size()) {
    windowAt_ = at / kWindowBytes * kWindowBytes;
    window_.assign(kWindowBytes + 4, 0);  // an entry across the window's end fits
    const long long n = image_->Read(offset_ + g_.fatStart * g_.sectorBytes + windowAt_, window_);
    window_.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    if (at + width > windowAt_ + window_.size()) return 0;
  }
  const std::uint8_t* b = window_.data() + (at - windowAt_);
  if (g_.bits == 12) {
    const std::uint32_t v = Le(b, 2);
    return cluster & 1 ? v >> 4 : v & 0xFFF;
  }
  return g_.bits == 16 ? Le(b, 2) : Le(b, 4) & 0x0FFFFFFF;
}

// Reads the folders, and follows every chain once.
class FatCensus::Reader {
 public:
  explicit Reader(FatCensus& census)
      : c_(census), g_(census.g_), owner_(std::size_t{census.g_.clusters} + 2, 0) {}

  void Walk() {
    Runs rootRuns;
    if (g_.bits == 32) {
      if (!Chain(g_.rootCluster, 0, true, kRootOwner, &rootRuns).empty()) return;
    } else {
      rootRuns.emplace_back(g_.rootStart, g_.rootSectors);
    }
    std::vector<std::pair<std::string, Runs>> folders{{"", rootRuns}};
    while (!folders.empty() && !full_) {
      auto [path, runs] = std::move(folders.back());
      folders.pop_back();
      std::vector<std::pair<std::string, Runs>> found;
      Folder(path, runs, found);
      // walked in their order
      for (auto it = found.rbegin(); it != found.rend(); ++it) folders.push_back(std::move(*it));
    }
  }

  // The sectors of a chain already followed.
  static Runs RunsOf(const FatCensus& c, std::uint32_t first, std::uint64_t need) {
    Runs runs;
    std::uint32_t cluster = first;
    for (std::uint64_t k = 0; k < need && cluster >= 2 && cluster < c.g_.clusters + 2; ++k) {
      Add(runs, c.g_, cluster);
      cluster = c.Next(cluster);
    }
    return runs;
  }

 private:
  static constexpr std::uint32_t kRootOwner = 0xFFFFFFFF;

  static std::uint64_t SectorOf(const Geometry& g, std::uint32_t cluster) {
    return g.dataStart + std::uint64_t{cluster - 2} * g.clusterSectors;
  }
  static void Add(Runs& runs, const Geometry& g, std::uint32_t cluster) {
    const std::uint64_t sector = SectorOf(g, cluster);
    if (!runs.empty() && runs.back().first + runs.back().second == sector)
      runs.back().second += g.clusterSectors;
    else
      runs.emplace_back(sector, g.clusterSectors);
  }
  std::uint32_t EndMark() const {
    return g_.bits == 12 ? 0xFF8 : g_.bits == 16 ? 0xFFF8 : 0x0FFFFFF8;
  }

  // Follows the chain from `first`: `need` clusters for a file, to its
  // end for a folder (whose sectors go to `runs`).  Returns why it
  // cannot be followed, or "".
  std::string Chain(std::uint32_t first, std::uint64_t need, bool folder, std::uint32_t me,
                    Runs* runs) {
    if (!folder && need == 0) return "";
    if (!folder && need > g_.clusters) return "larger than the disk";
    std::uint32_t cluster = first;
    std::uint64_t count = 0;
    while (true) {
      if (cluster < 2 || cluster >= g_.clusters + 2)
        return count == 0 ? "start cluster outside the disk" : "cluster chain leaves the disk";
      if (owner_[cluster] == me) return "cluster chain loops";
      if (owner_[cluster] != 0)
        return owner_[cluster] == kRootOwner
                   ? "cross-linked with the root folder"
                   : "cross-linked with " + c_.entries_[owner_[cluster] - 1].path;
      owner_[cluster] = me;
      if (runs) Add(*runs, g_, cluster);
      if (!folder && ++count == need) return "";
      const std::uint32_t next = c_.Next(cluster);
      if (next >= EndMark()) return folder ? "" : "cluster chain ends before the file does";
      if (next == EndMark() - 1) return "cluster chain meets a bad cluster";
      if (next == 0) return "cluster chain ends in a free cluster";
      cluster = next;
    }
  }

  // The entries of one folder; its sound subfolders go to `found`.
  void Folder(const std::string& prefix, const Runs& runs,
              std::vector<std::pair<std::string, Runs>>& found) {
    std::vector<std::uint8_t> sector(g_.sectorBytes);
    LongName longName;
    for (const auto& [first, count] : runs)
      for (std::uint64_t s = first; s < first + count; ++s) {
        if (c_.image_->Read(c_.offset_ + s * g_.sectorBytes, sector) !=
            static_cast<long long>(sector.size()))
          return;  // past the image's end: its files are the library's to report
        if (!FolderSector(prefix, sector, s, longName, found)) return;
      }
  }

  // The long name being gathered from the entries before a short one.
  struct LongName {
    std::vector<std::uint16_t> units;
    int sum = -1;  // the short name's checksum it is for; -1: none
  };

  // The entries in sector `s` of a folder; false at the folder's end, or
  // once the census holds the most entries.
  bool FolderSector(const std::string& prefix, const std::vector<std::uint8_t>& sector,
                    std::uint64_t s, LongName& longName,
                    std::vector<std::pair<std::string, Runs>>& found) {
    const std::size_t perSector = g_.sectorBytes / kEntryBytes;
    for (std::size_t i = 0; i < perSector; ++i) {
      const std::uint8_t* e = sector.data() + i * kEntryBytes;
      if (e[0] == 0) return false;  // the end of the folder
      if (e[0] == 0xE5) {           // deleted
        longName.sum = -1;
        continue;
      }
      if ((e[11] & 0x3F) == kAttrLongName) {
        LongNamePart(e, longName.units, longName.sum);
        continue;
      }
      const int sum = longName.sum;
      longName.sum = -1;
      if (e[11] & kAttrVolume) continue;
      const std::string shortName = ShortName(e);
      if (shortName == "." || shortName == "..") continue;
      if (c_.entries_.size() >= kMostEntries) {
        full_ = true;
        return false;
      }
      const bool hasLong = sum == ShortNameSum(e) && !longName.units.empty();
      FatEntry entry = MakeEntry(e, prefix + (hasLong ? Utf16ToUtf8(longName.units) : shortName),
                                 (s - g_.rootStart) * perSector + 3 + i);
      Check(entry, found);
      c_.byKey_[entry.key] = c_.entries_.size();
      c_.entries_.push_back(std::move(entry));
    }
    return true;
  }

  FatEntry MakeEntry(const std::uint8_t* e, std::string path, std::uint64_t key) const {
    FatEntry entry;
    entry.path = std::move(path);
    entry.key = key;
    entry.folder = e[11] & kAttrFolder;
    entry.size = entry.folder ? 0 : Le(e + 28, 4);
    entry.mtime = DosTime(static_cast<std::uint16_t>(Le(e + 24, 2)),
                          static_cast<std::uint16_t>(Le(e + 22, 2)));
    entry.firstCluster = Le(e + 26, 2) | (g_.bits == 32 ? Le(e + 20, 2) << 16 : 0);
    return entry;
  }

  void Check(FatEntry& entry, std::vector<std::pair<std::string, Runs>>& found) {
    const std::uint32_t start = entry.firstCluster;
    const auto me = static_cast<std::uint32_t>(c_.entries_.size() + 1);
    if (entry.folder) {
      // a folder entry that names a folder met before: a loop, or a
      // second way into one
      if (start == 0) {
        entry.problem = "the same folder as the root folder";
        return;
      }
      if (start < owner_.size() && owner_[start] != 0 && firstOfFolder_.count(start)) {
        entry.problem = owner_[start] == kRootOwner
                            ? "the same folder as the root folder"
                            : "the same folder as " + c_.entries_[owner_[start] - 1].path;
        return;
      }
      Runs runs;
      entry.problem = Chain(start, 0, true, me, &runs);
      if (entry.problem.empty()) {
        firstOfFolder_.insert(start);
        found.emplace_back(entry.path + "/", std::move(runs));
      }
      return;
    }
    const std::uint64_t clusterBytes = std::uint64_t{g_.clusterSectors} * g_.sectorBytes;
    entry.problem = Chain(start, (std::uint64_t{entry.size} + clusterBytes - 1) / clusterBytes,
                          false, me, nullptr);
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
  std::vector<std::uint32_t> owner_;  // the entry (from 1) each cluster was met in, 0: none
  std::unordered_set<std::uint32_t> firstOfFolder_;  // first clusters of the folders walked
  bool full_ = false;
};

bool FatCensus::Read(const Source& image, std::uint64_t offset) {
  image_ = &image;
  offset_ = offset;
  entries_.clear();
  byKey_.clear();
  window_.clear();
  windowAt_ = ~std::uint64_t{0};
  std::array<std::uint8_t, 512> boot{};
  if (image.Read(offset, boot) != static_cast<long long>(boot.size()) || boot[510] != 0x55 ||
      boot[511] != 0xAA || !ReadGeometry(boot.data(), g_))
    return false;
  Reader r(*this);
  r.Walk();
  return true;
}

const FatEntry* FatCensus::Find(std::uint64_t key) const {
  const auto it = byKey_.find(key);
  return it == byKey_.end() ? nullptr : &entries_[it->second];
}

std::unique_ptr<MemberSource> FatCensus::Open(const FatEntry& e) const {
  const std::uint64_t clusterBytes = std::uint64_t{g_.clusterSectors} * g_.sectorBytes;
  return std::make_unique<RunSource>(
      *image_, offset_, g_.sectorBytes,
      Reader::RunsOf(*this, e.firstCluster, (e.size + clusterBytes - 1) / clusterBytes), e.size);
}

}  // namespace scout
