// Ogg Vorbis decoding through libvorbisfile, read from memory as stereo float frames.
#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstring>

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

}  // namespace

std::string decodeVorbis(byteView b, pcm& out) {
  return guarded([&]() -> std::string {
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
