// A read-only file over bytes in memory, for decoders that pull through callbacks.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace media {

struct memFile {
  const uint8_t* p;
  size_t size;
  size_t pos = 0;

  // Copies up to n bytes from the current position; returns how many.
  size_t read(void* dst, size_t n) {
    n = std::min(n, size - pos);
    if (n) std::memcpy(dst, p + pos, n);
    pos += n;
    return n;
  }
  // Moves as fseek does; -1 (and no move) for a position outside the bytes.
  int64_t seek(int64_t off, int whence) {
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(pos) : int64_t(size);
    int64_t at = base + off;
    if (at < 0 || at > int64_t(size)) return -1;
    pos = size_t(at);
    return at;
  }
};

}  // namespace media
