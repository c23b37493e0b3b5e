// The lands of "xl-3": hills and their heights, the 64 x 64 raster, the five blur levels,
// bilinear reading, random hills of four kinds, the built-in hill sets and lands from a sound.
// Pure computations on their arguments; any thread (the device calls them on the main thread).
#include <algorithm>
#include <cmath>
#include <numbers>

#include "builtin/terrain/terrain.h"
#include "devices/helpers.h"
#include "wa/fft.h"

namespace terrain {

namespace {
constexpr double pi = std::numbers::pi;
}

const hills xlHillsA = {{0.46, 0, 0.9, 0.38, 0, 0},    {-0.46, 0.08, -0.8, 0.4, 0, 0}, {0, 0.6, 0.5, 0.22, 0, 0},
                        {0, -0.56, -0.45, 0.2, 0, 0},  {0.62, 0.6, 0.35, 0.18, 0, 0},  {-0.6, -0.56, 0.4, 0.2, 0, 0},
                        {0.15, -0.1, 0.3, 0.16, 0, 0}, {-0.7, 0.66, -0.3, 0.2, 0, 0}};
const hills xlHillsB = {{0.42, 0.2, 0.85, 0.42, 1.6, 0.4},  {-0.42, -0.2, -0.75, 0.4, 1.6, 0.9},
                        {0.1, 0.7, 0.55, 0.3, 2.2, 1.7},    {-0.5, 0.55, -0.4, 0.28, 0, 0},
                        {0.66, -0.5, 0.5, 0.25, 1.2, 2.6},  {-0.7, -0.6, 0.45, 0.3, 2.8, 0.2},
                        {0, -0.1, -0.35, 0.35, 0, 0},       {0.3, -0.75, 0.3, 0.22, 1.9, 1.1}};

// Sums Gaussian bumps, with an optional cosine ripple of c cycles per unit running in direction a.
// The ripple is 1 at the centre, so a hill adds exactly h there; one width away, without ripple,
// it adds about 0.61 of h.
double xlZRaw(const hills& hs, double x, double y) {
  double sum = 0;
  for (const xlHill& h : hs) {
    // A hill narrower than this is a point: it would divide by zero at its centre and add
    // nothing anywhere else.
    if (!(h.w >= 1e-6)) continue;
    double dx = x - h.x, dy = y - h.y;
    double ripple = h.c == 0 ? 1 : std::cos(2 * pi * h.c * (dx * std::cos(h.a) + dy * std::sin(h.a)));
    double bump = std::exp(-(dx * dx + dy * dy) / (2 * h.w * h.w));
    sum += h.h * bump * ripple;
  }
  return sum;
}

xlHill xlSaneHill(xlHill h) {
  // A non-finite value becomes 0 and not the nearest limit, so a hill of infinite width ends up
  // with width 0 and xlZRaw() skips it.
  auto c = [](double v, double lo, double hi) { return std::isfinite(v) ? std::clamp(v, lo, hi) : 0.0; };
  h.x = c(h.x, -1, 1);
  h.y = c(h.y, -1, 1);
  h.h = c(h.h, -2, 2);
  h.w = c(h.w, 0, 1);
  h.c = c(h.c, 0, 8);
  h.a = std::isfinite(h.a) ? h.a : 0;
  return h;
}

// The order of the calls to r is part of the result: the same number stream gives the same hills,
// and moving or adding a draw changes everything after it.
hills xlRandomHillsKind(int kind, const uniform& r) {
  auto sign = [&] { return r() < 0.5 ? -1.0 : 1.0; };
  hills out;
  double t = 2 * pi * r(), d = 0.35 + 0.25 * r(), g = sign();
  xlHill h1, h2;
  h1.x = std::cos(t) * d, h1.y = std::sin(t) * d;
  h1.h = g * (0.7 + 0.3 * r());
  h1.w = 0.3 + 0.15 * r();
  // The two main hills lie opposite each other across the centre with opposite signs, so a centred
  // orbit passes over a rise and a hollow.
  h2.x = -std::cos(t) * d, h2.y = -std::sin(t) * d;
  h2.h = -g * (0.6 + 0.35 * r());
  h2.w = 0.3 + 0.15 * r();
  if (kind == 1) {
    double e = 0.8 + 2.2 * r(), f = r();
    h1.c = e, h1.a = 2 * pi * f;
    // The second ripple has the same or double the frequency of the first and is turned from it by
    // at most 0.6 radians. One common width replaces the two drawn above.
    h2.c = r() < 0.5 ? e : 2 * e;
    h2.a = 2 * pi * f + (1.2 * r() - 0.6);
    double q = 0.4 + 0.2 * r();
    h1.w = h2.w = q;
  }
  out.push_back(h1);
  out.push_back(h2);
  for (int i = 0; i < 6; i++) {
    xlHill h;
    int k = kind;
    // Kind 3 decides afresh for each small hill: 4 is a broad rippled one, 5 falls to the default,
    // a narrow plain one.
    if (kind == 3) k = r() >= 0.5 ? 4 : 5;
    double lo = k == 2 ? -0.7 : -0.8, span = k == 2 ? 1.4 : 1.6;
    h.x = lo + span * r();
    h.y = lo + span * r();
    double s = sign();
    switch (k) {
      case 0:
        h.h = s * (0.2 + 0.4 * r());
        h.w = 0.22 + 0.18 * r();
        break;
      case 1:
        h.h = s * (0.3 + 0.5 * r());
        h.w = 0.25 + 0.2 * r();
        h.c = 1 + 2 * r();
        h.a = 2 * pi * r();
        break;
      case 2:
        h.h = s * (0.7 + 0.5 * r());
        h.w = 0.06 + 0.07 * r();
        break;
      case 4:
        h.h = s * (0.3 + 0.4 * r());
        h.w = 0.3 + 0.2 * r();
        h.c = 0.6 + 1.8 * r();
        h.a = 2 * pi * r();
        break;
      default:
        h.h = s * (0.5 + 0.5 * r());
        h.w = 0.07 + 0.09 * r();
        break;
    }
    out.push_back(h);
  }
  return out;
}

hills xlRandomHills(const uniform& r) {
  // r() times 4 picks 0 to 3, for example 0.6 gives 2. The minimum covers a source that returns
  // exactly 1.
  int kind = std::min(3, int(std::floor(4 * r())));
  return xlRandomHillsKind(kind, r);
}

// An image, if given, takes the place of the hills. Its values are limited to -1..1, non-finite
// ones become 0, and cells beyond a short image stay 0.
gridP xlRaster(const hills& hs, const std::vector<float>* img) {
  auto g = std::make_shared<grid>();
  g->fill(0);
  if (img) {
    size_t n = std::min(img->size(), g->size());
    for (size_t i = 0; i < n; i++) (*g)[i] = std::isfinite((*img)[i]) ? std::clamp((*img)[i], -1.f, 1.f) : 0.f;
    return g;
  }
  double m = 0.000001;
  for (int r = 0; r < 64; r++)
    for (int c = 0; c < 64; c++) {
      // Column 0 is x = -1 and column 63 is x = 1, the inverse of the 31.5 * (1 + x) in xlLook().
      // The two must change together.
      double z = xlZRaw(hs, c * 2.0 / 63 - 1, r * 2.0 / 63 - 1);
      (*g)[size_t(r * 64 + c)] = float(z);
      m = std::max(m, std::fabs(z));
    }
  // Scales down and not up: a peak of 1.6 is multiplied by 0.625, while a land with a peak of 0.5
  // keeps its height.
  float k = float(1 / std::max(1.0, m));
  for (float& v : *g) v *= k;
  return g;
}

// Level 0 shares the given grid rather than copying it. The others are each blurred from that
// original, first along rows into tmp and then along columns, which equals a full two-dimensional
// Gaussian at far less cost.
levels xlBlurLevels(const gridP& g) {
  levels L;
  L.g[0] = g;
  const float sig[5] = {0, 1, 2, 4, 8};
  grid tmp;
  for (int l = 1; l < 5; l++) {
    float s = sig[l];
    // The kernel reaches three widths to each side: a width of 2 gives n = 6 and 13 weights.
    int n = int(std::ceil(3 * s));
    std::vector<float> k(size_t(2 * n + 1));
    float sum = 0;
    for (int j = -n; j <= n; j++) {
      k[size_t(j + n)] = std::exp(-float(j * j) / (2 * s * s));
      sum += k[size_t(j + n)];
    }
    // Weights that sum to 1 leave a flat land at its height.
    for (float& v : k) v /= sum;
    const grid& src = *g;
    for (int r = 0; r < 64; r++)
      for (int c = 0; c < 64; c++) {
        float a = 0;
        // Reads beyond the border repeat the edge cell, so the rim does not sink towards zero.
        for (int j = -n; j <= n; j++) a += k[size_t(j + n)] * src[size_t(r * 64 + std::clamp(c + j, 0, 63))];
        tmp[size_t(r * 64 + c)] = a;
      }
    auto out = std::make_shared<grid>();
    for (int r = 0; r < 64; r++)
      for (int c = 0; c < 64; c++) {
        float a = 0;
        for (int j = -n; j <= n; j++) a += k[size_t(j + n)] * tmp[size_t(std::clamp(r + j, 0, 63) * 64 + c)];
        (*out)[size_t(r * 64 + c)] = a;
      }
    L.g[size_t(l)] = out;
  }
  return L;
}

// Points outside the land read the height at its edge. The limit of 62.999 keeps the cell at 62 or
// less, so the neighbours at +1, +64 and +65 stay inside the grid.
double xlLook(const grid& g, double x, double y) {
  double u = std::clamp(31.5 * (1 + x), 0.0, 62.999), v = std::clamp(31.5 * (1 + y), 0.0, 62.999);
  // clamp lets NaN through, and converting NaN to int is undefined, so it is replaced first.
  if (!(u == u)) u = 0;
  if (!(v == v)) v = 0;
  int i = int(u), j = int(v);
  double fu = u - i, fv = v - j;
  const float* a = g.data() + j * 64 + i;
  double top = (1 - fu) * a[0] + fu * a[1];
  double bot = (1 - fu) * a[64] + fu * a[65];
  return (1 - fv) * top + fv * bot;
}

// Changes g in place and returns the same grid. The small starting value of m keeps a flat land
// from being divided by zero.
grid& xlNormLand(grid& g) {
  double s = 0;
  for (float v : g) s += v;
  double mean = s / double(g.size());
  double m = 0.000001;
  for (float& v : g) {
    v = float(v - mean);
    m = std::max(m, double(std::fabs(v)));
  }
  for (float& v : g) v = float(v / m);
  return g;
}

std::optional<grid> xlLandFromSound(std::span<const float> s, double sampleRate) {
  if (!(sampleRate > 0) || !std::isfinite(sampleRate)) return std::nullopt;
  double six = std::trunc(6 * sampleRate);
  // The bound is checked before the cast, because a huge rate would not fit into size_t.
  size_t a = std::min(s.size(), six < 1e12 ? size_t(six) : s.size());
  if (a < 2048) return std::nullopt;
  // Spreads 64 windows over the sound: six seconds at 48000 are 288000 samples and give a hop of
  // 4468. Sounds barely longer than a window move by 1, and the part of a window past the end is
  // read as zeros.
  size_t hop = a - 2048 > 127 ? (a - 2048) / 64 : 1;
  grid g{};
  std::vector<double> re(2048), im(2048);
  for (int i = 0; i < 64; i++) {
    size_t at = hop * size_t(i);
    for (size_t k = 0; k < 2048; k++) {
      double x = at + k < a ? double(s[at + k]) : 0.0;
      // A decoded sound lies within ±1; far larger samples would overflow the band powers.
      x = std::isfinite(x) ? std::clamp(x, -1e6, 1e6) : 0.0;
      // A Hann window fades both ends of the slice, which limits leakage between the bands.
      re[k] = x * (0.5 - 0.5 * std::cos(2 * pi * double(k) / 2048));
      im[k] = 0;
    }
    wa::fftRadix2(re.data(), im.data(), 2048);
    for (int j = 0; j < 64; j++) {
      // 64 bands of equal ratio from 50 to 12000 Hz, low bands in the first rows.
      double lowHz = 50 * std::pow(240.0, j / 64.0), highHz = 50 * std::pow(240.0, (j + 1) / 64.0);
      // Rounding outward gives narrow bass bands at least one bin: at 48000 the first band, 50 to
      // 54.5 Hz, takes bins 2 and 3. At low sample rates a top band may lie beyond bin 1023; it
      // then has no power and lands on the -80 floor.
      int64_t lo = int64_t(std::trunc(lowHz / sampleRate * 2048)), hi = int64_t(std::ceil(highHz / sampleRate * 2048));
      double p = 0;
      int64_t cnt = 0;
      for (int64_t b = std::max<int64_t>(lo, 0); b <= hi && b < 1024; b++) {
        p += re[size_t(b)] * re[size_t(b)] + im[size_t(b)] * im[size_t(b)];
        cnt++;
      }
      p /= double(std::max<int64_t>(1, cnt));
      g[size_t(j * 64 + i)] = float(std::max(-80.0, 10 * std::log10(1e-12 + p)));
    }
  }
  xlNormLand(g);
  return g;
}

}  // namespace terrain
