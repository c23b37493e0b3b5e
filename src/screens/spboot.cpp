// Splash animation: a two-column boot log that scrolls, stops under the pointer and traces.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>

#include "screens/splash.h"

namespace screens {

namespace {

// Draws two columns of invented log lines that move upwards and react to the pointer. A line's
// text is hashed from its number and column, so no lines are stored and draw can rebuild what is
// visible in each frame. The callbacks made by spBoot share one state, holding scroll offsets,
// speeds and recent presses. A press is saved as a line number, and the next draw puts trace text
// on the ten lines from there.
std::string hexN(double v, int n) {
  char b[32];
  // For v in [0, 1) the floored product stays below 16^n, so the text has exactly n digits: 0.5
  // with n = 4 gives 32768, printed as 8000.
  std::snprintf(b, sizeof b, "%0*llx", n, static_cast<unsigned long long>(std::floor(v * std::pow(16.0, n))));
  return b;
}

template <class T, size_t N>
T pick(const T (&list)[N], double v) {
  // The modulo covers v = 1: with N = 4, 0.5 gives index 2, while 1 gives 4 and wraps to 0.
  return list[size_t(int64_t(std::floor(v * double(N)))) % N];
}

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* f, ...) {
  char b[128];
  va_list ap;
  va_start(ap, f);
  // Writes at most 127 characters and the terminator; longer text is cut.
  std::vsnprintf(b, sizeof b, f, ap);
  va_end(ap);
  return b;
}

}  // namespace

// The message of line j in column c; the same every time the line scrolls past.
std::string bootMessage(int64_t j, int c) {
  // Slots 2 and 3 are shared by the cases, as one case runs per line. Slots 5, 6 and 7 are used in
  // draw with the same offset, so a new use needs another number to stay independent.
  auto r = [&](double x) { return spHash(x + 13.7 * double(j) + 911 * c); };
  double o = 13.7 * double(j) + 911 * c;
  static const char* tags[12] = {"dsp", "midi", "mem", "clk", "buf", "io", "sched", "fft", "voice", "bus", "env", "lfo"};
  int tag = int(int64_t(12 * spHash(1 + o)) % 12);
  // Kinds 0 to 9 have their own case and 10 falls to the default.
  int mk = int(int64_t(11 * spHash(4 + o)) % 11);
  std::string msg;
  switch (mk) {
    case 0: msg = fmt("alloc 0x%s %d kb", hexN(r(2), 6).c_str(), int(900 * r(3)) + 4); break;
    case 1: msg = fmt("voice %d -> bus %d", int(64 * r(2)), int(16 * r(3))); break;
    case 2: {
      static const int bs[4] = {64, 128, 256, 512};
      msg = fmt("sr 48000 bs %d", pick(bs, r(2)));
      break;
    }
    case 3: {
      static const int pts[4] = {512, 1024, 2048, 4096};
      msg = fmt("fft %d pts %.3f ms", pick(pts, r(2)), 2 * r(3));
      break;
    }
    case 4: msg = fmt("latency %.2f ms", 1 + 9 * r(2)); break;
    case 5: msg = fmt("map 0x%s-0x%s", hexN(r(2), 4).c_str(), hexN(r(3), 4).c_str()); break;
    case 6: msg = fmt("queue %d/256 lock free", int(256 * r(2))); break;
    case 7: msg = "denormal guard on"; break;
    case 8: msg = fmt("thread %d prio rt", int(12 * r(2))); break;
    case 9: msg = fmt("crc %s ok", hexN(r(2), 8).c_str()); break;
    default: {
      static const int sz[3] = {256, 512, 2048};
      msg = fmt("table %d x %d", int(128 * r(2)), pick(sz, r(3)));
      break;
    }
  }
  return std::string(tags[tag]) + ": " + msg;
}

std::string bootStamp(int64_t j, int c) { return fmt("[%9.4f]", 0.0137 * double(j) + 3.1 * c); }

splashT spBoot() {
  struct burst {
    int c;
    int64_t n;
    double t;
  };
  struct S {
    double off[2] = {0, 0}, speed[2] = {24, 19};
    std::deque<burst> bursts;
  };
  auto s = std::make_shared<S>();
  splashT a;
  a.down = [s](double x, double y) {
    int c = x < spW / 2 ? 0 : 1;
    s->bursts.push_back({c, int64_t(std::floor((s->off[c] + y) / 15)), spNow});
    if (s->bursts.size() == 5) s->bursts.pop_front();
  };
  a.draw = [s](ui::Ctx& c, double, double dt) {
    static const ui::Font f{true, 11, 0, false};
    auto& m = spMouse;
    for (int col = 0; col < 2; col++) {
      bool hov = m.in && (col == 0 ? m.x < spW / 2 : m.x >= spW / 2);
      double start = col == 0 ? 24 : 19;
      // Under the pointer the target is 0, so the column glides to a halt instead of stopping
      // dead.
      s->speed[col] += ((hov ? 0 : start) - s->speed[col]) * (1 - std::exp(-3 * dt));
      s->off[col] += s->speed[col] * dt;
      double tx = col == 0 ? 16 : spW / 2 + 12;
      double statusX = tx + spW / 2 - 40;
      // At offset 100 the first line is 6, already cut by the top edge; the last one is entering
      // at the bottom.
      int64_t first = int64_t(std::floor(s->off[col] / 15)), last = first + int64_t(std::ceil(spH / 15));
      for (int64_t j = first; j <= last; j++) {
        double y = 15 * double(j) - s->off[col] + 7.5, base = y + 3.85;
        double o = 13.7 * double(j) + 911 * col;
        const burst* b = nullptr;
        // Presses are searched oldest first, so where two overlap the earlier one keeps its
        // numbering.
        for (auto& q : s->bursts)
          if (q.c == col && q.n <= j && j < q.n + 10) {
            b = &q;
            break;
          }
        std::string text = b ? fmt("trace #%d at 0x%s", int(j - b->n), hexN(spHash(5 + o), 8).c_str()) : bootMessage(j, col);
        // The entering line is typed out as it rises: with 6 of its 15 pixels in view, 40 percent
        // of its characters show.
        if (j == last) {
          size_t keep = size_t(spClamp((spH - (y - 7.5)) / 15, 0, 1) * double(text.size()));
          text.resize(std::min(keep, text.size()));
        }
        bool lineHov = hov && std::fabs(m.y - y) <= 7.5;
        c.drawText(bootStamp(j, col), f, lineHov ? "#555555" : "#1B1B1B", "left", tx, base);
        double h = spHash(6 + o);
        const char* tc = lineHov ? "#BDBDBA" : b ? "#2D6FD6" : h < 0.08 ? "#555555" : h < 0.45 ? "#333333" : "#1B1B1B";
        c.drawText(text, f, tc, "left", tx + 92, base);
        if (lineHov) {
          c.FillStyle = "#FF5A00";
          c.FillRect(tx + 94 + ui::textW(text, f), y - 6, 7, 12);
        }
        // The entering line has no status word until another line follows it.
        if (j == last) continue;
        const char* word = nullptr;
        const char* wc = nullptr;
        if (b) {
          word = "trace";
          wc = "#2D6FD6";
        } else {
          double g = spHash(7 + o);
          if (g < 0.04) {
            word = "warn";
            wc = "#FF5A00";
          } else if (g < 0.7) {
            word = " ok ";
            wc = "#15462E";
          }
        }
        if (word) c.drawText(std::string("[") + word + "]", f, wc, "right", statusX, base);
      }
    }
  };
  return a;
}

}  // namespace screens
