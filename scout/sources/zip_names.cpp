#include "scout/sources/zip_names.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace scout {

namespace {

constexpr std::size_t kEndRecord = 22, kCentralRecord = 46;
constexpr std::uint64_t kMostDirectory = 4ull << 20;  // larger ones are read in local order

std::uint32_t Le(const std::uint8_t* p, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

}  // namespace

ZipNulNames::ZipNulNames(const Source& zip, std::uint64_t span) {
  const std::uint64_t size = zip.Size();
  if (span == 0 || span > kMostDirectory || size < kEndRecord) return;
  // the end record: the last one in the final 16 KiB, where libarchive looks
  const std::size_t tail = static_cast<std::size_t>(std::min<std::uint64_t>(size, 16 * 1024));
  std::vector<std::uint8_t> t(tail);
  if (zip.Read(size - tail, t) != static_cast<long long>(tail)) return;
  std::uint64_t endAt = 0;
  bool found = false;
  for (std::size_t i = tail - kEndRecord + 1; i-- > 0;)
    if (t[i] == 'P' && t[i + 1] == 'K' && t[i + 2] == 5 && t[i + 3] == 6) {
      endAt = size - tail + i;
      found = true;
      break;
    }
  if (!found || span > endAt) return;
  std::vector<std::uint8_t> dir(static_cast<std::size_t>(span));
  if (zip.Read(endAt - span, dir) != static_cast<long long>(dir.size())) return;
  std::vector<std::pair<std::uint32_t, std::string>> names;  // local header offset, name
  for (std::size_t at = 0; at + kCentralRecord <= dir.size();) {
    const std::uint8_t* r = dir.data() + at;
    if (Le(r, 4) != 0x02014B50) break;
    const std::size_t nameLen = Le(r + 28, 2), extra = Le(r + 30, 2), comment = Le(r + 32, 2);
    if (at + kCentralRecord + nameLen > dir.size()) break;
    const char* name = reinterpret_cast<const char*>(r + kCentralRecord);
    if (std::memchr(name, 0, nameLen))
      names.emplace_back(Le(r + 42, 4), std::string(name, nameLen));
    at += kCentralRecord + nameLen + extra + comment;
  }
  std::stable_sort(names.begin(), names.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [offset, name] : names)
    byCut_[name.substr(0, name.find('\0'))].push_back(std::move(name));
}

std::string ZipNulNames::Whole(const std::string& cut) {
  auto it = byCut_.find(cut);
  if (it == byCut_.end() || it->second.empty()) return cut;
  std::string whole = std::move(it->second.front());
  it->second.pop_front();
  return whole;
}

}  // namespace scout
