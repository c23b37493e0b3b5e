// Reading video files through FFmpeg.
#include "media/video_decode.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

namespace media {

const char* const vidNothing = "nothing to play in this file";
const char* const vidUndecoded = "the file can not be decoded";
const char* const vidNoSeek = "the video can not seek";
const char* const vidStopped = "the video stopped decoding";
const char* const vidEnded = "the video ended";
const char* const vidMissing = "file not found";
const char* const vidTooLarge = "the picture is too large";

std::atomic<int> vidJumps{0};

// The demuxers of the video extensions and of wav, mp3 and flac.
static const char* demuxers =
    "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,asf,mpeg,mpegts,mpegvideo,ogg,flv,mxf,dv,wav,mp3,flac";

// The swscale flags of every picture conversion (sizes never change there: only the chroma).
// Plain bicubic keeps the converters' SIMD paths; accurate rounding and full chroma
// interpolation made a 1080p frame several times slower to convert than to decode.
static const int swsFlags = SWS_BICUBIC;

double vidPeriod(double fps) { return fps > 1 && fps < 400 ? 1 / fps : 1.0 / 30; }

vidInfo vidClean(vidInfo i) {
  if (!std::isfinite(i.dur) || i.dur < 0) i.dur = 0;
  if (!std::isfinite(i.fps) || i.fps < 0) i.fps = 0;
  return i;
}

namespace {

// The two source taps of output index i along an axis of n source pixels shrunk to on.
void taps(int i, int n, int on, int& a, int& b) {
  double f = double(n) / on;
  double c = (i + 0.5) * f;
  if (f >= 1.8) {
    a = int(std::trunc(c - f * 0.25));
    b = int(std::trunc(c + f * 0.25));
  } else {
    a = b = int(std::trunc(c));
  }
  a = a < 0 ? 0 : a > n - 1 ? n - 1 : a;
  b = b < 0 ? 0 : b > n - 1 ? n - 1 : b;
}

// One output pixel: the rounded mean of four source pixels, channel by channel. The bytes 0 and 2
// and the bytes 1 and 3 are summed in two 16-bit lanes of a word each (four bytes sum to at most
// 1022, so no lane carries into the next).
inline uint32_t mean4(const uint8_t* p1, const uint8_t* p2, const uint8_t* p3, const uint8_t* p4, bool swap) {
  uint32_t a, b, c, d;
  std::memcpy(&a, p1, 4);
  std::memcpy(&b, p2, 4);
  std::memcpy(&c, p3, 4);
  std::memcpy(&d, p4, 4);
  const uint32_t m = 0x00FF00FF;
  uint32_t lo = ((a & m) + (b & m) + (c & m) + (d & m) + 0x00020002) >> 2 & m;
  uint32_t g = (((a >> 8) & 0xFF) + ((b >> 8) & 0xFF) + ((c >> 8) & 0xFF) + ((d >> 8) & 0xFF) + 2) >> 2;
  uint32_t b0 = lo & 0xFF, b2 = lo >> 16;
  return swap ? b2 | g << 8 | b0 << 16 | 0xFF000000u : b0 | g << 8 | b2 << 16 | 0xFF000000u;
}

#if defined(__SSE2__)
// A row of a halving shrink (output pixel i from source columns 2i and 2i+1 of rows a and b), four
// output pixels at a time; returns how many pixels it wrote.
int halveRow(const uint8_t* a, const uint8_t* b, uint8_t* o, int ow, bool swap) {
  const __m128i z = _mm_setzero_si128(), two = _mm_set1_epi16(2);
  const __m128i alpha = _mm_set1_epi32(int(0xFF000000u));
  int i = 0;
  for (; i + 4 <= ow; i += 4) {
    __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 8 * i));
    __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 8 * i + 16));
    __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 8 * i));
    __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 8 * i + 16));
    // Columns summed down the two rows, 16 bits a channel: source pixels 0..1, 2..3, 4..5, 6..7.
    __m128i s0 = _mm_add_epi16(_mm_unpacklo_epi8(a0, z), _mm_unpacklo_epi8(b0, z));
    __m128i s1 = _mm_add_epi16(_mm_unpackhi_epi8(a0, z), _mm_unpackhi_epi8(b0, z));
    __m128i s2 = _mm_add_epi16(_mm_unpacklo_epi8(a1, z), _mm_unpacklo_epi8(b1, z));
    __m128i s3 = _mm_add_epi16(_mm_unpackhi_epi8(a1, z), _mm_unpackhi_epi8(b1, z));
    // Each pair of neighbouring pixels added: output pixels 0 and 1, then 2 and 3.
    __m128i p01 = _mm_add_epi16(_mm_unpacklo_epi64(s0, s1), _mm_unpackhi_epi64(s0, s1));
    __m128i p23 = _mm_add_epi16(_mm_unpacklo_epi64(s2, s3), _mm_unpackhi_epi64(s2, s3));
    p01 = _mm_srli_epi16(_mm_add_epi16(p01, two), 2);
    p23 = _mm_srli_epi16(_mm_add_epi16(p23, two), 2);
    if (swap) {
      p01 = _mm_shufflehi_epi16(_mm_shufflelo_epi16(p01, _MM_SHUFFLE(3, 0, 1, 2)), _MM_SHUFFLE(3, 0, 1, 2));
      p23 = _mm_shufflehi_epi16(_mm_shufflelo_epi16(p23, _MM_SHUFFLE(3, 0, 1, 2)), _MM_SHUFFLE(3, 0, 1, 2));
    }
    __m128i out = _mm_or_si128(_mm_packus_epi16(p01, p23), alpha);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 4 * i), out);
  }
  return i;
}
#endif

// A shrink of a w × h picture to at most maxW wide, made output row by output row as the rows of
// its source come in (a picture converted a band at a time is shrunk while the band is in cache).
struct shrinker {
  int w = 0, h = 0, ow = 0, oh = 0;
  bool swap = false, halving = true;
  std::vector<std::ptrdiff_t> cx;  // the byte offsets of each output column's two source columns
  std::vector<int> ra, rb;         // the two source rows of each output row
  int done = 0;                    // output rows made

  shrinker(int w_, int h_, int maxW, bool swap_) : w(w_), h(h_), swap(swap_) {
    if (maxW < w) {
      ow = maxW < 1 ? 1 : maxW;
      double r = std::round(double(h) * ow / w);
      oh = r < 1 ? 1 : int(r);
    } else {
      ow = w;
      oh = h;
    }
    cx.resize(size_t(ow) * 2);
    for (int i = 0; i < ow; i++) {
      int a, b;
      taps(i, w, ow, a, b);
      cx[2 * size_t(i)] = std::ptrdiff_t(a) * 4;
      cx[2 * size_t(i) + 1] = std::ptrdiff_t(b) * 4;
      halving = halving && a == 2 * i && b == 2 * i + 1;
    }
    ra.resize(size_t(oh));
    rb.resize(size_t(oh));
    for (int j = 0; j < oh; j++) taps(j, h, oh, ra[size_t(j)], rb[size_t(j)]);
  }

  // Makes the output rows whose source rows all lie above row `rows` of the picture at data (rows
  // stride bytes apart) into out, ow × oh × 4 bytes.
  void upTo(const uint8_t* data, std::ptrdiff_t stride, int rows, uint8_t* out) {
    for (; done < oh && std::max(ra[size_t(done)], rb[size_t(done)]) < rows; done++) {
      const int j = done;
      uint8_t* o = out + size_t(j) * size_t(ow) * 4;
      const uint8_t* la = data + std::ptrdiff_t(ra[size_t(j)]) * stride;
      const uint8_t* lb = data + std::ptrdiff_t(rb[size_t(j)]) * stride;
      int i = 0;
#if defined(__SSE2__)
      if (halving) i = halveRow(la, lb, o, ow, swap);
#endif
      for (; i < ow; i++) {
        const std::ptrdiff_t c1 = cx[2 * size_t(i)], c2 = cx[2 * size_t(i) + 1];
        uint32_t v = mean4(la + c1, la + c2, lb + c1, lb + c2, swap);
        std::memcpy(o + 4 * size_t(i), &v, 4);
      }
    }
  }
};

}  // namespace

vidPic vidScale(const uint8_t* data, int w, int h, std::ptrdiff_t stride, bool swap, int maxW) {
  vidPic p;
  if (!data || w < 1 || h < 1) return p;
  shrinker s(w, h, maxW, swap);
  p.w = s.ow;
  p.h = s.oh;
  p.pix.resize(size_t(s.ow) * s.oh * 4);
  s.upTo(data, stride, h, p.pix.data());
  return p;
}

namespace {

class safeDec : public vidDec {
 public:
  explicit safeDec(std::unique_ptr<vidDec> d) : d_(std::move(d)) {}
  void close() override { d_->close(); }
  vidInfo info() override { return vidClean(d_->info()); }
  std::string next(double x, vidFrameP& out) override { return d_->next(x, out); }
  std::string seek(double t) override { return d_->seek(t); }
  bool gap() override { return d_->gap(); }

 private:
  std::unique_ptr<vidDec> d_;
};

bool sizeOk(int w, int h) {
  return w >= 0 && h >= 0 && w <= vidMaxSide && h <= vidMaxSide && int64_t(w) * h <= vidMaxPixels;
}

// Opens the container of a local regular file, its streams probed unless `probe` is false; ""
// on success.
std::string openInput(const std::string& path, AVFormatContext*& fc, bool probe = true) {
  fc = nullptr;
  struct stat st;
  if (path.empty() || path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0 ||
      !S_ISREG(st.st_mode))
    return vidMissing;
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
  fc = avformat_alloc_context();
  if (!fc) return vidUndecoded;
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "protocol_whitelist", "file", 0);
  av_dict_set(&opts, "format_whitelist", demuxers, 0);
  // "file:" keeps FFmpeg from reading a protocol out of the name itself.
  std::string url = "file:" + path;
  int r = avformat_open_input(&fc, url.c_str(), nullptr, &opts);
  av_dict_free(&opts);
  if (r < 0) {
    fc = nullptr;
    return vidUndecoded;
  }
  if (probe && avformat_find_stream_info(fc, nullptr) < 0) {
    avformat_close_input(&fc);
    return vidUndecoded;
  }
  return "";
}

int firstStream(AVFormatContext* fc, AVMediaType type) {
  for (unsigned i = 0; i < fc->nb_streams; i++) {
    AVStream* s = fc->streams[i];
    if (s->codecpar->codec_type != type) continue;
    if (type == AVMEDIA_TYPE_VIDEO && (s->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
    return int(i);
  }
  return -1;
}

// A length nothing in the file confirms is taken up to this (48 hours).
constexpr double vidMaxClaim = 48 * 3600.0;

// The end of the last packet of the file's pictures and sound from where the reading stands, in
// seconds of the container's clock; -1 when none has a time or the file does not end within
// `most` packets.
double lastPacketEnd(AVFormatContext* fc, int most) {
  AVPacket* p = av_packet_alloc();
  if (!p) return -1;
  double end = -1;
  int r = 0, i = 0;
  for (; i < most && (r = av_read_frame(fc, p)) >= 0; i++) {
    AVStream* s = fc->streams[p->stream_index];
    const AVMediaType t = s->codecpar->codec_type;
    const int64_t at = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
    if ((t == AVMEDIA_TYPE_VIDEO || t == AVMEDIA_TYPE_AUDIO) && at != AV_NOPTS_VALUE && s->time_base.den > 0) {
      const double e = double(at + std::max<int64_t>(p->duration, 0)) * av_q2d(s->time_base);
      if (std::isfinite(e)) end = std::max(end, e);
    }
    av_packet_unref(p);
  }
  av_packet_free(&p);
  return r == AVERROR_EOF ? end : -1;
}

// The file's length in seconds (0 when it claims none): the container's claim as far as what its
// streams hold bears it out. A header may claim any length (4.29e9 s of a two-second file); a claim that
// the streams' index does not reach is checked against the last packets, read from the last key
// frame in a reading of its own, and a claim nothing can check is taken up to `vidMaxClaim`. A
// claim up to a second past the packets stands (a container counts its sound's preroll and last
// frames its own way), and so does a shorter one: an edit list may end the film before its last
// samples.
double heldLength(const std::string& path, AVFormatContext* fc) {
  const double t0 = fc->start_time != AV_NOPTS_VALUE ? double(fc->start_time) / AV_TIME_BASE : 0;
  const double claim = fc->duration != AV_NOPTS_VALUE && fc->duration > 0 ? double(fc->duration) / AV_TIME_BASE : 0;
  if (!(claim > 0)) return 0;
  // What the index reaches: the last entry of each stream of pictures or sound.
  double indexed = 0;
  for (unsigned i = 0; i < fc->nb_streams; i++) {
    AVStream* s = fc->streams[i];
    const AVMediaType t = s->codecpar->codec_type;
    if ((t != AVMEDIA_TYPE_VIDEO && t != AVMEDIA_TYPE_AUDIO) || s->time_base.den <= 0) continue;
    const int n = avformat_index_get_entries_count(s);
    const AVIndexEntry* e = n > 0 ? avformat_index_get_entry(s, n - 1) : nullptr;
    if (e) indexed = std::max(indexed, double(e->timestamp) * av_q2d(s->time_base) - t0);
  }
  if (claim <= indexed + 1) return claim;
  double held = -1;
  AVFormatContext* pc = nullptr;
  if (openInput(path, pc, false).empty()) {
    const double to = std::min(claim, vidMaxClaim) + t0;
    bool at = av_seek_frame(pc, -1, int64_t(to * AV_TIME_BASE), AVSEEK_FLAG_BACKWARD) >= 0;
    if (!at) {
      // Containers that seek by bytes only: their last few megabytes.
      const int64_t size = pc->pb ? avio_size(pc->pb) : -1;
      at = size > 0 && av_seek_frame(pc, -1, std::max<int64_t>(0, size - (int64_t(4) << 20)), AVSEEK_FLAG_BYTE) >= 0;
    }
    if (at) held = lastPacketEnd(pc, 20000) - t0;
    avformat_close_input(&pc);
  }
  held = std::max(held, indexed);
  if (held > 0) return claim <= held + 1 ? claim : held;
  return std::min(claim, vidMaxClaim);
}

// A decoder for the stream; null when FFmpeg has none.
AVCodecContext* openCodec(AVStream* s, int threads) {
  const AVCodec* c = avcodec_find_decoder(s->codecpar->codec_id);
  if (!c) return nullptr;
  AVCodecContext* cc = avcodec_alloc_context3(c);
  if (!cc) return nullptr;
  if (avcodec_parameters_to_context(cc, s->codecpar) < 0) {
    avcodec_free_context(&cc);
    return nullptr;
  }
  cc->pkt_timebase = s->time_base;
  cc->thread_count = threads;
  cc->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  cc->max_pixels = vidMaxPixels;
  if (avcodec_open2(cc, c, nullptr) < 0) {
    avcodec_free_context(&cc);
    return nullptr;
  }
  return cc;
}

// The full-range equivalent of a JPEG pixel format, with its range.
AVPixelFormat plainFormat(AVPixelFormat f, bool& full) {
  switch (f) {
    case AV_PIX_FMT_YUVJ420P: full = true; return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: full = true; return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: full = true; return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: full = true; return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: full = true; return AV_PIX_FMT_YUV411P;
    default: return f;
  }
}

class ffDec : public vidDec {
 public:
  ffDec(AVFormatContext* fc, AVCodecContext* cc, int vs, int maxW, double dur) : fc_(fc), cc_(cc), vs_(vs), maxW_(maxW) {
    AVStream* s = fc->streams[vs];
    tb_ = av_q2d(s->time_base);
    first_ = s->start_time != AV_NOPTS_VALUE ? s->start_time : 0;
    // Frame times count from the start of the file, as its sound does: a picture that starts
    // after the sound starts that much into the file.
    start_ = fc->start_time != AV_NOPTS_VALUE ? av_rescale_q(fc->start_time, AV_TIME_BASE_Q, s->time_base) : first_;
    if (start_ > first_) start_ = first_;
    inf_.w = s->codecpar->width;
    inf_.h = s->codecpar->height;
    turns_ = quarterTurns(s);
    if (turns_ & 1) std::swap(inf_.w, inf_.h);
    AVRational r = s->avg_frame_rate;
    if (r.num <= 0 || r.den <= 0) r = s->r_frame_rate;
    if (r.num > 0 && r.den > 0) inf_.fps = av_q2d(r);
    inf_.dur = dur;
    pkt_ = av_packet_alloc();
    frm_ = av_frame_alloc();
    // The decoders whose frames nothing refers to are marked as such in the stream itself.
    AVCodecID id = cc->codec_id;
    skipsNonRef_ = id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_HEVC || id == AV_CODEC_ID_MPEG2VIDEO ||
                   id == AV_CODEC_ID_MPEG1VIDEO;
  }
  ~ffDec() override { close(); }

  bool ready() const { return pkt_ && frm_; }

  void close() override {
    if (sws_) sws_freeContext(sws_);
    sws_ = nullptr;
    if (pkt_) av_packet_free(&pkt_);
    if (frm_) av_frame_free(&frm_);
    if (cc_) avcodec_free_context(&cc_);
    if (fc_) avformat_close_input(&fc_);
    bgra_ = bytes();
  }

  vidInfo info() override { return inf_; }

  std::string seek(double t) override {
    if (!fc_) return vidNoSeek;
    learn();
    if (!std::isfinite(t) || t < 0) t = 0;
    // Before the picture starts (the file starting with its sound): its first frame.
    t = std::max(t, double(first_ - start_) * tb_);
    if (!(t / tb_ < 9e15)) return vidNoSeek;
    if (!seekTo(t)) return vidNoSeek;
    want_ = t;
    from_ = t;
    back_ = 1;
    byte_ = false;
    check_ = true;
    jumpKey_ = lateKey_ = AV_NOPTS_VALUE;
    return "";
  }

  std::string next(double x, vidFrameP& out) override {
    if (!fc_) return vidStopped;
    for (;;) {
      int r = avcodec_receive_frame(cc_, frm_);
      if (r == 0) {
        // Some containers (MPEG-TS) land past the key frame before the target: the decoder then
        // starts later than asked, so the seek goes back further, doubling, down to the start.
        if (check_) {
          if (!learnt_) learnt();
          int64_t ts = stamp();
          // A first frame without a time (a packed stream landed on its last key frame) can not
          // be placed: counted from 0 it would show at the start. Further back too.
          if ((ts == AV_NOPTS_VALUE || double(ts - start_) * tb_ > want_ + 0.000001) && lateJump() && stepBack()) {
            av_frame_unref(frm_);
            continue;
          }
          check_ = false;
          if (jumpKey_ != AV_NOPTS_VALUE && ts != AV_NOPTS_VALUE && double(ts - start_) * tb_ <= jumpFrom_ + 0.000001)
            lateKey_ = jumpKey_;
          jumpKey_ = AV_NOPTS_VALUE;
        }
        out = take(x);
        av_frame_unref(frm_);
        return out ? "" : "out of memory";
      }
      if (r == AVERROR_EOF || (r == AVERROR(EAGAIN) && flushed_)) {
        // No frame at all after a seek (no key frame followed where it landed): further back.
        if (check_ && lateJump() && stepBack()) continue;
        return vidEnded;
      }
      if (r != AVERROR(EAGAIN)) return vidStopped;
      if (inEnd_) {
        if (held_) {
          releaseHeld();
          continue;
        }
        avcodec_send_packet(cc_, nullptr);
        flushed_ = true;
        continue;
      }
      if (!check_ && x > 0 && lastDts_ != AV_NOPTS_VALUE) jumpTowards(x);
      r = av_read_frame(fc_, pkt_);
      if (r < 0) {
        // The end of the file or a cut: what the decoder holds still comes out.
        inEnd_ = true;
        continue;
      }
      if (pkt_->stream_index == vs_) {
        // Heading for a later time, a frame no other frame is predicted from and whose period ends
        // before the target can never be the one shown: it is not decoded at all (once the landing
        // of a seek is checked).
        AVDiscard skip = AVDISCARD_DEFAULT;
        if (skipsNonRef_ && !check_ && x > 0 && pkt_->pts != AV_NOPTS_VALUE &&
            double(pkt_->pts - start_) * tb_ + vidPeriod(inf_.fps) <= x - 0.000001)
          skip = AVDISCARD_NONREF;
        cc_->skip_frame = skip;
        if (skip != AVDISCARD_DEFAULT) skipped_.push_back(pkt_->pts);
        if (!learnt_ && !firstSeen_) {
          firstSeen_ = true;
          firstDts_ = pkt_->dts;
          dtsOnly_ = pkt_->pts == AV_NOPTS_VALUE && pkt_->dts != AV_NOPTS_VALUE;
        }
        int64_t at = pkt_->dts != AV_NOPTS_VALUE ? pkt_->dts : pkt_->pts;
        if (at != AV_NOPTS_VALUE) lastDts_ = at;
        if (pkt_->duration > 0) lastDur_ = pkt_->duration;
        watchPacked();
        int s = avcodec_send_packet(cc_, pkt_);
        if (s < 0 && s != AVERROR(EAGAIN) && s != AVERROR_INVALIDDATA && s != AVERROR(ENOMEM)) {
          av_packet_unref(pkt_);
          return vidStopped;
        }
      }
      av_packet_unref(pkt_);
    }
  }

 private:
  // Heading for x: when the container's index holds a key frame at or before x that lies after
  // everything read so far, the frames before that key frame can not change any frame from it on,
  // so the reading goes on from the key frame the container finds for x, as a seek would. The
  // first frame out is checked as after a seek (a landing later than x steps back); a landing
  // that brought no progress marks that key frame, which is then not jumped to again.
  void jumpTowards(double x) {
    if (noJump_ || !learnt_ || !(x / tb_ < 9e15)) return;
    AVStream* s = fc_->streams[vs_];
    int i = av_index_search_timestamp(s, start_ + int64_t(x / tb_), AVSEEK_FLAG_BACKWARD);
    if (i < 0) return;
    const AVIndexEntry* e = avformat_index_get_entry(s, i);
    if (!e || !(e->flags & AVINDEX_KEYFRAME) || e->timestamp <= lastDts_ || e->timestamp == lateKey_) return;
    const int64_t key = e->timestamp;  // the entry itself may move when a seek adds to the index
    double from = lastT_;
    if (!seekTo(x)) {
      noJump_ = true;
      return;
    }
    want_ = x;
    from_ = x;
    back_ = 1;
    byte_ = false;
    check_ = true;
    jumpKey_ = key;
    jumpFrom_ = from;
    vidJumps++;
  }

  // Packed B-frames (DivX and Xvid in AVI): one packet per frame time, a packet holding a reference
  // frame together with the B-frame shown before it, and a placeholder packet (an N-VOP, a few
  // bytes) in the time where the reference frame shows. The decoder unpacks them, keeping the
  // B-frame until the next packet; a file that ends before the placeholder (the encoder stopped
  // after a packed pair) would lose that B-frame and show the reference frame after it in its
  // place. So what the decoder keeps is followed, and at the end a placeholder of the stream's next
  // time brings the kept B-frame out. The last reference frame then comes out of the decoder with
  // no time: as every frame has a packet of its own time, it shows as far after the reference
  // frame before it as its packet lies after that one's.
  static constexpr int nvopMax = 19;  // the largest packet that is only a placeholder
  void watchPacked() {
    if (cc_->codec_id != AV_CODEC_ID_MPEG4 || !pkt_->data) return;
    int vops = 0, first = -1;
    for (int i = 0; i + 4 < pkt_->size && vops < 2; i++)
      if (pkt_->data[i] == 0 && pkt_->data[i + 1] == 0 && pkt_->data[i + 2] == 1 && pkt_->data[i + 3] == 0xB6) {
        if (!vops) first = pkt_->data[i + 4] >> 6;  // the coding type: I, P, B or S
        vops++;
        i += 3;
      }
    if (vops >= 2) held_ = packed_ = true;
    else if (vops == 1 && held_) held_ = pkt_->size > nvopMax;
    if (vops >= 1 && first != 2 && pkt_->size > nvopMax && pkt_->dts != AV_NOPTS_VALUE) {
      prevRefDts_ = lastRefDts_;
      lastRefDts_ = pkt_->dts;
    }
  }
  // The time of a reference frame the decoder hands out without one, in a packed stream; -1 when
  // it can not be known.
  double packedRefTime() const {
    if (!packed_ || !dtsOnly_ || frm_->pict_type == AV_PICTURE_TYPE_B || prevRefT_ < 0 ||
        prevRefDts_ == AV_NOPTS_VALUE || lastRefDts_ == AV_NOPTS_VALUE || lastRefDts_ <= prevRefDts_)
      return -1;
    double t = prevRefT_ + double(lastRefDts_ - prevRefDts_) * tb_;
    return t > lastT_ + 0.000001 ? t : -1;
  }
  void releaseHeld() {
    held_ = false;
    static const uint8_t nvop[] = {0x00, 0x00, 0x01, 0xB6, 0x50, 0x00};
    AVPacket* p = av_packet_alloc();
    if (!p) return;
    if (av_new_packet(p, int(sizeof nvop)) == 0) {
      std::memcpy(p->data, nvop, sizeof nvop);
      p->stream_index = vs_;
      if (lastDts_ != AV_NOPTS_VALUE) p->dts = lastDts_ + (lastDur_ > 0 ? lastDur_ : 1);
      p->duration = lastDur_;
      avcodec_send_packet(cc_, p);
    }
    av_packet_free(&p);
  }

  // A landing after a jump that shows later than wanted: that key frame is not jumped to again.
  bool lateJump() {
    if (jumpKey_ != AV_NOPTS_VALUE) lateKey_ = jumpKey_;
    jumpKey_ = AV_NOPTS_VALUE;
    return true;
  }

  bool seekTo(double t) {
    // Not before the picture's first time (a time rounded down there would miss it).
    int64_t ts = std::max(first_, start_ + int64_t(t / tb_));
    if (av_seek_frame(fc_, vs_, ts, AVSEEK_FLAG_BACKWARD) < 0) {
      // A target before the first key frame: from the start of the picture.
      if (av_seek_frame(fc_, vs_, first_, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY) < 0) return false;
    }
    gap_ = true;
    skipped_.clear();
    prevTs_ = AV_NOPTS_VALUE;
    avcodec_flush_buffers(cc_);
    held_ = false;
    lastRefDts_ = prevRefDts_ = AV_NOPTS_VALUE;
    prevRefT_ = -1;
    inEnd_ = false;
    flushed_ = false;
    lastT_ = -1;
    lastDts_ = AV_NOPTS_VALUE;
    return true;
  }

  // Seeks further back after a seek that landed too late; false when even the start of the
  // file (by time, then by byte where the container allows it) was tried.
  bool stepBack() {
    if (from_ > 0) {
      from_ = std::max(0.0, from_ - back_);
      back_ *= 2;
      if (seekTo(from_)) return true;
      from_ = 0;
    }
    if (byte_) return false;
    byte_ = true;
    if (av_seek_frame(fc_, -1, 0, AVSEEK_FLAG_BYTE) < 0) return false;
    avcodec_flush_buffers(cc_);
    held_ = false;
    lastRefDts_ = prevRefDts_ = AV_NOPTS_VALUE;
    prevRefT_ = -1;
    inEnd_ = flushed_ = false;
    lastT_ = -1;
    lastDts_ = AV_NOPTS_VALUE;
    return true;
  }

  vidFrameP take(double x) {
    auto f = std::shared_ptr<vidFrame>(new (std::nothrow) vidFrame);
    if (!f) return nullptr;
    if (!learnt_) learnt();
    int64_t ts = stamp();
    double period = vidPeriod(inf_.fps);
    const double refT = ts == AV_NOPTS_VALUE ? packedRefTime() : -1;
    if (ts != AV_NOPTS_VALUE)
      f->t = double(ts - start_) * tb_;
    else if (refT >= 0)
      f->t = refT;
    else
      f->t = lastT_ < 0 ? 0 : lastT_ + period;
    if (frm_->pict_type != AV_PICTURE_TYPE_B) prevRefT_ = f->t;
    lastT_ = f->t;
    // Frames come out in the order they are shown, so a packet left to be skipped whose time lies
    // before this frame and after the one before it was not decoded: a frame was passed over.
    gapNow_ = gap_;
    gap_ = false;
    if (!skipped_.empty()) {
      size_t k = 0;
      for (int64_t p : skipped_) {
        if (ts != AV_NOPTS_VALUE && p <= ts) {
          if (p < ts && (prevTs_ == AV_NOPTS_VALUE || p > prevTs_)) gapNow_ = true;
        } else {
          skipped_[k++] = p;
        }
      }
      skipped_.resize(k);
      if (ts == AV_NOPTS_VALUE) gapNow_ = true;
    }
    if (ts != AV_NOPTS_VALUE) prevTs_ = ts;
    if (x - 0.000001 < f->t + period) {
      convert(*f);
      if (turns_ && !f->pix.empty()) turn(*f);
    }
    return f;
  }

 public:
  bool gap() override { return gapNow_; }

 private:
  // The quarter turns counterclockwise that show the stream's pictures upright (its display
  // matrix: a phone's portrait film is stored on its side).
  static int quarterTurns(AVStream* s) {
    const uint8_t* m = nullptr;
#if LIBAVFORMAT_VERSION_INT >= AV_VERSION_INT(60, 15, 100)
    if (const AVPacketSideData* sd = av_packet_side_data_get(s->codecpar->coded_side_data,
                                                             s->codecpar->nb_coded_side_data, AV_PKT_DATA_DISPLAYMATRIX);
        sd && sd->size >= 9 * sizeof(int32_t))
      m = sd->data;
#else
    size_t size = 0;
    m = av_stream_get_side_data(s, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (size < 9 * sizeof(int32_t)) m = nullptr;
#endif
    if (!m) return 0;
    int32_t mat[9];
    std::memcpy(mat, m, sizeof mat);
    double a = av_display_rotation_get(mat);
    if (!std::isfinite(a)) return 0;
    return int(std::lround(a / 90)) & 3;
  }

  // Turns a frame's picture by turns_ quarter turns counterclockwise.
  void turn(vidFrame& f) const {
    const int w = f.w, h = f.h;
    bytes out;
    try {
      out.resize(f.pix.size());
    } catch (...) {
      f.pix = bytes();
      f.w = f.h = 0;
      return;
    }
    const int ow = turns_ & 1 ? h : w, oh = turns_ & 1 ? w : h;
    const uint32_t* in = reinterpret_cast<const uint32_t*>(f.pix.data());
    uint32_t* o = reinterpret_cast<uint32_t*>(out.data());
    for (int y = 0; y < oh; y++)
      for (int x = 0; x < ow; x++) {
        int sx, sy;
        if (turns_ == 1) sx = w - 1 - y, sy = x;
        else if (turns_ == 2) sx = w - 1 - x, sy = h - 1 - y;
        else sx = y, sy = h - 1 - x;
        o[size_t(y) * ow + x] = in[size_t(sy) * w + sx];
      }
    f.pix = std::move(out);
    f.w = ow;
    f.h = oh;
  }

  void convert(vidFrame& f) {
    int w = frm_->width, h = frm_->height;
    if (w < 1 || h < 1 || !sizeOk(w, h)) return;
    bool full = frm_->color_range == AVCOL_RANGE_JPEG;
    AVPixelFormat fmt = plainFormat(AVPixelFormat(frm_->format), full);
    if (fmt == AV_PIX_FMT_BGRA || fmt == AV_PIX_FMT_BGR0) {
      fill(f, frm_->data[0], w, h, frm_->linesize[0]);
      return;
    }
    sws_ = sws_getCachedContext(sws_, w, h, fmt, w, h, AV_PIX_FMT_BGRA, swsFlags, nullptr, nullptr, nullptr);
    if (!sws_) return;
    int cs = frm_->colorspace;
    if (cs == AVCOL_SPC_UNSPECIFIED || cs == AVCOL_SPC_RESERVED || cs > AVCOL_SPC_ICTCP) cs = SWS_CS_DEFAULT;
    const int* coef = sws_getCoefficients(cs);
    int *inv, *tab, srcRange, dstRange, bri, con, sat;
    if (sws_getColorspaceDetails(sws_, &inv, &srcRange, &tab, &dstRange, &bri, &con, &sat) >= 0)
      sws_setColorspaceDetails(sws_, coef, full ? 1 : 0, coef, 1, bri, con, sat);
    // The converter's vector code writes whole blocks of pixels, past the end of a row whose
    // width is not a multiple of the block: rows start on 64 bytes and the picture is followed by
    // as much again.
    const int stride = (w * 4 + 63) & ~63;
    size_t need = size_t(stride) * h + 64;
    if (bgra_.size() != need) {
      try {
        bgra_.assign(need, 0);
      } catch (...) {
        bgra_ = bytes();
        return;
      }
    }
    uint8_t* dst[4] = {bgra_.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {stride, 0, 0, 0};
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(fmt);
    if (maxW_ >= w || !desc || (desc->flags & AV_PIX_FMT_FLAG_PAL)) {
      if (sws_scale(sws_, frm_->data, frm_->linesize, 0, h, dst, dstStride) != h) return;
      fill(f, bgra_.data(), w, h, stride);
      return;
    }
    // Converted a band of rows at a time and each band shrunk while it is still in cache: the
    // whole converted picture read back after converting cost as much as the conversion. The
    // converter takes the bands in order, each pointed at by its first rows, and writes the
    // converted rows in place in the whole picture (rows it can not finish yet come with a later
    // band).
    shrinker sh(w, h, maxW_, true);
    bytes out;
    try {
      out.resize(size_t(sh.ow) * sh.oh * 4);
    } catch (...) {
      return;
    }
    int rows = 0;
    for (int y = 0; y < h; y += band) {
      const uint8_t* src[4] = {};
      for (int i = 0; i < 4 && frm_->data[i]; i++) {
        int sy = i == 1 || i == 2 ? y >> desc->log2_chroma_h : y;
        src[i] = frm_->data[i] + std::ptrdiff_t(sy) * frm_->linesize[i];
      }
      int r = sws_scale(sws_, src, frm_->linesize, y, std::min(band, h - y), dst, dstStride);
      if (r < 0) return;
      rows += r;
      sh.upTo(bgra_.data(), stride, std::min(rows, h), out.data());
    }
    if (rows != h || sh.done != sh.oh) return;
    f.w = sh.ow;
    f.h = sh.oh;
    f.pix = std::move(out);
  }

  // The rows of a band: a multiple of every format's chroma rows.
  static constexpr int band = 16;

  void fill(vidFrame& f, const uint8_t* data, int w, int h, std::ptrdiff_t stride) {
    vidPic p;
    try {
      p = vidScale(data, w, h, stride, true, maxW_);
    } catch (...) {
      return;
    }
    f.w = p.w;
    f.h = p.h;
    f.pix = std::move(p.pix);
  }

  AVFormatContext* fc_;
  AVCodecContext* cc_;
  int vs_;
  int maxW_;
  double tb_ = 0;
  int64_t start_ = 0;  // the start of the file, in the stream's time base
  int64_t first_ = 0;  // the start of the stream itself
  int turns_ = 0;      // quarter turns counterclockwise that show the pictures upright
  // Frames passed over: a seek or jump since the last frame out, and the times of the packets sent
  // to be skipped when they hold a frame nothing is predicted from, until a later frame comes out.
  bool gap_ = false, gapNow_ = false;
  std::vector<int64_t> skipped_;
  int64_t prevTs_ = AV_NOPTS_VALUE;
  vidInfo inf_;
  AVPacket* pkt_ = nullptr;
  AVFrame* frm_ = nullptr;
  SwsContext* sws_ = nullptr;
  bytes bgra_;
  bool inEnd_ = false, flushed_ = false;
  // Packets that carry only a decode time (AVI): a frame comes out stamped with the decode time
  // of the packet that brought it out, the decoder's delay after its own place (a frame with
  // B-frames, three in a packed stream). The delay is learnt once, from the first frame of the
  // file, and taken off every stamp: a frame then has one time whether played through or reached
  // by a seek, and a seek that landed on its key frame is not taken for a late one.
  int64_t stamp() const {
    int64_t ts = frm_->best_effort_timestamp;
    return ts != AV_NOPTS_VALUE && dtsOnly_ ? ts - delay_ : ts;
  }
  void learnt() {
    learnt_ = true;
    if (dtsOnly_ && firstDts_ != AV_NOPTS_VALUE && frm_->pkt_dts != AV_NOPTS_VALUE)
      delay_ = std::max<int64_t>(0, frm_->pkt_dts - firstDts_);
  }
  // Before the first seek: the first frame of the file, read on from where the reading is and
  // dropped, gives the delay.
  void learn() {
    if (learnt_) return;
    for (int i = 0; i < 256 && !learnt_; i++) {
      if (avcodec_receive_frame(cc_, frm_) == 0) {
        learnt();
        av_frame_unref(frm_);
        break;
      }
      if (av_read_frame(fc_, pkt_) < 0) break;
      if (pkt_->stream_index == vs_) {
        if (!firstSeen_) {
          firstSeen_ = true;
          firstDts_ = pkt_->dts;
          dtsOnly_ = pkt_->pts == AV_NOPTS_VALUE && pkt_->dts != AV_NOPTS_VALUE;
        }
        watchPacked();
        avcodec_send_packet(cc_, pkt_);
      }
      av_packet_unref(pkt_);
    }
    learnt_ = true;
  }
  bool learnt_ = false, firstSeen_ = false, dtsOnly_ = false;
  int64_t firstDts_ = AV_NOPTS_VALUE, delay_ = 0;
  bool skipsNonRef_ = false, noJump_ = false;
  int64_t lastDts_ = AV_NOPTS_VALUE;  // the last video packet read, in stream time
  int64_t lastDur_ = 0;               // and its duration, when it has one
  bool held_ = false;                 // the decoder keeps a packed B-frame for the next packet
  bool packed_ = false;               // the stream packs B-frames
  // The packets of the last two reference frames sent and the time of the last one handed out.
  int64_t lastRefDts_ = AV_NOPTS_VALUE, prevRefDts_ = AV_NOPTS_VALUE;
  double prevRefT_ = -1;
  // The key frame last jumped to while its landing is checked, and one that landed too late.
  int64_t jumpKey_ = AV_NOPTS_VALUE, lateKey_ = AV_NOPTS_VALUE;
  double jumpFrom_ = -1;  // the last frame's time before that jump
  double lastT_ = -1;
  // The pending check of a seek: its target, the time last sought and the next step back.
  bool check_ = false, byte_ = false;
  double want_ = 0, from_ = 0, back_ = 1;
};

}  // namespace

std::unique_ptr<vidDec> vidSafe(std::unique_ptr<vidDec> d) { return std::make_unique<safeDec>(std::move(d)); }

std::string vidOpenSys(const std::string& path, int maxW, std::unique_ptr<vidDec>& out, int threads) {
  AVFormatContext* fc = nullptr;
  std::string e = openInput(path, fc);
  if (!e.empty()) return e;
  int vs = firstStream(fc, AVMEDIA_TYPE_VIDEO);
  if (vs < 0) {
    avformat_close_input(&fc);
    return vidNothing;
  }
  AVCodecParameters* par = fc->streams[vs]->codecpar;
  if (!sizeOk(par->width, par->height)) {
    avformat_close_input(&fc);
    return vidTooLarge;
  }
  if (par->width < 1 || par->height < 1) {
    avformat_close_input(&fc);
    return vidUndecoded;
  }
  AVCodecContext* cc = openCodec(fc->streams[vs], threads);
  if (!cc) {
    avformat_close_input(&fc);
    return vidNothing;
  }
  const double dur = heldLength(path, fc);
  auto d = std::unique_ptr<ffDec>(new (std::nothrow) ffDec(fc, cc, vs, maxW < 1 ? 1 : maxW, dur));
  if (!d) {
    avcodec_free_context(&cc);
    avformat_close_input(&fc);
    return "out of memory";
  }
  if (!d->ready()) return "out of memory";
  out = std::move(d);
  return "";
}

namespace {

// Drops the priming before the stream's start and the padding after its end (see vidAudioSys);
// returns the time of the first sample kept, in the stream's time base (none when unknown).
int64_t trimPadding(pcm& res, const AVStream* st, int64_t firstTs, int64_t endTs) {
  const AVRational tb = st->time_base;
  if (!(tb.num > 0 && tb.den > 0) || !(res.sr >= 1 && res.sr <= INT_MAX)) return AV_NOPTS_VALUE;
  // The rate is the decoder's, a whole number kept as a double.
  const AVRational perSample{1, int(res.sr)};
  auto samples = [&](int64_t ts) { return av_rescale_q_rnd(ts, tb, perSample, AV_ROUND_NEAR_INF); };
  const size_t have = res.ch[0].size();
  int64_t origin = st->start_time != AV_NOPTS_VALUE ? st->start_time : firstTs;
  size_t lead = 0;
  if (origin != AV_NOPTS_VALUE && firstTs != AV_NOPTS_VALUE && firstTs < origin)
    lead = size_t(std::min<int64_t>(int64_t(have), samples(origin - firstTs)));
  const int64_t first = origin == AV_NOPTS_VALUE || (firstTs != AV_NOPTS_VALUE && firstTs > origin) ? firstTs : origin;
  if (origin == AV_NOPTS_VALUE) origin = 0;
  int64_t end = -1;
  if (endTs != AV_NOPTS_VALUE && endTs > origin) end = samples(endTs - origin);
  // Without packet times, the stream's duration (an estimate in some containers, hence second).
  if (end < 0 && st->duration != AV_NOPTS_VALUE && st->duration > 0) end = samples(st->duration);
  // The sound after the priming, up to its end. A coarse time base (Matroska's milliseconds)
  // rounds the end by up to a tick: only a longer tail is padding.
  const double tick = std::ceil(double(res.sr) * tb.num / tb.den);
  size_t keep = have - lead;
  if (end >= 0 && double(int64_t(keep) - end) > tick) keep = size_t(std::max<int64_t>(0, end));
  if (lead == 0 && keep == have) return first;
  for (auto& ch : res.ch) {
    ch.erase(ch.begin(), ch.begin() + std::ptrdiff_t(lead));
    ch.resize(keep);
  }
  return first;
}

// Where the file's timeline starts, in seconds: the start that the video's frame times count
// from (the file's start, not after the picture's own start); NaN when the file tells none.
double timelineStart(AVFormatContext* fc) {
  double t = fc->start_time != AV_NOPTS_VALUE ? double(fc->start_time) / AV_TIME_BASE : NAN;
  const int vs = firstStream(fc, AVMEDIA_TYPE_VIDEO);
  if (vs >= 0) {
    const AVStream* v = fc->streams[vs];
    const double first = v->start_time != AV_NOPTS_VALUE ? double(v->start_time) * av_q2d(v->time_base) : 0;
    if (!(t <= first)) t = first;
  }
  return t;
}

// Puts the sound where it lies on the file's timeline: a sound that starts after the file's start
// (after the picture) gets that much silence before it, so that its sample 0 is the video's time 0.
// picEnd is where the pictures end on the container's clock, NaN when not known.
std::string leadIn(pcm& res, AVFormatContext* fc, const AVStream* st, int64_t first, double picEnd) {
  const double start = timelineStart(fc);
  if (first == AV_NOPTS_VALUE || !std::isfinite(start) || res.ch.empty() || res.sr < 1) return "";
  const double late = double(first) * av_q2d(st->time_base) - start;
  if (!(late > 0)) return "";
  // Fault mended: a sound stamped to start long after the pictures (5,000 s into a 43 KB file) was
  // given all that silence, gigabytes of it, bounded only by the cap on samples. The silence is
  // there to keep the sound under its pictures; past their end it has none to keep it under.
  if (std::isfinite(picEnd) && late > picEnd - start) return "audio too long";
  const double n = std::round(late * res.sr);
  if (n < 1) return "";
  const double have = double(res.ch[0].size());
  if ((n + have) * double(res.ch.size()) > double(maxSamples)) return "audio too long";
  try {
    for (auto& ch : res.ch) ch.insert(ch.begin(), size_t(n), 0.f);
  } catch (...) {
    return "out of memory";
  }
  return "";
}

}  // namespace

std::string vidAudioSys(const std::string& path, pcm& out, bool fold) {
  AVFormatContext* fc = nullptr;
  std::string e = openInput(path, fc);
  if (!e.empty()) return e;
  struct guard {
    AVFormatContext*& fc;
    AVCodecContext* cc = nullptr;
    SwrContext* swr = nullptr;
    AVPacket* pkt = nullptr;
    AVFrame* frm = nullptr;
    ~guard() {
      swr_free(&swr);
      av_packet_free(&pkt);
      av_frame_free(&frm);
      avcodec_free_context(&cc);
      avformat_close_input(&fc);
    }
  } g{fc};
  int as = firstStream(fc, AVMEDIA_TYPE_AUDIO);
  if (as < 0) return vidNothing;
  g.cc = openCodec(fc->streams[as], 1);
  if (!g.cc) return vidNothing;
  int nch = g.cc->ch_layout.nb_channels;
  int sr = g.cc->sample_rate;
  if (nch < 1 || sr < 1) return vidNothing;
  if (nch > maxChannels) return "too many channels";
  g.pkt = av_packet_alloc();
  g.frm = av_frame_alloc();
  if (!g.pkt || !g.frm) return "out of memory";
  pcm res;
  res.sr = sr;
  const bool folding = fold && nch >= 3;
  const int outCh = folding ? 2 : nch;
  res.ch.resize(size_t(outCh));
  int64_t total = 0;
  std::vector<std::vector<float>> tmp(folding ? size_t(nch) : 0);
  auto take = [&]() -> std::string {
    AVFrame* f = g.frm;
    if (f->ch_layout.nb_channels != nch || f->sample_rate != sr) return "";  // a changed layout is skipped
    if (!g.swr) {
      if (swr_alloc_set_opts2(&g.swr, &f->ch_layout, AV_SAMPLE_FMT_FLTP, sr, &f->ch_layout,
                              AVSampleFormat(f->format), sr, 0, nullptr) < 0 ||
          swr_init(g.swr) < 0)
        return vidNothing;
    }
    int n = f->nb_samples;
    if (n <= 0) return "";
    total += int64_t(n) * outCh;
    if (total > maxSamples) return "audio too long";
    std::vector<uint8_t*> planes(static_cast<size_t>(nch), nullptr);
    try {
      for (int c = 0; c < nch; c++) {
        if (folding) {
          tmp[size_t(c)].resize(size_t(n));
          planes[size_t(c)] = reinterpret_cast<uint8_t*>(tmp[size_t(c)].data());
          continue;
        }
        auto& ch = res.ch[size_t(c)];
        size_t at = ch.size();
        ch.resize(at + size_t(n));
        planes[size_t(c)] = reinterpret_cast<uint8_t*>(ch.data() + at);
      }
      if (folding)
        for (auto& ch : res.ch) ch.resize(ch.size() + size_t(n));
    } catch (...) {
      return "out of memory";
    }
    int got = swr_convert(g.swr, planes.data(), n, const_cast<const uint8_t**>(f->extended_data), n);
    if (got < 0) got = 0;
    if (folding) {
      size_t at = res.ch[0].size() - size_t(n);
      float fr[maxChannels];
      for (int i = 0; i < got; i++) {
        for (int c = 0; c < nch; c++) fr[c] = tmp[size_t(c)][size_t(i)];
        vidFold(fr, nch, res.ch[0][at + size_t(i)], res.ch[1][at + size_t(i)]);
      }
    }
    for (auto& ch : res.ch) ch.resize(ch.size() - size_t(n - got));
    return "";
  };
  // Encoders put priming samples before the sound and pad its end to a whole frame. The demuxer
  // says so in the timestamps: the decoder drops what a packet marks to skip, a first frame that
  // starts before the stream's start holds priming, and the packets' last end (a shorter last
  // packet, or the stream's duration) is where the sound ends.
  const AVStream* st = fc->streams[as];
  int64_t firstTs = AV_NOPTS_VALUE, endTs = AV_NOPTS_VALUE;
  bool flushed = false;
  // Where the pictures end: the last end of a packet of the first video stream.
  const int vs = firstStream(fc, AVMEDIA_TYPE_VIDEO);
  double picEnd = NAN;
  for (;;) {
    int r = avcodec_receive_frame(g.cc, g.frm);
    if (r == 0) {
      if (firstTs == AV_NOPTS_VALUE && g.frm->nb_samples > 0) firstTs = g.frm->best_effort_timestamp;
      std::string te = take();
      av_frame_unref(g.frm);
      if (!te.empty()) return te;
      continue;
    }
    if (r != AVERROR(EAGAIN) || flushed) break;
    r = av_read_frame(fc, g.pkt);
    if (r < 0) {
      avcodec_send_packet(g.cc, nullptr);
      flushed = true;
      continue;
    }
    if (g.pkt->stream_index == as) {
      if (g.pkt->pts != AV_NOPTS_VALUE && g.pkt->duration > 0 &&
          (endTs == AV_NOPTS_VALUE || g.pkt->pts + g.pkt->duration > endTs))
        endTs = g.pkt->pts + g.pkt->duration;
      avcodec_send_packet(g.cc, g.pkt);
    } else if (g.pkt->stream_index == vs) {
      const AVRational vtb = fc->streams[vs]->time_base;
      const int64_t at = g.pkt->pts != AV_NOPTS_VALUE ? g.pkt->pts : g.pkt->dts;
      if (at != AV_NOPTS_VALUE && vtb.num > 0 && vtb.den > 0) {
        const double e = double(at + std::max<int64_t>(g.pkt->duration, 0)) * av_q2d(vtb);
        if (std::isfinite(e) && !(e <= picEnd)) picEnd = e;
      }
    }
    av_packet_unref(g.pkt);
  }
  if (res.ch.empty() || res.ch[0].empty()) return vidNothing;
  const int64_t first = trimPadding(res, st, firstTs, endTs);
  if (res.ch[0].empty()) return vidNothing;
  e = leadIn(res, fc, st, first, picEnd);
  if (!e.empty()) return e;
  out = std::move(res);
  return "";
}

}  // namespace media
