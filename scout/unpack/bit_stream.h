// The input side shared by the LZ decoders of DOS packers: 16-bit words
// read low bit first, interleaved with whole bytes in one stream.  Every
// read is checked; running off the end throws Corrupt with the offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "scout/unpack/unpack.h"

namespace scout::unpack {

// A damaged stream: where in the file it went wrong.  Thrown and caught
// inside this library only (Attempt in family.h makes it the Result).
struct Corrupt {
  std::size_t offset;
};

class ByteStream {
 public:
  ByteStream(std::span<const std::uint8_t> file, std::size_t at, std::size_t end)
      : file_(file), at_(at), end_(std::min(end, file.size())) {}
  std::uint8_t Byte() {
    if (at_ >= end_) throw Corrupt{at_};
    return file_[at_++];
  }
  std::uint16_t Word() {
    const std::uint8_t lo = Byte();
    return static_cast<std::uint16_t>(lo | Byte() << 8);
  }
  std::size_t Offset() const { return at_; }
  std::size_t End() const { return end_; }

 private:
  std::span<const std::uint8_t> file_;
  std::size_t at_;
  std::size_t end_;
};

// Bits from 16-bit words, low bit first.  The next word is fetched as
// soon as the last bit of the current one is taken (before the bytes
// that follow in the stream), as the DOS decoders do.
class BitStream {
 public:
  explicit BitStream(ByteStream& bytes) : bytes_(bytes) { Fill(); }
  unsigned Bit() {
    const unsigned bit = word_ & 1U;
    word_ >>= 1;
    if (--left_ == 0) Fill();
    return bit;
  }
  // Bits not yet taken from the current word, 1 to 16.
  unsigned Left() const { return left_; }

 private:
  void Fill() {
    word_ = bytes_.Word();
    left_ = 16;
  }
  ByteStream& bytes_;
  unsigned word_ = 0;
  unsigned left_ = 0;
};

// The output side: bounded, with LZ copies checked against what exists.
class Output {
 public:
  explicit Output(std::size_t limit = kMaxImage) : limit_(limit) {}
  void Put(std::uint8_t b, std::size_t at) {
    if (data_.size() >= limit_) throw Corrupt{at};
    data_.push_back(b);
  }
  void Copy(std::size_t distance, std::size_t length, std::size_t at) {
    if (distance == 0 || distance > data_.size() || length > limit_ - data_.size()) {
      throw Corrupt{at};
    }
    std::size_t from = data_.size() - distance;
    for (std::size_t i = 0; i < length; ++i) data_.push_back(data_[from + i]);
  }
  std::size_t Size() const { return data_.size(); }
  std::vector<std::uint8_t>& Data() { return data_; }

 private:
  std::size_t limit_;
  std::vector<std::uint8_t> data_;
};

}  // namespace scout::unpack
