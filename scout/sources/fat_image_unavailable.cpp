// The disk image reader of a build without The Sleuth Kit's headers: every
// image is reported, by name, as needing it.
#include "scout/base/features.h"
#include "scout/sources/fat_image.h"

namespace scout {

FatResult WalkFatImage(const Source&, const FatVisitor&, std::string& error) {
  error = kNoDiskImageSupport;
  return FatResult::Damaged;
}

}  // namespace scout
