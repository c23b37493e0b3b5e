// The tuner's panel: the note ring, the strobe or needle, the large note, the cents and hertz
// texts, the input meter, the note ladder with four seconds of pitch trace and the right column;
// the pointer turns the ring (the reference pitch), picks the division and the view. Main thread.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "builtin/pitch/pitch.h"
#include "ui/kit.h"
#include "ui/timers.h"

namespace pitch {

namespace {
// Each paint takes the latest reading from the audio side, smooths it into shown, in cents from
// 440 hz, and converts that to K, a fractional step number from which the ring, dial, texts and
// ladder are drawn. Keeping cents rather than steps lets the pitch and its trace survive a change
// of reference or division. The pointer methods ask zone what lies under them and change the knobs
// through setOne. zone measures the right column from W, which paint sets, so its answers follow
// the last painted width.
constexpr double kPi = 3.14159265358979323846;

std::string f1(double v, const char* unit) {
  char b[48];
  std::snprintf(b, sizeof b, "%.1f%s", v, unit);
  return b;
}

// Rounds toward minus infinity, unlike plain division, so steps below zero still get the right
// octave: with n 12, step -1 gives octave -1 here and note 11 from floorMod. n must be positive.
int64_t floorDiv(int64_t a, int64_t n) { return a >= 0 ? a / n : -((-a + n - 1) / n); }
int64_t floorMod(int64_t a, int64_t n) { return ((a % n) + n) % n; }
}  // namespace

// The right column is tested first and wins where a narrow panel makes it overlap the trace. The
// edo area is 84 high for five rows of 16, so press and the hover tag clamp the row to 4.
std::string xt53Dev::zone(double x, double y) const {
  if (x >= W - 202 && y >= 20 && y < 104) return "edo";
  if (x >= W - 202 && y >= 120 && y < 152) return "view";
  const double r = std::hypot(x - 120, y - 120);
  if (r > 50 && r < 104) return "ring";
  if (x >= 400 && x < 648) return "trace";
  return "";
}

void xt53Dev::paint(ui::Ctx& c0) {
  ui::Ctx& c = fr->hero.begin(c0);
  if (fr->hero.w <= 0) return;
  W = fr->hero.w, H = fr->hero.h;
  const auto& pal = ui::pal;
  devices::fxD d{c, W, H};

  const double now = clock();
  // The cap keeps a long pause between paints from making the strobe and the ladder leap.
  const double dt = std::clamp(now - lastPaint, 0.0, 0.1);
  lastPaint = now;
  const int n = edo();
  const auto& names = edoSpell(n);
  const auto nat = edoNat(n);
  const int aNat = nat[5];
  const double Aref = A();
  const double r = 1200 * std::log2(Aref / 440);
  // Cents from 440 hz to steps counted from c0, where aNat + 4n is a4: step 57 at 12 edo. A pitch
  // 100 cents above the reference is step 58. freqOf goes back from steps to hertz.
  auto stepOf = [&](double x) { return aNat + 4.0 * n + (x - r) * n / 1200; };
  auto freqOf = [&](double k) { return Aref * std::exp2((k - (aNat + 4.0 * n)) / n); };
  // One octave is one turn, with c at the top when the reference is 440. The r term cancels the
  // one in stepOf, so a steady sound keeps its angle while the notes turn beneath it; raising the
  // reference by 100 cents turns them 30 degrees.
  auto angOf = [&](double k) { return 2 * kPi * k / n - kPi / 2 + 2 * kPi * r / 1200; };

  const double cnt = proc->ln.get();
  if (cnt != lastCount) {
    lastCount = cnt;
    const double f = proc->lf.get(), cf = proc->lc.get(), lv = proc->lr.get();
    if (f > 0 && cf > 0.6 && lv > 0.002 && std::isfinite(f)) {
      const double cc = 1200 * std::log2(f / 440);
      // After a gap, or a jump of over 70 cents, shown goes straight to the new pitch instead of
      // sliding through the notes between. Both tests need the old lastC and lastGood, so those
      // are updated afterwards.
      if (now - lastGood > 0.3) shown = cc;
      else if (std::fabs(cc - lastC) > 70) shown = cc;
      lastC = cc;
      lastGood = now;
    }
  }
  const bool fresh = now - lastGood < 0.3;
  // The exponential makes the glide depend on elapsed time, not on the paint rate: with smooth at
  // 0.3, a 60th of a second covers about a quarter of the distance.
  if (fresh) shown += (1 - std::exp(-dt / xt53Tau(ps[2].V))) * (lastC - shown);
  const double K = stepOf(shown);
  // An entry is stored even without a pitch, marked not ok, so that the trace breaks there.
  trace[ti] = {now, shown, fresh, true};
  ti = (ti + 1) % trace.size();
  const int64_t L = int64_t(std::round(K));
  // Cents from the nearest step, at most half a step either way: K 57.2 at 12 edo gives +20.
  const double off = (K - double(L)) * 1200 / n;
  if (fresh) {
    const double mul[3] = {1, 2, 4};
    // The strobe stands still at zero offset and drifts clockwise when sharp. The inner rings turn
    // two and four times as fast, so small errors show there first.
    for (int i = 0; i < 3; i++) ph[size_t(i)] += dt * 0.06 * off * mul[i];
    B += std::min(1.0, 6 * dt) * (double(L) - B);
  }

  // the note ring
  d.circ(120, 120, 92, pal[4], 1);
  for (int i = 0; i < n; i++) {
    const double a = angOf(i);
    const bool isNat = std::find(nat.begin(), nat.end(), i) != nat.end();
    const double r0 = isNat ? 82 : 87;
    d.line(120 + r0 * std::cos(a), 120 + r0 * std::sin(a), 120 + 92 * std::cos(a), 120 + 92 * std::sin(a),
           i == aNat ? pal[0] : pal[1], 1);
    if (isNat)
      ui::kitText(c, std::string(1, names[size_t(i)].l), i == aNat ? pal[0] : pal[9], 120 + 72 * std::cos(a),
                  120 + 72 * std::sin(a) + 4, "center");
  }
  if (fresh) {
    double a0 = angOf(K), a1 = angOf(double(L));
    if (a1 < a0) std::swap(a0, a1);
    std::vector<ui::pt> arc;
    // Pieces of about 3 pixels at radius 97; the swap above keeps the count positive for flat
    // notes.
    const int segs = std::max(2, int(std::ceil((a1 - a0) * 97 / 3)));
    for (int i = 0; i <= segs; i++) {
      const double a = a0 + (a1 - a0) * i / segs;
      arc.push_back({120 + 97 * std::cos(a), 120 + 97 * std::sin(a)});
    }
    d.pts(arc, pal[3], 1);
    d.dot(120 + 92 * std::cos(angOf(K)), 120 + 92 * std::sin(angOf(K)), 4, pal[3]);
  }

  char cb[48];
  if (fresh) std::snprintf(cb, sizeof cb, off >= 0 ? "+%.1fc" : "%.1fc", off);
  const std::string cents = fresh ? std::string(cb) : std::string("--");

  if (rec.View == 1) {
    std::vector<ui::pt> sc;
    for (int i = 0; i <= 24; i++) {
      const double a = (-150 + 120.0 * i / 24) * kPi / 180;
      sc.push_back({120 + 64 * std::cos(a), 144 + 64 * std::sin(a)});
    }
    d.pts(sc, pal[8], 1);
    for (double v : {-1.0, -0.5, 0.0, 0.5, 1.0}) {
      const double a = kPi * v / 3 - kPi / 2, r1 = 64 - (v == 0 ? 8 : 4);
      d.line(120 + r1 * std::cos(a), 144 + r1 * std::sin(a), 120 + 64 * std::cos(a), 144 + 64 * std::sin(a),
             pal[5], 1);
    }
    const std::string half = std::to_string(int(std::round(600.0 / n)));
    ui::kitText(c, "-" + half, pal[9], 62, 136, "right");
    ui::kitText(c, "+" + half, pal[9], 178, 136);
    // Half a step either way fills the dial, so the same needle angle means fewer cents in finer
    // divisions: 50 at 12 edo, about 11 at 53.
    const double v = fresh ? std::clamp(off / (600.0 / n), -1.0, 1.0) : 0;
    const std::string& col = fresh ? pal[3] : pal[8];
    const double a = kPi * v / 3 - kPi / 2;
    d.line(120, 144, 120 + 60 * std::cos(a), 144 + 60 * std::sin(a), col, 2);
    d.dot(120, 144, 3, col);
  } else {
    const double radii[3] = {66, 54, 42};
    const int counts[3] = {32, 24, 16};
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < counts[i]; j++) {
        const double a = 2 * kPi * j / counts[i] + ph[size_t(i)];
        d.line(120 + (radii[i] - 4) * std::cos(a), 120 + (radii[i] - 4) * std::sin(a),
               120 + (radii[i] + 4) * std::cos(a), 120 + (radii[i] + 4) * std::sin(a), fresh ? pal[5] : pal[8], 1);
      }
    ui::kitText(c, cents, pal[5], 120, 124, "center");
  }

  const upName& nm = names[size_t(floorMod(L, n))];
  const int64_t oct = floorDiv(L, n);
  xt53Note(d, nm, oct, fresh ? pal[3] : pal[8], 236, 32, 48);
  const std::string hz = fresh ? f1(freqOf(K), " hz") : std::string("-- hz");
  const std::string target = "target " + (fresh ? f1(freqOf(double(L)), " hz") : std::string("-- hz"));
  ui::kitText(c, cents + " off", pal[5], 236, 116);
  ui::kitText(c, hz, pal[5], 236, 132);
  ui::kitText(c, target, pal[9], 236, 148);
  std::string state = !fresh ? "no pitch" : std::fabs(off) < 2 ? "in tune" : off < 0 ? "flat" : "sharp";
  ui::kitText(c, state, state == "in tune" ? pal[6] : pal[9], 236, 172);

  // Maps -60..0 dB to 0..1, so an rms of 0.1 fills two thirds; the tiny term keeps silence out of
  // log10(0).
  const double lv = std::clamp((20 * std::log10(1e-9 + std::max(0.0, proc->lr.get())) + 60) / 60, 0.0, 1.0);
  d.line(236, 200, 376, 200, pal[4], 1);
  d.line(236, 200, 236 + 140 * lv, 200, pal[5], 2);
  ui::kitText(c, "input", pal[9], 236, 216);

  c.Save();
  c.ClipRect(400, 24, 248, 192);
  // The clip shows 2.5 steps either side of B, so drawing three lets rows slide in and out at its
  // edges.
  for (int64_t P = int64_t(std::floor(B - 3)); P <= int64_t(std::ceil(B + 3)); P++) {
    const double y = 120 - 38.4 * (double(P) - B);
    const bool cur = P == L && fresh;
    d.line(400, y, 608, y, cur ? pal[8] : pal[4], 1);
    ui::kitText(c, spell(names[size_t(floorMod(P, n))]) + std::to_string(floorDiv(P, n)), cur ? pal[5] : pal[9], 644,
                y + 4, "right");
  }
  std::vector<ui::pt> line;
  for (size_t k = 0; k < trace.size(); k++) {
    const xt53Rd& e = trace[(ti + k) % trace.size()];
    const double age = now - e.t;
    // A gap or an entry over four seconds old ends the current run, which is drawn by itself; the
    // last run is drawn after the loop.
    if (!e.set || !e.ok || age > 4) {
      d.pts(line, pal[2], 1);
      line.clear();
      continue;
    }
    line.push_back({608 - 208 * age / 4, 120 - 38.4 * (stepOf(e.ca) - B)});
  }
  d.pts(line, pal[2], 1);
  if (fresh) d.dot(608, 120 - 38.4 * (K - B), 3, pal[3]);
  c.Restore();

  const double rx = W - 202;
  for (size_t i = 0; i < edoList.size(); i++)
    ui::kitText(c, std::to_string(edoList[i]) + " edo", edoList[i] == n ? pal[1] : pal[9], rx, 32 + 16.0 * i);
  ui::kitText(c, "strobe", rec.View == 0 ? pal[6] : pal[9], rx, 132);
  ui::kitText(c, "needle", rec.View == 1 ? pal[6] : pal[9], rx, 148);
  ui::kitText(c, rec.Mute && !bypass ? "output muted" : "sound passes", pal[9], rx, 180);
  ui::kitText(c, "step " + f1(1200.0 / n, "c"), pal[9], rx, 196);

  std::string top;
  if (fresh) top = spell(nm) + std::to_string(oct) + "  " + cents + "  " + f1(freqOf(K), "hz") + "  ";
  top += "a " + std::to_string(int(Aref)) + "  " + std::to_string(n) + " edo  " + (rec.View == 1 ? "needle" : "strobe");
  if (rec.Mute) top += "  muted";
  if (bypass) top += "  bypassed";
  ui::kitText(c, top, pal[5], 8, 16);

  if (hover && !drag) {
    const std::string z = zone(hx, hy);
    if (z == "ring") {
      d.tag(hx + 12, hy - 12, "drag to turn the ring: a " + std::to_string(int(Aref)) + "hz", pal[0]);
    } else if (z == "trace") {
      d.tag(hx - 220, hy - 12, "the last four seconds. wheel to smooth", pal[5]);
    } else if (z == "edo") {
      const int e = edoList[size_t(std::clamp(int(std::floor((hy - 20) / 16)), 0, 4))];
      d.tag(hx - 150, hy - 12, std::to_string(e) + " steps of " + f1(1200.0 / e, "c"), pal[1]);
    }
  }
  seen = {fresh, K, off, L, spell(nm) + std::to_string(oct), cents, hz, target, state, top};
}

void xt53Dev::press(double x, double y) {
  const std::string z = zone(x, y);
  if (z == "edo") {
    snap();
    setOne(1, 0.25 * std::clamp(std::floor((y - 20) / 16), 0.0, 4.0));
  } else if (z == "ring") {
    snap();
    // Keeps the starting angle and reference in cents, so moveDrag works from the start each time
    // and the rounding to whole hertz cannot add up.
    drag = dragT{"ring", std::atan2(y - 120, x - 120), 1200 * std::log2(A() / 440)};
  } else if (z == "view") {
    snap();
    rec.View = int64_t(std::clamp(std::floor((y - 120) / 16), 0.0, 1.0));
    apply();
  }
}

void xt53Dev::moveDrag(double x, double y) {
  if (!drag) return;
  // The difference is brought into half a turn either way, since atan2 jumps by a full turn at the
  // left of the ring.
  double dd = std::atan2(y - 120, x - 120) - drag->a0;
  while (dd > kPi) dd -= 2 * kPi;
  while (dd < -kPi) dd += 2 * kPi;
  // A full turn is 1200 cents: 15 degrees from 440 gives about 452.9, which setOne rounds to 453
  // hz.
  const double a = std::clamp(440 * std::exp2((dd / (2 * kPi) * 1200 + drag->v0) / 1200), 415.0, 466.0);
  setOne(0, (a - 415) / 51);
}

std::string xt53Dev::cursorAt(double x, double y) const {
  const std::string z = zone(x, y);
  return z == "edo" || z == "view" ? "pointer" : z == "ring" ? "grab" : "default";
}

void xt53Dev::wheel(double x, double y, double step) {
  snap();
  // One wheel step on the ring is 1 hz; anywhere else the wheel changes the smoothing.
  if (zone(x, y) == "ring") setOne(0, ps[0].V - step / 51);
  else setOne(2, ps[2].V - 0.02 * step);
}

void xt53Dev::dbl(double x, double y) {
  // Leaving before snap means a double click off the ring records nothing.
  if (zone(x, y) != "ring") return;
  snap();
  setOne(0, 25.0 / 51);
}

}  // namespace pitch
