// MP3 decoding through libmpg123, read from memory as stereo float frames (gapless).
#include <mpg123.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

#include "media/codec.h"
#include "media/codecutil.h"
#include "media/memfile.h"

namespace media {

using util::guarded;

namespace {

mpg123_ssize_t memRead(void* h, void* dst, size_t n) {
  return mpg123_ssize_t(static_cast<memFile*>(h)->read(dst, n));
}

off_t memSeek(void* h, off_t off, int whence) {
  return off_t(static_cast<memFile*>(h)->seek(int64_t(off), whence));
}

std::string mpgError(mpg123_handle* mh, int code) {
  const char* s = mh ? mpg123_strerror(mh) : mpg123_plain_strerror(code);
  std::string t = "mp3: ";
  t += s ? s : "decoder error";
  for (auto& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
  return t;
}

// Whether an MPEG audio frame header stands at p: the sync, and no field holding a value the
// format reserves (version, layer, bit rate 15, sample rate 3).
bool frameAt(const uint8_t* p, size_t left) {
  if (left < 4 || p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
  int version = (p[1] >> 3) & 3, layer = (p[1] >> 1) & 3, bitrate = p[2] >> 4, rate = (p[2] >> 2) & 3;
  return version != 1 && layer != 0 && bitrate != 15 && rate != 3;
}

// Where the stream's first frame must stand: after any ID3v2 tags at the start, else at byte 0.
size_t firstFrame(byteView b) {
  size_t at = 0;
  while (b.size() - at >= 10 && std::memcmp(b.data() + at, "ID3", 3) == 0) {
    const uint8_t* h = b.data() + at;
    if (h[3] == 0xFF || h[4] == 0xFF || ((h[6] | h[7] | h[8] | h[9]) & 0x80)) break;
    size_t len = size_t(h[6]) << 21 | size_t(h[7]) << 14 | size_t(h[8]) << 7 | h[9];
    len += 10 + ((h[5] & 0x10) ? 10 : 0);  // header, and the footer where the flag says so
    if (len > b.size() - at) break;
    at += len;
  }
  return at;
}

}  // namespace

std::string decodeMp3(byteView b, pcm& out) {
  return guarded([&]() -> std::string {
    // libmpg123 finds frame syncs anywhere, inside PCM samples too, and decodes them as noise;
    // only a stream that opens with a frame is taken for MP3.
    size_t start = firstFrame(b);
    if (!frameAt(b.data() + start, b.size() - start)) return "not mp3";
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });
    int err = 0;
    mpg123_handle* mh = mpg123_new(nullptr, &err);
    if (!mh) return mpgError(nullptr, err);
    struct closer {
      mpg123_handle* h;
      ~closer() {
        mpg123_close(h);
        mpg123_delete(h);
      }
    } close{mh};
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS | MPG123_FORCE_STEREO, 0);
    mpg123_format_none(mh);
    const long* rates = nullptr;
    size_t nrates = 0;
    mpg123_rates(&rates, &nrates);
    for (size_t i = 0; i < nrates; i++) mpg123_format(mh, rates[i], MPG123_STEREO, MPG123_ENC_FLOAT_32);
    memFile m{b.data(), b.size()};
    if (mpg123_replace_reader_handle(mh, memRead, memSeek, nullptr) != MPG123_OK) return mpgError(mh, 0);
    if (mpg123_open_handle(mh, &m) != MPG123_OK) return mpgError(mh, 0);
    long rate = 0;
    int chans = 0, enc = 0;
    if (mpg123_getformat(mh, &rate, &chans, &enc) != MPG123_OK) return "not mp3";
    if (chans != 2 || enc != MPG123_ENC_FLOAT_32) return "mp3: unexpected output format";
    bool done = false;
    auto pull = [&](float* dst, long max, long& at, std::string& e) -> long {
      // Calls that give no samples (format notices) are few; a decoder stuck giving none ends here.
      for (int idle = 0; !done && idle < 64; idle++) {
        size_t got = 0;
        int rc = mpg123_read(mh, dst, size_t(max) * 8, &got);
        if (rc == MPG123_DONE) done = true;
        if (rc == MPG123_NEW_FORMAT) {
          long r2 = 0;
          int c2 = 0, e2 = 0;
          mpg123_getformat(mh, &r2, &c2, &e2);
          if (c2 != 2 || e2 != MPG123_ENC_FLOAT_32) {
            e = "mp3: unexpected output format";
            return -1;
          }
          at = r2;  // a stream joined from files of different rates
        } else if (rc != MPG123_OK && rc != MPG123_DONE) {
          e = mpgError(mh, rc);
          return -1;
        }
        if (got >= 8) return long(got / 8);
      }
      return 0;
    };
    pcm p;
    std::string r = f32Stream(pull, rate, p);
    if (!r.empty()) return r;
    // Only a stream that decoded to some length is taken for MP3; anything else is not one.
    if (p.ch[0].empty()) return "not mp3";
    out = std::move(p);
    return "";
  });
}

}  // namespace media
