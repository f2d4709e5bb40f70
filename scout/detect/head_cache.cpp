#include "scout/detect/head_cache.h"

#include <algorithm>
#include <cstring>

namespace scout {

long long HeadCachedSource::Read(std::uint64_t off, std::span<std::uint8_t> out) const {
  // a head shorter than asked for is the whole file
  const bool wholeFile = head_.size() >= src_.Size();
  if (off >= head_.size()) return wholeFile ? 0 : src_.Read(off, out);
  const std::size_t have =
      std::min<std::size_t>(out.size(), head_.size() - static_cast<std::size_t>(off));
  std::memcpy(out.data(), head_.data() + off, have);
  if (have == out.size() || wholeFile) return static_cast<long long>(have);
  const long long more = src_.Read(head_.size(), out.subspan(have));
  if (more < 0) return -1;
  return static_cast<long long>(have) + more;
}

}  // namespace scout
