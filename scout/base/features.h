// What this build of the checker can read: archives need libarchive and
// disk images The Sleuth Kit's headers, each found (or not) when the build
// was configured.  Without them the checker still lists files on disk.
#pragma once

namespace scout {

inline constexpr bool kHaveArchives = PAKSCOUT_HAVE_ARCHIVES != 0;
inline constexpr bool kHaveDiskImages = PAKSCOUT_HAVE_DISK_IMAGES != 0;
inline constexpr bool kHaveJson = PAKSCOUT_HAVE_JSON != 0;

// What the user is told when a build lacks one of them.
inline constexpr const char* kNoArchiveSupport =
    "/Z: this pakscout was built without archive support; install libarchive and liblzma "
    "(Debian: libarchive-dev liblzma-dev) and build it again";
inline constexpr const char* kNoJsonSupport =
    "--json: this pakscout was built without JSON support; install nlohmann's JSON library "
    "(Debian: nlohmann-json3-dev) and build it again";
inline constexpr const char* kNoDiskImageSupport =
    "built without disk image support; install The Sleuth Kit (Debian: libtsk-dev) and build "
    "again";

}  // namespace scout
