#include "scout/sources/zip_raw_members.h"

#include <algorithm>

#include "scout/sources/whole_inflate.h"

namespace scout {

namespace {

constexpr std::size_t kEndRecord = 22, kCentralRecord = 46, kLocalHeader = 30;
constexpr std::uint32_t kEndSignature = 0x06054B50, kCentralSignature = 0x02014B50,
                        kLocalSignature = 0x04034B50;
// encrypted, sizes after the data, strongly encrypted, directory encrypted
constexpr std::uint32_t kNotPlainFlags = 0x0001 | 0x0008 | 0x0040 | 0x2000;
constexpr std::uint16_t kStored = 0, kDeflated = 8;
constexpr std::size_t kLongestTail = 16 * 1024;  // where libarchive looks for the end record

std::uint32_t Le(const std::uint8_t* p, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

}  // namespace

ZipRawMembers::ZipRawMembers(const Source& zip, std::uint64_t span, WalkShare& share)
    : zip_(zip), share_(share) {
  if (!ReadDirectory(span)) return;
  // two records of one local header: libarchive keeps only one of them
  const bool twice =
      std::adjacent_find(records_.begin(), records_.end(), [](const Record& a, const Record& b) {
        return a.local == b.local;
      }) != records_.end();
  // held only where the share has room without waiting for more
  const std::uint64_t need = records_.capacity() * sizeof(Record);
  const std::uint64_t room = share_.Held() > kSmallShare ? kLargeShare : kSmallShare;
  if (twice || share_.Held() + need > room || !share_.Take(need)) {
    records_ = {};
    return;
  }
  held_ = need;
  parted_ = false;
}

// The records of the central directory, by local header offset.
bool ZipRawMembers::ReadDirectory(std::uint64_t span) {
  const std::uint64_t size = zip_.Size();
  if (span == 0 || size < kEndRecord) return false;
  const std::size_t tail = static_cast<std::size_t>(std::min<std::uint64_t>(size, kLongestTail));
  std::vector<std::uint8_t> t(tail);
  if (zip_.Read(size - tail, t) != static_cast<long long>(tail)) return false;
  std::size_t end = tail - kEndRecord + 1;
  while (end-- > 0 && Le(&t[end], 4) != kEndSignature) {
  }
  if (end >= tail || span > size - tail + end) return false;
  directoryAt_ = size - tail + end - span;
  std::vector<std::uint8_t> dir(static_cast<std::size_t>(span));
  if (zip_.Read(directoryAt_, dir) != static_cast<long long>(dir.size())) return false;
  // behind a stub, the offsets count from where the stub ends
  const std::uint64_t shift =
      directoryAt_ - std::min<std::uint64_t>(directoryAt_, Le(&t[end + 16], 4));
  for (std::size_t at = 0; at + kCentralRecord <= dir.size();) {
    const std::uint8_t* r = dir.data() + at;
    if (Le(r, 4) != kCentralSignature) break;
    Record rec{Le(r + 42, 4) + shift, Le(r + 20, 4), Le(r + 24, 4),
               static_cast<std::uint16_t>(Le(r + 10, 2)), false};
    rec.small = (Le(r + 8, 2) & kNotPlainFlags) == 0 && Le(r + 42, 4) != 0xFFFFFFFF &&
                rec.size > 0 && rec.size <= kMostRawMember &&
                ((rec.method == kStored && rec.packed == rec.size) ||
                 (rec.method == kDeflated && rec.packed <= rec.size + rec.size / 8 + 64));
    records_.push_back(rec);
    at += kCentralRecord + Le(r + 28, 2) + Le(r + 30, 2) + Le(r + 32, 2);
  }
  std::stable_sort(records_.begin(), records_.end(),
                   [](const Record& a, const Record& b) { return a.local < b.local; });
  return true;
}

ZipRawMembers::~ZipRawMembers() { share_.Give(held_); }

bool ZipRawMembers::Decompress(const Record& rec, std::uint64_t bound, std::uint64_t& dataAt) {
  std::uint8_t h[kLocalHeader];
  if (zip_.Read(rec.local, h) != static_cast<long long>(kLocalHeader)) return false;
  if (Le(h, 4) != kLocalSignature || (Le(h + 6, 2) & kNotPlainFlags) != 0 ||
      Le(h + 8, 2) != rec.method || Le(h + 18, 4) != rec.packed || Le(h + 22, 4) != rec.size)
    return false;
  dataAt = rec.local + kLocalHeader + Le(h + 26, 2) + Le(h + 28, 2);
  if (dataAt + rec.packed > bound) return false;
  data_.resize(rec.size);
  if (rec.method == kStored) return zip_.Read(dataAt, data_) == static_cast<long long>(rec.size);
  packed_.resize(rec.packed);
  return zip_.Read(dataAt, packed_) == static_cast<long long>(rec.packed) &&
         InflateWhole(packed_, data_);
}

std::optional<std::span<const std::uint8_t>> ZipRawMembers::Next(std::uint64_t dataAt,
                                                                 std::uint64_t size) {
  if (parted_ || next_ >= records_.size()) return std::nullopt;
  const Record& rec = records_[next_];
  const std::uint64_t bound = ++next_ < records_.size() ? records_[next_].local : directoryAt_;
  std::uint64_t at = 0;
  if (!rec.small || !Decompress(rec, bound, at)) return std::nullopt;
  if (at != dataAt || rec.size != size) {
    parted_ = true;  // libarchive read another record here
    return std::nullopt;
  }
  return std::span<const std::uint8_t>(data_);
}

}  // namespace scout
