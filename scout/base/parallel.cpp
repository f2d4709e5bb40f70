#include "scout/base/parallel.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <thread>

#include "scout/base/ending_signals.h"

namespace scout {

unsigned Cores() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0)
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  return std::max(1u, std::thread::hardware_concurrency());
}

WorkerPool::WorkerPool(unsigned readers) : readers_(readers == 0 ? 1 : readers) {}

// Threads start with the first set that has work for them: a listing
// with no archive in it starts none.  Readers never take the signals that
// end the program: the thread that writes the listing does, between two
// lines.
void WorkerPool::Grow(std::size_t jobs) {
  const std::size_t wanted = std::min<std::size_t>(readers_, jobs) - 1;
  if (threads_.size() >= wanted) return;
  const sigset_t ending = EndingSignals();
  sigset_t old;
  ::pthread_sigmask(SIG_BLOCK, &ending, &old);
  while (threads_.size() < wanted) threads_.emplace_back([this] { Work(); });
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  start_.notify_all();
  for (auto& t : threads_) t.join();
}

// Takes indices until none is left; the lock is held between calls only.
void WorkerPool::RunShare() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (next_ < count_) {
    const std::size_t i = next_++;
    const auto* job = job_;
    lock.unlock();
    (*job)(i);
    lock.lock();
    if (++finished_ == count_) done_.notify_all();
  }
}

void WorkerPool::Work() {
  unsigned long seen = 0;
  while (true) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      start_.wait(lock, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
    }
    RunShare();
  }
}

void WorkerPool::ForEach(std::size_t n, const std::function<void(std::size_t)>& job) {
  if (n == 0) return;
  if (readers_ == 1 || n == 1) {
    for (std::size_t i = 0; i < n; ++i) job(i);
    return;
  }
  Grow(n);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job_ = &job;
    count_ = n;
    next_ = 0;
    finished_ = 0;
    ++generation_;
  }
  start_.notify_all();
  RunShare();
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [&] { return finished_ == count_; });
  job_ = nullptr;
}

}  // namespace scout
