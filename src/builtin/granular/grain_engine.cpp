// The granular synth's processor: voices that start grains at a steady rate, each grain placed
// by the next bird, read with Catmull-Rom interpolation under a Hann window, summed into a soft
// clip, joined by a sine for low notes and sent through a small four-line reverb. Runs on the
// audio thread; nothing here allocates after the constructor.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "builtin/granular/granular.h"

namespace granular {

namespace {
// Plays the source as a cloud of grains. Messages enter through send, which queues future note
// events and handles the rest at once; render then moves the flock, applies the events due, and
// per frame advances each voice, starts its grains, mixes them and feeds the reverb. A voice lives
// in a pool slot, while notes lists the slots in use from oldest to newest, and a grain refers to
// its voice by slot until it is orphaned. Bird places and fired birds go back to the device
// through the two mailboxes.
constexpr double pi = std::numbers::pi;
// Lengths in samples with no common factor, so the lines' echoes seldom coincide. The first is
// about 30 ms at 48000 hz.
constexpr size_t lineLen[4] = {1447, 1913, 2377, 2903};
}  // namespace

xbProc::xbProc(double rate) : sr(rate) {
  // One spare place, because a new note is pushed before the oldest is dropped.
  notes.reserve(kMaxNotes + 1);
  gr.reserve(kMaxGrains);
  q.reserve(kQueueCap);
  run.reserve(kQueueCap);
  for (size_t k = 0; k < 4; k++) dl[k].b.assign(lineLen[k], 0.0f);
}

// Silences all sound and pending events but keeps the source, the flock and the grain settings.
// bendR must be 1 here to match a bend of 0, as render recomputes it only while the bend is
// moving.
void xbProc::fresh() {
  pool = {};
  notes.clear();
  gr.clear();
  bi = 0;
  fired = {};
  n = 0;
  hp = 0;
  for (auto& d : dl) {
    std::fill(d.b.begin(), d.b.end(), 0.0f);
    d.w = 0;
    d.lp = 0;
  }
  q.clear();
  run.clear();
  bend = bendS = 0, bendR = 1;
  fs = 0;
}

void xbProc::placeBirds() {
  for (size_t k = 0; k < 24; k++) {
    double ps = fl.pos(k), sd = fl.side(k);
    birds[2 * k] = float(std::isfinite(ps) ? ps : 0);
    birds[2 * k + 1] = float(std::isfinite(sd) ? sd : 0);
  }
}

int xbProc::freeSlot() {
  for (size_t i = 0; i < pool.size(); i++)
    if (!pool[i].used) return int(i);
  return -1;
}

// Takes a position in notes, not a pool slot. The voice's grains copy its velocity and envelope
// first, so they ring out at that level instead of following the next note given the slot.
void xbProc::dropVoice(size_t order) {
  int slot = notes[order];
  xbNote& v = pool[size_t(slot)];
  for (auto& g : gr)
    if (!g.orphan && g.o == slot) {
      g.orphan = true;
      g.fv = v.vel;
      g.fe = v.e;
    }
  v.used = false;
  notes.erase(notes.begin() + std::ptrdiff_t(order));
}

void xbProc::handleTimed(const xbTimed& m) {
  switch (m.t) {
    case xbKind::on: {
      // A repeated pitch releases the earlier voice, which fades under the new one.
      for (int s : notes)
        if (pool[size_t(s)].n == m.n) pool[size_t(s)].rel = true;
      int slot = freeSlot();
      if (slot < 0) {  // cannot happen while at most eight sound; the oldest makes room
        dropVoice(0);
        slot = freeSlot();
      }
      xbNote v;
      v.n = m.n;
      v.sid = m.id;
      v.vel = m.v;
      v.rate = std::exp2((m.n - root) / 12);
      v.f = 440 * std::exp2((m.n - 69) / 12);
      // The sine is full up to 66 hz, 0.6 at 110 hz and gone from 176 hz.
      v.sg = std::clamp(1.6 - v.f / 110, 0.0, 1.0);
      v.used = true;
      pool[size_t(slot)] = v;
      notes.push_back(slot);
      if (notes.size() > kMaxNotes) dropVoice(0);
      break;
    }
    case xbKind::off:
      // The id must match too, so a late off from an earlier press leaves a newer note of the same
      // pitch sounding.
      for (int s : notes)
        if (pool[size_t(s)].n == m.n && pool[size_t(s)].sid == m.id) pool[size_t(s)].rel = true;
      break;
    case xbKind::panic:
      q.clear();
      for (int s : notes) pool[size_t(s)].rel = true;
      break;
    default: break;
  }
}

void xbProc::handle(xbMsg& m) {
  switch (m.t) {
    case xbKind::b:
      birds = m.b;
      grain = m.grain;
      drive = m.drive;
      flying = false;
      break;
    case xbKind::fly:
      grain = m.grain;
      drive = m.drive;
      fl.spread = m.fl.spread, fl.speed = m.fl.speed;
      fl.pointer = m.fl.pointer, fl.px = m.fl.px, fl.py = m.fl.py;
      // While flying, the processor's own bird places stand and just the controls are taken over;
      // otherwise each control change would pull the flock back to an older state.
      if (m.whole || !flying) {
        fl.b = m.fl.b;
        fl.roam = m.fl.roam;
        fl.T = m.fl.T;
        fs = 0;
      }
      flying = true;
      placeBirds();
      break;
    case xbKind::buf:
      // Swapping hands the old samples to the message, so nothing is copied or allocated here.
      buf.swap(m.data);
      hasBuf = true;
      bsr = m.sr;
      per = m.per;
      root = m.root;
      // Grain positions index the old source and would be meaningless in the new one. Held notes
      // stay, with rates worked out from the new root.
      gr.clear();
      for (int s : notes) pool[size_t(s)].rate = std::exp2((pool[size_t(s)].n - root) / 12);
      break;
    case xbKind::on:
    case xbKind::off:
    case xbKind::panic: handleTimed({m.t, m.at, m.n, m.v, m.id}); break;
    default: break;
  }
}

void xbProc::send(xbMsg& m, double now) {
  bool timed = m.t == xbKind::on || m.t == xbKind::off || m.t == xbKind::panic;
  if (timed && m.at > now) {
    // A push beyond the capacity would allocate, so the event is counted in lost and dropped.
    if (q.size() >= q.capacity()) {
      lost++;
      return;
    }
    q.push_back({m.t, m.at, m.n, m.v, m.id});
    return;
  }
  handle(m);
}

void xbProc::spawn(int slot) {
  if (!hasBuf || gr.size() >= kMaxGrains) return;
  xbNote& v = pool[size_t(slot)];
  int k = int(bi % 24);
  // One counter serves all voices, so successive grains take successive birds whichever note
  // starts them.
  bi++;
  double pos = birds[size_t(2 * k)], side = birds[size_t(2 * k + 1)];
  // The side detunes by up to 5 cents either way.
  double det = std::exp2(5 * side / 1200);
  double inc = bsr * v.rate / sr * det;
  double Ls = double(buf.size());
  double ln = std::max(128.0, std::floor(sr * grain + 0.5));
  // Shortens the grain until the stretch it reads, bend included, fits in the source with 16
  // samples to spare.
  if (bendR * ln * inc > Ls - 16) ln = std::floor((Ls - 16) / (bendR * inc));
  // A source too short for even one frame (16 samples or so) starts no grain: its window would
  // be 0/0.
  if (!(ln >= 1) || !std::isfinite(inc)) return;
  double span = bendR * ln * inc;
  double c = pos * (Ls - 1) - 0.5 * ln * inc * bendR;
  double start;
  if (per <= 0) {
    start = std::min(std::max(2.0, c), std::max(2.0, Ls - 3 - span));
  } else {
    double base = inc * v.clock;
    // For a pitched source the start snaps to whole periods from where a continuous read would be,
    // so overlapping grains agree in phase. With per 100, base 250 and c 1010 it becomes 1050. The
    // next lines shift by whole periods to keep that phase, and give up if no place fits.
    start = base + std::floor((c - base) / per + 0.5) * per;
    if (start < 2) start += std::ceil((2 - start) / per) * per;
    if (start + span > Ls - 3) start -= std::ceil((start + span - (Ls - 3)) / per) * per;
    if (!(start >= 2)) return;
  }
  // Equal-power panning: side -1 is all left, 0 gives both about 0.707, 1 is all right.
  double th = pi * (1 + side) / 4;
  xbGrain g;
  g.o = slot;
  g.p = start;
  g.inc = inc;
  g.ln = int64_t(ln);
  g.i = 0;
  g.dc = std::cos(2 * pi / double(g.ln));
  g.ds = std::sin(2 * pi / double(g.ln));
  g.gl = std::cos(th);
  g.gr = std::sin(th);
  gr.push_back(g);
  if (fired.n < 32) fired.f[size_t(fired.n++)] = k;
}

void xbProc::render(float* L, float* R, int F, double t) {
  F = std::clamp(F, 0, 128);
  // The flock flies on the frames rendered, a step every 512 of them.
  if (flying && fs >= flyStep) {
    // At most one step runs per call, so flyStep must not be shorter than a block.
    fs -= flyStep;
    fl.step(double(flyStep) / sr);
    placeBirds();
  }
  if (!q.empty()) {
    // Events due within this block all take effect at its start, up to 128 frames early.
    double edge = t + 128 / sr;
    run.clear();
    size_t keep = 0;
    for (size_t i = 0; i < q.size(); i++) {
      if (q[i].at <= edge)
        run.push_back(q[i]);
      else
        q[keep++] = q[i];
    }
    q.resize(keep);
    // Runs from a separate list because a panic clears q, which must not happen while it is being
    // walked.
    for (const xbTimed& m : run) handleTimed(m);
  }
  const double cA = 1 - std::exp(-1 / (0.012 * sr)), cR = 1 - std::exp(-1 / (0.07 * sr));
  const double cB = 1 - std::exp(-1 / (0.005 * sr));
  const double D = 1 + 8 * drive, outK = std::pow(D, -0.4);
  // Four grains overlap at this spacing, and their windows, each peaking at one half, then sum to
  // about 1.
  const double hop = std::max(32.0, std::floor(0.25 * sr * grain + 0.5));
  const float* bp = buf.data();
  const int64_t Ls = int64_t(buf.size());
  for (int k = 0; k < F; k++) {
    if (bendS != bend) {
      bendS += (bend - bendS) * cB;
      // Snapping ends the approach, so exp2 is not computed for every frame of a settled bend.
      if (std::fabs(bend - bendS) < 1e-6) bendS = bend;
      bendR = std::exp2(bendS / 12);
    }
    double sub = 0;
    for (size_t vi = 0; vi < notes.size(); vi++) {
      int slot = notes[vi];
      xbNote& v = pool[size_t(slot)];
      if (v.rel)
        v.e += (0 - v.e) * cR;
      else
        v.e += (1 - v.e) * cA;
      if (v.next <= 0) {
        spawn(slot);
        v.next += hop;
      }
      v.next -= 1;
      // Advances at the bent speed, so the phase that spawn aligns to keeps up with grains already
      // sounding.
      v.clock += bendR;
      v.sph += bendR * v.f / sr;
      if (v.sph >= 1) v.sph -= 1;
      sub += v.sg * (0.4 + 0.6 * v.vel) * v.e * std::sin(2 * pi * v.sph);
    }
    double l = 0, r = 0;
    // Walks backwards so that erasing a finished grain does not shift those still to be visited.
    for (size_t gi = gr.size(); gi-- > 0;) {
      xbGrain& g = gr[gi];
      double j = std::floor(g.p), u = g.p - j;
      double s = 0;
      // The interpolation reads from j - 1 to j + 2. A bend raised after the start can carry a
      // grain past the end; it then adds silence until its length is used up.
      if (j >= 1 && j <= double(Ls - 3)) {
        int64_t ji = int64_t(j);
        double xm = bp[ji - 1], x0 = bp[ji], x1 = bp[ji + 1], x2 = bp[ji + 2];
        s = x0 + u * (0.5 * (x1 - xm) + u * ((xm - 2.5 * x0 + 2 * x1 - 0.5 * x2) + u * (0.5 * (x2 - xm) + 1.5 * (x0 - x1))));
      }
      double w = 0.25 - 0.25 * g.wc;
      // Turns the window's cosine and sine by one step without a trig call; the old wc is still
      // needed for ws.
      const double wc = g.wc * g.dc - g.ws * g.ds;
      g.ws = g.ws * g.dc + g.wc * g.ds;
      g.wc = wc;
      double vel = g.orphan ? g.fv : pool[size_t(g.o)].vel, e = g.orphan ? g.fe : pool[size_t(g.o)].e;
      double a = (0.4 + 0.6 * vel) * s * w * e;
      l += a * g.gl;
      r += a * g.gr;
      g.p += bendR * g.inc;
      g.i += 1;
      if (g.i >= g.ln) gr.erase(gr.begin() + std::ptrdiff_t(gi));
    }
    double yL = std::tanh(D * l) * outK, yR = std::tanh(D * r) * outK;
    double m = 0.5 * (yL + yR);
    // Tracks the slow average, so that subtracting it keeps a constant offset out of the reverb.
    hp += 0.04 * (m - hp);
    double x = m - hp;
    double o[4];
    for (size_t d = 0; d < 4; d++) o[d] = dl[d].b[dl[d].w];
    double S = o[0] + o[1] + o[2] + o[3];
    for (size_t d = 0; d < 4; d++) {
      xbDl& ln = dl[d];
      // Taking half the sum from each line mixes all four without adding energy; the 0.8 makes the
      // tail die away and the 0.45 smoothing dulls it. All outputs are read before any line is
      // written.
      ln.lp += 0.45 * (0.8 * (o[d] - 0.5 * S) + x - ln.lp);
      ln.b[ln.w] = float(ln.lp);
      ln.w = (ln.w + 1) % ln.b.size();
    }
    L[k] = float(std::tanh(yL + 0.5 * sub + 0.2 * (o[0] + o[2])));
    R[k] = float(std::tanh(yR + 0.5 * sub + 0.2 * (o[1] + o[3])));
  }
  for (size_t vi = notes.size(); vi-- > 0;) {
    const xbNote& v = pool[size_t(notes[vi])];
    // From full level a released voice gets here in about half a second.
    if (v.rel && v.e < 0.001) dropVoice(vi);
  }
  fs += F;
  n += F;
  if (n >= 1024) {
    n = 0;
    mail.Put(fired);
    fired = {};
    if (flying) {
      xbSeen v;
      for (size_t k = 0; k < 24; k++) {
        const xbFlyer& b = fl.b[k];
        v.v[4 * k] = float(b.x), v.v[4 * k + 1] = float(b.y), v.v[4 * k + 2] = float(b.vx), v.v[4 * k + 3] = float(b.vy);
        v.th[k] = float(b.th);
      }
      v.T = fl.T;
      seen.Put(v);
    }
  }
}

void xbProc::Process(std::span<const wa::Port>, std::span<const wa::Port> outputs, double time) {
  // Needs a stereo output; without one no time passes for voices, queue or flock.
  if (outputs.empty() || outputs[0].n < 2) return;
  render(outputs[0][0], outputs[0][1], 128, time);
}

}  // namespace granular
