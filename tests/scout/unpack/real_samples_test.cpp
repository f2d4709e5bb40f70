// Every packed real sample of the families undone here
// (../shared/samples/real-dos*, LABELS.tsv) comes back as a program the
// checker's own analyser calls plain, of the kind and a size that fit.
#include <gtest/gtest.h>

#include <optional>
#include <regex>

#include "scout/detect/analyser.h"
#include "scout/unpack/dos_exe.h"
#include "scout/unpack/unpack.h"
#include "tests/scout/samples.h"
#include "tests/scout/unpack/sample_files.h"

namespace {

using namespace unpack_test;
using scout::unpack::Outcome;

struct Sample {
  fs::path file;
  std::string label;
  friend void PrintTo(const Sample& s, std::ostream* os) { *os << s.label; }
};

std::vector<Sample> Samples() {
  static const std::regex kFamilies("^(PKLITE|LZEXE|EXEPACK|DIET|aPACK|WWPACK)");
  std::vector<Sample> out;
  for (const char* dir : {"real-dos", "real-dos-2"}) {
    for (const auto& row : ReadTable(kSamples / dir / "LABELS.tsv")) {
      if (row.size() >= 5 && std::regex_search(row[4], kFamilies)) {
        out.push_back({kSamples / dir / row[0], row[4]});
      }
    }
  }
  if (out.empty()) out.push_back({});
  return out;
}

// Forms the samples hold that are left alone: what comes back, and why.
struct Exception {
  Outcome outcome;
  const char* why;
};
std::optional<Exception> ExceptionFor(const std::string& label) {
  if (label.rfind("PKLITE 1.20", 0) == 0) {
    return Exception{Outcome::Unsupported, "PKWARE's private build has a stream of its own"};
  }
  // (the one with its mark altered is 3.05 too: its stub is 3.05's)
  if (label.rfind("WWPACK 3.05", 0) == 0 || label == "WWPACK 3.0x (signature altered)") {
    return Exception{Outcome::Unsupported, "3.05 hides its decoder behind the debug interrupts"};
  }
  return std::nullopt;
}

class UnpackReal : public testing::TestWithParam<Sample> {};

TEST_P(UnpackReal, IsPlainAfterUnpacking) {
  const Sample& s = GetParam();
  if (s.file.empty()) GTEST_SKIP() << sample::NoRealSamples((kSamples / "real-dos").string());
  const auto packed = ReadFile(s.file);
  const auto r = scout::unpack::Unpack(packed);
  if (const auto e = ExceptionFor(s.label)) {
    EXPECT_EQ(r.outcome, e->outcome) << e->why;
    EXPECT_TRUE(r.program.empty());
    return;
  }
  ASSERT_EQ(r.outcome, Outcome::Unpacked) << s.label << ": " << r.reason;
  EXPECT_EQ(s.label.rfind(r.family, 0), 0U) << r.family;

  scout::MemSource src(r.program);
  scout::AnalyseOptions opt;
  opt.comName = r.com;
  opt.exeName = !r.com;
  const scout::Verdict v = scout::Analyse(src, opt);
  EXPECT_EQ(v.kind, r.com ? scout::Kind::DosCom : scout::Kind::DosExe) << scout::Describe(v);
  EXPECT_FALSE(v.Compressed()) << scout::Describe(v);

  // An LZ stream with one flag bit per literal grows incompressible data
  // by an eighth at most, and the decoder adds less than a KiB: what
  // comes back is at least that much of the packed image, and within
  // what DOS can load.
  std::size_t packedImage = packed.size();
  if (const auto h = scout::unpack::ReadExeHeader(packed)) {
    packedImage = h->imageEnd - h->imageStart;
  }
  std::size_t image = r.program.size();
  if (!r.com) {
    const auto h = scout::unpack::ReadExeHeader(r.program);
    ASSERT_TRUE(h);
    image = h->imageEnd - h->imageStart;
  }
  EXPECT_GE(image * 9 / 8 + 1024, packedImage);
  EXPECT_LE(image, r.com ? std::size_t{0xFF00} : scout::unpack::kMaxImage);
}

std::string SampleName(const testing::TestParamInfo<Sample>& info) {
  std::string name = info.param.file.empty() ? "none" : info.param.file.filename().string();
  const auto cut = name.rfind("__");
  if (cut != std::string::npos) name = name.substr(cut + 2);
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name + "_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Samples, UnpackReal, testing::ValuesIn(Samples()), SampleName);

}  // namespace
