#include "scout/report/unpack_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <vector>

#include "scout/base/escape.h"
#include "scout/base/unique_fd.h"
#include "scout/unpack/unpack.h"

namespace scout {

namespace {

// A DOS program and its overlay; anything larger is not one.
constexpr off_t kLargestInput = off_t{64} << 20;

std::vector<std::string> Parts(const std::string& path) {
  std::vector<std::string> parts;
  std::stringstream s(path);
  std::string part;
  while (std::getline(s, part, '/')) {
    if (!part.empty() && part != ".") parts.push_back(part);
  }
  return parts;
}

bool Climbs(const std::string& path) {
  if (path.empty() || path[0] == '/') return true;
  for (const std::string& p : Parts(path)) {
    if (p == "..") return true;
  }
  return false;
}

std::string Why(int e) { return std::strerror(e); }

Failure ReadAll(int fd, std::vector<std::uint8_t>& out) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Why(errno);
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (st.st_size > kLargestInput) return "larger than a DOS program and its overlay can be";
  out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Why(errno);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return std::nullopt;
}

// Writes the whole of `data` and waits until it is on the disk.
Failure WriteWhole(int fd, const std::vector<std::uint8_t>& data) {
  std::size_t put = 0;
  while (put < data.size()) {
    const ssize_t n = ::write(fd, data.data() + put, data.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Why(errno);
    put += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return Why(errno);
  return std::nullopt;
}

// Opens (making it when missing) one folder below `at`, never through a
// symbolic link.
Failure OpenFolder(UniqueFd& at, const std::string& name) {
  if (::mkdirat(at.Get(), name.c_str(), 0777) != 0 && errno != EEXIST)
    return name + ": " + Why(errno);
  UniqueFd next(::openat(at.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!next.Valid()) return name + ": " + Why(errno);
  at = std::move(next);
  return std::nullopt;
}

// The folder and the ones above it that are missing, as mkdir -p makes
// them.
Failure MakeFolders(const std::string& path) {
  for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string prefix = path.substr(0, end);
    if (!prefix.empty() && ::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST)
      return EscapeName(path) + ": " + Why(errno);
    if (end == std::string::npos) return std::nullopt;
  }
}

std::string Said(const std::string& shown, const std::string& note) {
  std::string said = "unpacked to " + shown;
  if (!note.empty()) said += " (" + note + ")";
  return said;
}

}  // namespace

std::string UnpackName(const std::string& path, const std::string& name) {
  if (!Climbs(path)) return path;
  if (!Climbs(name) && Parts(name).size() == 1) return name;
  return "";
}

// The unpacked program of the file openPath (relative to dirfd).
Failure UnpackOutput::Unpacked(int dirfd, const std::string& openPath, unpack::Result& r) {
  std::vector<std::uint8_t> bytes;
  {
    const UniqueFd in(
        ::openat(dirfd, openPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!in.Valid()) return Why(errno);
    if (Failure f = ReadAll(in.Get(), bytes)) return f;
  }
  r = unpack::Unpack(bytes);
  switch (r.outcome) {
    case unpack::Outcome::Unpacked:
      break;
    case unpack::Outcome::NotPacked:
      return "no unpacker here for this packer";
    case unpack::Outcome::Unsupported:
    case unpack::Outcome::Corrupt:
      return r.reason;
  }
  return std::nullopt;
}

// The folders down to the file's, each below the folder opened without
// following links.
Failure UnpackOutput::OpenFolders(const std::vector<std::string>& parts, UniqueFd& at) const {
  at = UniqueFd(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!at.Valid() && errno == ENOENT)
    if (Failure f = MakeFolders(folder_)) return f;
  if (!at.Valid()) at = UniqueFd(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!at.Valid()) return EscapeName(folder_) + ": " + Why(errno);
  for (std::size_t i = 0; i + 1 < parts.size(); ++i)
    if (Failure f = OpenFolder(at, parts[i])) return f;
  return std::nullopt;
}

// Written whole as a file with no name, then linked to its name: the link
// fails rather than replace what is there, and an interrupted run leaves
// nothing.  Where the file system has no unnamed files, a temporary name
// stands in.
Failure UnpackOutput::Place(const UniqueFd& at, const std::string& file, const std::string& shown,
                            const std::vector<std::uint8_t>& program) {
  if (const UniqueFd out(::openat(at.Get(), ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666));
      out.Valid()) {
    if (Failure f = WriteWhole(out.Get(), program)) return f;
    const std::string self = "/proc/self/fd/" + std::to_string(out.Get());
    if (::linkat(AT_FDCWD, self.c_str(), at.Get(), file.c_str(), AT_SYMLINK_FOLLOW) == 0)
      return std::nullopt;
    if (errno == EEXIST) return shown + " exists";
    if (errno != ENOENT) return Why(errno);
  }
  const std::string temp = "." + file + "." + std::to_string(::getpid()) + "." +
                           std::to_string(serial_.fetch_add(1)) + ".part";
  {
    const UniqueFd out(::openat(at.Get(), temp.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!out.Valid()) return Why(errno);
    if (Failure f = WriteWhole(out.Get(), program)) {
      ::unlinkat(at.Get(), temp.c_str(), 0);
      return f;
    }
  }
  const int linked = ::linkat(at.Get(), temp.c_str(), at.Get(), file.c_str(), 0);
  const int e = errno;
  ::unlinkat(at.Get(), temp.c_str(), 0);
  if (linked == 0) return std::nullopt;
  if (e == EEXIST) return shown + " exists";
  return Why(e);
}

std::string UnpackOutput::Write(int dirfd, const std::string& openPath, const std::string& name) {
  const std::string shown = folder_ + "/" + name;
  const std::vector<std::string> parts = Parts(name);
  if (Climbs(name) || parts.empty()) return "not unpacked: the name would leave " + folder_;
  unpack::Result r;
  UniqueFd at;
  Failure f = Unpacked(dirfd, openPath, r);
  if (!f) f = OpenFolders(parts, at);
  if (!f) f = Place(at, parts.back(), shown, r.program);
  return f ? "not unpacked: " + *f : Said(shown, r.note);
}

}  // namespace scout
