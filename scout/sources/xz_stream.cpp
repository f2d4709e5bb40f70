#include "scout/sources/xz_stream.h"

#include <algorithm>

#include "scout/sources/archive_library.h"

namespace scout {

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
// liblzma's own structures besides the dictionary
constexpr std::uint64_t kDecoderOverhead = 64 * 1024;

}  // namespace

bool IsXz(std::span<const std::uint8_t> head) {
  static constexpr std::uint8_t kMagic[] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
  return head.size() >= sizeof kMagic && std::equal(kMagic, kMagic + sizeof kMagic, head.begin());
}

XzStream::XzStream(Pull pull, std::uint64_t memoryLimit)
    : pull_(std::move(pull)), limit_(memoryLimit) {
  if (ArchiveLib().lzmaStreamDecoder(&strm_, limit_ + kDecoderOverhead, LZMA_CONCATENATED) !=
      LZMA_OK)
    error_ = "cannot start the XZ decoder";
}

XzStream::~XzStream() { ArchiveLib().lzmaEnd(&strm_); }

long long XzStream::Read(std::uint8_t* out, std::size_t n) {
  if (!error_.empty()) return -1;
  if (ended_ || n == 0) return 0;
  strm_.next_out = out;
  strm_.avail_out = n;
  while (strm_.avail_out == n) {
    if (strm_.avail_in == 0 && !inputEnded_) {
      const long long got = pull_(in_, sizeof in_);
      if (got < 0) {
        error_ = pullError_.empty() ? "read error" : pullError_;
        return -1;
      }
      inputEnded_ = got == 0;
      strm_.next_in = in_;
      strm_.avail_in = static_cast<std::size_t>(got);
    }
    const lzma_ret r = ArchiveLib().lzmaCode(&strm_, inputEnded_ ? LZMA_FINISH : LZMA_RUN);
    if (r == LZMA_STREAM_END) {
      ended_ = true;
      break;
    }
    if (r == LZMA_MEMLIMIT_ERROR) {
      const std::uint64_t use = ArchiveLib().lzmaMemusage(&strm_);
      const std::uint64_t need = use - std::min(use, kDecoderOverhead);
      error_ = "dictionary of " + std::to_string(need / kMiB) + " MiB exceeds the limit of " +
               std::to_string(limit_ / kMiB) + " MiB";
      return -1;
    }
    if (r != LZMA_OK) {
      error_ = r == LZMA_BUF_ERROR ? "XZ data cut short" : "XZ data damaged";
      return -1;
    }
  }
  return static_cast<long long>(n - strm_.avail_out);
}

}  // namespace scout
