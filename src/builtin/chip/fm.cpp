// The FM chip: six four-operator channels computed the way the YM2612 does (log-sine and
// exponent tables, eight algorithms, operator 1 feedback, the envelope counter), with the
// square-wave chip beside it for the PSG channels.
#include <algorithm>
#include <cmath>
#include <map>

#include "builtin/chip/models.h"

namespace chip {

// A quarter sine held as attenuation, 256 units to each halving: entry 0 is 2137 and entry 255 is
// 0. initFmPresets fills it together with expTab and expInt.
int logSin[256];
double expTab[256];

namespace {

// initFmPresets fills these by position, so the field order is part of the preset tables.
struct xnFmOpP {
  double mul, tl, ar, d1r, d2r, d1l, rr, ks;
};
struct xnFmPatchT {
  int alg = 0, fb = 0;
  xnFmOpP op[4]{};
};

struct preset {
  const char* name;
  xnFmPatchT p;
};
preset presets[4];

// Envelope steps for xnFmInc: the row is the rate's low two bits and the column comes from the
// envelope counter. Row 0 adds 4 over its eight columns, row 3 adds 7.
const int incLo[4][8] = {{0, 1, 0, 1, 0, 1, 0, 1}, {0, 1, 0, 1, 1, 1, 0, 1}, {0, 1, 1, 1, 0, 1, 1, 1}, {0, 1, 1, 1, 1, 1, 1, 1}};
const int incHi[4][8] = {{1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 2, 1, 1, 1, 2}, {1, 2, 1, 2, 1, 2, 1, 2}, {1, 2, 2, 2, 1, 2, 2, 2}};
const double pmsCents[8] = {0, 3.4, 6.7, 10, 14, 20, 40, 80};

// Tells which operators are heard directly; drive applies the channel volume to these and l2 to
// the others. Operator 3 is a carrier in every algorithm, so the searches in drive and view always
// find one.
bool isCarrier(int alg, int op) {
  if (alg <= 3) return op == 3;
  if (alg == 4) return op == 1 || op == 3;
  if (alg <= 6) return op >= 1;
  return true;
}

// An unknown name yields the all-zero patch. Its attack and decay rates of 0 make rateOf return 0,
// so until release the envelope stays where it was.
const xnFmPatchT& presetOf(std::string_view kind) {
  static const xnFmPatchT zero{};
  for (auto& p : presets)
    if (p.name && kind == p.name) return p.p;
  return zero;
}

struct xnFmOp {
  int64_t ph = 0;
  // env is attenuation, from 0 (loudest) to 1023 (silent). st is 0 for attack, 1 and 2 for the two
  // decays, 3 for release and 4 for off.
  int env = 1023, st = 4;
  double mul = 1;
  int tl = 127, ar = 31, d1r = 0, d2r = 0, sl = 0, rr = 15, ks = 1;
  // The phase step for the increment it was worked out for (it changes only with the pitch,
  // the multiple and the vibrato's factor); NaN: not yet worked out.
  double stepFor = std::nan("");
  int64_t dph = 0;
};

struct xnFmCh {
  int alg = 0, fb = 0, fn = 0, b = 0, kc = 0;
  // The last two outputs of operator 0, newest in o1, kept for its feedback.
  int o1 = 0, o2 = 0;
  std::string_view kid;
  xnFmOp op[4];
};

// floor(2^(-i/256) · 8191): floor(expTab · 8191 / 2^k) equals this shifted right by k.
int expInt[256];

// Advances the phase by one sample before reading it, so each operator must be called exactly once
// per sample whichever algorithm runs.
int opOut(xnFmOp& o, double inc, int mod) {
  // NaN compares unequal to everything, so resetting stepFor forces a new step here even at an
  // unchanged pitch.
  if (inc != o.stepFor) {
    double m = o.mul == 0 ? 0.5 : o.mul;
    o.dph = int64_t(std::floor(m * inc));
    o.stepFor = inc;
  }
  o.ph = (o.ph + o.dph) & 0xFFFFF;
  // The top 10 bits of the 20-bit phase count 1024 positions per cycle. A negative mod wraps
  // properly: -1 becomes 65535, whose low 10 bits are 1023.
  int p = int(o.ph >> 10) + (mod & 0xFFFF);
  int a = (p & 0x100) ? logSin[255 - (p & 0xFF)] : logSin[p & 0xFF];
  // Adding logarithms multiplies the gains: 8 steps of tl or 64 steps of env halve the output.
  a += o.tl * 32 + o.env * 4;
  // 3584 is fourteen halvings, where the 13-bit table value has already shifted down to zero.
  // Returning here also keeps the shift below the width of int, since a full tl and env would ask
  // for 31 or more.
  if (a >= 3584) return 0;
  int out = expInt[a & 0xFF] >> (a >> 8);
  return (p & 0x200) ? -out : out;
}

// Key scaling adds more for higher notes. With rr 9, ks 1 and kc 16 the release rate is 38 + 4 =
// 42. An attack, decay or second decay of 0 stays at 0, while a release never falls below 2.
int rateOf(const xnFmOp& o, int kc) {
  int R = o.st == 0 ? o.ar : o.st == 1 ? o.d1r : o.st == 2 ? o.d2r : -1;
  int r;
  if (R >= 0)
    r = R == 0 ? 0 : 2 * R + (kc >> (3 - o.ks));
  else
    r = 4 * o.rr + 2 + (kc >> (3 - o.ks));
  return r > 62 ? 63 : r;
}

}  // namespace

int xnFmInc(int r, int egn) {
  if (r <= 1) return 0;
  if (r <= 47) {
    int s = 11 - r / 4;
    // Slow rates step once in 2^s ticks. Rate 42 has s = 1, so tick 6 passes the mask and reads
    // incLo[2][3], which is 1, while tick 7 gives 0.
    return (egn & ((1 << s) - 1)) == 0 ? incLo[r & 3][(egn >> s) & 7] : 0;
  }
  if (r <= 59) return incHi[r & 3][egn & 7] << (r / 4 - 12);
  return 8;
}

// Moves towards 0 by a share of what is left, so the attack is steep at first: 1023 with c = 1
// becomes 959. The shift rounds down, so even env 0 gives -1, which eg clamps.
int xnFmAttack(int env, int r, int c) {
  if (r > 61) return 0;
  return c > 0 ? env + (((-env - 1) * c) >> 4) : env;
}

namespace {

// Works in its own sample time: run computes each due sample and then brings the square-wave chip
// sn to the same moment. drive and mute set operator state directly and copy it to regs, which
// serves only as a listing. Channels 0 to 5 are FM and 6 to 9 belong to sn.
class xnGEN final : public xnBase {
 public:
  explicit xnGEN(double sr) : xnBase(sr, 53267.041666666664, false), sn(sr) {
    // Converts FM sample time to sn's time, about 4.2 sn ticks per sample.
    snK = 223721.5625 / 53267.041666666664;
    snv.resize(4);
  }

  void eg(xnFmOp& o, int kc) {
    if (o.st == 4) return;
    int r = rateOf(o, kc);
    int c = xnFmInc(r, egn);
    if (o.st == 0) {
      o.env = xnFmAttack(o.env, r, c);
      if (o.env < 1) {
        o.env = 0;
        o.st = 1;
      }
    } else {
      o.env += c;
      // The level is tested after the step, so with sl 0 the first decay lasts a single tick.
      if (o.st == 1 && o.env >= o.sl) o.st = 2;
      if (o.env > 1022) {
        o.env = 1023;
        // Only a released operator switches off. One that decays to silence while held stays in
        // state 2 and keeps its channel live.
        if (o.st == 3) o.st = 4;
      }
    }
  }

  double sample() {
    // Envelopes tick on every third sample, all from the one counter egn.
    if (++egd >= 3) {
      egd = 0;
      egn = (egn + 1) & 0xFFF;
      for (auto& c : ch)
        for (auto& o : c.op) eg(o, c.kc);
    }
    // Vibrato is refreshed every 32 samples, so opOut can reuse its cached step in between. The
    // sine runs at about 5.6 Hz and swings by pmsCents[pms] either way.
    if ((int64_t(next) & 31) == 0) {
      lfo += 0.020986792111508452;
      lf = std::pow(2.0, pmsCents[pms] * std::sin(lfo) / 1200);
    }
    double sum = 0;
    for (auto& c : ch) {
      bool live = false;
      for (auto& o : c.op) live |= o.st != 4;
      // A channel with all four operators off is skipped, so its phases stand still and it adds
      // exactly 0.
      if (!live) continue;
      // Feedback uses the sum of the last two outputs: with fb 5, two outputs of 8000 give 16000
      // >> 5 = 500, about half a cycle.
      int fbm = c.fb > 0 ? (c.o1 + c.o2) >> (10 - c.fb) : 0;
      // Phase step on the 20-bit scale: fn 1024 with b 4 gives 8192, one cycle in 128 samples, or
      // about 416 Hz.
      double inc = lf * c.fn * double(1 << c.b) * 0.5;
      int o1 = opOut(c.op[0], inc, fbm);
      c.o2 = c.o1;
      c.o1 = o1;
      auto h = [](int x) { return x >> 1; };
      int out = 0;
      switch (c.alg) {
        case 0: {
          int o2 = opOut(c.op[1], inc, h(o1));
          int o3 = opOut(c.op[2], inc, h(o2));
          out = opOut(c.op[3], inc, h(o3));
          break;
        }
        case 1: {
          int o2 = opOut(c.op[1], inc, 0);
          int o3 = opOut(c.op[2], inc, h(o1 + o2));
          out = opOut(c.op[3], inc, h(o3));
          break;
        }
        case 2: {
          int o2 = opOut(c.op[1], inc, 0);
          int o3 = opOut(c.op[2], inc, h(o2));
          out = opOut(c.op[3], inc, h(o1 + o3));
          break;
        }
        case 3: {
          int o2 = opOut(c.op[1], inc, h(o1));
          int o3 = opOut(c.op[2], inc, 0);
          out = opOut(c.op[3], inc, h(o2 + o3));
          break;
        }
        case 4: {
          int o2 = opOut(c.op[1], inc, h(o1));
          int o3 = opOut(c.op[2], inc, 0);
          out = o2 + opOut(c.op[3], inc, h(o3));
          break;
        }
        case 5: {
          int m = h(o1);
          out = opOut(c.op[1], inc, m);
          out += opOut(c.op[2], inc, m);
          out += opOut(c.op[3], inc, m);
          break;
        }
        case 6: {
          int o2 = opOut(c.op[1], inc, h(o1));
          out = o2 + opOut(c.op[2], inc, 0);
          out += opOut(c.op[3], inc, 0);
          break;
        }
        default: {
          out = o1 + opOut(c.op[1], inc, 0);
          out += opOut(c.op[2], inc, 0);
          out += opOut(c.op[3], inc, 0);
        }
      }
      int r = std::clamp(out, -8191, 8191);
      int q = r >> 5;
      // Reduces to 9 bits and leaves a gap around zero: a live channel at 0 gives 4/256, and one
      // just below gives -4/256.
      sum += q < 0 ? (q - 3) / 256.0 : (q + 4) / 256.0;
    }
    return 0.25 * sum;
  }

  void begin() override {
    t0 = cur;
    sn.begin();
  }
  void run(double t) override {
    t = std::max(t, cur);
    while (t >= next) {
      emit(next, sample(), 0);
      next += 1;
    }
    sn.run(t * snK);
    cur = t;
  }
  void read(double* L, double* R, int n) override {
    // The scratch buffers tL and tR hold 4096 samples, so n may not exceed that.
    n = std::clamp(n, 0, 4096);
    xnBase::read(L, R, n);
    sn.read(tL.data(), tR.data(), n);
    for (int i = 0; i < n; i++) L[i] = R[i] = L[i] + 0.5 * tL[size_t(i)];
  }
  void write(int64_t addr, int64_t value) override {
    if (addr >= 0 && addr < 56) regs[size_t(addr)] = value;
  }
  void global(const xnPatch& p, std::string_view) override {
    double tone = std::isfinite(p.Tone) ? std::clamp(p.Tone, 0.0, 1.0) : 0;
    // Rounds Tone to one of eight depths: 0.5 gives 4, a swing of 14 cents. A Tone that is not
    // finite turns vibrato off.
    pms = std::clamp(int(std::floor(7 * tone + 0.5)), 0, 7);
  }
  void refreshSn() {
    for (int i = 0; i < 8; i++) regs[size_t(48 + i)] = sn.r[size_t(i)];
  }
  // Eight slots per channel: pitch in two, alg with fb, four levels, and the key-on byte that
  // drive writes to the last.
  void chanRegs(int c) {
    xnFmCh& x = ch[c];
    regs[size_t(8 * c)] = x.fn & 0xFF;
    regs[size_t(8 * c + 1)] = (x.fn >> 8) | (x.b << 3);
    regs[size_t(8 * c + 2)] = x.alg | (x.fb << 3);
    for (int i = 0; i < 4; i++) regs[size_t(8 * c + 3 + i)] = x.op[i].tl;
  }
  xnTune drive(int c, std::string_view kind, const xnSt& st0, bool trig, const xnPatch&) override {
    xnSt st = cleanSt(st0);
    if (c >= 6 && c <= 9) {
      xnTune t = sn.driveSN(c - 6, kind == "psg" ? "square" : "white", st.pit, st.l2, st.vol, st.m);
      refreshSn();
      return t;
    }
    xnTune tune = xnTuneOf("gen", kind, st.pit, 0, false, st.m);
    if (c < 0 || c > 5) return tune;
    xnFmCh& x = ch[c];
    const xnFmPatchT& pr = presetOf(kind);
    // The patch is reloaded on a trigger or a change of kind, before the levels below, which
    // depend on x.alg.
    if (trig || x.kid != kind) {
      x.kid = kindName(kind);
      x.alg = pr.alg, x.fb = pr.fb;
      for (int i = 0; i < 4; i++) {
        xnFmOp& o = x.op[i];
        const xnFmOpP& q = pr.op[i];
        o.mul = q.mul;
        o.stepFor = std::nan("");
        o.ar = int(q.ar), o.d1r = int(q.d1r), o.d2r = int(q.d2r), o.rr = int(q.rr), o.ks = int(q.ks) & 3;
        o.sl = q.d1l == 15 ? 1023 : int(q.d1l * 32);
      }
    }
    x.fn = int(tune.fn), x.b = int(tune.b);
    // Four key codes per octave: b 4 with fn 1024 gives 18.
    x.kc = x.b * 4 + ((x.fn >> 9) & 3);
    for (int i = 0; i < 4; i++) {
      int tl;
      if (isCarrier(x.alg, i))
        tl = (st.vol == 0 ? 127 : int(15 - st.vol) * 4) + int(pr.op[i].tl);
      else
        tl = int(pr.op[i].tl) - 2 * int(st.l2) + 16;
      x.op[i].tl = std::clamp(tl, 0, 127);
    }
    if (trig) {
      for (auto& o : x.op) {
        o.st = 0;
        o.ph = 0;
        // The state must already be 0 here for rateOf to read the attack rate. Slower attacks
        // start from the current env, so a retriggered note rises from where it was.
        if (rateOf(o, x.kc) > 61) o.env = 0;
      }
      regs[size_t(8 * c + 7)] = 0xF0 | c;
    } else if (!st.gate) {
      int first = 0;
      while (first < 4 && !isCarrier(x.alg, first)) first++;
      int fs = x.op[first & 3].st;
      // Release starts only while the first carrier is still in attack or decay, so repeated calls
      // with the gate closed change nothing.
      if (fs >= 0 && fs <= 2)
        for (auto& o : x.op)
          if (o.st != 4) o.st = 3;
    }
    chanRegs(c);
    return tune;
  }
  // The preset's own name (static storage), so a channel remembers what it loaded.
  static std::string_view kindName(std::string_view kind) {
    for (auto& p : presets)
      if (p.name && kind == p.name) return p.name;
    return {};
  }
  void mute(int c) override {
    if (c >= 6 && c <= 9) {
      sn.mute(c - 6);
      refreshSn();
      return;
    }
    if (c < 0 || c > 5) return;
    for (auto& o : ch[c].op)
      if (o.st != 4) o.st = 3;
  }
  std::span<xnChView> view(std::vector<xnChView>& buf) override {
    if (buf.size() < 10) buf.resize(10);
    for (int c = 0; c < 6; c++) {
      const xnFmCh& x = ch[c];
      int last = 3;
      while (last > 0 && !isCarrier(x.alg, last)) last--;
      const xnFmOp& o = x.op[last];
      // tl times 8 is in env units, and 40 of those make one volume step: env 0 with tl 36 shows
      // as 8.
      int64_t v = o.st == 4 ? 0 : std::clamp<int64_t>(int64_t(std::floor(15 - (o.env + o.tl * 8) / 40.0 + 0.5)), 0, 15);
      buf[size_t(c)] = {x.fn | (x.b << 11), v, std::pow(2.0, x.b - 1) * 53267.041666666664 * x.fn / 1048576.0, 0, 0};
    }
    sn.viewInto({buf.data() + 6, 4});
    return {buf.data(), 10};
  }
  xnExtra extra() override { return sn.extra(); }
  std::span<const int64_t> regList() const override { return regs; }

  xnSN sn;
  std::vector<xnChView> snv;
  double snK;
  std::array<int64_t, 56> regs{};
  xnFmCh ch[6];
  double next = 1;
  int egn = 0, egd = 0, pms = 0;
  double lfo = 0, lf = 1;
  std::array<double, 4096> tL{}, tR{};
};

}  // namespace

// Plots one cycle with no envelope, at the preset's carrier levels, scaled so that its peak is 1.
// The result is empty for an unknown kind or n below 1.
std::vector<double> xnFmShape(std::string_view kind, int64_t l2, int n) {
  const xnFmPatchT* pr = nullptr;
  for (auto& p : presets)
    if (p.name && kind == p.name) pr = &p.p;
  if (!pr || n <= 0) return {};
  int att[4];
  for (int i = 0; i < 4; i++) {
    double tl = pr->op[i].tl;
    att[i] = isCarrier(pr->alg, i) ? int(tl) * 32 : int(std::clamp(tl - 2 * double(l2) + 16, 0.0, 127.0)) * 32;
  }
  // Unlike opOut this takes the phase from e and keeps no state, so calls can be nested in any
  // order.
  auto op = [&](int i, double e, int mod) {
    double m = pr->op[i].mul == 0 ? 0.5 : pr->op[i].mul;
    int p = int(std::floor(m * e * 1024)) + mod;
    int a = (p & 0x100) ? logSin[255 - (p & 0xFF)] : logSin[p & 0xFF];
    a += att[i];
    if (a >= 3584) return 0;
    int out = expInt[a & 0xFF] >> (a >> 8);
    return (p & 0x200) ? -out : out;
  };
  int o1p = 0, o2p = 0;
  std::vector<double> v;
  // The first pass only settles the feedback; the second is kept.
  for (int i = 0; i < 2 * n; i++) {
    double e = double(i % n) / n;
    int fbm = pr->fb > 0 ? (o1p + o2p) >> (10 - pr->fb) : 0;
    int o1 = op(0, e, fbm);
    o2p = o1p;
    o1p = o1;
    auto h = [](int x) { return x >> 1; };
    int out;
    switch (pr->alg) {
      case 0: out = op(3, e, h(op(2, e, h(op(1, e, h(o1)))))); break;
      case 1: { int o2 = op(1, e, 0); out = op(3, e, h(op(2, e, h(o1 + o2)))); break; }
      case 2: { int o2 = op(1, e, 0); int o3 = op(2, e, h(o2)); out = op(3, e, h(o1 + o3)); break; }
      case 3: { int o2 = op(1, e, h(o1)); int o3 = op(2, e, 0); out = op(3, e, h(o2 + o3)); break; }
      case 4: { int o2 = op(1, e, h(o1)); int o3 = op(2, e, 0); out = o2 + op(3, e, h(o3)); break; }
      case 5: { int mm = h(o1); out = op(1, e, mm) + op(2, e, mm) + op(3, e, mm); break; }
      case 6: { int o2 = op(1, e, h(o1)); out = o2 + op(2, e, 0) + op(3, e, 0); break; }
      default: out = o1 + op(1, e, 0) + op(2, e, 0) + op(3, e, 0);
    }
    if (i >= n) v.push_back(std::clamp(out / 8191.0, -1.0, 1.0));
  }
  // The floor keeps an all-zero shape from dividing by zero.
  double m = 1e-6;
  for (double x : v) m = std::max(m, std::fabs(x));
  for (auto& x : v) x /= m;
  return v;
}

void initFmPresets() {
  for (int i = 0; i < 256; i++) {
    // The half-step offset avoids the logarithm of 0 and makes the mirrored index in opOut
    // symmetrical.
    logSin[i] = int(std::floor(-256 * std::log2(std::sin(M_PI * (i + 0.5) / 512)) + 0.5));
    expTab[i] = std::pow(2.0, -i / 256.0);
    expInt[i] = int(std::floor(expTab[i] * 8191));
  }
  presets[0] = {"fm bass", {4, 6, {{1, 24, 31, 14, 4, 6, 9, 1}, {1, 0, 31, 8, 3, 3, 9, 1}, {3, 38, 31, 16, 6, 7, 9, 1}, {1, 8, 31, 6, 2, 2, 9, 1}}}};
  presets[1] = {"fm brass", {3, 5, {{1, 28, 20, 4, 2, 2, 7, 1}, {1, 30, 18, 5, 2, 3, 7, 1}, {2, 36, 22, 6, 3, 4, 7, 1}, {1, 0, 19, 3, 1, 1, 7, 1}}}};
  presets[2] = {"fm piano", {4, 3, {{14, 40, 31, 18, 8, 15, 10, 1}, {1, 4, 31, 7, 4, 4, 8, 1}, {1, 30, 31, 10, 4, 6, 8, 1}, {1, 6, 31, 6, 3, 3, 8, 1}}}};
  presets[3] = {"fm bell", {4, 0, {{7, 30, 31, 8, 5, 4, 6, 1}, {2, 4, 31, 6, 4, 3, 6, 1}, {5, 34, 31, 9, 5, 5, 6, 1}, {1, 8, 31, 5, 3, 2, 6, 1}}}};
}

xnChipP newXnGEN(double sr) {
  // The first preset's name doubles as the sign that the tables are built, as it is set after
  // them.
  if (!presets[0].name) initFmPresets();
  return std::make_unique<xnGEN>(sr);
}

}  // namespace chip
