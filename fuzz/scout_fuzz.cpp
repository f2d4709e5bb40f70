// libFuzzer entry for the pakscout analyser.  The first input byte picks
// the file name (COM, EXE, other); the
// rest is the file.  Every verdict must describe itself, and the analyser
// must never read more than its bounded windows.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "scout/detect/analyser.h"
#include "scout/detect/packed_evidence.h"
#include "scout/detect/pe_headers.h"
#include "scout/detect/pe_packers.h"

namespace {

class BoundedSource final : public scout::Source {
 public:
  explicit BoundedSource(std::span<const std::uint8_t> d) : mem_(d) {}
  std::uint64_t Size() const override { return mem_.Size(); }
  long long Read(std::uint64_t off, std::span<std::uint8_t> out) const override {
    long long n = mem_.Read(off, out);
    if (n > 0) total_ += static_cast<std::uint64_t>(n);
    return n;
  }
  std::uint64_t Total() const { return total_; }

 private:
  scout::MemSource mem_;
  mutable std::uint64_t total_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t sel = data[0];
  BoundedSource src(std::span<const std::uint8_t>(data + 1, size - 1));
  scout::AnalyseOptions opt;
  opt.comName = (sel & 3) == 1;
  opt.exeName = (sel & 3) == 2;
  scout::Verdict v = scout::Analyse(src, opt);
  if (scout::Describe(v).empty()) std::abort();
  // The MZ header, entry window and what follows the image; for a PE
  // file also the COFF header, an optional header of at most 64 KiB, the
  // section table and two code windows (the entry point and where its
  // jump lands); for LE and LX the stub, header, object entry and entry
  // window; then the blocks the entropy sample of a program no signature
  // names may take.
  constexpr std::uint64_t kCoffBytes = 24, kMaxOptionalHeader = 0xFFFF, kSectionBytes = 40,
                          kLinearBytes = 0xB0 + 24;
  constexpr std::uint64_t kPe = kCoffBytes + kMaxOptionalHeader +
                                scout::kMaxPeSections * kSectionBytes + 2 * scout::kPeEntryBytes;
  constexpr std::uint64_t kLinear =
      scout::kStubBytes + kLinearBytes + scout::kBeforeEntry + scout::kAfterEntry;
  constexpr std::uint64_t kLimit = scout::kHeadBytes + scout::kBeforeEntry + scout::kAfterEntry +
                                   scout::kOverlayBytes + std::max(kPe, kLinear) +
                                   scout::kSampleBlocks * scout::kEntropyBlock;
  if (src.Total() > kLimit) std::abort();
  return 0;
}
