// A byte vector whose resize leaves new bytes uninitialised: a buffer that
// a read fills at once need not be zeroed first.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace scout {

template <class T>
struct NoZeroAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = NoZeroAllocator<U>;
  };
  NoZeroAllocator() = default;
  template <class U>
  NoZeroAllocator(const NoZeroAllocator<U>& /*other*/) noexcept {
  }  // NOLINT(google-explicit-constructor)
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;  // default-initialised: left as it is
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

using ByteBuffer = std::vector<std::uint8_t, NoZeroAllocator<std::uint8_t>>;

}  // namespace scout
