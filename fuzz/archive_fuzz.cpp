// libFuzzer entry for walking archives and disk images.  The input is an
// archive (any format, FAT images too) held in memory; every member it
// yields is analysed.  Each member must get a verdict that describes
// itself, and each archive end as opened or failed with a reason.  The
// input is walked by several readers at once, as links to one archive in
// a folder would be: what they hold together is the process's memory,
// which the fuzzer's limit on it judges.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "scout/detect/analyser.h"
#include "scout/sources/archive_reader.h"

namespace {

class Check final : public scout::ArchiveVisitor {
 public:
  bool Wants(std::string_view) override { return true; }
  bool OnMember(const scout::Member& m) override {
    if (m.name.empty()) std::abort();
    if (!m.source) return !m.unreadable.empty() || (std::abort(), false);
    scout::AnalyseOptions ao;
    ao.exeName = scout::NameIsExe(m.stored);
    ao.comName = scout::NameIsCom(m.stored);
    const scout::Verdict v = scout::Analyse(*m.source, ao);
    if (scout::Describe(v).empty()) std::abort();
    // a member whose read failed says why
    if (v.kind == scout::Kind::Unreadable && m.source->Error().empty() && v.detail.empty())
      std::abort();
    return true;
  }
  void Opened(const std::string& name) override {
    if (name.empty()) std::abort();
    ++ends;
  }
  void OnProblem(const scout::Problem& p) override {
    if (p.path.empty() || p.reason.empty() || p.of != scout::Problem::Of::Archive) std::abort();
    ++ends;
  }
  int ends = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr int kReaders = 4;
  scout::MemSource src(std::span<const std::uint8_t>(data, size));
  // smaller limits than the checker's, so that each input ends quickly
  scout::ArchiveLimits lim;
  lim.maxExpanded = 16u << 20;
  lim.maxMembers = 4096;
  lim.maxArchives = 64;
  std::vector<Check> checks(kReaders);
  std::vector<std::thread> readers;
  for (int i = 1; i < kReaders; ++i)
    readers.emplace_back([&, i] { scout::WalkArchive(src, "FUZZ.ZIP", lim, checks[i]); });
  scout::WalkArchive(src, "FUZZ.ZIP", lim, checks[0]);
  for (auto& t : readers) t.join();
  for (const Check& c : checks)
    if (c.ends < 1 || c.ends != checks[0].ends) std::abort();  // every reader sees the same
  return 0;
}
