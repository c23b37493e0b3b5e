// The FM synth: the processor alone on one thread with eight held voices of the default code and
// of "evolving texture", as voices per core in real time at several rates (target: at least 256).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <vector>

#include "builtin/fm/fm.h"

using namespace fm;
using Clock = std::chrono::steady_clock;

namespace {

// The fastest of three runs counts, so a busy moment of the machine does not count against it.
double voicesPerCore(double sr, const char* code) {
  double best = 0;
  for (int run = 0; run < 3; run++) {
    xhProc p(sr);
    xhQ q = xhDecode(*xhParseCode(code));
    q.sl = std::max(q.sl, 0.5);  // held voices that keep sounding
    for (int i = 0; i < 8; i++) p.on(48 + 3 * i, 0.9, std::numeric_limits<double>::infinity(), q);
    std::vector<float> L(128), R(128);
    const double audio = 20;
    const int quanta = int(audio * sr / 128);
    auto t0 = Clock::now();
    for (int k = 0; k < quanta; k++) p.render(L.data(), R.data(), 128, k * 128 / sr);
    double busy = std::chrono::duration<double>(Clock::now() - t0).count();
    best = std::max(best, 8 * audio / busy);
  }
  return best;
}

}  // namespace

int main() {
  for (const char* code : {defaultCode, "4072a0a130339c76aab299cc8e31aebf"})
    for (double sr : {44100.0, 48000.0, 96000.0})
      std::printf("%s  %6.0f Hz  %7.0f voices per core in real time (target 256)\n", code, sr, voicesPerCore(sr, code));
  return 0;
}
