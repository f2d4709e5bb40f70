#include "scout/detect/head_cache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

namespace {

// The file's bytes, counting what reaches it; fails every read when told.
class CountingSource final : public scout::Source {
 public:
  explicit CountingSource(std::span<const std::uint8_t> data) : mem_(data) {}
  std::uint64_t Size() const override { return mem_.Size(); }
  long long Read(std::uint64_t off, std::span<std::uint8_t> out) const override {
    ++reads;
    firstAsked = off;
    return fail ? -1 : mem_.Read(off, out);
  }
  mutable int reads = 0;
  mutable std::uint64_t firstAsked = 0;
  bool fail = false;

 private:
  scout::MemSource mem_;
};

std::vector<std::uint8_t> Bytes(std::size_t n) {
  std::vector<std::uint8_t> b(n);
  std::iota(b.begin(), b.end(), std::uint8_t{1});
  return b;
}

// Each read gives the file's bytes; only what lies past the head reaches
// the file, and from the head's end on.
TEST(HeadCachedSource, ReadsTheFileOnlyPastTheHead) {
  struct Case {
    std::size_t fileSize, headSize;
    std::uint64_t off;
    std::size_t len;
    int fileReads;
  };
  const Case cases[] = {
      {100, 40, 0, 40, 0},   // the head itself
      {100, 40, 10, 20, 0},  // inside it
      {100, 40, 30, 30, 1},  // across its end
      {100, 40, 40, 10, 1},  // just past it
      {100, 40, 90, 50, 1},  // short at the end of the file
      {100, 40, 200, 4, 1},  // past the end of the file
      {30, 30, 10, 50, 0},   // the head is the whole file
      {30, 30, 30, 5, 0},    // nothing past a whole-file head
      {100, 0, 0, 10, 1},    // no head
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "file " << c.fileSize << " head " << c.headSize << " read "
                                    << c.off << "+" << c.len);
    const auto file = Bytes(c.fileSize);
    CountingSource src(file);
    const scout::HeadCachedSource cached(src, std::span(file).first(c.headSize));
    std::vector<std::uint8_t> want(c.len, 0xEE), got(c.len, 0xEE);
    const long long n = scout::MemSource(file).Read(c.off, want);
    EXPECT_EQ(cached.Read(c.off, got), n);
    EXPECT_EQ(got, want);
    EXPECT_EQ(src.reads, c.fileReads);
    if (src.reads != 0 && c.headSize > c.off) {
      EXPECT_EQ(src.firstAsked, c.headSize);
    }
  }
}

TEST(HeadCachedSource, AReadErrorPastTheHeadIsOne) {
  const auto file = Bytes(100);
  CountingSource src(file);
  src.fail = true;
  const scout::HeadCachedSource cached(src, std::span(file).first(40));
  std::vector<std::uint8_t> out(30);
  EXPECT_EQ(cached.Read(0, out), 30);
  EXPECT_EQ(cached.Read(20, out), -1);
  EXPECT_EQ(cached.Read(60, out), -1);
}

}  // namespace
