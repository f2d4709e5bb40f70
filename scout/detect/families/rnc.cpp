// RNC ProPack (Rob Northen): the packed image starts with its
// header: "RNC", method, unpacked and packed sizes (big-endian).
#include <cstdint>

#include "scout/detect/family.h"

namespace scout::families {

namespace {

VersionInfo RncHeader(const Image& img, std::int64_t at) {
  // "RNC", method 1 or 2, unpacked size, packed size (both big-endian);
  // the packed data, after the 18-byte header, must fit in the file.
  constexpr std::uint64_t kRncHeaderSize = 18;
  const VersionInfo rejected{"", "", true};
  if (at < 0) return rejected;
  const auto pos = static_cast<std::uint64_t>(at);
  const int method = img.At(pos + 3);
  if (method != 1 && method != 2) return rejected;
  std::uint64_t unpacked = 0, packed = 0;
  for (int i = 0; i < 4; ++i) {
    const int u = img.At(pos + 4 + static_cast<std::uint64_t>(i)),
              p = img.At(pos + 8 + static_cast<std::uint64_t>(i));
    if (u < 0 || p < 0) return rejected;
    unpacked = unpacked << 8 | static_cast<std::uint64_t>(u);
    packed = packed << 8 | static_cast<std::uint64_t>(p);
  }
  if (packed == 0 || unpacked < packed / 2 || pos + kRncHeaderSize + packed > img.fileSize)
    return rejected;
  return {"", method == 1 ? "method 1" : "method 2", false};
}

constexpr Signature kRules[] = {
    {.target = Target::DosExe,
     .anchor = Anchor::Image,
     .strength = Strength::Frame,
     .trust = 1,
     .pattern = "'RNC' ??",
     .hook = RncHeader},
};

constexpr Proof kProofs[] = {
    {.sample =
         "real-dos/"
         "sceners+grumpys-source-pack-collection__SC__DATA__QMODEM__HOLD__NEW-WARE.TMP__SC.EXE",
     .verdict = "DOS EXE: compressed with RNC ProPack (method 1)"},
};

}  // namespace

extern const Family kRnc{.packer = Packer::Rnc, .rules = kRules, .proofs = kProofs};

}  // namespace scout::families
