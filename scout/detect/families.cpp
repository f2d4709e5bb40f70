// The DOS families in the order they are tried: a family earlier in the
// list wins when two match.
#include "scout/detect/family.h"

namespace scout {

namespace families {
extern const Family kLzexe, kPklite, kDiet, kTinyprog, kShrink, kWwpack, kUpx, kApack, kRnc, kAxe,
    kExecutrix, kExepack, kPmodew, kDos32a;
}  // namespace families

std::span<const Family* const> DosFamilies() {
  using namespace families;
  static constexpr const Family* kAll[] = {&kLzexe,     &kPklite,  &kDiet,   &kTinyprog, &kShrink,
                                           &kWwpack,    &kUpx,     &kApack,  &kRnc,      &kAxe,
                                           &kExecutrix, &kExepack, &kPmodew, &kDos32a};
  return kAll;
}

}  // namespace scout
