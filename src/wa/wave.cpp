// Wave tables from Fourier coefficients (through the inverse real FFT) and the per-context cache.
#include "wa/wave.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "wa/context.h"
#include "wa/fft.h"

namespace wa {

int waveSize(double sr) {
  if (sr <= 24000) return 2048;
  if (sr <= 88200) return 4096;
  return 8192;
}

PeriodicWave::Pick PeriodicWave::tables(double f) const {
  const double a = f == 0 ? 0.5 : std::fabs(f) / lowest;
  double x = 1 + std::log2(a) * 1200 / cents;
  if (!(x >= 0)) x = 0;  // also a NaN
  if (x > ranges - 1) x = ranges - 1;
  const int d = int(x);
  const int fewer = d < ranges - 1 ? d + 1 : d;
  return {tabs[size_t(d)], tabs[size_t(fewer)], float(x - d), pairs[size_t(d)].data()};
}

std::shared_ptr<PeriodicWave> buildWave(std::span<const float> real, std::span<const float> imag, double sr,
                                        bool normalise) {
  auto w = std::make_shared<PeriodicWave>();
  const int n = waveSize(sr);
  w->size = n;
  w->ranges = int(3 * std::log2(double(n)) + 0.5);
  w->lowest = sr * 0.5 / (n / 2);
  const size_t K = std::min({real.size(), imag.size(), size_t(n / 2)});

  // Each table is the inverse transform of its harmonics: with bin h = (n/2)(r[h] − j·m[h]) the
  // inverse gives Σ m[h]·sin(2πhk/n) + r[h]·cos(2πhk/n).
  Rfft fft(n);
  std::vector<float> re(size_t(n / 2 + 1)), im(size_t(n / 2 + 1));
  std::vector<int> built;  // harmonic count of each stored table
  w->tabs.resize(size_t(w->ranges));
  std::vector<size_t> which(size_t(w->ranges));
  for (int t = 0; t < w->ranges; t++) {
    const size_t H = std::min(K, size_t(std::pow(2.0, -t * 400.0 / 1200) * (n / 2)) + 1);
    auto it = std::find(built.begin(), built.end(), int(H));
    if (it != built.end()) {
      which[size_t(t)] = size_t(it - built.begin());
      continue;
    }
    std::fill(re.begin(), re.end(), 0.0f);
    std::fill(im.begin(), im.end(), 0.0f);
    const float half = float(n / 2);
    for (size_t h = 1; h < H; h++) {
      // a coefficient that is not a number (a broken preset) counts as 0
      re[h] = std::isfinite(real[h]) ? half * real[h] : 0.0f;
      im[h] = std::isfinite(imag[h]) ? -half * imag[h] : 0.0f;
    }
    // One sample past the end repeats the first, so that a read of a sample and the next never
    // wraps its index (the oscillator's table read relies on it).
    std::vector<float> tab(size_t(n) + 1, 0.0f);
    if (H > 1) fft.inverse(re.data(), im.data(), tab.data());
    tab[size_t(n)] = tab[0];
    which[size_t(t)] = w->store.size();
    w->store.push_back(std::move(tab));
    built.push_back(int(H));
  }
  for (int t = 0; t < w->ranges; t++) w->tabs[size_t(t)] = w->store[which[size_t(t)]].data();

  if (normalise) {
    float p = 0;
    for (float v : w->store[which[0]]) p = std::max(p, std::fabs(v));
    if (p > 0 && std::isfinite(p)) {
      const float s = 1 / p;
      for (auto& tab : w->store)
        for (float& v : tab) v *= s;
    }
  }
  // Each table side by side with the next one's samples, sample by sample (see Pick::pair).
  w->pairs.resize(size_t(w->ranges));
  for (int t = 0; t < w->ranges; t++) {
    const float* a = w->tabs[size_t(t)];
    const float* b = w->tabs[size_t(std::min(t + 1, w->ranges - 1))];
    auto& p = w->pairs[size_t(t)];
    p.resize(2 * size_t(n + 1));
    for (int i = 0; i <= n; i++) {
      p[2 * size_t(i)] = a[i];
      p[2 * size_t(i) + 1] = b[i];
    }
  }
  return w;
}

std::shared_ptr<PeriodicWave> makeBasic(std::string_view type, double sr) {
  const size_t n = size_t(waveSize(sr));
  std::vector<float> r(n / 2, 0.0f), m(n / 2, 0.0f);
  for (size_t h = 1; h < n / 2; h++) {
    const double hd = double(h);
    if (type == "square") {
      m[h] = h % 2 ? float(4 / (M_PI * hd)) : 0.0f;
    } else if (type == "sawtooth") {
      m[h] = float((h % 2 ? 2 : -2) / (M_PI * hd));
    } else if (type == "triangle") {
      if (h % 2) m[h] = float((h % 4 == 1 ? 8 : -8) / (M_PI * M_PI * hd * hd));
    } else {
      m[h] = h == 1 ? 1.0f : 0.0f;
    }
  }
  return buildWave(r, m, sr, true);
}

PeriodicWaveP Context::CreatePeriodicWave(std::span<const float> real, std::span<const float> imag) {
  return buildWave(real, imag, SampleRate, true);
}

PeriodicWaveP Context::waveFor(std::string_view name) {
  // Only the four basic names are kept apart; every other name plays (and shares) the sine.
  const std::string_view key =
      name == "square" || name == "sawtooth" || name == "triangle" ? name : std::string_view("sine");
  {
    std::lock_guard<std::mutex> g(wavesMu);
    auto it = waves.find(key);
    if (it != waves.end()) return it->second;
  }
  // Built outside the lock: a sawtooth takes a while, and another type may be asked meanwhile.
  PeriodicWaveP w = makeBasic(key, SampleRate);
  std::lock_guard<std::mutex> g(wavesMu);
  // emplace keeps another thread's wave when it stored one first
  return waves.emplace(std::string(key), w).first->second;
}

}  // namespace wa
