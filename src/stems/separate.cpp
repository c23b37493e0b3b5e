// Four-stem separation: segments of the normalised input, their spectrograms in the model's
// layout, the model run, the spectrogram outputs turned back into waveforms and the segments
// joined with triangular weights.
#include <algorithm>
#include <cmath>
#include <thread>

#include "media/codec.h"
#include "stems/stems.h"
#include "wa/fft.h"

namespace stems {

namespace {

constexpr int half = sepS / 2;  // 171990, the rise of the segment weight
constexpr double scale = 1.0 / 64;  // 1 / sqrt(4096), both ways
// padL and padR extend the segment first, then padC goes on both sides of the result. Together
// padC + padL = 3584 is where the segment's first sample lies in the padded signal.
constexpr int padL = 1536, padR = 1620, padC = 2048;
constexpr size_t chanN = size_t(sepBins) * sepFrames;  // one channel of the spectrogram

// numpy's "reflect": mirrored about the edge samples, which are not repeated. l and r are below n.
template <class T>
void reflectPad(const T* x, int n, int l, int r, double* out) {
  for (int i = 0; i < l; i++) out[i] = x[l - i];
  for (int i = 0; i < n; i++) out[l + i] = x[i];
  for (int i = 0; i < r; i++) out[l + n + i] = x[n - 2 - i];
}

// Per-worker FFT work arrays and the shared scratch of one split, sized once.
struct scratch {
  std::vector<std::vector<double>> re, im;
  std::vector<double> padA, padB, padL, padR;
  std::vector<double> frames;  // sepFrames × 2 × sepN inverse frames
  std::vector<double> olaL, olaR;
};

// One scratch per calling thread, so splits on different threads do not share it. It has to be
// fetched before par and passed in by reference: a call from within a job on another thread would
// get that thread's own scratch. It grows with the worker count and never shrinks.
scratch& scr(int workers) {
  static thread_local scratch s;
  if (int(s.re.size()) < workers) {
    s.re.assign(size_t(workers), std::vector<double>(sepN));
    s.im.assign(size_t(workers), std::vector<double>(sepN));
  }
  if (s.padL.empty()) {
    s.padA.resize(sepS + padL + padR);
    s.padB.resize(sepS + padL + padR);
    s.padL.resize(sepEnv);
    s.padR.resize(sepEnv);
    s.frames.resize(size_t(sepFrames) * 2 * sepN);
    s.olaL.resize(sepEnv);
    s.olaR.resize(sepEnv);
  }
  return s;
}

bool finite(const std::vector<float>& v) {
  for (float x : v)
    if (!std::isfinite(x)) return false;
  return true;
}

}  // namespace

int stemCores() {
  // hardware_concurrency may return 0 when the count is unknown; the result is then 1.
  const int n = int(std::thread::hardware_concurrency());
  return std::max(1, n - 1);
}

// Runs job(worker, index) for each index below n and returns when all are done. The indices are
// dealt out in steps: with n = 5 and two workers, worker 0 takes 0, 2, 4 on the caller's thread
// and worker 1 takes 1, 3. One worker number never runs two jobs at once, so it can pick a work
// array; the jobs themselves must write to separate places.
void par(int workers, int n, const std::function<void(int, int)>& job) {
  if (n <= 0) return;
  const int w = std::clamp(workers, 1, n);
  if (w == 1) {
    for (int i = 0; i < n; i++) job(0, i);
    return;
  }
  std::vector<std::thread> ts;
  ts.reserve(size_t(w - 1));
  for (int k = 1; k < w; k++)
    ts.emplace_back([&, k] {
      for (int i = k; i < n; i += w) job(k, i);
    });
  for (int i = 0; i < n; i += w) job(0, i);
  for (auto& t : ts) t.join();
}

stemSep::stemSep(int workers_) : workers(std::max(1, workers_)) {
  win.resize(sepN);
  // The periodic Hann window: the divisor is sepN, not sepN - 1, so the closing zero is left out.
  for (int i = 0; i < sepN; i++) win[size_t(i)] = (1 - std::cos(2 * M_PI * i / sepN)) / 2;
  // The sum of the squared windows at each sample, squared because spec and ispec each apply the
  // window once. It is 0 at index 0, where win is 0; ispec reads it from padC + padL on.
  env.assign(sepEnv, 0.0);
  for (int f = 0; f < 340; f++)
    for (int j = 0; j < sepN; j++) env[size_t(j + sepHop * f)] += win[size_t(j)] * win[size_t(j)];
}

void stemSep::close() {
  if (sess) sess->close();
}

// Fills `mag` with four planes of sepBins × sepFrames: left real, left imaginary, right real,
// right imaginary. `left` and `right` hold sepS samples each.
void stemSep::spec(std::vector<float>& mag, const float* left, const float* right) const {
  scratch& s = scr(workers);
  mag.resize(sepMagN);
  reflectPad(left, sepS, padL, padR, s.padA.data());
  // The second mirror works on the already padded signal, so it folds about the padding's edge.
  // One reflection by the summed widths would give other samples.
  reflectPad(s.padA.data(), sepS + padL + padR, padC, padC, s.padL.data());
  reflectPad(right, sepS, padL, padR, s.padB.data());
  reflectPad(s.padB.data(), sepS + padL + padR, padC, padC, s.padR.data());
  float* out = mag.data();
  par(workers, sepFrames, [&](int k, int f) {
    auto& re = s.re[size_t(k)];
    auto& im = s.im[size_t(k)];
    // The first frame starts at padC, not at the start of the padded signal; ispec puts its frames
    // back at the same offsets.
    const size_t at = size_t(padC) + size_t(sepHop) * size_t(f);
    for (int j = 0; j < sepN; j++) {
      re[size_t(j)] = s.padL[at + size_t(j)] * win[size_t(j)];
      im[size_t(j)] = s.padR[at + size_t(j)] * win[size_t(j)];
    }
    wa::fftRadix2(re, im);
    // Both channels were one complex transform; their spectra part by symmetry.
    for (int i = 0; i < sepBins; i++) {
      // q is the mirrored bin, and the modulo pairs bin 0 with itself. With Z = L + jR, L is (Z[p]
      // + conj Z[q]) / 2 and R is (Z[p] - conj Z[q]) / 2j, which the four lines below write out in
      // real and imaginary parts.
      const size_t p = size_t(i), q = size_t((sepN - i) % sepN);
      // Bins are rows and frames are columns, so each job writes a column of its own.
      const size_t o = size_t(i) * sepFrames + size_t(f);
      out[o] = float((re[p] + re[q]) / 2 * scale);
      out[chanN + o] = float((im[p] - im[q]) / 2 * scale);
      out[2 * chanN + o] = float((im[p] + im[q]) / 2 * scale);
      out[3 * chanN + o] = float((re[q] - re[p]) / 2 * scale);
    }
  });
}

// Adds the waveform of one stem's spectrogram to `left` and `right` instead of overwriting them:
// split passes the model's own waveform output there, and the sum of both is the stem.
void stemSep::ispec(const float* src, float* left, float* right) const {
  scratch& s = scr(workers);
  par(workers, sepFrames, [&](int k, int f) {
    auto& re = s.re[size_t(k)];
    auto& im = s.im[size_t(k)];
    // The conjugate of Z = X0 + j·X1, whose forward transform gives both channels at once.
    for (int i = 0; i < sepBins; i++) {
      const size_t o = size_t(i) * sepFrames + size_t(f);
      const double a = src[o], c = src[2 * chanN + o];
      // Bin 0 of a real signal has no imaginary part, so whatever the model gave there is ignored.
      const double b = i ? src[chanN + o] : 0.0, d = i ? src[3 * chanN + o] : 0.0;
      if (i == 0) {
        re[0] = a;
        im[0] = -c;
        continue;
      }
      // Z[i] = (a + jb) + j(c + jd) = (a - d) + j(b + c), stored conjugated. The mirrored bin
      // takes the conjugates of both channels, which keeps each of them real after the transform.
      re[size_t(i)] = a - d;
      im[size_t(i)] = -(b + c);
      re[size_t(sepN - i)] = a + d;
      im[size_t(sepN - i)] = -(c - b);
    }
    // The spectrogram has no bin at half the sample rate. It must be cleared by hand, since the
    // work arrays still hold the previous frame.
    re[sepBins] = 0;
    im[sepBins] = 0;
    wa::fftRadix2(re, im);
    double* fr = s.frames.data() + size_t(f) * 2 * sepN;
    for (int j = 0; j < sepN; j++) {
      fr[j] = re[size_t(j)] * win[size_t(j)] * scale;
      // The transform of the conjugate is the conjugate of the inverse, hence the minus for the
      // right channel. Both directions scale by 1/64, together the 1/4096 an inverse needs.
      fr[sepN + j] = -im[size_t(j)] * win[size_t(j)] * scale;
    }
  });
  std::fill(s.olaL.begin(), s.olaL.end(), 0.0);
  std::fill(s.olaR.begin(), s.olaR.end(), 0.0);
  // Overlapping frames add into the same samples, so this runs on one thread after the jobs have
  // stored their frames apart.
  for (int f = 0; f < sepFrames; f++) {
    const double* fr = s.frames.data() + size_t(f) * 2 * sepN;
    const size_t at = size_t(padC) + size_t(sepHop) * size_t(f);
    for (int j = 0; j < sepN; j++) {
      s.olaL[at + size_t(j)] += fr[j];
      s.olaR[at + size_t(j)] += fr[sepN + j];
    }
  }
  constexpr size_t skip = padC + padL;
  for (size_t k = 0; k < size_t(sepS); k++) {
    left[k] += float(s.olaL[k + skip] / env[k + skip]);
    right[k] += float(s.olaR[k + skip] / env[k + skip]);
  }
}

// Gives four stems of two channels, each as long as the shorter input. Empty and silent input give
// zeros without an error; a failure in any segment discards the whole result.
std::pair<stemSet, std::string> stemSep::split(const std::function<void(double)>& progress,
                                               const std::vector<float>& left, const std::vector<float>& right) {
  const size_t L = std::min(left.size(), right.size());
  stemSet out(4, stem(2, std::vector<float>(L, 0.f)));
  if (L == 0) return {out, ""};
  double sum = 0;
  // Mean and deviation come from the mid signal and apply to both channels alike, which keeps the
  // balance between left and right.
  for (size_t i = 0; i < L; i++) sum += (double(left[i]) + right[i]) / 2;
  const double mu = sum / double(L);
  double var = 0;
  for (size_t i = 0; i < L; i++) {
    const double m = (double(left[i]) + right[i]) / 2 - mu;
    var += m * m;
  }
  const double sigma = 1e-8 + std::sqrt(var / double(std::max<size_t>(L - 1, 1)));
  // Written as a negation so that a NaN deviation ends here too. A constant signal also counts as
  // silence, as only its deviation is looked at.
  if (!(sigma >= 1e-6)) return {out, ""};  // silence: nothing for the model to part

  std::vector<double> wt(sepS);
  // Rises from 1/half to 1 and falls back to 1/half. No weight is 0, so a sample that just one
  // segment covers can still be divided by its weight sum.
  for (int i = 0; i < sepS; i++) wt[size_t(i)] = i < half ? double(i + 1) / half : double(sepS - i) / half;
  std::vector<double> wsum(L, 0.0);
  std::vector<float> mix(sepWavN), mag, spec(4 * sepMagN), wav(4 * sepWavN);
  // Rounds up, to match the number of loop passes: sepStride + 1 samples make two segments.
  const size_t count = (L + sepStride - 1) / sepStride;
  size_t done = 0;
  const float* x[2] = {left.data(), right.data()};
  for (size_t o = 0; o < L; o += sepStride) {
    const size_t n = std::min(L - o, size_t(sepS));
    // A short segment is centred in the model's window. With sepS at 343980, a clip of 100000
    // samples gets d = 121990 and t = -121990, so it fills slots 121990 to 221989 with zeros
    // around it. For a later segment the space in front takes the real samples before o.
    const size_t d = (size_t(sepS) - n) / 2;
    const int64_t t = int64_t(o) - int64_t(d);
    std::fill(mix.begin(), mix.end(), 0.f);
    const int64_t l0 = std::max<int64_t>(0, t), l1 = std::min<int64_t>(t + sepS, int64_t(L));
    for (int c = 0; c < 2; c++)
      for (int64_t l = l0; l < l1; l++) mix[size_t(c) * sepS + size_t(l - t)] = float((x[c][l] - mu) / sigma);
    this->spec(mag, mix.data(), mix.data() + sepS);
    std::string e = model ? model(mix, mag, spec, wav) : "missing";
    if (!e.empty()) return {{}, e};
    // A runtime that gives non-finite values would carry them into every stem and the mix.
    if (!finite(wav) || !finite(spec)) return {{}, "the model gave values that are not numbers"};
    for (int s = 0; s < 4; s++) {
      float* wl = wav.data() + size_t(s) * sepWavN;
      float* wr = wl + sepS;
      ispec(spec.data() + size_t(s) * sepMagN, wl, wr);
      for (int c = 0; c < 2; c++) {
        const float* src = c ? wr : wl;
        float* dst = out[size_t(s)][size_t(c)].data() + o;
        // The weight counts from the segment's start k while the source is shifted by d. wsum
        // below uses the same wt[k], so the division at the end matches.
        for (size_t k = 0; k < n; k++) dst[k] += float(wt[k] * src[d + k]);
      }
    }
    // Once per segment and not per stem: all stems share the same weights.
    for (size_t k = 0; k < n; k++) wsum[o + k] += wt[k];
    done++;
    if (progress) progress(double(done) / double(count));
  }
  for (auto& st : out)
    for (auto& ch : st)
      for (size_t i = 0; i < L; i++) ch[i] = float(ch[i] / wsum[i] * sigma + mu);
  return {out, ""};
}

// Takes any number of channels of equal length at the clip's rate and returns stems with the same
// channel count and length. Only the first two channels reach the model; a mono clip is given to
// it as both sides.
std::pair<stemSet, std::string> stemSep::splitAny(const std::vector<std::span<const float>>& ch,
                                                  const std::function<void(double)>& progress, double rate) {
  if (ch.empty()) return {{}, "no audio"};
  // The negated form rejects a NaN rate as well.
  if (!(rate >= 1000 && rate <= 1e6)) return {{}, "bad sample rate"};
  const size_t len = ch[0].size();
  for (auto& c : ch)
    if (c.size() != len) return {{}, "no audio"};
  // Non-finite samples would make the whole normalisation non-finite; they count as silence.
  auto take = [&](std::span<const float> s) {
    std::vector<float> v(s.begin(), s.end());
    for (float& x : v)
      if (!std::isfinite(x)) x = 0;
    return media::resample(std::move(v), rate, sepRate);
  };
  std::vector<float> lr[2];
  const bool mono = ch.size() == 1;
  par(workers, mono ? 1 : 2, [&](int, int i) { lr[i] = take(ch[size_t(i)]); });
  if (mono) lr[1] = lr[0];
  // Named, not bound: clang before 16 cannot capture a structured binding in the lambda below.
  auto got = split(progress, lr[0], lr[1]);
  auto& st = got.first;
  const std::string& e = got.second;
  if (!e.empty()) return {{}, e};
  // Back to the clip's rate, every stem's two sides at once.
  par(workers, 8, [&](int, int i) {
    // Two sides per stem: i = 5 is the right side of stem 2.
    auto& v = st[size_t(i / 2)][size_t(i % 2)];
    v = media::resample(std::move(v), sepRate, rate);
    // Resampling there and back need not return the exact length, so the result is cut or filled
    // with zeros to the clip's.
    v.resize(len, 0.f);
  });
  stemSet out;
  for (auto& s : st) {
    std::vector<float>& a = s[0];
    std::vector<float>& b = s[1];
    stem k(ch.size());
    std::vector<float> mid(len);
    // Taken before the sides are moved out below. It is the whole output for a mono clip and
    // stands in for each channel after the second.
    for (size_t i = 0; i < len; i++) mid[i] = (a[i] + b[i]) / 2;
    if (mono) {
      k[0] = std::move(mid);
    } else {
      for (size_t c = 2; c < ch.size(); c++) k[c] = mid;
      k[0] = std::move(a);
      k[1] = std::move(b);
    }
    out.push_back(std::move(k));
  }
  return {out, ""};
}

// Opens in order: library, model, check of names and shapes, then the wiring. ortLoad binds once
// per process, so a later call with another library path still gets the first one's result.
std::pair<std::unique_ptr<stemSep>, std::string> stemOpenAt(const stemPaths& p, int workers) {
  if (p.model.empty() || p.rt.empty()) return {nullptr, "missing"};
  auto [rt, e] = ortLoad(p.rt);
  if (!rt) return {nullptr, e};
  auto [s, e2] = ortOpen(*rt, p.model, workers);
  if (!s) return {nullptr, e2};
  // Checked here so that a model of another layout fails on opening instead of in the middle of a
  // split.
  if (auto e3 = s->check({{"mix", {1, 2, sepS}}, {"mag", {1, 4, sepBins, sepFrames}}},
                         {{"spec", {1, 4, 4, sepBins, sepFrames}}, {"wav", {1, 4, 2, sepS}}});
      !e3.empty())
    return {nullptr, e3};
  auto sep = std::make_unique<stemSep>(workers);
  sep->sess = std::move(s);
  // The function holds a plain pointer to the session that `sep` owns. Moving the unique_ptr
  // leaves the session where it is, but a copy of the function must not outlive `sep`.
  ortSession* sess = sep->sess.get();
  sep->model = [sess](const std::vector<float>& mix, const std::vector<float>& mag, std::vector<float>& spec,
                      std::vector<float>& wav) {
    // runF32 copies into `spec` and `wav` without resizing them, so the caller has to size both
    // first, as split does.
    return sess->runF32({{"mix", mix.data(), mix.size(), {1, 2, sepS}},
                         {"mag", mag.data(), mag.size(), {1, 4, sepBins, sepFrames}}},
                        {"spec", "wav"}, {&spec, &wav}, {{1, 4, 4, sepBins, sepFrames}, {1, 4, 2, sepS}});
  };
  return {std::move(sep), ""};
}

std::pair<std::unique_ptr<stemSep>, std::string> stemOpen() { return stemOpenAt(stemFiles(), stemCores()); }

}  // namespace stems
