#include "scout/sources/fat_image.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_set>

#include "scout/sources/fat_census.h"
#include "scout/sources/tsk_library.h"

namespace scout {

namespace {

constexpr unsigned kSectorSize = 512;
// a FAT boot sector and a DOS partition table both end with 55 AA
constexpr std::uint8_t kBootMark[2] = {0x55, 0xAA};

// loaded before any of these run
const TskLibrary& Tsk() { return *LoadedTskLibrary(); }

// The image as the library reads it: its header first, then our Source.
struct SourceImage {
  TSK_IMG_INFO info;
  const Source* src;
};

ssize_t ImageRead(TSK_IMG_INFO* img, TSK_OFF_T off, char* buf, size_t len) {
  const Source* src = reinterpret_cast<SourceImage*>(img)->src;
  if (off < 0) return -1;
  long long n = src->Read(static_cast<std::uint64_t>(off),
                          std::span(reinterpret_cast<std::uint8_t*>(buf), len));
  return static_cast<ssize_t>(n);
}

void ImageClose(TSK_IMG_INFO* img) { Tsk().imgFree(img); }
void ImageStat(TSK_IMG_INFO*, FILE*) {}

std::string TskMessage() {
  const char* e = Tsk().errorGet();
  std::string s = e ? e : "unknown error";
  Tsk().errorReset();
  return s;
}

// One file of the image; the library reads it by offset.
class FatFileSource final : public MemberSource {
 public:
  FatFileSource(TSK_FS_FILE* file, std::uint64_t size) : file_(file), size_(size) {}
  std::uint64_t Size() const override { return size_; }
  const std::string& Error() const override { return error_; }
  long long Read(std::uint64_t off, std::span<std::uint8_t> out) const override {
    if (off >= size_ || out.empty()) return 0;
    const std::size_t len =
        static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - off));
    ssize_t n =
        Tsk().fsFileRead(file_, static_cast<TSK_OFF_T>(off), reinterpret_cast<char*>(out.data()),
                         len, TSK_FS_FILE_READ_FLAG_NONE);
    if (n < 0) {
      error_ = "damaged disk image: " + TskMessage();
      return -1;
    }
    return n;
  }

 private:
  TSK_FS_FILE* file_;
  std::uint64_t size_;
  mutable std::string error_;
};

struct WalkContext {
  FatVisitor* visitor;
  std::string prefix;  // "PART2/" for the second file system
  bool stopped = false;
  const FatCensus* census = nullptr;          // the file system's own record, when it could be read
  std::unordered_set<std::uint64_t> offered;  // entries offered, by the library's number

  bool Offer(const FatFile& f) {
    if (visitor->OnFile(f)) return true;
    stopped = true;
    return false;
  }
  // A file system, or the image, that could not be read.
  void Damaged(std::string why) {
    visitor->OnProblem({{}, {}, std::move(why), Problem::Of::Archive});
  }
  // An entry that cannot be followed.
  bool Lost(const std::string& path, const std::string& why, bool folder) {
    FatFile f;
    f.path = prefix + path;
    f.unreadable = why;
    f.folder = folder;
    return Offer(f);
  }
};

TSK_WALK_RET_ENUM OnFile(TSK_FS_FILE* file, const char* path, void* ptr) {
  auto* ctx = static_cast<WalkContext*>(ptr);
  if (!file->name || !file->meta) return TSK_WALK_CONT;
  if (!(file->name->flags & TSK_FS_NAME_FLAG_ALLOC)) return TSK_WALK_CONT;
  // only files the FAT holds: not folders, nor the library's own
  // entries for the boot sector and the FATs
  if (file->meta->type != TSK_FS_META_TYPE_REG) return TSK_WALK_CONT;
  if (file->meta->size < 0) return TSK_WALK_CONT;
  // once, also when a folder loop shows it again
  if (!ctx->offered.insert(file->name->meta_addr).second) return TSK_WALK_CONT;
  const std::string name = std::string(path ? path : "") + file->name->name;
  // a chain the library would follow wrongly or not to the end
  if (const FatEntry* e = ctx->census ? ctx->census->Find(file->name->meta_addr) : nullptr;
      e && !e->problem.empty())
    return ctx->Lost(name, e->problem, false) ? TSK_WALK_CONT : TSK_WALK_STOP;
  FatFile f;
  f.path = ctx->prefix + name;
  f.size = static_cast<std::uint64_t>(file->meta->size);
  f.mtime.tv_sec = file->meta->mtime;
  f.mtime.tv_nsec = file->meta->mtime_nano;
  FatFileSource src(file, f.size);
  f.source = &src;
  return ctx->Offer(f) ? TSK_WALK_CONT : TSK_WALK_STOP;
}

// What the library passed over: entries that cannot be followed get a
// line; files it judged implausible but whose chains hold are read by
// their chains.
void OfferTheRest(const FatCensus& census, WalkContext& ctx) {
  for (const FatEntry& e : census.Entries()) {
    if (ctx.stopped) return;
    if (ctx.offered.count(e.key) || (e.folder && e.problem.empty())) continue;
    ctx.offered.insert(e.key);
    if (!e.problem.empty()) {
      ctx.Lost(e.path, e.problem, e.folder);
      continue;
    }
    const auto src = census.Open(e);
    FatFile f;
    f.path = ctx.prefix + e.path;
    f.size = e.size;
    f.mtime = e.mtime;
    f.source = src.get();
    ctx.Offer(f);
  }
}

// Walks one file system; false when there is none at `offset`.
FatResult WalkFs(const Source& image, TSK_IMG_INFO* img, TSK_OFF_T offset, WalkContext& ctx) {
  TSK_FS_INFO* fs = Tsk().fsOpenImg(img, offset, TSK_FS_TYPE_FAT_DETECT);
  if (!fs) {
    Tsk().errorReset();
    return FatResult::NotFat;
  }
  FatCensus census;
  ctx.census = census.Read(image, static_cast<std::uint64_t>(offset)) ? &census : nullptr;
  ctx.offered.clear();
  const auto flags = static_cast<TSK_FS_DIR_WALK_FLAG_ENUM>(
      TSK_FS_DIR_WALK_FLAG_ALLOC | TSK_FS_DIR_WALK_FLAG_RECURSE | TSK_FS_DIR_WALK_FLAG_NOORPHAN);
  const bool failed = Tsk().fsDirWalk(fs, fs->root_inum, flags, OnFile, &ctx) != 0;
  Tsk().fsClose(fs);
  if (failed) ctx.Damaged("damaged disk image: " + TskMessage());
  if (ctx.census && !ctx.stopped) OfferTheRest(census, ctx);
  ctx.census = nullptr;
  if (ctx.stopped) return FatResult::Stopped;
  return failed ? FatResult::Damaged : FatResult::Done;
}

struct PartitionList {
  std::vector<TSK_OFF_T> starts;
  std::vector<std::string> outside;  // entries that point past the image's end
};

// The four entries of a DOS partition table.  Extended ones are left:
// their tables are the library's to read.
void PrimaryPartitions(const Source& image, PartitionList& list) {
  std::uint8_t mbr[kSectorSize] = {};
  if (image.Read(0, mbr) != static_cast<long long>(kSectorSize)) return;
  for (int i = 0; i < 4; ++i) {
    const std::uint8_t* e = mbr + 446 + 16 * i;
    const std::uint8_t type = e[4];
    if (type == 0 || type == 0x05 || type == 0x0F || type == 0x85) continue;
    const std::uint64_t start = std::uint64_t{e[8]} | std::uint64_t{e[9]} << 8 |
                                std::uint64_t{e[10]} << 16 | std::uint64_t{e[11]} << 24;
    if (start == 0 || start * kSectorSize >= image.Size())
      list.outside.push_back("partition " + std::to_string(i + 1));
    else
      list.starts.push_back(static_cast<TSK_OFF_T>(start * kSectorSize));
  }
}

TSK_WALK_RET_ENUM OnPartition(TSK_VS_INFO* vs, const TSK_VS_PART_INFO* part, void* ptr) {
  auto* list = static_cast<PartitionList*>(ptr);
  // a partition table may claim any number of entries; a disk of DOS
  // days has four, with extended ones a few more
  constexpr std::size_t kMaxPartitions = 64;
  if (list->starts.size() < kMaxPartitions)
    list->starts.push_back(static_cast<TSK_OFF_T>(part->start) *
                           static_cast<TSK_OFF_T>(vs->block_size));
  return TSK_WALK_CONT;
}

// The file systems of a DOS partition table, when the image has no file
// system of its own; the second and later ones' files under "PARTn/".
FatResult WalkPartitions(const Source& image, TSK_IMG_INFO* img, WalkContext& ctx) {
  PartitionList parts;
  if (TSK_VS_INFO* vs = Tsk().vsOpen(img, 0, TSK_VS_TYPE_DOS)) {
    if (vs->part_count > 0)
      Tsk().vsPartWalk(vs, 0, vs->part_count - 1, TSK_VS_PART_FLAG_ALLOC, OnPartition, &parts);
    Tsk().vsClose(vs);
  } else {
    PrimaryPartitions(image, parts);  // the library refuses a table for one bad entry
  }
  Tsk().errorReset();
  FatResult r = FatResult::NotFat;
  int found = 0;
  for (TSK_OFF_T start : parts.starts) {
    ctx.prefix = found == 0 ? "" : "PART" + std::to_string(found + 1) + "/";
    const FatResult pr = WalkFs(image, img, start, ctx);
    if (pr == FatResult::NotFat) continue;
    ++found;
    // a damaged file system does not hide the next one
    if (r != FatResult::Damaged) r = pr;
    if (pr == FatResult::Stopped) break;
  }
  ctx.prefix.clear();
  if (found > 0 && r != FatResult::Stopped)
    for (const std::string& bad : parts.outside)
      if (!ctx.Lost(bad, "starts outside the image", true)) r = FatResult::Stopped;
  return r;
}

// The image as the library reads it, or null with the problem told.
TSK_IMG_INFO* OpenImage(const Source& image, WalkContext& ctx) {
  if (!LoadedTskLibrary()) {
    ctx.Damaged(std::string(kTskMissing));
    return nullptr;
  }
  void* mem = Tsk().imgMalloc(sizeof(SourceImage));
  if (!mem) {
    ctx.Damaged("out of memory");
    return nullptr;
  }
  auto* si = static_cast<SourceImage*>(mem);
  si->src = &image;
  TSK_IMG_INFO* img = Tsk().imgOpenExternal(si, static_cast<TSK_OFF_T>(image.Size()), kSectorSize,
                                            ImageRead, ImageClose, ImageStat);
  if (!img) {
    Tsk().imgFree(mem);
    ctx.Damaged(TskMessage());
  }
  return img;
}

}  // namespace

FatResult WalkFatImage(const Source& image, FatVisitor& visitor) {
  if (image.Size() < kSectorSize) return FatResult::NotFat;
  std::uint8_t mark[2] = {};
  if (image.Read(kSectorSize - 2, mark) != 2 || !std::equal(mark, mark + 2, kBootMark))
    return FatResult::NotFat;
  WalkContext ctx;
  ctx.visitor = &visitor;
  TSK_IMG_INFO* img = OpenImage(image, ctx);
  if (!img) return FatResult::Damaged;
  // a floppy: the file system fills the image
  FatResult r = WalkFs(image, img, 0, ctx);
  if (r == FatResult::NotFat) r = WalkPartitions(image, img, ctx);
  Tsk().imgClose(img);
  return r;
}

}  // namespace scout
