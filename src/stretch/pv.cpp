// The complex FFT, the two-channels-per-transform STFT, the phase vocoder of the complex mode and
// formant keeping.
#include <algorithm>
#include <cmath>

#include "stretch/stretch.h"
#include "stretch/work.h"
#include "wa/fft.h"

namespace stretch {

// Stretches time and reshapes formants in the frequency domain. Both pvStretch and formantKeep
// walk over the audio in overlapping frames: stft::forward gives the spectra, the method alters
// phases or magnitudes, and stft::inverse adds the result to an output while summing the squared
// window in ws. Only after the last frame may olaNorm divide by that sum, and toFloat then makes
// the channels. The transform under it all is in place, and its inverse includes the division by
// n.
void fftPlan::run(double* re, double* im, bool inverse) const {
  if (n < 2) return;
  if (!inverse) return wa::fftRadix2(re, im, n);
  // The inverse is the forward transform with the parts swapped on the way in and out.
  wa::fftRadix2(im, re, n);
  for (size_t i = 0; i < n; i++) re[i] /= double(n), im[i] /= double(n);
}

// The window is applied on the way in and again on the way out, hence the squares in ws. The
// buffers re and im are reused by both directions, so one object serves one call at a time.
stft::stft(size_t n) : N(n), w(n), re(n), im(n), plan(n) {
  for (size_t i = 0; i < N; i++) w[i] = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(N));
}

// Transforms two real channels at once, one as the real and one as the imaginary part. Frames
// outside the audio read as 0, so a may be negative.
void stft::forward(const chans& x, int64_t a, std::vector<std::vector<double>>& R,
                   std::vector<std::vector<double>>& I) {
  const size_t C = x.size(), B = N / 2 + 1;
  R.resize(C);
  I.resize(C);
  for (size_t i = 0; i < C; i += 2) {
    const auto& p = x[i];
    const std::vector<float>* q = i + 1 < C ? &x[i + 1] : nullptr;
    for (size_t j = 0; j < N; j++) {
      const int64_t s = a + int64_t(j);
      const bool in = s >= 0 && s < int64_t(p.size());
      re[j] = w[j] * (in ? double(p[size_t(s)]) : 0.0);
      im[j] = w[j] * (q && s >= 0 && s < int64_t(q->size()) ? double((*q)[size_t(s)]) : 0.0);
    }
    plan.run(re.data(), im.data(), false);
    R[i].resize(B);
    I[i].resize(B);
    if (q) {
      R[i + 1].resize(B);
      I[i + 1].resize(B);
    }
    for (size_t k = 0; k < B; k++) {
      // A real signal's spectrum mirrors with its imaginary part negated, so sums and differences
      // of bins k and N - k separate the two channels. The modulo maps bin 0 to itself.
      const size_t k2 = (N - k) % N;
      R[i][k] = (re[k] + re[k2]) / 2;
      I[i][k] = (im[k] - im[k2]) / 2;
      if (q) {
        R[i + 1][k] = (im[k] + im[k2]) / 2;
        I[i + 1][k] = (re[k2] - re[k]) / 2;
      }
    }
  }
}

// Packs two spectra back into one transform, rebuilding the upper half by symmetry; the real part
// then holds the first channel and the imaginary part the second. ws grows once per call, whatever
// the number of channels.
void stft::inverse(const std::vector<std::vector<double>>& R, const std::vector<std::vector<double>>& I,
                   std::vector<std::vector<double>>& out, std::vector<double>& ws, int64_t a) {
  const size_t C = out.size(), h = N / 2;
  for (size_t i = 0; i < C; i += 2) {
    const bool two = i + 1 < C;
    for (size_t j = 0; j <= h; j++) {
      // A real signal has no imaginary part at bin 0 or N / 2. One left there by a phase rotation
      // would leak into the paired channel, so it is dropped.
      const double ar = R[i][j], ai = j == 0 || j == h ? 0 : I[i][j];
      const double cr = two ? R[i + 1][j] : 0, ci = two && j != 0 && j != h ? I[i + 1][j] : 0;
      re[j] = ar - ci;
      im[j] = ai + cr;
      if (j > 0 && j < h) {
        re[N - j] = ar + ci;
        im[N - j] = cr - ai;
      }
    }
    plan.run(re.data(), im.data(), true);
    auto& o1 = out[i];
    for (size_t j = 0; j < N; j++) {
      const int64_t s = a + int64_t(j);
      if (s < 0 || s >= int64_t(o1.size())) continue;
      o1[size_t(s)] += w[j] * re[j];
      if (two) out[i + 1][size_t(s)] += w[j] * im[j];
    }
  }
  for (size_t j = 0; j < N; j++) {
    const int64_t s = a + int64_t(j);
    if (s >= 0 && s < int64_t(ws.size())) ws[size_t(s)] += w[j] * w[j];
  }
}

// Keeps the frame near 43 ms: 2048 at 48 kHz and 4096 at 96 kHz. The radix-2 transform needs a
// power of two.
size_t stftSize(double sr) { return sr > 50000 ? 4096 : 2048; }

// Wraps a phase to within half a turn of 0: 7 becomes about 0.717.
double princarg(double x) { return x - 2 * M_PI * std::round(x / (2 * M_PI)); }

void olaNorm(std::vector<std::vector<double>>& x, const std::vector<double>& ws) {
  // The floor of 0.1 keeps frames with little window cover from being blown up.
  for (auto& c : x)
    for (size_t j = 0; j < c.size() && j < ws.size(); j++) c[j] /= std::max(ws[j], 0.1);
}

namespace {

chans toFloat(const std::vector<std::vector<double>>& y) {
  chans o(y.size());
  for (size_t c = 0; c < y.size(); c++) {
    o[c].resize(y[c].size());
    for (size_t j = 0; j < y[c].size(); j++) o[c][j] = std::isfinite(y[c][j]) ? float(y[c][j]) : 0.f;
  }
  return o;
}

}  // namespace

// A phase vocoder with a fixed output hop Hs and a source hop that varies around F. Phases are
// carried from peak to peak, and near onsets the source is copied at its own speed. Input shorter
// than two frames goes to wsola.
chans pvStretch(const chans& in, double r, double sr) {
  r = clampRatio(r);
  int64_t L = 0;
  chans x = clean(in, L);
  const int64_t N = int64_t(stftSize(sr));
  if (L < 2 * N || !(sr > 0)) return wsola(x, r, sr);
  // The smaller hop for shortening limits the source step: at ratio 0.25 F is N / 2, where N / 4
  // would make it a whole frame.
  const int64_t Lout = outLen(L, r), Hs = r < 1 ? N / 8 : N / 4, B = N / 2 + 1;
  const double F = double(Hs) / r;
  std::vector<int64_t> on;
  for (double t : onsets(x, sr).t) on.push_back(int64_t(t * sr));
  const size_t nb = static_cast<size_t>(B);
  std::vector<double> pA(nb, 0.0), pS(nb, 0.0), M(nb), ph(nb), psi(nb);
  std::vector<std::vector<double>> R, I, y(x.size(), std::vector<double>(size_t(Lout), 0.0));
  std::vector<double> ws(static_cast<size_t>(Lout), 0.0);
  std::vector<int64_t> peaks;
  stft tf(static_cast<size_t>(N));
  int64_t D = -N / 2;
  size_t oi = 0;
  // Bounds the catch-up after onsets. At ratio 0.25 and N 2048, F is 1024 and the limit 1280.
  const double hopHi = std::min(2 * F, std::max(double(N) / 2, 1.25 * F));
  for (int64_t j = 0; Hs * j - N / 2 < Lout; j++) {
    const int64_t S = Hs * j - N / 2;
    const double H = F * double(j) - double(N) / 2;
    bool reset = j == 0;
    double h = 0;
    if (j > 0) {
      while (oi < on.size() && on[oi] <= D + Hs) oi++;
      // While an onset lies inside the coming frame, source and output advance equally and the
      // phases are reset, so the attack overlaps itself unsmeared. This stops once the source is
      // half a frame off its plan H.
      if (oi < on.size() && on[oi] <= D + Hs + N && std::fabs(double(D + Hs) - H) < double(N) / 2) {
        D += Hs;
        h = double(Hs);
        reset = true;
      } else {
        // Wins back a quarter of the drift per frame: with F 256 and the source 100 frames behind,
        // the hop is 281.
        const double want = std::clamp(F + 0.25 * (H - double(D) - F), 0.5 * F, hopHi);
        const int64_t hh = std::max<int64_t>(1, int64_t(std::round(want)));
        D += hh;
        h = double(hh);
      }
    }
    tf.forward(x, D, R, I);
    double Mmax = 0;
    for (int64_t k = 0; k < B; k++) {
      double sr_ = 0, si = 0;
      // The phases come from the sum of the channels and the same rotation is applied to them all,
      // so their phase differences survive.
      for (size_t c = 0; c < x.size(); c++) sr_ += R[c][size_t(k)], si += I[c][size_t(k)];
      M[size_t(k)] = std::hypot(sr_, si);
      ph[size_t(k)] = std::atan2(si, sr_);
      Mmax = std::max(Mmax, M[size_t(k)]);
    }
    auto advance = [&](int64_t k) {
      const double om = 2 * M_PI * double(k) / double(N);
      // The phase change beyond the bin's own frequency, wrapped and divided by the real hop h,
      // gives the true frequency. An excess of 0.5 over 256 source frames becomes 1 over 512
      // output frames.
      return pS[size_t(k)] + double(Hs) * (princarg(ph[size_t(k)] - pA[size_t(k)] - h * om) / h + om);
    };
    if (reset) {
      psi = ph;
    } else {
      peaks.clear();
      for (int64_t p = 2; p <= N / 2 - 2; p++) {
        const double m = M[size_t(p)];
        // Strict on the left and not on the right, so two equal neighbouring bins give one peak.
        // The loop's range keeps p - 2 and p + 2 inside the spectrum.
        if (m > 1e-6 * Mmax && m > M[size_t(p - 1)] && m >= M[size_t(p + 1)] && m > M[size_t(p - 2)] &&
            m >= M[size_t(p + 2)])
          peaks.push_back(p);
      }
      if (peaks.empty()) {
        for (int64_t k = 0; k < B; k++) psi[size_t(k)] = advance(k);
      } else {
        int64_t start = 0;
        for (size_t q = 0; q < peaks.size(); q++) {
          const int64_t p = peaks[q];
          int64_t end = B;
          if (q + 1 < peaks.size()) {
            end = p + 1;
            for (int64_t b = p + 1; b < peaks[q + 1]; b++)
              if (M[size_t(b)] < M[size_t(end)]) end = b;
            if (end >= peaks[q + 1]) end = peaks[q + 1];
          }
          const double pp = advance(p);
          // Bins around a peak, out to the weakest bin before the next, keep their phase offset to
          // it; advancing them separately would smear a single partial.
          for (int64_t b = start; b < end; b++) psi[size_t(b)] = pp + ph[size_t(b)] - ph[size_t(p)];
          start = end;
        }
      }
    }
    for (int64_t k = 0; k < B; k++) {
      const double d = psi[size_t(k)] - ph[size_t(k)], cd = std::cos(d), sd = std::sin(d);
      for (size_t c = 0; c < x.size(); c++) {
        const double a = R[c][size_t(k)], b = I[c][size_t(k)];
        R[c][size_t(k)] = cd * a - sd * b;
        I[c][size_t(k)] = cd * b + sd * a;
      }
    }
    tf.inverse(R, I, y, ws, S);
    // The next frame's advance needs this frame's source and output phases, so both are stored
    // after use. Wrapping keeps the numbers small in long renders.
    pA = ph;
    for (int64_t k = 0; k < B; k++) pS[size_t(k)] = princarg(psi[size_t(k)]);
  }
  olaNorm(y, ws);
  return toFloat(y);
}

// Multiplies bin k by the ratio of the spectral envelope at k * p to that at k. A later shift of
// all frequencies by p then carries the bin to the place its level was read from. Unusable
// arguments or less than one frame return the cleaned input.
chans formantKeep(const chans& in, double sr, double p) {
  int64_t L = 0;
  chans x = clean(in, L);
  const int64_t N = int64_t(stftSize(sr));
  if (L < N || !(p > 0) || !std::isfinite(p) || !(sr > 0)) return x;
  const int64_t q = std::max<int64_t>(8, int64_t(0.0015 * sr)), h = N / 2, B = h + 1;
  stft tf(static_cast<size_t>(N));
  fftPlan plan(static_cast<size_t>(N));
  std::vector<std::vector<double>> R, I, y(x.size(), std::vector<double>(size_t(L), 0.0));
  const size_t nb = static_cast<size_t>(B), nn = static_cast<size_t>(N);
  std::vector<double> ws(static_cast<size_t>(L), 0.0), P(nb), cr(nn), ci(nn), E(nb);
  for (int64_t a = -N / 2; a < L; a += N / 4) {
    tf.forward(x, a, R, I);
    double Pmax = 0;
    for (int64_t k = 0; k < B; k++) {
      double s = 0;
      for (size_t c = 0; c < x.size(); c++) s += R[c][size_t(k)] * R[c][size_t(k)] + I[c][size_t(k)] * I[c][size_t(k)];
      P[size_t(k)] = s;
      Pmax = std::max(Pmax, s);
    }
    // Near-silent frames pass unchanged, which also keeps the logarithm below away from 0.
    if (Pmax >= 1e-14) {
      for (int64_t i = 0; i < N; i++) {
        // Half the log of the power is the log magnitude. The floor, 80 dB under the frame's peak,
        // stops empty bins from dragging the envelope down.
        cr[size_t(i)] = 0.5 * std::log(P[size_t(i <= h ? i : N - i)] + 1e-8 * Pmax);
        ci[size_t(i)] = 0;
      }
      plan.run(cr.data(), ci.data(), true);
      // Keeps only the slow part of the log spectrum, up to 1.5 ms (72 points at 48 kHz), and its
      // mirror image. Cutting both sides alike keeps the envelope real.
      for (int64_t i = q + 1; i < N - q; i++) cr[size_t(i)] = 0;
      std::fill(ci.begin(), ci.end(), 0.0);
      plan.run(cr.data(), ci.data(), false);
      for (int64_t k = 0; k < B; k++) E[size_t(k)] = cr[size_t(k)];
      for (int64_t k = 0; k < B; k++) {
        const double at = double(k) * p;
        double t;
        // Past the top the last bin's value is held: with p 1.5 and h 1024 this starts at bin 683.
        if (at >= double(h)) {
          t = E[size_t(h)];
        } else {
          const int64_t i0 = int64_t(at);
          const double f = at - double(i0);
          t = E[size_t(i0)] * (1 - f) + E[size_t(std::min<int64_t>(i0 + 1, h))] * f;
        }
        // The limit of 3.5 in natural log is about 30 dB either way. A real gain shared by the
        // channels leaves phases and balance as they were.
        const double g = std::exp(std::clamp(t - E[size_t(k)], -3.5, 3.5));
        for (size_t c = 0; c < x.size(); c++) R[c][size_t(k)] *= g, I[c][size_t(k)] *= g;
      }
    }
    tf.inverse(R, I, y, ws, a);
  }
  olaNorm(y, ws);
  return toFloat(y);
}

}  // namespace stretch
