// The channel effects for dynamics, EQ and stereo: compressor, limiter, equaliser, three-band
// compressor, gate, de-esser, ladder filter and width.
//
// | code | device | files |
// |---|---|---|
// | "xc-1" | compressor | compressor.cpp |
// | "xq-1" | eq | eq.cpp, eq.h |
// | "xw-1" | limiter | limiter.cpp |
// | "xv-4" | filter | filter.cpp |
// | "xg-2" | gate | gate.cpp |
// | "xb-3" | press (three-band compressor) | multiband.cpp |
// | "xs-6" | hush (de-esser) | deesser.cpp |
// | "xw-2" | wide (stereo width) | width.cpp |
//
// Design note. Every effect but the equaliser runs its sound in one custom processor (a wa::Proc
// of its own record type, declared here so tests and benchmarks can drive it quantum by quantum);
// the equaliser is a chain of the engine's biquad nodes. The main thread keeps the settings
// record a device edits and hands a whole copy to the audio side with one closure on the
// context's send queue; the audio side never reads main-thread state. Meters come back through a
// Mail or single atomic read-outs (`aF`), history rings through a mutex the audio side only tries.
// The device kinds themselves (settings, latency, bypass) are registered by `registerDynamics`.
//
// Everything on a processor record below is audio-side state after the first hand-over; pure
// functions (`xb3Gain`, `xs6Red`, `xv4Resp` ...) are safe on any thread.
#pragma once
#include <array>
#include <atomic>
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "devices/readout.h"
#include "wa/processor.h"

namespace devices {
struct Host;
struct Inst;
}  // namespace devices

namespace dyn {

// Registers the eight kinds (compressor, eq, limiter, filter, gate, press, hush, wide), in the
// registry's order. Main thread, once at start.
void registerDynamics();

// The float64 read-out of the device framework (devices/readout.h).
using devices::aF;

// The process-wide uniform source behind every "randomize" (main thread): [0, 1).
double rnd();
// A whole number in [0, n).
int rndInt(int n);

// ---- the rhythm grid's changes ahead ----

// Where the rhythm grid of the gate and the filter moves next: from context time `at` on, step 0
// falls at `t0`. The device's step clock foresees them from the steps the transport has
// scheduled (dyn::stepClock), so a grid that moves when a clip starts or stops moves on that
// step's time, not on the quantum after the interface looked. Audio side once handed over.
struct gridAhead {
  struct change {
    double at = 0, t0 = 0;
  };
  std::array<change, 4> c{};
  int n = 0;
  // Moves t0 to the last change due by time t and drops the changes taken.
  void reach(double t, double& t0) {
    int k = 0;
    while (k < n && c[size_t(k)].at <= t) t0 = c[size_t(k++)].t0;
    if (k == 0) return;
    for (int j = k; j < n; j++) c[size_t(j - k)] = c[size_t(j)];
    n -= k;
  }
};

// ---- the shared state-variable step (topology-preserving trapezoidal form) ----

// T is a double, or a GCC vector of doubles that runs several filters with the same
// coefficients side by side (each lane takes exactly the scalar arithmetic). The steps are forced
// inline so a vector caller compiled for a wider instruction set gets them in that set.
template <class T>
struct svfOutT {
  T lo, bp, hp;
};
using svfOut = svfOutT<double>;
// The coefficients of one frequency and damping, computed once per quantum.
struct svfK {
  double a1, a2, a3, k;
  svfK(double g, double kk) : a1(1 / (1 + g * (g + kk))), a2(g * a1), a3(g * a2), k(kk) {}
};
template <class T>
struct svfT {
  T s1{}, s2{};
  svfOutT<T> tick(const T& x, double g, double k) { return tick(x, svfK(g, k)); }
  [[gnu::always_inline]] svfOutT<T> tick(const T& x, const svfK& c) {
    const double a1 = c.a1, a2 = c.a2, a3 = c.a3, k = c.k;
    T v3 = x - s2;
    T v1 = a1 * s1 + a2 * v3;
    T v2 = s2 + a2 * s1 + a3 * v3;
    s1 = 2 * v1 - s1;
    s2 = 2 * v2 - s2;
    return {v2, v1, x - k * v1 - v2};
  }
};
using svfF = svfT<double>;

constexpr double Sqrt2 = 1.4142135623730951;

// tan(π·min(f, 0.45·sr)/sr): the frequency coefficient every filter here uses.
inline double gOf(double f, double sr) { return std::tan(M_PI * std::min(f, 0.45 * sr) / sr); }

// Clamps into lo..hi (lo wins when lo > hi, where std::clamp is undefined); NaN gives lo, so no
// NaN survives a fix.
inline double clampD(double v, double lo, double hi) {
  if (!(v >= lo)) return lo;
  return v > hi ? hi : v;
}

// Reads a number that must be finite; a NaN or infinity counts as missing.
bool finiteNum(const base::Obj& o, std::string_view k, double& out);

// ---- xb-3: three-band compressor ----

struct xb3B {
  double Td = -18, Rd = 4, Tu = -42, Ru = 2, A = 12, R = 160, G = 0;
  bool Solo = false, Off = false;
};
struct xb3P {
  double Down = 0.5, Up = 0.25, Time = 0.5, Mix = 1, X1 = 120, X2 = 2500, In = 0, Out = 0;
  std::array<xb3B, 3> B;
};
xb3P xb3Factory();
void xb3Fix(xb3P& p);
double xb3Gain(const xb3B& b, double L, double down, double up);
std::string xb3StateJSON(const xb3P& p);
// Decodes a "state" text; false when it does not parse or its X1 is not above 0.
bool xb3StateFrom(std::string_view text, xb3P& out);

// The two crossovers and the all-pass that keeps the low band in phase with the others; T as
// in svfT.
template <class T>
struct xb3SplitT {
  svfT<T> a, al, ah, b, bl, bh, ap;
  [[gnu::always_inline]] std::array<T, 3> run(const T& x, const svfK& k1, const svfK& k2) {
    svfOutT<T> A = a.tick(x, k1);
    T lo = al.tick(A.lo, k1).lo;
    T hi = ah.tick(A.hp, k1).hp;
    svfOutT<T> Bo = b.tick(hi, k2);
    T mid = bl.tick(Bo.lo, k2).lo;
    T high = bh.tick(Bo.hp, k2).hp;
    svfOutT<T> P = ap.tick(lo, k2);
    return {P.lo + P.hp - Sqrt2 * P.bp, mid, high};
  }
};

using xb3Meter = std::array<double, 9>;
struct xb3Proc final : wa::Proc {
  xb3P p;
  bool ok = false, on = true, sc = false;
  double sr = 48000;
  // The splitters of left, right and key as lanes 0..2 of one four-lane splitter (the 14
  // states of its seven filters, s1 and s2 each); lane 3 idles at zero.
  double st[14][4] = {};
  double ms[3] = {}, cur[3] = {}, lv[3] = {-120, -120, -120};
  double pkIn = 0, pkOut = 0;
  int64_t n = 0;
  wa::Mail<xb3Meter> mail;
  void Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double t) override;
  // A fresh start (devices::Inst::fresh), the splitters and detectors at rest. While nothing renders.
  void fresh() {
    for (auto& s : st)
      for (double& x : s) x = 0;
    for (int i = 0; i < 3; i++) ms[i] = cur[i] = 0, lv[i] = -120;
    pkIn = pkOut = 0;
    n = 0;
  }
};

// ---- xw-1: look-ahead limiter ----

using xwMeter = std::array<double, 3>;
struct xwProc final : wa::Proc {
  explicit xwProc(double rate);
  double push = 1, ceil = 1;
  bool on = true;
  int LA = 8;
  std::vector<float> dl[2], gb;
  double sum = 0;
  int w = 0;
  double g = 1;
  int hold = 0;
  int n = 0;
  double pin = 0, pout = 0, gr = 1;
  double sr;
  wa::Mail<xwMeter> mail;
  void Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double t) override;
  // A fresh start (devices::Inst::fresh): the look-ahead empty, no gain held. While nothing renders.
  void fresh() {
    for (auto& d : dl) std::fill(d.begin(), d.end(), 0.f);
    std::fill(gb.begin(), gb.end(), 1.f);
    sum = LA;
    w = 0, g = 1, hold = 0, n = 0;
    pin = pout = 0, gr = 1;
  }
};
inline int xwLA(double sr) { return std::max(8, int(std::floor(0.005 * sr + 0.5))); }
inline double xwDbOf(double x) { return 20 * std::log10(std::max(1e-4, x)); }

// ---- xc-1: compressor ----

struct xcSmooth {
  double cur = 0, tgt = 0, tc = 0;
  bool set = false;
  void to(double v, double t) {
    tgt = v;
    tc = t;
    if (!set) cur = v, set = true;
  }
  double step(double dt) {
    if (!(tc > 0))
      cur = tgt;
    else
      cur += (1 - std::exp(-dt / tc)) * (tgt - cur);
    return cur;
  }
};
using xcMeter = std::array<double, 2>;
struct xcProc final : wa::Proc {
  xcProc();
  xcSmooth threshold, ratio, makeup, mix;
  double attack = 0.005, release = 0.15, knee = 6;
  bool sc = false, on = true;
  double env = 0;
  int64_t n = 0;
  double pk = -120, sr = 48000;
  wa::Mail<xcMeter> mail;
  void Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double t) override;
  // A fresh start (devices::Inst::fresh): the detector at rest, every glide arrived. Under the
  // graph lock.
  void fresh() {
    for (xcSmooth* s : {&threshold, &ratio, &makeup, &mix}) s->cur = s->tgt;
    env = 0, n = 0, pk = -120;
  }
};
// The 6 dB knee law: gain reduction in dB (0 or more) for a level L at threshold T, ratio R.
double xcReduction(double L, double T, double R, double W = 6);

// ---- xq-1: parametric equaliser ----

struct xqShape {
  const char* name;
  bool gain, q, cut;
  const char* title;
};
extern const std::array<xqShape, 8> xqShapes;
const xqShape* xqShapeOf(std::string_view name);
struct xqNode {
  double f = 1000, g = 0, q = 1;
  std::string shape = "bell";
};
using xqNodeP = std::shared_ptr<xqNode>;
struct xqSpec {
  const char* typ;
  double q, g;
};
int xqSpecs(const xqNode& n, xqSpec out[4]);
double xqClampQ(const xqNode& n, double v);
std::vector<xqNodeP> xqNodesFrom(const base::List& l);
std::vector<xqNodeP> xqDefaultNodes();
double xqWidestGap(const std::vector<xqNodeP>& ns);
constexpr size_t xqMaxNodes = 16;

// ---- xg-2: gate ----

struct xg2P {
  double Thr = 0.55, Range = 0.5, Smooth = 0.2, Depth = 0.6, Hyst = 6, Look = 4, Sclo = 30, Schi = 20000;
  int Trig = 0;
  std::array<double, 16> Steps = {1, 0, 0.6, 0, 1, 1, 0, 0.6, 1, 0, 0.6, 0, 1, 0, 1, 0.3};
};
struct xg2Work {
  double open, close, floor, rel, glide;
};
xg2Work xg2Map(const xg2P& p);
// Clamps every field to its table range (a loaded record is outside input).
void xg2Fix(xg2P& p);
// Look-ahead in frames, kept inside the 2048-frame line at any rate.
int xg2Look(const xg2P& p, double sr);
std::array<double, 16> xg2Pattern();
std::string xg2StateJSON(const xg2P& p);
// Reads a "state" text into a zeroed record (missing or non-finite fields read as 0) and clamps
// it; false, leaving `out`, when the text is not a record or its Schi is not above 0. The first
// four fields keep the values `out` had (the parameters carry them).
bool xg2StateFrom(std::string_view text, xg2P& out);

struct xg2Proc final : wa::Proc {
  xg2Proc();
  xg2P p;
  bool ok = false, on = true, sc = false;
  double t0 = 0, step = 0.125;
  gridAhead ahead;
  float buf[2][2048] = {};
  int w = 0;
  svfF hp, lp;
  double env = 0;
  bool open = false;
  int hold = 0;
  double gD = 0, gR = 1;
  int64_t since = int64_t(1) << 30;
  int c = 0;
  double raw = 0, det = 0;
  int kk = 0;
  double sr = 48000;
  std::mutex mu;
  std::atomic<bool> want{false};
  float raws[1024], dets[1024], gns[1024];
  int wp = 0;
  float sRaws[1024], sDets[1024], sGns[1024];
  int sWp = 0;
  aF lOpen, lK;
  // Set by fresh: the next quantum's time is where the step pattern starts.
  bool rebase = false;
  void Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double t) override;
  // A fresh start (devices::Inst::fresh): the look-ahead and the detector at rest, the gate shut,
  // the step pattern starting at the next quantum. While nothing renders.
  void fresh() {
    std::memset(buf, 0, sizeof buf);
    w = 0;
    hp = {}, lp = {};
    env = 0, open = false, hold = 0, gD = 0, gR = 1;
    since = int64_t(1) << 30;
    c = 0, raw = 0, det = 0, kk = 0;
    rebase = true;
    ahead = {};
  }
};

// ---- xw-2: stereo width ----

struct xw2Set {
  double Width = 0.5, Space = 0.35, Time = 0.45, Mono = 0.5, Haas = 0, Sum = 0;
};
std::array<double, 5> xw2BQ(bool high, double fOverSr, double Q);
struct xw2Core {
  explicit xw2Core(double rate);
  double sr;
  float buf[8192] = {};
  int bw = 0;
  double td;
  double xs[16] = {};
  float rl[2048] = {}, rr[2048] = {};
  int w = 0;
  xw2Set p;
  double sg = 1, k = 0, tau = 0, fx = 0;
  double lp[5] = {}, hp[5] = {};
  void calc();
  void set(const xw2Set& s) {
    p = s;
    calc();
  }
  std::array<double, 2> step(double l, double r);
  // The lines and filters at rest and the delay's glide arrived (a fresh start); the
  // crossover's coefficients stay, they belong to the settings.
  void fresh() {
    std::memset(buf, 0, sizeof buf);
    bw = 0;
    for (double& x : xs) x = 0;
    std::memset(rl, 0, sizeof rl);
    std::memset(rr, 0, sizeof rr);
    w = 0;
    td = tau;
  }
};
struct xw2Proc final : wa::Proc {
  explicit xw2Proc(double rate) : core(std::make_unique<xw2Core>(rate)) {}
  std::unique_ptr<xw2Core> core;
  bool on = true;
  std::mutex mu;
  std::atomic<bool> want{false};
  double snL[2048] = {}, snR[2048] = {};
  aF lvl;
  void Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double t) override;
};

// ---- xv-4: ladder filter ----

struct xv4P {
  double Cut = 0, Res = 0, Drive = 0, Env = 0;
  int Mode = 0;
  std::array<double, 16> Steps = {};
};
extern const char* const xv4Modes[6];
double xv4LiveOct(double level, double offset, const xv4P& p);
std::array<double, 3> xv4VowAt(double oct);
double xv4Resp(double oct, double f, double sr, const xv4P& p);
std::array<double, 16> xv4StepPattern();
void xv4Fix(xv4P& p);
std::string xv4StateJSON(const xv4P& p);
// Reads a "state" text (missing Steps read as 0); false, leaving `out`, when it is not a record
// or its Mode is not one of the six. Cut, Res, Drive and Env keep the values `out` had.
bool xv4StateFrom(std::string_view text, xv4P& out);

struct xv4Proc final : wa::Proc {
  xv4P p;
  bool ok = false, on = true, sc = false;
  double t0 = 0, step = 0.125;
  gridAhead ahead;
  double ld[2][4] = {}, sv[2][2] = {}, fm[2][6] = {};
  double e = 0, so = 0, oct = 10;
  int64_t k = 0;
  double cg = 0, cG = 0, cb = 0, cf[3] = {};
  double sr = 48000;
  uint64_t rng = 0x9e3779b97f4a7c15ull;
  aF lOct, lEn, lK;
  // Set by fresh: the next quantum's time is where the step pattern starts.
  bool rebase = false;
  void Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double t) override;
  // A fresh start (devices::Inst::fresh): the ladder and the follower at rest, the step pattern
  // starting at the next quantum, the noise from `seed`. While nothing renders.
  void fresh(uint64_t seed) {
    std::memset(ld, 0, sizeof ld);
    std::memset(sv, 0, sizeof sv);
    std::memset(fm, 0, sizeof fm);
    e = 0, so = 0, oct = 10;
    k = 0;
    rng = seed | 1;
    rebase = true;
    ahead = {};
  }
};

// ---- xs-6: de-esser and de-hisser ----

struct xs6P {
  double Thr = 0.5, Freq = 0.5, Range = 0.5, Rel = 0.5, Width = 1.2;
  int Mode = 0;
  bool Listen = false;
};
struct xs6Work {
  double thr, centre, lo, hi, range, rel, k;
};
xs6Work xs6Map(const xs6P& p);
double xs6Red(const xs6Work& m, double L);
inline int xs6LA(double sr) { return std::min(511, int(std::floor(0.002 * sr + 0.5))); }
void xs6Fix(xs6P& p);
std::string xs6StateJSON(const xs6P& p);
// Takes Width, Mode and Listen from a "state" text; false, leaving `out`, when it is not a record
// or its Width is not above 0.
bool xs6StateFrom(std::string_view text, xs6P& out);

using xs6Meter = std::array<double, 2>;
struct xs6Proc final : wa::Proc {
  xs6P p;
  bool ok = false, on = true;
  double sr = 48000;
  float buf[2][512] = {};
  int w = 0;
  svfF dt[4], lb[2][4], bell[2];
  double env = 0, red = 0, dmax = -120, rmax = 0;
  int64_t n = 0;
  wa::Mail<xs6Meter> mail;
  void Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double t) override;
  // A fresh start (devices::Inst::fresh): look-ahead, filters and detector at rest. Under the
  // graph lock.
  void fresh() {
    std::memset(buf, 0, sizeof buf);
    w = 0;
    for (auto& f : dt) f = {};
    for (auto& r : lb)
      for (auto& f : r) f = {};
    bell[0] = bell[1] = {};
    env = red = 0, dmax = -120, rmax = 0;
    n = 0;
  }
};

}  // namespace dyn
