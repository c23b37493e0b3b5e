// The common chip base: the windowed-sinc step kernel, stepped output and the register shadow.
#include <algorithm>
#include <cmath>

#include "builtin/chip/chip.h"

namespace chip {

namespace {

// Turns level changes at fractional sample times into band-limited output. emit adds each change,
// scaled by a kernel row, to a buffer of differences, and read sums that buffer into samples.
// Every row is normalised to 1, so a step settles at exactly its height.
std::array<std::array<double, 16>, 64> makeKernel() {
  std::array<std::array<double, 16>, 64> k{};
  for (int i = 0; i < 64; i++) {
    double sum = 0;
    for (int j = 0; j < 16; j++) {
      double x = (j - 7) - i / 64.0;
      double a = M_PI * 0.86 * x;
      double s = std::fabs(0.86 * x) <= 1e-9 ? 1 : std::sin(a) / a;
      double w = 0.42 + 0.5 * std::cos(2 * M_PI * x / 16) + 0.08 * std::cos(4 * M_PI * x / 16);
      k[i][j] = s * w;
      sum += k[i][j];
    }
    for (int j = 0; j < 16; j++) k[i][j] /= sum;
  }
  return k;
}

}  // namespace

std::atomic<long> chipsMade{0};

const std::array<std::array<double, 16>, 64>& stepKernel() {
  static const auto k = makeKernel();
  return k;
}

xnBase::xnBase(double sr_, double clock_, bool st)
    : sr(sr_), clock(clock_), k(sr_ / clock_), bl(std::make_unique<xnBlip>()), stereo(st) {
  if (st) br = std::make_unique<xnBlip>();
  // No register holds -1, so the first wc of a normal value always reaches the model.
  sh.fill(-1);
  chipsMade.fetch_add(1, std::memory_order_relaxed);
}

void xnBase::emit(double t, double l, double r) {
  double d = k * (t - t0);
  if (!(d > 0)) d = 0;
  // The last tap then lands on entry 4118, inside the 4120 of the buffer.
  if (d > 4103) d = 4103;
  double fi = std::floor(d);
  int index = int(fi);
  // A position of 10.25 gives index 10 and phase 16.
  int phase = int(64 * (d - fi)) & 63;
  const auto& ker = stepKernel()[phase];
  if (l != lv) {
    double dl = l - lv;
    for (int j = 0; j < 16; j++) bl->b[index + j] += dl * ker[j];
    bl->hi = std::max(bl->hi, index + 16);
    lv = l;
  }
  if (br && r != rv) {
    double dr = r - rv;
    for (int j = 0; j < 16; j++) br->b[index + j] += dr * ker[j];
    br->hi = std::max(br->hi, index + 16);
    rv = r;
  }
}

namespace {

void integrate(xnBlip& x, double* out, int n) {
  double acc = x.acc;
  for (int i = 0; i < n; i++) {
    acc += x.b[i];
    out[i] = acc;
  }
  x.acc = acc;
  // Taps reaching past n belong to the next read. The 24 kept entries hold all 16 taps of a step
  // starting up to 8 samples past n.
  for (int i = 0; i < 24; i++) x.b[i] = x.b[n + i];
  int end = std::max(x.hi, n + 24);
  for (int i = 24; i < end; i++) x.b[i] = 0;
  x.hi = std::max(0, std::min(24, x.hi - n));
}

}  // namespace

void xnBase::read(double* L, double* R, int n) {
  // The carry reads up to entry n + 23, which at 4096 is the buffer's last.
  if (n > 4096) n = 4096;
  if (n <= 0) return;
  integrate(*bl, L, n);
  if (br)
    integrate(*br, R, n);
  else
    for (int i = 0; i < n; i++) R[i] = L[i];
}

void xnBase::wc(int64_t addr, int64_t value) {
  int64_t& s = sh[size_t(addr & 127)];
  if (s == value) return;
  s = value;
  write(addr, value);
}

// For registers where the write itself acts, even with an unchanged value.
void xnBase::wf(int64_t addr, int64_t value) {
  sh[size_t(addr & 127)] = value;
  write(addr, value);
}

int64_t xnBase::shadow(int64_t addr) const { return sh[size_t(addr & 127)]; }

}  // namespace chip
