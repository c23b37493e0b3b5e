// The delay line: power-of-two rings, fractional reads, silence detection and feedback cycles.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "wa/dsp.h"
#include "wa/nodes.h"

namespace wa {

DelayNode::DelayNode(Context& c, double maxSeconds, bool bare)
    : AudioNode(c, Kind::Delay, 1, 1), DelayTime(*this, c, 0, 0, maxSeconds), sr(c.SampleRate) {
  addParam(DelayTime);
  hasReenter = true;
  maxFrames = maxSeconds * sr;
  const int64_t F = Frames(maxFrames);
  int64_t len = 1;
  while (len < F + 260) len <<= 1;
  mask = len - 1;
  tailQ = F / Quantum + 8;
  if (bare) {
    passAtZero = true;
    reserved = false;
    return;
  }
  // Both rings exist from here on: the audio side never allocates.
  ring[0].assign(size_t(len), 0.0f);
  spare.assign(size_t(len), 0.0f);
}

void DelayNode::Reserve() {
  if (reserved) return;
  reserved = true;
  std::vector<float> a(size_t(mask + 1), 0.0f), b(size_t(mask + 1), 0.0f);
  auto take = [this](std::vector<float>& r0, std::vector<float>& r1) {
    ring[0].swap(r0);
    // A line that handed stereo on already counts two channels: its second ring is needed now.
    (chans == 2 ? ring[1] : spare).swap(r1);
    stale = false;
  };
  if (!ctx) {
    take(a, b);
    return;
  }
  auto g = edit();
  // What the swap leaves in the closure is empty; the closure is let go off the audio thread.
  g.run([take, a = std::move(a), b = std::move(b)]() mutable { take(a, b); });
}

DelayP Context::CreateDelay(double maxSeconds, bool bare) {
  // Web Audio allows a maximum up to 180 s; below one quantum a feedback cycle would read ring
  // positions not yet written, so the maximum is at least one quantum.
  if (!std::isfinite(maxSeconds)) maxSeconds = 1;
  maxSeconds = std::clamp(maxSeconds, Quantum / SampleRate, 180.0);
  EditLock g(*this);
  auto n = std::shared_ptr<DelayNode>(new DelayNode(*this, maxSeconds, bare));
  adopt(n, false);
  return n;
}

bool DelayNode::inputPending() const {
  const int64_t qn = quantumNumber();
  for (const auto& l : rin)
    for (const Edge& e : l) {
      const AudioNode* s = e.src;
      if (!s->visiting || s->stamp == qn) continue;
      // A delay reached again computes its output early: that output is this quantum's.
      if (s->kind_ == Kind::Delay && static_cast<const DelayNode*>(s)->cycStamp == qn) continue;
      return true;
    }
  return false;
}

void DelayNode::process() {
  lateTail = false;
  if (inputPending()) {
    // The pull entered this cycle at another node, which is waiting for this one: what it holds
    // is last quantum's. The output needs no input of this quantum (a delay in a cycle is at
    // least one quantum long), so it is computed now and the input is stored after the pull.
    if (cycStamp != quantumNumber()) {
      cycStamp = quantumNumber();
      unstale();
      compute(true);
    }
    ctx->addLate(this);
    return;
  }
  store(mix(0));
}

void DelayNode::lateStore() {
  // Every source has its output of this quantum now, or renders it here (a source that only
  // this delay pulls was never reached).
  bool quiet = true;
  for (const auto& l : rin)
    for (const Edge& e : l) {
      e.src->render();
      quiet = quiet && !(e.src->out[size_t(e.out)].N != 0 && e.src->loud);
    }
  if (lateTail) {
    // The tail rule's count of quiet input, kept as the pull would have kept it; a line that
    // rested stays at rest while nothing sounds into it.
    lateTail = false;
    if (!quiet)
      quietIn = 0;
    else if (quietIn < std::numeric_limits<int64_t>::max())
      quietIn++;
    if (lateRest && quiet) return;
  }
  store(mix(0));
}

void DelayNode::readFirst(bool rest) {
  cycStamp = quantumNumber();
  lateTail = true;
  lateRest = rest;
  if (!rest) {
    unstale();
    compute(true);
  }
  ctx->addLate(this);
}

void DelayNode::KeepNoPastAtZero() {
  if (!ctx) return;
  auto g = edit();
  g.run([this] { passAtZero = true; });
}

void DelayNode::unstale() {
  if (!stale) return;
  stale = false;
  for (auto& r : ring) std::fill(r.begin(), r.end(), 0.0f);
}

void DelayNode::handOn(const Buf& m) {
  // The same bookkeeping as a store and the read of no frames after it, with the output written
  // where the ring would be: the samples and the channel count come out as the ring would give
  // them, and a line that gives nothing for long goes silent at the same quantum.
  const int N = m.N;
  if (N == 2 && ring[1].empty()) ring[1].swap(spare);  // no past to carry over
  chans = std::max(chans, N);
  stale = true;
  const int64_t held = int64_t(maxFrames) + 256;
  Buf& o = out[0];
  w = (w + Quantum) & mask;
  if (N > 0) {
    idle = 0;
    o.N = chans;
    for (int c = 0; c < chans; c++) std::memcpy(o.C[c], m.C[c < N ? c : 0], sizeof m.C[0]);
    return;
  }
  const bool past = idle > held;
  if (idle <= mask + 1) idle += Quantum;
  if (past && chans == 2) chans = 1;
  if (chans > 0 && idle <= held) {
    o.N = chans;
    for (int c = 0; c < chans; c++) std::memset(o.C[c], 0, sizeof o.C[0]);
    return;
  }
  o.N = 0;
}

void DelayNode::store(const Buf& m) {
  if (ring[0].empty() || (passAtZero && cycStamp != quantumNumber() && !looped && DelayTime.isConstant() &&
                          std::min(maxFrames, double(DelayTime.values()[0]) * sr) == 0)) {
    handOn(m);
    return;
  }
  unstale();
  const int N = m.N;
  if (N == 2 && chans < 2) {
    // The echoes already held continue on both sides: those of mono input before the first
    // stereo one, and those of mono input after a silence made the line mono again. A line that
    // has had no input holds only silence, as the spare ring does.
    if (ring[1].empty()) ring[1].swap(spare);
    if (chans == 1) std::copy(ring[0].begin(), ring[0].end(), ring[1].begin());
  }
  chans = std::max(chans, N);
  const int64_t held = int64_t(maxFrames) + 256, len = mask + 1;
  // The ring's length is a power of two of at least 512 and w moves in whole quanta, so a
  // quantum's frames w .. w + 127 never wrap: one block copy.
  if (N > 0) {
    idle = 0;
    for (int c = 0; c < chans; c++) std::memcpy(ring[c].data() + w, m.C[c < N ? c : 0], sizeof m.C[0]);
  } else {
    // The output is silent once the longest echo has run out (held), but silence is stored on
    // until the whole ring holds it, on every ring: the line runs a few quanta more before the
    // tail rule leaves it out, and sound coming back must read those frames as silence, not as
    // what they held a ring earlier.
    const bool past = idle > held;
    if (idle <= len) {
      for (size_t c = 0; c < 2 && !ring[c].empty(); c++) std::memset(ring[c].data() + w, 0, sizeof m.C[0]);
      idle += Quantum;
    }
    if (past && chans == 2) chans = 1;
  }
  // A line that closes a cycle is at least a quantum long wherever the pull came in.
  if (cycStamp != quantumNumber()) compute(looped);
  w = (w + Quantum) & mask;
  // The frames the next quantum writes were last written a whole ring ago and have left the
  // caches: a write into them would wait for each line to come in. Fetched now, they come while
  // the rest of the graph renders.
  if (idle <= len)
    for (size_t c = 0; c < 2 && !ring[c].empty(); c++)
      for (int j = 0; j < Quantum; j += 16) __builtin_prefetch(ring[c].data() + w + j, 1);
}

void DelayNode::reenter() {
  if (cycStamp == quantumNumber()) return;
  cycStamp = quantumNumber();
  // Reached before this node's own parameter pass: this quantum's delay times are needed now.
  renderParams();
  unstale();
  compute(true);
}

void DelayNode::compute(bool inCycle) {
  Buf& o = out[0];
  if (chans == 0 || idle > int64_t(maxFrames) + 256 || ring[0].empty()) {
    o.N = 0;
    return;
  }
  o.N = chans;
  const float* dt = DelayTime.values();
  const bool cst = DelayTime.isConstant();
  double dc = 0;
  auto frames = [&](int j) {
    double d = double(dt[j]) * sr;
    if (inCycle && d < Quantum) d = Quantum;
    return std::min(maxFrames, d);
  };
  if (cst) dc = frames(0);
  if (cst) {
    // A steady delay (every compensation delay) reads consecutive ring positions with one weight,
    // so the reads run over whole blocks, which the compiler vectorises. A whole number of frames
    // gives exactly what the per-frame read below gives (weight 0: a copy). Otherwise the weight
    // is the first frame's for all: the per-frame read rounds it from j + w - d afresh, which can
    // differ in its last bit, so the two differ by about 1e-7 of the signal (well under -120 dB).
    const double p0 = double(w) - dc;
    const double fl0 = std::floor(p0);
    const float f = dc == std::floor(dc) ? 0.0f : float(p0 - fl0);
    const int64_t from = Frames(fl0) & mask;
    // What the next quantum reads was written long ago (the whole delay back) and has left the
    // caches by now: fetched ahead, it is there when that quantum comes.
    const int64_t ahead = (from + Quantum) & mask;
    for (int c = 0; c < chans; c++) {
      const float* r = ring[c].data();
      for (int64_t j = 0; j <= Quantum; j += 16) __builtin_prefetch(r + ((ahead + j) & mask));
      float* y = o.C[c];
      if (f == 0) {
        const int64_t first = std::min<int64_t>(Quantum, mask + 1 - from);
        std::memcpy(y, r + from, size_t(first) * sizeof(float));
        if (first < Quantum) std::memcpy(y + first, r, size_t(Quantum - first) * sizeof(float));
        continue;
      }
      // The window from .. from + 128 wraps at most once (the ring holds at least 512 frames).
      for (int j = 0; j < Quantum;) {
        const int64_t i = (from + j) & mask;
        const int n = int(std::min<int64_t>(Quantum - j, mask - i));  // i + 1 stays below the end
        if (n == 0) {
          y[j] = r[i] + f * (r[0] - r[i]);
          j++;
          continue;
        }
        const float* a = r + i;
        float* z = y + j;
#pragma GCC unroll 4
        for (int k = 0; k < n; k++) z[k] = a[k] + f * (a[k + 1] - a[k]);
        j += n;
      }
    }
    return;
  }
  for (int c = 0; c < chans; c++) {
    const float* r = ring[c].data();
    float* y = o.C[c];
    for (int j = 0; j < Quantum; j++) {
      const double d = cst ? dc : frames(j);
      const double p = double(j + w) - d;
      const double fl = std::floor(p);
      const int64_t i = Frames(fl);
      const float f = float(p - fl);
      const float a = r[i & mask];
      y[j] = f == 0 ? a : a + f * (r[(i + 1) & mask] - a);
    }
  }
}

}  // namespace wa

namespace wa {

void DelayNode::fresh() {
  // A stale ring is cleared before it is next read.
  if (!stale)
    for (auto& r : ring) std::fill(r.begin(), r.end(), 0.0f);
  idle = int64_t(1) << 30;
}

}  // namespace wa
