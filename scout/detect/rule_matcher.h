// One matcher for every rule of a table, compiled once.  The rules fixed
// at one place are told apart by the byte there (first-byte dispatch);
// the searching rules are grouped by the byte they start with, and each
// group scans the union of its windows once (memchr), trying every rule
// of the group where the byte occurs.  For each rule it yields the first
// offset where the rule matches and its hook accepts, as searching for
// that rule alone would.  (One 16-byte vector scan testing every first
// byte at once cost more: the windows are short and memchr is fast.)
// The rules that share one short window (a few dozen bytes: the marks
// at the start of an image) are told apart in one pass over it instead,
// a 16-byte compare for all their first bytes at once: there a memchr
// call and its set-up for each first byte cost more than the pass.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "scout/detect/signatures.h"

namespace scout {

// What the matcher needs of a rule (a family's Signature, an SfxMark).
struct MatchRule {
  Target target = Target::DosExe;
  Anchor anchor = Anchor::Header;
  int offset = 0;
  int search = 0;  // 0: at offset; N: anywhere in [offset, offset+N]
  const char* pattern = "";
  VersionHook hook = nullptr;  // a match it rejects is no match
};

struct RuleHit {
  std::size_t rule;  // index in the table
  std::int64_t at;   // file offset of the match
  // where the rule's hook ran: its answer, in Match's `answers` (-1:
  // none kept); the hook is not asked twice
  std::int32_t answer = -1;
};

// Does a rule written for `rule` images apply to an image of kind `image`?
bool TargetFits(Target rule, Target image);

// Where an anchor's offsets count from in this image; -1 when the image
// has no such place (no bytes after an EXE's image).
std::int64_t AnchorBase(Anchor a, const Image& img);

class RuleMatcher {
 public:
  explicit RuleMatcher(std::span<const MatchRule> rules);

  // Every rule for `target` that matches, in table order; with
  // `answers`, what the hooks of those that have one answered.
  void Match(const Image& img, Target target, std::vector<RuleHit>& hits,
             std::vector<VersionInfo>* answers = nullptr) const;

 private:
  using RuleList = std::vector<std::uint16_t>;  // indices in table order
  // Lists of rules by the byte they start with; most bytes share the
  // empty list.
  class ByLead {
   public:
    void Add(std::size_t byte, std::uint16_t rule);
    const RuleList& operator[](std::size_t byte) const { return lists_[index_[byte]]; }

   private:
    std::array<std::uint16_t, 256> index_{};
    std::vector<RuleList> lists_ = std::vector<RuleList>(1);
  };
  // Rules that sit at one place.
  struct Probe {
    Anchor anchor;
    int offset;
    ByLead byLead;
  };
  // Searching rules that start with the same byte (-1: any byte): one
  // scan of their windows finds the places all of them may match at.
  // The bytes the rules' prefixes go on with, where every rule's prefix
  // has two bytes or more: a place where the first byte is followed by
  // none of them is passed over without trying each rule (most places
  // that hold a first byte in code or text are such).
  struct Seconds {
    bool apply = true;
    std::array<std::uint64_t, 4> bits{};
    void Add(std::span<const std::uint8_t> prefix);
    // false: no rule can match where `bytes` (Image::At's from a place
    // on) start
    bool May(std::span<const std::uint8_t> bytes) const {
      return !apply || bytes.size() < 2 || ((bits[bytes[1] >> 6] >> (bytes[1] & 63)) & 1) != 0;
    }
  };
  struct LeadGroup {
    int lead;
    RuleList slots;  // places in ForTarget::searchers
    Seconds seconds{};
  };
  // Searching rules with the same short window, by the byte they start
  // with: one pass over the window finds the places any may start at.
  struct ShortScan {
    Anchor anchor;
    int offset;
    int search;
    ByLead byLead;           // places in ForTarget::searchers
    std::uint16_t some = 0;  // one of them: its window is every one's
    std::size_t count = 0;
    std::array<std::uint8_t, 8> leads{};  // the first bytes, told apart at once
    std::size_t leadCount = 0;
    bool anyLead = false;  // too many first bytes, or any byte: every place is tried
    Seconds seconds{};
  };
  // What one kind of image is matched with.
  struct ForTarget {
    std::vector<Probe> probes;
    RuleList searchers;  // rules that search a window
    std::vector<LeadGroup> groups;
    std::vector<ShortScan> shortScans;
  };
  struct Window {
    std::int64_t from, to;  // first and last offset a match may start at
  };
  static constexpr std::size_t kMostSearchers = 32;
  using Windows = std::array<Window, kMostSearchers>;
  using Answers = std::vector<VersionInfo>*;
  // What the searchers found: the first offset each matches at (-1: none
  // yet) and its hook's answer there; left uninitialised past the
  // searchers there are.
  struct Finds {
    std::array<std::int64_t, kMostSearchers> at;
    std::array<std::int32_t, kMostSearchers> answer;
    Answers answers;
  };
  static constexpr std::int32_t kRejected = -2;

  // The longest window told apart in one pass (its places fit a 64-bit mask).
  static constexpr int kShortSearch = 63;

  void AddProbe(ForTarget& t, std::uint16_t rule, int lead);
  void AddSearcher(ForTarget& t, std::uint16_t rule, int lead);
  static void AddShort(ShortScan& s, std::uint16_t slot, int lead);
  // kRejected, or the answer's place in `answers` (-1: none kept)
  std::int32_t Accepted(std::size_t rule, const Image& img, std::int64_t at, Answers answers) const;
  void MatchProbes(const ForTarget& t, const Image& img, std::vector<RuleHit>& hits,
                   Answers answers) const;
  void MatchWindows(const ForTarget& t, const Image& img, std::vector<RuleHit>& hits,
                    Answers answers) const;
  void ScanGroup(const LeadGroup& g, const ForTarget& t, const Image& img, const Windows& windows,
                 Finds& finds) const;
  void ScanShort(const ShortScan& s, const ForTarget& t, const Image& img, const Windows& windows,
                 Finds& finds) const;
  // Tries the rule in searcher `slot` at `at`, where `bytes` (what
  // Image::At gives from `at` on) start with its first byte.
  std::int32_t TrySlot(const ForTarget& t, std::uint16_t slot, const Image& img, std::int64_t at,
                       std::span<const std::uint8_t> bytes, Answers answers) const;

  std::vector<MatchRule> rules_;
  std::vector<Pattern> patterns_;
  std::array<ForTarget, kTargetCount> targets_;
};

}  // namespace scout
