// The processor of "xl-3": messages due at quantum starts, voices from a fixed pool, the blend of
// the two lands' blur levels, the orbit read twice oversampled with moons, or the tuned read-out
// of 48 partials, a DC blocker, a state-variable low-pass, the soft clip, bass mono and the
// output ceiling. Audio thread after construction; allocates and frees nothing there.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "builtin/terrain/terrain.h"
#include "devices/helpers.h"
#include "devices/shift.h"
#include "devices/sine_table.h"

namespace terrain {

namespace {
constexpr double pi = std::numbers::pi;

// One turn cut into 128 steps. additive() indexes it with the product of partial number and sample
// number, wrapped to 0..127, so its transform needs no sine or cosine calls.
struct trig128 {
  std::array<double, 128> c{}, s{};
  trig128() {
    for (int i = 0; i < 128; i++) {
      c[size_t(i)] = std::cos(2 * pi * i / 128);
      s[size_t(i)] = std::sin(2 * pi * i / 128);
    }
  }
};
// The table is built by the first call. The constructor makes that call, so the cost does not fall
// into the first tuned block.
const trig128& trig() {
  static const trig128 t;
  return t;
}
}  // namespace

// Points are interleaved as x, y, starting at (1, 0), the layout pathXY() reads from p.dpath. The
// start point is not repeated at the end, because the reader wraps from point 31 to point 0.
std::array<float, 64> xlP::circlePath() {
  std::array<float, 64> d{};
  for (int i = 0; i < 32; i++) {
    d[size_t(2 * i)] = float(std::cos(2 * pi * i / 32));
    d[size_t(2 * i + 1)] = float(std::sin(2 * pi * i / 32));
  }
  return d;
}

// The comparison is false for NaN too, so NaN, zero and negative rates become 48000 and later
// divisions by sr stay defined.
xlProc::xlProc(double sampleRate, uint64_t seed) : sr(sampleRate > 0 ? sampleRate : 48000), rng(seed) {
  trig();
  devices::sineTable();
  for (auto& m : mix) {
    m = std::make_unique<grid>();
    m->fill(0);
  }
  pool.resize(kPool);
  voices.reserve(kPool);
  spare.reserve(kPool);
  // voices and spare hold pointers into pool, so pool must not be resized after this. Pushing in
  // reverse puts slot 0 at the back, where handle() takes slots from.
  for (auto it = pool.rbegin(); it != pool.rend(); ++it) spare.push_back(&*it);
  q.reserve(kQueue);
  run.reserve(kQueue);
}

// Clearing keeps the reserved capacity. Parameters, lands and the blended grids stay as they are;
// dirty makes the next render blend again and rebase makes it take its time as the new zero of the
// drift and bar phases.
void xlProc::fresh(uint64_t seed) {
  q.clear();
  run.clear();
  voices.clear();
  spare.clear();
  for (auto it = pool.rbegin(); it != pool.rend(); ++it) {
    *it = xlVoice{};
    spare.push_back(&*it);
  }
  seq = n = 0;
  bend = bendS = 0, gn = 1;
  hs = {};
  chordT = -1e9, root = 60, wm = 0, wmT = 0, mNow = 0, cur = 0;
  ox = oy = 0;
  w = {};
  dirty = true;
  rebase = true;
  rng = seed;
}

double xlProc::rand01() {
  // splitmix64: small, fast, and replayable in a few lines of any language.
  uint64_t z = (rng += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  // The top 53 bits fill a double's mantissa exactly, so the result lies in [0, 1) and cannot
  // round up to 1.
  return double(z >> 11) * 0x1.0p-53;
}

// Messages due later wait in arrival order, not sorted by time. A full queue counts the message in
// dropped instead of growing, since growth would allocate.
void xlProc::send(double now, const xlMsg& m) {
  if (m.at > now) {
    if (q.size() < q.capacity()) q.push_back(m);
    else dropped++;
  } else {
    handle(m);
  }
}

void xlProc::handle(const xlMsg& m) {
  switch (m.t) {
    case xlKind::p:
      p = m.p;
      break;
    case xlKind::on: {
      // A NaN accepted here would reach the oscillator phase and the filter memory and stay there
      // for the life of the voice.
      if (!std::isfinite(m.n) || std::fabs(m.n) > 1000 || !std::isfinite(m.v)) break;
      int64_t L = 0;
      // Released voices that are still fading count towards the limit; killed ones do not. voices
      // is in starting order, so the oldest go first: with a limit of 8 and 8 live, one is killed
      // and 7 remain beside the new note.
      for (auto* v : voices) L += !v->kill;
      int lim = std::max(1, p.voices);
      for (auto* v : voices) {
        if (L < lim) break;
        if (!v->kill) {
          v->kill = true;
          L--;
        }
      }
      // A note opens a new chord if nothing is held or if the chord began over 40 ms ago;
      // otherwise the lowest note becomes the root. 64, 60 and 67 arriving together from silence
      // give root 60. cur is the time of the latest render, so notes handled between two renders
      // share it.
      bool anyHeld = false;
      for (auto* v : voices) anyHeld |= v->gate && !v->kill;
      if (!anyHeld || cur - chordT > 0.04) {
        chordT = cur;
        root = m.n;
      } else {
        root = std::min(root, m.n);
      }
      double r = std::round(root);
      double pc = std::fmod(r, 12.0);
      // fmod keeps the sign of its input: note -1 gives -1, which becomes 11. The class then maps
      // to -1..1, so a root of 60 gives -1 and 71 gives 1, the target that the chord mode of
      // render() glides to.
      if (pc < 0) pc += 12;
      wmT = (pc / 11) * 2 - 1;
      if (spare.empty()) {
        // Every slot is fading: the oldest fading voice gives its slot up at once.
        for (size_t i = 0; i < voices.size(); i++)
          if (voices[i]->kill) {
            spare.push_back(voices[i]);
            voices.erase(voices.begin() + std::ptrdiff_t(i));
            break;
          }
        if (spare.empty()) {
          dropped++;
          break;
        }
      }
      xlVoice* v = spare.back();
      spare.pop_back();
      *v = xlVoice{};
      // Two identities: id is a running number passed on to the view, while sid is the sender's
      // own and is what a note-off is matched against.
      v->id = ++seq;
      v->sid = m.id;
      v->n = m.n;
      v->vel = std::clamp(m.v, 0.0, 1.0);
      v->slide = 0.5;
      // Random phases keep notes struck together from starting at the same point of the orbit.
      v->ph = rand01();
      v->gate = true;
      v->fenv = 1;
      for (int l = 0; l < 4; l++) v->mph[size_t(l)] = rand01();
      v->ang = {0, 0.25, 0.5, 0.75};
      voices.push_back(v);
      break;
    }
    case xlKind::off:
      // The pitch must match exactly, so a note-off has to carry the same number as its note-on.
      // Id 0 releases every voice at that pitch; another id spares voices started by other
      // senders.
      for (auto* v : voices)
        if (v->n == m.n && (m.id == 0 || v->sid == m.id)) v->gate = false;
      break;
    case xlKind::all:
      if (!std::isfinite(m.v)) break;
      for (auto* v : voices) (m.kind == 1 ? v->press : v->slide) = m.v;
      break;
    case xlKind::expr:
      if (!std::isfinite(m.v)) break;
      // Searched newest first and ended at the first match, so when a pitch is doubled the latest
      // held voice gets the expression.
      for (auto it = voices.rbegin(); it != voices.rend(); ++it) {
        xlVoice* v = *it;
        if (!v->gate || !(std::fabs(v->n - m.n) < 0.000001)) continue;
        if (m.kind == 0) v->bend = std::clamp(m.v, -96.0, 96.0);
        else if (m.kind == 1) v->press = m.v;
        else if (m.kind == 2) v->slide = m.v;
        break;
      }
      break;
    case xlKind::land:
      // A null land is ignored, so once a land has been set it stays set, and render() needs to
      // test for null just once per call.
      if (!m.lv) break;
      (m.which == 0 ? A : B) = m.lv;
      dirty = true;
      break;
    case xlKind::panic:
      // render() has already moved the due messages to run, so emptying q here does not disturb
      // its loop. Killed voices fade in block() rather than stopping with a click.
      q.clear();
      for (auto* v : voices) v->kill = true;
      break;
    case xlKind::none:
      break;
  }
}

// Mixes all five blur levels cell by cell, 20480 cells in total, which is why render() calls it
// when the lands or the mix have changed and not per block. mixM records the mix in use for that
// test.
void xlProc::blend(double m) {
  if (!A || !B) return;
  float mf = float(m);
  for (size_t l = 0; l < 5; l++) {
    const float* a = A->g[l]->data();
    const float* b = B->g[l]->data();
    float* o = mix[l]->data();
    for (size_t i = 0; i < 4096; i++) o[i] = a[i] + mf * (b[i] - a[i]);
  }
  mixM = m;
  dirty = false;
}

// The result is left in ox and oy, so it must be read before the next call. The path is turned by
// e about its own centre and then moved to cx, cy.
void xlProc::pathAt(double ph, double r, double cx, double cy, double e) {
  double X, Y;
  pathXY(ph, r, X, Y);
  double ce = std::cos(e), se = std::sin(e);
  ox = cx + ce * X - se * Y;
  oy = cy + se * X + ce * Y;
}

// Gives the path before tilt and centre, so block() can turn one point by two tilts without
// evaluating the path twice.
void xlProc::pathXY(double ph, double r, double& X, double& Y) const {
  double th = 2 * pi * ph;
  if (p.path == 0) {
    X = r * std::cos(th);
    Y = r * p.k * std::sin(th);
  } else if (p.path == 1) {
    X = r * std::sin(p.lp * th);
    // With equal ratios k sets the opening of the figure: k = 1 shifts y by a quarter turn and
    // gives a circle, k = 0 a diagonal line.
    Y = r * std::sin(p.lq * th + p.k * pi / 2);
  } else {
    // Drawn paths are 32 straight segments that close on themselves: ph = 0.98 gives 31.36, so i =
    // 31, j = 0 and f = 0.36.
    double fl = std::floor(32 * ph);
    int i = int(std::fmod(fl, 32.0));
    if (i < 0) i += 32;
    int j = (i + 1) % 32;
    double f = 32 * ph - fl;
    const auto& d = p.dpath;
    X = r * (d[size_t(2 * i)] + (d[size_t(2 * j)] - d[size_t(2 * i)]) * f);
    Y = r * (d[size_t(2 * i + 1)] + (d[size_t(2 * j + 1)] - d[size_t(2 * i + 1)]) * f);
  }
}

// Interpolates between two neighbouring blur levels and skips the second read when its share is
// 0.01 or less. L + 1 must exist, so L may be 3 at the most; the clamp in block() sees to that.
double xlProc::look(int L, double fo, double x, double y) const {
  double a = xlLook(*mix[size_t(L)], x, y);
  if (fo > 0.01) a += fo * (xlLook(*mix[size_t(L + 1)], x, y) - a);
  return a;
}

// Samples one orbit at 128 points and takes the magnitudes of its first 48 harmonics as the levels
// of the partials. Phases are dropped, so the shape of the wave is not kept, just its spectrum.
void xlProc::additive(xlVoice& v, double f, double r, double cx, double cy) {
  v.hk++;
  // Runs on the first block and then on every second one. Two blocks of 32 frames match the
  // 64-frame ramp in addSample(), so the old magnitudes have been left behind when new ones
  // arrive.
  if (!(v.hk % 2 == 1 || v.mt == 0)) return;
  for (int i = 0; i < 128; i++) {
    pathAt(i / 128.0, r, cx, cy, p.tilt);
    w[size_t(i)] = xlLook(*mix[0], ox, oy);
  }
  v.mag0 = v.mag;
  const trig128& T = trig();
  for (int h = 1; h <= kPartials; h++) {
    double re = 0, im = 0;
    for (int i = 0; i < 128; i++) {
      size_t k = size_t((h * i) & 127);
      re += w[size_t(i)] * T.c[k];
      im += w[size_t(i)] * T.s[k];
    }
    v.fq[size_t(h)] = devices::edoTune(h, p.edo) * f;
    // Partials at or above 0.45 of the sample rate are silenced, as they would come close to
    // folding back: at 48000 the limit is 21600 Hz.
    v.mag[size_t(h)] = v.fq[size_t(h)] < 0.45 * sr ? std::hypot(re, im) * 2 / 128 : 0;
  }
  // A new voice has no earlier spectrum; without this its partials would ramp up from zero.
  if (v.mt == 0) v.mag0 = v.mag;
  v.mt = 1;
}

// Makes one stereo frame from the partials: oscillator 0 is the orbit itself, 1 to M are its moons
// with 16 partials apiece to limit the cost.
std::pair<double, double> xlProc::addSample(xlVoice& v, int M, double g) {
  v.mt += 1;
  double x = std::min(1.0, v.mt / 64.0);
  const float* T = devices::sineTable();
  double left = 0, right = 0;
  for (int i = 0; i <= M; i++) {
    int top = i == 0 ? kPartials : 16;
    double ratio = 1, c = 0;
    if (i > 0) {
      double s = (i % 2 == 1) ? 1 : -1;
      // Pairs of moons spread outward: at full detune moons 1 to 4 sit at +30, -30, +60 and -60
      // cents.
      ratio = std::exp2(s * 30 * p.mDet * ((i - 1) / 2 + 1) / 1200);
      c = M < 2 ? 0 : double(i - 1) / (M - 1) * 2 - 1;
    }
    double d = 0;
    for (int pp = 1; pp <= top; pp++) {
      double a = v.mag0[size_t(pp)] + x * (v.mag[size_t(pp)] - v.mag0[size_t(pp)]);
      if (a < 0.00001) continue;
      // Each oscillator owns 49 phases, with index 0 left out because partials count from 1. A
      // change of this stride must match the size of hc.
      double& ph = v.hc[size_t(pp + 49 * i)];
      ph += ratio * v.fq[size_t(pp)] / sr;
      // Keeping the phase below 1 keeps the table index at 4095 or less.
      if (ph >= 1) ph -= std::floor(ph);
      d += T[size_t(4096 * ph)] * a;
    }
    right += (1 + 0.7 * c) * d;
    left += (1 - 0.7 * c) * d;
  }
  return {left * g, right * g};
}

// Adds up to 32 frames of all voices into L and R. Envelope, pitch, radius, blur level and filter
// coefficients are worked out once per voice and block; inside the block just the amplitude and
// the shared gain move.
void xlProc::block(float* L, float* R, int F, double t) {
  // The attack step is linear. At 48000 with A = 0.01 it is 32 / 481, so the level reaches 1 in
  // the sixteenth block. The floor of 0.5 ms bounds the step when A is zero.
  const double atk = F / (1 + sr * std::max(0.0005, double(p.A)));
  const double dF = std::exp(-F / (p.D * sr)), rF = std::exp(-F / (p.R * sr)), fF = std::exp(-F / (p.fDec * sr));
  int H = 0;
  for (auto* v : voices) H += v->gate && !v->kill;
  const int M = std::min(std::max(p.moons, 0), 4);
  const double g = 1 / std::sqrt(1.0 + M), md = 0.06 + 0.25 * p.mSpread;
  const double wx = std::sin(2 * pi * 0.11 * (t - t0)), wy = std::sin(2 * pi * 0.07 * (t - t0) + 1.3);
  const double gTarget = 1 / std::sqrt(std::max(1.0, double(H)));
  std::array<double, 4> mstep{}, mpan{};
  for (int l = 0; l < M; l++) {
    double s = l % 2 == 0 ? -1 : 1;
    mstep[size_t(l)] = std::exp2(30 * p.mDet * s * (l / 2 + 1) / 1200);
    mpan[size_t(l)] = M < 2 ? 0 : double(l) / (M - 1) * 2 - 1;
  }
  // n advances at the end of render(), so this holds for all blocks of the first quantum after a
  // publish, and the waves are ready long before the next one.
  const bool refreshWave = n % 1024 < 32;
  // The rotations of the left, right and moon tilts, the same for every frame of the block.
  const double rot[6] = {std::cos(p.tilt - 0.18), std::sin(p.tilt - 0.18), std::cos(p.tilt + 0.18),
                         std::sin(p.tilt + 0.18), std::cos(double(p.tilt)), std::sin(double(p.tilt))};
  for (size_t vi = voices.size(); vi-- > 0;) {
    xlVoice& v = *voices[vi];
    const double a0 = v.amp;
    // Halving per block takes a killed voice from 1 to below 0.0001 in 14 blocks, about 9 ms at
    // 48000. Kill is tested before gate so that a stolen voice fades fast even while its key is
    // down.
    if (v.kill) v.amp *= 0.5;
    else if (!v.gate) v.amp *= rF;
    else if (v.st == 1) v.amp = p.S + (v.amp - p.S) * dF;
    else {
      v.amp += atk;
      if (v.amp >= 1) {
        v.amp = 1;
        v.st = 1;
      }
    }
    const double a1 = v.amp;
    v.fenv *= fF;
    const double f = 440 * std::exp2((bendS + v.bend + v.n - 69) / 12);
    // The orbit grows and shrinks with the envelope, so loudness also changes timbre. Below an
    // amplitude of 0.3 the size stops shrinking, at 0.545 of its full value.
    v.rad = std::min(1.4, p.R0 * (0.35 + 0.65 * std::max(a1, 0.3)) * (1 - p.vSize * (1 - v.vel)) * (1 + v.press * p.pAmt));
    v.cx = 0.3 * p.drift * wx;
    v.cy = 0.3 * p.drift * wy + p.sAmt * (v.slide - 0.5) * 1.2;
    // Estimates how many grid cells the orbit crosses per oversampled step and picks a blur to
    // match, which holds back aliasing. Radius 1 at 440 Hz and 48000 gives 0.907 cells, times 2.5
    // is 2.27, log2 is 1.18: level 1 with 0.18 of level 2. Staying below 4 keeps Lv + 1 inside
    // mix.
    double o = std::clamp(std::log2(std::max(1.0, 2 * pi * v.rad * 31.5 * f / (2 * sr) * 2.5)), 0.0, 3.999);
    const int Lv = int(std::floor(o));
    const double fo = o - Lv;
    // Stops below half the sample rate, where the tangent on the next line would run to infinity.
    const double fc = std::min(0.45 * sr, p.cutHz * std::exp2(6 * p.fAmt * v.fenv + 2 * v.press * p.pAmt));
    const double gf = std::tan(pi * fc / sr), kd = 2 - 1.9 * p.res;
    const double a1c = 1 / (1 + gf * (gf + kd)), a2c = gf * a1c, a3c = gf * a2c;
    if (p.tuned) additive(v, f, v.rad, v.cx, v.cy);
    // Half a step, because the orbit advances twice per output frame.
    const double dph = f / (2 * sr);
    const double gv = p.trim * (0.4 + 0.6 * v.vel) * 0.52;
    for (int j = 0; j < F; j++) {
      double inL, inR;
      if (!p.tuned) {
        double sl[2], sr2[2];
        for (int s = 0; s < 2; s++) {
          // One orbit point seen at the two tilts of the stereo pair.
          double X, Y;
          pathXY(v.ph, v.rad, X, Y);
          double l = look(Lv, fo, v.cx + rot[0] * X - rot[1] * Y, v.cy + rot[1] * X + rot[0] * Y);
          double r = look(Lv, fo, v.cx + rot[2] * X - rot[3] * Y, v.cy + rot[3] * X + rot[2] * Y);
          for (int m = 0; m < M; m++) {
            pathXY(v.mph[size_t(m)], v.rad, X, Y);
            double an = 2 * pi * v.ang[size_t(m)];
            double val = look(Lv, fo, v.cx + rot[4] * X - rot[5] * Y + md * std::cos(an),
                              v.cy + rot[5] * X + rot[4] * Y + md * std::sin(an));
            double E = mpan[size_t(m)];
            r += 0.7 * (1 + E) * val;
            l += 0.7 * (1 - E) * val;
            double& mp = v.mph[size_t(m)];
            mp += dph * mstep[size_t(m)];
            if (mp >= 1) mp -= std::floor(mp);
          }
          v.ph += dph;
          if (v.ph >= 1) v.ph -= std::floor(v.ph);
          sl[s] = l;
          sr2[s] = r;
        }
        inL = (sl[0] + sl[1]) / 2 * g;
        inR = (sr2[0] + sr2[1]) / 2 * g;
        v.os = {sl[1], sr2[1]};
      } else {
        auto [l, r] = addSample(v, M, g);
        inL = l, inR = r;
      }
      for (int m = 0; m < M; m++) {
        double& an = v.ang[size_t(m)];
        an += 0.3 * (1 + 0.37 * m) / sr;
        if (an >= 1) an -= std::floor(an);
      }
      // An orbit's mean land height is a constant offset, which this removes; the corner lies near
      // 23 Hz at 48000. dc holds the last input and output of the left channel, then of the right.
      double yL = inL - v.dc[0] + 0.997 * v.dc[1];
      v.dc[0] = inL, v.dc[1] = yL;
      double yR = inR - v.dc[2] + 0.997 * v.dc[3];
      v.dc[2] = inR, v.dc[3] = yR;
      double outs[2];
      const double ys[2] = {yL, yR};
      for (int c = 0; c < 2; c++) {
        double& s1 = v.sv[size_t(2 * c)];
        double& s2 = v.sv[size_t(2 * c + 1)];
        // v1 and v2 must both be computed from the old s1 and s2 before these are updated. v2 is
        // the low-pass output.
        double v3 = ys[c] - s2;
        double v1 = a1c * s1 + a2c * v3;
        double v2 = s2 + a2c * s1 + a3c * v3;
        s1 = 2 * v1 - s1;
        s2 = 2 * v2 - s2;
        outs[c] = v2;
      }
      // Glides to 1 / sqrt(held voices), so pressing or releasing a key does not make the other
      // notes jump in level. Four held voices aim at 0.5.
      gn += 0.0005 * (gTarget - gn);
      // Ramps from the last block's amplitude to this one's, which hides the steps of the
      // per-block envelope.
      double ge = gv * (a0 + (a1 - a0) * j / F);
      L[j] += float(xlTanh(ge * outs[0] * 1.3) * gn * 0.6);
      R[j] += float(xlTanh(ge * outs[1] * 1.3) * gn * 0.6);
    }
    if (refreshWave)
      for (int j = 0; j < 64; j++) {
        pathAt(j / 64.0, v.rad, v.cx, v.cy, p.tilt);
        v.wave[size_t(j)] = float(xlLook(*mix[0], ox, oy));
      }
  }
  for (size_t i = 0; i < voices.size();) {
    xlVoice* v = voices[i];
    // A held voice stays even at zero amplitude, since sustain or a starting attack can be that
    // low. Erasing in place keeps the starting order that voice stealing relies on, and i stands
    // still because the next voice has moved into its place.
    if ((v->kill || !v->gate) && v->amp < 0.0001) {
      voices.erase(voices.begin() + std::ptrdiff_t(i));
      spare.push_back(v);
    } else {
      i++;
    }
  }
}

// Messages come first, then the weather and the blend, then blocks of 32 frames, then the bass and
// ceiling stage on the sum, and last the snapshot for the view.
void xlProc::render(float* L, float* R, int N, double t) {
  cur = t;
  // Messages due before the end of this quantum act at its start, so at 48000 they are early by up
  // to 2.7 ms.
  const double due = t + N / sr;
  size_t k = 0;
  for (auto& m : q) {
    if (m.at <= due) run.push_back(m);
    else q[k++] = m;
  }
  q.resize(k);
  for (auto& m : run) handle(m);
  // Clearing drops the messages' land references; the device still holds every pack it sent.
  run.clear();
  std::fill(L, L + N, 0.f);
  std::fill(R, R + N, 0.f);
  // Until both lands have arrived the output is silence. Messages above have still been handled,
  // and rebase stays pending so time starts with the first audible quantum.
  if (!A || !B) return;
  if (rebase) t0 = t, rebase = false;
  double s = 0;
  if (p.wMode == 1) {
    // A bar is four beats: 120 bpm gives 2 seconds, so with wBars = 2 the sweep repeats every 4
    // seconds.
    double bar = 240 / std::max(20.0, double(p.bpm));
    s = std::sin(2 * pi * (t - t0) / (bar * std::max(1, p.wBars)));
  } else if (p.wMode == 2) {
    wm += (wmT - wm) * (1 - std::exp(-N / (0.25 * sr)));
    s = wm;
  }
  double m = std::clamp(double(p.morph) + 0.5 * p.weather * s, 0.0, 1.0);
  // Mix changes of up to 0.002 are skipped to save the cost of blend(); the comparison is with the
  // mix last blended, so slow movement adds up and gets through.
  if (dirty || std::fabs(m - mixM) > 0.002) blend(m);
  mNow = m;
  const double bk = 1 - std::exp(-32 / (0.005 * sr));
  for (int d = 0; d < N; d += 32) {
    if (bendS != bend) {
      bendS += (bend - bendS) * bk;
      // Snapping to the target ends the glide, which would otherwise keep creeping closer.
      if (std::fabs(bend - bendS) < 0.000001) bendS = bend;
    }
    block(L + d, R + d, std::min(32, N - d), t + d / sr);
  }
  // Two one-pole low-passes at 120 Hz in series follow half the side signal. Subtracting their
  // output leaves both channels nearly equal in the bass while the mid stays untouched.
  const double c = 1 - std::exp(-2 * pi * 120 / sr);
  for (int j = 0; j < N; j++) {
    double side = double(L[j]) - R[j];
    hs[0] += (side / 2 - hs[0]) * c;
    hs[1] += (hs[0] - hs[1]) * c;
    double dd = side / 2 - hs[1], mid = (double(L[j]) + R[j]) / 2;
    L[j] = devices::xlCeil(float(mid + dd));
    R[j] = devices::xlCeil(float(mid - dd));
  }
  n += N;
  if (n >= 1024) {
    n = 0;
    vis.n = 0;
    vis.m = mNow;
    for (auto* v : voices) {
      // Fading stolen voices are left out of the picture, and the snapshot has room for 16.
      if (v->kill) continue;
      if (vis.n >= 16) break;
      xlVis& o = vis.v[size_t(vis.n++)];
      o.id = v->id, o.n = v->n, o.amp = v->amp, o.gate = v->gate, o.ph = v->ph, o.rad = v->rad;
      o.cx = v->cx, o.cy = v->cy, o.mph = v->mph, o.ang = v->ang, o.wave = v->wave;
    }
    mail.Put(vis);
  }
}

void xlProc::Process(std::span<const wa::Port>, std::span<const wa::Port> out, double time) {
  if (out.empty() || out[0].n < 2) return;
  render(out[0][0], out[0][1], 128, time);
}

}  // namespace terrain
