// Turns file patterns into batches of files, one batch a folder.
// Folders are walked relative to open folders (openat), so any depth
// works; memory grows with the largest folder and the depth, and by 16
// bytes a folder met.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scout/base/dos_match.h"
#include "scout/base/dos_names.h"
#include "scout/sources/problem.h"

namespace scout {

struct WalkOptions {
  bool all = false;       // every name, not only *.COM and *.EXE
  bool recurse = false;   // also the subfolders
  bool archives = false;  // archive and image names too (/Z)
};

// The names of a batch's items, each followed by a NUL (the walk opens
// them by it), in blocks that stay where they are while the batch moves:
// a folder's names cost a few allocations, not one a name, and are freed
// with the folder on whichever thread is done with it.
class NameStore {
 public:
  std::string_view Keep(std::string_view name);

 private:
  static constexpr std::size_t kBlock = 4096;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  std::size_t left_ = 0;
};

struct WalkItem {
  std::string_view name;  // shown in the listing; kept in its batch's names
  // opened relative to Batch::dirfd; empty: `name` (a folder's files)
  std::string openPath;
  unsigned char type = 0;  // the folder's d_type for it (DT_UNKNOWN: not known)
  // With /Z: an archive the patterns did not name, opened all the same;
  // its members are chosen by the batch's patterns, as files in a folder
  bool membersByPattern = false;
  // What the walk's own stat of it said, where the walk had to ask (a
  // name given on the command line, an unknown type, a link), so that
  // the file is not asked again.  Apart from the item: most have none,
  // and an item the readers take from the walk's thread is best small.
  std::unique_ptr<const struct stat> status;

  // NUL-terminated, for openat
  const char* OpenPath() const { return openPath.empty() ? name.data() : openPath.c_str(); }
};

struct Batch {
  std::string dir;        // the folder as the user would write it
  bool implicit = false;  // bare names given on the command line: no folder in paths
  int dirfd = -1;         // AT_FDCWD or an open folder, valid during the visit
  std::vector<WalkItem> items;
  std::vector<std::string> patterns;  // those the folder's files were chosen by; none: every name
  NameStore names;                    // the items' names

  // An item named `name` (kept in `names`), with the rest as given.
  WalkItem& Add(std::string_view name, std::string openPath = {}, unsigned char type = 0,
                bool membersByPattern = false, std::unique_ptr<const struct stat> status = {});
  std::string PathOf(const WalkItem& item) const;
};

// What a walk yields, in its order: a folder's files at a time, and
// what it could not get at (a folder it could not open or read, a name
// that names nothing) as a Problem of an entry, with the reason the
// system gave, where it met it.
class WalkVisitor : public ProblemSink {
 public:
  // Returns false to stop the walk.  The batch is the visitor's to keep
  // (a folder's items are not copied on their way to the readers).
  virtual bool OnBatch(Batch&& batch) = 0;
};

// Walks the patterns (none: the current folder).  Every name met is
// an item, hard links and symbolic links to files included; only a path
// reached twice (a file that two patterns name) comes once.  Links to
// folders met in the walk are not followed, and a folder met twice is
// walked once.  Returns false when the visitor stopped it.
bool Walk(const std::vector<std::string>& patterns, const WalkOptions& opt, WalkVisitor& visitor);

}  // namespace scout
