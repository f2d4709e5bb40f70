#include "scout/sources/archive_reader.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "scout/base/byte_buffer.h"
#include "scout/base/memory_budget.h"
#include "scout/sources/archive_library.h"
#include "scout/sources/fat_image.h"
#include "scout/sources/iso_census.h"
#include "scout/sources/seven_zip_coders.h"
#include "scout/sources/xz_stream.h"
#include "scout/sources/zip_names.h"
#include "scout/sources/zip_raw_members.h"

namespace scout {

namespace {

constexpr std::size_t kChunk = 64 * 1024;  // most bytes asked of a member at a time
constexpr std::size_t kMinPull =
    4096;  // least, so that little more than a read needs is decompressed
constexpr std::size_t kInputBlock = 4096;  // bytes of an archive handed to libarchive at a time
constexpr std::size_t kWindow =
    128 * 1024;  // recent bytes of a member kept for reads a little behind, past kKeepWhole
// a member's first bytes kept, so that a verdict may read them in any
// order: most programs whole
constexpr std::uint64_t kKeepWhole = 8ull << 20;
constexpr std::uint64_t kKeepStep = 256 * 1024;  // held from the walk's share at a time
// a member's own decoder is taken to hold what it decompressed past this
// (an LZMA dictionary is written as it goes), unless the archive's
// decoders were weighed already (7z, XZ)
constexpr std::uint64_t kDecoderFree = 1ull << 20;
constexpr std::uint64_t kMiB = 1024 * 1024;

struct WalkState {
  WalkState(const ArchiveLimits& l, ArchiveVisitor& v, WalkShare& s)
      : lim(l), visitor(v), share(s) {}

  const ArchiveLimits& lim;
  ArchiveVisitor& visitor;
  WalkShare& share;
  std::uint64_t members = 0;
  std::uint64_t expanded = 0;
  std::uint64_t nested = 0;
  std::string abort;     // a limit was reached: every archive still open fails with this
  bool stopped = false;  // the visitor said stop

  bool Going() const { return !stopped && abort.empty(); }

  // The archive `name` ("GAMES.ZIP:INNER.ZIP") could not be read as one.
  void Fail(const std::string& name, std::string why) {
    std::string member = name.size() > top.size() ? name.substr(top.size() + 1) : std::string();
    visitor.OnProblem({top, std::move(member), std::move(why), Problem::Of::Archive});
  }
  std::string top;  // the archive the walk was given, as it is listed

  // Counts `n` bytes more decompressed; false, with the walk aborted,
  // past the limit.
  bool Expand(std::uint64_t n) {
    if (n <= lim.maxExpanded - std::min(expanded, lim.maxExpanded)) {
      expanded += n;
      return true;
    }
    if (abort.empty())
      abort = "expands to more than " + std::to_string(lim.maxExpanded / kMiB) + " MiB";
    return false;
  }
};

// Pulls the current entry's bytes out of a libarchive handle, counting
// them against the limit of bytes decompressed.
class EntryStream {
 public:
  // `counted`: its bytes are counted as they are pulled here, not where
  // the archive itself was decompressed
  EntryStream(archive* a, WalkState& st, bool counted = true) : a_(a), st_(st), counted_(counted) {}

  // Bytes read, 0 at the end of the entry, -1 on an error.
  long long Pull(std::uint8_t* buf, std::size_t n) {
    if (!error_.empty()) return -1;
    if (!st_.abort.empty()) {
      error_ = st_.abort;
      return -1;
    }
    if (counted_) {
      const std::uint64_t left = st_.lim.maxExpanded - std::min(st_.expanded, st_.lim.maxExpanded);
      if (left == 0) {
        st_.Expand(1);
        error_ = st_.abort;
        return -1;
      }
      n = static_cast<std::size_t>(std::min<std::uint64_t>(n, left));
    }
    if (raw_) return PullRaw(buf, n);
    la_ssize_t r = ArchiveLib().readData(a_, buf, n);
    if (r < 0) {
      const char* e = ArchiveLib().errorString(a_);
      error_ = e ? e : "read error";
      if (!st_.abort.empty()) error_ = st_.abort;
      fatal_ = r == ARCHIVE_FATAL;
      return -1;
    }
    if (counted_) st_.expanded += static_cast<std::uint64_t>(r);
    pulled_ += static_cast<std::uint64_t>(r);
    return r;
  }

  // The entry's bytes, decompressed already: libarchive is not asked for
  // them (it passes over them as over any not read).
  void Serve(std::optional<std::span<const std::uint8_t>> raw) { raw_ = raw; }

  const std::string& Error() const { return error_; }
  bool Fatal() const { return fatal_; }
  std::uint64_t Pulled() const { return pulled_; }
  WalkShare& Share() const { return st_.share; }

 private:
  long long PullRaw(std::uint8_t* buf, std::size_t n) {
    const std::size_t r = std::min(n, raw_->size() - rawAt_);
    std::memcpy(buf, raw_->data() + rawAt_, r);
    rawAt_ += r;
    if (counted_) st_.expanded += r;
    pulled_ += r;
    return static_cast<long long>(r);
  }

  archive* a_;
  WalkState& st_;
  bool counted_;
  std::optional<std::span<const std::uint8_t>> raw_;
  std::size_t rawAt_ = 0;
  std::uint64_t pulled_ = 0;
  std::string error_;
  bool fatal_ = false;
};

// A member read as a stream.  Its first bytes, up to kKeepWhole, are kept
// as they are pulled, so that a verdict reads them in whatever order it
// needs; past that, the last kWindow bytes read.  A read further on
// decompresses up to it; nothing else of the member is held.
class StreamSource final : public MemberSource {
 public:
  StreamSource(EntryStream& in, std::uint64_t size, std::uint64_t reach, bool decoderWeighed)
      : in_(in), size_(size), reach_(reach), decoderWeighed_(decoderWeighed) {}
  ~StreamSource() override { in_.Share().Give(charged_ + decoderCharged_); }
  StreamSource(const StreamSource&) = delete;
  StreamSource& operator=(const StreamSource&) = delete;

  std::uint64_t Size() const override { return size_; }
  const std::string& Error() const override { return error_.empty() ? in_.Error() : error_; }

  long long Read(std::uint64_t off, std::span<std::uint8_t> out) const override {
    if (off >= size_ || out.empty()) return 0;
    const std::size_t len =
        static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - off));
    std::size_t done = 0;
    while (done < len) {
      const std::uint64_t cur = off + done;
      if (cur < kept_.size()) {
        done += Copy(kept_, cur, out.subspan(done, len - done));
      } else if (cur >= winStart_ && cur < pos_) {
        done += Copy(window_, cur - winStart_, out.subspan(done, len - done));
      } else if (cur < pos_) {
        error_ = "read behind what a member stream keeps";
        return -1;
      } else if (ended_) {
        break;
      } else if (cur >= reach_) {
        error_ = "read beyond the first " + std::to_string(reach_ / kMiB) + " MiB of a member";
        return -1;
      } else if (!keeping_ && cur > pos_ + kWindow) {
        if (!SkipTowards(cur - kWindow)) {
          if (!Error().empty()) return -1;
          break;
        }
      } else if (!PullMore(off + len - pos_)) {
        if (!Error().empty()) return -1;
        break;
      }
    }
    return static_cast<long long>(done);
  }

 private:
  static std::size_t Copy(const ByteBuffer& from, std::uint64_t at, std::span<std::uint8_t> to) {
    const std::size_t n =
        std::min<std::size_t>(to.size(), from.size() - static_cast<std::size_t>(at));
    std::memcpy(to.data(), from.data() + at, n);
    return n;
  }

  // Holds from the walk's share what the member's decoder may hold once
  // `n` more bytes are decompressed; false, with the error set, when the
  // share has no room for it.
  bool DecoderRoom(std::size_t n) const {
    if (decoderWeighed_ || pos_ + n <= kDecoderFree + decoderCharged_) return true;
    const std::uint64_t need = pos_ + n - kDecoderFree - decoderCharged_;
    const std::uint64_t step = std::max<std::uint64_t>(need, kKeepStep);
    if (!in_.Share().Take(step)) {
      error_ = "needs more memory than one archive may hold";
      return false;
    }
    decoderCharged_ += step;
    return true;
  }

  // Decompresses towards `target` and keeps nothing of it.
  bool SkipTowards(std::uint64_t target) const {
    scratch_.resize(kChunk);
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>({kChunk, target - pos_, size_ - pos_}));
    if (!DecoderRoom(want)) return false;
    const long long n = want == 0 ? 0 : in_.Pull(scratch_.data(), want);
    if (n <= 0) {
      ended_ = true;
      return false;
    }
    pos_ += static_cast<std::uint64_t>(n);
    window_.clear();
    winStart_ = pos_;
    return true;
  }

  // Room to keep `n` more bytes whole, held from the walk's share; once
  // there is none, the member goes on as a window.
  bool RoomToKeep(std::size_t n) const {
    if (!keeping_) return false;
    const std::uint64_t need = kept_.size() + n;
    if (need > std::min(size_, kKeepWhole)) return keeping_ = false;
    // never grown by doubling: what is held is what the share allows
    if (kept_.capacity() == 0) kept_.reserve(static_cast<std::size_t>(std::min(size_, kKeepWhole)));
    while (charged_ < need) {
      const std::uint64_t step = std::min(kKeepStep, std::min(size_, kKeepWhole) - charged_);
      if (!in_.Share().Take(step)) return keeping_ = false;
      charged_ += step;
    }
    return true;
  }

  // Pulls the next bytes, at least `need` of them where the member has
  // them (within kChunk).
  bool PullMore(std::uint64_t need) const {
    const std::uint64_t ask = std::clamp<std::uint64_t>(need, kMinPull, kChunk);
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(ask, size_ - pos_));
    if (!DecoderRoom(want)) return false;
    // grown unzeroed: the pull writes over what it gives, and no more is kept
    ByteBuffer& to = RoomToKeep(want) ? kept_ : window_;
    if (&to == &window_ && window_.empty()) winStart_ = pos_;
    const std::size_t old = to.size();
    to.resize(old + want);
    const long long n = want == 0 ? 0 : in_.Pull(to.data() + old, want);
    if (n <= 0) {
      to.resize(old);
      ended_ = true;
      return false;
    }
    to.resize(old + static_cast<std::size_t>(n));
    pos_ += static_cast<std::uint64_t>(n);
    if (window_.size() > kWindow) {
      const std::size_t drop = window_.size() - kWindow;
      window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(drop));
      winStart_ += drop;
    }
    return true;
  }

  EntryStream& in_;
  std::uint64_t size_;
  std::uint64_t reach_;
  mutable ByteBuffer kept_;     // bytes [0, kept_.size())
  mutable ByteBuffer window_;   // bytes [winStart_, pos_), past kept_
  mutable ByteBuffer scratch_;  // what is skipped passes through here
  mutable std::uint64_t winStart_ = 0;
  mutable std::uint64_t pos_ = 0;
  bool decoderWeighed_;
  mutable std::uint64_t charged_ = 0;         // held from the walk's share for kept_
  mutable std::uint64_t decoderCharged_ = 0;  // ... and for the member's decoder
  mutable bool keeping_ = true;
  mutable bool ended_ = false;
  mutable std::string error_;
};

// What libarchive reads an archive from: a random-access Source (a file,
// an image's file, a nested archive held in memory), or the stream of the
// member of an outer archive.
struct Input {
  const Source* src = nullptr;
  EntryStream* stream = nullptr;
  XzStream* xz = nullptr;             // set: what libarchive reads is this stream's output
  WalkState* st = nullptr;            // ... counted against its limit
  IsoStreamCensus* census = nullptr;  // set: an ISO 9660 image in it is counted as it comes
  std::uint64_t off = 0;
  // small blocks: libarchive decompresses what one block holds at a
  // time, and a member's verdict needs only its start
  std::vector<std::uint8_t> buf = std::vector<std::uint8_t>(kInputBlock);
  std::size_t primed = 0;  // bytes in buf read ahead to look at, given first

  // The next bytes of what is under the XZ decoder, if any.
  long long Raw(std::uint8_t* to, std::size_t n) {
    if (src) {
      const long long got = src->Read(off, {to, n});
      if (got > 0) off += static_cast<std::uint64_t>(got);
      return got;
    }
    return stream->Pull(to, n);
  }

  // The first bytes, for telling the format; given again to libarchive.
  std::span<const std::uint8_t> Peek() {
    if (primed == 0 && off == 0) {
      const long long n = src ? src->Read(0, buf) : stream->Pull(buf.data(), buf.size());
      primed = n > 0 ? static_cast<std::size_t>(n) : 0;
      if (src) off = primed;
    }
    return {buf.data(), primed};
  }

  const char* ErrorText() const {
    if (xz) return xz->Error().c_str();
    return stream ? stream->Error().c_str() : "read error";
  }
};

la_ssize_t InputRead(archive* a, void* data, const void** out) {
  auto* in = static_cast<Input*>(data);
  *out = in->buf.data();
  long long n;
  if (in->primed > 0) {
    n = static_cast<long long>(in->primed);
    in->primed = 0;
  } else if (in->xz) {
    n = in->xz->Read(in->buf.data(), in->buf.size());
    if (n > 0 && !in->st->Expand(static_cast<std::uint64_t>(n))) {
      ArchiveLib().setError(a, EIO, "%s", in->st->abort.c_str());
      return -1;
    }
  } else {
    n = in->Raw(in->buf.data(), in->buf.size());
  }
  if (n < 0) {
    ArchiveLib().setError(a, EIO, "%s", in->ErrorText());
    return -1;
  }
  if (in->census && n > 0 && !in->census->Feed(in->buf.data(), static_cast<std::size_t>(n))) {
    if (in->st->abort.empty())
      in->st->abort = "more than " + std::to_string(in->st->lim.maxMembers) + " members";
    ArchiveLib().setError(a, EIO, "%s", in->st->abort.c_str());
    return -1;
  }
  return static_cast<la_ssize_t>(n);
}

// What was read ahead to look at is given up: the position goes back to it.
void Unprime(Input& in) {
  in.off -= in.primed;
  in.primed = 0;
}

la_int64_t InputSkip(archive*, void* data, la_int64_t request) {
  auto* in = static_cast<Input*>(data);
  Unprime(*in);
  const std::uint64_t size = in->src->Size();
  if (request <= 0 || in->off >= size) return 0;
  const std::uint64_t n =
      std::min<std::uint64_t>(static_cast<std::uint64_t>(request), size - in->off);
  in->off += n;
  return static_cast<la_int64_t>(n);
}

la_int64_t InputSeek(archive*, void* data, la_int64_t offset, int whence) {
  auto* in = static_cast<Input*>(data);
  Unprime(*in);
  const auto size = static_cast<la_int64_t>(in->src->Size());
  la_int64_t base = 0;
  if (whence == SEEK_CUR)
    base = static_cast<la_int64_t>(in->off);
  else if (whence == SEEK_END)
    base = size;
  else if (whence != SEEK_SET)
    return ARCHIVE_FATAL;
  if (offset > size || offset < -base) return ARCHIVE_FATAL;
  const la_int64_t to = base + offset;
  if (to < 0 || to > size) return ARCHIVE_FATAL;
  in->off = static_cast<std::uint64_t>(to);
  return to;
}

// libarchive holds a ZIP's whole central directory in memory, some four
// times its size, when it reads the archive by the directory.  How long
// the directory it would read is: from where the end record says it
// starts to that record, the last in the final 16 KiB as libarchive
// finds it.  0 when there is no end record.  (libarchive has no call that
// tells this beforehand, hence these few lines of ZIP of our own.)
std::uint64_t ZipDirectorySpan(const Source& src) {
  constexpr std::size_t kTail = 16 * 1024, kEnd = 22, kLocator = 20;
  const std::uint64_t size = src.Size();
  const std::size_t tail = static_cast<std::size_t>(std::min<std::uint64_t>(kTail, size));
  std::vector<std::uint8_t> b(tail);
  if (tail < kEnd || src.Read(size - tail, b) != static_cast<long long>(tail)) return 0;
  auto le32 = [&](std::size_t i) {
    return std::uint32_t{b[i]} | std::uint32_t{b[i + 1]} << 8 | std::uint32_t{b[i + 2]} << 16 |
           std::uint32_t{b[i + 3]} << 24;
  };
  for (std::size_t i = tail - kEnd + 1; i-- > 0;) {
    if (b[i] != 'P' || b[i + 1] != 'K' || b[i + 2] != 5 || b[i + 3] != 6) continue;
    const std::uint64_t endAt = size - tail + i;
    if (i >= kLocator && b[i - kLocator] == 'P' && b[i - kLocator + 1] == 'K' &&
        b[i - kLocator + 2] == 6 && b[i - kLocator + 3] == 7) {
      // ZIP64: the directory may start anywhere before
      std::uint8_t rec[56];
      const std::uint64_t recAt =
          std::uint64_t{le32(i - kLocator + 8)} | std::uint64_t{le32(i - kLocator + 12)} << 32;
      if (recAt >= endAt || src.Read(recAt, rec) != sizeof rec) return endAt;
      std::uint64_t start = 0;
      for (int k = 7; k >= 0; --k) start = start << 8 | rec[48 + k];
      return start < endAt ? endAt - start : endAt;
    }
    return le32(i + 12);
  }
  return 0;
}

// A file or bytes in memory may be read from several threads at once; a
// file inside a disk image is read through the image's library, which
// may not allow it.
bool ReadsAtOnce(const Source& src) {
  return dynamic_cast<const FdSource*>(&src) != nullptr ||
         dynamic_cast<const MemSource*>(&src) != nullptr;
}

// The formats asked for, and no others: mtree, for one, would open files
// on this machine that the archive names.  Decompression filters must run
// inside libarchive, never as outside programs.
archive* NewReader(bool zipDirectory) {
  archive* a = ArchiveLib().readNew();
  if (!a) return nullptr;
  // by its directory, a ZIP's damage shows; in the order of the local
  // headers, memory does not grow with the number of members
  if (zipDirectory) ArchiveLib().readSupportFormatZipSeekable(a);
  ArchiveLib().readSupportFormatZipStreamable(a);
  ArchiveLib().readSupportFormatLha(a);
  ArchiveLib().readSupportFormatRar(a);
  ArchiveLib().readSupportFormatRar5(a);
  ArchiveLib().readSupportFormat7zip(a);
  ArchiveLib().readSupportFormatCab(a);
  ArchiveLib().readSupportFormatIso9660(a);
  ArchiveLib().readSupportFormatTar(a);
  // members are read only in part, so their checksums are never
  // reached; not computing them saves a tenth of the time
  ArchiveLib().readSetFormatOption(a, "zip", "ignorecrc32", "1");
  const bool inProcess = ArchiveLib().readSupportFilterGzip(a) == ARCHIVE_OK &&
                         ArchiveLib().readSupportFilterBzip2(a) == ARCHIVE_OK &&
                         ArchiveLib().readSupportFilterXz(a) == ARCHIVE_OK;
  if (!inProcess) {
    ArchiveLib().readFree(a);
    return nullptr;
  }
  return a;
}

enum class Outcome { Opened, NotRecognized, Failed };

class ArchiveWalk {
 public:
  explicit ArchiveWalk(WalkState& st) : st_(st) {}

  // An archive or image that can be read at any offset.
  void Container(const Source& src, const std::string& name, int depth) {
    // ARJ: neither libarchive nor another library on hand reads it
    std::uint8_t magic[2] = {};
    if (src.Read(0, magic) == 2 && magic[0] == 0x60 && magic[1] == 0xEA) {
      st_.Fail(name, std::string(kFormatNotSupported));
      return;
    }
    // an ISO 9660 image is counted first: libarchive would hold all
    // of a folder's entries before offering the first
    const std::uint64_t room = st_.lim.maxMembers - std::min(st_.members, st_.lim.maxMembers);
    if (IsoEntries(src, room) > room) {
      if (st_.abort.empty())
        st_.abort = "more than " + std::to_string(st_.lim.maxMembers) + " members";
      Report(name, Outcome::Failed, st_.abort);
      return;
    }
    Input in;
    in.src = &src;
    std::string why;
    Outcome o = Libarchive(in, name, depth, why);
    if (o == Outcome::NotRecognized) o = Fat(src, name, depth, why);
    Report(name, o, why);
  }

  // An archive inside another, read as the outer one's stream.
  void Streamed(EntryStream& stream, const std::string& name, int depth) {
    Input in;
    in.stream = &stream;
    // an ISO 9660 image counted as it comes, as Container() counts one
    // it can read anywhere
    IsoStreamCensus census(st_.lim.maxMembers - std::min(st_.members, st_.lim.maxMembers));
    in.census = &census;
    std::string why;
    Outcome o = Libarchive(in, name, depth, why);
    if (o == Outcome::NotRecognized && ImageName(name)) {
      o = Outcome::Failed;
      why = "disk image larger than " + std::to_string(st_.lim.nestedInMemory / kMiB) +
            " MiB inside an archive: not opened";
    }
    Report(name, o, why);
  }

 private:
  void Report(const std::string& name, Outcome o, std::string why) {
    if (!st_.abort.empty()) {
      o = Outcome::Failed;
      why = st_.abort;
    }
    if (o == Outcome::Opened)
      st_.visitor.Opened(name);
    else if (o == Outcome::NotRecognized)
      st_.Fail(name, std::string(kFormatNotSupported));
    else
      st_.Fail(name, why);
  }

  // Counts an entry against the limit; false once it is reached.
  bool CountMember() {
    if (++st_.members <= st_.lim.maxMembers) return true;
    if (st_.abort.empty())
      st_.abort = "more than " + std::to_string(st_.lim.maxMembers) + " members";
    return false;
  }

  // May an archive inside be opened?  Reports it when not.
  bool MayNest(const std::string& name, int depth) {
    if (depth >= st_.lim.maxDepth) {
      st_.Fail(name, "archives nested deeper than " + std::to_string(st_.lim.maxDepth));
      return false;
    }
    if (++st_.nested > st_.lim.maxArchives) {
      if (st_.abort.empty())
        st_.abort = "more than " + std::to_string(st_.lim.maxArchives) + " archives inside";
      return false;
    }
    return true;
  }

  // One archive as libarchive reads it.
  struct Reading {
    archive* a;
    const XzStream* xz;     // set: libarchive reads this XZ stream's output
    ZipNulNames* zipNames;  // set: a ZIP read by its directory
    ZipRawMembers* raw;     // ... and its small members, decompressed whole
    const std::string& name;
    int depth;
    bool decodersWeighed;

    // libarchive's message, unless the XZ decoder has its own
    std::string Why(const char* otherwise) const {
      if (xz && !xz->Error().empty()) return "archive not readable: " + xz->Error();
      const char* e = ArchiveLib().errorString(a);
      return std::string("archive not readable: ") + (e ? e : otherwise);
    }
  };

  Outcome Libarchive(Input& in, const std::string& name, int depth, std::string& why) {
    in.st = &st_;
    const std::span<const std::uint8_t> head = in.Peek();
    // what the decoders will allocate, weighed before they do
    std::uint64_t decoders = 0;
    bool weighed = false;
    if (in.src && IsSevenZip(head)) {
      weighed = true;
      const CoderMemory m = SevenZipCoderMemory(*in.src, kDecoderLimit);
      if (!m.refusal.empty()) {
        why = "archive not readable: " + m.refusal;
        return Outcome::Failed;
      }
      decoders = m.need;
    }
    const bool isXz = IsXz(head);
    if (isXz) {
      weighed = true;
      decoders = kDecoderLimit;
    }
    const Holding held(st_.share, decoders);
    if (!held.Held()) {
      why = "archive not readable: its decoders need " + std::to_string(decoders / kMiB) +
            " MiB, more than is left of what one archive may hold";
      return Outcome::Failed;
    }
    std::optional<XzStream> xz;
    if (isXz) StartXz(in, head, xz);
    return ReadArchive(in, name, depth, xz ? &*xz : nullptr, weighed, why);
  }

  // XZ is decoded here, within the limit (see xz_stream.h): the decoder
  // is given the bytes looked at, then the rest.
  static void StartXz(Input& in, std::span<const std::uint8_t> head, std::optional<XzStream>& xz) {
    Unprime(in);
    if (in.src) {
      xz.emplace([&in](std::uint8_t* to, std::size_t n) { return in.Raw(to, n); }, kDecoderLimit);
    } else {
      auto rest = std::make_shared<std::vector<std::uint8_t>>(head.begin(), head.end());
      xz.emplace(
          [&in, rest, at = std::size_t{0}](std::uint8_t* to, std::size_t n) mutable -> long long {
            if (at < rest->size()) {
              const std::size_t k = std::min(n, rest->size() - at);
              std::memcpy(to, rest->data() + at, k);
              at += k;
              return static_cast<long long>(k);
            }
            return in.Raw(to, n);
          },
          kDecoderLimit);
    }
    in.xz = &*xz;
  }

  Outcome ReadArchive(Input& in, const std::string& name, int depth, XzStream* xz, bool weighed,
                      std::string& why) {
    // libarchive holds a ZIP's directory some four times over
    constexpr std::uint64_t kMaxZipDirectory = 4 * kMiB;
    const std::uint64_t directory = in.src && !xz ? ZipDirectorySpan(*in.src) : 0;
    const Holding dirHeld(st_.share, directory <= kMaxZipDirectory ? 4 * directory : 0);
    const bool byDirectory = in.src && !xz && directory <= kMaxZipDirectory && dirHeld.Held();
    std::optional<ZipNulNames> zipNames;
    std::optional<ZipRawMembers> raw;
    if (byDirectory && directory > 0) {
      zipNames.emplace(*in.src, directory);
      // as Entry() chooses: archives inside, and what the visitor wants
      raw.emplace(*in.src, directory, st_.share, ReadsAtOnce(*in.src),
                  [this](std::string_view n) { return ArchiveName(n) || st_.visitor.Wants(n); });
    }
    archive* a = NewReader(byDirectory);
    if (!a) {
      why = std::string(kFormatNotSupported);
      return Outcome::Failed;
    }
    const Reading r{.a = a,
                    .xz = xz,
                    .zipNames = zipNames ? &*zipNames : nullptr,
                    .raw = raw ? &*raw : nullptr,
                    .name = name,
                    .depth = depth,
                    .decodersWeighed = weighed};
    Outcome out = Open(in, r, why);
    if (out == Outcome::Opened) out = Entries(r, why);
    ArchiveLib().readFree(a);
    return out;
  }

  static Outcome Open(Input& in, const Reading& r, std::string& why) {
    ArchiveLib().readSetCallbackData(r.a, &in);
    ArchiveLib().readSetReadCallback(r.a, InputRead);
    if (in.src && !r.xz) {
      ArchiveLib().readSetSkipCallback(r.a, InputSkip);
      ArchiveLib().readSetSeekCallback(r.a, InputSeek);
    }
    if (ArchiveLib().readOpen1(r.a) == ARCHIVE_OK) return Outcome::Opened;
    // libarchive's "unrecognized archive format" (its errno for
    // file-format errors is EILSEQ where EFTYPE does not exist)
    const bool unknown = ArchiveLib().errorNumber(r.a) == EILSEQ;
    why = r.Why("cannot be opened");
    return unknown && !r.xz ? Outcome::NotRecognized : Outcome::Failed;
  }

  Outcome Entries(const Reading& r, std::string& why) {
    archive_entry* e = nullptr;
    while (st_.Going()) {
      const int got = ArchiveLib().readNextHeader(r.a, &e);
      if (got == ARCHIVE_EOF) break;
      if (got == ARCHIVE_FATAL || got == ARCHIVE_RETRY) {
        why = r.Why("unreadable entry");
        return Outcome::Failed;
      }
      const bool zip = (ArchiveLib().format(r.a) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP;
      const std::optional<std::span<const std::uint8_t>> bytes =
          r.raw && zip ? r.raw->Next(static_cast<std::uint64_t>(ArchiveLib().filterBytes(r.a, 0)),
                                     RecordedSize(e).value_or(0))
                       : std::nullopt;
      if (!CountMember()) break;
      if (got == ARCHIVE_FAILED) continue;  // this entry is lost, the next may be good
      EntryStream stream(r.a, st_, !r.xz);
      stream.Serve(bytes);
      std::string fatal;
      if (ArchiveLib().entryFiletype(e) == AE_IFREG && !ArchiveLib().entryHardlink(e))
        fatal = Entry(e, stream, r, zip ? r.zipNames : nullptr);
      if (fatal.empty()) fatal = PassRest(r.a, e, stream, !r.xz);
      if (!fatal.empty()) {
        why = fatal;
        return Outcome::Failed;
      }
    }
    return Outcome::Opened;
  }

  // What of an entry was not read is decompressed all the same where the
  // format must decompress to get past it (a compressed tar, a solid 7z
  // or RAR, a CAB folder, an entry whose size was not recorded): counted
  // here, refused before it is done when the entry's size says it would
  // pass the limit.  Elsewhere libarchive seeks past it.  Returns why the
  // archive cannot go on, or nothing.
  std::string PassRest(archive* a, archive_entry* e, EntryStream& stream, bool counted) {
    if (!st_.Going() || stream.Fatal()) return {};
    const bool sized = ArchiveLib().entrySizeIsSet(e) != 0 && ArchiveLib().entrySize(e) >= 0;
    const std::uint64_t size = sized ? static_cast<std::uint64_t>(ArchiveLib().entrySize(e)) : 0;
    const int format = ArchiveLib().format(a) & ARCHIVE_FORMAT_BASE_MASK;
    const bool decompresses = !sized || ArchiveLib().filterCount(a) > 1 ||
                              format == ARCHIVE_FORMAT_7ZIP || format == ARCHIVE_FORMAT_CAB ||
                              format == ARCHIVE_FORMAT_RAR || format == ARCHIVE_FORMAT_RAR_V5;
    if (!decompresses || !counted) return {};
    if (sized && size > stream.Pulled() &&
        size - stream.Pulled() >
            st_.lim.maxExpanded - std::min(st_.expanded, st_.lim.maxExpanded)) {
      st_.Expand(size - stream.Pulled());
      return {};
    }
    std::vector<std::uint8_t> scratch(kChunk);
    long long n;
    while ((n = stream.Pull(scratch.data(), scratch.size())) > 0) {
    }
    if (n < 0 && stream.Fatal()) return "archive not readable: " + stream.Error();
    return {};
  }

  // One file of a libarchive archive; returns why the archive cannot go
  // on, or nothing.
  std::string Entry(archive_entry* e, EntryStream& stream, const Reading& r,
                    ZipNulNames* zipNames) {
    const char* p = ArchiveLib().entryPathname(e);
    if (!p) p = ArchiveLib().entryPathnameUtf8(e);
    const std::string stored = zipNames && p ? zipNames->Whole(p) : p ? p : "?";
    const std::string full = r.name + ":" + stored;
    if (ArchiveName(stored)) {
      if (MayNest(full, r.depth)) Nested(e, stream, full, r.depth);
    } else if (st_.visitor.Wants(stored)) {
      Offer(e, stream, full, stored, r.decodersWeighed);
    }
    return stream.Fatal() ? "archive not readable: " + stream.Error() : std::string();
  }

  static std::optional<std::uint64_t> RecordedSize(archive_entry* e) {
    if (ArchiveLib().entrySizeIsSet(e) == 0 || ArchiveLib().entrySize(e) < 0) return std::nullopt;
    return static_cast<std::uint64_t>(ArchiveLib().entrySize(e));
  }

  // An archive inside: held in memory when small enough, as 7z, ISO 9660
  // and disk images need it (read at any offset), else read as it comes.
  void Nested(archive_entry* e, EntryStream& stream, const std::string& full, int depth) {
    if (ArchiveLib().entryIsEncrypted(e)) {
      st_.Fail(full, "encrypted");
      return;
    }
    const std::optional<std::uint64_t> size = RecordedSize(e);
    const bool fits = size && *size <= st_.lim.nestedInMemory;
    const Holding held(st_.share, fits ? *size : 0);
    if (!fits || !held.Held()) {
      Streamed(stream, full, depth + 1);
      return;
    }
    std::vector<std::uint8_t> data(static_cast<std::size_t>(*size));
    std::size_t got = 0;
    long long n = 1;
    while (got < data.size() && (n = stream.Pull(data.data() + got, data.size() - got)) > 0)
      got += static_cast<std::size_t>(n);
    if (n < 0) {
      st_.Fail(full, st_.abort.empty() ? stream.Error() : st_.abort);
      return;
    }
    data.resize(got);
    MemSource mem(data);
    Container(mem, full, depth + 1);
  }

  // A member offered to the visitor, to be read as it streams.
  void Offer(archive_entry* e, EntryStream& stream, const std::string& full,
             const std::string& stored, bool decodersWeighed) {
    const std::optional<std::uint64_t> size = RecordedSize(e);
    Member m;
    m.name = full;
    m.stored = stored;
    m.size = size.value_or(0);
    m.mtime.tv_sec = ArchiveLib().entryMtime(e);
    m.mtime.tv_nsec = ArchiveLib().entryMtimeNsec(e);
    StreamSource src(stream, m.size, st_.lim.maxMemberReach, decodersWeighed);
    if (ArchiveLib().entryIsEncrypted(e))
      m.unreadable = "encrypted";
    else if (!size)
      m.unreadable = "size not recorded in the archive";
    else
      m.source = &src;
    if (!st_.visitor.OnMember(m)) st_.stopped = true;
  }

  // The files of a disk image as members; what the image could not give
  // as a whole is the image's failure, told when its walk ends.
  class FatMembers final : public FatVisitor {
   public:
    FatMembers(ArchiveWalk& walk, const std::string& name, int depth, std::string& why)
        : walk_(walk), name_(name), depth_(depth), why_(why) {}

    bool OnFile(const FatFile& f) override {
      WalkState& st = walk_.st_;
      if (!walk_.CountMember()) return false;
      const std::string full = name_ + ":" + f.path;
      // an entry the image cannot give: a line of its own, for a folder
      // whatever the names chosen (it may hold any)
      const bool lost = !f.unreadable.empty();
      if (!lost && ArchiveName(f.path)) {
        if (walk_.MayNest(full, depth_)) walk_.Container(*f.source, full, depth_ + 1);
        return st.Going();
      }
      if (!(lost && f.folder) && !st.visitor.Wants(f.path)) return true;
      Member m;
      m.name = full;
      m.stored = f.path;
      m.size = f.size;
      m.mtime = f.mtime;
      m.source = f.source;
      m.unreadable = f.unreadable;
      if (!st.visitor.OnMember(m)) st.stopped = true;
      return st.Going();
    }

    // the first file system that could not be read tells why
    void OnProblem(const Problem& p) override {
      if (!told_) why_ = p.reason;
      told_ = true;
    }

   private:
    ArchiveWalk& walk_;
    const std::string& name_;
    int depth_;
    std::string& why_;
    bool told_ = false;
  };

  Outcome Fat(const Source& src, const std::string& name, int depth, std::string& why) {
    FatMembers members(*this, name, depth, why);
    switch (WalkFatImage(src, members)) {
      case FatResult::Done:
        return Outcome::Opened;
      case FatResult::Stopped:
        return st_.Going() ? Outcome::Opened : Outcome::Failed;
      case FatResult::NotFat:
        return Outcome::NotRecognized;
      case FatResult::Damaged:
        return Outcome::Failed;
    }
    return Outcome::Failed;
  }

  WalkState& st_;
};

}  // namespace

bool WalkArchive(const Source& src, const std::string& name, const ArchiveLimits& limits,
                 ArchiveVisitor& visitor) {
  if (!LoadedArchiveLibrary()) {
    visitor.OnProblem({name, {}, std::string(kArchiveLibraryMissing), Problem::Of::Archive});
    return true;
  }
  WalkShare share;
  WalkState st(limits, visitor, share);
  st.top = name;
  ArchiveWalk walk(st);
  walk.Container(src, name, 1);
  return !st.stopped;
}

}  // namespace scout
