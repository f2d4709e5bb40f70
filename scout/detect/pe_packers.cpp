#include "scout/detect/pe_packers.h"

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>
#include <vector>

#include "scout/base/source.h"
#include "scout/detect/pe_family.h"
#include "scout/detect/pe_headers.h"

namespace scout {

namespace {

// A family's rule with its packer and its pattern compiled.
struct PeCompiledRule {
  Packer packer = Packer::None;
  const PeRule* rule = nullptr;
  std::optional<Pattern> pattern;  // for rules that look at code
};

// Every family's rules in the order they are tried: code and layout
// first, then section names, each pass in the families' order; and, for
// the code rules, which of them may match by the first byte of each place
// they look at (one bit a rule, so that the candidates come in order).
struct PeRules {
  std::vector<PeCompiledRule> rules;
  std::size_t codeRules = 0;
  std::array<std::array<std::uint64_t, 256>, 3> byLead{};  // Entry, JumpTarget, Header
};

const PeRules& CompiledRules() {
  static const PeRules compiled = [] {
    PeRules c;
    for (const bool code : {true, false})
      for (const PeFamily* f : PeFamilies())
        for (const PeRule& r : f->rules) {
          if (LooksAtCode(r.where) != code) continue;
          c.rules.push_back({f->packer, &r, std::nullopt});
          if (code) c.rules.back().pattern.emplace(r.pattern);
        }
    for (; c.codeRules < c.rules.size() && c.rules[c.codeRules].pattern; ++c.codeRules) {
      if (c.codeRules >= 64) throw std::length_error("more PE code rules than bits");
      auto& place = c.byLead[static_cast<std::size_t>(c.rules[c.codeRules].rule->where)];
      const int lead = c.rules[c.codeRules].pattern->Lead();
      for (std::size_t b = 0; b < 256; ++b)
        if (lead < 0 || static_cast<std::size_t>(lead) == b)
          place[b] |= std::uint64_t{1} << c.codeRules;
    }
    return c;
  }();
  return compiled;
}

// The code at an RVA, read into `room` (on the caller's stack: a heap
// buffer per read cost more than the read); empty when the RVA is not in
// the file or on a read error.
std::span<const std::uint8_t> ReadCode(const Source& src, const PeHeaders& pe, std::uint32_t rva,
                                       std::span<std::uint8_t, kPeEntryBytes> room,
                                       bool& readError) {
  const auto off = pe.FileOffset(rva);
  if (!off) return {};
  const auto len =
      static_cast<std::size_t>(std::min<std::uint64_t>(kPeEntryBytes, pe.fileSize - *off));
  const long long n = src.Read(*off, std::span(room).first(len));
  if (n < 0) {
    readError = true;
    return {};
  }
  return std::span(room).first(static_cast<std::size_t>(n));
}

// The RVA a jmp rel32 / jmp rel8 at the entry point lands on.
std::optional<std::uint32_t> JumpTarget(std::uint32_t entry, std::span<const std::uint8_t> code) {
  if (code.size() >= 5 && code[0] == 0xE9) {
    const std::uint32_t rel =
        static_cast<std::uint32_t>(code[1] | (code[2] << 8) | (code[3] << 16)) |
        (std::uint32_t{code[4]} << 24);
    return entry + 5 + rel;  // wraps as the processor's address arithmetic does
  }
  if (code.size() >= 2 && code[0] == 0xEB)
    return entry + 2 + static_cast<std::uint32_t>(static_cast<std::int8_t>(code[1]));
  return std::nullopt;
}

bool Matches(const Pattern& p, std::span<const std::uint8_t> code) {
  Image img;
  img.win = code;
  return p.MatchAt(img, 0);
}

// The bytes a PE rule may look at.
struct PeBytes {
  std::span<const std::uint8_t> head, entry, target;
};

// Does a code rule match?  Its evidence, for /V, when it does: a text,
// made a string only once the rule matched.
const char* CodeMatches(const PeCompiledRule& c, const PeBytes& b) {
  switch (c.rule->where) {
    case PeWhere::Entry:
      if (!b.entry.empty() && Matches(*c.pattern, b.entry)) return "entry-point code";
      break;
    case PeWhere::JumpTarget:
      if (!b.target.empty() && Matches(*c.pattern, b.target))
        return "code at the entry point's jump";
      break;
    case PeWhere::Header:
      if (Matches(*c.pattern, b.head)) return "the MZ and PE headers' layout";
      break;
    case PeWhere::Section:
    case PeWhere::SectionPrefix:
      break;
  }
  return nullptr;
}

// Does a section-name rule match?  Its evidence when it does.
std::optional<std::string> NameMatches(const PeRule& r, const PeHeaders& pe) {
  const std::string_view want = r.pattern;
  const bool prefix = r.where == PeWhere::SectionPrefix;
  const bool hit = std::any_of(pe.sections.begin(), pe.sections.end(), [&](const PeSection& s) {
    return prefix ? std::string_view(s.name).starts_with(want) : s.name == want;
  });
  if (hit) return "section " + std::string(want) + (prefix ? "..." : "");
  return std::nullopt;
}

// The packer a matching rule names, unless its hook turns the match down.
std::optional<PeMatch> Accepted(const PeCompiledRule& c, const PeBytes& b, std::string evidence) {
  VersionInfo got;
  if (c.rule->hook) got = c.rule->hook(b.head, b.entry);
  if (got.reject) return std::nullopt;
  return PeMatch{c.packer, got.version.empty() ? c.rule->version : std::move(got.version),
                 c.rule->note, std::move(evidence)};
}

}  // namespace

PeMatch DetectPePacker(const Source& src, const PeHeaders& pe, std::span<const std::uint8_t> head,
                       bool& readError) {
  std::array<std::uint8_t, kPeEntryBytes> entryRoom, targetRoom;
  std::span<const std::uint8_t> entry, target;
  if (pe.optionalHeader) {
    entry = ReadCode(src, pe, pe.entryRva, entryRoom, readError);
    if (const auto t = JumpTarget(pe.entryRva, entry))
      target = ReadCode(src, pe, *t, targetRoom, readError);
  }
  const PeBytes bytes{head, entry, target};
  const PeRules& c = CompiledRules();
  // the code rules whose first byte is where they look, in order
  std::uint64_t candidates = 0;
  const std::span<const std::uint8_t> places[] = {entry, target, head};
  for (std::size_t w = 0; w < std::size(places); ++w)
    if (!places[w].empty()) candidates |= c.byLead[w][places[w][0]];
  for (; candidates != 0; candidates &= candidates - 1) {
    const PeCompiledRule& rule = c.rules[static_cast<std::size_t>(__builtin_ctzll(candidates))];
    if (const char* evidence = CodeMatches(rule, bytes))
      if (auto m = Accepted(rule, bytes, evidence)) return std::move(*m);
  }
  for (std::size_t i = c.codeRules; i < c.rules.size(); ++i)
    if (std::optional<std::string> evidence = NameMatches(*c.rules[i].rule, pe))
      if (auto m = Accepted(c.rules[i], bytes, std::move(*evidence))) return std::move(*m);
  return {};
}

}  // namespace scout
