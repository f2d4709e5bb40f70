// The disk image reader of a build without The Sleuth Kit's headers: every
// image is reported, by name, as needing it.
#include "scout/base/features.h"
#include "scout/sources/fat_image.h"

namespace scout {

FatResult WalkFatImage(const Source&, FatVisitor& visitor) {
  visitor.OnProblem({{}, {}, std::string(kNoDiskImageSupport), Problem::Of::Archive});
  return FatResult::Damaged;
}

}  // namespace scout
