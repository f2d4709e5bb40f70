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
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "scout/base/byte_buffer.h"
#include "scout/base/memory_budget.h"
#include "scout/base/source.h"

namespace scout {

inline constexpr std::uint32_t kMostRawMember = 16 * 1024;

class ZipRawMembers {
 public:
  // Reads the central directory of `zip`, `span` bytes before its end
  // record, as ZipDirectorySpan() measured it; the list of its records is
  // held from `share`.
  ZipRawMembers(const Source& zip, std::uint64_t span, WalkShare& share);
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
    bool small;  // stored or deflated, not encrypted, up to kMostRawMember
  };
  bool ReadDirectory(std::uint64_t span);
  // The member's bytes into data_; false when they are not exactly what
  // the directory says.
  bool Decompress(const Record& rec, std::uint64_t bound, std::uint64_t& dataAt);

  const Source& zip_;
  WalkShare& share_;
  std::vector<Record> records_;  // by local header offset
  std::uint64_t held_ = 0;       // from the share, for records_
  std::uint64_t directoryAt_ = 0;
  std::size_t next_ = 0;  // the record libarchive reads next
  // the member's bytes, and its deflated ones: at most kMostRawMember (and
  // an eighth), kept from member to member outside the walk's share, as
  // libarchive's own buffers are
  ByteBuffer data_, packed_;
  bool parted_ = true;  // libarchive's order and the directory's parted, or no directory
};

}  // namespace scout
