// Turns file specifications into batches of files, one batch a folder.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace scout {

struct WalkOptions {
    bool all = false;      // every name, not only *.COM and *.EXE
    bool recurse = false;  // also the subfolders
};

struct WalkItem {
    std::string name;       // shown in the listing
    std::string open_path;  // opened relative to Batch::dirfd
};

struct Batch {
    std::string dir;     // the folder as the user would write it
    bool implicit = false;  // bare names given on the command line: no folder in paths
    int dirfd = -1;      // AT_FDCWD or an open folder, valid during the visit
    std::vector<WalkItem> items;

    std::string path_of(const WalkItem& item) const;
};

// Return false to stop the walk.
using BatchVisitor = std::function<bool(const Batch&)>;

// Walks the specifications (none: the current folder).  Specifications
// that name nothing are reported in `errors`.  A file named by two of them
// comes in two batches; the listing keeps the first.
void walk(const std::vector<std::string>& specs, const WalkOptions& opt, const BatchVisitor& visit,
          std::vector<std::string>& errors);

// DOS-style name match, case-insensitive: pattern and name are split at
// their last dot and base matches base, extension extension ('*' any run,
// '?' one character or, at the end of a part, none).  "*.*" matches every
// name, "*." the names without an extension, "X" only an "X" without one.
bool dos_match(std::string_view pattern, std::string_view name);

// Names listed without /A: *.COM and *.EXE in any case.
bool default_name(std::string_view name);

}  // namespace scout
