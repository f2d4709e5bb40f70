// Counts the entries of an ISO 9660 image before libarchive reads it:
// libarchive reads a folder of the image whole when it reaches it, and
// keeps every entry met, so an image of a few MiB holding 100 000 names
// would cost it more memory than the walk's limit on members allows.
// libarchive has no call that stops it sooner.
#pragma once

#include <cstdint>

#include "scout/analyser.h"

namespace scout {

// The most entries (files and folders) in any one of the image's
// directory trees (the primary one, Joliet's), counting stops once past
// `cap`; 0 for something that is not an ISO 9660 image.  A tree whose
// folders span more than kMaxFolderBytes counts as past the cap.
std::uint64_t IsoEntries(const Source& image, std::uint64_t cap);

inline constexpr std::uint64_t kMaxFolderBytes = 64ull << 20;

}  // namespace scout
