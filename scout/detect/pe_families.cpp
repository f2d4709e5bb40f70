// The PE families in the order they are tried: a family earlier in the
// list wins when two match (code and layout rules before section names,
// pe_family.h).
#include "scout/detect/pe_family.h"

namespace scout {

namespace pe_families {
extern const PeFamily kUpx, kWwpack, kPetite, kFsg, kAspack, kMew, kUpack, kPespin, kNspack,
    kMpress, kPecompact, kCrinkler, kKkrunchy;
}  // namespace pe_families

std::span<const PeFamily* const> PeFamilies() {
  using namespace pe_families;
  static constexpr const PeFamily* kAll[] = {&kUpx,       &kWwpack,   &kPetite,  &kFsg,    &kAspack,
                                             &kMew,       &kUpack,    &kPespin,  &kNspack, &kMpress,
                                             &kPecompact, &kCrinkler, &kKkrunchy};
  return kAll;
}

}  // namespace scout
