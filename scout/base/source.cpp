#include "scout/base/source.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace scout {

// One call.  With a notice, what the page cache holds first (RWF_NOWAIT
// fails with EAGAIN where it would wait, and starts reading meanwhile);
// where the system or the file system cannot tell, reads simply wait.
long long FdSource::ReadOnce(std::uint64_t off, std::span<std::uint8_t> out) const {
  if (notice_) {
    iovec v{out.data(), out.size()};
    const ssize_t n = ::preadv2(fd_, &v, 1, static_cast<off_t>(off), RWF_NOWAIT);
    // a read the cache held whole: so it most likely holds the rest of the
    // file too, which is read plainly (a vector read costs more)
    if (n == static_cast<ssize_t>(out.size())) notice_ = nullptr;
    if (n >= 0 || errno == EINTR) return n;
    if (errno == EAGAIN) notice_->WillWait();
    notice_ = nullptr;
  }
  return ::pread(fd_, out.data(), out.size(), static_cast<off_t>(off));
}

long long FdSource::Read(std::uint64_t off, std::span<std::uint8_t> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    const long long n = ReadOnce(off + done, out.subspan(done));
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
