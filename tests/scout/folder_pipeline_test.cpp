// The pipeline of folders: every file examined once, the folders back in
// the walk's order, and readers started as work comes: one a core while
// reads are answered from memory, more once one waits for the disk.
#include "scout/report/folder_pipeline.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "scout/base/parallel.h"
#include "scout/base/source.h"
#include "scout/base/unique_fd.h"
#include "tests/scout/run_cli.h"
#include "tests/scout/samples.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kFolders = 100;  // more than the pipeline holds at once
constexpr std::size_t kFilesEach = 37;

enum class Disk {
  None,        // every read from memory
  EveryThird,  // every third file's read waits for the disk
  OneFile,     // one file of a warm tree waits (its pages were reclaimed)
  OneAFolder,  // one file of every folder waits: pages reclaimed here and there
};

struct Case {
  unsigned readers;
  unsigned cores;
  Disk disk;
};

struct Seen {
  std::mutex mutex;
  std::multiset<std::pair<std::size_t, std::size_t>> examined;  // (folder, file)
  std::set<std::thread::id> threads;
  bool told = false;  // a notice was given to the examiner
  // files read from memory being examined at once, and the most there were
  std::atomic<unsigned> warmNow{0}, warmMost{0};
};

// Pushes kFolders folders and takes them back; what the examiner saw.
void RunPipeline(const Case& c, Seen& seen) {
  scout::FolderPipeline pipeline(
      c.readers, c.cores, scout::FolderPipeline::kMostSteps,
      [&](scout::FolderWork& f, std::size_t i, scout::DiskWaitNotice* notice) {
        const std::size_t folder = std::stoul(f.batch.dir);
        const bool waits = c.disk == Disk::EveryThird   ? i % 3 == 0
                           : c.disk == Disk::OneFile    ? i == 5 && folder == 3
                           : c.disk == Disk::OneAFolder ? i == 5
                                                        : false;
        if (waits) {
          if (notice) notice->WillWait();
          std::this_thread::sleep_for(std::chrono::microseconds(100));
        } else if (c.disk == Disk::OneAFolder) {  // some work on the core, long enough to overlap
          const unsigned now = ++seen.warmNow;
          for (unsigned most = seen.warmMost;
               now > most && !seen.warmMost.compare_exchange_weak(most, now);) {
          }
          // on the core, as analysis is: a reader that slept here would
          // give its core up, which readers do only for the disk
          for (const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
               std::chrono::steady_clock::now() < until;) {
          }
          --seen.warmNow;
        }
        f.rows[i].name = std::string(f.batch.items[i].name);
        const std::lock_guard<std::mutex> lock(seen.mutex);
        seen.examined.insert({folder, i});
        seen.threads.insert(std::this_thread::get_id());
        seen.told = seen.told || notice;
      });
  std::thread walk([&] {
    for (std::size_t d = 0; d < kFolders; ++d) {
      auto f = std::make_unique<scout::FolderWork>();
      f->batch.dir = std::to_string(d);
      f->batch.dirfd = AT_FDCWD;
      for (std::size_t i = 0; i < kFilesEach; ++i)
        f->batch.Add("F" + std::to_string(i), {}, DT_REG);
      if (!pipeline.Push({std::move(f), {}})) break;
    }
    pipeline.Close();
  });
  std::size_t next = 0;
  while (std::optional<scout::WalkStep> step = pipeline.Next()) {
    ASSERT_TRUE(step->folder);
    EXPECT_EQ(step->folder->batch.dir, std::to_string(next++));
    for (std::size_t i = 0; i < kFilesEach; ++i)
      EXPECT_EQ(step->folder->rows[i].name, "F" + std::to_string(i)) << "folder " << next - 1;
  }
  walk.join();
  EXPECT_EQ(next, kFolders);
}

class Pipeline : public ::testing::TestWithParam<Case> {};

TEST_P(Pipeline, EveryFileOnceInOrderOnAsManyThreadsAsTheReadsNeed) {
  const Case c = GetParam();
  Seen seen;
  rusage before{}, after{};
  ::getrusage(RUSAGE_SELF, &before);
  RunPipeline(c, seen);
  ::getrusage(RUSAGE_SELF, &after);
  const std::set<std::pair<std::size_t, std::size_t>> distinct(seen.examined.begin(),
                                                               seen.examined.end());
  EXPECT_EQ(seen.examined.size(), kFolders * kFilesEach);  // none twice
  EXPECT_EQ(distinct.size(), kFolders * kFilesEach);       // none left out
  EXPECT_LE(seen.threads.size(), c.readers);
  EXPECT_EQ(seen.told, c.readers > c.cores);  // no notice where no reader is left to start
  if (c.disk == Disk::None || c.readers <= c.cores)
    EXPECT_LE(seen.threads.size(), std::min(c.readers, c.cores));
  else if (c.disk == Disk::OneFile)
    EXPECT_LE(seen.threads.size(), c.cores + 1);  // one in place of the one that waited
  else
    EXPECT_GT(seen.threads.size(), c.cores);  // those waiting for the disk left their cores
  // however many started while reads waited, no more work at once than
  // there are cores once the files are in memory
  EXPECT_LE(seen.warmMost.load(), c.cores);
  // A reader keeps its core while it has files to take.  Handed over
  // after every take, the core woke a reader waiting for one only for it
  // to find the core taken again: two switches a take, where the waits
  // for the disk and the hand-offs between folders cost a few hundred.
  if (c.disk == Disk::OneAFolder) {
    EXPECT_LT(after.ru_nvcsw - before.ru_nvcsw, static_cast<long>(kFolders * kFilesEach / 2))
        << "threads blocked this often";
  }
}

INSTANTIATE_TEST_SUITE_P(ReadersCoresAndDisk, Pipeline,
                         ::testing::Values(Case{1, 1, Disk::None}, Case{1, 1, Disk::EveryThird},
                                           Case{8, 1, Disk::None}, Case{8, 1, Disk::EveryThird},
                                           Case{32, 4, Disk::None}, Case{32, 4, Disk::EveryThird},
                                           Case{32, 4, Disk::OneFile}, Case{32, 2, Disk::OneFile},
                                           Case{32, 2, Disk::OneAFolder},
                                           Case{4, 4, Disk::EveryThird}, Case{4, 16, Disk::None}));

// Drops the file's pages from the page cache; false where they stay (a
// file system in memory, a kernel that keeps them).  mincore tells, where
// a read would bring them back.
bool Evict(const fs::path& p) {
  const scout::UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!fd.Valid() || ::fdatasync(fd.Get()) != 0 || ::fstat(fd.Get(), &st) != 0 || st.st_size == 0)
    return false;
  ::posix_fadvise(fd.Get(), 0, 0, POSIX_FADV_DONTNEED);
  const auto size = static_cast<std::size_t>(st.st_size);
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd.Get(), 0);
  if (map == MAP_FAILED) return false;
  const long page = ::sysconf(_SC_PAGESIZE);
  std::vector<unsigned char> in((size + page - 1) / page);
  const bool gone = ::mincore(map, size, in.data()) == 0 &&
                    std::none_of(in.begin(), in.end(), [](unsigned char c) { return c & 1; });
  ::munmap(map, size);
  return gone;
}

struct CountedNotice final : scout::DiskWaitNotice {
  void WillWait() override { ++told; }
  int told = 0;
};

// Whether the kernel makes a read of this evicted file wait: a read that
// asks not to wait is refused (and, as any such read does, starts the
// disk's reading meanwhile).
bool KernelMakesItWait(const fs::path& p) {
  const scout::UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  std::uint8_t byte = 0;
  iovec v{&byte, 1};
  return fd.Valid() && ::preadv2(fd.Get(), &v, 1, 0, RWF_NOWAIT) < 0 && errno == EAGAIN;
}

TEST(ReadsFromMemoryFirst, TellBeforeTheyWaitForTheDisk) {
  sample::TempDir t;
  const fs::path p = t / "PLAIN.COM";
  const fs::path twin = t / "TWIN.COM";  // evicted beside it, to ask the kernel
  const std::vector<std::uint8_t> bytes = sample::Com({0xB4, 0x4C, 0xCD, 0x21}, 20000);
  sample::WriteFile(p, bytes);
  sample::WriteFile(twin, bytes);
  const scout::UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  std::vector<std::uint8_t> got(bytes.size());
  CountedNotice warm;
  EXPECT_EQ(scout::FdSource(fd.Get(), bytes.size(), &warm).Read(0, got),
            static_cast<long long>(bytes.size()));
  EXPECT_EQ(warm.told, 0);
  EXPECT_EQ(got, bytes);
  // A disk as fast as a virtual machine's may answer within the read that
  // asked not to wait, and then nothing waited.  So each try evicts both
  // files anew and asks the kernel about the twin; the source must have
  // told by the time the kernel made every one of the twin's reads wait.
  constexpr int kTries = 8;
  CountedNotice cold;
  int twinWaited = 0;
  for (int attempt = 0; attempt < kTries && cold.told == 0; ++attempt) {
    if (!Evict(p) || !Evict(twin))
      GTEST_SKIP() << "the page cache keeps these files here: nothing to wait for";
    std::fill(got.begin(), got.end(), 0);
    const scout::FdSource src(fd.Get(), bytes.size(), &cold);
    EXPECT_EQ(src.Read(0, got), static_cast<long long>(bytes.size()));
    EXPECT_EQ(src.Read(0, got), static_cast<long long>(bytes.size()));
    EXPECT_LE(cold.told, 1);  // once a file
    EXPECT_EQ(got, bytes);
    twinWaited += KernelMakesItWait(twin) ? 1 : 0;
  }
  if (cold.told == 0 && twinWaited < kTries)
    GTEST_SKIP() << "the disk answered " << kTries - twinWaited << " of " << kTries
                 << " reads of an evicted file within the read: nothing certain to wait for";
  EXPECT_EQ(cold.told, 1);
}

// A tree whose files are on the disk only, read with more readers than
// cores: the listing is the one of a single reader, byte for byte.
TEST(ReadsFromMemoryFirst, FilesLeftOnTheDiskAreListedAsFromMemory) {
  sample::TempDir t;
  std::vector<fs::path> files;
  for (int d = 0; d < 70; ++d)
    for (const auto& c : sample::CompressedCases()) {
      const fs::path sub = t / ("d" + std::to_string(100 + d));
      fs::create_directories(sub);
      files.push_back(sub / c.file);
      sample::WriteFile(files.back(), c.bytes);
    }
  const std::vector<std::string> args{t.Path().string(), "/L", "/V", "/D"};
  const std::string serial = sample::Transcript(args, 1);
  std::size_t evicted = 0;
  for (const fs::path& p : files) evicted += Evict(p) ? 1 : 0;
  if (evicted == 0) GTEST_SKIP() << "the page cache keeps these files here: nothing to wait for";
  EXPECT_EQ(sample::Transcript(args, scout::Cores() + 8), serial);
}

}  // namespace
