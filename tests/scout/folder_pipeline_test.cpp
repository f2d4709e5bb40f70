// The pipeline of folders: every file examined once, the folders back in
// the walk's order, and the files whose reads would wait for the disk
// handed to readers that may wait.
#include "scout/report/folder_pipeline.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

// Every third file "would wait" when read from the page cache only.
bool WouldWait(std::size_t i) { return i % 3 == 0; }

struct Seen {
  std::mutex mutex;
  std::multiset<std::pair<std::size_t, std::size_t>> examined;  // (folder, file), whole
  std::atomic<int> fromCache{0};                                // tries with CachedOnly
  std::atomic<int> waitedFor{0};  // files examined with Allowed that first would wait
};

struct Case {
  unsigned readers;
  unsigned cores;
};

class PipelineHandsOver : public ::testing::TestWithParam<Case> {};

TEST_P(PipelineHandsOver, EveryFileOnceAndTheFoldersInOrder) {
  const Case c = GetParam();
  Seen seen;
  scout::FolderPipeline pipeline(c.readers, c.cores, scout::FolderPipeline::kMostSteps,
                                 [&](scout::FolderWork& f, std::size_t i, scout::DiskWait wait) {
                                   const std::size_t folder = std::stoul(f.batch.dir);
                                   if (wait == scout::DiskWait::CachedOnly) {
                                     ++seen.fromCache;
                                     if (WouldWait(i)) return false;
                                   } else if (WouldWait(i)) {
                                     ++seen.waitedFor;
                                   }
                                   f.rows[i].name = f.batch.items[i].name;
                                   const std::lock_guard<std::mutex> lock(seen.mutex);
                                   seen.examined.insert({folder, i});
                                   return true;
                                 });
  std::thread walk([&] {
    for (std::size_t d = 0; d < kFolders; ++d) {
      auto f = std::make_unique<scout::FolderWork>();
      f->batch.dir = std::to_string(d);
      f->batch.dirfd = AT_FDCWD;
      for (std::size_t i = 0; i < kFilesEach; ++i)
        f->batch.items.push_back({"F" + std::to_string(i), {}, DT_REG, false, {}});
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
  EXPECT_EQ(seen.examined.size(), kFolders * kFilesEach);  // none twice
  const std::set<std::pair<std::size_t, std::size_t>> distinct(seen.examined.begin(),
                                                               seen.examined.end());
  EXPECT_EQ(distinct.size(), kFolders * kFilesEach);
  const int waiting = static_cast<int>(kFolders * ((kFilesEach + 2) / 3));
  if (c.readers > c.cores) {
    // all are tried from the page cache first, those that would wait then waited for
    EXPECT_EQ(seen.fromCache, static_cast<int>(kFolders * kFilesEach));
    EXPECT_EQ(seen.waitedFor, waiting);
  } else {
    EXPECT_EQ(seen.fromCache, 0);  // no reader to hand over to: every read may wait
    EXPECT_EQ(seen.waitedFor, waiting);
  }
}

INSTANTIATE_TEST_SUITE_P(ReadersAndCores, PipelineHandsOver,
                         ::testing::Values(Case{1, 1}, Case{2, 1}, Case{3, 1}, Case{8, 2},
                                           Case{32, 4}, Case{4, 4}, Case{4, 16}));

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

TEST(CachedOnlyReads, FailWhereTheDiskWouldBeWaitedForAndSaySo) {
  sample::TempDir t;
  const fs::path p = t / "PLAIN.COM";
  const std::vector<std::uint8_t> bytes = sample::Com({0xB4, 0x4C, 0xCD, 0x21}, 20000);
  sample::WriteFile(p, bytes);
  const scout::UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  std::vector<std::uint8_t> got(bytes.size());
  {
    const scout::FdSource cached(fd.Get(), bytes.size(), scout::DiskWait::CachedOnly);
    EXPECT_EQ(cached.Read(0, got), static_cast<long long>(bytes.size()));
    EXPECT_FALSE(cached.WouldWait());
    EXPECT_EQ(got, bytes);
  }
  if (!Evict(p)) GTEST_SKIP() << "the page cache keeps this file here: nothing to wait for";
  const scout::FdSource cached(fd.Get(), bytes.size(), scout::DiskWait::CachedOnly);
  EXPECT_EQ(cached.Read(0, got), -1);
  EXPECT_TRUE(cached.WouldWait());
  std::fill(got.begin(), got.end(), 0);
  const scout::FdSource waiting(fd.Get(), bytes.size());
  EXPECT_EQ(waiting.Read(0, got), static_cast<long long>(bytes.size()));
  EXPECT_FALSE(waiting.WouldWait());
  EXPECT_EQ(got, bytes);
}

// A tree whose files are on the disk only: with more readers than cores
// they are handed to the waiting readers, and the listing is the one of
// a single reader, byte for byte.
TEST(CachedOnlyReads, FilesLeftOnTheDiskAreListedAsFromMemory) {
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
