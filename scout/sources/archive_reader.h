// Reads the members of archives and disk images without writing them
// anywhere.  Each member is offered as a Source that pulls the member's
// bytes out of the archive only as far as they are read; what is not read
// is skipped.  Archives inside archives are walked in turn, within limits
// that keep memory and work bounded whatever the archive holds.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "scout/base/source.h"
#include "scout/sources/problem.h"

namespace scout {

struct ArchiveLimits {
  int maxDepth = 4;  // the archive the walk met is depth 1
  // entries in one archive, nested ones included; each listed one is a
  // row held until its folder is sorted, so this bounds memory too
  std::uint64_t maxMembers = 16384;
  std::uint64_t maxArchives = 1024;        // archives inside one archive, at any depth
  std::uint64_t maxExpanded = 1ull << 30;  // bytes decompressed for one archive
  // how far into a member a read may go: a member's own decoder (an LZMA
  // one in a ZIP) may hold as much as it has decompressed
  std::uint64_t maxMemberReach = 16ull << 20;
  std::uint64_t nestedInMemory = 8ull << 20;  // nested archives up to this size are held in memory
};

// A member's bytes; Error() tells why a read failed (a damaged archive,
// a limit reached).
class MemberSource : public Source {
 public:
  virtual const std::string& Error() const = 0;
};

struct Member {
  std::string
      name;  // "GAMES.ZIP:SETUP/INSTALL.EXE": the archives, then the path stored in the last
  std::string stored;  // the path as stored, raw bytes: shown, never used as a path
  std::uint64_t size = 0;
  timespec mtime{};
  const MemberSource* source = nullptr;  // valid during the visit; null when unreadable
  std::string unreadable;                // why the member cannot be read ("encrypted")
};

// What a walk of an archive yields, in its order: members (one that
// cannot be read is a member all the same, with why), and archives met,
// nested ones too, each of which ends in Opened() or in a Problem of an
// archive: its path the archive WalkArchive was given, its member the
// path of the nested one inside it ("INNER.ZIP", "INNER.ZIP:DEEP.ZIP").
class ArchiveVisitor : public ProblemSink {
 public:
  // Is a member with this stored path to be looked at?
  virtual bool Wants(std::string_view stored) = 0;
  // Returns false to stop the walk.
  virtual bool OnMember(const Member& m) = 0;
  virtual void Opened(const std::string& name) = 0;
};

// Names of archive and image files: .ZIP .LZH .LHA .ARJ .RAR .7Z .CAB .ISO
// .TAR (also .TAR.GZ .TGZ .TAR.BZ2 .TBZ .TBZ2 .TAR.XZ .TXZ) .IMG .IMA .DSK
// .VFD, in any case.
bool ArchiveName(std::string_view name);
// ... of those, the disk images: .IMG .IMA .DSK .VFD.
bool ImageName(std::string_view name);

// Walks the archive or image `src`, listed as `name`.  Returns false when
// the visitor asked to stop.
bool WalkArchive(const Source& src, const std::string& name, const ArchiveLimits& limits,
                 ArchiveVisitor& visitor);

inline constexpr std::string_view kFormatNotSupported = "archive format not supported";

}  // namespace scout
