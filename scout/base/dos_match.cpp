#include "scout/base/dos_match.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace scout {

namespace {

unsigned char Fold(char c) {
  return static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(c)));
}

// The states of a part pattern's automaton as bits: state i has matched
// the pattern's first i characters.  All the states move at once, 64 to
// a word, so no backtracking is ever needed.
class PartAutomaton {
 public:
  explicit PartAutomaton(std::string_view p) {
    // runs of '*' are one '*'
    for (char c : p)
      if (c != '*' || pattern_.empty() || pattern_.back() != '*') pattern_ += c;
    const std::size_t m = pattern_.size();
    words_ = (m + 1 + 63) / 64;
    any_.assign(words_, 0);
    star_.assign(words_, 0);
    slot_.fill(-1);
    for (std::size_t i = 0; i < m; ++i) {
      const std::uint64_t bit = std::uint64_t{1} << (i % 64);
      if (pattern_[i] == '?') {
        any_[i / 64] |= bit;
      } else if (pattern_[i] == '*') {
        star_[i / 64] |= bit;
      } else {
        const unsigned char u = Fold(pattern_[i]);
        if (slot_[u] < 0) {
          slot_[u] = static_cast<int>(literal_.size() / words_);
          literal_.resize(literal_.size() + words_, 0);
        }
        literal_[static_cast<std::size_t>(slot_[u]) * words_ + i / 64] |= bit;
      }
    }
    // '?'s ending the part may match nothing: any state from the first
    // of them on accepts
    optionalFrom_ = m;
    while (optionalFrom_ > 0 && pattern_[optionalFrom_ - 1] == '?') --optionalFrom_;
  }

  bool Matches(std::string_view s) const {
    std::vector<std::uint64_t> d(words_, 0), next(words_, 0);
    d[0] = 1;
    Close(d, 0, words_);
    // the words that hold live states: a state moves one place a
    // character, so the range grows by at most a word a step
    std::size_t lo = 0, hi = 1;
    for (char c : s) {
      const int slot = slot_[Fold(c)];
      const std::uint64_t* lit =
          slot < 0 ? nullptr : literal_.data() + static_cast<std::size_t>(slot) * words_;
      const std::size_t end = std::min(hi + 1, words_);
      std::uint64_t carry = 0;
      std::size_t newLo = end, newHi = lo;
      for (std::size_t w = lo; w < end; ++w) {
        const std::uint64_t step = d[w] & (any_[w] | (lit ? lit[w] : 0));
        next[w] = (step << 1) | carry | (d[w] & star_[w]);
        carry = step >> 63;
        if (next[w] != 0) {
          newLo = std::min(newLo, w);
          newHi = w + 1;
        }
      }
      if (newLo == end) return false;
      Close(next, newLo, std::min(newHi + 1, words_));
      for (std::size_t w = lo; w < end; ++w) d[w] = 0;
      std::swap(d, next);
      lo = newLo;
      hi = std::min(newHi + 1, words_);
    }
    for (std::size_t i = optionalFrom_; i <= pattern_.size(); ++i)
      if (d[i / 64] >> (i % 64) & 1) return true;
    return false;
  }

 private:
  // A '*' reached may also match nothing: the state after it is reached
  // too (never another '*': runs were made one).
  void Close(std::vector<std::uint64_t>& d, std::size_t from, std::size_t to) const {
    std::uint64_t carry = 0;
    for (std::size_t w = from; w < to; ++w) {
      const std::uint64_t at = d[w] & star_[w];
      d[w] |= (at << 1) | carry;
      carry = at >> 63;
    }
  }

  std::string pattern_;
  std::size_t words_ = 1;
  std::vector<std::uint64_t> any_, star_;
  std::array<int, 256> slot_{};         // a literal character's row in literal_, -1: none
  std::vector<std::uint64_t> literal_;  // rows of words_
  std::size_t optionalFrom_ = 0;
};

// Base and extension, split at the last dot; no dot, no extension.
std::pair<std::string_view, std::string_view> SplitExtension(std::string_view s) {
  const std::size_t dot = s.rfind('.');
  if (dot == std::string_view::npos) return {s, {}};
  return {s.substr(0, dot), s.substr(dot + 1)};
}

}  // namespace

bool DosMatch(std::string_view pattern, std::string_view name) {
  const auto [pbase, pext] = SplitExtension(pattern);
  const auto [nbase, next] = SplitExtension(name);
  return PartAutomaton(pbase).Matches(nbase) && PartAutomaton(pext).Matches(next);
}

}  // namespace scout
