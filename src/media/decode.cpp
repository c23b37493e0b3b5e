// Format detection in decodePCM, the stereo float stream adapter and decoding into audio buffers.
#include <climits>
#include <cmath>
#include <cstring>

#include "media/codec.h"
#include "media/codecutil.h"
#include "wa/context.h"

namespace media {

using util::guarded;

namespace {

std::string decodeAny(byteView b, pcm& out) {
  return guarded([&]() -> std::string {
    // A file that opens with a container's mark is that container, whole or damaged: its own
    // reader's error stands, and it is not tried as anything else.
    auto opens = [&](const char* mark) { return b.size() >= 4 && std::memcmp(b.data(), mark, 4) == 0; };
    std::string err = decodeWav(b, out);
    if (err.empty() || opens("RIFF")) return err;
    err = decodeAiff(b, out);
    if (err.empty() || opens("FORM")) return err;
    err = decodeFlac(b, out);
    if (err.empty() || opens("fLaC")) return err;
    if (opens("OggS")) {
      if (decodeVorbis(b, out).empty() || decodeOpus(b, out).empty()) return "";
      return "unknown audio format";
    }
    if (opens(".snd")) return "sun au audio is not supported";
    if (opens("caff")) return "caf audio is not supported";
    if (decodeMp3(b, out).empty()) return "";
    return "unknown audio format";
  });
}

}  // namespace

std::string decodePCM(byteView b, pcm& out) {
  pcm p;
  std::string err = decodeAny(b, p);
  if (err.empty()) err = util::rateProblem(p.sr);
  if (err.empty()) out = std::move(p);
  return err;
}

std::string f32Stream(const stereoPull& pull, long rate, pcm& out) {
  return guarded([&]() -> std::string {
    // The right channel is kept only from the first frame where it differs from the left, so
    // mono audio costs one list.
    std::vector<float> l, r;
    bool same = true;
    std::vector<float> buf(2 * 4096);
    // Frames since runStart came at runRate; a run at another rate than the stream's first is
    // brought to it when the run ends, so a later link of a chain keeps its own pitch and speed.
    long runRate = rate;
    size_t runStart = 0;
    auto settle = [&] {
      if (runRate == rate || runStart == l.size()) return;
      for (auto* c : {&l, &r}) {
        if (c->empty()) continue;
        auto tail = resample(std::vector<float>(c->begin() + ptrdiff_t(runStart), c->end()), double(runRate), double(rate));
        c->resize(runStart);
        c->insert(c->end(), tail.begin(), tail.end());
      }
    };
    for (;;) {
      std::string err;
      long at = runRate;
      long n = pull(buf.data(), 4096, at, err);
      if (n < 0) {
        if (l.empty()) return err.empty() ? "read error" : err;
        break;
      }
      if (n == 0) break;
      if (at != runRate) {
        settle();
        runRate = at;
        runStart = l.size();
      }
      size_t base = l.size();
      l.resize(base + size_t(n));
      if (!same) r.resize(l.size());
      float* lp = l.data() + base;
      for (long i = 0; i < n; i++) {
        float a = buf[size_t(2 * i)], c = buf[size_t(2 * i + 1)];
        lp[i] = a;
        if (same && a != c) {
          same = false;
          r.assign(l.begin(), l.begin() + ptrdiff_t(base + size_t(i)));
          r.resize(l.size());
        }
        if (!same) r[base + size_t(i)] = c;
      }
      if (double(l.size()) * (same ? 1 : 2) > double(maxSamples)) return "audio too long";
    }
    settle();
    pcm p;
    p.sr = double(rate);
    p.ch.push_back(std::move(l));
    if (!same) p.ch.push_back(std::move(r));
    out = std::move(p);
    return "";
  });
}

std::string decodeAudioData(double sampleRate, byteView file, wa::BufferP& out) {
  return guarded([&]() -> std::string {
    pcm p;
    std::string err = decodePCM(file, p);
    if (!err.empty()) return err;
    if (p.ch.empty() || p.ch[0].empty()) return "empty audio";
    // The resampler works with whole rates of 1 Hz or more; a file claiming less (or a rate that is
    // not a number, or more than a 32-bit field holds) cannot be brought to the context rate.
    if (auto e = util::rateProblem(sampleRate); !e.empty()) return e;
    if (p.ch.size() > size_t(maxChannels)) return "too many channels";
    // Settled before resampling: a file claiming a rate of a few hertz would otherwise take
    // seconds and gigabytes to be brought to the context rate.
    double frames = double(p.ch[0].size()) * std::trunc(sampleRate) / std::trunc(p.sr);
    if (frames > double(INT_MAX) || frames * double(p.ch.size()) > double(maxSamples)) return "audio too long";
    for (auto& c : p.ch) c = resample(std::move(c), p.sr, sampleRate);
    size_t length = p.ch[0].size();
    if (length == 0) return "empty audio";  // a handful of samples brought to a far lower rate
    if (length > size_t(INT_MAX)) return "audio too long";
    auto buf = wa::CreateBuffer(int(p.ch.size()), 0, sampleRate);
    // The resampled channels are moved in rather than copied; each is cut or padded to the
    // length of the first, as a copy of min(lengths) into a zeroed buffer would leave it.
    for (size_t i = 0; i < p.ch.size(); i++) {
      p.ch[i].resize(length, 0.0f);
      buf->Ch[i] = std::move(p.ch[i]);
    }
    out = std::move(buf);
    return "";
  });
}

std::string decodeAudioData(const wa::Context& ctx, byteView file, wa::BufferP& out) {
  return decodeAudioData(ctx.SampleRate, file, out);
}

}  // namespace media
