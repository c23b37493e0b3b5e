// Ogg Vorbis decoding through libvorbisfile, read from memory as stereo float frames.
#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <string.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "media/codec.h"
#include "media/codecutil.h"
#include "media/memfile.h"

namespace media {

using util::guarded;

namespace {

size_t memRead(void* dst, size_t size, size_t count, void* src) {
  auto* m = static_cast<memFile*>(src);
  if (size == 0) return 0;
  // Whole items only, as fread gives them.
  size_t n = std::min(count, (m->size - m->pos) / size);
  return m->read(dst, n * size) / size;
}

std::string vorbisError(int code) {
  switch (code) {
    case OV_ENOTVORBIS: return "not vorbis";
    case OV_EBADHEADER: return "bad vorbis header";
    case OV_EVERSION: return "unsupported vorbis version";
    case OV_EBADLINK: return "bad vorbis link";
    case OV_EFAULT: return "vorbis decoder fault";
    case OV_EREAD: return "vorbis read error";
    default: return "vorbis error " + std::to_string(code);
  }
}

// Whether a stream starts a second link under a serial number it already used. Links of a chain
// must differ in serial; read as a stream, libvorbisfile notices a new link only by its serial,
// so a second identification header under the same one would be decoded as audio packets of the
// first link's setup (a rate change then plays at peaks near 1000). Such a file is refused.
bool relinksOneSerial(byteView b) {
  const uint8_t* p = b.data();
  const size_t n = b.size();
  std::vector<uint32_t> headed;
  size_t at = 0;
  while (at + 27 <= n) {
    if (std::memcmp(p + at, "OggS", 4) != 0) {
      const void* next = memmem(p + at + 1, n - at - 1, "OggS", 4);
      if (!next) break;
      at = size_t(static_cast<const uint8_t*>(next) - p);
      continue;
    }
    const uint8_t flags = p[at + 5];
    const uint32_t serial = uint32_t(p[at + 14]) | uint32_t(p[at + 15]) << 8 | uint32_t(p[at + 16]) << 16 |
                            uint32_t(p[at + 17]) << 24;
    const size_t segs = p[at + 26];
    if (at + 27 + segs > n) break;
    size_t body = 0;
    for (size_t i = 0; i < segs; i++) body += p[at + 27 + i];
    const size_t start = at + 27 + segs;
    // A page that does not continue a packet starts one: an identification header there opens a
    // link.
    if (!(flags & 1) && body >= 7 && start + 7 <= n && std::memcmp(p + start, "\x01vorbis", 7) == 0) {
      if (std::find(headed.begin(), headed.end(), serial) != headed.end()) return true;
      headed.push_back(serial);
    }
    at = start + body;
  }
  return false;
}

}  // namespace

std::string decodeVorbis(byteView b, pcm& out) {
  return guarded([&]() -> std::string {
    if (relinksOneSerial(b)) return "bad vorbis link";
    memFile m{b.data(), b.size()};
    OggVorbis_File vf;
    // Opened as a stream, without a seek function: opened seekable, libvorbisfile starts the
    // audio at the page after the headers and drops any audio packets on the last header page.
    ov_callbacks cb{memRead, nullptr, nullptr, nullptr};
    int rc = ov_open_callbacks(&m, &vf, nullptr, 0, cb);
    if (rc < 0) return vorbisError(rc);
    struct closer {
      OggVorbis_File* f;
      ~closer() { ov_clear(f); }
    } close{&vf};
    vorbis_info* vi = ov_info(&vf, -1);
    if (!vi || vi->channels < 1) return "not vorbis";
    if (vi->channels > 2) return "vorbis with more than two channels";
    long rate = vi->rate;
    auto pull = [&](float* dst, long max, long& at, std::string& err) -> long {
      for (;;) {
        float** chans = nullptr;
        int link = 0;
        long n = ov_read_float(&vf, &chans, int(max), &link);
        if (n == OV_HOLE) continue;  // a gap in the data: the samples after it still count
        if (n < 0) {
          err = vorbisError(int(n));
          return -1;
        }
        if (n == 0) return 0;
        vorbis_info* li = ov_info(&vf, link);
        int k = li ? li->channels : 0;
        if (k < 1 || k > 2) {
          err = "vorbis with more than two channels";
          return -1;
        }
        at = li->rate;
        const float* l = chans[0];
        const float* r = chans[k - 1];
        for (long i = 0; i < n; i++) {
          dst[2 * i] = l[i];
          dst[2 * i + 1] = r[i];
        }
        return n;
      }
    };
    return f32Stream(pull, rate, out);
  });
}

}  // namespace media
