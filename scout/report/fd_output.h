// Standard output as a stream that writes whole lines only, so that a
// signal ending the program never leaves half a line behind, and that
// remembers why a write failed, so the message can say it ("No space
// left on device").
#pragma once

#include <array>
#include <cstddef>
#include <streambuf>

namespace scout {

class FdOutBuf final : public std::streambuf {
 public:
  // `lineBuffered` (a terminal): each line is written as it ends.  Else
  // lines are gathered and written when the buffer fills, as many whole
  // ones as it holds.
  explicit FdOutBuf(int fd, bool lineBuffered = false) : fd_(fd), lineBuffered_(lineBuffered) {}
  ~FdOutBuf() override { sync(); }
  FdOutBuf(const FdOutBuf&) = delete;
  FdOutBuf& operator=(const FdOutBuf&) = delete;

  // The errno of the first failed write, 0 while none failed.
  int Error() const { return error_; }

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;  // everything, a line begun too (a prompt)

 private:
  // Writes buf_[0, n) and keeps the rest; false once a write failed.
  bool Drain(std::size_t n);
  // Writes the whole lines held (everything when a line fills the buffer).
  bool DrainLines(bool full);

  static constexpr std::size_t kBufferBytes = 64 * 1024;
  int fd_;
  bool lineBuffered_;
  int error_ = 0;
  std::size_t len_ = 0;
  std::array<char, kBufferBytes> buf_{};
};

}  // namespace scout
