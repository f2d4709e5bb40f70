// The folders of a walk in flight at once.  The walk runs ahead on a
// thread of its own and pushes its steps, folders and problems; the
// readers examine the files of the first folders held, whichever they
// come to; the writer takes the steps back in the walk's order, a folder
// once every file of it is examined.  So no folder is a barrier: the
// readers go on to the next ones while the writer sorts and prints one.
// What is held at once is bounded, whatever the tree: kMostSteps steps
// (each folder with a descriptor of its own) and about kMostFiles files.
//
// Reads in flight and work on the processors are counted apart.  Readers
// start as files come: as many as there are cores while what they read
// is in memory already, one more for a read that has to wait for the
// disk, and all the readers asked for once reads wait often.  Until then,
// however many have started, no more of them work at once than there are
// cores: a reader takes a core before its files, keeps it while it has
// files to take, and leaves it while a read waits for the disk.  So a
// warm cache keeps the cores busy and no more (pages of it reclaimed
// meanwhile start readers that then wait their turn), a cold disk has
// all the readers' reads (and opens) waiting on it, and an empty folder
// starts none.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "scout/base/source.h"
#include "scout/base/unique_fd.h"
#include "scout/report/listing.h"
#include "scout/sources/walker.h"

namespace scout {

struct FolderWork {
  Batch batch;  // its dirfd is `own` when the folder has one of its own
  UniqueFd own;
  std::vector<ListedRow> rows;  // rows[i] is the row of batch.items[i]
  VerdictTexts texts;           // the rows' verdict texts
  std::size_t handedOut = 0;    // files taken by a reader
  std::size_t examined = 0;
};

// One step of the walk: a folder, or a problem.
struct WalkStep {
  std::unique_ptr<FolderWork> folder;  // null: `problem`
  Problem problem;
};

class FolderPipeline {
 public:
  static constexpr std::size_t kMostSteps = 64;
  static constexpr std::size_t kMostFiles = 16384;
  static constexpr std::size_t kMostTaken = 8;  // files a reader takes at once
  // Reads wait often, and all the readers start, once one in this many
  // files taken did (and two at least).
  static constexpr unsigned long kWaitsOften = 16;

  // Examines file i of the folder; reads that wait for the disk tell the
  // notice first (none: there is no reader more to start).
  using Examine = std::function<void(FolderWork&, std::size_t, DiskWaitNotice*)>;

  // `readers` read at once, the writer included (1: the writer alone,
  // when it waits), `cores` of them unless reads wait for the disk; they
  // take files from the first `ahead` folders only.
  FolderPipeline(unsigned readers, unsigned cores, std::size_t ahead, Examine examine);
  ~FolderPipeline();
  FolderPipeline(const FolderPipeline&) = delete;
  FolderPipeline& operator=(const FolderPipeline&) = delete;

  // The walk's side.  Waits while the pipeline is full; false once the
  // writer stopped.  A folder whose descriptor is the walk's own (none
  // could be had) is pushed only when nothing is held, and Push returns
  // once the writer is done with it.
  bool Push(WalkStep step);
  // May the next folder have a descriptor of its own?  Those held are
  // few enough to leave the readers theirs, whatever the limit on them.
  bool MayOwnDescriptor();
  void Close();  // the walk is over

  // The writer's side: the next step, whole, in the walk's order; none
  // at the end.  The step before is done with then.
  std::optional<WalkStep> Next();
  // No more steps wanted: the walk and the readers stop.
  void Stop();

 private:
  // A reader's read is about to wait: another one may use its core.
  class Notice final : public DiskWaitNotice {
   public:
    explicit Notice(FolderPipeline& p) : p_(p) {}
    void WillWait() override;

   private:
    FolderPipeline& p_;
  };

  // `mayWait`: a reader waits for a core to work on; the writer, which
  // has its folder to wait for, does not.
  bool ExamineOne(std::unique_lock<std::mutex>& lock, bool mayWait);
  void LeaveCore();
  void Read();
  void StartIfBusy();
  void StartReader();
  bool Room(std::size_t files) const;
  bool Over() const { return stopped_ || (closed_ && steps_.empty()); }

  std::size_t ahead_;
  std::size_t readers_;
  std::size_t cores_;
  Examine examine_;
  Notice notice_{*this};
  std::mutex mutex_;
  std::condition_variable work_;   // readers: files to take, or the end
  std::condition_variable ready_;  // the writer: the first step is whole
  std::condition_variable room_;   // the walk: room for a step
  std::condition_variable core_;   // readers: a core to work on
  std::deque<WalkStep> steps_;
  std::size_t fresh_ = 0;  // files of the folders held not yet taken
  std::size_t files_ = 0;  // files of the folders held
  std::size_t owned_ = 0;  // ... with a descriptor of their own
  std::size_t mostOwned_ = 0;
  bool takenOwned_ = false;
  unsigned long pushed_ = 0;    // steps pushed
  unsigned long finished_ = 0;  // steps the writer is done with
  bool taken_ = false;          // the writer holds a step
  bool closed_ = false;
  bool stopped_ = false;
  std::size_t idle_ = 0;          // readers with nothing to take
  std::size_t working_ = 0;       // readers at work on a core: cores_ at most ...
  bool waitsOften_ = false;       // ... until reads wait often
  unsigned long takenFiles_ = 0;  // files taken by the readers so far
  unsigned long waits_ = 0;       // reads of them that had to wait for the disk
  std::vector<std::thread> threads_;
};

}  // namespace scout
