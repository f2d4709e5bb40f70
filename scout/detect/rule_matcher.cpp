/*
 * Compiles a table of byte-pattern rules into per-target lookup structures, then runs them over
 * the parts of an image that were read. The constructor sends a rule with no search range to a
 * probe, one with a short range to a shared short scan, and the rest to groups by first byte.
 * Match runs the probes first, then lets both kinds of scan fill one Finds record indexed by
 * searcher slot. Candidates that survive the cheap byte tests end in Accepted, which applies the
 * full pattern and then the hook. Matching changes no member state; results go into the caller's
 * vectors.
 */
#include "scout/detect/rule_matcher.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace scout {

namespace {

// The byte values a rule may start with: its lead, or every one.
template <typename Add>
void ForEachStart(int lead, Add add) {
  if (lead >= 0) {
    add(static_cast<std::size_t>(lead));
    return;
  }
  for (std::size_t b = 0; b < 256; ++b) add(b);
}

// Calls `run(start, bytes, length)` for the bytes read in file offsets
// [from, to], in order, each offset from the buffer Image::At takes it
// from (the head first, then the entry window, then the tail): `bytes`
// are what At gives from `start` on, as far as that buffer goes, and the
// first `length` of them lie in [from, to].
template <typename Run>
void ForEachRun(const Image& img, std::uint64_t from, std::uint64_t to, Run run) {
  const std::uint64_t headEnd = img.head.size(), winEnd = img.winStart + img.win.size(),
                      tailEnd = img.tailStart + img.tail.size();
  // Offsets must come out in ascending order, because the scans keep the first accepted offset as
  // the rule's answer.
  for (std::uint64_t off = from; off <= to;) {
    std::span<const std::uint8_t> bytes;
    std::uint64_t start = 0, end = 0;
    if (off < headEnd) {
      bytes = img.head, end = headEnd;
    } else if (off >= img.winStart && off < winEnd) {
      bytes = img.win, start = img.winStart, end = winEnd;
    } else if (off >= img.tailStart && off < tailEnd) {
      bytes = img.tail, start = img.tailStart, end = tailEnd;
      // The entry window outranks the tail where they overlap, so a tail run stops where the
      // window begins. With a tail from 1000 and a window from 1500, the run from 1000 ends at
      // 1500 and the next one reads the window.
      if (!img.win.empty() && img.winStart > off) end = std::min(end, img.winStart);
    } else {  // not read: on to the next bytes that were
      // The maximum stands for nothing further to read: it lies beyond `to`, so the loop ends.
      std::uint64_t next = std::numeric_limits<std::uint64_t>::max();
      if (!img.win.empty() && img.winStart > off) next = img.winStart;
      if (!img.tail.empty() && img.tailStart > off) next = std::min(next, img.tailStart);
      off = next;
      continue;
    }
    // Only the start of a match is bound by `to`. The span handed on still reaches to `end`, so a
    // pattern starting at the last offset can be compared past it.
    const std::uint64_t stop = std::min(end, to + 1);
    run(off,
        bytes.subspan(static_cast<std::size_t>(off - start), static_cast<std::size_t>(end - off)),
        static_cast<std::size_t>(stop - off));
    off = stop;
  }
}

// Calls `found(i)` for every index i of `bytes` that holds `lead` (any
// index for -1), in order, until it returns false.
template <typename Found>
void ForEachByte(std::span<const std::uint8_t> bytes, int lead, Found found) {
  if (lead < 0) {
    for (std::size_t i = 0; i < bytes.size(); ++i)
      if (!found(i)) return;
    return;
  }
  const std::uint8_t* const begin = bytes.data();
  const std::uint8_t* const end = begin + bytes.size();
  for (const std::uint8_t* p = begin; p < end; ++p) {
    // The search resumes at p, which the loop has moved one past the previous find, so overlapping
    // candidates are still seen. A null result means the lead does not occur again.
    p = static_cast<const std::uint8_t*>(std::memchr(p, lead, static_cast<std::size_t>(end - p)));
    if (p == nullptr || !found(static_cast<std::size_t>(p - begin))) return;
  }
}

// The low `n` bits (n <= 64).
std::uint64_t LowBits(std::size_t n) {
  // Shifting a 64-bit value by 64 is undefined, so the full mask is a case of its own. For n = 5
  // the result is 32 - 1, or 0x1F.
  return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
}

// Bit k set where the first `length` (64 at most) of `bytes` hold one of
// `leads`.
std::uint64_t LeadMask(std::span<const std::uint8_t> bytes, std::size_t length,
                       std::span<const std::uint8_t> leads) {
  const std::uint64_t inWindow = LowBits(length);
#if defined(__SSE2__)
  // from a copy where fewer than 64 bytes follow: the compares read 64
  std::array<std::uint8_t, 64> room;
  const std::uint8_t* from = bytes.data();
  // The part of `room` past the copied bytes stays uninitialised. Whatever it happens to match is
  // cut off by `inWindow`, since `length` never exceeds the bytes there are.
  if (bytes.size() < 64) {
    std::memcpy(room.data(), bytes.data(), bytes.size());
    from = room.data();
  }
  std::uint64_t mask = 0;
  for (std::size_t c = 0; c < length; c += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + c));
    __m128i hit = _mm_setzero_si128();
    for (const std::uint8_t lead : leads)
      hit = _mm_or_si128(hit, _mm_cmpeq_epi8(chunk, _mm_set1_epi8(static_cast<char>(lead))));
    // Going through 16 unsigned bits before widening keeps a set top bit from spreading into the
    // upper places. A hit at byte 3 of the chunk at c = 16 sets bit 19.
    mask |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(hit))} << c;
  }
  return mask & inWindow;
#else
  std::uint64_t mask = 0;
  for (std::size_t k = 0; k < length; ++k)
    if (std::find(leads.begin(), leads.end(), bytes[k]) != leads.end())
      mask |= std::uint64_t{1} << k;
  return mask & inWindow;
#endif
}

// Whether `bytes` start with `prefix`, whose first byte (the group's
// lead, where memchr stopped) they are known to have.
bool StartsWithPastLead(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> prefix) {
  // The caller must have checked that `bytes` is at least as long as `prefix`. An empty prefix,
  // from a pattern that opens with a wildcard or jump, passes here and is left to the full match.
  for (std::size_t k = 1; k < prefix.size(); ++k)
    if (bytes[k] != prefix[k]) return false;
  return true;
}

}  // namespace

bool TargetFits(Target rule, Target image) {
  // The widening goes one way: an AnyDos rule covers EXE and COM images, but a rule for DosExe
  // does not fit an image given as AnyDos.
  return rule == image ||
         (rule == Target::AnyDos && (image == Target::DosExe || image == Target::DosCom));
}

std::int64_t AnchorBase(Anchor a, const Image& img) {
  switch (a) {
    case Anchor::Header:
      return 0;
    case Anchor::Entry:
      return static_cast<std::int64_t>(img.entry);
    case Anchor::Image:
      return static_cast<std::int64_t>(img.image);
    case Anchor::Overlay:
      return img.tail.empty() ? -1 : static_cast<std::int64_t>(img.tailStart);
  }
  return -1;
}

RuleMatcher::RuleMatcher(std::span<const MatchRule> rules) : rules_(rules.begin(), rules.end()) {
  // Kept parallel to rules_, so one index serves both. A malformed pattern throws from here, and
  // no matcher is made.
  for (const MatchRule& r : rules_) patterns_.emplace_back(r.pattern);
  for (std::size_t ti = 0; ti < kTargetCount; ++ti) {
    ForTarget& t = targets_[ti];
    // Going through the table in ascending order is what leaves the probe lists and the searcher
    // slots in table order.
    for (std::size_t i = 0; i < rules_.size(); ++i) {
      if (!TargetFits(rules_[i].target, static_cast<Target>(ti))) continue;
      const auto rule = static_cast<std::uint16_t>(i);
      const int lead = patterns_[i].Lead();
      if (rules_[i].search == 0) {
        AddProbe(t, rule, lead);
        continue;
      }
      AddSearcher(t, rule, lead);
    }
    // Windows and Finds are fixed arrays indexed by slot, so the limit guards their bounds while
    // matching. It counts short and long searchers together, for one target.
    if (t.searchers.size() > kMostSearchers) throw std::length_error("too many searching rules");
    // Only the order of trying changes. Slot numbers stay as they were, so the slots held in
    // shortScans and the entries of searchers remain valid.
    for (LeadGroup& g : t.groups)
      std::stable_sort(g.slots.begin(), g.slots.end(), [&](std::uint16_t a, std::uint16_t b) {
        const MatchRule &ra = rules_[t.searchers[a]], &rb = rules_[t.searchers[b]];
        return std::pair(ra.anchor, ra.offset) < std::pair(rb.anchor, rb.offset);
      });
  }
}

void RuleMatcher::ByLead::Add(std::size_t byte, std::uint16_t rule) {
  // Index 0 is the shared empty list and must stay empty, so the first rule for a byte gets a new
  // list. The size is taken before emplace_back, which makes it the new list's index.
  if (index_[byte] == 0) {
    index_[byte] = static_cast<std::uint16_t>(lists_.size());
    lists_.emplace_back();
  }
  lists_[index_[byte]].push_back(rule);
}

void RuleMatcher::AddProbe(ForTarget& t, std::uint16_t rule, int lead) {
  const MatchRule& r = rules_[rule];
  auto probe = std::find_if(t.probes.begin(), t.probes.end(), [&](const Probe& p) {
    return p.anchor == r.anchor && p.offset == r.offset;
  });
  if (probe == t.probes.end()) probe = t.probes.insert(probe, Probe{r.anchor, r.offset, {}});
  // A rule without a fixed first byte goes into all 256 lists, so the dispatch in MatchProbes
  // finds it whatever byte is there.
  ForEachStart(lead, [&](std::size_t b) { probe->byLead.Add(b, rule); });
}

void RuleMatcher::AddSearcher(ForTarget& t, std::uint16_t rule, int lead) {
  const MatchRule& r = rules_[rule];
  // The slot is the rule's position in t.searchers and must be read before the push. Windows,
  // finds and both kinds of scan refer to the rule by it.
  const auto slot = static_cast<std::uint16_t>(t.searchers.size());
  t.searchers.push_back(rule);
  if (r.search <= kShortSearch) {
    auto s = std::find_if(t.shortScans.begin(), t.shortScans.end(), [&](const ShortScan& ss) {
      return ss.anchor == r.anchor && ss.offset == r.offset && ss.search == r.search;
    });
    // The new scan remembers this slot as `some`. Later rules join only with equal anchor, offset
    // and search, so that one window speaks for the whole scan.
    if (s == t.shortScans.end())
      s = t.shortScans.insert(s, ShortScan{r.anchor, r.offset, r.search, {}, slot});
    AddShort(*s, slot, lead);
    s->seconds.Add(patterns_[rule].Prefix());
    return;
  }
  auto g = std::find_if(t.groups.begin(), t.groups.end(),
                        [&](const LeadGroup& lg) { return lg.lead == lead; });
  if (g == t.groups.end()) g = t.groups.insert(g, LeadGroup{lead, {}});
  g->slots.push_back(slot);
  g->seconds.Add(patterns_[rule].Prefix());
}

void RuleMatcher::Seconds::Add(std::span<const std::uint8_t> prefix) {
  // One prefix shorter than two bytes turns the filter off for good, since that rule could match
  // whatever the second byte is.
  apply = apply && prefix.size() >= 2;
  // The top two bits pick the word and the low six the bit: 0x4B (75) sets bit 11 of word 1. May
  // must use the same split.
  if (prefix.size() >= 2) bits[prefix[1] >> 6] |= std::uint64_t{1} << (prefix[1] & 63);
}

void RuleMatcher::AddShort(ShortScan& s, std::uint16_t slot, int lead) {
  ForEachStart(lead, [&](std::size_t b) { s.byLead.Add(b, slot); });
  ++s.count;
  const auto known = s.leads.begin() + static_cast<std::ptrdiff_t>(s.leadCount);
  // Once the eight leads are full, any further rule makes the scan try every place, even if its
  // lead is already listed. This costs time but no correctness, as byLead still picks the rules by
  // the byte found.
  if (lead < 0 || s.leadCount == s.leads.size()) {
    s.anyLead = true;
  } else if (std::find(s.leads.begin(), known, lead) == known) {
    s.leads[s.leadCount++] = static_cast<std::uint8_t>(lead);
  }
}

std::int32_t RuleMatcher::Accepted(std::size_t rule, const Image& img, std::int64_t at,
                                   Answers answers) const {
  if (!patterns_[rule].MatchAt(img, at)) return kRejected;
  if (rules_[rule].hook == nullptr) return -1;
  // The hook runs even when no answers are wanted, because it can still turn the match down.
  VersionInfo got = rules_[rule].hook(img, at);
  if (got.reject) return kRejected;
  if (answers == nullptr) return -1;
  answers->push_back(std::move(got));
  // The index is into `answers` in the order hooks accepted, not table order. Sorting the hits
  // later leaves it valid, as it travels with the hit.
  return static_cast<std::int32_t>(answers->size() - 1);
}

void RuleMatcher::Match(const Image& img, Target target, std::vector<RuleHit>& hits,
                        std::vector<VersionInfo>* answers) const {
  hits.clear();
  if (answers) answers->clear();
  const ForTarget& t = targets_[static_cast<std::size_t>(target)];
  MatchProbes(t, img, hits, answers);
  if (!t.searchers.empty()) MatchWindows(t, img, hits, answers);
  // Probes and searchers add their hits in separate passes, so table order has to be restored. A
  // rule yields at most one hit per call, so there are no ties to settle.
  std::sort(hits.begin(), hits.end(),
            [](const RuleHit& a, const RuleHit& b) { return a.rule < b.rule; });
}

void RuleMatcher::MatchProbes(const ForTarget& t, const Image& img, std::vector<RuleHit>& hits,
                              Answers answers) const {
  for (const Probe& p : t.probes) {
    const std::int64_t base = AnchorBase(p.anchor, img);
    // The base is tested on its own, since -1 plus a positive offset would look like a real place.
    // Offsets may be negative, hence the second test.
    if (base < 0 || base + p.offset < 0) continue;
    const std::int64_t at = base + p.offset;
    const int b = img.At(static_cast<std::uint64_t>(at));
    if (b < 0) continue;
    for (const std::uint16_t rule : p.byLead[static_cast<std::size_t>(b)]) {
      // most entry points that hold a rule's first byte (a common opcode)
      // differ at its key byte, which costs one compare to see
      const Pattern::Key key = patterns_[rule].KeyByte();
      if (key.at > 0 && img.At(static_cast<std::uint64_t>(at + key.at)) != key.byte) continue;
      if (const std::int32_t a = Accepted(rule, img, at, answers); a != kRejected)
        hits.push_back({rule, at, a});
    }
  }
}

void RuleMatcher::MatchWindows(const ForTarget& t, const Image& img, std::vector<RuleHit>& hits,
                               Answers answers) const {
  // each anchor's place once, not once a rule
  static_assert(static_cast<std::size_t>(Anchor::Overlay) == 3, "four anchors, Overlay last");
  std::array<std::int64_t, 4> bases;
  for (std::size_t a = 0; a < bases.size(); ++a) bases[a] = AnchorBase(static_cast<Anchor>(a), img);
  const std::size_t n = t.searchers.size();
  Windows windows;
  Finds finds;
  finds.answers = answers;
  for (std::size_t slot = 0; slot < n; ++slot) {
    const MatchRule& r = rules_[t.searchers[slot]];
    const std::int64_t base = bases[static_cast<std::size_t>(r.anchor)];
    // Both ends are inclusive: base 0x200, offset -0x10 and search 0x40 give 0x1F0 to 0x230. Only
    // the start is clamped to 0, so a window wholly before the file ends up with `to` below `from`
    // and counts as empty.
    windows[slot] = {std::max<std::int64_t>(base + r.offset, 0), base + r.offset + r.search};
    if (base < 0) windows[slot] = {0, -1};  // no such place in this image
    finds.at[slot] = -1;
  }
  for (const LeadGroup& g : t.groups) ScanGroup(g, t, img, windows, finds);
  for (const ShortScan& s : t.shortScans) ScanShort(s, t, img, windows, finds);
  for (std::size_t slot = 0; slot < n; ++slot)
    if (finds.at[slot] >= 0)
      hits.push_back({t.searchers[slot], finds.at[slot], finds.answer[slot]});
}

void RuleMatcher::ScanGroup(const LeadGroup& g, const ForTarget& t, const Image& img,
                            const Windows& windows, Finds& finds) const {
  // the union of the group's windows, each offset once
  Windows merged;
  std::size_t n = 0;
  for (const std::uint16_t slot : g.slots)
    if (windows[slot].to >= windows[slot].from) merged[n++] = windows[slot];
  // by start: the slots are kept in the order of their anchors and
  // offsets, so that the windows mostly come sorted and an insertion sort
  // only checks them
  for (std::size_t i = 1; i < n; ++i)
    for (std::size_t k = i; k > 0 && merged[k].from < merged[k - 1].from; --k)
      std::swap(merged[k], merged[k - 1]);
  // `left` counts the rules with a window that can still match. Those with empty windows are left
  // out, otherwise it could never reach 0 and stop the scan early.
  std::size_t left = n, runs = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // Windows that overlap or touch are joined: 100-140, 120-200 and 201-220 become 100-220, while
    // 300-310 stays apart. Writing in place is fine because `runs` never passes i.
    if (runs > 0 && merged[i].from <= merged[runs - 1].to + 1)
      merged[runs - 1].to = std::max(merged[runs - 1].to, merged[i].to);
    else
      merged[runs++] = merged[i];
  }
  // `bytes` from `at` on, as Image::At gives them
  auto tryAt = [&](std::int64_t at, std::span<const std::uint8_t> bytes) {
    for (const std::uint16_t slot : g.slots) {
      // The merged run can be wider than a rule's own window, so the bounds are checked again per
      // slot. A slot already found is skipped, which keeps its lowest offset.
      if (finds.at[slot] >= 0 || at < windows[slot].from || at > windows[slot].to) continue;
      const std::int32_t a = TrySlot(t, slot, img, at, bytes, finds.answers);
      if (a != kRejected) finds.at[slot] = at, finds.answer[slot] = a, --left;
    }
    return left > 0;
  };
  for (std::size_t i = 0; i < runs && left > 0; ++i)
    ForEachRun(img, static_cast<std::uint64_t>(merged[i].from),
               static_cast<std::uint64_t>(merged[i].to),
               [&](std::uint64_t start, std::span<const std::uint8_t> bytes, std::size_t length) {
                 // Returning false from tryAt ends only the byte search within one run. ForEachRun
                 // cannot be stopped, so its later runs are made to do nothing.
                 if (left == 0) return;
                 ForEachByte(bytes.first(length), g.lead, [&](std::size_t k) {
                   // Returning true means go on to the next place. The span runs past the window's
                   // end, so the second byte is seen even at its last offset.
                   if (!g.seconds.May(bytes.subspan(k))) return true;
                   return tryAt(static_cast<std::int64_t>(start + k), bytes.subspan(k));
                 });
               });
}

std::int32_t RuleMatcher::TrySlot(const ForTarget& t, std::uint16_t slot, const Image& img,
                                  std::int64_t at, std::span<const std::uint8_t> bytes,
                                  Answers answers) const {
  // inline: the prefixes are a few bytes, and most differ at the second,
  // where a call to memcmp would cost more than the test
  const auto prefix = patterns_[t.searchers[slot]].Prefix();
  // When the buffer ends before the prefix does, nothing is decided here: the rest may lie in
  // another buffer, and the full match reads byte by byte across them.
  if (prefix.size() <= bytes.size() && !StartsWithPastLead(bytes, prefix)) return kRejected;
  return Accepted(t.searchers[slot], img, at, answers);
}

void RuleMatcher::ScanShort(const ShortScan& s, const ForTarget& t, const Image& img,
                            const Windows& windows, Finds& finds) const {
  const Window w = windows[s.some];
  if (w.to < w.from) return;
  std::size_t left = s.count;
  const auto leads = std::span(s.leads).first(s.leadCount);
  ForEachRun(img, static_cast<std::uint64_t>(w.from), static_cast<std::uint64_t>(w.to),
             [&](std::uint64_t start, std::span<const std::uint8_t> bytes, std::size_t length) {
               // Bit k stands for offset start + k. A short window has at most 64 offsets, both
               // ends counted, so a run's places fit the mask.
               std::uint64_t places = s.anyLead ? LowBits(length) : LeadMask(bytes, length, leads);
               // Clearing the lowest set bit moves to the next place in ascending order: places
               // 10100 in binary gives k = 2, then 10000 gives k = 4. The `continue` below goes
               // through this step too.
               for (; places != 0 && left > 0; places &= places - 1) {
                 const auto k = static_cast<std::size_t>(std::countr_zero(places));
                 const auto at = static_cast<std::int64_t>(start + k);
                 if (!s.seconds.May(bytes.subspan(k))) continue;
                 // The list for the byte found holds just the slots that can start with it,
                 // including those that take any byte, so a place let in by anyLead costs little
                 // when no rule fits.
                 for (const std::uint16_t slot : s.byLead[bytes[k]]) {
                   if (finds.at[slot] >= 0) continue;
                   const std::int32_t a =
                       TrySlot(t, slot, img, at, bytes.subspan(k), finds.answers);
                   if (a != kRejected) finds.at[slot] = at, finds.answer[slot] = a, --left;
                 }
               }
             });
}

}  // namespace scout
