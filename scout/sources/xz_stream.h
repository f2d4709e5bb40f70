// XZ streams decoded here rather than by libarchive: liblzma then checks
// the dictionary each block declares against a limit before it allocates
// it, and every byte decoded passes through one place to be counted.
#pragma once

#include <lzma.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace scout {

// Starts with the XZ magic?
bool IsXz(std::span<const std::uint8_t> head);

class XzStream {
 public:
  // `pull` gives compressed bytes: their count, 0 at the end, -1 on an
  // error (whose text is `pullError`).
  using Pull = std::function<long long(std::uint8_t*, std::size_t)>;
  XzStream(Pull pull, std::uint64_t memoryLimit);
  ~XzStream();
  XzStream(const XzStream&) = delete;
  XzStream& operator=(const XzStream&) = delete;

  // Decoded bytes: their count, 0 at the end, -1 on an error.
  long long Read(std::uint8_t* out, std::size_t n);
  // "dictionary of 64 MiB exceeds the limit of 16 MiB", "data is damaged", ...
  const std::string& Error() const { return error_; }
  void SetPullError(std::string why) { pullError_ = std::move(why); }

 private:
  Pull pull_;
  std::uint64_t limit_;
  lzma_stream strm_ = LZMA_STREAM_INIT;
  std::uint8_t in_[4096];
  bool inputEnded_ = false;
  bool ended_ = false;
  std::string error_;
  std::string pullError_;
};

}  // namespace scout
