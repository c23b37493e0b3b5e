// The buffer source: start offset and duration, looping, playback rate and detune, resampling.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "wa/sources.h"

namespace wa {

BufferSourceNode::BufferSourceNode(Context& c)
    : SourceNode(c, Kind::BufferSource), PlaybackRate(*this, c, 1, 0, 0, true), Detune(*this, c, 0, 0, 0, true) {
  addParam(PlaybackRate);
  addParam(Detune);
  tailQ = -1;
}

BufferSourceP Context::CreateBufferSource() {
  EditLock g(*this);
  auto n = std::shared_ptr<BufferSourceNode>(new BufferSourceNode(*this));
  adopt(n, false);
  return n;
}

void BufferSourceNode::SetBuffer(BufferP b) {
  if (!ctx) return;
  auto g = edit();
  bufShown = b;
  // The old buffer goes back with the operation: if this was its last holder, it is freed on the
  // main thread.
  g.run([this, b = std::move(b)]() mutable { buf.swap(b); });
}

BufferP BufferSourceNode::Buffer() {
  if (!ctx) return buf;
  auto g = edit();
  return bufShown;
}

void BufferSourceNode::SetLoop(bool on) {
  if (!ctx) return;
  auto g = edit();
  g.run([this, on] { loop = on; });
}

void BufferSourceNode::Start(double when) { start3(when, 0, 0, false); }
void BufferSourceNode::Start(double when, double off) { start3(when, off, 0, false); }
void BufferSourceNode::Start(double when, double off, double dur) { start3(when, off, dur, !std::isnan(dur)); }

void BufferSourceNode::start3(double when, double off, double dur, bool hasDuration) {
  if (!ctx) return;
  auto g = edit();
  if (startCalled) return;
  startCalled = true;
  const double o = std::isfinite(off) ? std::max(0.0, off) : 0.0;
  g.run([this, when, o, dur, hasDuration] {
    if (!start(when)) return;
    offset = o;
    if (hasDuration) {
      duration = dur;
      hasDur = true;
    }
  });
}

void BufferSourceNode::Stop(double when) {
  if (!ctx) return;
  auto g = edit();
  g.run([this, when] { stop(when); });
}

namespace {

// A looped position brought into [0, L). fmod of an exact negative multiple gives -0, and a tiny
// negative position plus L rounds to L itself: both would read one frame past the buffer.
double wrapPos(double p, double L) {
  double r = std::fmod(p, L);
  if (r < 0) r += L;
  return r < L ? r : 0;
}

}  // namespace

void BufferSourceNode::process() {
  Buf& o = out[0];
  o.N = 0;
  if (ended || !started) return;
  const int64_t F0 = quantumFrame();
  const int64_t sF = frameAt(startAt), eF = frameAt(stopAt);
  if (F0 >= eF) {
    finish();
    return;
  }
  if (sF >= F0 + Quantum) return;
  const AudioBuffer* b = buf.get();
  const int nch = b ? std::min(b->NumberOfChannels(), 2) : 0;
  // Channels of unequal length play as long as the shortest of those played.
  int64_t L = nch > 0 ? int64_t(b->Ch[0].size()) : 0;
  if (nch == 2) L = std::min<int64_t>(L, int64_t(b->Ch[1].size()));
  const double bsr = b ? b->SampleRate : 0;
  if (L <= 0 || !(bsr > 0) || !std::isfinite(bsr)) {
    finish();
    return;
  }
  const double Ld = double(L);
  const float dt = Detune.values()[0];
  double inc = double(PlaybackRate.values()[0]) * bsr / sr;
  if (dt != 0) inc *= std::exp2(double(dt) / 1200);
  if (!std::isfinite(inc)) inc = 0;  // an overflowing rate holds the position
  if (!playing) {
    playing = true;
    pos = offset * bsr;
    if (!std::isfinite(pos)) pos = loop ? 0 : Ld;  // an offset too large for the rate
    endPos = Ld;
    if (hasDur && !loop) endPos = std::min(Ld, (duration + offset) * bsr);
    if (pos >= Ld) {
      if (!loop) {
        finish();
        return;
      }
      pos = std::fmod(pos, Ld);
    }
  }
  // Mended: a source that nothing pulled for a while (behind a closed gain, a muted fader) played
  // on from where it stood when the pull stopped, or from its start, late by the time it missed.
  // It moves on by the frames it missed, at the rate it has now.
  if (const int64_t gap = skipped(F0, sF); gap > 0) {
    pos += double(gap) * inc;
    if (loop) {
      pos = wrapPos(pos, Ld);
    } else if (pos >= endPos || pos < 0) {
      finish();
      return;
    }
  }
  const int first = int(std::max<int64_t>(0, sF - F0));
  const int end = int(std::min<int64_t>(Quantum, eF - F0));
  o.N = nch;
  for (int c = 0; c < nch; c++) std::memset(o.C[c], 0, sizeof o.C[c]);

  const float* s0 = b->Ch[0].data();
  const float* s1 = nch == 2 ? b->Ch[1].data() : nullptr;
  bool early = false;
  double p = pos;
  int j = first;
  for (; j < end; j++) {
    if (p >= endPos) {
      if (!loop) {
        early = true;
        break;
      }
      p = wrapPos(p, Ld);
    } else if (p < 0) {
      // Playing backwards: the start of the buffer is its end.
      if (!loop) {
        early = true;
        break;
      }
      p = wrapPos(p, Ld);
    }
    const int64_t i = int64_t(p);
    const float u = float(p - double(i));
    const int64_t k = i + 1 < L ? i + 1 : (loop ? 0 : i);
    o.C[0][j] = s0[i] + u * (s0[k] - s0[i]);
    if (s1) o.C[1][j] = s1[i] + u * (s1[k] - s1[i]);
    p += inc;
  }
  pos = p;
  if (early || end < Quantum || F0 + Quantum >= eF || (!loop && (pos >= endPos || pos < 0))) finish();
}

}  // namespace wa

namespace wa {

void BufferSourceNode::fresh() {
  // A one-shot still sounding is the tail of a note played before; a loop that runs for good
  // starts again from its offset.
  if (started && !ended && !loop) {
    finish();
    return;
  }
  if (freshGoesOn()) playing = false;
}

}  // namespace wa
