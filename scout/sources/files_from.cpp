/*
 * Splits a byte stream into names at one end byte, carrying a partial name across 64 KiB reads;
 * the first failure ends the read, leaving names already appended in the caller's vector.
 */
#include "scout/sources/files_from.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "scout/base/unique_fd.h"

namespace scout {

namespace {

Problem Unread(const std::string& file, std::string why) {
  return {file, {}, std::move(why), Problem::Of::Entry};
}

}  // namespace

std::optional<Problem> ReadNameList(const std::string& file, bool nulSeparated,
                                    std::vector<std::string>& names) {
  // Holds only a descriptor opened here; standard input is borrowed through fd and never handed to
  // it.
  UniqueFd owned;
  int fd = STDIN_FILENO;
  if (file != "-") {
    owned = UniqueFd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (owned.Get() < 0) return Unread(file, std::strerror(errno));
    fd = owned.Get();
  }
  const char end = nulSeparated ? '\0' : '\n';
  std::string name;
  std::size_t line = 1;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Unread(file, std::strerror(errno));
    if (n == 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] != end) {
        // Tested before the byte is added: a name of 4096 bytes passes, its 4097th byte is
        // refused.
        if (name.size() == kLongestListedName)
          return Unread(file, "name " + std::to_string(line) + " is longer than " +
                                  std::to_string(kLongestListedName) + " bytes");
        name += buf[i];
        continue;
      }
      if (!name.empty()) names.push_back(std::move(name));
      name.clear();
      // Empty lines count too, so the number in the message matches the list.
      ++line;
    }
  }
  if (!name.empty()) names.push_back(std::move(name));  // the last, without its end
  return std::nullopt;
}

}  // namespace scout
