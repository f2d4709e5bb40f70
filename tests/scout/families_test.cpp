// Every packer family's proofs, DOS and PE: each sample a family names
// gets, from the whole checker, the verdict the family says it must.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "scout/detect/family.h"
#include "scout/detect/pe_family.h"
#include "scout/report/listing.h"
#include "tests/scout/pe_samples.h"
#include "tests/scout/samples.h"

namespace {

namespace fs = std::filesystem;
using scout::Family;
using scout::PeFamily;

const fs::path kSamples = fs::path(REAL_DOS_SAMPLES).parent_path();
constexpr std::string_view kGenerated = "generated/";
constexpr std::size_t kSectionNameBytes = 8;  // the section table's name field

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

TEST(Families, EachPeFamilyHasRulesAndProofsAndComesOnce) {
  std::map<scout::Packer, int> seen;
  for (const PeFamily* f : scout::PeFamilies()) {
    SCOPED_TRACE(std::string(scout::PackerName(f->packer)));
    EXPECT_NE(f->packer, scout::Packer::None);
    EXPECT_FALSE(f->rules.empty());
    EXPECT_FALSE(f->proofs.empty()) << "a family with no sample that proves it";
    EXPECT_EQ(++seen[f->packer], 1);
    for (const scout::PeRule& rule : f->rules) {
      SCOPED_TRACE(rule.pattern);
      if (scout::LooksAtCode(rule.where))
        EXPECT_NO_THROW(scout::Pattern{rule.pattern});
      else  // a longer name is never in the table
        EXPECT_LE(std::string_view(rule.pattern).size(), kSectionNameBytes);
    }
  }
}

// The generated samples the proofs may name, written into one folder.
void WriteGenerated(const fs::path& dir) {
  for (const sample::Case& c : sample::CompressedCases()) sample::WriteFile(dir / c.file, c.bytes);
  for (const sample::PeCase& c : sample::PePackerCases()) {
    ASSERT_FALSE(fs::exists(dir / c.file)) << c.file << ": two generated samples of that name";
    sample::WriteFile(dir / c.file, c.bytes);
  }
}

struct ProofCount {
  int real = 0, generated = 0, missing = 0;
};

// Checks one family's proofs; a real sample that is not here is counted
// as missing.
void CheckProofs(scout::Packer packer, std::span<const scout::Proof> proofs,
                 const fs::path& generatedDir, ProofCount& count) {
  for (const scout::Proof& proof : proofs) {
    const std::string_view name = proof.sample;
    SCOPED_TRACE(std::string(scout::PackerName(packer)) + ": " + proof.sample);
    fs::path file;
    if (name.starts_with(kGenerated)) {
      file = generatedDir / name.substr(kGenerated.size());
      ASSERT_TRUE(fs::exists(file)) << "no generated sample of that name";
      ++count.generated;
    } else {
      file = kSamples / name;
      if (!fs::exists(file)) {
        ++count.missing;
        continue;
      }
      ++count.real;
    }
    const scout::Row row = scout::Examine(AT_FDCWD, file.string(), file.filename().string());
    EXPECT_EQ(scout::Describe(row.verdict), proof.verdict);
    EXPECT_EQ(row.verdict.packer, packer);
  }
}

TEST(Families, EveryProofGetsItsVerdict) {
  sample::TempDir generatedDir;
  WriteGenerated(generatedDir.Path());
  ProofCount count;
  for (const Family* f : scout::DosFamilies())
    CheckProofs(f->packer, f->proofs, generatedDir.Path(), count);
  for (const PeFamily* f : scout::PeFamilies())
    CheckProofs(f->packer, f->proofs, generatedDir.Path(), count);
  std::cout << "[ proofs   ] " << count.real << " real, " << count.generated << " generated\n";
  if (count.missing > 0)
    GTEST_SKIP() << count.missing
                 << " real proofs not checked: " << sample::NoRealSamples(kSamples.string());
}

}  // namespace
