// /X: writes the unpacked form of a packed DOS program into a folder of
// its own, safely: never over an existing file (the input included),
// never outside the folder, and never a half file (written under a
// temporary name, linked into place when complete).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "scout/base/unique_fd.h"
#include "scout/report/failure.h"
#include "scout/unpack/unpack.h"

namespace scout {

// The folder /X writes into when none is named.
inline constexpr const char* kDefaultUnpackFolder = "UNPACKED";

class UnpackOutput {
 public:
  explicit UnpackOutput(std::string folder) : folder_(std::move(folder)) {}

  // Unpacks the file openPath (relative to dirfd) and writes it as
  // FOLDER/name; `name` is a relative path, its folders made as needed.
  // Returns what the listing says: "unpacked to FOLDER/NAME" or "not
  // unpacked: why".  Safe to call from several threads at once.
  std::string Write(int dirfd, const std::string& openPath, const std::string& name);

 private:
  static Failure Unpacked(int dirfd, const std::string& openPath, unpack::Result& r);
  Failure OpenFolders(const std::vector<std::string>& parts, UniqueFd& at) const;
  Failure Place(const UniqueFd& at, const std::string& file, const std::string& shown,
                const std::vector<std::uint8_t>& program);

  std::string folder_;
  std::atomic<unsigned> serial_{0};
};

// The name an output takes for a file listed as `path` (its own name
// `name`): the listed path when it is relative and stays below the
// folder, else the file's own name.  Empty when neither can be used.
std::string UnpackName(const std::string& path, const std::string& name);

}  // namespace scout
