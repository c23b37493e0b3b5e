// The multisample voice engine: settings to patch, zones to runtime zones, the voices (four-point
// reads, forward loops with a crossfade, ping-pong loops, two envelopes, glide, the state-variable
// low-pass) and the processor that starts, steals and mixes them at each message's exact frame.
// The processor's members run on the audio thread only (the constructor on the main thread).
#include <algorithm>
#include <cmath>

#include "builtin/samplers/multisample.h"
#include "devices/helpers.h"

namespace samplers {

// A message stamped for a frame is due at that frame wherever the clock stands: the frame's time
// and the stamp are sums of large clock times that may part by a hair either way.
constexpr double dueSlack = 1e-9;

namespace {

// The most voices left sounding after a start. The pool holds one more, so a new voice can be set
// up before the oldest is dropped.
constexpr size_t maxVoices = 96;
// The queue is reserved to this size and send never inserts beyond its capacity, so queueing does
// not allocate on the audio thread.
constexpr size_t queueCap = 1024;
// Past ten octaves up a voice skips whole loops per sample; the rate is held there so that no
// note or tune can make it infinite.
constexpr double maxRate = 1024;

// The argument order matters: NaN fails the comparison inside max and comes out as `lo`.
double clampd(double v, double lo, double hi) { return std::min(hi, std::max(lo, v)); }

}  // namespace

bool xmPlayable(double n, double vel) { return devices::notePlayable(n, vel); }

// Folds the three macros into the plain settings. A macro at 0.5 changes nothing; Soft at its ends
// scales the attacks by 1/16 or 16, Long and Bright scale theirs by 1/8 or 8. An attack of 0.01 s
// with Soft at 0.75 becomes 0.04 s. Bypass is only passed along here; the voices act on it.
xmPatch eff(const xmGlob& g, bool byp) {
  double soft = std::exp2(8 * (g.Soft - 0.5)), lng = std::exp2(6 * (g.Long - 0.5)),
         bright = std::exp2(6 * (g.Bright - 0.5));
  xmPatch p;
  p.A = clampd(g.A * soft, 0.001, 10);
  p.FA = clampd(g.FA * soft, 0.001, 10);
  p.D = clampd(g.D * lng, 0.01, 20);
  p.R = clampd(g.R * lng, 0.01, 20);
  p.FD = clampd(g.FD * lng, 0.01, 20);
  p.FR = clampd(g.FR * lng, 0.01, 20);
  p.S = clampd(g.S + 0.6 * (g.Long - 0.5), 0, 1);
  p.FS = g.FS;
  p.Cut = clampd(g.Cut * bright, 30, 20000);
  // Depth of the filter envelope in octaves, from -6 to 6.
  p.FOct = 6 * clampd(g.FEnv + 0.6 * (g.Bright - 0.5), -1, 1);
  p.VAmp = clampd(g.VAmp + 0.6 * (g.Soft - 0.5), 0, 1);
  p.Res = g.Res;
  p.VFilt = g.VFilt;
  p.Glide = g.Glide;
  p.Drift = g.Drift;
  // NaN becomes 1 through max, and infinity is caught by the test below. The cap comes before the
  // cast because converting a double too large for int is undefined.
  double v = std::max(1.0, g.Voices);
  p.Voices = std::isfinite(v) ? int(std::min(v, 1e6)) : 1;
  p.Byp = byp;
  return p;
}

xmRZ xmRuntime(const xmZone& z, const xmSmp* s) {
  xmRZ r;
  r.id = z.Id;
  r.lo = z.Lo, r.hi = z.Hi, r.vlo = z.VLo, r.vhi = z.VHi, r.root = z.Root;
  r.tune = z.Tune;
  r.loop = z.Loop, r.seq = z.Seq, r.pos = z.Pos;
  r.gain = std::pow(10.0, z.Gain / 20);
  r.pan = clampd(z.Pan, -1, 1);
  // Packs the key and velocity ranges into four 7-bit fields. Zones with identical ranges get the
  // same value and so share one round-robin counter.
  r.sig = (int64_t(r.lo) & 127) | ((int64_t(r.hi) & 127) << 7) | ((int64_t(r.vlo) & 127) << 14) |
          ((int64_t(r.vhi) & 127) << 21);
  // Without a usable recording `s` is left unset, and the note-on code skips such a zone.
  if (!s || s->ch.empty() || s->ch[0].size() < 4) return r;
  r.s = s;
  double N = double(s->ch[0].size());
  auto f = [](double v) { return std::isfinite(v) ? clampd(v, 0, 1) : 0.0; };
  r.start = (N - 2) * f(z.Start);
  r.ls = f(z.LS) * N;
  // The end stays two frames short of the recording so that the four-point read has its right-hand
  // neighbours.
  r.le = std::min(f(z.LE) * N, N - 2);
  // A loop shorter than 64 frames, or with its end before its start, is played as no loop.
  if (r.le - r.ls < 64) r.loop = 0;
  double xf = std::isfinite(z.XF) ? z.XF : 0;
  // The fade reads one loop length back, so it may not be longer than the stretch before the loop
  // start, nor than half the loop. With 1440 frames wanted and a loop from 1000 to 5000, it gets
  // 1000.
  r.xf = std::max(0.0, std::min({xf * s->sr, r.ls, (r.le - r.ls) / 2}));
  return r;
}

// Per-sample factor that brings a distance down to about 1% after `secs`, since exp(-4.6) is about
// 0.01.
double xmK(double secs, double rate) { return std::exp(-4.6 / (std::max(0.001, secs) * rate)); }

// Cubic through the samples on both sides of `pos`, with slopes taken from their outer neighbours;
// it meets the samples exactly at whole positions. `pos` must not be negative, as the cast
// truncates toward zero.
double xmHerm(const float* x, int64_t n, double pos) {
  int64_t i = int64_t(pos);
  double f = pos - double(i);
  int64_t a = i - 1, b = i, c = i + 1, d = i + 2;
  // Only near the ends are indices clamped, which repeats the edge sample in place of reading
  // outside the buffer.
  if (i == 0 || d > n - 1) {
    auto cl = [n](int64_t k) { return std::clamp<int64_t>(k, 0, n - 1); };
    a = cl(a), b = cl(b), c = cl(c), d = cl(d);
  }
  double p0 = x[a], p1 = x[b], p2 = x[c], p3 = x[d];
  double c1 = (p2 - p0) / 2;
  double c2 = p0 - 2.5 * p1 + 2 * p2 - p3 / 2;
  double c3 = (p3 - p0) / 2 + 1.5 * (p1 - p2);
  return ((c3 * f + c2) * f + c1) * f + p1;
}

// Unchanged up to 0.7, then bent toward 1. The slope is 1 on both sides of the knee, so there is
// no corner; an input of 1.0 gives about 0.93.
float xmSoft(double x) {
  double a = std::fabs(x);
  if (a <= 0.7) return float(x);
  double y = 0.7 + 0.3 * std::tanh((a - 0.7) / 0.3);
  return float(x < 0 ? -y : y);
}

std::pair<double, double> xmVoice::read(double x) const {
  const xmSmp& s = *z.s;
  int64_t n = int64_t(s.ch[0].size());
  double l = xmHerm(s.ch[0].data(), n, x);
  double r = stereo ? xmHerm(s.ch[1].data(), int64_t(s.ch[1].size()), x) : l;
  return {l, r};
}

void xmVoice::release(const xmPatch& p, double sr) {
  // State 3 is a release and 4 the quick fade of a stolen or panicked voice. Without this test a
  // late note-off would stretch that quick fade into a full release.
  if (st >= 3) return;
  st = 3;
  fst = 3;
  if (byp) {
    rK = xmK(0.03, sr);
  } else {
    rK = xmK(p.R, sr);
    frK = xmK(p.FR, sr);
  }
}

// Produces one frame and moves on: envelopes first, then filter factors, the read, the step and
// the filter. `st` 0 is attack, 1 decay and sustain, 3 and up fading out.
std::pair<double, double> xmVoice::next(const xmPatch& p, double sr) {
  if (st == 0) {
    lv += aInc;
    if (lv >= 1) lv = 1, st = 1;
  } else if (st == 1) {
    lv = sLv + (lv - sLv) * dK;
  } else {
    lv *= rK;
    // Release time is measured to 1%, but the voice ends at 0.0001, so from full level it lives
    // about twice the set release.
    if (lv < 0.0001) {
      done = true;
      return {0, 0};
    }
  }
  if (!byp) {
    if (fst == 0) {
      flv += faInc;
      if (flv >= 1) flv = 1, fst = 1;
    } else if (fst == 1) {
      flv = fsLv + (flv - fsLv) * fdK;
    } else {
      flv *= frK;
    }
  }
  // The costly exp2 and tan run once in 16 frames. Frame 0 is included, so the filter factors are
  // set before their first use.
  if (n % 16 == 0) {
    rmul = 1;
    // The glide offset shrinks in a straight line over glT frames. From an octave below, the pitch
    // factor starts at 0.5 and is about 0.71 halfway.
    if (double(n) < glT) rmul = std::exp2((1 - double(n) / glT) * gl0 / 12);
    if (!byp) {
      // The upper limit keeps tan away from its pole at half the sample rate.
      double fc = clampd(p.Cut * velF * std::exp2(p.FOct * flv), 20, 0.45 * sr);
      double g = std::tan(M_PI * fc / sr);
      // Damping runs from 2 without resonance to 0.06 at full; it stays above zero so that the
      // filter's ringing dies away.
      double k = 2 - 1.94 * clampd(p.Res, 0, 1);
      fa1 = 1 / (1 + g * (g + k));
      fa2 = g * fa1;
      fa3 = g * fa2;
    }
  }
  auto [xl, xr] = read(pos);
  // Near the loop end the sound blends into what lies one loop length earlier, and at the end it
  // equals the loop start, so the jump is not heard. With a loop from 1000 to 5000 and a fade of
  // 1000, position 4500 is half itself and half position 500.
  if (z.loop == 1 && z.xf > 0 && pos > z.le - z.xf) {
    auto [bl, br] = read(pos - (z.le - z.ls));
    double w = (pos - (z.le - z.xf)) / z.xf;
    xl += w * (bl - xl);
    xr += w * (br - xr);
  }
  double step = rate * rmul;
  if (z.loop == 1) {
    pos += step;
    double L = z.le - z.ls;
    if (pos >= z.le) {
      pos -= L;
      // One step can be longer than the whole loop; the remainder brings the position back inside.
      if (pos >= z.le) pos = z.ls + std::fmod(pos - z.ls, L);
    }
  } else if (z.loop == 2) {
    pos += dir * step;
    if (dir > 0 && pos >= z.le) {
      // The overshoot is mirrored, not cut: 5003 with an end at 5000 becomes 4997. The clamp below
      // catches steps longer than the loop.
      pos = 2 * z.le - pos;
      dir = -1;
    } else if (dir < 0 && pos <= z.ls) {
      pos = 2 * z.ls - pos;
      dir = 1;
    }
    pos = clampd(pos, z.ls, z.le);
  } else {
    pos += step;
    if (pos >= double(z.s->ch[0].size()) - 2) done = true;
  }
  if (!byp) {
    double x[2] = {xl, xr};
    for (int c = 0; c < 2; c++) {
      // One step of a state-variable filter per channel. ic1 and ic2 carry its memory from frame
      // to frame, and v2 is the low-pass output.
      double v3 = x[c] - ic2[c];
      double v1 = fa1 * ic1[c] + fa2 * v3;
      double v2 = ic2[c] + fa2 * ic1[c] + fa3 * v3;
      ic1[c] = 2 * v1 - ic1[c];
      ic2[c] = 2 * v2 - ic2[c];
      x[c] = v2;
    }
    xl = x[0], xr = x[1];
  }
  n++;
  return {xl * vg * lv * gL, xr * vg * lv * gR};
}

// Open addressing: probing starts at the hash and goes on to the next slot. An empty slot proves
// the key absent, which holds because single entries are never removed. The mask needs `size` to
// be a power of two.
int64_t xmRR::get(int64_t s) const {
  int h = int((uint64_t(s) * 0x9E3779B97F4A7C15ull) >> 54);
  for (int k = 0; k < size; k++) {
    int i = (h + k) & (size - 1);
    if (!used[size_t(i)]) return 0;
    if (sig[size_t(i)] == s) return n[size_t(i)];
  }
  return 0;
}

bool xmRR::add(int64_t s) {
  int h = int((uint64_t(s) * 0x9E3779B97F4A7C15ull) >> 54);
  for (int k = 0; k < size; k++) {
    int i = (h + k) & (size - 1);
    if (!used[size_t(i)]) {
      // Keeps a quarter of the slots empty so that probes end early. False tells the caller to
      // rebuild the table.
      if (count >= size * 3 / 4) return false;
      used[size_t(i)] = true;
      sig[size_t(i)] = s;
      n[size_t(i)] = 1;
      count++;
      return true;
    }
    if (sig[size_t(i)] == s) {
      n[size_t(i)]++;
      return true;
    }
  }
  return false;
}

// `free` and `vs` point into `pool`, so the pool must not be resized after this. The reserves
// spare the audio thread from allocating later. The seed is made odd because a xorshift generator
// stays stuck at zero.
xmProc::xmProc(double sampleRate, uint64_t seed) : sr(sampleRate), rng(seed | 1) {
  pool.resize(maxVoices + 1);
  free.reserve(pool.size());
  for (auto& v : pool) free.push_back(&v);
  vs.reserve(pool.size());
  q.reserve(queueCap);
  seen.reserve(xmMaxZones * 4);
  zones.reserve(xmMaxZones);
  view.reserve(pool.size());
  spent.reserve(8);
}

void xmProc::fresh(uint64_t seed) {
  // Queued notes go, but queued patches and zone lists stay, so pending settings still arrive.
  std::erase_if(q, [](const xmMsg& m) { return m.t == xmKind::on || m.t == xmKind::off || m.t == xmKind::panic; });
  vs.clear();
  free.clear();
  for (auto& v : pool) free.push_back(&v);
  rr = xmRR{};
  seen.clear();
  last = 0;
  hasLast = false;
  rrDirty = true;
  rng = seed | 1;
}

double xmProc::rnd() {
  rng ^= rng << 13;
  rng ^= rng >> 7;
  rng ^= rng << 17;
  // The top 53 bits divided by 2^53 give a number from 0 up to but not including 1.
  return double(rng >> 11) * (1.0 / 9007199254740992.0);
}

void xmProc::send(double now, xmMsg& m) {
  if (m.at > now && q.size() < q.capacity()) {
    // Equal times keep their arrival order: the new one goes after every message of its time.
    auto at = std::upper_bound(q.begin(), q.end(), m.at, [](double t, const xmMsg& x) { return t < x.at; });
    q.insert(at, std::move(m));
    m.zones.clear();
  } else {
    if (m.at > now) qFull.fetch_add(1, std::memory_order_relaxed);  // a counter only
    handle(m);
  }
  // A zone list the processor let go of goes back with the holder, to be freed where it was made.
  if (!spent.empty() && m.zones.capacity() == 0) {
    // The swap is done only when the message has no buffer of its own; otherwise pop_back would
    // free that buffer here.
    m.zones.swap(spent.back());
    spent.pop_back();
  }
}

void xmProc::handle(xmMsg& m) {
  switch (m.t) {
    case xmKind::on: {
      if (!xmPlayable(m.n, m.vel)) return;
      // A fractional pitch picks its zone by the nearest key, 60.4 by key 60, while the voice
      // still plays 60.4.
      int key = int(std::floor(m.n + 0.5));
      double vr = std::round(clampd(m.vel, 0, 2) * 127);
      // Velocity 0.5 looks up layer 64; very soft notes are lifted to 1 and those above 1 are held
      // at 127.
      int v = int(clampd(vr, 1, 127));
      seen.clear();
      for (const xmRZ& z : zones) {
        if (!z.s || key < z.lo || key > z.hi || v < z.vlo || v > z.vhi) continue;
        if (z.seq >= 2) {
          if (std::find(seen.begin(), seen.end(), z.sig) == seen.end() && seen.size() < seen.capacity())
            seen.push_back(z.sig);
          // `pos` counts from 1: after 4 hits in a cycle of 3, the zone at position 2 plays.
          // Counters rise only after this loop, so each zone of a group compares against the same
          // count.
          if (z.pos != int(rr.get(z.sig) % z.seq) + 1) continue;
        }
        start(z, m);
      }
      for (int64_t s : seen) {
        if (!rr.add(s)) {
          // Full: counters of groups the current map does not have are forgotten.
          xmRR keep;
          for (int i = 0; i < xmRR::size; i++) {
            if (!rr.used[size_t(i)]) continue;
            bool named = false;
            for (const xmRZ& z : zones) named = named || z.sig == rr.sig[size_t(i)];
            if (named)
              for (int64_t c = 0; c < rr.n[size_t(i)]; c++) keep.add(rr.sig[size_t(i)]);
          }
          rr = keep;
          rr.add(s);
        }
      }
      if (!seen.empty()) rrDirty = true;
      // Set after the voices have started, so that their glide begins at the previous note. It is
      // set even if no zone matched.
      last = m.n;
      hasLast = true;
      return;
    }
    case xmKind::off:
      for (xmVoice* v : vs)
        if (v->key == m.id) v->release(pt, sr);
      return;
    case xmKind::panic:
      q.clear();
      for (xmVoice* v : vs) {
        v->st = 4;
        v->rK = xmK(0.006, sr);
      }
      return;
    case xmKind::patch:
      pt = m.pt;
      return;
    case xmKind::zones:
      // The old list leaves through the message and waits in `spent`, so it is not freed here.
      // Sounding voices hold their own copy of the zone, but its recording is a plain pointer and
      // must outlive them.
      zones.swap(m.zones);
      if (spent.size() < spent.capacity() && m.zones.capacity() > 0) {
        spent.emplace_back();
        spent.back().swap(m.zones);
      }
      return;
    default:
      return;
  }
}

void xmProc::drop(size_t i) {
  free.push_back(vs[i]);
  // Erasing in place keeps `vs` ordered from oldest to newest, which stealing relies on.
  vs.erase(vs.begin() + long(i));
}

void xmProc::start(const xmRZ& z, const xmMsg& m) {
  int holding = 0;
  for (xmVoice* v : vs)
    if (!v->done && v->st < 3) holding++;
  // Only voices not yet fading count toward the limit. The oldest of them gets a 6 ms fade instead
  // of a cut, so for a moment more than pt.Voices may sound.
  if (holding >= pt.Voices)
    for (xmVoice* v : vs)
      if (!v->done && v->st < 3) {
        v->st = 4;
        v->rK = xmK(0.006, sr);
        break;
      }
  if (free.empty()) drop(0);
  xmVoice* vp = free.back();
  free.pop_back();
  xmVoice& v = *vp;
  // Pool slots are reused; the reset clears the filter memory, envelopes and frame counter of the
  // previous note.
  v = xmVoice{};
  v.z = z;
  v.key = m.id;
  v.pitch = m.n;
  v.vel = m.vel;
  v.dir = 1;
  v.byp = pt.Byp;
  v.stereo = z.s->ch.size() > 1;
  const double ssr = z.s->sr;
  // Distance from the root in semitones, with tune converted from cents.
  double b = m.n - z.root + z.tune / 100, p = z.pan, s = z.start;
  if (!pt.Byp && pt.Drift > 0) {
    double r1 = rnd(), r2 = rnd(), r3 = rnd();
    // At full drift a note moves by up to a quarter semitone and half the pan range either way,
    // and starts up to 15 ms later in the recording.
    b += (2 * r1 - 1) * pt.Drift * 0.25;
    p = clampd(p + (2 * r2 - 1) * pt.Drift * 0.5, -1, 1);
    s += r3 * pt.Drift * 0.015 * ssr;
  }
  double frames = double(z.s->ch[0].size());
  // An octave above the root, a 44100 Hz recording on a 48000 Hz output advances 1.8375 frames per
  // output frame.
  v.rate = std::min(maxRate, std::exp2(b / 12) * (ssr / sr));
  if (!std::isfinite(v.rate)) v.rate = 1;
  v.pos = clampd(s, 0, frames - 2);
  if (!pt.Byp && pt.Glide > 0 && hasLast) {
    v.gl0 = clampd(last - m.n, -240, 240);
    v.glT = pt.Glide * sr;
  }
  v.vg = z.gain;
  // Stereo pan only lowers the opposite side. Mono uses an equal-power curve scaled by the square
  // root of 2, so that the centre is 1 on both sides.
  if (v.stereo) {
    v.gL = std::min(1.0, 1 - p);
    v.gR = std::min(1.0, 1 + p);
  } else {
    double a = M_PI * (p + 1) / 4;
    v.gL = std::sqrt(2.0) * std::cos(a);
    v.gR = std::sqrt(2.0) * std::sin(a);
  }
  if (pt.Byp) {
    // Bypass keeps a 2 ms rise against clicks, then holds full level, since dK and sLv are both 1.
    v.aInc = 1 / (0.002 * sr);
    v.dK = 1;
    v.sLv = 1;
  } else {
    double vel = clampd(m.vel, 0, 1);
    // VAmp blends between no effect and squared velocity: at velocity 0.5, full VAmp gives 0.25
    // and half gives 0.625.
    v.vg *= 1 - pt.VAmp + pt.VAmp * vel * vel;
    // Soft notes lower the cutoff by up to 4 octaves; full velocity leaves it alone.
    v.velF = std::exp2(4 * pt.VFilt * (vel - 1));
    v.aInc = 1 / (sr * std::max(0.001, pt.A));
    v.dK = xmK(pt.D, sr);
    v.sLv = pt.S;
    v.faInc = 1 / (sr * std::max(0.001, pt.FA));
    v.fdK = xmK(pt.FD, sr);
    v.fsLv = pt.FS;
  }
  vs.push_back(vp);
  // Returning the oldest voice here leaves one pooled voice free for the next start.
  if (vs.size() > maxVoices) drop(0);
}

void xmProc::render(float* l, float* r, int frames, double time) {
  for (int i = 0; i < frames; i++) {
    double t = time + i / sr;
    while (!q.empty() && t + dueSlack >= q.front().at) {
      // The message is taken out of the queue before it is handled, because a panic empties the
      // queue.
      xmMsg m = std::move(q.front());
      q.erase(q.begin());
      handle(m);
      // A list this message brought and the processor let go of waits in `spent` when there is
      // room; it is freed here only past that (eight loads within one quantum).
      if (m.zones.capacity() > 0 && spent.size() < spent.capacity()) {
        spent.emplace_back();
        spent.back().swap(m.zones);
      }
    }
    double sl = 0, sr2 = 0;
    for (xmVoice* v : vs) {
      // Finished voices are skipped and removed only after the block, so the list does not change
      // while it is walked.
      if (v->done) continue;
      auto [a, b] = v->next(pt, sr);
      sl += a;
      sr2 += b;
    }
    l[i] = xmSoft(0.35 * sl);
    r[i] = xmSoft(0.35 * sr2);
  }
  for (size_t i = 0; i < vs.size();) {
    // After a drop the next voice has moved into slot i, so the index stays.
    if (vs[i]->done) drop(i);
    else i++;
  }
  // The interface copies the view once a frame; when it holds the lock now, this quantum's view
  // is skipped rather than waited for.
  std::unique_lock<std::mutex> lk(mu, std::try_to_lock);
  if (!lk.owns_lock()) {
    viewSkips.fetch_add(1, std::memory_order_relaxed);  // a counter only
    return;
  }
  // The counters are copied only when they changed. If the lock was missed, the flag stays set and
  // a later block publishes them.
  if (rrDirty) {
    rrv = rr;
    rrvSet = true;
    rrDirty = false;
  }
  view.clear();
  for (xmVoice* v : vs) {
    double n = double(v->z.s->ch[0].size());
    view.push_back({double(v->z.id), v->pos / n, v->lv, v->pitch, v->vel, v->st >= 3 ? 1.0 : 0.0});
  }
}

void xmProc::Process(std::span<const wa::Port>, std::span<const wa::Port> out, double time) {
  if (out.empty() || out[0].n < 1) return;
  // Always renders 128 frames, so each output buffer must hold that many.
  render(out[0][0], out[0].n > 1 ? out[0][1] : out[0][0], 128, time);
}

}  // namespace samplers
