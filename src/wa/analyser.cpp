// The analyser: the ring under a sequence counter, the time-domain read and the spectrum.
#include "wa/analyser.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

#include "wa/fft.h"

namespace wa {

AnalyserNode::AnalyserNode(Context& c, int ringLen)
    : AudioNode(c, Kind::Analyser, 1, 1), fftSize(std::min(2048, ringLen)), len(ringLen), zeros(ringLen) {
  tailQ = -1;
}

AnalyserP Context::CreateAnalyser(int window) {
  // A channel's meter reads a few hundred frames: its ring is sized to what it reads, not to the
  // longest window any analyser may be given (128 KB each, four on every channel).
  int len = Quantum;
  while (len < AnalyserNode::Ring && len < window) len <<= 1;
  std::vector<float> ring(size_t(len), 0.0f);  // before the graph lock
  EditLock g(*this);
  auto n = std::shared_ptr<AnalyserNode>(new AnalyserNode(*this, len));
  n->ring.swap(ring);
  adopt(n, true);
  return n;
}

std::string AnalyserNode::SetFftSize(int n) {
  if (n < 2 || n > len || (n & (n - 1)) != 0) return "fft size must be a power of two from 2 to " + std::to_string(len);
  if (ctx) {
    auto g = edit();  // read by the main side only
    fftSize = n;
  } else {
    fftSize = n;
  }
  prev.clear();
  return "";
}

void AnalyserNode::SetSmoothing(double tau) {
  if (!std::isfinite(tau)) return;
  if (ctx) {
    auto g = edit();
    smoothing = tau;
  } else {
    smoothing = tau;
  }
}

void AnalyserNode::process() {
  const Buf& m = mix(0);
  Buf& o = out[0];
  o.N = m.N;
  for (int c = 0; c < m.N; c++) std::memcpy(o.C[c], m.C[c], sizeof o.C[c]);
  const uint64_t s = seq.load(std::memory_order_relaxed);
  seq.store(s + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  // w moves in whole quanta through a ring a multiple of a quantum long, so a quantum's frames
  // w .. w + 127 never wrap: one run of stores, the mono mix made beforehand in a block.
  float* r = ring.data() + w;
  if (m.N > 0) {
    alignas(64) float mono[Quantum];
    const float* v = m.C[0];
    if (m.N == 2) {
      for (int i = 0; i < Quantum; i++) mono[i] = (m.C[0][i] + m.C[1][i]) * 0.5f;
      v = mono;
    }
    // Atomic stores stay one per sample; unrolled, the loop's own count costs less than they do.
#pragma GCC unroll 8
    for (int i = 0; i < Quantum; i++) std::atomic_ref<float>(r[i]).store(v[i], std::memory_order_relaxed);
    zeros = 0;
  } else if (zeros < len) {
    for (int i = 0; i < Quantum; i++) std::atomic_ref<float>(r[i]).store(0, std::memory_order_relaxed);
    zeros += Quantum;
  }
  w = (w + Quantum) & (len - 1);
  // The next quantum's frames were written a whole ring ago and are out of the caches: fetched
  // now, the writes into them do not wait for the lines (as the delay line does).
  if (zeros < len)
    for (int i = 0; i < Quantum; i += 16) __builtin_prefetch(ring.data() + w + i, 1);
  head.store(w, std::memory_order_relaxed);
  seq.store(s + 2, std::memory_order_release);
}

void AnalyserNode::markRead() {
  if (ctx) readQ.store(ctx->qNow.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

void AnalyserNode::snap(std::span<float> dst, int n) {
  const size_t cnt = std::min(dst.size(), size_t(n));
  float* r = ring.data();
  const int mask = len - 1;
  for (int tries = 1;; tries++) {
    if (tries > 64) std::this_thread::yield();
    const uint64_t s1 = seq.load(std::memory_order_acquire);
    if (s1 & 1) continue;
    const int h = head.load(std::memory_order_relaxed);
    // The window starts n frames back and wraps at most once: two runs of loads.
    const size_t from = size_t((h - n) & mask);
    const size_t first = std::min(cnt, size_t(len) - from);
#pragma GCC unroll 8
    for (size_t j = 0; j < first; j++) dst[j] = std::atomic_ref<float>(r[from + j]).load(std::memory_order_relaxed);
    for (size_t j = first; j < cnt; j++)
      dst[j] = std::atomic_ref<float>(r[j - first]).load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (seq.load(std::memory_order_relaxed) == s1) return;
  }
}

void AnalyserNode::GetFloatTimeDomainData(std::span<float> dst) {
  markRead();
  snap(dst, fftSize);
}

void AnalyserNode::GetFloatFrequencyData(std::span<float> dst) {
  markRead();
  const int N = fftSize;
  const size_t bins = size_t(N / 2);
  const int64_t qn = ctx ? ctx->qNow.load(std::memory_order_relaxed) : 0;
  if (qn != fdStamp || fd.size() != bins) {
    fdStamp = qn;
    if (prev.size() != bins) prev.assign(bins, 0.0);
    if (fd.size() != bins) fd.assign(bins, 0.0f);
    if (re.size() != size_t(N)) {
      re.assign(size_t(N), 0.0f);
      im.assign(size_t(N), 0.0f);
      win.resize(size_t(N));
      for (int i = 0; i < N; i++)
        win[size_t(i)] = float(0.42 - 0.5 * std::cos(2 * M_PI * i / N) + 0.08 * std::cos(4 * M_PI * i / N));
    }
    snap(re, N);
    for (int i = 0; i < N; i++) re[size_t(i)] *= win[size_t(i)];
    std::fill(im.begin(), im.end(), 0.0f);
    if (const FftPlan* p = planFor(N)) p->fft(re.data(), im.data(), false);
    const double tau = smoothing;
    for (size_t k = 0; k < bins; k++) {
      const double mag = std::hypot(double(re[k]), double(im[k])) / N;
      double d = tau * prev[k] + (1 - tau) * mag;
      if (!std::isfinite(d)) d = 0;
      prev[k] = d;
      fd[k] = d <= 0 ? -std::numeric_limits<float>::infinity() : float(20 * std::log10(d));
    }
  }
  const size_t cnt = std::min(bins, dst.size());
  std::copy(fd.begin(), fd.begin() + ptrdiff_t(cnt), dst.begin());
}

}  // namespace wa
