// The lumen's hearing: 32 log-spaced bands with falling peaks, bass, mid and treble, a loudness
// from the waveform and a beat detector on the bass against its slow average.
#include <algorithm>
#include <cmath>

#include "builtin/visual/visual.h"

namespace visual {

bool xm2Analyze(xm2Audio& a, double now, double dt, double react, double rate) {
  const double g = react * 1.6 + 0.4;
  const double q = 16000.0 / 30.0;
  const double nyq = rate / 2;
  const size_t bins = a.spec.size();
  for (int i = 0; i < 32; i++) {
    const double fl = 30 * std::pow(q, i / 32.0), fh = 30 * std::pow(q, (i + 1) / 32.0);
    double j0d = nyq > 0 ? fl / nyq * 1024 : 0, j1d = nyq > 0 ? std::floor(fh / nyq * 1024) : 0;
    // Rates the context never gives (below a few hertz) would make bin numbers past any size.
    j0d = std::clamp(std::trunc(j0d), 0.0, 4096.0);
    j1d = std::clamp(j1d, 0.0, 4096.0);
    const size_t j0 = size_t(j0d), j1 = std::max(j0 + 1, size_t(j1d));
    double m = -140;
    for (size_t j = j0; j < j1 && j < 1024 && j < bins; j++) {
      const double v = a.spec[j];
      if (v > m) m = v;  // -inf and NaN never win
    }
    const double level = std::clamp(g * (m + 95) / 65, 0.0, 1.0);
    auto& b = a.bands[size_t(i)];
    b = std::max(level, b - 2 * dt);
  }
  auto mean = [&](int lo, int hi) {
    double s = 0;
    for (int i = lo; i <= hi; i++) s += a.bands[size_t(i)];
    return s / (hi - lo + 1);
  };
  a.bass = mean(0, 4);
  a.mid = mean(5, 17);
  a.treb = mean(18, 31);
  a.bassAvg += (a.bass - a.bassAvg) * 0.04;
  a.beat = std::max(0.0, a.beat - 3 * dt);
  double s2 = 0;
  for (size_t i = 0; i < 2048 && i < a.wave.size(); i += 4) s2 += double(a.wave[i]) * a.wave[i];
  double lvl = 3 * g * std::sqrt(s2 / 512);
  a.lvl = std::isfinite(lvl) ? std::clamp(lvl, 0.0, 1.0) : 0.0;
  if (a.bass > a.bassAvg * 1.25 + 0.06 && now - a.lastBeat > 0.2) {
    a.beat = 1;
    a.lastBeat = now;
    return true;
  }
  return false;
}

}  // namespace visual
