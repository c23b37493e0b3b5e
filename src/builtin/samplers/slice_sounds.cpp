// The slicing sampler's synthesised sounds: "classic" (twelve quarter-second hits), "break" and
// "grid" (a two-bar drum break with bass) and "stabs" (chord stabs over a bass). Any thread; the
// noise of "classic" comes from the process's random source, the break's from its own sequence.
#include <cmath>

#include "base/random.h"
#include "builtin/samplers/slicer.h"

namespace samplers {

namespace {

constexpr double pi = 3.14159265358979323846;

// A band-pass biquad with 0 dB peak.
struct xs12BP {
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0, b0 = 0, a0 = 1, a1 = 0, a2 = 0, rate, Q;
  xs12BP(double r, double q, double f) : rate(r), Q(q) { set(f); }
  // Changes only the coefficients and keeps the past samples, so the filter can be swept while it
  // runs. The middle input coefficient of this band-pass is zero, which is why step() has no x1
  // term.
  void set(double f) {
    double w = 2 * pi * f / rate, al = std::sin(w) / (2 * Q);
    b0 = al, a0 = 1 + al, a1 = -2 * std::cos(w), a2 = 1 - al;
  }
  double step(double x) {
    double y = (b0 * x - b0 * x2 - a1 * y1 - a2 * y2) / a0;
    x2 = x1, x1 = x, y2 = y1, y1 = y;
    return y;
  }
};

double midiHz(double n) { return 440 * std::pow(2.0, (n - 69) / 12); }
double frac(double x) { return x - std::floor(x); }

// Adds into a 32-bit sound, skipping samples outside it.
struct mix {
  std::vector<float>& y;
  void add(int64_t i, double v) {
    if (i >= 0 && i < int64_t(y.size())) y[size_t(i)] = float(double(y[size_t(i)]) + v);
  }
};

// Each note is six harmonics at 1/k strength, close to a sawtooth, under a 0.12 s decay.
double chord(double t, std::initializer_list<double> fs) {
  double s = 0;
  for (double f : fs)
    for (int k = 1; k <= 6; k++) s += std::sin(2 * pi * k * f * t) / k;
  return std::exp(-t / 0.12) * 0.18 * s;
}

}  // namespace

std::vector<float> xs12DefaultSample(double r) {
  // Frames per hit, rounded: 11025 at 44100 Hz. Hit `sec` fills the frames from sec * n, so the
  // twelve lie back to back without overlap.
  int64_t n = int64_t(std::floor(0.25 * r + 0.5));
  std::vector<float> y(size_t(12 * n), 0.f);
  for (int sec = 0; sec < 12; sec++) {
    xs12BP F1(r, 6, sec == 11 ? 300 : 730), F2(r, 8, sec == 11 ? 2300 : 1090), F3(r, 4, 300);
    double ph = 0, pu = 0;
    for (int64_t j = 0; j < n; j++) {
      double t = double(j) / r;
      double u = 2 * base::rnd() - 1;
      // Half a sine over the quarter second: 0 at the start, 1 at 0.125 s and back to 0 at the
      // end, so the sounds using it need no other fade.
      double v = std::sin(4 * pi * t), s = 0;
      switch (sec) {
        case 0:
        case 8:
          // The phase is summed sample by sample because the pitch falls, here from 150 Hz towards
          // 45 for the first hit.
          ph += 2 * pi * (105 * std::exp(-t / 0.03) + (sec == 0 ? 45 : 40)) / r;
          s = std::exp(-t / 0.18) * std::sin(ph);
          break;
        case 1: s = chord(t, {261.6, 311.1, 392, 466.2}); break;
        case 2:
          // The difference of neighbouring noise samples removes the lows and leaves a bright
          // tick.
          s = 0.4 * (u - pu) * std::exp(-t / 0.03);
          pu = u;
          break;
        case 3: s = 0.5 * u * std::exp(-t / 0.08) + 0.5 * std::sin(1130.9733552923256 * t) * std::exp(-t / 0.05); break;
        case 4:
          ph += 410.92031908954493 / r;
          s = 0.7 * (std::sin(ph) + 0.5 * std::sin(2 * ph)) * std::exp(-4 * t);
          break;
        case 5: s = chord(t, {311.1, 392, 466.2, 587.3}); break;
        case 6:
          // Sweeps the centre from 300 Hz towards 3900 across the hit. Retuning every 64th frame
          // spares the costly power and trigonometry on the rest.
          if (j % 64 == 0) F3.set(300 * std::pow(13.0, 4 * t));
          s = 2 * F3.step(u) * v;
          break;
        case 7:
        case 11: {
          double sw = 2 * frac((sec == 7 ? 130.8 : 155.6) * t) - 1;
          s = 1.6 * (F1.step(sw) + 0.6 * F2.step(sw)) * v;
          break;
        }
        case 9: s = chord(t, {233.1, 293.7, 349.2, 440}); break;
        case 10: s = 0.8 * std::exp(-t / 0.01) * std::sin(10681.415022205298 * t); break;
      }
      y[size_t(sec * n + j)] = float(s);
    }
  }
  return y;
}

std::vector<float> xsBreak(int bars, double T, double w, double r) {
  double step = 60 / T / 4;
  std::vector<float> y(size_t(std::max(0.0, std::floor(r * bars * 16 * step))), 0.f);
  mix o{y};
  int64_t state = 7;
  auto noise = [&] {
    // A fixed seed makes every call with the same arguments give the same break. Snares and hats
    // draw from this one sequence, so reordering, adding or removing a hit changes the noise of
    // all that follow.
    state = state * 16807 % 2147483647;
    return double(state) / 2147483647 * 2 - 1;
  };
  auto at = [&](int a) {
    // Swing delays the odd steps only: 0.5 is straight, and 0.6 is late by 0.2 of a step, 25 ms at
    // 120 bpm.
    return int64_t(a % 2 ? std::floor(r * (a * step + step * 2 * (w - 0.5))) : std::floor(r * a * step));
  };
  auto kick = [&](int a, double g) {
    int64_t p = at(a);
    double ph = 0;
    for (int64_t i = 0; i < int64_t(std::floor(0.45 * r)); i++) {
      double t = double(i) / r;
      ph += (44 + 120 * std::exp(-t / 0.025)) / r;
      o.add(p + i, g * std::exp(-t / 0.14) * std::sin(2 * pi * ph));
    }
  };
  auto snare = [&](int a, double g) {
    int64_t p = at(a);
    double lp = 0;
    for (int64_t i = 0; i < int64_t(std::floor(0.3 * r)); i++) {
      double t = double(i) / r, n = noise();
      lp += 0.5 * (n - lp);
      // Taking away part of the low-passed noise thins its lows, leaving room for the tone
      // beneath.
      o.add(p + i, g * (0.5 * std::exp(-t / 0.05) * std::sin(1193.8052083641214 * t) + 0.55 * std::exp(-t / 0.09) * (n - 0.3 * lp)));
    }
  };
  auto hat = [&](int a, bool open, double g) {
    int64_t p = at(a), len = int64_t(std::floor(r * (open ? 0.3 : 0.06)));
    double d = open ? 0.12 : 0.018, prev = 0;
    for (int64_t i = 0; i < len; i++) {
      double t = double(i) / r, h = noise();
      o.add(p + i, g * (h - prev) * std::exp(-t / d) * 0.22);
      prev = h;
    }
  };
  auto bass = [&](int a, int k, double m, double g) {
    int64_t p = at(a);
    double f = midiHz(m), ph = 0;
    for (int64_t i = 0; i < int64_t(std::floor(r * step * k)); i++) {
      double t = double(i) / r;
      ph += f / r;
      // Ramps of 5 ms in and 20 ms out bring the note to silence at both ends; a hard cut in a low
      // tone would click.
      o.add(p + i, g * 0.5 * std::min(1.0, t / 0.005) * std::min(1.0, (k * step - t) / 0.02) *
                       (0.6 * std::sin(2 * pi * ph) + 0.15 * (2 * frac(ph) - 1)));
    }
  };
  for (int b = 0; b < bars; b++) {
    int a0 = 16 * b;
    // Hits in the last bar may ring past the end of the sound; mix::add drops those samples, so
    // the length stays exactly the whole bars.
    kick(a0, 1), kick(a0 + 7, 0.7), kick(a0 + 10, 0.9);
    snare(a0 + 4, 0.9), snare(a0 + 12, 1), snare(a0 + 15, 0.35);
    for (int s = 0; s <= 14; s += 2) hat(a0 + s, s == 14, s % 4 == 0 ? 1 : 0.6);
    hat(a0 + 5, false, 0.4), hat(a0 + 11, false, 0.4);
    bass(a0, 3, 33, 1), bass(a0 + 6, 2, 36, 0.8), bass(a0 + 10, 2, 40, 0.9), bass(a0 + 14, 2, b == 0 ? 38 : 31, 0.8);
  }
  return y;
}

std::vector<float> xsStabs(int bars, double T, double r) {
  double step = 60 / T / 4;
  std::vector<float> y(size_t(std::max(0.0, std::floor(bars * 16 * step * r))), 0.f);
  mix o{y};
  static const int chords[4][4] = {{57, 60, 64, 67}, {53, 57, 60, 64}, {55, 59, 62, 65}, {52, 55, 59, 62}};
  int64_t N = int64_t(y.size());
  auto stab = [&](int a, const int* ch, int k, double g) {
    int64_t p = int64_t(std::floor(a * step * r));
    for (int q = 0; q < 4; q++) {
      double f = midiHz(ch[q]), ph = 0;
      for (int64_t j = 0; j < int64_t(std::floor(step * k * r)) && p + j < N; j++) {
        double t = double(j) / r;
        ph += f / r;
        o.add(p + j, g * 0.14 * std::min(1.0, t / 0.003) * std::exp(-t / 0.35) *
                         (std::sin(2 * pi * ph) + 0.35 * (2 * frac(ph) - 1) * std::exp(-t / 0.08)));
      }
    }
  };
  for (int b = 0; b < bars; b++) {
    int a0 = 16 * b;
    const int* ch = chords[b % 4];
    stab(a0, ch, 3, 1), stab(a0 + 3, ch, 2, 0.7), stab(a0 + 6, ch, 2, 0.8), stab(a0 + 10, ch, 5, 0.9);
    // The bass sits two octaves under the chord's lowest note: 57 - 24 = 33, which is 55 Hz. Its
    // phase starts again with each bar, and the 400-frame ramp below softens that restart.
    double f = midiHz(ch[0] - 24), ph = 0;
    int64_t p = int64_t(std::floor(16 * b * step * r));
    for (int64_t j = 0; j < int64_t(std::floor(16 * step * r)) && p + j < N; j++) {
      ph += f / r;
      o.add(p + j, std::min(1.0, double(j) / 400) * 0.25 * std::sin(2 * pi * ph));
    }
  }
  return y;
}

}  // namespace samplers
