// The floor for the checker's speed: the very system calls it made over a
// tree, the same sizes and offsets, on as many threads, and nothing else.
//   scout_replay_loop PLAN THREADS
// prints the seconds the replay took on standard error (standard output
// takes the writes the checker made to its own).
// PLAN is replay_plan.py's reading of an strace of `pakscout /A /L /T DIR`.
//
// Why a recording: a loop that guesses what the checker reads (a head of
// each file, as the bare loop does) misses what it reads past the head and
// what it reads twice. Over the real samples the checker made 1.61 pread64
// a file asking for 83.0 MB, where the heads alone are 67.2 MB; a guess
// also drifts as the checker changes, a recording follows it: each change
// to what it reads shows in the floor, each change to what it computes
// does not. Replayed, strace -c counts the checker's calls over the tree
// one for one (openat, newfstatat, pread64, getdents64, fcntl, close), and
// the calls do not depend on the number of readers (the plans of one and
// of eight are the same), so one recording serves every thread count.
//
// As the checker does, one thread walks (opens, lists and closes folders,
// in the recorded order) and every thread, the walking one included, takes
// files in order as soon as the walk has reached them; the walk stays at
// most kAhead files ahead of the readers. Unlike the checker, nothing waits
// for a folder to be done: the floor has no barrier. Files are opened
// relative to their folder's descriptor, as recorded; a folder is closed
// once the walk and all its files are done with it. The plan is read and
// the threads started before the clock starts.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// How far the walk may run ahead of the readers, in files released.
constexpr std::size_t kAhead = 1024;

struct Ref {
  enum class Kind { Cwd, Handle, Raw } kind = Kind::Cwd;
  int value = 0;
};

struct TaskCall {
  char kind = 0;  // s fstat, r read, p pread64, l lseek, f fcntl
  long a = 0;
  long b = 0;
};

struct Task {
  Ref base;
  int flags = 0;
  std::string name;
  std::vector<TaskCall> calls;
};

struct WalkCall {
  char kind = 0;  // O S D F G R P L W K C, or T: release tasks [a, b)
  Ref base;
  int handle = -1;
  long a = 0;
  long b = 0;
  std::string name;
};

struct Plan {
  std::vector<WalkCall> walk;
  std::vector<Task> tasks;
  int handles = 0;
  long biggestRead = 4096;
};

class PlanReader {
 public:
  explicit PlanReader(const std::string& text) : text_(text) {}

  bool AtEnd() const { return pos_ >= text_.size(); }
  char Kind() { return text_[pos_++]; }
  long Number() {
    Skip();
    char* end = nullptr;
    const long v = std::strtol(text_.c_str() + pos_, &end, 10);
    pos_ = static_cast<std::size_t>(end - text_.c_str());
    return v;
  }
  Ref Base() {
    Skip();
    Ref r;
    const char c = text_[pos_++];
    if (c == 'c') {
      pos_ += 2;  // "wd"
      return r;
    }
    r.kind = c == 'h' ? Ref::Kind::Handle : Ref::Kind::Raw;
    r.value = static_cast<int>(Number());
    return r;
  }
  std::string Name() {
    const auto length = static_cast<std::size_t>(Number());
    ++pos_;  // the tab
    std::string name = text_.substr(pos_, length);
    pos_ += length;
    return name;
  }
  void EndLine() {
    pos_ = text_.find('\n', pos_);
    pos_ = pos_ == std::string::npos ? text_.size() : pos_ + 1;
  }

 private:
  void Skip() {
    while (text_[pos_] == ' ') ++pos_;
  }
  const std::string& text_;
  std::size_t pos_ = 0;
};

Task ReadTask(PlanReader& in, Plan& plan) {
  Task task;
  task.base = in.Base();
  task.flags = static_cast<int>(in.Number());
  task.name = in.Name();
  in.EndLine();
  while (!in.AtEnd()) {
    TaskCall call;
    call.kind = in.Kind();
    if (call.kind == 'e') break;
    if (call.kind != 's') call.a = in.Number();
    if (call.kind == 'p' || call.kind == 'l' || call.kind == 'f') call.b = in.Number();
    if (call.kind == 'p' || call.kind == 'r') plan.biggestRead = std::max(plan.biggestRead, call.a);
    in.EndLine();
    task.calls.push_back(call);
  }
  in.EndLine();
  return task;
}

void ReadWalkCall(PlanReader& in, WalkCall& call, Plan& plan) {
  switch (call.kind) {
    case 'O':
    case 'D':
      call.handle = static_cast<int>(in.Number());
      plan.handles = std::max(plan.handles, call.handle + 1);
      call.base = in.Base();
      if (call.kind == 'O') {
        call.a = in.Number();
        call.name = in.Name();
      }
      break;
    case 'S':
      call.base = in.Base();
      call.a = in.Number();
      call.name = in.Name();
      break;
    case 'K':
      call.a = in.Number();
      call.name = in.Name();
      break;
    default:  // F G R P L W C: a descriptor, then up to two numbers
      call.base = in.Base();
      if (call.kind != 'C') call.a = in.Number();
      if (call.kind == 'F' || call.kind == 'P' || call.kind == 'L') call.b = in.Number();
      if (call.kind == 'G' || call.kind == 'R' || call.kind == 'P' || call.kind == 'W')
        plan.biggestRead = std::max(plan.biggestRead, call.a);
  }
  in.EndLine();
}

Plan ReadPlan(const char* path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream all;
  all << file.rdbuf();
  const std::string text = all.str();
  PlanReader in(text);
  Plan plan;
  while (!in.AtEnd()) {
    WalkCall call;
    call.kind = in.Kind();
    if (call.kind == 'T') {
      plan.tasks.push_back(ReadTask(in, plan));
      // a run of tasks is released at once: nothing of the walk is between
      if (!plan.walk.empty() && plan.walk.back().kind == 'T') {
        ++plan.walk.back().b;
        continue;
      }
      call.a = static_cast<long>(plan.tasks.size()) - 1;
      call.b = call.a + 1;
    } else {
      ReadWalkCall(in, call, plan);
    }
    plan.walk.push_back(std::move(call));
  }
  return plan;
}

class Replay {
 public:
  Replay(const Plan& plan, unsigned threads)
      : plan_(plan),
        threads_(threads),
        fds_(static_cast<std::size_t>(plan.handles), -1),
        uses_(std::make_unique<std::atomic<int>[]>(static_cast<std::size_t>(plan.handles))) {
    // a folder is closed after the walk's close and every file opened in it
    for (int h = 0; h < plan.handles; ++h) uses_[static_cast<std::size_t>(h)] = 1;
    for (const Task& t : plan.tasks)
      if (t.base.kind == Ref::Kind::Handle) ++uses_[static_cast<std::size_t>(t.base.value)];
  }

  double Run() {
    std::vector<std::thread> readers;
    std::atomic<bool> go{false};
    for (unsigned i = 1; i < threads_; ++i)
      readers.emplace_back([this, &go] {
        go.wait(false);
        ReadFiles(false);
      });
    timespec t0{};
    timespec t1{};
    ::clock_gettime(CLOCK_MONOTONIC, &t0);
    go = true;
    go.notify_all();
    Walk();
    ReadFiles(true);
    for (auto& t : readers) t.join();
    for (std::size_t h = 0; h < fds_.size(); ++h)
      if (uses_[h] > 0 && fds_[h] >= 0) ::close(fds_[h]);
    ::clock_gettime(CLOCK_MONOTONIC, &t1);
    return static_cast<double>(t1.tv_sec - t0.tv_sec) +
           1e-9 * static_cast<double>(t1.tv_nsec - t0.tv_nsec);
  }

  long Failures() const { return failures_; }

 private:
  int Fd(const Ref& r) const {
    if (r.kind == Ref::Kind::Cwd) return AT_FDCWD;
    if (r.kind == Ref::Kind::Raw) return r.value;
    return fds_[static_cast<std::size_t>(r.value)];
  }

  void Release(const Ref& r) {
    if (r.kind != Ref::Kind::Handle) return;
    const auto h = static_cast<std::size_t>(r.value);
    if (uses_[h].fetch_sub(1) == 1) ::close(fds_[h]);
  }

  void Count(long result) {
    if (result < 0) ++failures_;
  }

  void Walk() {
    std::vector<char> buf(static_cast<std::size_t>(plan_.biggestRead));
    const std::vector<char> spaces(static_cast<std::size_t>(plan_.biggestRead), ' ');
    for (const WalkCall& c : plan_.walk) {
      const int fd = c.kind == 'K' || c.kind == 'T' ? -1 : Fd(c.base);
      struct stat st {};
      switch (c.kind) {
        case 'O':
          fds_[static_cast<std::size_t>(c.handle)] =
              ::openat(fd, c.name.c_str(), static_cast<int>(c.a));
          Count(fds_[static_cast<std::size_t>(c.handle)]);
          break;
        case 'S':
          Count(::fstatat(fd, c.name.c_str(), &st, static_cast<int>(c.a)));
          break;
        case 'D':
          fds_[static_cast<std::size_t>(c.handle)] = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
          break;
        case 'F':
          ::fcntl(fd, static_cast<int>(c.a), c.b);
          break;
        case 'G':
          Count(::syscall(SYS_getdents64, fd, buf.data(), static_cast<std::size_t>(c.a)));
          break;
        case 'R':
          Count(::read(fd, buf.data(), static_cast<std::size_t>(c.a)));
          break;
        case 'P':
          Count(::pread(fd, buf.data(), static_cast<std::size_t>(c.a), c.b));
          break;
        case 'L':
          ::lseek(fd, c.a, static_cast<int>(c.b));
          break;
        case 'W':
          Count(::write(fd, spaces.data(), static_cast<std::size_t>(c.a)));
          break;
        case 'K':
          // a folder on the way is no link: it fails, as recorded
          static_cast<void>(::readlink(c.name.c_str(), buf.data(), static_cast<std::size_t>(c.a)));
          break;
        case 'C':
          Release(c.base);
          break;
        case 'T':
          released_.store(static_cast<std::size_t>(c.b));
          if (sleepers_.load() > 0) released_.notify_all();
          while (released_.load() - Claimed() > (threads_ > 1 ? kAhead : 0)) RunOne();
          break;
        default:
          break;
      }
    }
    walked_ = true;
    released_.store(plan_.tasks.size() + 1);  // past the end: no one waits any more
    released_.notify_all();
  }

  std::size_t Claimed() const { return std::min(next_.load(), plan_.tasks.size()); }

  // Takes the next file the walk has reached and reads it; false when
  // there is none yet (or none left).
  bool RunOne() {
    std::size_t i = next_.load();
    while (i < std::min(released_.load(), plan_.tasks.size()))
      if (next_.compare_exchange_weak(i, i + 1)) {
        ReadFile(plan_.tasks[i]);
        return true;
      }
    return false;
  }

  void ReadFiles(bool walker) {
    while (next_.load() < plan_.tasks.size()) {
      const std::size_t seen = released_.load();
      if (RunOne()) continue;
      if (walker || walked_) continue;
      ++sleepers_;
      released_.wait(seen);
      --sleepers_;
    }
  }

  void ReadFile(const Task& t) {
    thread_local std::vector<char> buf(static_cast<std::size_t>(plan_.biggestRead));
    const int fd = ::openat(Fd(t.base), t.name.c_str(), t.flags);
    Count(fd);
    if (fd >= 0) {
      struct stat st {};
      for (const TaskCall& c : t.calls) {
        switch (c.kind) {
          case 's':
            Count(::fstatat(fd, "", &st, AT_EMPTY_PATH));
            break;
          case 'r':
            Count(::read(fd, buf.data(), static_cast<std::size_t>(c.a)));
            break;
          case 'p':
            Count(::pread(fd, buf.data(), static_cast<std::size_t>(c.a), c.b));
            break;
          case 'l':
            ::lseek(fd, c.a, static_cast<int>(c.b));
            break;
          case 'f':
            ::fcntl(fd, static_cast<int>(c.a), c.b);
            break;
          default:
            break;
        }
      }
      ::close(fd);
    }
    Release(t.base);
  }

  const Plan& plan_;
  const unsigned threads_;
  std::vector<int> fds_;
  std::unique_ptr<std::atomic<int>[]> uses_;
  std::atomic<std::size_t> released_{0};
  std::atomic<std::size_t> next_{0};
  std::atomic<int> sleepers_{0};
  std::atomic<bool> walked_{false};
  std::atomic<long> failures_{0};
};

}  // namespace

int main(int argc, char** argv) {
  const long threads = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 0;
  if (threads < 1 || threads > 1024) {
    std::fprintf(stderr, "usage: scout_replay_loop PLAN THREADS\n");
    return 2;
  }
  const Plan plan = ReadPlan(argv[1]);
  if (plan.tasks.empty()) {
    std::fprintf(stderr, "scout_replay_loop: %s: no files in the plan\n", argv[1]);
    return 1;
  }
  Replay replay(plan, static_cast<unsigned>(threads));
  const double seconds = replay.Run();
  std::fprintf(stderr, "%.6f s, %zu files, %ld threads, %ld calls failed\n", seconds,
               plan.tasks.size(), threads, replay.Failures());
  return 0;
}
