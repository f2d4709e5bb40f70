#include "scout/base/source.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace scout {

long long FdSource::Read(std::uint64_t off, std::span<std::uint8_t> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(off + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long long>(done);
}

long long MemSource::Read(std::uint64_t off, std::span<std::uint8_t> out) const {
  if (off >= data_.size() || out.empty()) return 0;
  std::size_t n = std::min<std::size_t>(out.size(), data_.size() - static_cast<std::size_t>(off));
  std::memcpy(out.data(), data_.data() + off, n);
  return static_cast<long long>(n);
}

}  // namespace scout
