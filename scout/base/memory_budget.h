// The memory archive walks may hold, one budget for the process whatever
// the number of readers.  A walk runs with a small share; one that needs
// more (a large dictionary, a nested archive held in memory, a member
// kept whole) waits its turn for the large share, which one walk holds at
// a time.  What one walk may hold never depends on the others, so the
// listing does not either: they only make it wait.  Members decompressed
// ahead of a walk, which it could read without, are held apart, in one
// room for the process that is never waited for.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace scout {

inline constexpr std::uint64_t kSmallShare = 4ull << 20;
inline constexpr std::uint64_t kLargeShare = 24ull << 20;  // the most one walk may hold
inline constexpr unsigned kWalksAtOnce = 4;
// members a walk's helpers decompress ahead of it, for the process: taken
// only where free, never waited for, since the walk can do without them
inline constexpr std::uint64_t kAheadRoom = 4ull << 20;
// an LZMA dictionary or PPMd model over this is refused before it is allocated
inline constexpr std::uint64_t kDecoderLimit = 16ull << 20;

class MemoryBudget {
 public:
  static MemoryBudget& Process();

  void TakeWalk();
  void GiveWalk();
  void TakeLarge();
  void GiveLarge();
  // `bytes` of kAheadRoom, where they are free now; false, and nothing held, else
  bool TakeAhead(std::uint64_t bytes);
  void GiveAhead(std::uint64_t bytes);

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  unsigned walks_ = 0;
  bool large_ = false;
  std::uint64_t ahead_ = 0;  // of kAheadRoom, held
};

// What one walk holds, given back when it ends.
class WalkShare {
 public:
  explicit WalkShare(MemoryBudget& budget = MemoryBudget::Process());
  ~WalkShare();
  WalkShare(const WalkShare&) = delete;
  WalkShare& operator=(const WalkShare&) = delete;

  // Holds `bytes` more, waiting for the large share when the small one
  // is not enough; false, and nothing held, past kLargeShare.
  bool Take(std::uint64_t bytes);
  void Give(std::uint64_t bytes);
  std::uint64_t Held() const { return held_; }
  MemoryBudget& Budget() const { return budget_; }

 private:
  MemoryBudget& budget_;
  std::uint64_t held_ = 0;
  bool large_ = false;
};

// Bytes held for as long as it lives.
class Holding {
 public:
  Holding(WalkShare& share, std::uint64_t bytes)
      : share_(share), held_(share.Take(bytes)), bytes_(bytes) {}
  ~Holding() {
    if (held_) share_.Give(bytes_);
  }
  Holding(const Holding&) = delete;
  Holding& operator=(const Holding&) = delete;
  bool Held() const { return held_; }

 private:
  WalkShare& share_;
  bool held_;
  std::uint64_t bytes_;
};

}  // namespace scout
