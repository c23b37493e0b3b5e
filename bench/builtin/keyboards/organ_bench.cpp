// The tonewheel organ's processor alone on one thread, as multiples of real time: ten and 32
// keys held on "888888888" with the scanner at c3 and the rotors fast (all 91 wheels sounding,
// percussion off so every drawbar plays), each the best of three runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

#include "builtin/keyboards/keyboards.h"

using namespace keyboards;

namespace {

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double speed(wa::Proc& p, double sr, double audio) {
  float l[128], r[128];
  wa::Port o;
  o.ch[0] = l, o.ch[1] = r, o.n = 2;
  int n = int(audio * sr / 128);
  auto t0 = Clock::now();
  for (int q = 0; q < n; q++) p.Process({}, std::span<const wa::Port>(&o, 1), q * 128 / sr);
  return audio / since(t0);
}

double keys(double sr, int count) {
  xt9Proc p(sr);
  for (auto& d : p.p.Db) d = 8;
  p.p.Scan = 1, p.p.Leslie = 1, p.p.Drive = 0.5, p.p.Perc = 0;
  p.ok = true;
  std::mt19937_64 g(1);
  std::uniform_real_distribution<double> u(0, 1);
  for (int k = 0; k < count; k++) {
    xt9Msg m;
    m.t = xt9K::on, m.n = 36 + (k * 7) % 60, m.v = 0.9;
    m.b = xt9Contacts(false, [&] { return u(g); });
    p.send(m, 0);
  }
  return speed(p, sr, 4);
}

// The best of three runs: the machine is shared, and the best run is the one least disturbed.
double best(double sr, int count) {
  double b = 0;
  for (int i = 0; i < 3; i++) b = std::max(b, keys(sr, count));
  return b;
}

}  // namespace

int main() {
  for (double sr : {44100.0, 48000.0, 96000.0}) {
    std::printf("xt-9  %5.0f Hz: 10 keys, 888888888, c3, fast %7.1fx real time (target 30)\n", sr, best(sr, 10));
    std::printf("xt-9  %5.0f Hz: 32 keys, 888888888, c3, fast %7.1fx real time (target 8)\n", sr, best(sr, 32));
  }
}
