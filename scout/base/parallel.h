// A few threads that do the jobs of one set at once (the archives of one
// folder, with /Z): on a cold disk their reads then overlap.  The caller
// puts the results back in order, so the listing is the same whatever the
// number of threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace scout {

// The cores this process may run on (taskset, a container's cpuset),
// which hardware_concurrency does not count; at least 1.
unsigned Cores();

class WorkerPool {
 public:
  // `readers` threads in all, the caller's included (1: no threads).
  explicit WorkerPool(unsigned readers);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Calls job(i) for every i below n, on the workers and the caller;
  // returns once every call has returned.
  void ForEach(std::size_t n, const std::function<void(std::size_t)>& job);

 private:
  void Work();
  void RunShare();
  void Grow(std::size_t jobs);

  std::size_t readers_;

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable start_;
  std::condition_variable done_;
  const std::function<void(std::size_t)>* job_ = nullptr;
  std::size_t count_ = 0;
  std::size_t next_ = 0;      // next index to hand out
  std::size_t finished_ = 0;  // calls returned
  unsigned long generation_ = 0;
  bool stop_ = false;
};

}  // namespace scout
