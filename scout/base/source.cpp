#include "scout/base/source.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace scout {

// One call: pread, or with CachedOnly a read that fails rather than wait
// (EAGAIN).  Where the system or the file system cannot tell, reads wait.
long long FdSource::ReadOnce(std::uint64_t off, std::span<std::uint8_t> out) const {
  if (wait_ == DiskWait::Allowed)
    return ::pread(fd_, out.data(), out.size(), static_cast<off_t>(off));
  iovec v{out.data(), out.size()};
  const ssize_t n = ::preadv2(fd_, &v, 1, static_cast<off_t>(off), RWF_NOWAIT);
  if (n >= 0 || (errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL)) return n;
  wait_ = DiskWait::Allowed;
  return ReadOnce(off, out);
}

long long FdSource::Read(std::uint64_t off, std::span<std::uint8_t> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    const long long n = ReadOnce(off + done, out.subspan(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN && wait_ == DiskWait::CachedOnly) wouldWait_ = true;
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
