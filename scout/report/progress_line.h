// One line on a terminal that says how far a long run has got: files and
// bytes looked at and the rate, drawn in place a few times a second once
// the run has lasted a second, and erased at the end.  Messages for the
// same terminal go through Messages(), which takes the line away before
// each one, so that none is drawn over.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>

namespace scout {

class ProgressLine {
 public:
  // Draws on `fd` (a terminal) when `shown`; else counts and draws nothing.
  ProgressLine(int fd, bool shown, std::ostream& messages,
               std::chrono::milliseconds delay = std::chrono::seconds(1));
  ~ProgressLine();  // Stop()
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // One more file looked at, `bytes` long; from any thread.  Not counted
  // where nothing is drawn: the readers' adds to one line of memory cost
  // each of them a wait for the others.
  void Count(std::uint64_t bytes) {
    if (!shown_) return;
    files_.fetch_add(1, std::memory_order_relaxed);
    bytes_.fetch_add(bytes, std::memory_order_relaxed);
  }
  // Where messages for the terminal go while the line may be shown.
  std::ostream& Messages() { return messages_; }
  // Stops drawing and erases the line; the next thing on the terminal
  // starts on a clean row.
  void Stop();

 private:
  // Collects a message line and writes it whole, the progress line taken
  // away first.
  class MessageBuf final : public std::streambuf {
   public:
    MessageBuf(ProgressLine& owner, std::ostream& to) : owner_(owner), to_(to) {}

   protected:
    int_type overflow(int_type ch) override;
    int sync() override;

   private:
    void Emit();
    ProgressLine& owner_;
    std::ostream& to_;
    std::string line_;
  };

  void Run();
  void Draw();
  void Erase();  // with mutex_ held

  int fd_;
  bool shown_;
  std::chrono::milliseconds delay_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  // a line of their own: the readers write them, and would make every
  // read of the members beside them wait
  alignas(64) std::atomic<std::uint64_t> files_{0};
  std::atomic<std::uint64_t> bytes_{0};
  alignas(64) std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  bool onScreen_ = false;
  MessageBuf messageBuf_;
  std::ostream messages_;
  std::thread drawer_;
};

}  // namespace scout
