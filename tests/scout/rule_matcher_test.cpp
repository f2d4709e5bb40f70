// The one-pass matcher finds what searching for each rule alone finds:
// the same rules, at the same first accepted offset, in table order.
#include "scout/detect/rule_matcher.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "scout/detect/signatures.h"

namespace {

using scout::Anchor;
using scout::Image;
using scout::MatchRule;
using scout::RuleHit;
using scout::Target;

// Each rule tried on its own at every offset of its window, in order, as
// Image::At reads the bytes.
std::vector<RuleHit> OneByOne(std::span<const MatchRule> rules, const Image& img, Target target) {
  std::vector<RuleHit> hits;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const MatchRule& r = rules[i];
    if (!scout::TargetFits(r.target, target)) continue;
    const std::int64_t base = scout::AnchorBase(r.anchor, img);
    if (base < 0) continue;
    const scout::Pattern pattern(r.pattern);
    for (std::int64_t at = base + r.offset; at <= base + r.offset + r.search; ++at) {
      if (pattern.MatchAt(img, at) && (r.hook == nullptr || !r.hook(img, at).reject)) {
        hits.push_back({i, at});
        break;
      }
    }
  }
  return hits;
}

std::string Describe(const std::vector<RuleHit>& hits) {
  std::string s;
  for (const RuleHit& h : hits) s += std::to_string(h.rule) + "@" + std::to_string(h.at) + " ";
  return s;
}

// A hook that turns down every match at an even offset, and answers
// with the offset.
scout::VersionInfo OddOnly(const Image&, std::int64_t at) {
  return {std::to_string(at), "", at % 2 == 0};
}

// Rules that share first bytes and windows, look back from the entry
// point, start with any byte, follow a jump, and are turned down by a hook.
const MatchRule kRules[] = {
    {Target::DosExe, Anchor::Header, 0, 600, "'AB'"},
    {Target::AnyDos, Anchor::Entry, -40, 300, "'AB' ?? 'D'"},
    {Target::DosExe, Anchor::Entry, 0, 0, "'A'"},
    {Target::DosExe, Anchor::Entry, -8, 0, "'AB'"},
    {Target::AnyDos, Anchor::Entry, 0, 500, "'AB'", OddOnly},
    {Target::DosExe, Anchor::Overlay, 0, 20, "'AB'"},
    {Target::DosExe, Anchor::Overlay, 2, 0, "?? 'A'"},
    {Target::AnyDos, Anchor::Image, 0, 700, "?? 'BA'"},
    {Target::DosExe, Anchor::Header, 0, 4000, "EB J8 'AB'"},
    {Target::DosCom, Anchor::Header, 0, 900, "'ABAB'", OddOnly},
    // short windows, told apart in one pass: shared by rules of other
    // first bytes, one of any first byte, one a hook turns down, one as
    // long as the pass goes
    {Target::AnyDos, Anchor::Entry, -6, 30, "'AB' 'D'"},
    {Target::AnyDos, Anchor::Entry, -6, 30, "'DA'"},
    {Target::DosExe, Anchor::Entry, -6, 30, "'BA'", OddOnly},
    {Target::DosExe, Anchor::Image, 3, 40, "'BD'"},
    {Target::DosExe, Anchor::Image, 3, 40, "?? 'B'"},
    {Target::AnyDos, Anchor::Header, 1, 63, "'DD'"},
};

// Bytes made mostly of the rules' letters, so that they match often.
std::vector<std::uint8_t> Letters(std::mt19937& rng, std::size_t n) {
  static constexpr std::uint8_t kAlphabet[] = {'A', 'B', 'D', 0xEB, 0x02, 0x00};
  std::vector<std::uint8_t> b(n);
  for (auto& c : b) c = kAlphabet[rng() % sizeof kAlphabet];
  return b;
}

// The hits of rules with a hook hand back what the hook answered there.
void ExpectAnswers(const std::vector<RuleHit>& hits,
                   const std::vector<scout::VersionInfo>& answers) {
  for (const RuleHit& h : hits) {
    if (kRules[h.rule].hook == nullptr) {
      EXPECT_EQ(h.answer, -1) << h.rule;
    } else {
      ASSERT_GE(h.answer, 0) << h.rule;
      ASSERT_LT(static_cast<std::size_t>(h.answer), answers.size());
      EXPECT_EQ(answers[static_cast<std::size_t>(h.answer)].version, std::to_string(h.at));
    }
  }
}

TEST(RuleMatcher, FindsWhatEachRuleFindsAlone) {
  const scout::RuleMatcher matcher(kRules);
  std::mt19937 rng(20);
  for (int round = 0; round < 3000; ++round) {
    // a file of up to 3000 bytes of which the head, a window and a tail
    // were read: apart, touching or overlapping
    const std::vector<std::uint8_t> file = Letters(rng, 64 + rng() % 3000);
    const std::size_t size = file.size();
    const std::size_t headLen = rng() % size, winStart = rng() % size,
                      winLen = rng() % (size - winStart), tailStart = rng() % size;
    // the window's copy differs where it overlaps the others: the matcher
    // must take each offset from where Image::At takes it
    std::vector<std::uint8_t> other = file;
    for (std::size_t i = 0; i < other.size(); i += 1 + rng() % 8) other[i] = 'A';
    Image img;
    img.head = std::span(file).first(headLen);
    img.win = std::span(other).subspan(winStart, winLen);
    img.winStart = winStart;
    if (rng() % 4 != 0) img.tail = std::span(file).subspan(tailStart, rng() % (size - tailStart));
    img.tailStart = tailStart;
    img.entry = winStart + (winLen > 0 ? rng() % winLen : 0);
    img.image = rng() % size;
    img.fileSize = size;
    for (const Target target : {Target::DosExe, Target::DosCom}) {
      SCOPED_TRACE("round " + std::to_string(round));
      std::vector<RuleHit> got;
      std::vector<scout::VersionInfo> answers;
      matcher.Match(img, target, got, &answers);
      EXPECT_EQ(Describe(got), Describe(OneByOne(kRules, img, target)));
      ExpectAnswers(got, answers);
    }
  }
}

}  // namespace
