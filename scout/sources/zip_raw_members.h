// The small plain members of a ZIP read by its directory, decompressed
// whole in one call from the archive's own bytes rather than through
// libarchive's stream.  A verdict reads nearly all of a small member, so
// decompressing it whole costs no more, and one call costs less than
// libarchive's layers; a larger member is read through libarchive only as
// far as its verdict needs.
//
// Taken only where libarchive would give the same bytes and no error: a
// member stored or deflated, not encrypted, whose local header agrees with
// the directory on its method and sizes, whose data ends before the next
// header, and that decompresses to exactly its recorded size from exactly
// its recorded bytes.  libarchive reads the directory's records in the
// order of their local headers; where its next entry is not the record
// expected here, every member from then on is read through libarchive.
//
// Where the archive's reads may come from several threads at once, a few
// helpers decompress the members that come next while the walk looks at
// the one before: at most kRawAhead of them, in buffers of their own.
// They also decompress whole the larger members, up to kMostAheadMember,
// where the process's room for them (kAheadRoom) has their bytes: that
// costs more than the part a verdict reads, but on other cores.  Which
// way a member's bytes come does not change them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "scout/base/byte_buffer.h"
#include "scout/base/memory_budget.h"
#include "scout/base/source.h"

namespace scout {

inline constexpr std::uint32_t kMostRawMember = 16 * 1024;
// larger members, up to this, are decompressed whole only by helpers,
// in the process's room for members ahead (kAheadRoom); past it a verdict
// reads too little of a member for that to pay, and the walk streams it
// through libarchive while the helpers go on with those after it
inline constexpr std::uint32_t kMostAheadMember = 128 * 1024;
// members decompressed ahead of the walk, each at most kMostRawMember and
// its deflated bytes: some 1 MiB for a walk, outside its share
inline constexpr std::size_t kRawAhead = 32;
inline constexpr unsigned kMostRawHelpers = 3;

class ZipRawMembers {
 public:
  // Reads the central directory of `zip`, `span` bytes before its end
  // record, as ZipDirectorySpan() measured it; the list of its records is
  // held from `share`.  `readsAtOnce`: `zip` may be read from several
  // threads at once, so helpers may decompress ahead.  `looked`: will a
  // member by this name be read?  Those that will not are left to
  // libarchive, which passes over them.
  ZipRawMembers(const Source& zip, std::uint64_t span, WalkShare& share, bool readsAtOnce,
                const std::function<bool(std::string_view)>& looked);
  ~ZipRawMembers();
  ZipRawMembers(const ZipRawMembers&) = delete;
  ZipRawMembers& operator=(const ZipRawMembers&) = delete;

  // libarchive's next entry, whatever its kind, its data at `dataAt`,
  // `size` bytes decompressed: the member's bytes, or nothing when it is to
  // be read through libarchive.  Valid until the next call.
  std::optional<std::span<const std::uint8_t>> Next(std::uint64_t dataAt, std::uint64_t size);

 private:
  struct Record {
    std::uint64_t local;  // offset of the local header
    std::uint32_t packed, size;
    std::uint16_t method;
    // Small and Large: stored or deflated, not encrypted, up to
    // kMostRawMember, or up to kMostAheadMember
    enum class Kind : std::uint8_t { Libarchive, Small, Large } kind;
  };
  static Record Parse(const std::uint8_t* r, std::uint64_t shift);
  // A member's bytes, decompressed by whichever thread took it.
  struct Slot {
    ByteBuffer data, packed;
    std::uint64_t dataAt = 0;
    bool borrowed = false;  // data is a large member's, held from the room
    bool ok = false;
    bool done = false;
  };
  bool ReadDirectory(std::uint64_t span, const std::function<bool(std::string_view)>& looked);
  void StartHelpers();
  void StopHelpers();
  void Help();
  bool Refill() const;  // have enough slots come free to wake an idle helper?
  // Record i's bytes into its slot, done by the walk itself when no
  // helper has taken it yet; valid until the next call.
  Slot& Await(std::size_t i);
  void Fill(std::size_t i, Slot& slot) const;
  void FillLarge(std::size_t i, Slot& slot);
  bool Borrow(std::size_t n, ByteBuffer& to);
  void GiveBack(ByteBuffer& b);
  void FreeSpares();
  void Release(Slot& slot);
  // The member's bytes into `slot`; false when they are not exactly what
  // the directory says.
  bool Decompress(const Record& rec, std::uint64_t bound, Slot& slot) const;

  const Source& zip_;
  WalkShare& share_;
  std::vector<Record> records_;  // by local header offset
  std::uint64_t held_ = 0;       // from the share, for records_
  std::uint64_t directoryAt_ = 0;
  std::size_t next_ = 0;  // the record libarchive reads next
  // record i's slot is slots_[i % size]: its member's bytes, and its
  // deflated ones, at most kMostRawMember (and an eighth), kept from
  // member to member outside the walk's share, as libarchive's own
  // buffers are
  std::vector<Slot> slots_;
  bool parted_ = true;  // libarchive's order and the directory's parted, or no directory
  bool readsAtOnce_;

  std::vector<std::thread> helpers_;
  std::mutex mutex_;
  std::condition_variable work_, ready_;
  std::size_t taken_ = 0;  // records before this are taken, by a helper or the walk
  std::size_t freed_ = 0;  // ... and the slots of those before this free again
  static constexpr std::size_t kNone = SIZE_MAX;
  std::size_t awaited_ = kNone;  // the record the walk waits for
  unsigned idle_ = 0;            // helpers waiting for slots to come free
  // buffers of large members between two, all held from the process's
  // room for members ahead, as are those the slots borrowed: aheadHeld_
  std::vector<ByteBuffer> spares_;
  std::uint64_t aheadHeld_ = 0;
  bool stop_ = false;
};

}  // namespace scout
