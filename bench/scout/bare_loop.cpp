// The yardstick for the checker's speed: walks a tree with nftw and
// opens, reads 4 KiB of and closes each regular file, one after the
// other, and nothing else.
//   scout_bare_loop DIR        prints the files read
#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

#include <cstdio>

namespace {

constexpr std::size_t kReadBytes = 4096;
constexpr int kOpenFolders = 64;
long gFiles = 0;
unsigned long gBytes = 0;

int Visit(const char* path, const struct stat*, int type, struct FTW*) {
  if (type != FTW_F) return 0;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[kReadBytes];
  const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
  if (n > 0) gBytes += static_cast<unsigned long>(n);
  ::close(fd);
  ++gFiles;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: scout_bare_loop DIR\n");
    return 2;
  }
  if (::nftw(argv[1], Visit, kOpenFolders, FTW_PHYS) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  std::printf("%ld files, %lu bytes\n", gFiles, gBytes);
  return 0;
}
