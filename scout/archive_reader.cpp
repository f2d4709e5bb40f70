#include "archive_reader.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "fat_image.h"
#include "iso_census.h"

namespace scout {

namespace {

constexpr std::size_t kChunk = 64 * 1024;    // most bytes asked of a member at a time
constexpr std::size_t kMinPull = 4096;       // least, so that little more than a read needs is decompressed
constexpr std::size_t kInputBlock = 4096;    // bytes of an archive handed to libarchive at a time
constexpr std::size_t kWindow = 128 * 1024;  // recent bytes of a member kept for reads a little behind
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

    bool going() const { return !stopped && abort.empty(); }
};

// Pulls the current entry's bytes out of a libarchive handle, counting
// them against the limit of bytes decompressed.
class EntryStream {
public:
    EntryStream(archive* a, WalkState& st) : a_(a), st_(st) {}

    // Bytes read, 0 at the end of the entry, -1 on an error.
    long long pull(std::uint8_t* buf, std::size_t n) {
        if (!error_.empty()) return -1;
        if (!st_.abort.empty()) {
            error_ = st_.abort;
            return -1;
        }
        const std::uint64_t left = st_.lim.max_expanded - std::min(st_.expanded, st_.lim.max_expanded);
        if (left == 0) {
            st_.abort = "expands to more than " + std::to_string(st_.lim.max_expanded / kMiB) + " MiB";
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

    const std::string& error() const { return error_; }
    bool fatal() const { return fatal_; }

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
    StreamSource(EntryStream& in, std::uint64_t size, std::uint64_t reach) : in_(in), size_(size), reach_(reach) {}

    std::uint64_t size() const override { return size_; }
    const std::string& error() const override { return error_.empty() ? in_.error() : error_; }

    long long read(std::uint64_t off, std::span<std::uint8_t> out) const override {
        if (off >= size_ || out.empty()) return 0;
        const std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - off));
        std::size_t done = 0;
        while (done < len) {
            const std::uint64_t cur = off + done;
            if (cur < head_.size()) {
                done += copy(head_, cur, out.subspan(done, len - done));
            } else if (cur >= win_start_ && cur < pos_) {
                done += copy(window_, cur - win_start_, out.subspan(done, len - done));
            } else if (cur < pos_) {
                error_ = "read behind what a member stream keeps";
                return -1;
            } else if (ended_) {
                break;
            } else if (cur >= reach_) {
                error_ = "read beyond the first " + std::to_string(reach_ / kMiB) + " MiB of a member";
                return -1;
            } else if (cur > pos_ + kWindow) {
                if (!skip_towards(cur - kWindow)) {
                    if (!error().empty()) return -1;
                    break;
                }
            } else if (!pull_more(off + len - pos_)) {
                if (!error().empty()) return -1;
                break;
            }
        }
        return static_cast<long long>(done);
    }

private:
    static std::size_t copy(const std::vector<std::uint8_t>& from, std::uint64_t at, std::span<std::uint8_t> to) {
        const std::size_t n = std::min<std::size_t>(to.size(), from.size() - static_cast<std::size_t>(at));
        std::memcpy(to.data(), from.data() + at, n);
        return n;
    }

    // The first bytes are kept whichever way they were pulled.
    void keep_head(const std::uint8_t* data, std::size_t n) const {
        if (pos_ >= kHeadBytes) return;
        const std::size_t take = std::min<std::size_t>(kHeadBytes - static_cast<std::size_t>(pos_), n);
        head_.insert(head_.end(), data, data + take);
    }

    // Decompresses towards `target` and keeps nothing of it (bar the head).
    bool skip_towards(std::uint64_t target) const {
        scratch_.resize(kChunk);
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>({kChunk, target - pos_, size_ - pos_}));
        const long long n = want == 0 ? 0 : in_.pull(scratch_.data(), want);
        if (n <= 0) {
            ended_ = true;
            return false;
        }
        keep_head(scratch_.data(), static_cast<std::size_t>(n));
        pos_ += static_cast<std::uint64_t>(n);
        window_.clear();
        win_start_ = pos_;
        return true;
    }

    // Pulls the next bytes, at least `need` of them where the member has
    // them (within kChunk).
    bool pull_more(std::uint64_t need) const {
        const std::uint64_t ask = std::clamp<std::uint64_t>(need, kMinPull, kChunk);
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(ask, size_ - pos_));
        const std::size_t old = window_.size();
        window_.resize(old + want);
        const long long n = want == 0 ? 0 : in_.pull(window_.data() + old, want);
        if (n <= 0) {
            window_.resize(old);
            ended_ = true;
            return false;
        }
        window_.resize(old + static_cast<std::size_t>(n));
        keep_head(window_.data() + old, static_cast<std::size_t>(n));
        pos_ += static_cast<std::uint64_t>(n);
        if (window_.size() > kWindow) {
            const std::size_t drop = window_.size() - kWindow;
            window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(drop));
            win_start_ += drop;
        }
        return true;
    }

    EntryStream& in_;
    std::uint64_t size_;
    std::uint64_t reach_;
    mutable std::vector<std::uint8_t> head_;    // bytes [0, head_.size())
    mutable std::vector<std::uint8_t> window_;  // bytes [win_start_, pos_)
    mutable std::vector<std::uint8_t> scratch_;  // what is skipped passes through here
    mutable std::uint64_t win_start_ = 0;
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

la_ssize_t input_read(archive* a, void* data, const void** out) {
    auto* in = static_cast<Input*>(data);
    *out = in->buf.data();
    long long n;
    if (in->src) {
        n = in->src->read(in->off, in->buf);
        if (n > 0) in->off += static_cast<std::uint64_t>(n);
    } else {
        n = in->stream->pull(in->buf.data(), in->buf.size());
    }
    if (n < 0) {
        archive_set_error(a, EIO, "%s", in->stream ? in->stream->error().c_str() : "read error");
        return -1;
    }
    return static_cast<la_ssize_t>(n);
}

la_int64_t input_skip(archive*, void* data, la_int64_t request) {
    auto* in = static_cast<Input*>(data);
    const std::uint64_t size = in->src->size();
    if (request <= 0 || in->off >= size) return 0;
    const std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(request), size - in->off);
    in->off += n;
    return static_cast<la_int64_t>(n);
}

la_int64_t input_seek(archive*, void* data, la_int64_t offset, int whence) {
    auto* in = static_cast<Input*>(data);
    const auto size = static_cast<la_int64_t>(in->src->size());
    la_int64_t base = 0;
    if (whence == SEEK_CUR) base = static_cast<la_int64_t>(in->off);
    else if (whence == SEEK_END) base = size;
    else if (whence != SEEK_SET) return ARCHIVE_FATAL;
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
std::uint64_t zip_directory_span(const Source& src) {
    constexpr std::size_t kTail = 16 * 1024, kEnd = 22, kLocator = 20;
    const std::uint64_t size = src.size();
    const std::size_t tail = static_cast<std::size_t>(std::min<std::uint64_t>(kTail, size));
    std::vector<std::uint8_t> b(tail);
    if (tail < kEnd || src.read(size - tail, b) != static_cast<long long>(tail)) return 0;
    auto le32 = [&](std::size_t i) {
        return std::uint32_t{b[i]} | std::uint32_t{b[i + 1]} << 8 | std::uint32_t{b[i + 2]} << 16 | std::uint32_t{b[i + 3]} << 24;
    };
    for (std::size_t i = tail - kEnd + 1; i-- > 0;) {
        if (b[i] != 'P' || b[i + 1] != 'K' || b[i + 2] != 5 || b[i + 3] != 6) continue;
        const std::uint64_t end_at = size - tail + i;
        if (i >= kLocator && b[i - kLocator] == 'P' && b[i - kLocator + 1] == 'K' && b[i - kLocator + 2] == 6 &&
            b[i - kLocator + 3] == 7) {
            // ZIP64: the directory may start anywhere before
            std::uint8_t rec[56];
            const std::uint64_t rec_at = std::uint64_t{le32(i - kLocator + 8)} | std::uint64_t{le32(i - kLocator + 12)} << 32;
            if (rec_at >= end_at || src.read(rec_at, rec) != sizeof rec) return end_at;
            std::uint64_t start = 0;
            for (int k = 7; k >= 0; --k) start = start << 8 | rec[48 + k];
            return start < end_at ? end_at - start : end_at;
        }
        return le32(i + 12);
    }
    return 0;
}

// The formats asked for, and no others: mtree, for one, would open files
// on this machine that the archive names.  Decompression filters must run
// inside libarchive, never as outside programs.
archive* new_reader(bool zip_directory) {
    archive* a = archive_read_new();
    if (!a) return nullptr;
    // by its directory, a ZIP's damage shows; in the order of the local
    // headers, memory does not grow with the number of members
    if (zip_directory) archive_read_support_format_zip_seekable(a);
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
    const bool in_process = archive_read_support_filter_gzip(a) == ARCHIVE_OK &&
                            archive_read_support_filter_bzip2(a) == ARCHIVE_OK &&
                            archive_read_support_filter_xz(a) == ARCHIVE_OK;
    if (!in_process) {
        archive_read_free(a);
        return nullptr;
    }
    return a;
}

bool ends_with_nocase(std::string_view s, std::string_view suffix) {
    if (s.size() < suffix.size()) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(s[s.size() - suffix.size() + i])) != suffix[i]) return false;
    return true;
}

bool image_name(std::string_view name) {
    for (std::string_view ext : {".IMG", ".IMA", ".DSK", ".VFD"})
        if (ends_with_nocase(name, ext)) return true;
    return false;
}

enum class Outcome { Opened, NotRecognized, Failed };

class ArchiveWalk {
public:
    explicit ArchiveWalk(WalkState& st) : st_(st) {}

    // An archive or image that can be read at any offset.
    void container(const Source& src, const std::string& name, int depth) {
        // ARJ: neither libarchive nor another library on hand reads it
        std::uint8_t magic[2] = {};
        if (src.read(0, magic) == 2 && magic[0] == 0x60 && magic[1] == 0xEA) {
            st_.visitor.failed(name, std::string(kFormatNotSupported));
            return;
        }
        // an ISO 9660 image is counted first: libarchive would hold all
        // of a folder's entries before offering the first
        const std::uint64_t room = st_.lim.max_members - std::min(st_.members, st_.lim.max_members);
        if (iso_entries(src, room) > room) {
            if (st_.abort.empty()) st_.abort = "more than " + std::to_string(st_.lim.max_members) + " members";
            report(name, Outcome::Failed, st_.abort);
            return;
        }
        Input in;
        in.src = &src;
        std::string why;
        Outcome o = libarchive(in, name, depth, why);
        if (o == Outcome::NotRecognized) o = fat(src, name, depth, why);
        report(name, o, why);
    }

    // An archive inside another, read as the outer one's stream.
    void streamed(EntryStream& stream, const std::string& name, int depth) {
        Input in;
        in.stream = &stream;
        std::string why;
        Outcome o = libarchive(in, name, depth, why);
        if (o == Outcome::NotRecognized && image_name(name)) {
            o = Outcome::Failed;
            why = "disk image larger than " + std::to_string(st_.lim.nested_in_memory / kMiB) +
                  " MiB inside an archive: not opened";
        }
        report(name, o, why);
    }

private:
    void report(const std::string& name, Outcome o, std::string why) {
        if (!st_.abort.empty()) {
            o = Outcome::Failed;
            why = st_.abort;
        }
        if (o == Outcome::Opened) st_.visitor.opened(name);
        else if (o == Outcome::NotRecognized) st_.visitor.failed(name, std::string(kFormatNotSupported));
        else st_.visitor.failed(name, why);
    }

    // Counts an entry against the limit; false once it is reached.
    bool count_member() {
        if (++st_.members <= st_.lim.max_members) return true;
        if (st_.abort.empty()) st_.abort = "more than " + std::to_string(st_.lim.max_members) + " members";
        return false;
    }

    // May an archive inside be opened?  Reports it when not.
    bool may_nest(const std::string& name, int depth) {
        if (depth >= st_.lim.max_depth) {
            st_.visitor.failed(name, "archives nested deeper than " + std::to_string(st_.lim.max_depth));
            return false;
        }
        if (++st_.nested > st_.lim.max_archives) {
            if (st_.abort.empty()) st_.abort = "more than " + std::to_string(st_.lim.max_archives) + " archives inside";
            return false;
        }
        return true;
    }

    Outcome libarchive(Input& in, const std::string& name, int depth, std::string& why) {
        constexpr std::uint64_t kMaxZipDirectory = 8 * kMiB;
        const bool by_directory = in.src && zip_directory_span(*in.src) <= kMaxZipDirectory;
        archive* a = new_reader(by_directory);
        if (!a) {
            why = std::string(kFormatNotSupported);
            return Outcome::Failed;
        }
        archive_read_set_callback_data(a, &in);
        archive_read_set_read_callback(a, input_read);
        if (in.src) {
            archive_read_set_skip_callback(a, input_skip);
            archive_read_set_seek_callback(a, input_seek);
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
        while (st_.going()) {
            const int r = archive_read_next_header(a, &e);
            if (r == ARCHIVE_EOF) break;
            if (r == ARCHIVE_FATAL || r == ARCHIVE_RETRY) {
                const char* msg = archive_error_string(a);
                why = std::string("archive not readable: ") + (msg ? msg : "unreadable entry");
                out = Outcome::Failed;
                break;
            }
            if (!count_member()) break;
            if (r == ARCHIVE_FAILED) continue;  // this entry is lost, the next may be good
            if (archive_entry_filetype(e) != AE_IFREG || archive_entry_hardlink(e)) continue;
            std::string fatal = entry(a, e, name, depth);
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
    std::string entry(archive* a, archive_entry* e, const std::string& name, int depth) {
        const char* p = archive_entry_pathname(e);
        if (!p) p = archive_entry_pathname_utf8(e);
        const std::string stored = p ? p : "?";
        const std::string full = name + ":" + stored;
        const bool sized = archive_entry_size_is_set(e) != 0 && archive_entry_size(e) >= 0;
        const std::uint64_t size = sized ? static_cast<std::uint64_t>(archive_entry_size(e)) : 0;
        EntryStream stream(a, st_);

        if (archive_name(stored)) {
            if (!may_nest(full, depth)) return {};
            if (archive_entry_is_encrypted(e)) {
                st_.visitor.failed(full, "encrypted");
            } else if (sized && size <= st_.lim.nested_in_memory) {
                // small enough to hold: then it can be read at any offset,
                // as 7z, ISO 9660 and disk images need
                std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
                std::size_t got = 0;
                long long n = 1;
                while (got < data.size() && (n = stream.pull(data.data() + got, data.size() - got)) > 0)
                    got += static_cast<std::size_t>(n);
                if (n < 0) {
                    st_.visitor.failed(full, st_.abort.empty() ? stream.error() : st_.abort);
                } else {
                    data.resize(got);
                    MemSource mem(data);
                    container(mem, full, depth + 1);
                }
            } else {
                streamed(stream, full, depth + 1);
            }
            return stream.fatal() ? "archive not readable: " + stream.error() : std::string();
        }

        if (!st_.visitor.wants(stored)) return {};
        Member m;
        m.name = full;
        m.stored = stored;
        m.size = size;
        m.mtime.tv_sec = archive_entry_mtime(e);
        m.mtime.tv_nsec = archive_entry_mtime_nsec(e);
        StreamSource src(stream, size, st_.lim.max_member_reach);
        if (archive_entry_is_encrypted(e)) m.unreadable = "encrypted";
        else if (!sized) m.unreadable = "size not recorded in the archive";
        else m.source = &src;
        if (!st_.visitor.on_member(m)) st_.stopped = true;
        return stream.fatal() ? "archive not readable: " + stream.error() : std::string();
    }

    Outcome fat(const Source& src, const std::string& name, int depth, std::string& why) {
        auto visit = [&](const FatFile& f) {
            if (!count_member()) return false;
            const std::string full = name + ":" + f.path;
            if (archive_name(f.path)) {
                if (may_nest(full, depth)) container(*f.source, full, depth + 1);
                return st_.going();
            }
            if (!st_.visitor.wants(f.path)) return true;
            Member m;
            m.name = full;
            m.stored = f.path;
            m.size = f.size;
            m.mtime = f.mtime;
            m.source = f.source;
            if (!st_.visitor.on_member(m)) st_.stopped = true;
            return st_.going();
        };
        switch (walk_fat_image(src, visit, why)) {
            case FatResult::Done: return Outcome::Opened;
            case FatResult::Stopped: return st_.going() ? Outcome::Opened : Outcome::Failed;
            case FatResult::NotFat: return Outcome::NotRecognized;
            case FatResult::Damaged: return Outcome::Failed;
        }
        return Outcome::Failed;
    }

    WalkState& st_;
};

}  // namespace

bool archive_name(std::string_view name) {
    for (std::string_view ext : {".ZIP", ".LZH", ".LHA", ".ARJ", ".RAR", ".7Z", ".CAB", ".ISO", ".TAR", ".TAR.GZ",
                                 ".TGZ", ".TAR.BZ2", ".TBZ", ".TBZ2", ".TAR.XZ", ".TXZ"})
        if (ends_with_nocase(name, ext)) return true;
    return image_name(name);
}

bool walk_archive(const Source& src, const std::string& name, const ArchiveLimits& limits, ArchiveVisitor& visitor) {
    WalkState st(limits, visitor);
    ArchiveWalk walk(st);
    walk.container(src, name, 1);
    return !st.stopped;
}

}  // namespace scout
