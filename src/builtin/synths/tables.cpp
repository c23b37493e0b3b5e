// The table generators, the table builder and its cache, the LFO shapes and the sync divisions.
#include "builtin/synths/tables.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>

#include "devices/helpers.h"
#include "wa/fft.h"

namespace synths {

namespace {

constexpr double pi = std::numbers::pi;

// Flooring rather than truncating wraps negative input too: -0.25 gives 0.75.
double frac(double y) { return y - std::floor(y); }

// The row and the fraction of the five-row morphs: x = 0, .25, .5, .75, 1 land on a row exactly.
std::pair<int, double> rowOf(double x) {
  // The cap at 3 keeps row k + 1 in range: x = 1 gives k = 3 and t = 1, which is row 4 in full. In
  // between, x = .6 gives k = 2, t = .4. x must not be negative.
  int k = int(std::min(3.0, std::floor(4 * x)));
  return {k, 4 * x - k};
}

double basic(double p, double x) {
  // The phase shifts make sine, triangle and saw all start at 0 and rise, so they stay aligned
  // while one fades into the next.
  double s[5] = {std::sin(2 * pi * p), 1 - 4 * std::fabs(frac(p + .25) - .5), 2 * frac(p + .5) - 1,
                 p < .5 ? 1.0 : -1.0, p < .1 ? 1.0 : -1.0};
  auto [k, t] = rowOf(x);
  return s[k] + t * (s[k + 1] - s[k]);
}

std::vector<double> vowel(double x) {
  static const double rows[5][3] = {
      {730, 1090, 2440}, {530, 1840, 2480}, {270, 2290, 3010}, {570, 840, 2410}, {300, 870, 2240}};
  static const double B[3] = {80, 100, 140}, w[3] = {1, .5, .25};
  auto [k, t] = rowOf(x);
  std::vector<double> a(1025, 0.0);
  for (int h = 1; h <= 200; h++) {
    // Three bell-shaped peaks sit on a weak 1/h floor, with harmonic h placed at 110 * h Hz. In
    // row 0, harmonic 7 (770 Hz) is half a width from 730, so that peak adds exp(-.25), about .78.
    double v = .015 / h;
    for (int j = 0; j < 3; j++) {
      double F = rows[k][j] + t * (rows[k + 1][j] - rows[k][j]);
      double z = (110.0 * h - F) / B[j];
      v += w[j] * std::exp(-z * z);
    }
    a[size_t(h)] = v;
  }
  return a;
}

std::vector<double> organ(double x) {
  std::vector<double> a(1025, 0.0);
  double n = 1 + 31 * x;
  // The clamp fades harmonics in one by one: x = .05 gives n = 2.55, so harmonics 1 and 2 are
  // full, 3 is at .55 and the rest are silent.
  for (int h = 1; h <= 32; h++) a[size_t(h)] = std::clamp(n - h + 1, 0.0, 1.0) / std::sqrt(double(h));
  return a;
}

std::vector<double> reso(double x) {
  std::vector<double> a(1025, 0.0);
  // The peak's centre moves from harmonic 2 to 62 and widens from 1.62 to 5.22 on the way.
  double c = 2 + 60 * x, w = 1.5 + .06 * c;
  for (int h = 1; h <= 1024; h++) {
    double z = (h - c) / w;
    a[size_t(h)] = (1 + 10 * std::exp(-z * z)) / h;
  }
  return a;
}

struct namedDef {
  std::string name;
  xzTabDef def;
};

const std::vector<namedDef>& registry() {
  static const std::vector<namedDef> r = {
      {"basic", {basic, {}}},
      {"pwm", {[](double p, double x) { return p < .5 - .47 * x ? 1.0 : -1.0; }, {}}},
      {"fold", {[](double p, double x) { return std::sin((1 + 9 * x) * std::sin(2 * pi * p) * pi / 2); }, {}}},
      {"sync", {[](double p, double x) { return 2 * frac((1 + 7 * x) * p) - 1; }, {}}},
      {"growl",
       {[](double p, double x) {
          return std::sin(2 * pi * p + 5 * x * std::sin(4 * pi * p) + 3 * x * x * std::sin(6 * pi * p));
        },
        {}}},
      {"vowel", {{}, vowel}},
      {"organ", {{}, organ}},
      {"reso", {{}, reso}},
  };
  return r;
}

std::unique_ptr<xzTab> build(const xzTabDef& g) {
  auto t = std::make_unique<xzTab>();
  t->data.assign(xzSize, 0.f);
  t->disp.reserve(xzFrames);
  std::vector<double> sr(xzLen), si(xzLen), lr(xzLen), li(xzLen);
  for (int i = 0; i < xzFrames; i++) {
    // Dividing by 63, not 64, puts the last frame at exactly 1.
    double p = double(i) / 63;
    std::fill(sr.begin(), sr.end(), 0.0);
    std::fill(si.begin(), si.end(), 0.0);
    if (g.wave) {
      for (int k = 0; k < xzLen; k++) sr[size_t(k)] = g.wave(double(k) / xzLen, p);
      xzFFT(sr, si, false);
    } else {
      auto a = g.spec(p);
      for (size_t h = 1; h <= 1023 && h < a.size(); h++) {
        // Opposite imaginary values in bins h and 2048 - h make the inverse transform a real sine.
        // Its scale is unimportant, as the gain below normalises the frame.
        si[h] = -a[h];
        si[xzLen - h] = a[h];
      }
    }
    double gain = 0;
    for (int L = 0; L < xzLevels; L++) {
      std::fill(lr.begin(), lr.end(), 0.0);
      std::fill(li.begin(), li.end(), 0.0);
      // Level 0 stops at 1023 because bin 1024 is its own mirror; level 3 keeps 128 harmonics and
      // level 10 only the fundamental. Bin 0 is never copied, which removes any constant offset.
      size_t top = size_t(std::min(1024 >> L, 1023));
      for (size_t h = 1; h <= top; h++) {
        lr[h] = sr[h], li[h] = si[h];
        lr[xzLen - h] = sr[xzLen - h], li[xzLen - h] = si[xzLen - h];
      }
      xzFFT(lr, li, true);
      // Level 0 must come first: its peak sets the gain for all levels of the frame, so changing
      // level does not rescale the harmonics they share. A silent frame gets gain 0 instead of a
      // division by zero.
      if (L == 0) {
        double peak = 0;
        for (double v : lr) peak = std::max(peak, std::fabs(v));
        gain = peak > 0 ? .9 / peak : 0;
      }
      float* out = t->data.data() + (size_t(L) * xzFrames + size_t(i)) * xzLen;
      for (int m = 0; m < xzLen; m++) out[m] = float(gain * lr[size_t(m)]);
      if (L == 3) {
        std::array<float, 128> d{};
        for (int m = 0; m < 128; m++) d[size_t(m)] = out[16 * m];
        t->disp.push_back(d);
      }
    }
  }
  return t;
}

}  // namespace

void xzFFT(std::vector<double>& re, std::vector<double>& im, bool inverse) {
  size_t n = re.size();
  if (n == 0 || im.size() < n) return;
  if (!inverse) {
    wa::fftRadix2(re.data(), im.data(), n);
    return;
  }
  // The inverse kernel is the conjugate of the forward one: conjugate, transform, conjugate.
  for (size_t i = 0; i < n; i++) im[i] = -im[i];
  wa::fftRadix2(re.data(), im.data(), n);
  double s = 1.0 / double(n);
  // The minus sign does the second conjugation together with the scaling.
  for (size_t i = 0; i < n; i++) re[i] *= s, im[i] *= -s;
}

const std::vector<std::string>& xzTableNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (auto& r : registry()) v.push_back(r.name);
    return v;
  }();
  return names;
}

const xzTabDef* xzGenerator(const std::string& name) {
  for (auto& r : registry())
    if (r.name == name) return &r.def;
  return nullptr;
}

const xzTab& xzTable(const std::string& name) {
  static std::map<std::string, std::unique_ptr<xzTab>> cache;
  auto it = cache.find(name);
  if (it != cache.end()) return *it->second;
  const xzTabDef* g = xzGenerator(name);
  if (!g) g = xzGenerator("basic");
  // Entries are never erased or rebuilt, so returned references and sample pointers stay valid as
  // the map grows.
  auto& slot = cache[name];
  slot = build(*g);
  return *slot;
}

double xzLfoV(int shape, double phase, double held) {
  switch (shape) {
    case 0: return .5 - .5 * std::cos(2 * pi * phase);
    case 1: return phase < .5 ? 2 * phase : 2 - 2 * phase;
    case 2: return 1 - phase;
    case 3: return phase;
    case 4: return phase < .5 ? 1.0 : 0.0;
    default: return held;
  }
}

const char* const xzShapeNames[6] = {"sine", "tri", "saw", "ramp", "square", "s&h"};

// Beats are quarter notes, and a triplet lasts 2/3 of its plain division: "1/4t" at tempo 120 runs
// at 2 / (2/3) = 3 Hz.
const xzDiv xzSync[11] = {{"4/1", 16},   {"2/1", 8},      {"1/1", 4},    {"1/2", 2},
                          {"1/4", 1},    {"1/4t", 2.0 / 3}, {"1/8", .5},   {"1/8t", 1.0 / 3},
                          {"1/16", .25}, {"1/16t", 1.0 / 6}, {"1/32", .125}};

int xzSyncRow(double rate) {
  // Rounds to the nearest row: .6 gives row 6, "1/8".
  double r = std::floor(10 * rate + .5);
  if (!(r >= 0)) return 0;  // also NaN
  // Comparing before the cast keeps huge or infinite rates out of the int conversion.
  return r > 10 ? 10 : int(r);
}

}  // namespace synths
