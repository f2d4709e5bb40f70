// Built without libdeflate: every member is read through libarchive.
#include "scout/sources/zip_raw_members.h"

namespace scout {

ZipRawMembers::ZipRawMembers(const Source& zip, std::uint64_t /*span*/, WalkShare& share,
                             bool readsAtOnce,
                             const std::function<bool(std::string_view)>& /*looked*/)
    : zip_(zip), share_(share), readsAtOnce_(readsAtOnce) {}

ZipRawMembers::~ZipRawMembers() = default;

std::optional<std::span<const std::uint8_t>> ZipRawMembers::Next(std::uint64_t /*dataAt*/,
                                                                 std::uint64_t /*size*/) {
  return std::nullopt;
}

}  // namespace scout
