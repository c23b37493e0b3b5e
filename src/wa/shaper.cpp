// The wave shaper: curve look-up and the 2x oversampled path with its half-band filters.
#include "wa/shaper.h"

#include <array>
#include <cmath>
#include <cstring>
#include <mutex>

namespace wa {

const float* halfBand() {
  static const auto taps = [] {
    std::array<float, 31> h{};
    for (int i = 0; i < 31; i++) {
      const double x = M_PI * (i - 15);
      const double s = i == 15 ? 0.5 : std::sin(0.5 * x) / x;
      const double w = 0.42 - 0.5 * std::cos(2 * M_PI * i / 30) + 0.08 * std::cos(4 * M_PI * i / 30);
      h[size_t(i)] = float(s * w);
    }
    return h;
  }();
  return taps.data();
}

float shape(float x, const float* t, size_t n) {
  const float v = (x + 1) * float(n - 1) / 2;
  if (!(v > 0)) return t[0];
  if (v >= float(n - 1)) return t[n - 1];
  const size_t i = size_t(v);
  return t[i] + (v - float(i)) * (t[i + 1] - t[i]);
}

WaveShaperNode::WaveShaperNode(Context& c) : AudioNode(c, Kind::WaveShaper, 1, 1) {
  canSleep = true;
  asleep = true;
  tailQ = 0;
  halfBand();  // built before any quantum needs it
}

WaveShaperP Context::CreateWaveShaper() {
  EditLock g(*this);
  auto n = std::shared_ptr<WaveShaperNode>(new WaveShaperNode(*this));
  adopt(n, false);
  return n;
}

void WaveShaperNode::SetCurve(CurveP t) {
  if (!ctx) return;
  auto g = edit();
  curveShown = t;
  // The old table goes back with the operation, freed on the main thread.
  g.run([this, t = std::move(t)]() mutable { curve.swap(t); });
}

CurveP WaveShaperNode::Curve() {
  if (!ctx) return curve;
  auto g = edit();
  return curveShown;
}

void WaveShaperNode::SetOversample(std::string_view m) {
  if (!ctx) return;
  std::string s(m);
  const bool on = m == "2x" || m == "4x";
  auto g = edit();
  mode.swap(s);
  g.run([this, on] { over = on; });
}

std::string WaveShaperNode::Oversample() {
  if (!ctx) return mode;
  auto g = edit();
  return mode;
}

void WaveShaperNode::process() {
  const Buf& m = mix(0);
  Buf& o = out[0];
  o.N = m.N;
  if (m.N == 0) return;
  const std::vector<float>* tv = curve.get();
  if (!tv || tv->size() < 2) {
    for (int c = 0; c < m.N; c++) std::memcpy(o.C[c], m.C[c], sizeof o.C[c]);
    return;
  }
  const float* t = tv->data();
  const size_t n = tv->size();
  if (!over) {
    for (int c = 0; c < m.N; c++)
      for (int j = 0; j < Quantum; j++) o.C[c][j] = shape(m.C[c][j], t, n);
    return;
  }
  const float* h = halfBand();
  for (int c = 0; c < m.N; c++) {
    float* u = up[c];
    float* d = dn[c];
    std::memmove(u, u + 2 * Quantum, Hist * sizeof(float));
    std::memmove(d, d + 2 * Quantum, Hist * sizeof(float));
    const float* x = m.C[c];
    for (int j = 0; j < Quantum; j++) {
      u[Hist + 2 * j] = 2 * x[j];
      u[Hist + 2 * j + 1] = 0;
    }
    for (int j = 0; j < 2 * Quantum; j++) {
      float g = 0;
      for (int k = 0; k < 31; k++) g += h[k] * u[j + k + 1];
      d[Hist + j] = shape(g, t, n);
    }
    float* y = o.C[c];
    for (int j = 0; j < Quantum; j++) {
      float s = 0;
      for (int k = 0; k < 31; k++) s += h[k] * d[2 * j + k + 1];
      y[j] = s;
    }
  }
}

}  // namespace wa
