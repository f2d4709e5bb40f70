// A source that answers from the bytes of the file's head already read,
// and reads the file only for what lies past them: every analysis reads a
// byte of the head once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "scout/base/source.h"

namespace scout {

class HeadCachedSource final : public Source {
 public:
  // `head` holds file bytes [0, head.size()) of `src` and outlives this.
  HeadCachedSource(const Source& src, std::span<const std::uint8_t> head)
      : src_(src), head_(head) {}
  std::uint64_t Size() const override { return src_.Size(); }
  long long Read(std::uint64_t off, std::span<std::uint8_t> out) const override;

 private:
  const Source& src_;
  std::span<const std::uint8_t> head_;
};

// Bytes [off, off+room.size()) of `src`, clamped to the file: a view of
// `head` (file bytes [0, head.size())) where they lie wholly in it, else
// read into `room`, most often on the caller's stack (a heap buffer per
// read cost more than the analysis of a plain program); nullopt on a read
// error.
std::optional<std::span<const std::uint8_t>> ReadInto(const Source& src, std::uint64_t off,
                                                      std::span<std::uint8_t> room,
                                                      std::span<const std::uint8_t> head = {});
// The same, a view of `known` (file bytes from `knownStart` on) too where
// the bytes lie wholly in it.
std::optional<std::span<const std::uint8_t>> ReadInto(const Source& src, std::uint64_t off,
                                                      std::span<std::uint8_t> room,
                                                      std::span<const std::uint8_t> head,
                                                      std::span<const std::uint8_t> known,
                                                      std::uint64_t knownStart);

}  // namespace scout
