// libFuzzer entry for walking archives and disk images.  The input is an
// archive (any format, FAT images too) held in memory; every member it
// yields is analysed.  Each member must get a verdict that describes
// itself, and each archive end as opened or failed with a reason.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "scout/archive_reader.h"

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
  void Failed(const std::string& name, const std::string& why) override {
    if (name.empty() || why.empty()) std::abort();
    ++ends;
  }
  int ends = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  scout::MemSource src(std::span<const std::uint8_t>(data, size));
  // smaller limits than the checker's, so that each input ends quickly
  scout::ArchiveLimits lim;
  lim.maxExpanded = 16u << 20;
  lim.maxMembers = 4096;
  lim.maxArchives = 64;
  Check check;
  scout::WalkArchive(src, "FUZZ.ZIP", lim, check);
  if (check.ends < 1) std::abort();  // the outermost archive always ends one way
  return 0;
}
