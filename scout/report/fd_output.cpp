#include "scout/report/fd_output.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "scout/base/ending_signals.h"

namespace scout {

bool FdOutBuf::Drain(std::size_t n) {
  if (error_ != 0) return false;
  // a signal that comes meanwhile waits until the lines are out
  const sigset_t ending = EndingSignals();
  sigset_t old;
  ::pthread_sigmask(SIG_BLOCK, &ending, &old);
  const char* p = buf_.data();
  std::size_t left = n;
  while (left > 0) {
    const ssize_t w = ::write(fd_, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      error_ = w < 0 ? errno : EIO;
      break;
    }
    p += w;
    left -= static_cast<std::size_t>(w);
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  std::memmove(buf_.data(), buf_.data() + n, len_ - n);
  len_ -= n;
  return error_ == 0;
}

bool FdOutBuf::DrainLines(bool full) {
  const auto end = buf_.begin() + static_cast<std::ptrdiff_t>(len_);
  const auto lastNewline = std::find(std::make_reverse_iterator(end), buf_.rend(), '\n');
  if (lastNewline == buf_.rend()) return !full || Drain(len_);  // one line longer than the buffer
  return Drain(static_cast<std::size_t>(lastNewline.base() - buf_.begin()));
}

std::streamsize FdOutBuf::xsputn(const char* s, std::streamsize n) {
  std::streamsize done = 0;
  bool newline = false;
  while (done < n) {
    if (len_ == buf_.size() && !DrainLines(true)) return done;
    const std::size_t k = std::min(static_cast<std::size_t>(n - done), buf_.size() - len_);
    std::memcpy(buf_.data() + len_, s + done, k);
    newline = newline || std::memchr(s + done, '\n', k) != nullptr;
    len_ += k;
    done += static_cast<std::streamsize>(k);
  }
  if (lineBuffered_ && newline && !DrainLines(false)) return 0;
  return error_ == 0 ? n : 0;
}

FdOutBuf::int_type FdOutBuf::overflow(int_type ch) {
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  const char c = traits_type::to_char_type(ch);
  return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
}

int FdOutBuf::sync() { return Drain(len_) ? 0 : -1; }

}  // namespace scout
