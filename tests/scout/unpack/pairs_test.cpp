// Each packed file of ../shared/samples/unpack-pairs against the program
// it was packed from: load image, relocation set, entry point, stack and
// allocation.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>

#include "scout/unpack/unpack.h"
#include "tests/scout/samples.h"
#include "tests/scout/unpack/sample_files.h"

namespace {

using namespace unpack_test;
using scout::unpack::Outcome;

struct Pair {
  std::string packed, original, packer;
  friend void PrintTo(const Pair& p, std::ostream* os) { *os << p.packer; }
};

std::vector<Pair> Pairs() {
  std::vector<Pair> out;
  for (const auto& row : ReadTable(kSamples / "unpack-pairs" / "PAIRS.tsv")) {
    if (row.size() >= 3) out.push_back({row[0], row[1], row[2]});
  }
  if (out.empty()) out.push_back({});  // one case that skips
  return out;
}

class UnpackPair : public testing::TestWithParam<Pair> {};

TEST_P(UnpackPair, GivesBackTheOriginal) {
  const Pair& pair = GetParam();
  if (pair.packed.empty())
    GTEST_SKIP() << sample::NoRealSamples((kSamples / "unpack-pairs").string());
  const fs::path dir = kSamples / "unpack-pairs";
  const auto packed = ReadFile(dir / pair.packed);
  const auto r = scout::unpack::Unpack(packed);
  ASSERT_EQ(r.outcome, Outcome::Unpacked) << r.reason;
  EXPECT_EQ(pair.packer.rfind(r.family, 0), 0U) << r.family << " for " << pair.packer;
  EXPECT_NE(pair.packer.find(r.version), std::string::npos) << r.version << " for " << pair.packer;
  ASSERT_FALSE(r.com);

  Program got, want;
  ASSERT_TRUE(ParseExe(r.program, got));
  ASSERT_TRUE(ParseExe(ReadFile(dir / pair.original), want));
  if (r.family == "EXEPACK") {
    // The packer keeps the image's length in paragraphs only: the last
    // one comes back padded with zeros.
    ASSERT_EQ(got.image.size(), (want.image.size() + 15) / 16 * 16);
    EXPECT_TRUE(std::all_of(got.image.begin() + static_cast<std::ptrdiff_t>(want.image.size()),
                            got.image.end(), [](std::uint8_t b) { return b == 0; }));
    got.image.resize(want.image.size());
  }
  EXPECT_TRUE(got.image == want.image);
  EXPECT_EQ(got.relocations, want.relocations);
  EXPECT_EQ(got.cs, want.cs);
  EXPECT_EQ(got.ip, want.ip);
  EXPECT_EQ(got.ss, want.ss);
  EXPECT_EQ(got.sp, want.sp);
  if (r.note.find("minimum allocation estimated") != std::string::npos) {
    // Extra compression keeps no copy of the original header: the
    // estimate must at least let the program run.
    EXPECT_GE(got.minAlloc, want.minAlloc);
  } else {
    EXPECT_EQ(got.minAlloc, want.minAlloc);
    EXPECT_EQ(got.maxAlloc, want.maxAlloc);
  }
}

std::string PairName(const testing::TestParamInfo<Pair>& info) {
  std::string name = info.param.packed.empty() ? "none" : info.param.packed;
  const auto cut = name.rfind("__");
  if (cut != std::string::npos) name = name.substr(cut + 2);
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name + "_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Samples, UnpackPair, testing::ValuesIn(Pairs()), PairName);

}  // namespace
