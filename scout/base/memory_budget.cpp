#include "scout/base/memory_budget.h"

namespace scout {

MemoryBudget& MemoryBudget::Process() {
  static MemoryBudget budget;
  return budget;
}

void MemoryBudget::TakeWalk() {
  std::unique_lock<std::mutex> lock(mutex_);
  freed_.wait(lock, [&] { return walks_ < kWalksAtOnce; });
  ++walks_;
}

void MemoryBudget::GiveWalk() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    --walks_;
  }
  freed_.notify_all();
}

// Waited for while holding a walk's place only: the walk that holds the
// large share waits for nothing, so it always ends and gives it back.
void MemoryBudget::TakeLarge() {
  std::unique_lock<std::mutex> lock(mutex_);
  freed_.wait(lock, [&] { return !large_; });
  large_ = true;
}

void MemoryBudget::GiveLarge() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    large_ = false;
  }
  freed_.notify_all();
}

bool MemoryBudget::TakeAhead(std::uint64_t bytes) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (bytes > kAheadRoom - ahead_) return false;
  ahead_ += bytes;
  return true;
}

void MemoryBudget::GiveAhead(std::uint64_t bytes) {
  const std::lock_guard<std::mutex> lock(mutex_);
  ahead_ -= bytes;
}

WalkShare::WalkShare(MemoryBudget& budget) : budget_(budget) { budget_.TakeWalk(); }

WalkShare::~WalkShare() {
  if (large_) budget_.GiveLarge();
  budget_.GiveWalk();
}

bool WalkShare::Take(std::uint64_t bytes) {
  if (bytes > kLargeShare - held_) return false;
  held_ += bytes;
  if (held_ > kSmallShare && !large_) {
    budget_.TakeLarge();
    large_ = true;
  }
  return true;
}

void WalkShare::Give(std::uint64_t bytes) { held_ -= bytes; }

}  // namespace scout
