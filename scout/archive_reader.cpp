#include "scout/archive_reader.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "scout/fat_image.h"
#include "scout/iso_census.h"

namespace scout {

namespace {

constexpr std::size_t kChunk = 64 * 1024;  // most bytes asked of a member at a time
constexpr std::size_t kMinPull =
    4096;  // least, so that little more than a read needs is decompressed
constexpr std::size_t kInputBlock = 4096;  // bytes of an archive handed to libarchive at a time
constexpr std::size_t kWindow =
    128 * 1024;  // recent bytes of a member kept for reads a little behind
constexpr std::uint64_t kMiB = 1024 * 1024;

struct WalkState {
  WalkState(const ArchiveLimits& l, ArchiveVisitor& v) : lim(l), visitor(v) {}

  const ArchiveLimits& lim;
  ArchiveVisitor& visitor;
  std::uint64_t members = 0;
  std::uint64_t expanded = 0;
  std::uint64_t nested = 0;
  std::string abort;     // a limit was reached: every archive still open fails with this
  bool stopped = false;  // the visitor said stop

  bool Going() const { return !stopped && abort.empty(); }
};

// Pulls the current entry's bytes out of a libarchive handle, counting
// them against the limit of bytes decompressed.
class EntryStream {
 public:
  EntryStream(archive* a, WalkState& st) : a_(a), st_(st) {}

  // Bytes read, 0 at the end of the entry, -1 on an error.
  long long Pull(std::uint8_t* buf, std::size_t n) {
    if (!error_.empty()) return -1;
    if (!st_.abort.empty()) {
      error_ = st_.abort;
      return -1;
    }
    const std::uint64_t left = st_.lim.maxExpanded - std::min(st_.expanded, st_.lim.maxExpanded);
    if (left == 0) {
      st_.abort = "expands to more than " + std::to_string(st_.lim.maxExpanded / kMiB) + " MiB";
      error_ = st_.abort;
      return -1;
    }
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, left));
    la_ssize_t r = archive_read_data(a_, buf, n);
    if (r < 0) {
      const char* e = archive_error_string(a_);
      error_ = e ? e : "read error";
      fatal_ = r == ARCHIVE_FATAL;
      return -1;
    }
    st_.expanded += static_cast<std::uint64_t>(r);
    return r;
  }

  const std::string& Error() const { return error_; }
  bool Fatal() const { return fatal_; }

 private:
  archive* a_;
  WalkState& st_;
  std::string error_;
  bool fatal_ = false;
};

// A member read as a stream: the first kHeadBytes are kept, and the last
// kWindow bytes read; a read further on decompresses up to it and keeps
// only that window.  Nothing else of the member is held.
class StreamSource final : public MemberSource {
 public:
  StreamSource(EntryStream& in, std::uint64_t size, std::uint64_t reach)
      : in_(in), size_(size), reach_(reach) {}

  std::uint64_t Size() const override { return size_; }
  const std::string& Error() const override { return error_.empty() ? in_.Error() : error_; }

  long long Read(std::uint64_t off, std::span<std::uint8_t> out) const override {
    if (off >= size_ || out.empty()) return 0;
    const std::size_t len =
        static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - off));
    std::size_t done = 0;
    while (done < len) {
      const std::uint64_t cur = off + done;
      if (cur < head_.size()) {
        done += Copy(head_, cur, out.subspan(done, len - done));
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
      } else if (cur > pos_ + kWindow) {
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
  static std::size_t Copy(const std::vector<std::uint8_t>& from, std::uint64_t at,
                          std::span<std::uint8_t> to) {
    const std::size_t n =
        std::min<std::size_t>(to.size(), from.size() - static_cast<std::size_t>(at));
    std::memcpy(to.data(), from.data() + at, n);
    return n;
  }

  // The first bytes are kept whichever way they were pulled.
  void KeepHead(const std::uint8_t* data, std::size_t n) const {
    if (pos_ >= kHeadBytes) return;
    const std::size_t take = std::min<std::size_t>(kHeadBytes - static_cast<std::size_t>(pos_), n);
    head_.insert(head_.end(), data, data + take);
  }

  // Decompresses towards `target` and keeps nothing of it (bar the head).
  bool SkipTowards(std::uint64_t target) const {
    scratch_.resize(kChunk);
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>({kChunk, target - pos_, size_ - pos_}));
    const long long n = want == 0 ? 0 : in_.Pull(scratch_.data(), want);
    if (n <= 0) {
      ended_ = true;
      return false;
    }
    KeepHead(scratch_.data(), static_cast<std::size_t>(n));
    pos_ += static_cast<std::uint64_t>(n);
    window_.clear();
    winStart_ = pos_;
    return true;
  }

  // Pulls the next bytes, at least `need` of them where the member has
  // them (within kChunk).
  bool PullMore(std::uint64_t need) const {
    const std::uint64_t ask = std::clamp<std::uint64_t>(need, kMinPull, kChunk);
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(ask, size_ - pos_));
    const std::size_t old = window_.size();
    window_.resize(old + want);
    const long long n = want == 0 ? 0 : in_.Pull(window_.data() + old, want);
    if (n <= 0) {
      window_.resize(old);
      ended_ = true;
      return false;
    }
    window_.resize(old + static_cast<std::size_t>(n));
    KeepHead(window_.data() + old, static_cast<std::size_t>(n));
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
  mutable std::vector<std::uint8_t> head_;     // bytes [0, head_.size())
  mutable std::vector<std::uint8_t> window_;   // bytes [winStart_, pos_)
  mutable std::vector<std::uint8_t> scratch_;  // what is skipped passes through here
  mutable std::uint64_t winStart_ = 0;
  mutable std::uint64_t pos_ = 0;
  mutable bool ended_ = false;
  mutable std::string error_;
};

// What libarchive reads an archive from: a random-access Source (a file,
// an image's file, a nested archive held in memory), or the stream of the
// member of an outer archive.
struct Input {
  const Source* src = nullptr;
  EntryStream* stream = nullptr;
  std::uint64_t off = 0;
  // small blocks: libarchive decompresses what one block holds at a
  // time, and a member's verdict needs only its start
  std::vector<std::uint8_t> buf = std::vector<std::uint8_t>(kInputBlock);
};

la_ssize_t InputRead(archive* a, void* data, const void** out) {
  auto* in = static_cast<Input*>(data);
  *out = in->buf.data();
  long long n;
  if (in->src) {
    n = in->src->Read(in->off, in->buf);
    if (n > 0) in->off += static_cast<std::uint64_t>(n);
  } else {
    n = in->stream->Pull(in->buf.data(), in->buf.size());
  }
  if (n < 0) {
    archive_set_error(a, EIO, "%s", in->stream ? in->stream->Error().c_str() : "read error");
    return -1;
  }
  return static_cast<la_ssize_t>(n);
}

la_int64_t InputSkip(archive*, void* data, la_int64_t request) {
  auto* in = static_cast<Input*>(data);
  const std::uint64_t size = in->src->Size();
  if (request <= 0 || in->off >= size) return 0;
  const std::uint64_t n =
      std::min<std::uint64_t>(static_cast<std::uint64_t>(request), size - in->off);
  in->off += n;
  return static_cast<la_int64_t>(n);
}

la_int64_t InputSeek(archive*, void* data, la_int64_t offset, int whence) {
  auto* in = static_cast<Input*>(data);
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

// The formats asked for, and no others: mtree, for one, would open files
// on this machine that the archive names.  Decompression filters must run
// inside libarchive, never as outside programs.
archive* NewReader(bool zipDirectory) {
  archive* a = archive_read_new();
  if (!a) return nullptr;
  // by its directory, a ZIP's damage shows; in the order of the local
  // headers, memory does not grow with the number of members
  if (zipDirectory) archive_read_support_format_zip_seekable(a);
  archive_read_support_format_zip_streamable(a);
  archive_read_support_format_lha(a);
  archive_read_support_format_rar(a);
  archive_read_support_format_rar5(a);
  archive_read_support_format_7zip(a);
  archive_read_support_format_cab(a);
  archive_read_support_format_iso9660(a);
  archive_read_support_format_tar(a);
  // members are read only in part, so their checksums are never
  // reached; not computing them saves a tenth of the time
  archive_read_set_format_option(a, "zip", "ignorecrc32", "1");
  const bool inProcess = archive_read_support_filter_gzip(a) == ARCHIVE_OK &&
                         archive_read_support_filter_bzip2(a) == ARCHIVE_OK &&
                         archive_read_support_filter_xz(a) == ARCHIVE_OK;
  if (!inProcess) {
    archive_read_free(a);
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
      st_.visitor.Failed(name, std::string(kFormatNotSupported));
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
      st_.visitor.Failed(name, std::string(kFormatNotSupported));
    else
      st_.visitor.Failed(name, why);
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
      st_.visitor.Failed(name, "archives nested deeper than " + std::to_string(st_.lim.maxDepth));
      return false;
    }
    if (++st_.nested > st_.lim.maxArchives) {
      if (st_.abort.empty())
        st_.abort = "more than " + std::to_string(st_.lim.maxArchives) + " archives inside";
      return false;
    }
    return true;
  }

  Outcome Libarchive(Input& in, const std::string& name, int depth, std::string& why) {
    constexpr std::uint64_t kMaxZipDirectory = 8 * kMiB;
    const bool byDirectory = in.src && ZipDirectorySpan(*in.src) <= kMaxZipDirectory;
    archive* a = NewReader(byDirectory);
    if (!a) {
      why = std::string(kFormatNotSupported);
      return Outcome::Failed;
    }
    archive_read_set_callback_data(a, &in);
    archive_read_set_read_callback(a, InputRead);
    if (in.src) {
      archive_read_set_skip_callback(a, InputSkip);
      archive_read_set_seek_callback(a, InputSeek);
    }
    if (archive_read_open1(a) != ARCHIVE_OK) {
      // libarchive's "unrecognized archive format" (its errno for
      // file-format errors is EILSEQ where EFTYPE does not exist)
      const bool unknown = archive_errno(a) == EILSEQ;
      const char* e = archive_error_string(a);
      why = std::string("archive not readable: ") + (e ? e : "cannot be opened");
      archive_read_free(a);
      return unknown ? Outcome::NotRecognized : Outcome::Failed;
    }
    Outcome out = Outcome::Opened;
    archive_entry* e = nullptr;
    while (st_.Going()) {
      const int r = archive_read_next_header(a, &e);
      if (r == ARCHIVE_EOF) break;
      if (r == ARCHIVE_FATAL || r == ARCHIVE_RETRY) {
        const char* msg = archive_error_string(a);
        why = std::string("archive not readable: ") + (msg ? msg : "unreadable entry");
        out = Outcome::Failed;
        break;
      }
      if (!CountMember()) break;
      if (r == ARCHIVE_FAILED) continue;  // this entry is lost, the next may be good
      if (archive_entry_filetype(e) != AE_IFREG || archive_entry_hardlink(e)) continue;
      std::string fatal = Entry(a, e, name, depth);
      if (!fatal.empty()) {
        why = fatal;
        out = Outcome::Failed;
        break;
      }
    }
    archive_read_free(a);
    return out;
  }

  // One file of a libarchive archive; returns why the archive cannot go
  // on, or nothing.
  std::string Entry(archive* a, archive_entry* e, const std::string& name, int depth) {
    const char* p = archive_entry_pathname(e);
    if (!p) p = archive_entry_pathname_utf8(e);
    const std::string stored = p ? p : "?";
    const std::string full = name + ":" + stored;
    const bool sized = archive_entry_size_is_set(e) != 0 && archive_entry_size(e) >= 0;
    const std::uint64_t size = sized ? static_cast<std::uint64_t>(archive_entry_size(e)) : 0;
    EntryStream stream(a, st_);

    if (ArchiveName(stored)) {
      if (!MayNest(full, depth)) return {};
      if (archive_entry_is_encrypted(e)) {
        st_.visitor.Failed(full, "encrypted");
      } else if (sized && size <= st_.lim.nestedInMemory) {
        // small enough to hold: then it can be read at any offset,
        // as 7z, ISO 9660 and disk images need
        std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
        std::size_t got = 0;
        long long n = 1;
        while (got < data.size() && (n = stream.Pull(data.data() + got, data.size() - got)) > 0)
          got += static_cast<std::size_t>(n);
        if (n < 0) {
          st_.visitor.Failed(full, st_.abort.empty() ? stream.Error() : st_.abort);
        } else {
          data.resize(got);
          MemSource mem(data);
          Container(mem, full, depth + 1);
        }
      } else {
        Streamed(stream, full, depth + 1);
      }
      return stream.Fatal() ? "archive not readable: " + stream.Error() : std::string();
    }

    if (!st_.visitor.Wants(stored)) return {};
    Member m;
    m.name = full;
    m.stored = stored;
    m.size = size;
    m.mtime.tv_sec = archive_entry_mtime(e);
    m.mtime.tv_nsec = archive_entry_mtime_nsec(e);
    StreamSource src(stream, size, st_.lim.maxMemberReach);
    if (archive_entry_is_encrypted(e))
      m.unreadable = "encrypted";
    else if (!sized)
      m.unreadable = "size not recorded in the archive";
    else
      m.source = &src;
    if (!st_.visitor.OnMember(m)) st_.stopped = true;
    return stream.Fatal() ? "archive not readable: " + stream.Error() : std::string();
  }

  Outcome Fat(const Source& src, const std::string& name, int depth, std::string& why) {
    auto visit = [&](const FatFile& f) {
      if (!CountMember()) return false;
      const std::string full = name + ":" + f.path;
      // an entry the image cannot give: a line of its own, for a folder
      // whatever the names chosen (it may hold any)
      const bool lost = !f.unreadable.empty();
      if (!lost && ArchiveName(f.path)) {
        if (MayNest(full, depth)) Container(*f.source, full, depth + 1);
        return st_.Going();
      }
      if (!(lost && f.folder) && !st_.visitor.Wants(f.path)) return true;
      Member m;
      m.name = full;
      m.stored = f.path;
      m.size = f.size;
      m.mtime = f.mtime;
      m.source = f.source;
      m.unreadable = f.unreadable;
      if (!st_.visitor.OnMember(m)) st_.stopped = true;
      return st_.Going();
    };
    switch (WalkFatImage(src, visit, why)) {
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
  WalkState st(limits, visitor);
  ArchiveWalk walk(st);
  walk.Container(src, name, 1);
  return !st.stopped;
}

}  // namespace scout
