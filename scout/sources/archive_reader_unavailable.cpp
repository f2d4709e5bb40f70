// The archive reader of a build without libarchive: /Z is refused before
// any walk, so this is reached only by a caller that did not ask.
#include "scout/base/features.h"
#include "scout/sources/archive_reader.h"

namespace scout {

bool WalkArchive(const Source&, const std::string& name, const ArchiveLimits&,
                 ArchiveVisitor& visitor) {
  visitor.OnProblem({name, {}, std::string(kNoArchiveSupport), Problem::Of::Archive});
  return true;
}

}  // namespace scout
