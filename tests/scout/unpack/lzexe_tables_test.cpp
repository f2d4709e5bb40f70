// LZEXE 0.91's relocation table is read from where the decoder reads it,
// in both forms of the decoder: a table read a byte off parses as well
// when it starts with a one-byte step, with every entry moved.
#include <gtest/gtest.h>

#include "scout/unpack/unpack.h"
#include "tests/scout/unpack/fixtures.h"
#include "tests/scout/unpack/sample_files.h"

namespace {

using namespace unpack_test;
using scout::unpack::Outcome;
using scout::unpack::Relocation;

TEST(UnpackLzexeTable, EntriesAsTheDecoderPatchesThem) {
  struct Case {
    const char* what;
    Bytes table;
    std::vector<Relocation> want;
  };
  const Case cases[] = {
      {"byte steps", {0x01, 0x05, 0x00, 0x01, 0x00}, {{0x0000, 0x0001}, {0x0000, 0x0006}}},
      {"a word step", {0x00, 0x34, 0x12, 0x00, 0x01, 0x00}, {{0x0123, 0x0004}}},
      {"a segment step", {0x00, 0x00, 0x00, 0x03, 0x00, 0x01, 0x00}, {{0x0FFF, 0x0003}}},
  };
  for (const bool english : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (english ? ", 0.91e" : ", 0.91"));
      const auto r = scout::unpack::Unpack(Lzexe(kAb, c.table, english));
      ASSERT_EQ(r.outcome, Outcome::Unpacked) << r.reason;
      EXPECT_EQ(r.version, english ? "0.91e" : "0.91");
      Program p;
      ASSERT_TRUE(ParseExe(r.program, p));
      EXPECT_EQ(p.relocations, c.want);
    }
  }
}

}  // namespace
