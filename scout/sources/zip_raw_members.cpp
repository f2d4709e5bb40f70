#include "scout/sources/zip_raw_members.h"

#include <algorithm>
#include <system_error>

#include "scout/base/parallel.h"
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
// fewer large members than this are not worth starting threads for: the
// walk decompresses small ones about as fast as it would wait for them
constexpr std::size_t kLargeForHelpers = 16;

std::uint32_t Le(const std::uint8_t* p, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// Helpers for a walk: one fewer than the cores this process may run on
// (the walk itself takes one), at most kMostRawHelpers.
unsigned HelpersToStart() { return std::min(Cores() - 1, kMostRawHelpers); }

}  // namespace

ZipRawMembers::ZipRawMembers(const Source& zip, std::uint64_t span, WalkShare& share,
                             bool readsAtOnce, const std::function<bool(std::string_view)>& looked)
    : zip_(zip), share_(share), readsAtOnce_(readsAtOnce) {
  if (!ReadDirectory(span, looked)) return;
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
  StartHelpers();
}

void ZipRawMembers::StartHelpers() {
  const auto large =
      static_cast<std::size_t>(std::count_if(records_.begin(), records_.end(), [](const Record& r) {
        return r.kind == Record::Kind::Large;
      }));
  const unsigned helpers = readsAtOnce_ && large >= kLargeForHelpers ? HelpersToStart() : 0;
  slots_.resize(helpers > 0 ? kRawAhead : 1);
  try {
    for (unsigned h = 0; h < helpers; ++h) helpers_.emplace_back([this] { Help(); });
  } catch (const std::system_error&) {
    // no more threads: those started help, or the walk decompresses alone
  }
}

void ZipRawMembers::StopHelpers() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  for (std::thread& t : helpers_) t.join();
  helpers_.clear();
}

// Takes the records in order, each once the slot it goes in is free; a
// helper that found none free waits until a quarter of them are, so that
// it is not woken for each member the walk is done with.
void ZipRawMembers::Help() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (stop_) return;
    if (taken_ >= records_.size() || taken_ >= freed_ + slots_.size()) {
      ++idle_;
      work_.wait(lock, [&] { return stop_ || Refill(); });
      --idle_;
      continue;
    }
    const std::size_t i = taken_++;
    Slot& slot = slots_[i % slots_.size()];
    slot.done = false;
    Release(slot);
    lock.unlock();
    if (records_[i].kind == Record::Kind::Large)
      FillLarge(i, slot);
    else
      Fill(i, slot);
    lock.lock();
    slot.done = true;
    if (awaited_ == i) ready_.notify_one();
  }
}

bool ZipRawMembers::Refill() const {
  return taken_ < records_.size() && taken_ + slots_.size() / 4 <= freed_ + slots_.size();
}

ZipRawMembers::Slot& ZipRawMembers::Await(std::size_t i) {
  Slot& slot = slots_[i % slots_.size()];
  if (helpers_.empty()) {
    Fill(i, slot);
    return slot;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  if (i > 0) Release(slots_[(i - 1) % slots_.size()]);  // the bytes handed out before
  freed_ = i;
  if (idle_ > 0 && Refill()) work_.notify_one();
  if (taken_ <= i) {
    taken_ = i + 1;
    Release(slot);
    lock.unlock();
    Fill(i, slot);
    return slot;
  }
  awaited_ = i;
  ready_.wait(lock, [&] { return slot.done; });
  awaited_ = kNone;
  return slot;
}

void ZipRawMembers::Fill(std::size_t i, Slot& slot) const {
  const Record& rec = records_[i];
  const std::uint64_t bound = i + 1 < records_.size() ? records_[i + 1].local : directoryAt_;
  slot.ok = rec.kind == Record::Kind::Small && Decompress(rec, bound, slot);
}

// A large member, decompressed whole by a helper where the process's
// room for members ahead has its bytes: a verdict may read little of it,
// so the walk never does this itself.
void ZipRawMembers::FillLarge(std::size_t i, Slot& slot) {
  const Record& rec = records_[i];
  slot.ok = false;
  if (!Borrow(rec.size, slot.data)) return;
  slot.borrowed = true;
  if (rec.method == kDeflated && !Borrow(rec.packed, slot.packed)) return;
  const std::uint64_t bound = i + 1 < records_.size() ? records_[i + 1].local : directoryAt_;
  slot.ok = Decompress(rec, bound, slot);
  if (rec.method == kDeflated) {
    const std::lock_guard<std::mutex> lock(mutex_);
    GiveBack(slot.packed);  // the deflated bytes are done with
  }
}

// A buffer for `n` bytes of a large member into `to`: a spare one, or one
// made within the process's room, the spares given up for it where the
// room is short; false where there is none.
bool ZipRawMembers::Borrow(std::size_t n, ByteBuffer& to) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto best = spares_.end();
  for (auto it = spares_.begin(); it != spares_.end(); ++it)
    if (it->capacity() >= n && (best == spares_.end() || it->capacity() < best->capacity()))
      best = it;
  if (best != spares_.end()) {
    std::swap(to, *best);
    spares_.erase(best);
    return true;
  }
  if (!share_.Budget().TakeAhead(n)) {
    FreeSpares();
    if (!share_.Budget().TakeAhead(n)) return false;
  }
  aheadHeld_ += n;
  lock.unlock();
  ByteBuffer made;
  made.reserve(n);  // exactly n, as counted
  std::swap(to, made);
  return true;
}

// Under the lock: a borrowed buffer kept for the next large member, where
// the spares are fewer than kRawAhead / 4; else given back.
void ZipRawMembers::GiveBack(ByteBuffer& b) {
  if (spares_.size() < kRawAhead / 4) {
    spares_.push_back(std::move(b));
  } else {
    share_.Budget().GiveAhead(b.capacity());
    aheadHeld_ -= b.capacity();
  }
  b = ByteBuffer();
}

void ZipRawMembers::FreeSpares() {
  for (const ByteBuffer& b : spares_) {
    share_.Budget().GiveAhead(b.capacity());
    aheadHeld_ -= b.capacity();
  }
  spares_.clear();
}

// Under the lock: a slot's borrowed buffer back to the spares (its
// deflated bytes went back as soon as they were decompressed); the slot's
// own starts again small.
void ZipRawMembers::Release(Slot& slot) {
  if (!slot.borrowed) return;
  GiveBack(slot.data);
  slot.borrowed = false;
}

// The directory record at `r`, its offsets `shift` on.
ZipRawMembers::Record ZipRawMembers::Parse(const std::uint8_t* r, std::uint64_t shift) {
  Record rec{Le(r + 42, 4) + shift, Le(r + 20, 4), Le(r + 24, 4),
             static_cast<std::uint16_t>(Le(r + 10, 2)), Record::Kind::Libarchive};
  const bool plain = (Le(r + 8, 2) & kNotPlainFlags) == 0 && Le(r + 42, 4) != 0xFFFFFFFF &&
                     rec.size > 0 && rec.size <= kMostAheadMember &&
                     ((rec.method == kStored && rec.packed == rec.size) ||
                      (rec.method == kDeflated && rec.packed <= rec.size + rec.size / 8 + 64));
  if (plain) rec.kind = rec.size <= kMostRawMember ? Record::Kind::Small : Record::Kind::Large;
  return rec;
}

// The records of the central directory, by local header offset.
bool ZipRawMembers::ReadDirectory(std::uint64_t span,
                                  const std::function<bool(std::string_view)>& looked) {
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
    const std::size_t nameLen = Le(r + 28, 2);
    const bool named = at + kCentralRecord + nameLen <= dir.size();
    records_.push_back(Parse(r, shift));
    if (named && !looked({reinterpret_cast<const char*>(r + kCentralRecord), nameLen}))
      records_.back().kind = Record::Kind::Libarchive;
    at += kCentralRecord + nameLen + Le(r + 30, 2) + Le(r + 32, 2);
  }
  std::stable_sort(records_.begin(), records_.end(),
                   [](const Record& a, const Record& b) { return a.local < b.local; });
  return true;
}

ZipRawMembers::~ZipRawMembers() {
  StopHelpers();
  const std::lock_guard<std::mutex> lock(mutex_);
  for (Slot& slot : slots_) Release(slot);
  FreeSpares();
  share_.Give(held_);
}

bool ZipRawMembers::Decompress(const Record& rec, std::uint64_t bound, Slot& slot) const {
  std::uint8_t h[kLocalHeader];
  if (zip_.Read(rec.local, h) != static_cast<long long>(kLocalHeader)) return false;
  if (Le(h, 4) != kLocalSignature || (Le(h + 6, 2) & kNotPlainFlags) != 0 ||
      Le(h + 8, 2) != rec.method || Le(h + 18, 4) != rec.packed || Le(h + 22, 4) != rec.size)
    return false;
  const std::uint64_t dataAt = slot.dataAt =
      rec.local + kLocalHeader + Le(h + 26, 2) + Le(h + 28, 2);
  if (dataAt + rec.packed > bound) return false;
  slot.data.resize(rec.size);
  if (rec.method == kStored)
    return zip_.Read(dataAt, slot.data) == static_cast<long long>(rec.size);
  slot.packed.resize(rec.packed);
  return zip_.Read(dataAt, slot.packed) == static_cast<long long>(rec.packed) &&
         InflateWhole(slot.packed, slot.data);
}

std::optional<std::span<const std::uint8_t>> ZipRawMembers::Next(std::uint64_t dataAt,
                                                                 std::uint64_t size) {
  if (parted_ || next_ >= records_.size()) return std::nullopt;
  const std::size_t i = next_++;
  const Slot& slot = Await(i);
  if (!slot.ok) return std::nullopt;
  if (slot.dataAt != dataAt || records_[i].size != size) {
    parted_ = true;  // libarchive read another record here
    StopHelpers();
    return std::nullopt;
  }
  return std::span<const std::uint8_t>(slot.data);
}

}  // namespace scout
