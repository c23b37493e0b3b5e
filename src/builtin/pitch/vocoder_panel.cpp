// The vocoder's stage: a harp whose strings join each voice band (bottom rail) to its carrier band
// (top rail), shaking with the band's level, the envelopes of both ends, the range handles, the
// formant lean, the hiss lane, and a right column with the carrier, the envelope times and the
// mix. The pointer, wheel and arrow keys edit the settings. Main thread.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "builtin/pitch/pitch.h"
#include "ui/kit.h"
#include "ui/timers.h"

namespace pitch {

namespace {
std::string fmt1(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f", v);
  return b;
}
std::string fmt0(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.0f", std::floor(v + 0.5));
  return b;
}
// A level on the panel's scale: 0 below -60 dB (-66 for the envelopes) to 1 at -12 dB.
double lvl(double x, double floor, double span) {
  // The tiny offset keeps the logarithm finite at silence, which reads as -180 dB and clamps to 0.
  // With floor 60 and span 48, a level of 0.1 is -20 dB and gives 40 / 48, about 0.83.
  return std::clamp((20 * std::log10(0.000000001 + x) + floor) / span, 0.0, 1.0);
}
}  // namespace

// Logarithmic axis: 40 Hz sits at x 8 and 16000 Hz, 400 times higher, at 600. 800 Hz is 20 times
// 40, the square root of 400, so it lands halfway at 304. Nothing is clamped here; callers that
// may leave the rail do it themselves.
double xv40X(double f) { return 8 + 592 * std::log(f / 40) / std::log(400.0); }
// The inverse of xv40X, held to the rail: a pointer beyond either end reads as 40 or 16000.
double xv40F(double x) { return 40 * std::pow(400.0, std::clamp((x - 8) / 592, 0.0, 1.0)); }

std::string xv40FreqText(double f) {
  char b[32];
  // Rounded down, so 999.7 shows as 999 and not as 1000 beside a neighbour written 1.0k.
  if (f < 1000) std::snprintf(b, sizeof b, "%.0f", std::floor(f));
  else if (f >= 10000) std::snprintf(b, sizeof b, "%.0fk", std::round(f / 1000));
  else std::snprintf(b, sizeof b, "%.1fk", f / 1000);
  return b;
}

// Names the part of the stage under a point; press, wheel, cursorAt and the hover tip all go by
// it. The gaps between parts return an empty name.
std::string xv40Dev::zone(double x, double y) const {
  const double Xc = X();
  if (x >= Xc) {
    if (y >= 20 && y < 84) return "wave";
    if (y >= 108 && y < 176) return "env";
    if (y >= 180) return "mix";
    return "";
  }
  if (x >= 612 && x < 648) return "lane";
  // Tested before "top" and "harp" because the handles lie inside the harp's area and would
  // otherwise be unreachable.
  if (x < 608 && y >= 162 && y <= 182 &&
      (std::fabs(x - xv40X(rec.Lo)) <= 10 || std::fabs(x - xv40X(rec.Hi)) <= 10))
    return "range";
  if (x < 608) return y < 84 ? "top" : "harp";
  return "";
}

void xv40Dev::paint(ui::Ctx& c0) {
  ui::Ctx& c = fr->hero.begin(c0);
  if (fr->hero.w <= 0) return;
  W = fr->hero.w, H = fr->hero.h;
  const auto& pal = ui::pal;
  devices::fxD d{c, W, H};
  const double t = std::max(0.0, (ui::now() - t0) / 1000);
  // Built afresh from the current settings and link rather than taken from sent, so the drawing
  // doesn't wait for an apply. The moving levels are read from the processor.
  const xv40Live l = build();
  const int n = l.n;
  const double s = 12 * (2 * ps[1].V - 1);
  const bool sc = linked();
  const double Xc = X();

  // Rails, the band range and its handles.
  d.line(8, 60, 600, 60, pal[4], 1);
  d.line(8, 172, 600, 172, pal[4], 1);
  d.line(xv40X(rec.Lo), 172, xv40X(rec.Hi), 172, pal[8], 1);
  // A formant lean can carry the carrier bands past the ends of the rail, so the line is cut to
  // it.
  d.line(std::max(8.0, xv40X(l.fs[0])), 60, std::min(600.0, xv40X(l.fs[size_t(n - 1)])), 60, pal[8], 1);
  for (double f : {rec.Lo, rec.Hi}) {
    const double x = xv40X(f);
    d.line(x, 166, x, 178, pal[5], 1);
    ui::kitText(c, xv40FreqText(f), pal[9], x, 218, "center");
  }
  ui::kitText(c, "carrier", pal[9], 8, 28);
  ui::kitText(c, "voice", pal[9], 8, 206);

  // The strings.
  strings.assign(size_t(n), {});
  for (int j = 0; j < n; j++) {
    const size_t J = size_t(j);
    const double xa = std::clamp(xv40X(l.fa[J]), 8.0, 600.0), xs = std::clamp(xv40X(l.fs[J]), 8.0, 600.0);
    const double L = lvl(proc->lLv[J].get(), 60, 48);
    // The swing is at most 6 units, or 0.4 of the spacing if the strings filled the rail. That
    // second limit matters just at 40 bands, where it is 5.92.
    const double amp = L * std::min(6.0, 0.4 * 592 / n);
    const double e = lvl(proc->lEm[J].get(), 66, 54), e2 = lvl(proc->lEc[J].get(), 66, 54);
    d.line(xa, 174, xa, 174 + 30 * e, pal[5], 1);
    d.line(xs, 58, xs, 58 - 24 * e2, pal[5], 1);
    const std::string& col = L > 0.05 ? pal[5] : pal[8];
    strings[J].lit = L > 0.05;
    strings[J].straight = amp < 0.3;
    // With a swing limit of 6 this is the same threshold as lit: 0.05 * 6 = 0.3.
    if (amp < 0.3) {
      d.line(xa, 172, xs, 60, col, 1);
    } else {
      // (nx, ny) is the unit vector at right angles to the string, so a leaning string shakes
      // across itself. The rails are 112 apart, so the length can't be zero.
      const double dx = xs - xa, len = std::hypot(dx, 112.0), nx = 112 / len, ny = dx / len;
      // The first string shakes 6 times a second and each one after it 0.7 faster, which keeps
      // them from moving in step.
      const double wob = std::sin(2 * M_PI * t * (6 + 0.7 * j));
      std::vector<double> xy;
      for (int k = 0; k <= 12; k++) {
        // The half sine is zero at k 0 and 12, which pins the string to both rails.
        const double a = amp * std::sin(M_PI * k / 12) * wob;
        xy.push_back(xa + (k / 12.0) * dx + a * nx);
        xy.push_back(172 - 112.0 * k / 12 + a * ny);
      }
      d.poly(xy, col, 1);
    }
    d.dot(xa, 172, 2, pal[0]);
    d.dot(xs, 60, 2, pal[1]);
  }

  // The formant lean over the middle band.
  arrow = std::fabs(s) > 0.05;
  if (arrow) {
    const size_t m = size_t(n / 2);
    // dd points the arrowhead the way the lean goes, and is 0 if both ends coincide.
    const double a = xv40X(l.fa[m]), b = xv40X(l.fs[m]), dd = b > a ? 1 : b < a ? -1 : 0;
    d.line(a, 52, b, 52, pal[1], 1);
    d.poly({b - 5 * dd, 49, b, 52, b - 5 * dd, 55}, pal[1], 1);
  }

  // The hiss lane.
  for (double y = 60; y < 172; y += 8) d.line(624, y, 624, y + 2, pal[4], 1);
  const double sib = proc->lSib.get(), unv = ps[2].V;
  if (unv * sib > 0.02 && !bypass) {
    // Adding 1 shows at least one tick and keeps the division below from being by zero. Hiss 0.5
    // with a level of 0.5 gives int(2.5) + 1 = 3 ticks.
    const int count = int(10 * unv * sib) + 1;
    for (int i = 0; i < count; i++) {
      const double ph = std::fmod(1.5 * t + double(i) / count, 1.0), y = 172 - 112 * ph;
      d.line(621, y, 627, y - 6, pal[2], 1);
    }
  }
  ui::kitText(c, "s", pal[2], 624, 188, "center");
  d.line(618, 194, 618 + 12 * unv, 194, pal[2], 2);

  // The right column: the carriers.
  for (int k = 0; k < 4; k++) {
    const double y = 28 + 16.0 * k;
    // With a sidechain linked no wave is highlighted, though rec.Wave keeps its value for when the
    // link goes.
    const std::string& col = !sc && rec.Wave == k ? pal[6] : pal[9];
    switch (k) {
      case 0: d.poly({Xc, y + 4, Xc + 8, y - 4, Xc + 8, y + 4, Xc + 16, y - 4, Xc + 16, y + 4}, col, 1); break;
      case 1:
        d.poly({Xc, y + 4, Xc, y - 4, Xc + 5, y - 4, Xc + 5, y + 4, Xc + 12, y + 4, Xc + 12, y - 4, Xc + 16, y - 4},
               col, 1);
        break;
      case 2: {
        std::vector<double> xy;
        // A fixed zigzag: (7 * i + 3) % 9 takes each value from 0 to 8 once, so the noise icon
        // looks the same on every paint.
        for (int i = 0; i <= 8; i++) xy.push_back(Xc + 2 * i), xy.push_back(y + double((7 * i + 3) % 9) - 4);
        d.poly(xy, col, 1);
        break;
      }
      default:
        for (int i = 0; i < 3; i++) d.line(Xc, y - 4 + 4 * i, Xc + 16, y - 4 + 4 * i, col, 1);
    }
    ui::kitText(c, xv40Waves[size_t(k)], col, Xc + 24, y);
  }
  const std::string name = scName();
  if (sc) ui::kitText(c, "carrier: sc " + name, pal[6], Xc, 96);
  else ui::kitText(c, "carrier: notes of this channel", pal[9], Xc, 96);

  // The envelope box.
  c.box("", pal[4], Xc + 0.5, 112.5, 191, 43, 2);
  // Both times are drawn on log scales spanning a factor of 100. Attack 0.5 to 50 ms covers 72
  // units, so 5 ms sits at 36; release 5 to 500 ms covers 96. The ranges kept by clampP stop the
  // logarithms going negative.
  const double xA = Xc + 8 + 72 * std::log(2 * rec.Atk) / std::log(100.0);
  const double xR = xA + 8 + 96 * std::log(rec.Rel / 5) / std::log(100.0);
  d.poly({Xc + 4, 150, xA, 118, xR, 150}, pal[5], 1);
  ui::kitText(c, "attack " + fmt1(rec.Atk) + "ms", pal[9], Xc, 168);
  ui::kitText(c, "release " + fmt0(rec.Rel) + "ms", pal[9], Xc + 192, 168, "right");

  // The mix.
  const double mix = ps[3].V;
  d.line(Xc, 196, Xc + 192, 196, pal[4], 1);
  d.line(Xc, 196, Xc + 192 * mix, 196, pal[3], 2);
  const std::string pct = fmt0(100 * mix);
  ui::kitText(c, "mix " + pct, pal[3], Xc, 214);

  // The carrier meter.
  const double cm = std::clamp((20 * std::log10(proc->lCar.get() + 0.000000001) + 60) / 60, 0.0, 1.0);
  // A sidechain shows its meter even in silence; the built-in carrier shows one just while it
  // sounds.
  meter = sc || cm > 0;
  if (meter) d.line(Xc + 96, 208, Xc + 96 + 96 * cm, 208, pal[5], 1);

  // The top line.
  std::string st = std::to_string(n) + " bands " + xv40FreqText(rec.Lo) + "-" + xv40FreqText(rec.Hi) +
                   "hz  formant " + fmt1(s) + "st  carrier " +
                   (sc ? "sc " + name : std::string(xv40Waves[size_t(std::clamp<int64_t>(rec.Wave, 0, 3))])) +
                   "  attack " + fmt1(rec.Atk) + "ms release " + fmt0(rec.Rel) + "ms  mix " + pct;
  if (!sc && cm == 0) st += "  no notes";
  if (bypass) st += "  bypassed";
  top = st;
  ui::kitText(c, st, pal[5], 8, 16);

  // The hover tip.
  if (hover && !drag) {
    const std::string z = zone(hx, hy);
    if (z == "env") d.tag(hx - 340, hy - 12, "drag the left half for attack, the right half for release", pal[5]);
    else if (z == "top") d.tag(hx + 12, hy + 16, "drag sideways to lean the strings: formant " + fmt1(s) + "st", pal[1]);
    else if (z == "harp")
      d.tag(hx + 12, hy - 12,
            xv40FreqText(xv40F(hx)) + "hz. drag up or down: " + std::to_string(n) + " bands", pal[0]);
    else if (z == "lane") d.tag(hx - 200, hy - 12, "hiss passes here. drag up or down", pal[2]);
    else if (z == "range") d.tag(hx + 12, hy - 16, "drag to set the band range", pal[5]);
  }
}

void xv40Dev::press(double x, double y) {
  const std::string z = zone(x, y);
  if (z.empty()) return;
  // Called once per press and not in moveDrag, so the steps of a drag don't each take a snapshot.
  snap();
  if (z == "wave") {
    // Rows are 16 high from y 20: a press at 55 gives floor(35 / 16) = 2, the noise.
    rec.Wave = std::clamp<int64_t>(int64_t(std::floor((y - 20) / 16)), 0, 3);
    apply();
    return;
  }
  dragT g;
  g.mode = z;
  // The nearer handle wins, and a tie goes to the upper one.
  if (z == "range") g.mode = std::fabs(x - xv40X(rec.Lo)) < std::fabs(x - xv40X(rec.Hi)) ? "lo" : "hi";
  if (z == "env") g.mode = x < X() + 96 ? "atk" : "rel";
  g.sx = x, g.sy = y;
  // Relative drags work from these starting values, not the current ones, so clamping at a limit
  // loses no travel: coming back to the start point restores the setting.
  g.v0 = vals();
  g.p0 = rec;
  drag = g;
  // The mix jumps to the pointer at once; the other drags wait for the first move.
  if (z == "mix") setOne(3, (x - X()) / 192);
}

void xv40Dev::moveDrag(double x, double y) {
  if (!drag) return;
  const dragT& g = *drag;
  // Undoes the interface zoom for relative drags. The floor of 0.01 guards the division, and with
  // no scale function the factor is 1.
  const double k = scale ? std::max(0.01, scale()) : 1;
  if (g.mode == "lo") {
    // Stopped at half of Hi, so dragging one handle never pushes the other; the branch for Hi
    // mirrors it.
    rec.Lo = std::clamp(xv40F(x), 40.0, std::min(1000.0, 0.5 * rec.Hi));
    apply();
  } else if (g.mode == "hi") {
    rec.Hi = std::clamp(xv40F(x), std::max(1500.0, 2 * rec.Lo), 16000.0);
    apply();
  } else if (g.mode == "atk") {
    // Every 24 units to the right doubles the time: 4 ms dragged by 48 becomes 16 ms.
    rec.Atk = std::clamp(g.p0.Atk * std::pow(2.0, (x - g.sx) / k / 24), 0.5, 50.0);
    apply();
  } else if (g.mode == "rel") {
    rec.Rel = std::clamp(g.p0.Rel * std::pow(2.0, (x - g.sx) / k / 24), 5.0, 500.0);
    apply();
  } else if (g.mode == "top") {
    // 480 units cover the two octaves, 20 per semitone.
    setOne(1, g.v0[1] + (x - g.sx) / k / 480);
  } else if (g.mode == "mix") {
    setOne(3, (x - X()) / 192);
  } else if (g.mode == "harp") {
    // y grows downwards, so the difference is reversed to make up mean more. 160 units cover 32
    // steps, 5 per band.
    setOne(0, g.v0[0] + (g.sy - y) / k / 160);
  } else if (g.mode == "lane") {
    setOne(2, g.v0[2] + (g.sy - y) / k / 100);
  }
}

std::string xv40Dev::cursorAt(double x, double y) const {
  const std::string z = zone(x, y);
  if (z == "env" || z == "mix" || z == "top" || z == "range") return "ew-resize";
  if (z == "lane" || z == "harp") return "ns-resize";
  if (z == "wave") return "pointer";
  return "default";
}

void xv40Dev::wheel(double x, double y, double step) {
  // Checked before snap, so an empty wheel event leaves no snapshot.
  if (step == 0 || !std::isfinite(step)) return;
  snap();
  const std::string z = zone(x, y);
  if (z == "env" || z == "mix" || z == "wave") setOne(3, ps[3].V - 0.02 * step);
  else if (z == "top") setOne(1, ps[1].V - step / 48);
  else if (z == "lane") setOne(2, ps[2].V - 0.02 * step);
  else setOne(0, ps[0].V - step / 32);
}

}  // namespace pitch
