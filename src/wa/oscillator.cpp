// The start and stop record shared by sources, and the wave-table oscillator.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "wa/sources.h"

namespace wa {

// ---- start, stop and the end of a source ----

SourceNode::SourceNode(Context& c, Kind k) : AudioNode(c, k, 0, 1), sr(c.SampleRate) {}

bool SourceNode::start(double when) {
  if (started) return false;
  started = true;
  startAt = std::isnan(when) ? 0 : std::max(0.0, when);
  return true;
}

void SourceNode::stop(double when) { stopAt = std::isnan(when) ? 0 : std::max(0.0, when); }

bool SourceNode::Ended() {
  if (!ctx) return true;
  return over.load(std::memory_order_acquire);
}

void SourceNode::finish() {
  if (ended) return;
  ended = true;
  over.store(true, std::memory_order_release);
  ctx->addEnding(this);  // from any rendering thread; never waits
  // Moved, not copied: queuing the callback allocates nothing here.
  if (OnEnded) ctx->Post(std::move(OnEnded));
  OnEnded = nullptr;
}

int64_t SourceNode::frameAt(double t) const {
  const double v = t * sr;
  if (!(v < 9e18)) return INT64_MAX;  // +infinity: never
  if (v <= 0) return 0;
  // A time computed as k / rate lands a hair beside frame k; it means frame k.
  const double r = std::nearbyint(v);
  if (std::fabs(v - r) <= 1e-6 + v * 1e-15) return int64_t(r);
  return int64_t(std::ceil(v));
}

int64_t SourceNode::quantumFrame() const { return std::llround(quantumTime() * sr); }

// ---- oscillator ----

OscillatorNode::OscillatorNode(Context& c, PeriodicWaveP w)
    : SourceNode(c, Kind::Oscillator), Frequency(*this, c, 440, 0, 0), Detune(*this, c, 0, 0, 0), wave(std::move(w)) {
  addParam(Frequency);
  addParam(Detune);
  tailQ = -1;
}

OscillatorP Context::CreateOscillator() {
  PeriodicWaveP w = waveFor("sine");  // outside the graph lock
  EditLock g(*this);
  auto n = std::shared_ptr<OscillatorNode>(new OscillatorNode(*this, std::move(w)));
  adopt(n, false);
  return n;
}

void OscillatorNode::SetType(std::string_view name) {
  if (!ctx) return;
  PeriodicWaveP w = ctx->waveFor(name);
  std::string t(name);
  auto g = edit();
  type.swap(t);
  // The old wave goes back with the operation and is released on the main thread (the context's
  // cache still holds it).
  g.run([this, w = std::move(w)]() mutable { wave.swap(w); });
}

void OscillatorNode::SetPeriodicWave(PeriodicWaveP w) {
  if (!ctx || !w) return;
  std::string t = "custom";
  auto g = edit();
  type.swap(t);
  g.run([this, w = std::move(w)]() mutable { wave.swap(w); });
}

std::string OscillatorNode::Type() {
  if (!ctx) return type;
  auto g = edit();
  return type;
}

void OscillatorNode::Start(double when) {
  if (!ctx) return;
  auto g = edit();
  if (startCalled) return;
  startCalled = true;
  g.run([this, when] { start(when); });
}

void OscillatorNode::Stop(double when) {
  if (!ctx) return;
  auto g = edit();
  g.run([this, when] { stop(when); });
}

void OscillatorNode::process() {
  Buf& o = out[0];
  o.N = 0;
  if (ended || !started) return;
  const int64_t F0 = quantumFrame();
  const int64_t sF = frameAt(startAt), eF = frameAt(stopAt);
  if (sF >= F0 + Quantum || F0 >= eF) {
    if (F0 >= eF) finish();
    return;
  }
  const int first = int(std::max<int64_t>(0, sF - F0));
  const int end = int(std::min<int64_t>(Quantum, eF - F0));
  o.N = 1;
  float* y = o.C[0];
  std::memset(y, 0, sizeof o.C[0]);

  const PeriodicWave& w = *wave;
  const double size = w.size;
  const int64_t mask = w.size - 1;
  const double perHz = size / sr;
  auto wrap = [size](double p) { return p >= size || p < 0 ? p - size * std::floor(p / size) : p; };
  double ph = phase;
  const float* fv = Frequency.values();
  const float* dv = Detune.values();
  if (Frequency.isConstant() && Detune.isConstant()) {
    const double f = double(fv[0]) * (dv[0] != 0 ? std::exp2(double(dv[0]) / 1200) : 1.0);
    const double inc = perHz * f;
    if (std::isfinite(inc)) {
      const PeriodicWave::Pick pk = w.tables(f);
      const float* A = pk.more;
      const float* B = pk.fewer;
      const float fr = pk.frac;
      for (int j = first; j < end; j++) {
        const int64_t ip = int64_t(ph);
        const int64_t i = ip & mask, k = (ip + 1) & mask;
        const float u = float(ph - double(ip));
        const float v1 = A[i] + u * (A[k] - A[i]);
        const float v2 = B[i] + u * (B[k] - B[i]);
        y[j] = v1 + fr * (v2 - v1);
        ph = wrap(ph + inc);
      }
    }
  } else {
    for (int j = first; j < end; j++) {
      const double f = double(fv[j]) * (dv[j] != 0 ? std::exp2(double(dv[j]) / 1200) : 1.0);
      const double inc = perHz * f;
      if (!std::isfinite(inc)) continue;  // a frame of silence; the phase stands
      const PeriodicWave::Pick pk = w.tables(f);
      const int64_t ip = int64_t(ph);
      const int64_t i = ip & mask, k = (ip + 1) & mask;
      const float u = float(ph - double(ip));
      const float v1 = pk.more[i] + u * (pk.more[k] - pk.more[i]);
      const float v2 = pk.fewer[i] + u * (pk.fewer[k] - pk.fewer[i]);
      y[j] = v1 + pk.frac * (v2 - v1);
      ph = wrap(ph + inc);
    }
  }
  phase = ph;
  if (!(end == Quantum && F0 + Quantum < eF)) finish();
}

}  // namespace wa
