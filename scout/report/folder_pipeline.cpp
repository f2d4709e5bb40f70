#include "scout/report/folder_pipeline.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>

#include "scout/base/ending_signals.h"

namespace scout {

namespace {

// The pipeline whose core this thread is at work on, if any.
thread_local const FolderPipeline* tOnCoreOf = nullptr;

}  // namespace

FolderPipeline::FolderPipeline(unsigned readers, unsigned cores, std::size_t ahead, Examine examine)
    : ahead_(ahead == 0 ? 1 : ahead),
      readers_(readers == 0 ? 1 : readers),
      cores_(std::clamp<std::size_t>(cores, 1, readers_)),
      examine_(std::move(examine)) {
  // the walk keeps up to 65 folders open, each reader a file or an
  // archive and what is inside it: what is left over, a quarter of it
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0) {
    const rlim_t spare = 128 + 4 * static_cast<rlim_t>(readers_);
    if (lim.rlim_cur > spare) mostOwned_ = std::min<rlim_t>(kMostSteps, (lim.rlim_cur - spare) / 4);
  }
}

FolderPipeline::~FolderPipeline() {
  Stop();
  for (std::thread& t : threads_) t.join();
}

// Under the lock: one reader more while files are left that no idle one
// will take, up to one a core (the writer is one).
void FolderPipeline::StartIfBusy() {
  if (fresh_ > 0 && idle_ == 0 && threads_.size() + 1 < cores_) StartReader();
}

// Under the lock.  Readers never take the signals that end the program:
// the thread that writes the listing does, between two lines.
void FolderPipeline::StartReader() {
  if (stopped_) return;
  const sigset_t ending = EndingSignals();
  sigset_t old;
  ::pthread_sigmask(SIG_BLOCK, &ending, &old);
  threads_.emplace_back([this] { Read(); });
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// A reader is about to wait for the disk: one more starts on the core it
// leaves, so that the next files have their reads waiting too; and once
// reads wait often (a cold disk, where nearly every one does), all the
// readers start at once.  A page of a warm tree that has left the cache
// meanwhile (reclaimed by the system) starts one, not every one.
void FolderPipeline::Notice::WillWait() {
  const std::lock_guard<std::mutex> lock(p_.mutex_);
  p_.LeaveCore();  // for the rest of its files: their reads will likely wait too
  ++p_.waits_;
  const bool often = p_.waits_ >= 2 && p_.waits_ * kWaitsOften >= p_.takenFiles_;
  if (often && !p_.waitsOften_) {
    // the disk is the bound now: a reader no longer waits for a core
    // (opening a file of a cold tree waits on the disk too, on its core)
    p_.waitsOften_ = true;
    p_.core_.notify_all();
  }
  do {
    if (p_.stopped_ || p_.threads_.size() + 1 >= p_.readers_) return;
    p_.StartReader();
  } while (often);
}

// Under the lock: the core this thread works on, if any, is free.
void FolderPipeline::LeaveCore() {
  if (tOnCoreOf != this) return;
  tOnCoreOf = nullptr;
  --working_;
  core_.notify_one();
}

bool FolderPipeline::Room(std::size_t files) const {
  if (steps_.empty() && !taken_) return true;
  return steps_.size() < kMostSteps && files_ + files <= kMostFiles;
}

bool FolderPipeline::MayOwnDescriptor() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return owned_ < mostOwned_;
}

bool FolderPipeline::Push(WalkStep step) {
  const std::size_t files = step.folder ? step.folder->batch.items.size() : 0;
  // made before the lock is taken: the readers wait on it meanwhile
  if (step.folder) step.folder->rows.resize(files);
  std::unique_lock<std::mutex> lock(mutex_);
  const bool borrowed =
      step.folder && !step.folder->own.Valid() && step.folder->batch.dirfd != AT_FDCWD;
  room_.wait(lock,
             [&] { return stopped_ || (borrowed ? steps_.empty() && !taken_ : Room(files)); });
  if (stopped_) return false;
  files_ += files;
  fresh_ += files;
  if (step.folder && step.folder->own.Valid()) ++owned_;
  steps_.push_back(std::move(step));
  const unsigned long mine = ++pushed_;
  StartIfBusy();
  work_.notify_all();
  ready_.notify_one();
  if (borrowed) room_.wait(lock, [&] { return stopped_ || finished_ >= mine; });
  return !stopped_;
}

void FolderPipeline::Close() {
  const std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  work_.notify_all();
  ready_.notify_one();
}

void FolderPipeline::Stop() {
  const std::lock_guard<std::mutex> lock(mutex_);
  stopped_ = true;
  work_.notify_all();
  ready_.notify_one();
  room_.notify_all();
  core_.notify_all();
}

// Examines a few files of the first folders that has some left; the
// lock is let go meanwhile.  False when there is none.  A few at a time,
// so that the lock is not taken twice a file, and fewer towards the
// folder's end, so that its last files still spread over the readers.
bool FolderPipeline::ExamineOne(std::unique_lock<std::mutex>& lock, bool mayWait) {
  const std::size_t n = std::min(ahead_, steps_.size());
  for (std::size_t k = 0; k < n; ++k) {
    FolderWork* f = steps_[k].folder.get();
    const std::size_t files = f ? f->batch.items.size() : 0;
    if (!f || f->handedOut == files) continue;
    if (tOnCoreOf != this) {
      if (working_ >= cores_ && !waitsOften_) {
        if (!mayWait) return false;
        core_.wait(lock, [&] { return stopped_ || waitsOften_ || working_ < cores_; });
        return !stopped_;  // the folders may have moved on meanwhile: looked at anew
      }
      ++working_;
      tOnCoreOf = this;
    }
    const std::size_t first = f->handedOut;
    const std::size_t take =
        std::clamp<std::size_t>((files - first) / (4 * readers_), 1, kMostTaken);
    f->handedOut += take;
    fresh_ -= take;
    takenFiles_ += take;
    StartIfBusy();
    // told of waits where readers may wait for the disk on more than the
    // cores, to start them and to leave the core meanwhile
    DiskWaitNotice* notice = readers_ > cores_ ? &notice_ : nullptr;
    lock.unlock();
    // the take's items and rows were written on other cores (the walk's,
    // the writer's): asked for at once, they come together instead of one
    // wait after another, and each next name while a file is examined
    for (std::size_t i = first; i < first + take; ++i) {
      __builtin_prefetch(&f->batch.items[i]);
      __builtin_prefetch(&f->rows[i], 1);
    }
    for (std::size_t i = first; i < first + take; ++i) {
      if (i + 1 < first + take) __builtin_prefetch(f->batch.items[i + 1].name.data());
      examine_(*f, i, notice);
    }
    lock.lock();
    // the core stays this thread's while it has files to take: handed to
    // a reader waiting for one after every take, it woke that reader only
    // for it to find the core taken again, two switches a take
    f->examined += take;
    if (f->examined == files) ready_.notify_one();
    return true;
  }
  return false;
}

void FolderPipeline::Read() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!Over()) {
    if (ExamineOne(lock, true)) continue;
    LeaveCore();
    if (Over()) break;  // stopped while it waited for a core
    ++idle_;
    work_.wait(lock);
    --idle_;
  }
  LeaveCore();
}

std::optional<WalkStep> FolderPipeline::Next() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (taken_) {
    taken_ = false;
    ++finished_;
    if (takenOwned_) --owned_;
    room_.notify_all();
  }
  while (!stopped_) {
    if (!steps_.empty()) {
      const FolderWork* f = steps_.front().folder.get();
      if (!f || f->examined == f->batch.items.size()) {
        WalkStep step = std::move(steps_.front());
        steps_.pop_front();
        files_ -= f ? f->batch.items.size() : 0;
        taken_ = true;
        takenOwned_ = f && f->own.Valid();
        LeaveCore();
        work_.notify_all();  // the folders the readers may take from moved on
        room_.notify_all();
        return step;
      }
      if (ExamineOne(lock, false)) continue;  // the writer reads too while it waits, on a free core
    } else if (closed_) {
      LeaveCore();
      return std::nullopt;
    }
    LeaveCore();
    ready_.wait(lock);
  }
  LeaveCore();
  return std::nullopt;
}

}  // namespace scout
