#include "scout/sources/walker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <utility>

#include "scout/base/dos_names.h"
#include "scout/base/unique_fd.h"
#include "scout/sources/archive_reader.h"

namespace scout {

namespace {

std::string Join(const std::string& dir, std::string_view name) {
  std::string path;
  path.reserve(dir.size() + 1 + name.size());  // one allocation
  path = dir;
  if (!dir.empty() && dir.back() != '/') path += '/';
  path += name;
  return path;
}

// Join in place: a deep walk does not copy its path at every level.
void Append(std::string& dir, std::string_view name) {
  if (!dir.empty() && dir.back() != '/') dir += '/';
  dir += name;
}

std::pair<std::string, std::string> Split(const std::string& pattern) {
  std::size_t slash = pattern.rfind('/');
  if (slash == std::string::npos) return {".", pattern};
  if (slash == 0) return {"/", pattern.substr(1)};
  return {pattern.substr(0, slash), pattern.substr(slash + 1)};
}

// The folder's own path with links resolved, or "" when it has none
// that the system can give (too deep, gone).
std::string RealFolder(const std::string& dir) {
  char* r = ::realpath(dir.c_str(), nullptr);
  if (!r) return {};
  std::string s = r;
  std::free(r);
  return s;
}

using FolderId = std::pair<dev_t, ino_t>;

// The folders above a real path, itself included: a link inside the walk
// that leads back to one of them is a loop.
std::vector<FolderId> RealAncestors(const std::string& real) {
  std::vector<FolderId> ids;
  if (real.empty()) return ids;
  std::string prefix;
  std::size_t pos = 0;
  while (true) {
    std::size_t next = real.find('/', pos + 1);
    prefix = real.substr(0, next == std::string::npos ? real.size() : next);
    if (prefix.empty()) prefix = "/";
    struct stat st {};
    if (::stat(prefix.c_str(), &st) == 0) ids.emplace_back(st.st_dev, st.st_ino);
    if (next == std::string::npos) break;
    pos = next;
  }
  return ids;
}

// One name pattern of a folder job.
struct JobPattern {
  std::string pattern;  // the name part, matched against the names
  std::string word;     // the word it came from
  // a name given with /L that does not exist here: a subfolder must hold one
  bool mustFind = false;
  bool found = false;
  int missing = ENOENT;  // why it was not found here, for the message when it is nowhere
};

struct FolderJob {
  std::string dir;
  std::vector<JobPattern> patterns;  // none: every name
  std::string real;                  // `dir` resolved, for telling paths already listed
};

// Folders kept open on the way down: the deepest ones (and the job's
// own).  One that the walk went deeper than this below is closed, and
// opened again through ".." on the way back up, so that the walk never
// runs out of descriptors however deep the tree is, and opens each folder
// a bounded number of times however many siblings wait below it.
constexpr std::size_t kOpenLevels = 64;

// Folders met in one walk, 16 bytes each: a sorted run, and the recent
// ones in a small set merged into it when it grows past an eighth of it.
class FolderSet {
 public:
  // false when the folder was met before
  bool Insert(const FolderId& id) {
    if (std::binary_search(sorted_.begin(), sorted_.end(), id) || !recent_.insert(id).second)
      return false;
    if (recent_.size() >= std::max<std::size_t>(kLeastMerge, sorted_.size() / 8)) {
      const std::size_t mid = sorted_.size();
      sorted_.insert(sorted_.end(), recent_.begin(), recent_.end());
      std::inplace_merge(sorted_.begin(), sorted_.begin() + static_cast<std::ptrdiff_t>(mid),
                         sorted_.end());
      recent_.clear();
    }
    return true;
  }
  void Clear() {
    sorted_.clear();
    recent_.clear();
  }

 private:
  static constexpr std::size_t kLeastMerge = 1024;
  std::vector<FolderId> sorted_;
  std::set<FolderId> recent_;
};

// A folder on the way down from the job's folder to the current one.
struct Level {
  UniqueFd fd;  // not valid while closed
  FolderId id;
  std::string name;          // in the folder above
  std::size_t shownLen = 0;  // length of the shown path down to here
  std::size_t realLen = 0;
  std::vector<std::string> subdirs;  // in name order
  std::size_t next = 0;
};

class Walker {
 public:
  Walker(const WalkOptions& opt, WalkVisitor& visitor) : opt_(opt), visitor_(visitor) {}

  // What the walk could not get at, told where it met it.
  void Lost(std::string path, int error) {
    visitor_.OnProblem({std::move(path), {}, std::strerror(error), Problem::Of::Entry});
  }

  bool Wanted(std::string_view name) const {
    return opt_.all || DefaultName(name) || (opt_.archives && ArchiveName(name));
  }

  // With several patterns, a file the ones before listed is not
  // listed again: named files and folders walked so far.
  void TrackRepeats() { repeats_ = true; }
  void NamedFile(const std::string& realDir, const std::string& name) {
    if (repeats_ && !realDir.empty()) named_.insert(Join(realDir, name));
  }
  bool AlreadyNamed(const std::string& realDir, const std::string& name) const {
    return repeats_ && !realDir.empty() && named_.count(Join(realDir, name)) != 0;
  }

  // Does the name match one of the job's patterns?  Notes which did.
  static bool Matches(std::string_view name, FolderJob& job) {
    if (job.patterns.empty()) return true;
    bool any = false;
    for (JobPattern& p : job.patterns) {
      if (!DosMatch(p.pattern, name)) continue;
      p.found = true;
      any = true;
    }
    return any;
  }

  // Depth-first, subfolders in name order.  Links to folders are not
  // followed, and a folder met before (the job's folder or one above it,
  // or one reached again through a bind mount) is not entered again.
  bool FolderTree(FolderJob& job) {
    if (repeats_) job.real = RealFolder(job.dir);
    UniqueFd fd(::open(job.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.Valid()) {
      Lost(job.dir, errno);
      return true;
    }
    seen_.Clear();
    for (const FolderId& id : RealAncestors(repeats_ ? job.real : RealFolder(job.dir)))
      seen_.Insert(id);
    shown_ = job.dir;
    real_ = job.real;
    levels_.clear();
    bool goOn = Enter(job, std::move(fd), "");
    while (goOn && !levels_.empty()) {
      Level& top = levels_.back();
      if (top.next == top.subdirs.size()) {
        Leave();
        continue;
      }
      const std::string name = top.subdirs[top.next++];
      // not through a link that took the name's place since the listing
      UniqueFd child(
          ::openat(top.fd.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!child.Valid()) {
        const int error = errno;
        if (error != ELOOP && error != ENOTDIR) Lost(Join(shown_, name), error);
        continue;
      }
      goOn = Enter(job, std::move(child), name);
    }
    levels_.clear();
    jobsDone_.push_back(&job);
    return goOn;
  }

 private:
  // Takes the open folder `fd`, lists it and pushes it as a level.
  bool Enter(FolderJob& job, UniqueFd fd, const std::string& name) {
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) {
      const int error = errno;
      Lost(name.empty() ? shown_ : Join(shown_, name), error);
      return true;
    }
    const FolderId id{st.st_dev, st.st_ino};
    if (!seen_.Insert(id) && !name.empty()) return true;  // met before: a loop or a repeat
    Level level;
    level.fd = std::move(fd);
    level.id = id;
    level.name = name;
    level.shownLen = shown_.size();
    level.realLen = real_.size();
    if (!name.empty()) {
      Append(shown_, name);
      if (!real_.empty()) Append(real_, name);
    }
    levels_.push_back(std::move(level));
    if (levels_.size() > kOpenLevels + 1) levels_[levels_.size() - 1 - kOpenLevels].fd.Reset();
    return List(job, levels_.back());
  }

  // Pops the current folder; the one above is opened again when it was
  // closed on the way down.
  void Leave() {
    UniqueFd child = std::move(levels_.back().fd);
    shown_.resize(levels_.back().shownLen);
    real_.resize(levels_.back().realLen);
    levels_.pop_back();
    if (levels_.empty() || levels_.back().fd.Valid()) return;
    Level& top = levels_.back();
    UniqueFd up(::openat(child.Get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (SameFolder(up, top.id)) {
      top.fd = std::move(up);
    } else if (!ReopenByNames(levels_.size() - 1)) {
      Lost(shown_, errno);
      top.next = top.subdirs.size();
    }
  }

  static bool SameFolder(const UniqueFd& fd, const FolderId& id) {
    struct stat st {};
    return fd.Valid() && ::fstat(fd.Get(), &st) == 0 && FolderId{st.st_dev, st.st_ino} == id;
  }

  // When ".." is not the folder we came down from (it was moved): level
  // i opened again by its names from the nearest open level above,
  // checked to be the same folder at each step.
  bool ReopenByNames(std::size_t i) {
    std::size_t k = i;
    while (!levels_[k].fd.Valid()) --k;  // level 0 is never closed
    UniqueFd fd;                         // the one opened last, below level k
    for (std::size_t j = k + 1; j <= i; ++j) {
      const int from = fd.Valid() ? fd.Get() : levels_[k].fd.Get();
      UniqueFd next(
          ::openat(from, levels_[j].name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!next.Valid()) return false;
      if (!SameFolder(next, levels_[j].id)) {
        errno = ESTALE;
        return false;
      }
      fd = std::move(next);
    }
    levels_[i].fd = std::move(fd);
    return true;
  }

  static std::unique_ptr<const struct stat> Kept(const std::optional<struct stat>& status) {
    return status ? std::make_unique<const struct stat>(*status) : nullptr;
  }

  // One name of a folder: a subfolder to walk, a file for the batch, or
  // nothing (a link to a folder).
  void Sort(FolderJob& job, Level& level, Batch& batch, const dirent* e) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") return;
    unsigned char type = e->d_type;
    std::optional<struct stat> status;
    if (type == DT_UNKNOWN) {
      struct stat ls {};
      if (::fstatat(level.fd.Get(), e->d_name, &ls, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(ls.st_mode)) {
          type = DT_LNK;
        } else {
          status = ls;
          if (S_ISDIR(ls.st_mode)) type = DT_DIR;
        }
      }
    }
    if (type == DT_LNK) {
      struct stat es {};
      if (::fstatat(level.fd.Get(), e->d_name, &es, 0) == 0) status = es;
      if (status && S_ISDIR(status->st_mode)) return;  // links to folders are not followed
    }
    if (type == DT_DIR) {
      if (opt_.recurse) level.subdirs.emplace_back(name);
    } else if (Matches(name, job) && Wanted(name)) {
      if (!ListedBefore(job, name)) batch.Add(name, {}, e->d_type, false, Kept(status));
    } else if (opt_.archives && ArchiveName(name) && !ListedBefore(job, name)) {
      // an archive is walked like a folder, whatever the patterns
      batch.Add(name, {}, e->d_type, true, Kept(status));
    }
  }

  // Lists one folder: its files make a batch, its subfolders the level's
  // list.  Folders are never items.
  bool List(FolderJob& job, Level& level) {
    UniqueFd dup(::fcntl(level.fd.Get(), F_DUPFD_CLOEXEC, 0));
    DirStream d(dup.Valid() ? ::fdopendir(dup.Get()) : nullptr);
    if (!d) {
      Lost(shown_, errno);
      return true;
    }
    dup.Release();  // the stream owns it now
    Batch batch;
    batch.dir = shown_;
    batch.dirfd = level.fd.Get();
    // room for as many files as the last folder had (up to a bound):
    // folders of a tree are mostly alike, and a growing list moves every
    // item it holds
    batch.items.reserve(std::min(lastFiles_, kReservedFiles));
    for (const JobPattern& p : job.patterns) batch.patterns.push_back(p.pattern);
    errno = 0;
    while (dirent* e = ::readdir(d.get())) {
      Sort(job, level, batch, e);
      errno = 0;
    }
    if (errno != 0) Lost(shown_, errno);
    d.reset();
    std::sort(level.subdirs.begin(), level.subdirs.end());
    lastFiles_ = batch.items.size();
    // what was reserved for more is not held while the batch waits
    if (batch.items.capacity() > 2 * batch.items.size()) batch.items.shrink_to_fit();
    return batch.items.empty() || visitor_.OnBatch(std::move(batch));
  }

  // Was this name in the current folder listed already, named on the
  // command line or in the walk of an earlier pattern?
  bool ListedBefore(const FolderJob& job, std::string_view name) const {
    if (!repeats_ || real_.empty() || job.real.empty()) return false;
    const std::string n(name);
    if (AlreadyNamed(real_, n)) return true;
    for (const FolderJob* done : jobsDone_) {
      if (done->real.empty()) continue;
      const bool here = real_ == done->real;
      const std::string prefix = done->real == "/" ? "/" : done->real + "/";
      const bool below = opt_.recurse && real_.compare(0, prefix.size(), prefix) == 0;
      if (!here && !below) continue;
      const bool picked =
          done->patterns.empty() ||
          std::any_of(done->patterns.begin(), done->patterns.end(),
                      [&](const JobPattern& p) { return DosMatch(p.pattern, name); });
      if (picked) return true;
    }
    return false;
  }

  const WalkOptions& opt_;
  WalkVisitor& visitor_;
  bool repeats_ = false;
  std::set<std::string> named_;  // named files, resolved
  std::vector<const FolderJob*> jobsDone_;
  FolderSet seen_;  // the folders of the current job's walk, and those above it
  std::vector<Level> levels_;
  std::string shown_;          // the current folder as shown
  std::string real_;           // ... and resolved ("" unknown)
  std::size_t lastFiles_ = 0;  // in the folder listed last
  static constexpr std::size_t kReservedFiles = 1024;
};

}  // namespace

std::string_view NameStore::Keep(std::string_view name) {
  if (name.size() + 1 > left_) {
    left_ = std::max(kBlock, name.size() + 1);
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(left_));
    next_ = blocks_.back().get();
  }
  char* const kept = next_;
  std::memcpy(kept, name.data(), name.size());
  kept[name.size()] = '\0';
  next_ += name.size() + 1;
  left_ -= name.size() + 1;
  return {kept, name.size()};
}

WalkItem& Batch::Add(std::string_view name, std::string openPath, unsigned char type,
                     bool membersByPattern, std::unique_ptr<const struct stat> status) {
  return items.emplace_back(
      WalkItem{names.Keep(name), std::move(openPath), type, membersByPattern, std::move(status)});
}

std::string Batch::PathOf(const WalkItem& item) const {
  if (implicit) return item.OpenPath();
  return Join(dir, item.name);
}

namespace {

// What the words name: files named one by one, grouped by folder, and
// folders to walk, each with the patterns its files are chosen by.
struct WalkPlan {
  std::vector<Batch> files;
  std::vector<FolderJob> folders;

  // With /L, names and patterns of one folder make one job, so that
  // names the shell expanded walk the subfolders once.
  void AddPattern(const std::string& word, bool mustFind, int missing) {
    const auto parts = Split(word);
    const std::string& dir = parts.first;
    auto it = std::find_if(folders.begin(), folders.end(),
                           [&](const FolderJob& j) { return j.dir == dir && !j.patterns.empty(); });
    if (it == folders.end()) {
      folders.push_back({dir, {}, {}});
      it = folders.end() - 1;
    }
    it->patterns.push_back({parts.second, word, mustFind, false, missing});
  }

  // A name that is there, given without /L: an item of its folder's batch.
  void AddFile(const std::string& pattern, Walker& walker, bool several, const struct stat* st) {
    const auto parts = Split(pattern);
    const std::string& dir = parts.first;
    const std::string& name = parts.second;
    if (!walker.Wanted(name)) return;
    const std::string realDir = several ? RealFolder(dir) : std::string();
    if (walker.AlreadyNamed(realDir, name)) return;  // the same file again
    walker.NamedFile(realDir, name);
    const bool implicit = pattern.find('/') == std::string::npos;
    auto it = std::find_if(files.begin(), files.end(),
                           [&](const Batch& b) { return b.dir == dir && b.implicit == implicit; });
    if (it == files.end()) {
      files.emplace_back();
      it = files.end() - 1;
      it->dir = dir;
      it->implicit = implicit;
      it->dirfd = AT_FDCWD;
    }
    it->Add(name, pattern, DT_UNKNOWN, false,
            st ? std::make_unique<const struct stat>(*st) : nullptr);
  }

  // Where one word goes: a folder to walk, a file, a pattern, or nowhere
  // (told).
  void Add(const std::string& pattern, const WalkOptions& opt, Walker& walker, bool several) {
    struct stat st {};
    const bool reached = ::stat(pattern.c_str(), &st) == 0;
    // the true reason: a folder on the way that cannot be searched is
    // not a name that is not there
    const int missing = reached ? 0 : errno;
    if (reached && S_ISDIR(st.st_mode)) {
      folders.push_back({pattern, {}, {}});
      return;
    }
    struct stat lst {};
    const bool exists =
        reached || ::lstat(pattern.c_str(), &lst) == 0;  // a link to nothing exists too
    if (exists && !opt.recurse) {
      AddFile(pattern, walker, several, reached ? &st : nullptr);
    } else if (HasWildcards(pattern) || opt.recurse) {
      // with /L a name is looked for in every subfolder too, and one
      // that is not here may be there
      AddPattern(pattern, !exists && !HasWildcards(pattern), missing);
    } else {
      walker.Lost(pattern, missing);
    }
  }
};

}  // namespace

bool Walk(const std::vector<std::string>& patternsIn, const WalkOptions& opt,
          WalkVisitor& visitor) {
  std::vector<std::string> patterns = patternsIn;
  if (patterns.empty()) patterns.push_back(".");
  Walker walker(opt, visitor);
  if (patterns.size() > 1) walker.TrackRepeats();
  WalkPlan plan;
  for (const std::string& pattern : patterns) plan.Add(pattern, opt, walker, patterns.size() > 1);

  for (Batch& b : plan.files)
    if (!visitor.OnBatch(std::move(b))) return false;
  for (FolderJob& job : plan.folders) {
    const bool goOn = walker.FolderTree(job);
    for (const JobPattern& p : job.patterns)
      if (p.mustFind && !p.found) walker.Lost(p.word, p.missing);
    if (!goOn) return false;
  }
  return true;
}

}  // namespace scout
