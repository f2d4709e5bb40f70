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

// Told when a read is about to wait for the disk.
class DiskWaitNotice {
 public:
  virtual ~DiskWaitNotice() = default;
  virtual void WillWait() = 0;
};

class FdSource final : public Source {
 public:
  // With a `notice`, a read first takes what the page cache holds, and
  // tells the notice before it waits for the rest: once a file, and only
  // until a read finds all it asks for in the cache.
  FdSource(int fd, std::uint64_t size, DiskWaitNotice* notice = nullptr)
      : fd_(fd), size_(size), notice_(notice) {}
  std::uint64_t Size() const override { return size_; }
  long long Read(std::uint64_t off, std::span<std::uint8_t> out) const override;

 private:
  long long ReadOnce(std::uint64_t off, std::span<std::uint8_t> out) const;

  int fd_;
  std::uint64_t size_;
  mutable DiskWaitNotice* notice_;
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
