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

bool ReadAll(int fd, std::vector<std::uint8_t>& out, std::string& why) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    why = Why(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    why = "not a regular file";
    return false;
  }
  if (st.st_size > kLargestInput) {
    why = "larger than a DOS program and its overlay can be";
    return false;
  }
  out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = Why(errno);
      return false;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return true;
}

bool WriteAll(int fd, const std::vector<std::uint8_t>& data) {
  std::size_t put = 0;
  while (put < data.size()) {
    const ssize_t n = ::write(fd, data.data() + put, data.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    put += static_cast<std::size_t>(n);
  }
  return true;
}

// Opens (making it when missing) one folder below `at`, never through a
// symbolic link.
UniqueFd OpenFolder(int at, const std::string& name) {
  if (::mkdirat(at, name.c_str(), 0777) != 0 && errno != EEXIST) return UniqueFd();
  return UniqueFd(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The folder and the ones above it that are missing, as mkdir -p makes
// them; false, with errno, when one cannot be made.
bool MakeFolders(const std::string& path) {
  for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string prefix = path.substr(0, end);
    if (!prefix.empty() && ::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return false;
    if (end == std::string::npos) return true;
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

std::string UnpackOutput::Write(int dirfd, const std::string& openPath, const std::string& name) {
  const std::string shown = folder_ + "/" + name;
  if (Climbs(name) || Parts(name).empty()) return "not unpacked: the name would leave " + folder_;

  std::vector<std::uint8_t> bytes;
  {
    const UniqueFd in(
        ::openat(dirfd, openPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    std::string why;
    if (!in.Valid()) return "not unpacked: " + Why(errno);
    if (!ReadAll(in.Get(), bytes, why)) return "not unpacked: " + why;
  }
  const unpack::Result r = unpack::Unpack(bytes);
  switch (r.outcome) {
    case unpack::Outcome::Unpacked:
      break;
    case unpack::Outcome::NotPacked:
      return "not unpacked: no unpacker here for this packer";
    case unpack::Outcome::Unsupported:
    case unpack::Outcome::Corrupt:
      return "not unpacked: " + r.reason;
  }

  // The folders down to the file's, each opened without following links.
  UniqueFd at(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!at.Valid() && errno == ENOENT && !MakeFolders(folder_))
    return "not unpacked: " + EscapeName(folder_) + ": " + Why(errno);
  if (!at.Valid()) at = UniqueFd(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!at.Valid()) return "not unpacked: " + EscapeName(folder_) + ": " + Why(errno);
  const std::vector<std::string> parts = Parts(name);
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    UniqueFd next = OpenFolder(at.Get(), parts[i]);
    if (!next.Valid()) return "not unpacked: " + parts[i] + ": " + Why(errno);
    at = std::move(next);
  }
  const std::string& file = parts.back();

  // Written whole as a file with no name, then linked to its name: the
  // link fails rather than replace what is there, and an interrupted run
  // leaves nothing.  Where the file system has no unnamed files, a
  // temporary name stands in.
  {
    const UniqueFd out(::openat(at.Get(), ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666));
    if (out.Valid()) {
      if (!WriteAll(out.Get(), r.program) || ::fsync(out.Get()) != 0) {
        return "not unpacked: " + Why(errno);
      }
      const std::string self = "/proc/self/fd/" + std::to_string(out.Get());
      if (::linkat(AT_FDCWD, self.c_str(), at.Get(), file.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return Said(shown, r.note);
      }
      if (errno == EEXIST) return "not unpacked: " + shown + " exists";
      if (errno != ENOENT) return "not unpacked: " + Why(errno);
    }
  }
  const std::string temp = "." + file + "." + std::to_string(::getpid()) + "." +
                           std::to_string(serial_.fetch_add(1)) + ".part";
  {
    const UniqueFd out(::openat(at.Get(), temp.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!out.Valid()) return "not unpacked: " + Why(errno);
    if (!WriteAll(out.Get(), r.program) || ::fsync(out.Get()) != 0) {
      const int e = errno;
      ::unlinkat(at.Get(), temp.c_str(), 0);
      return "not unpacked: " + Why(e);
    }
  }
  if (::linkat(at.Get(), temp.c_str(), at.Get(), file.c_str(), 0) != 0) {
    const int e = errno;
    ::unlinkat(at.Get(), temp.c_str(), 0);
    if (e == EEXIST) return "not unpacked: " + shown + " exists";
    return "not unpacked: " + Why(e);
  }
  ::unlinkat(at.Get(), temp.c_str(), 0);
  return Said(shown, r.note);
}

}  // namespace scout
