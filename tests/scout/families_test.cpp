// Every packer family's proofs: each sample a family names gets, from the
// whole checker, the verdict the family says it must.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "scout/detect/family.h"
#include "scout/report/listing.h"
#include "tests/scout/samples.h"

namespace {

namespace fs = std::filesystem;
using scout::Family;

const fs::path kSamples = fs::path(REAL_DOS_SAMPLES).parent_path();
constexpr std::string_view kGenerated = "generated/";

TEST(Families, EachHasRulesAndProofsAndComesOnce) {
  std::map<scout::Packer, int> seen;
  for (const Family* f : scout::DosFamilies()) {
    SCOPED_TRACE(std::string(scout::PackerName(f->packer)));
    EXPECT_NE(f->packer, scout::Packer::None);
    EXPECT_FALSE(f->rules.empty());
    EXPECT_FALSE(f->proofs.empty()) << "a family with no sample that proves it";
    EXPECT_EQ(++seen[f->packer], 1);
    for (const scout::Signature& rule : f->rules) {
      SCOPED_TRACE(rule.pattern);
      EXPECT_EQ(rule.packer, scout::Packer::None) << "the family gives the packer";
      EXPECT_NO_THROW(scout::Pattern{rule.pattern});
    }
  }
}

TEST(Families, EveryProofGetsItsVerdict) {
  sample::TempDir generatedDir;
  for (const sample::Case& c : sample::CompressedCases())
    sample::WriteFile(generatedDir / c.file, c.bytes);
  int real = 0, generated = 0, missing = 0;
  for (const Family* f : scout::DosFamilies()) {
    for (const scout::Proof& proof : f->proofs) {
      const std::string_view name = proof.sample;
      SCOPED_TRACE(std::string(scout::PackerName(f->packer)) + ": " + proof.sample);
      fs::path file;
      if (name.starts_with(kGenerated)) {
        file = generatedDir.Path() / name.substr(kGenerated.size());
        ASSERT_TRUE(fs::exists(file)) << "no generated sample of that name";
        ++generated;
      } else {
        file = kSamples / name;
        if (!fs::exists(file)) {
          ++missing;
          continue;
        }
        ++real;
      }
      const scout::Row row = scout::Examine(AT_FDCWD, file.string(), file.filename().string());
      EXPECT_EQ(scout::Describe(row.verdict), proof.verdict);
      EXPECT_EQ(row.verdict.packer, f->packer);
    }
  }
  std::cout << "[ proofs   ] " << real << " real, " << generated << " generated\n";
  if (missing > 0)
    GTEST_SKIP() << missing
                 << " real proofs not checked: " << sample::NoRealSamples(kSamples.string());
}

}  // namespace
