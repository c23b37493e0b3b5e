// The slicing sampler's processor: message timing, voice start, the per-sample voice (envelope,
// play modes, loops, grain stretch, crush, filter, pan), the bass-mono finish, the grab ring and
// the visual mail. Audio thread, except the constructor (main thread).
#include <algorithm>
#include <cmath>

#include "builtin/samplers/slicer.h"
#include "devices/helpers.h"

namespace samplers {

namespace {

constexpr double pi = 3.14159265358979323846;

// Linear read; 0 outside the sound, and for a position that is not finite.
inline double readAt(const std::vector<float>& b, double p) {
  double n = double(b.size());
  // Written as a negated test so that NaN fails it too. The limit leaves room for b[i + 1]: with 4
  // samples 2.5 is read and 3 gives 0.
  if (!(p >= 0 && p < n - 1)) return 0;
  size_t i = size_t(p);
  double f = p - double(i);
  return b[i] + f * (double(b[i + 1]) - b[i]);
}

inline double roundAway(double x) { return x < 0 ? -std::floor(-x + 0.5) : std::floor(x + 0.5); }

}  // namespace

// Takes the memory here so that the audio thread need not. vs and free hold pointers into pool, so
// pool must never be resized later, and grabBuf matches ring so that a grab of everything fits.
xsProc::xsProc(double sampleRate) : sr(sampleRate > 0 ? sampleRate : 48000) {
  ring.assign(size_t(20 * sr), 0.f);
  grabBuf.assign(ring.size(), 0.f);
  pool.resize(poolSize);
  free.reserve(poolSize);
  for (auto& v : pool) free.push_back(&v);
  vs.reserve(poolSize);
  q.reserve(1024);
  run.reserve(1024);
}

// Drops notes and their queued messages but keeps waiting sounds, pads, sep and grab requests.
// Free is rebuilt from the whole pool after both lists are emptied, so no slot is listed twice.
void xsProc::fresh() {
  std::erase_if(q, [](const xsMsg& m) { return m.t == xsKind::on || m.t == xsKind::off || m.t == xsKind::expr || m.t == xsKind::panic; });
  run.clear();
  vs.clear();
  free.clear();
  for (auto& v : pool) free.push_back(&v);
  hs[0] = hs[1] = 0;
  post = 0;
  for (auto& b : spent) b.reset();
  nSpent = 0;
}

void xsProc::send(double now, xsMsg& m) {
  // Mended: "buf" and "buf2" applied at once whatever their time; they wait for it as every
  // message does. A full queue acts at once rather than grow on the audio thread.
  if (now < m.at && q.size() < q.capacity())
    q.push_back(m);
  else
    handle(m);
  for (size_t i = 0; i < nSpent; i++) m.spent[i] = std::move(spent[i]);
  nSpent = 0;
}

// Takes up to two slots and checks no bound: Process must have counted them out of its room first.
void xsProc::keepSpent(xsMsg& m) {
  for (xsBufP* b : {&m.buf, &m.old2})
    if (*b) spent[nSpent++] = std::move(*b);
}

void xsProc::handle(xsMsg& m) {
  switch (m.t) {
    case xsKind::on:
      start(m);
      break;
    case xsKind::off:
      for (auto* v : vs)
        if (v->id == m.id) v->gate = false;
      break;
    case xsKind::buf:
      std::swap(buf, m.buf);
      // The tuned copy belongs to the old sound: it rides back with the message too.
      m.old2 = std::move(buf2);
      buf2.reset();
      for (auto* v : vs) free.push_back(v);
      vs.clear();
      break;
    case xsKind::buf2:
      // Render uses the same start and end for either copy, so a tuned copy of another length is
      // refused and stays in the message.
      if (m.buf && buf && m.buf->size() == buf->size()) std::swap(buf2, m.buf);
      break;
    case xsKind::pads:
      pads = m.pads;
      warp = m.warp;
      bpm = m.bpm;
      src = m.src;
      break;
    case xsKind::sep:
      sep = m.sep;
      break;
    case xsKind::grab: {
      double want = std::isfinite(m.sec) ? std::max(0.0, m.sec) * sr : 0;
      int64_t len = int64_t(ring.size());
      int64_t k = int64_t(std::min(double(len), std::floor(want)));
      // One answer at a time: a grab asked while the last one is unread is dropped.
      if (grabBusy.load(std::memory_order_acquire)) break;
      // rw is the next slot to write, so the copy starts k behind it and ends with the newest
      // sample. Adding len keeps the index positive: rw 10, k 100 and len 960000 start at 959910.
      for (int64_t i = 0; i < k; i++) grabBuf[size_t(i)] = ring[size_t((rw - k + i + len) % len)];
      grabK = k;
      grabBusy.store(true, std::memory_order_release);
      grab.Put(xsGrabMsg{k});
      break;
    }
    case xsKind::expr:
      for (size_t i = vs.size(); i-- > 0;) {
        xsVoice& v = *vs[i];
        if (v.id != m.id || !v.gate) continue;
        double x = m.v;
        if (!std::isfinite(x)) break;
        if (m.kind == 0) v.bend = std::clamp(x, -48.0, 48.0);
        else if (m.kind == 1) v.press = std::clamp(x, 0.0, 1.0);
        else if (m.kind == 2) v.slide = std::clamp(x, 0.0, 1.0);
        break;
      }
      break;
    case xsKind::panic:
      // Process walks run, not q, while it handles messages, so q can be emptied here. The voices
      // fade instead of being cut.
      q.clear();
      for (auto* v : vs) v->kill = true;
      break;
    case xsKind::other:
      break;
  }
}

void xsProc::start(const xsMsg& m) {
  if (m.pad < 0 || m.pad >= 12 || !buf || buf->size() < 128) return;
  if (!std::isfinite(m.v) || !std::isfinite(m.semi)) return;
  const xsPad& P = pads[size_t(m.pad)];
  for (auto* v : vs) {
    const xsPad& Q = pads[size_t(v->pad)];
    // Group 0 chokes nothing. Another pad in the same group fades, and so does an earlier note of
    // this pad unless it may overlap.
    if ((P.choke > 0 && Q.choke == P.choke && v->pad != m.pad) || (v->pad == m.pad && !P.overlap)) v->kill = true;
  }
  double N = double(buf->size());
  double s = std::floor(std::clamp(P.start, 0.0, 1.0) * N);
  // A start near the end would leave no room for the shortest slice.
  s = std::min(s, N - 66);
  // With 48000 frames and start 0.999, s is held to 47934 and e to 47998: 64 frames, ending two
  // short of the sound. An end before the start gives 64 frames as well.
  double e = std::min(std::max(s + 64, std::floor(std::clamp(P.end, 0.0, 1.0) * N)), N - 2);
  // Mended: past 128 voices the oldest was cut at once, a click. It fades out as a choked voice
  // does, and the pool keeps as many slots again for voices fading; only when every one of those
  // is taken (a flood of notes within the fade) does the quietest go at once.
  int full = 0;
  for (auto* v : vs) full += !v->kill;
  if (full >= voiceMax)
    for (auto* v : vs)
      if (!v->kill) {
        v->kill = true;
        stolen.fetch_add(1, std::memory_order_relaxed);  // a counter only; no ordering needed
        break;
      }
  if (free.empty()) {
    size_t q0 = 0;
    for (size_t i = 1; i < vs.size(); i++)
      if (vs[i]->amp < vs[q0]->amp) q0 = i;
    free.push_back(vs[q0]);
    vs.erase(vs.begin() + ptrdiff_t(q0));
    stolen.fetch_add(1, std::memory_order_relaxed);
  }
  xsVoice* v = free.back();
  free.pop_back();
  *v = xsVoice{};
  v->id = m.id;
  v->pad = m.pad;
  v->vel = std::clamp(m.v, 0.0, 1.0);
  v->s = s;
  v->e = e;
  v->ln = e - s;
  v->semi = std::clamp(m.semi, -48.0, 48.0);
  double o = P.vStart * (1 - v->vel) * 0.25;
  if (P.play == 1) {
    v->pos = e - 1 - o * v->ln;
    v->dir = -1;
  } else {
    v->pos = s + o * v->ln;
    v->dir = 1;
  }
  vs.push_back(v);
}

// Adds one voice's block to its port. Amp goes through attack, hold and release in stages 0, 1 and
// 2, while kill overrides them with a quick fade. A finished voice is only marked dead here;
// Process takes it off the list.
void xsProc::render(xsVoice& V, std::span<const wa::Port> out, int n) {
  const xsPad& P = pads[size_t(V.pad)];
  tuneOn = P.tuned;
  const std::vector<float>& B = (tuneOn && buf2 && !buf2->empty()) ? *buf2 : *buf;
  double ratio = warp.on ? warp.ratio : 1, wsemi = warp.on ? warp.semi : 0;
  double rate = std::pow(2.0, (P.semi + P.cents / 100 + V.semi + V.bend + wsemi) / 12);
  bool stretching = P.stretch || warp.on;
  double aStep = 1 / (std::max(0.0005, P.A) * sr);
  double rK = std::exp(-1 / (std::max(0.003, P.R) * sr));
  double fK = std::exp(-1 / (std::max(0.005, P.fDec) * sr));
  double g = P.gain * (1 - P.vLvl * (1 - V.vel));
  double a = pi * (P.pan + 1) / 4;
  double lg = std::cos(a) * g, rg = std::sin(a) * g;
  double F = std::max(1.0, std::floor(V.ln * P.xfade * 0.5));
  double ratI = 0;
  // A sixteenth note split by half the ratchet count: at 120 bpm, 48000 Hz and ratchet 4 that is
  // 6000 / 2 = 3000 samples.
  if (P.play == 3) ratI = std::max(32.0, roundAway(sr * (60 / std::max(20.0, bpm)) * 0.25 / std::max(1.0, 0.5 * P.ratchet)));
  double steps = 0;
  if (P.crush > 0.02) {
    // Crush 0.5 gives 10 bits and 512 steps on each side of zero, crush 1 gives 3 bits and 4
    // steps.
    double bits = std::floor(0.5 + 16 - 13 * P.crush);
    steps = roundAway(0.5 * std::pow(2.0, bits));
  }
  const wa::Port* dst = &out[0];
  // A separated pad goes to port pad + 1, past the bass-mono finish, which works on port 0 alone;
  // without a stereo port there it falls back to 0.
  if ((sep >> V.pad) & 1u)
    if (size_t(V.pad + 1) < out.size() && out[size_t(V.pad + 1)].n >= 2) dst = &out[size_t(V.pad + 1)];
  float* L = dst->ch[0];
  float* R = dst->n > 1 ? dst->ch[1] : dst->ch[0];
  double G = std::round(0.05 * sr);
  double lastCut = -1, a1 = 0, a2 = 0, a3 = 0, k = 2;
  for (int j = 0; j < n && !V.dead; j++) {
    if ((j & 15) == 0) {
      double x = 2 * (V.slide - 0.5) + 2 * V.press + 5 * P.fAmt * V.fenv + 3 * P.vCut * (V.vel - 1);
      // Octaves above 30 Hz: cut 0.5 with x 0 gives about 807 Hz. The upper limit stays below half
      // the sample rate, where the tan would run off to infinity.
      double cut = std::min(0.45 * sr, std::max(30.0, 30 * std::pow(2.0, 9.5 * P.cut) * std::pow(2.0, x)));
      if (cut != lastCut) {
        lastCut = cut;
        double gg = std::tan(pi * cut / sr);
        k = 2 - 1.9 * P.res;
        a1 = 1 / (1 + gg * (gg + k));
        a2 = gg * a1;
        a3 = gg * a2;
      }
    }
    bool early = false;
    if (P.loop == 0 && P.oneshot && (P.play != 2 || V.bounced)) {
      // A one-shot starts its release while R seconds of slice remain at this speed: R 0.1, rate 2
      // and 48000 Hz give 9600 frames.
      double rest = P.R * sr * rate;
      early = (V.dir > 0 && V.e - V.pos < rest) || (V.dir < 0 && V.pos - V.s < rest);
    }
    if (V.kill) {
      // From full level this takes about 1150 samples, near 24 ms at 48000 Hz.
      V.amp *= 0.992;
      if (V.amp < 0.0001) {
        V.dead = true;
        break;
      }
    } else if (V.stage == 0) {
      V.amp += aStep;
      if (V.amp >= 1) V.amp = 1, V.stage = 1;
    } else if (V.stage == 1) {
      V.age += 1;
      if (P.oneshot ? (V.age > P.H * sr || early) : !V.gate) V.stage = 2;
    } else {
      V.amp *= rK;
      if (V.amp < 0.0001) {
        V.dead = true;
        break;
      }
    }
    V.fenv *= fK;
    if (ratI > 0 && V.gate) {
      V.rat += 1;
      if (V.rat >= ratI && V.ratN < P.ratchet - 1) {
        V.rat = 0;
        V.ratN += 1;
        V.pos = V.s;
        V.tp = 0;
        V.amp = std::min(V.amp, 0.3);
      }
    }
    double speed = rate;
    if (P.play == 4) {
      speed = rate * std::pow(std::max(0.0, 1 - std::fabs(V.pos - V.s) / V.ln), 0.7);
      // Close to the end the speed nears zero and the position would creep on without arriving, so
      // the voice ends here.
      if (!stretching && speed < 0.002) {
        V.dead = true;
        break;
      }
    }
    double y = 0;
    if (stretching) {
      V.tp += P.play == 4 ? (speed / rate) * ratio : ratio;
      for (int l = 0; l < 2; l++) {
        double w = 0.5 - 0.5 * std::cos(2 * pi * V.gp[l]);
        double base = V.dir >= 0 ? V.s + V.gr[l] : V.e - V.gr[l];
        y += w * readAt(B, base + V.dir * V.gp[l] * G * speed);
        V.gp[l] += 1 / G;
        // gr holds still while a grain sounds and jumps only here, where its window is near zero.
        if (V.gp[l] >= 1) {
          V.gp[l] -= 1;
          V.gr[l] = V.tp;
        }
      }
      if (P.play == 4) V.pos = V.s + V.tp;
      if (V.tp >= V.ln) {
        if (P.loop > 0) {
          V.tp -= V.ln * (1 - 0.5 * P.xfade);
          V.gr[0] = std::min(V.gr[0], V.tp);
          V.gr[1] = std::min(V.gr[1], V.tp);
        } else {
          V.dead = true;
        }
      }
    } else {
      y = readAt(B, V.pos);
      if (P.loop == 1 && V.dir > 0 && V.pos > V.e - F) {
        // Over the last F frames the slice's first F fade in: with s 0, e 1000 and F 100, position
        // 950 mixes equal parts of 950 and 50. The jump below lands on s + F, where that mix has
        // arrived.
        double x = (V.pos - (V.e - F)) / F;
        y = (1 - x) * y + x * readAt(B, V.pos - V.ln + F);
      }
      V.pos += V.dir * speed;
      if (V.dir > 0 && V.pos >= V.e) {
        if (P.loop == 1) V.pos = V.s + F + (V.pos - V.e);
        else if (P.loop == 2 || (P.play == 2 && !V.bounced)) V.pos = V.e - 1, V.dir = -1, V.bounced = true;
        else V.dead = true;
      } else if (V.dir < 0 && V.pos <= V.s) {
        if (P.loop == 1) V.pos = V.e - 1;
        else if (P.loop == 2) V.pos = V.s, V.dir = 1;
        else V.dead = true;
      }
    }
    if (steps > 0) y = roundAway(steps * y) / steps;
    double v3 = y - V.ic2;
    double v1 = a1 * V.ic1 + a2 * v3;
    double v2 = V.ic2 + a2 * V.ic1 + a3 * v3;
    V.ic1 = 2 * v1 - V.ic1;
    V.ic2 = 2 * v2 - V.ic2;
    double o = P.ftype == 0 ? v2 : P.ftype == 1 ? v1 : y - k * v1 - v2;
    double z = o * V.amp;
    L[j] += float(z * lg);
    R[j] += float(z * rg);
  }
}

void xsProc::Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double time) {
  if (out.empty() || out[0].n < 1) return;
  int n = 128;
  double tEnd = time + n / sr;
  run.clear();
  size_t keep = 0, room = spent.size() - nSpent;
  bool wait = false;  // a due sound found no room for the one it replaces: it and all after it wait
  for (size_t i = 0; i < q.size(); i++) {
    // A new sound pushes out the old one and its tuned copy, a tuned copy only its predecessor;
    // each needs a slot in spent until send carries it off.
    const size_t need = q[i].t == xsKind::buf ? 2 : q[i].t == xsKind::buf2 ? 1 : 0;
    if (!wait && q[i].at <= tEnd && need > room) wait = true;
    if (wait || q[i].at > tEnd) {
      if (keep != i) q[keep] = std::move(q[i]);
      keep++;
    } else {
      room -= need;
      run.push_back(std::move(q[i]));
    }
  }
  q.resize(keep);
  for (auto& m : run) {
    handle(m);
    // Must come before run is cleared, which would otherwise let go of the old sounds on the audio
    // thread.
    if (m.t == xsKind::buf || m.t == xsKind::buf2) keepSpent(m);
  }
  run.clear();
  for (auto& p : out)
    for (int c = 0; c < p.n; c++) std::fill(p.ch[c], p.ch[c] + n, 0.f);
  if (buf && !buf->empty())
    for (auto* v : vs) render(*v, out, n);
  // The kept voices close up in order, because start takes the first one not fading as the oldest.
  size_t w = 0;
  for (size_t i = 0; i < vs.size(); i++) {
    if (vs[i]->dead) free.push_back(vs[i]);
    else vs[w++] = vs[i];
  }
  vs.resize(w);
  float* L = out[0].ch[0];
  float* R = out[0].n > 1 ? out[0].ch[1] : out[0].ch[0];
  double c = std::exp(-2 * pi * 120 / sr);
  for (int j = 0; j < n; j++) {
    double S = double(L[j]) - R[j], M = 0.5 * (double(L[j]) + R[j]);
    // Two low-pass steps at 120 Hz find the bass of the side signal; taking it away below leaves
    // the bass mono.
    hs[0] += (1 - c) * (0.5 * S - hs[0]);
    hs[1] += (1 - c) * (hs[0] - hs[1]);
    double side = 0.5 * S - hs[1];
    L[j] = devices::xlCeil(float(M + side));
    if (out[0].n > 1) R[j] = devices::xlCeil(float(M - side));
  }
  const float* inL = (src == 1 && !in.empty() && in[0].n > 0) ? in[0].ch[0] : nullptr;
  int64_t len = int64_t(ring.size());
  if (len > 0)
    for (int j = 0; j < n; j++) {
      ring[size_t(rw)] = inL ? inL[j] : 0.5f * (L[j] + R[j]);
      rw = (rw + 1) % len;
    }
  post += n;
  // Eight blocks of 128 samples pass between mails.
  if (post >= 1024) {
    post = 0;
    xsVisMsg m;
    for (auto* v : vs) {
      if (m.n >= 16) break;
      const xsPad& P = pads[size_t(v->pad)];
      // Outside play 4 a stretched voice leaves pos standing still, so s + tp is sent for it.
      m.v[size_t(m.n++)] = {v->pad, (P.stretch || warp.on) ? v->s + v->tp : v->pos, v->s, v->e, v->amp};
    }
    vis.Put(m);
  }
}

}  // namespace samplers
