// The tonewheel organ's wheels and processor: the gear-pair frequencies and the two wheel
// tables, the laws the panel shares, contact drawing, the registration's JSON text, and the
// processor (contacts, percussion, leakage, scanner, preamp, crossover, horn and drum). Audio
// thread after construction; it allocates nothing there.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "builtin/keyboards/organ.h"
#include "builtin/keyboards/texts.h"
#include "song/transport.h"

namespace keyboards {

namespace {

constexpr double tau = 2 * std::numbers::pi;
constexpr size_t queueCap = 2048;

// The fractional part of a phase that is never negative (the shaft only turns forward), without
// a call into the maths library: truncation is the floor there.
inline double fracPos(double x) { return x - double(int64_t(x)); }

// A message's contact times (ms) as samples; at most seven kept, in order.
xt9Set toSamples(const xt9Set& b, double sr) {
  xt9Set s{};
  for (size_t j = 0; j < 9; j++) {
    s[j].n = std::min<uint8_t>(b[j].n, uint8_t(xt9Bounce));
    for (size_t i = 0; i < s[j].n; i++) s[j].t[i] = b[j].t[i] * 0.001 * sr;
  }
  return s;
}

// Times of the list at or before `a` (the list ascends).
int passed(const xt9Bus& b, double a) {
  int c = 0;
  for (size_t i = 0; i < b.n; i++) {
    if (b.t[i] <= a) c++;
    else break;
  }
  return c;
}

// The sounding wheels of one frame, compacted per quantum: wheel index, its phase step, its table
// and its leakage; acc gathers the drive each wheel got.
struct wheelSet {
  alignas(32) std::array<int32_t, 92> m;
  alignas(32) std::array<double, 92> inc;
  std::array<const float*, 92> tab;
  alignas(32) std::array<float, 92> lk, acc;
  size_t n = 0;
};

// The wheels' sum at the shaft position s0, summed in four lanes (wheel a of the list in lane
// a % 4) and the lanes added as (0 + 1) + (2 + 3); the vector form does the same operations in
// the same order, so both give the same bits.
// Wheel a's drive taken in, and its term added to its lane.
inline void wheelStep(wheelSet& W, const float* wg, double s0, size_t a, double* sum) {
  const float w = wg[W.m[a]];
  W.acc[a] += w;
  const float g = W.lk[a] + w;
  if (!(g >= 1e-6f)) return;
  double x = 4096 * fracPos(W.inc[a] * s0);
  int i = int(x);
  if (i < 0) i = 0;
  if (i > 4095) i = 4095;
  const float* t = W.tab[a];
  const float ta = t[i], tb = t[i + 1], u = float(x - i);
  sum[a % 4] += double(g) * double(ta + u * (tb - ta));
}

double wheelsPlain(wheelSet& W, const float* wg, double s0) {
  double sum[4] = {};
  for (size_t a = 0; a < W.n; a++) wheelStep(W, wg, s0, a, sum);
  return (sum[0] + sum[1]) + (sum[2] + sum[3]);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define QV_XT9_AVX2 1
__attribute__((target("avx2"))) double wheelsAvx2(wheelSet& W, const float* wg, double s0) {
  const __m256d S0 = _mm256_set1_pd(s0), K = _mm256_set1_pd(4096);
  __m256d sum = _mm256_setzero_pd();
  const __m128 tiny = _mm_set1_ps(1e-6f);
  alignas(16) int32_t ix[4];
  size_t a = 0;
  for (; a + 4 <= W.n; a += 4) {
    const __m128 w = _mm_set_ps(wg[W.m[a + 3]], wg[W.m[a + 2]], wg[W.m[a + 1]], wg[W.m[a]]);
    _mm_store_ps(W.acc.data() + a, _mm_add_ps(_mm_load_ps(W.acc.data() + a), w));
    const __m128 g = _mm_add_ps(_mm_load_ps(W.lk.data() + a), w);
    const __m128 on = _mm_cmp_ps(g, tiny, _CMP_GE_OQ);
    if (_mm_movemask_ps(on) == 0) continue;
    const __m256d p = _mm256_mul_pd(_mm256_load_pd(W.inc.data() + a), S0);
    const __m256d x = _mm256_mul_pd(K, _mm256_sub_pd(p, _mm256_round_pd(p, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC)));
    __m128i i = _mm256_cvttpd_epi32(x);
    i = _mm_min_epi32(_mm_max_epi32(i, _mm_setzero_si128()), _mm_set1_epi32(4095));
    _mm_store_si128(reinterpret_cast<__m128i*>(ix), i);
    const __m128 ta = _mm_set_ps(W.tab[a + 3][ix[3]], W.tab[a + 2][ix[2]], W.tab[a + 1][ix[1]], W.tab[a][ix[0]]);
    const __m128 tb =
        _mm_set_ps(W.tab[a + 3][ix[3] + 1], W.tab[a + 2][ix[2] + 1], W.tab[a + 1][ix[1] + 1], W.tab[a][ix[0] + 1]);
    const __m128 u = _mm256_cvtpd_ps(_mm256_sub_pd(x, _mm256_cvtepi32_pd(i)));
    const __m128 look = _mm_add_ps(ta, _mm_mul_ps(u, _mm_sub_ps(tb, ta)));
    const __m256d term = _mm256_mul_pd(_mm256_cvtps_pd(g), _mm256_cvtps_pd(look));
    sum = _mm256_add_pd(sum, _mm256_and_pd(term, _mm256_castps_pd(_mm256_castsi256_ps(
                                                       _mm256_cvtepi32_epi64(_mm_castps_si128(on))))));
  }
  alignas(32) double l[4];
  _mm256_store_pd(l, sum);
  _mm256_zeroupper();
  for (; a < W.n; a++) wheelStep(W, wg, s0, a, l);
  return (l[0] + l[1]) + (l[2] + l[3]);
}
#endif

using WheelsFn = double (*)(wheelSet&, const float*, double);
const WheelsFn wheelsBest = [] {
#if defined(QV_XT9_AVX2)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return WheelsFn(wheelsAvx2);
#endif
  return WheelsFn(wheelsPlain);
}();

}  // namespace

const std::array<double, 91>& xt9Freq() {
  static const std::array<double, 91> f = [] {
    static const int gear[12][2] = {{85, 104}, {71, 82}, {67, 73}, {105, 108}, {103, 100}, {84, 77},
                                    {74, 64},  {98, 80}, {96, 74}, {88, 64},   {67, 46},   {108, 70}};
    std::array<double, 91> r{};
    for (int m = 0; m < 91; m++)
      r[size_t(m)] = 20.0 * gear[m % 12][0] / gear[m % 12][1] * std::exp2(double(m / 12 + 1));
    return r;
  }();
  return f;
}

const std::array<float, 4097>& xt9Pure() {
  static const std::array<float, 4097> t = [] {
    std::array<float, 4097> r{};
    for (int i = 0; i <= 4096; i++) r[size_t(i)] = float(std::sin(tau * i / 4096));
    return r;
  }();
  return t;
}

const std::array<float, 4097>& xt9Complex() {
  static const std::array<float, 4097> t = [] {
    std::array<float, 4097> r{};
    for (int i = 0; i <= 4096; i++) {
      double x = tau * i / 4096;
      r[size_t(i)] = float((std::sin(x) + 0.12 * std::sin(3 * x) + 0.04 * std::sin(5 * x)) / 1.1);
    }
    return r;
  }();
  return t;
}

float xt9Look(const std::array<float, 4097>& t, double ph) {
  double x = 4096 * ph;
  int i = int(x);
  if (i < 0) i = 0;
  if (i > 4095) i = 4095;
  float a = t[size_t(i)], b = t[size_t(i) + 1], u = float(x - i);
  return a + u * (b - a);
}

int xt9Fold(int64_t w) {
  if (w < 0) w += 12 * ((-w + 11) / 12);
  if (w > 90) w -= 12 * ((w - 90 + 11) / 12);
  return int(w);
}

int xt9Wheel(int64_t k, size_t j) { return xt9Fold(k + xt9Offs[j] - 24); }

xt9P xt9Initial() {
  xt9P p;
  p.Db = {8, 8, 8, 0, 0, 0, 0, 0, 0};
  p.Scan = 1, p.Leslie = 0.2, p.Drive = 0.25, p.Perc = 0.7;
  return p;
}

double xt9PercTau(const xt9P& p) {
  double c = p.Perc < 0.525 ? 0.05 : 0.525;
  return 0.08 + 0.5 * std::clamp((p.Perc - c) / 0.475, 0.0, 1.0);
}

double xt9HornHz(const xt9P& p) {
  if (!(p.Leslie >= 0.08)) return 0;
  return 0.8 * std::pow(8.4375, (std::min(p.Leslie, 1.0) - 0.08) / 0.92);
}

double xt9DrumHz(const xt9P& p) {
  if (!(p.Leslie >= 0.08)) return 0;
  return 0.67 * std::pow(8.805970149253731, (std::min(p.Leslie, 1.0) - 0.08) / 0.92);
}

double xt9Shaper(double x, double drive) {
  return (std::tanh(x * (1 + 14 * drive) + 0.25 * drive) - std::tanh(0.25 * drive)) / (1 + 2.2 * drive);
}

int xt9ScanPos(double scan) { return std::clamp(int(std::floor(6 * scan + 0.5)), 0, 6); }

std::string xt9Text(size_t i, const xt9P& p) {
  switch (i) {
    case 0:
      return std::string("vibrato ") + xt9ScanNames[size_t(xt9ScanPos(p.Scan))];
    case 1:
      if (p.Leslie < 0.08) return "rotor brake";
      if (p.Leslie > 0.9) return "rotor fast";
      if (p.Leslie < 0.3) return "rotor slow";
      return "rotor " + fmt("%.1f", xt9HornHz(p)) + " hz";
    case 2:
      return "drive " + std::to_string(int64_t(std::floor(100 * p.Drive + 0.5))) + "%";
    default:
      if (!(p.Perc >= 0.05)) return "perc off";
      return std::string("perc ") + (p.Perc < 0.525 ? "2nd " : "3rd ") + (xt9PercTau(p) < 0.3 ? "fast" : "slow");
  }
}

std::string xt9BarText(size_t i, const xt9P& p) {
  return std::string(xt9Foot[i]) + "' " + std::to_string(p.Db[i]);
}

xt9Set xt9Contacts(bool release, const std::function<double()>& rnd) {
  xt9Set s{};
  for (size_t i = 0; i < 9; i++) {
    double u1 = rnd(), t;
    if (!release) t = 0.25 + 0.16 * double(i) + 1.5 * u1;
    else t = 1.2 * rnd();
    xt9Bus& b = s[i];
    b.t[b.n++] = t;
    int k = int(3.2 * rnd());
    k = std::clamp(k, 0, 3);
    for (int j = 0; j < k; j++) {
      t += 0.04 + 0.18 * rnd();
      b.t[b.n++] = t;
      t += 0.05 + 0.25 * rnd();
      b.t[b.n++] = t;
    }
    for (size_t j = 0; j < b.n; j++) b.t[j] = std::floor(b.t[j] * 1000 + 0.5) / 1000;
  }
  return s;
}

std::string xt9State(const xt9P& p) {
  std::string s = "{\"Db\":[";
  for (size_t j = 0; j < 9; j++) {
    if (j) s += ",";
    s += std::to_string(p.Db[j]);
  }
  s += "],\"Scan\":" + base::jsNum(p.Scan) + ",\"Leslie\":" + base::jsNum(p.Leslie) + ",\"Drive\":" +
       base::jsNum(p.Drive) + ",\"Perc\":" + base::jsNum(p.Perc) + "}";
  return s;
}

bool xt9Read(const std::string& s, xt9P& out) {
  auto [v, ok] = base::parseJSON(s);
  if (!ok || !v.obj()) return false;
  const base::Obj& o = *v.obj();
  xt9P p;  // every field zero: a field the text lacks reads 0
  auto num = [&](const char* k, double& f) {
    const base::Value* m = o.find(k);
    if (!m) return;
    double x = 0;
    if (auto* d = m->num()) x = *d;
    else if (auto* i = m->integer()) x = double(*i);
    else return;
    // Past 0..1 the rotor speed law and the preamp run out of range (an infinite horn speed
    // reads its line at no index at all).
    f = std::isfinite(x) ? std::clamp(x, 0.0, 1.0) : x > 0 ? 1 : 0;
  };
  // The drawbars are taken only as nine whole positions 0..8; anything else leaves them as they
  // were, so a broken list neither silences the organ nor sets a level of 10^28.
  p.Db = out.Db;
  if (const base::Value* m = o.find("Db"); m && m->list() && m->list()->size() == 9) {
    std::array<int, 9> d{};
    bool good = true;
    for (size_t j = 0; j < 9 && good; j++) {
      const base::Value& e = (*m->list())[j];
      double x = -1;
      if (auto* i = e.integer()) x = double(*i);
      else if (auto* f = e.num()) x = *f;
      if (!(x >= 0 && x <= 8 && x == std::floor(x))) good = false;
      else d[j] = int(x);
    }
    if (good) p.Db = d;
  } else if (!m) {
    p.Db = {};
  }
  num("Scan", p.Scan);
  num("Leslie", p.Leslie);
  num("Drive", p.Drive);
  num("Perc", p.Perc);
  out = p;
  return true;
}

// ---- the processor ----

xt9Proc::xt9Proc(double sampleRate) : sr(sampleRate > 0 ? sampleRate : 48000) {
  q.reserve(queueCap);
  scan.size(512);
  les.size(2048);
}

void xt9Proc::send(const xt9Msg& m, double now) {
  if (now < m.at) {
    if (song::qPushRT(q, m, [](const xt9Msg& x) { return x.at; })) return;
  }
  handle(m);
}

void xt9Proc::removeKey(size_t i) {
  for (size_t k = i + 1; k < nv; k++) vs[k - 1] = vs[k];
  nv--;
}

void xt9Proc::handle(const xt9Msg& m) {
  switch (m.t) {
    case xt9K::on: {
      if (!std::isfinite(m.n) || std::fabs(m.n) > 1000) return;
      bool anyHeld = false;
      for (size_t i = 0; i < nv; i++)
        if (!vs[i].hasOff) anyHeld = true;
      if (!anyHeld) perc = 1;
      xt9V k;
      k.n = int(std::round(m.n));  // halves away from zero
      k.p = m.n;
      k.ratio = k.n == m.n ? 1 : std::exp2((m.n - k.n) / 12);
      k.vel = m.v;
      for (size_t j = 0; j < 9; j++) k.wk[j] = xt9Wheel(k.n, j);
      k.on = toSamples(m.b, sr);
      if (nv == vs.size()) removeKey(0);
      vs[nv++] = k;
      while (nv > xt9Keys) removeKey(0);
      break;
    }
    case xt9K::off:
      for (size_t i = 0; i < nv; i++) {
        xt9V& k = vs[i];
        if (k.p == m.n && !k.hasOff) {
          k.off = toSamples(m.b, sr);
          k.hasOff = true;
          k.oage = 0;
          break;
        }
      }
      break;
    case xt9K::panic:
      q.clear();
      for (size_t i = 0; i < nv; i++) {
        xt9V& k = vs[i];
        if (k.hasOff) continue;
        for (auto& b : k.off) {
          b.n = 1;
          b.t[0] = 0;
        }
        k.hasOff = true;
        k.oage = 0;
      }
      break;
    default:
      break;
  }
}

void xt9Proc::Process(std::span<const wa::Port>, std::span<const wa::Port> outs, double t) {
  const size_t n = wa::Quantum;
  const double tEnd = t + double(n) / sr;
  {
    // Due messages act at the quantum's first frame, in time order; a panic empties the queue.
    size_t i = 0;
    for (; i < q.size() && q[i].at <= tEnd; i++) {
      const xt9Msg m = q[i];
      handle(m);
      if (m.t == xt9K::panic) {
        i = 0;
        break;
      }
    }
    if (i > 0) q.erase(q.begin(), q.begin() + ptrdiff_t(i));
  }
  float* L = outs.empty() ? nullptr : outs[0].ch[0];
  float* R = outs.empty() || outs[0].n < 2 ? nullptr : outs[0].ch[1];
  if (!ok.load(std::memory_order_acquire)) return;
  if (!L) return;
  mailN += int(n);

  const xt9P P = p;
  const auto& F = xt9Freq();
  const auto& pure = xt9Pure();
  const auto& cplx = xt9Complex();
  std::array<double, 9> G{};
  for (size_t j = 0; j < 9; j++) {
    int d = std::clamp(P.Db[j], 0, 8);
    G[j] = d > 0 ? std::pow(10.0, 3.0 * (d - 8) / 20) : 0;
  }
  const bool percOn = P.Perc >= 0.05;
  double Lv = 1;
  int Z = 12;
  size_t gate = 3;
  if (percOn) {
    G[8] = 0;
    Lv = 0.7;
  }
  if (P.Perc >= 0.525) Z = 19, gate = 4;
  const double pd = std::exp(-1 / (xt9PercTau(P) * sr));

  std::array<bool, 91> act{};
  for (size_t i = 0; i < nv; i++)
    if (vs[i].ratio == 1) {
      for (size_t j = 0; j < 9; j++) act[size_t(vs[i].wk[j])] = true;
      act[size_t(xt9Fold(int64_t(vs[i].n) + Z - 24))] = true;
    }
  for (int m = 0; m < 91; m++) {
    double v = 0;
    if (m >= 12) v += 0.008 * A[size_t(m - 12)];
    if (m < 79) v += 0.008 * A[size_t(m + 12)];
    if (m % 12 != 0) v += 0.005 * A[size_t(m - 1)];
    if (m % 12 != 11 && m < 90) v += 0.005 * A[size_t(m + 1)];
    lk[size_t(m)] = float(v);
  }
  std::array<uint8_t, 91> list{};
  size_t na = 0;
  for (int m = 0; m < 91; m++) {
    if (lk[size_t(m)] > 1e-5f || A[size_t(m)] > 0 || act[size_t(m)]) list[na++] = uint8_t(m);
    acc[size_t(m)] = 0;
  }
  std::array<double, 91> inc{};
  for (int m = 0; m < 91; m++) inc[size_t(m)] = F[size_t(m)] / sr;
  wheelSet W;
  W.n = na;
  for (size_t a = 0; a < na; a++) {
    const size_t m = list[a];
    W.m[a] = int32_t(m), W.inc[a] = inc[m], W.tab[a] = (m < 12 ? cplx : pure).data(), W.lk[a] = lk[m], W.acc[a] = 0;
  }
  const WheelsFn wheels = plain ? wheelsPlain : wheelsBest;

  const int s = xt9ScanPos(P.Scan);
  const double D = xt9Depth[size_t(s)];
  const double vh = 1 - std::exp(-tau * 7000 / sr);
  const double drive = P.Drive;
  const double k1 = 1 + 14 * drive, t0 = std::tanh(0.25 * drive), gn = 1 / (1 + 2.2 * drive);
  const double dtq = double(n) / sr;
  {
    double h = xt9HornHz(P), d = xt9DrumHz(P);
    double th = hs < h ? 0.7 : 1.1, td = ds < d ? 3.8 : 4.8;
    hs += (h - hs) * (1 - std::exp(-dtq / th));
    ds += (d - ds) * (1 - std::exp(-dtq / td));
  }
  const double lc = 1 - std::exp(-tau * 800 / sr), hc = 1 - std::exp(-tau * 5500 / sr);
  const double target = std::exp2(bt / 12), bs = 1 - std::exp(-1 / (0.006 * sr));
  const double hC = 0.003 * sr, hW = 0.00055 * sr;
  const double cs = 1 - std::exp(-1 / (0.00012 * sr));
  const float csf = float(cs);
  double level = 0;

  // Keys whose contacts have settled for the whole quantum (every toggle time passed and each
  // smoothed contact at its fixed point) drive their wheels by the same amount every frame: their
  // drive is summed once here. The rest, and keys on their own oscillators, go frame by frame.
  std::array<float, 91> wbase{}, pbase{};
  std::array<uint8_t, xt9Keys + 1> live{};
  size_t nl = 0;
  for (size_t kk = 0; kk < nv; kk++) {
    xt9V& k = vs[kk];
    bool still = k.ratio == 1;
    for (size_t j = 0; j < 9 && still; j++) {
      const xt9Bus& b = k.hasOff ? k.off[j] : k.on[j];
      const double a = k.hasOff ? k.oage : k.age;
      if (b.n > 0 && b.t[b.n - 1] > a) still = false;
      const int c = passed(b, a);
      const float Pc = k.hasOff ? ((c & 1) ? 0.f : 1.f) : ((c & 1) ? 1.f : 0.f);
      if (k.cg[j] + (Pc - k.cg[j]) * csf != k.cg[j]) still = false;
    }
    if (!still) {
      live[nl++] = uint8_t(kk);
      continue;
    }
    for (size_t j = 0; j < 9; j++)
      if (G[j] > 0 && k.cg[j] > 1e-5f) wbase[size_t(k.wk[j])] += float(G[j] * k.cg[j] * Lv);
    pbase[size_t(xt9Fold(int64_t(k.n) + Z - 24))] += float(k.cg[gate] * 0.9);
    k.age += double(n);
    if (k.hasOff) k.oage += double(n);
  }

  for (size_t i = 0; i < n; i++) {
    br += (target - br) * bs;
    const double s0 = Sw;
    Sw += br;
    double out = 0;
    const bool percNow = percOn && perc > 1e-4;
    // With every key settled and no percussion the wheels' drive is the quantum's own.
    const bool settled = !percNow && nl == 0;
    if (percNow)
      for (size_t a = 0; a < na; a++) wg[list[a]] = wbase[list[a]] + float(perc * pbase[list[a]]);
    else if (!settled)
      for (size_t a = 0; a < na; a++) wg[list[a]] = wbase[list[a]];
    for (size_t l = 0; l < nl; l++) {
      xt9V& k = vs[live[l]];
      for (size_t j = 0; j < 9; j++) {
        float Pc;
        if (!k.hasOff) Pc = (passed(k.on[j], k.age) & 1) ? 1.f : 0.f;
        else Pc = (passed(k.off[j], k.oage) & 1) ? 0.f : 1.f;
        k.cg[j] += (Pc - k.cg[j]) * csf;
        if (G[j] > 0 && k.cg[j] > 1e-5f) {
          double amt = G[j] * k.cg[j] * Lv;
          size_t w = size_t(k.wk[j]);
          if (k.ratio == 1) wg[w] += float(amt);
          else out += amt * xt9Look(w < 12 ? cplx : pure, fracPos(k.ratio * F[w] * s0 / sr));
        }
      }
      if (percNow) {
        double amt = perc * k.cg[gate] * 0.9;
        size_t w = size_t(xt9Fold(int64_t(k.n) + Z - 24));
        if (k.ratio == 1) wg[w] += float(amt);
        else out += amt * xt9Look(w < 12 ? cplx : pure, fracPos(k.ratio * F[w] * s0 / sr));
      }
      k.age += 1;
      if (k.hasOff) k.oage += 1;
    }
    perc *= pd;
    out += wheels(W, settled ? wbase.data() : wg.data(), s0);
    const double x = 0.055 * out;
    scan.write(x);
    sc += 6.86 / sr;
    if (sc >= 1) sc -= 1;
    double Fs = 16 * sc;
    if (Fs >= 8) Fs = 16 - 16 * sc;
    const double fl = double(int64_t(Fs)), g = Fs - fl;  // Fs is 0..8
    tapX = 0.125 * (fl + g * g * (3 - 2 * g)) * D;
    double y = x;
    if (s > 0) {
      const double H = std::max(0.0, 0.00014 * sr * tapX);
      vLp += (scan.read(H) - vLp) * vh;
      y = s <= 3 ? vLp : 0.5 * (x + vLp);
    }
    level += y * y;
    const double z = (std::tanh(y * k1 + 0.25 * drive) - t0) * gn;
    lo += (z - lo) * lc;
    hiLp += ((z - lo) - hiLp) * hc;
    les.write(hiLp);
    ah += hs / sr;
    if (ah >= 1) ah -= 1;
    ad -= ds / sr;
    if (ad < 0) ad += 1;
    // cos(2 pi (a - 1/4)) is sin(2 pi a) and cos(2 pi (a - 3/4)) its negative.
    const double cL = std::sin(tau * ah), cR = -cL;
    const double hL = les.read(std::max(0.0, hC - hW * cL)), hR = les.read(std::max(0.0, hC - hW * cR));
    const double aL = 0.62 + 0.38 * cL, aR = 0.62 + 0.38 * cR;
    const double sd = std::sin(tau * ad), mL = 0.82 + 0.18 * sd, mR = 0.82 - 0.18 * sd;
    L[i] = float(0.85 * std::tanh(1.1 * (hL * aL + lo * mL)));
    if (R) R[i] = float(0.85 * std::tanh(1.1 * (hR * aR + lo * mR)));
  }

  for (size_t a = 0; a < na; a++) acc[size_t(W.m[a])] = W.acc[a];
  for (size_t m = 0; m < 91; m++) A[m] = acc[m] / float(n);
  const double gone = 0.05 * sr;
  for (size_t i = nv; i-- > 0;) {
    const xt9V& k = vs[i];
    if (!k.hasOff || !(k.oage > gone)) continue;
    bool open = true;
    for (float c : k.cg)
      if (!(c < 1e-4f)) open = false;
    if (open) removeKey(i);
  }
  inLv += (std::sqrt(level / double(n)) - inLv) * 0.2;

  xt9Obs& sp = spare;
  sp.A = A, sp.lk = lk;
  sp.ah = ah, sp.ad = ad, sp.hs = hs, sp.ds = ds, sp.sc = sc, sp.tap = tapX, sp.perc = perc, sp.in = inLv;
  sp.held = 0;
  sp.live = true;
  for (size_t i = 0; i < nv; i++)
    if (!vs[i].hasOff) sp.held++;
  if (mailN >= 2048) {
    mailN = 0;
    mail.Put(xt9Report{nv > 0 || inLv > 1e-4 || (percOn && perc > 1e-3)});
  }
  std::unique_lock<std::mutex> lkm(mu, std::try_to_lock);
  if (!lkm.owns_lock()) {
    missed.fetch_add(1, std::memory_order_relaxed);  // a counter for tests; orders nothing
    return;
  }
  o = sp;
}

void xt9Proc::fresh() {
  q.clear();
  nv = 0;
  Sw = 0, br = std::exp2(bt / 12);
  wg = {}, acc = {}, A = {}, lk = {};
  perc = 0;
  scan.clear(), les.clear();
  sc = vLp = tapX = lo = hiLp = 0;
  // The rotors at the angles and speeds a new processor starts with: how fast they spun while
  // playing is not the song's.
  ah = ad = 0;
  hs = 0.8, ds = 0.67;
  inLv = 0;
  mailN = 0;
}

xt9Obs xt9Proc::copyObs() {
  std::lock_guard<std::mutex> lk(mu);
  return o;
}

}  // namespace keyboards
