// The bytes of a file, wherever they come from: a file on disk, memory, or
// a member of an archive as it streams.  Every other part of the checker
// reads through this.  A read that fails says so in what it returns (-1),
// as the system's calls do; nothing here throws.
#pragma once

#include <cstdint>
#include <span>

namespace scout {

// Where the analyser gets its bytes from.
class Source {
 public:
  virtual ~Source() = default;
  virtual std::uint64_t Size() const = 0;
  // Reads up to out.size() bytes at off; returns the count (short at the
  // end of the file) or -1 on a read error.
  virtual long long Read(std::uint64_t off, std::span<std::uint8_t> out) const = 0;
};

// Whether a read may wait for the disk.  `CachedOnly` reads what the page
// cache holds and fails where it would have to wait, so that a thread with
// files in memory to examine can hand the others to one that may wait.
enum class DiskWait { Allowed, CachedOnly };

class FdSource final : public Source {
 public:
  FdSource(int fd, std::uint64_t size, DiskWait wait = DiskWait::Allowed)
      : fd_(fd), size_(size), wait_(wait) {}
  std::uint64_t Size() const override { return size_; }
  long long Read(std::uint64_t off, std::span<std::uint8_t> out) const override;
  // Did a read fail because it would have waited for the disk?
  bool WouldWait() const { return wouldWait_; }

 private:
  long long ReadOnce(std::uint64_t off, std::span<std::uint8_t> out) const;

  int fd_;
  std::uint64_t size_;
  mutable DiskWait wait_;
  mutable bool wouldWait_ = false;
};

class MemSource final : public Source {
 public:
  explicit MemSource(std::span<const std::uint8_t> data) : data_(data) {}
  std::uint64_t Size() const override { return data_.size(); }
  long long Read(std::uint64_t off, std::span<std::uint8_t> out) const override;

 private:
  std::span<const std::uint8_t> data_;
};

}  // namespace scout
