#include "scout/report/progress_line.h"

#include <unistd.h>

#include <cstdio>

namespace scout {

namespace {

constexpr auto kRedraw = std::chrono::milliseconds(250);
constexpr std::string_view kEraseLine = "\r\x1b[K";

void WriteAll(int fd, std::string_view s) {
  while (!s.empty()) {
    const ssize_t n = ::write(fd, s.data(), s.size());
    if (n <= 0) return;  // a terminal that is gone: nothing to tell
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string Grouped(std::uint64_t n) {
  std::string s = std::to_string(n);
  for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3)
    s.insert(static_cast<std::size_t>(i), ",");
  return s;
}

}  // namespace

ProgressLine::ProgressLine(int fd, bool shown, std::ostream& messages,
                           std::chrono::milliseconds delay)
    : fd_(fd), shown_(shown), delay_(delay), messageBuf_(*this, messages), messages_(&messageBuf_) {
  if (shown_) drawer_ = std::thread([this] { Run(); });
}

ProgressLine::~ProgressLine() { Stop(); }

void ProgressLine::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    Erase();
  }
  stop_.notify_all();
  if (drawer_.joinable()) drawer_.join();
  messages_.flush();
}

void ProgressLine::Run() {
  std::unique_lock lock(mutex_);
  if (stop_.wait_for(lock, delay_, [this] { return stopping_; })) return;
  while (!stopping_) {
    Draw();
    stop_.wait_for(lock, kRedraw, [this] { return stopping_; });
  }
}

void ProgressLine::Draw() {
  const std::uint64_t files = files_.load(std::memory_order_relaxed);
  const std::uint64_t bytes = bytes_.load(std::memory_order_relaxed);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  const auto rate = static_cast<std::uint64_t>(seconds > 0 ? files / seconds : 0);
  const std::string text = std::string(kEraseLine) + "pakscout: " + Grouped(files) + " files, " +
                           Grouped(bytes >> 20) + " MiB looked at, " + Grouped(rate) + " files/s";
  WriteAll(fd_, text);
  onScreen_ = true;
}

void ProgressLine::Erase() {
  if (!onScreen_) return;
  WriteAll(fd_, kEraseLine);
  onScreen_ = false;
}

ProgressLine::MessageBuf::int_type ProgressLine::MessageBuf::overflow(int_type ch) {
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  line_ += traits_type::to_char_type(ch);
  if (ch == '\n') Emit();
  return ch;
}

int ProgressLine::MessageBuf::sync() {
  if (!line_.empty()) Emit();
  return 0;
}

void ProgressLine::MessageBuf::Emit() {
  std::lock_guard lock(owner_.mutex_);
  owner_.Erase();
  to_ << line_;
  to_.flush();
  line_.clear();
}

}  // namespace scout
