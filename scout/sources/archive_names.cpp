// The names the walk takes for archives and disk images; the same in every
// build, whether it can read them or not.
#include <algorithm>
#include <array>

#include "scout/sources/archive_reader.h"

namespace scout {

namespace {

constexpr std::size_t kLongestExtension = 4;  // "TBZ2"

// What follows the last dot of the name, in capitals, or "" for a name
// without one or with a longer ending (no archive has one); `out` holds it.
std::string_view Extension(std::string_view name, std::array<char, kLongestExtension>& out) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || name.size() - dot - 1 > kLongestExtension) return {};
  const std::size_t n = name.size() - dot - 1;
  for (std::size_t i = 0; i < n && i < out.size(); ++i) {
    const char c = name[dot + 1 + i];
    out[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return {out.data(), n};
}

bool OneOf(std::string_view ext, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), ext) != set.end();
}

bool IsImageExtension(std::string_view ext) { return OneOf(ext, {"IMG", "IMA", "DSK", "VFD"}); }

}  // namespace

bool ImageName(std::string_view name) {
  std::array<char, kLongestExtension> buf{};
  return IsImageExtension(Extension(name, buf));
}

bool ArchiveName(std::string_view name) {
  std::array<char, kLongestExtension> buf{};
  const std::string_view ext = Extension(name, buf);
  if (OneOf(ext, {"ZIP", "LZH", "LHA", "ARJ", "RAR", "7Z", "CAB", "ISO", "TAR", "TGZ", "TBZ",
                  "TBZ2", "TXZ"}))
    return true;
  // .TAR.GZ .TAR.BZ2 .TAR.XZ
  if (OneOf(ext, {"GZ", "BZ2", "XZ"})) {
    std::array<char, kLongestExtension> tar{};
    return Extension(name.substr(0, name.size() - ext.size() - 1), tar) == "TAR";
  }
  return IsImageExtension(ext);
}

}  // namespace scout
