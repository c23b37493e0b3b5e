// Ogg Opus: decoding through libopusfile, encoding with libopus into an Ogg stream we write.
//
// The writer builds the Ogg container itself (libogg pages) because the identification and
// comment headers must say exactly what we choose: our vendor text and no tags.
#include <ogg/ogg.h>
#include <opus/opus.h>
#include <opus/opusfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "media/codec.h"
#include "media/codecutil.h"

namespace media {

using util::guarded;

namespace {

std::string opusError(int code) {
  switch (code) {
    case OP_ENOTFORMAT: return "not opus";
    case OP_EBADHEADER: return "bad opus header";
    case OP_EVERSION: return "unsupported opus version";
    case OP_EIMPL: return "unsupported opus feature";
    case OP_EBADLINK: return "bad opus link";
    case OP_EBADPACKET: return "bad opus packet";
    case OP_EBADTIMESTAMP: return "bad opus timestamp";
    case OP_EFAULT: return "opus decoder fault";
    case OP_EREAD: return "opus read error";
    case OP_FALSE: return "not opus";
    default: return "opus error " + std::to_string(code);
  }
}

}  // namespace

std::string decodeOpus(byteView b, pcm& out) {
  return guarded([&]() -> std::string {
    int err = 0;
    OggOpusFile* of = op_open_memory(b.data(), b.size(), &err);
    if (!of) return opusError(err);
    struct closer {
      OggOpusFile* f;
      ~closer() { op_free(f); }
    } close{of};
    // Without dither the 16-bit output is the same on every run.
    op_set_dither_enabled(of, 0);
    const OpusHead* head = op_head(of, 0);
    int chans = head ? head->channel_count : 0;
    if (chans < 1) return "no channels";
    std::vector<int16_t> s;
    int64_t total = op_pcm_total(of, -1);
    // The stated length is a hint only, read from the last granule position: bounded by what the
    // file can plausibly hold (256 samples a byte is past the lowest bit rate) and by the cap.
    if (total > 0) s.reserve(size_t(std::min({total * chans, int64_t(b.size()) * 256, maxSamples})));
    std::vector<int16_t> buf(size_t(5760 * chans));
    for (;;) {
      int link = 0;
      int n = op_read(of, buf.data(), int(buf.size()), &link);
      if (n == OP_HOLE) continue;
      if (n < 0) {
        if (s.empty()) return opusError(n);
        break;  // keep what decoded before the damage
      }
      if (n == 0) break;
      // A chained stream whose channel layout changes ends at the change.
      if (op_channel_count(of, link) != chans) break;
      if (int64_t(s.size() + size_t(n * chans)) > maxSamples) return "audio too long";
      s.insert(s.end(), buf.begin(), buf.begin() + n * chans);
    }
    size_t frames = s.size() / size_t(chans);
    pcm p;
    p.sr = 48000;
    p.ch.assign(size_t(chans), std::vector<float>(frames));
    for (size_t i = 0; i < frames; i++)
      for (size_t c = 0; c < size_t(chans); c++) p.ch[c][i] = float(s[i * size_t(chans) + c]) / 32768.0f;
    out = std::move(p);
    return "";
  });
}

namespace {

constexpr int opusRate = 48000;
constexpr int frameSize = 960;  // 20 ms
const char* vendor = "vexmora quorvane";

struct oggWriter {
  ogg_stream_state os{};
  bytes out;
  explicit oggWriter(int serial) { ogg_stream_init(&os, serial); }
  ~oggWriter() { ogg_stream_clear(&os); }
  void page(const ogg_page& pg) {
    out.insert(out.end(), pg.header, pg.header + pg.header_len);
    out.insert(out.end(), pg.body, pg.body + pg.body_len);
  }
  void packet(const uint8_t* d, size_t n, bool bos, bool eos, int64_t granule, int64_t no) {
    ogg_packet op{};
    op.packet = const_cast<unsigned char*>(d);
    op.bytes = long(n);
    op.b_o_s = bos;
    op.e_o_s = eos;
    op.granulepos = granule;
    op.packetno = no;
    ogg_stream_packetin(&os, &op);
  }
  void flush() {
    ogg_page pg;
    while (ogg_stream_flush(&os, &pg)) page(pg);
  }
  void drain() {
    ogg_page pg;
    while (ogg_stream_pageout(&os, &pg)) page(pg);
  }
};

}  // namespace

std::string encodeOpus(const std::vector<std::vector<float>>& chIn, double rate, bytes& out) {
  return guarded([&]() -> std::string {
    const int K = int(chIn.size());
    if (K < 1) return "no channels";
    if (K > 2) return "opus writes one or two channels";
    if (auto e = util::rateProblem(rate); !e.empty()) return e;
    std::vector<std::vector<float>> ch(static_cast<size_t>(K));
    for (int c = 0; c < K; c++) ch[size_t(c)] = resample(chIn[size_t(c)], rate, opusRate);
    const size_t N = ch[0].size();
    if (N == 0 && !chIn[0].empty()) return "bad sample rate";  // the resampler takes no such rate
    for (auto& c : ch) c.resize(std::max(c.size(), N), 0.0f);

    int err = 0;
    OpusEncoder* enc = opus_encoder_create(opusRate, K, OPUS_APPLICATION_AUDIO, &err);
    if (!enc || err != OPUS_OK) return "opus encoder error";
    struct closer {
      OpusEncoder* e;
      ~closer() { opus_encoder_destroy(e); }
    } close{enc};
    if (opus_encoder_ctl(enc, OPUS_SET_BITRATE(128000)) != OPUS_OK ||
        opus_encoder_ctl(enc, OPUS_SET_VBR(1)) != OPUS_OK ||
        opus_encoder_ctl(enc, OPUS_SET_VBR_CONSTRAINT(0)) != OPUS_OK ||
        opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(10)) != OPUS_OK ||
        opus_encoder_ctl(enc, OPUS_SET_DTX(0)) != OPUS_OK)
      return "opus encoder error";
    opus_int32 preskip = 0;
    if (opus_encoder_ctl(enc, OPUS_GET_LOOKAHEAD(&preskip)) != OPUS_OK) return "opus encoder error";

    // Every sample as 16 bits: x * 32767 rounded to nearest (halves away from zero), clamped.
    std::vector<int16_t> pcm16(N * size_t(K));
    for (size_t i = 0; i < N; i++)
      for (int c = 0; c < K; c++) {
        double v = double(ch[size_t(c)][i]) * 32767.0;
        v = std::isnan(v) ? 0 : std::round(v);
        pcm16[i * size_t(K) + size_t(c)] = int16_t(std::clamp(v, -32768.0, 32767.0));
      }
    std::vector<std::vector<float>>().swap(ch);

    std::random_device rd;
    oggWriter w(int(rd() & 0x7fffffff));
    uint8_t head[19];
    std::memcpy(head, "OpusHead", 8);
    head[8] = 1;
    head[9] = uint8_t(K);
    util::putLe16(head + 10, uint32_t(preskip));
    util::putLe32(head + 12, opusRate);
    util::putLe16(head + 16, 0);  // output gain
    head[18] = 0;                 // mapping family: mono or stereo
    w.packet(head, sizeof head, true, false, 0, 0);
    w.flush();
    size_t vlen = std::strlen(vendor);
    bytes tags(8 + 4 + vlen + 4);
    std::memcpy(tags.data(), "OpusTags", 8);
    util::putLe32(tags.data() + 8, uint32_t(vlen));
    std::memcpy(tags.data() + 12, vendor, vlen);
    util::putLe32(tags.data() + 12 + vlen, 0);  // no comments
    w.packet(tags.data(), tags.size(), false, false, 0, 1);
    w.flush();

    // Enough 20 ms frames to cover the encoder's look-ahead past the last sample; the final
    // granule position trims the padding again.
    const uint64_t need = N + uint64_t(preskip);
    const uint64_t frames = std::max<uint64_t>(1, (need + frameSize - 1) / frameSize);
    std::vector<int16_t> frame(size_t(frameSize * K));
    std::vector<uint8_t> packet(4000);
    for (uint64_t f = 0; f < frames; f++) {
      size_t start = size_t(f * frameSize);
      size_t have = start < N ? std::min<size_t>(frameSize, N - start) : 0;
      std::fill(frame.begin(), frame.end(), int16_t(0));
      if (have) std::copy_n(pcm16.begin() + ptrdiff_t(start * size_t(K)), have * size_t(K), frame.begin());
      opus_int32 n = opus_encode(enc, frame.data(), frameSize, packet.data(), opus_int32(packet.size()));
      if (n < 0) return "opus encoder error";
      bool last = f + 1 == frames;
      int64_t granule = last ? int64_t(need) : int64_t((f + 1) * frameSize);
      w.packet(packet.data(), size_t(n), false, last, granule, int64_t(f + 2));
      w.drain();
    }
    w.flush();
    out = std::move(w.out);
    return "";
  });
}

}  // namespace media
