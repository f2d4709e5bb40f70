// A byte vector whose resize leaves new bytes uninitialised: a buffer that
// a read fills at once need not be zeroed first.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace scout {

template <class T>
struct NoZeroAllocator : std::allocator<T> {
  NoZeroAllocator() = default;
  template <class U>
  // NOLINTNEXTLINE(google-explicit-constructor): allocators convert implicitly
  NoZeroAllocator(const NoZeroAllocator<U>& /*other*/) noexcept {}
  // the allocator's own names, as std::allocator_traits calls them
  template <class U>
  void construct(U* p) noexcept {     // NOLINT(readability-identifier-naming)
    ::new (static_cast<void*>(p)) U;  // default-initialised: left as it is
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {  // NOLINT(readability-identifier-naming)
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

using ByteBuffer = std::vector<std::uint8_t, NoZeroAllocator<std::uint8_t>>;

}  // namespace scout
