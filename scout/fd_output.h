// Standard output as a stream that remembers why a write failed, so the
// message can say it ("No space left on device").
#pragma once

#include <array>
#include <streambuf>

namespace scout {

class FdOutBuf final : public std::streambuf {
 public:
  explicit FdOutBuf(int fd) : fd_(fd) { setp(buf_.data(), buf_.data() + buf_.size()); }
  ~FdOutBuf() override { sync(); }
  FdOutBuf(const FdOutBuf&) = delete;
  FdOutBuf& operator=(const FdOutBuf&) = delete;

  // The errno of the first failed write, 0 while none failed.
  int Error() const { return error_; }

 protected:
  int_type overflow(int_type ch) override;
  int sync() override;

 private:
  bool FlushBuffer();

  static constexpr std::size_t kBufferBytes = 64 * 1024;
  int fd_;
  int error_ = 0;
  std::array<char, kBufferBytes> buf_{};
};

}  // namespace scout
