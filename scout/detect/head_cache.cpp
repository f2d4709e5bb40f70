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

std::optional<std::span<const std::uint8_t>> ReadInto(const Source& src, std::uint64_t off,
                                                      std::span<std::uint8_t> room,
                                                      std::span<const std::uint8_t> head) {
  return ReadInto(src, off, room, head, {}, 0);
}

std::optional<std::span<const std::uint8_t>> ReadInto(const Source& src, std::uint64_t off,
                                                      std::span<std::uint8_t> room,
                                                      std::span<const std::uint8_t> head,
                                                      std::span<const std::uint8_t> known,
                                                      std::uint64_t knownStart) {
  if (off >= src.Size()) return room.first(0);
  room =
      room.first(static_cast<std::size_t>(std::min<std::uint64_t>(room.size(), src.Size() - off)));
  if (room.empty()) return room;
  if (off + room.size() <= head.size())  // read already
    return head.subspan(static_cast<std::size_t>(off), room.size());
  if (off >= knownStart && off - knownStart + room.size() <= known.size())
    return known.subspan(static_cast<std::size_t>(off - knownStart), room.size());
  const long long n = src.Read(off, room);
  if (n < 0) return std::nullopt;
  return room.first(static_cast<std::size_t>(n));
}

}  // namespace scout
