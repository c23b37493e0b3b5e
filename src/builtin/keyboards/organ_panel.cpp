// The tonewheel organ's stage: the frame step (clock, the panel's own rotor model until the
// processor runs, the glide, settle, the observation), the live diagram (motor, shafts and
// wheels, drawbars with their wires, the last note's contact traces, the percussion decay, the
// scanner, the preamp curve, the rotor cabinet), the hover tip, and the pointer (wheels sound,
// drawbars and controls drag, a click on the cabinet toggles the rotor). The stage paints in a
// logical canvas 512 units high, scaled to the stage's height. Main thread only.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "builtin/keyboards/keyboards.h"
#include "builtin/keyboards/stage_view.h"
#include "builtin/keyboards/texts.h"
#include "devices/frames.h"
#include "ui/kit.h"
#include "ui/timers.h"

namespace keyboards {

namespace {

constexpr double tau = 2 * std::numbers::pi;

const std::string& C(int i) { return ui::pal[size_t(i)]; }

// Floor, not truncation, so a negative phase wraps upward: frac(-0.25) is 0.75. The drum's phase
// counts down and relies on this.
double frac(double x) { return x - std::floor(x); }

// Driving and driven numbers of each shaft; their quotient scales the motor angle. The first shaft
// turns at 85/104, about 0.82 of the motor.
const int gear[12][2] = {{85, 104}, {71, 82}, {67, 73}, {105, 108}, {103, 100}, {84, 77},
                         {74, 64},  {98, 80}, {96, 74}, {88, 64},   {67, 46},   {108, 70}};
const char* const shaftNames[12] = {"c", "c#", "d", "d#", "e", "f", "f#", "g", "g#", "a", "a#", "b"};
// Any nonzero class gives the drawbar the C(9) colour; 1 and 2 are drawn alike.
const int barClass[9] = {1, 1, 0, 0, 2, 0, 2, 2, 0};

}  // namespace

// Searches from the back, so where regions overlap the one pushed last wins. Right and bottom
// edges are exclusive. Returns -1 when nothing is hit, also before the first paint has filled the
// list.
int xt9Dev::regionAt(double x, double y) const {
  for (size_t i = regs.size(); i-- > 0;) {
    const xt9Reg& r = regs[i];
    if (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h) return int(i);
  }
  return -1;
}

bool xt9Dev::moving() const { return ui::now() - heardAt < 250; }

void xt9Dev::frame() {
  const double T = ui::now() / 1000;
  // The first frame has no predecessor and steps by zero. The cap of 0.05 s keeps the rotors from
  // leaping after a long gap between frames.
  const double step = framed ? std::clamp(T - prevT, 0.0, 0.05) : 0;
  framed = true;
  prevT = T;
  // The motor, the wheels, the rotors and the scanner turn while the organ sounds (reports come
  // every 2048 frames; a quarter second without one, as when the output is suspended, counts as
  // silence): a silent organ draws the same frame again and lets the page rest.
  const bool mv = moving();
  // With dt at zero every factor 1 - exp(-dt / ...) below is zero too, so speeds and phases all
  // stand still.
  const double dt = mv ? step : 0;
  runT += dt;
  const double h = xt9HornHz(P), dd = xt9DrumHz(P);
  // An exponential approach, so the result does not depend on the frame rate. Speeding up, the
  // horn covers about 63% of the remaining gap in 0.7 s; slowing down takes 1.1 s for the same
  // share. The drum is several times slower both ways.
  loc.hs += (h - loc.hs) * (1 - std::exp(-dt / (h > loc.hs ? 0.7 : 1.1)));
  loc.ds += (dd - loc.ds) * (1 - std::exp(-dt / (dd > loc.ds ? 3.8 : 4.8)));
  loc.ah = frac(loc.ah + loc.hs * dt);
  // The minus sign turns the drum against the horn.
  loc.ad = frac(loc.ad - loc.ds * dt);
  loc.sc = frac(loc.sc + 6.86 * dt);
  stepMorph(ui::now());
  settle();
  // A processor that runs on over silence still turns its rotors and scanner and brings their
  // speeds to the registration's: the panel keeps what it last showed until the organ sounds.
  if (proc && (mv || !obs.live)) obs = proc->copyObs();
  // Until the processor has run a quantum (its first registration may have arrived already:
  // a context that is not running takes sends at once) the panel's own rotors stand in.
  if (obs.hs == 0 && obs.ds == 0 && !obs.live) {
    obs.ah = loc.ah, obs.ad = loc.ad, obs.hs = loc.hs, obs.ds = loc.ds, obs.sc = loc.sc;
  }
}

// Draws from the observation and the settings and rebuilds the hit regions and the list of painted
// texts each time. The same regions are pushed in the same order on every paint, so a hover index
// kept from an earlier frame still means the same region. The generator must come before the
// drawbars, whose wires read the wheel positions it stores, and the tip comes last to lie on top.
void xt9Dev::paintStage(ui::Ctx& c, double W, double H) {
  devices::fxD k{c, W, H};
  painted.clear();
  auto txt = [&](const std::string& s, const std::string& col, double x, double y, const char* align = "left") {
    ui::kitText(c, s, col, x, y, align);
    painted.push_back(s);
  };
  const xt9Obs& o = obs;
  const xt9P& p = P;
  // Running time, not wall time: it grows only while the organ sounds, so motor and wheels stop in
  // silence.
  const double T = runT;
  regs.clear();

  // header
  std::string dig;
  // Nine digits grouped two, four, three, as in "88 8000 000". The clamp keeps each setting to a
  // single character.
  for (size_t j = 0; j < 9; j++) {
    if (j == 2 || j == 6) dig += ' ';
    dig += char('0' + std::clamp(p.Db[j], 0, 8));
  }
  txt(style + "  " + dig + "  " + std::to_string(o.held) + " keys  " + xt9ScanNames[size_t(xt9ScanPos(p.Scan))] +
          "  horn " + fmt("%.1f", o.hs) + " hz",
      C(5), 16, 20);
  txt("91 tonewheels, 12 shafts", C(9), 16, 36);

  // the generator
  k.circF(32, 152, 13, C(5), C(7), 1);
  // The spokes make two thirds of a turn per second, a thirtieth of the labelled 1200 rpm, slow
  // enough to follow by eye.
  for (int s = 0; s < 3; s++) {
    const double a = 4.0 / 3 * std::numbers::pi * T + s * tau / 3;
    k.line(32, 152, 32 + 11 * std::cos(a), 152 + 11 * std::sin(a), C(5), 1);
  }
  txt("1200", C(8), 32, 180, "center");
  txt("rpm", C(8), 32, 192, "center");
  k.line(52, 50, 52, 237, C(8), 1);
  k.line(45, 152, 52, 152, C(8), 1);
  for (int s = 0; s < 12; s++) {
    const double y = 50 + 17 * s, r = double(gear[s][0]) / gear[s][1];
    const double G = 4 + 2 * r, u = 4.0 / 3 * std::numbers::pi * T * r;
    k.circ(52, y, 3, C(8), 1);
    k.circ(60, y, G, C(9), 1);
    k.line(60, y, 60 + G * std::cos(u), y + G * std::sin(u), C(9), 1);
    txt(shaftNames[s], C(9), 76, y + 4);
    txt(std::to_string(gear[s][0]) + "/" + std::to_string(gear[s][1]), C(8), 96, y + 4);
    k.line(132, y, 486, y, C(4), 1);
    for (int l = 0; l < 8; l++) {
      // Each column is one octave up from the last. The eighth column stops at wheel 90 (shaft 6,
      // column 7), which makes 91 wheels.
      const int w = s + 12 * l;
      if (w > 90) continue;
      const double x = 152 + 46 * l;
      // A sounding wheel takes precedence over a leaking one when the colour is picked.
      const bool on = o.A[size_t(w)] > 0.01, leak = o.lk[size_t(w)] > 0.0002;
      const std::string& col = on ? C(3) : leak ? C(5) : C(8);
      const double lw = on ? 1.5 : 1;
      k.circ(x, y, 7, col, lw);
      // The real count doubles per column from 2 to 256, as the labels underneath say; the drawing
      // stops at 16, reached in the fourth column.
      const int teeth = std::min(1 << (l + 1), 16);
      for (int m = 0; m < teeth; m++) {
        const double a = u + tau * m / teeth;
        k.line(x + 7 * std::cos(a), y + 7 * std::sin(a), x + 9 * std::cos(a), y + 9 * std::sin(a), col, lw);
      }
      k.line(x, y, x + 5 * std::cos(u), y + 5 * std::sin(u), col, lw);
      xt9Reg r;
      r.x = x - 9, r.y = y - 8, r.w = 18, r.h = 16, r.wheel = w, r.cursor = "pointer";
      regs.push_back(r);
      wheelAt[size_t(w)] = {x, y};
    }
  }
  for (int l = 0; l < 8; l++) txt(std::to_string(2 << l), C(8), 152 + 46 * l, 259, "center");
  txt("teeth", C(8), 494, 259);

  // drawbars
  txt("drawbars", C(9), 548, 36);
  const bool percOn = p.Perc >= 0.05, keysHeld = o.held >= 1;
  for (int b = 0; b < 9; b++) {
    const double x = 560 + 34 * b;
    const int pos = std::clamp(p.Db[size_t(b)], 0, 8);
    // Percussion silences the last drawbar: it is dimmed and gets no wire, but keeps its setting
    // and can still be dragged.
    const bool muted = b == 8 && percOn;
    txt(xt9Foot[size_t(b)], C(9), x, 52, "center");
    k.line(x, 60, x, 228, C(4), 1);
    for (int s = 1; s <= 8; s++) k.line(x - 8, 60 + 21 * s, x - 5, 60 + 21 * s, C(8), 1);
    std::string col = muted ? C(8) : barClass[b] ? C(9) : C(5);
    // Each stop is 21 units, so position 5 sits at 165. setBar inverts this mapping, and both must
    // change together.
    const double Y = 60 + 21 * pos;
    if (pos > 0) {
      k.line(x, 60, x, Y, col, 1.5);
      // Changed after the stem is drawn, so only the handle lights up while keys are held.
      if (keysHeld && !muted) col = C(3);
    }
    k.rr(x - 8, Y - 4, 16, 8, 2, col, C(7), 1);
    txt(std::to_string(pos), muted ? C(8) : C(5), x, 250, "center");
    xt9Reg r;
    // The region covers the whole slot rather than the handle, so a press anywhere along it moves
    // the bar there.
    r.x = x - 16, r.y = 56, r.w = 32, r.h = 180, r.db = b, r.cursor = "ns-resize";
    regs.push_back(r);
  }
  if (percOn) txt("1' off: perc", C(8), 832, 264, "center");
  if (keysHeld)
    for (int b = 0; b < 9; b++) {
      if (p.Db[size_t(b)] == 0 || (b == 8 && percOn)) continue;
      const auto& at = wheelAt[size_t(xt9Wheel(lastNote, size_t(b)))];
      k.line(at[0] + 8, at[1], 560 + 34 * b, 38 + 2 * (b % 2), C(8), 1);
    }
  k.line(16, 280, W - 16, 280, C(4), 1);

  // key contacts
  txt("key contacts, 9 busbars", C(9), 16, 296);
  // Replays the 5 ms of contact over half a second, a hundred times slower: 0.1 s after the note
  // rho is 0.2 and the traces reach 1 ms.
  const double age = (ui::now() - lastNoteAt) / 1000, rho = std::clamp(2 * age, 0.0, 1.0);
  const std::string& tc = age < 2 && keysHeld ? C(3) : C(9);
  for (size_t b = 0; b < 9; b++) {
    const double y = 314 + 12.0 * b;
    txt(xt9Foot[b], C(8), 16, y + 2);
    std::vector<ui::pt> tr{{52, y}};
    double lv = y;
    const xt9Bus& bus = lastContacts[b];
    for (size_t i = 0; i < bus.n; i++) {
      const double t = bus.t[i];
      // Stopping here relies on the contact times being in rising order.
      if (t > 5 * rho) break;
      const double x = 52 + 204 * t / 5;
      tr.push_back({x, lv});
      // Every entry flips the trace between open (y) and closed (y - 6), so an odd number of
      // entries leaves it closed.
      lv = lv == y ? y - 6 : y;
      tr.push_back({x, lv});
    }
    tr.push_back({52 + 204 * rho, lv});
    k.pts(tr, tc, 1);
  }
  k.line(52, 418, 256, 418, C(8), 1);
  txt("0", C(8), 52, 430, "center");
  txt("5 ms", C(8), 256, 430, "right");

  // percussion
  const double ptau = xt9PercTau(p);
  if (percOn) txt(std::string("perc ") + (p.Perc < 0.525 ? "2nd" : "3rd") + " " + fmt("%.2f", ptau) + " s", C(5), 16, 426);
  else txt("perc off", C(8), 16, 426);
  const std::string& pc = percOn && o.perc > 0.02 ? C(3) : C(9);
  std::vector<ui::pt> curve;
  // The width stands for 1.2 s. With a time constant of 0.4 s the right end has fallen to exp(-3),
  // about 2.4 units above the base line.
  for (int m = 0; m <= 60; m++)
    curve.push_back({52 + 204 * m / 60.0, percOn ? 488 - 48 * std::exp(-1.2 * (m / 60.0) / ptau) : 488});
  k.pts(curve, pc, 1);
  k.line(52, 488, 256, 488, C(8), 1);
  if (percOn) {
    // Solves the curve for time, so the dot sits where the current level lies on it: a level of
    // exp(-1) at 0.4 s gives e = 1/3, x = 120. The floor of 0.0001 keeps the logarithm finite at
    // level zero.
    const double e = std::clamp(std::log(std::max(0.0001, o.perc)) * ptau / -1.2, 0.0, 1.0);
    k.circF(52 + 204 * e, 488 - 48 * o.perc, 3, pc, C(7), 1.5);
  }
  {
    xt9Reg r;
    r.x = 16, r.y = 412, r.w = 240, r.h = 80, r.key = 3, r.axis = 'y', r.cursor = "ns-resize";
    regs.push_back(r);
  }

  // scanner
  txt("scanner", C(9), 276, 296);
  const int sp = xt9ScanPos(p.Scan);
  const double D = xt9Depth[size_t(sp)];
  const bool off = sp == 0;
  for (int n = 0; n <= 8; n++) {
    const double y = 316 + 18 * n;
    // Depth is measured in rows of the delay line; the 0.01 absorbs rounding at whole depths. The
    // test for off is needed because row 0 would otherwise always be lit.
    k.circF(420, y, 3, n <= D + 0.01 && !off ? C(0) : C(8), C(7), 1);
    if (n < 8)
      k.pts({{420, y + 3}, {423, y + 5}, {417, y + 8}, {423, y + 11}, {417, y + 14}, {420, y + 15}}, C(8), 1);
    txt(fmt("%.2f", 0.14 * n), C(8), 430, y + 4);
  }
  txt("ms", C(8), 430, 478);
  for (int i = 0; i < 16; i++) {
    // The half step places the contacts evenly on both sides of the top. The first eight fall on
    // the right half, facing the delay line, and only these get wires.
    const double a = -std::numbers::pi / 2 + (i + 0.5) * std::numbers::pi / 8;
    const double ca = std::cos(a), sa = std::sin(a);
    k.line(330 + 39 * ca, 392 + 39 * sa, 330 + 45 * ca, 392 + 45 * sa, C(9), 1);
    if (i < 8) k.line(330 + 42 * ca, 392 + 42 * sa, 416, 316 + 18 * (i + 1), C(4), 1);
  }
  k.circ(330, 392, 34, C(8), 1);
  const std::string& arm = off ? C(9) : C(0);
  const double aa = tau * o.sc - std::numbers::pi / 2;
  k.line(330, 392, 330 + 38 * std::cos(aa), 392 + 38 * std::sin(aa), arm, 1.5);
  k.circF(330, 392, 3, arm, C(7), 1);
  // The tap is counted in rows like the labels: a tap of 2 puts the marker at 352.
  if (!off) k.line(410, 316 + 18 * o.tap, 415, 316 + 18 * o.tap, C(0), 1.5);
  txt(std::string(xt9ScanNames[size_t(sp)]) + (sp >= 4 ? " chorus" : sp >= 1 ? " vibrato" : ""), arm, 276, 488);
  txt("6.9 hz", C(8), 330, 450, "center");
  {
    xt9Reg r;
    r.x = 276, r.y = 304, r.w = 196, r.h = 180, r.key = 0, r.axis = 'x', r.cursor = "ew-resize";
    regs.push_back(r);
  }

  // preamp
  txt("preamp", C(9), 496, 296);
  k.rr(500, 316, 112, 112, 2, C(4), "", 1);
  k.line(500, 372, 612, 372, C(4), 1);
  k.line(556, 316, 556, 428, C(4), 1);
  std::vector<ui::pt> pre;
  for (int i = 0; i <= 56; i++) {
    // The input runs from -0.5 to 0.5 over 57 points, so the middle one lands exactly on zero at x
    // = 556.
    const double u = (2.0 * i / 56 - 1) * 0.5;
    pre.push_back({500 + 112.0 * i / 56, 372 - 52 * std::clamp(2 * xt9Shaper(u, p.Drive), -1.0, 1.0)});
  }
  k.pts(pre, C(6), 1);
  // Held to the plotted input range, so the two dots stay on the curve: E = 0.25 puts them at x =
  // 528 and 584.
  const double E = std::clamp(1.41 * o.in, 0.0, 0.5);
  for (int s : {-1, 1})
    k.circF(500 + 56 * (1 + 2 * E * s), 372 - 52 * std::clamp(2 * xt9Shaper(E * s, p.Drive), -1.0, 1.0), 3,
            E > 0.005 && keysHeld ? C(3) : C(9), C(7), 1.5);
  txt("drive " + std::to_string(int64_t(std::floor(100 * p.Drive + 0.5))) + "%", C(6), 496, 448);
  txt("x" + fmt("%.1f", 1 + 14 * p.Drive), C(8), 496, 464);
  {
    xt9Reg r;
    r.x = 500, r.y = 316, r.w = 112, r.h = 152, r.key = 2, r.axis = 'y', r.cursor = "ns-resize";
    regs.push_back(r);
  }

  // the rotor cabinet
  txt("rotor", C(9), 636, 296);
  k.rr(636, 304, 214, 192, 8, C(4), "", 1);
  {
    const double hc = std::cos(tau * o.ah), hsn = std::sin(tau * o.ah);
    k.ell(743, 352, 78, 23, C(8), 1);
    // The arm's short end is 0.8 of the long one on the opposite side; the flatter vertical radii
    // give the tilted view.
    k.line(743 - 57.6 * hc, 352 - 16 * hsn, 743 + 72 * hc, 352 + 20 * hsn, C(1), 1.5);
    k.line(743 + 72 * hc - 0.556 * hsn, 352 + 20 * hsn - 6 * hc, 743 + 72 * hc + 0.556 * hsn, 352 + 20 * hsn + 6 * hc,
           C(1), 1.5);
    k.circF(743 - 57.6 * hc, 352 - 16 * hsn, 3, C(1), C(7), 1);
    k.rr(735, 346, 16, 12, 2, C(5), C(7), 1);
    const double ph = tau * o.ad;
    k.ell(743, 448, 66, 24, C(8), 1);
    k.ellArc(743, 448, 62, 21, ph, ph + std::numbers::pi, C(1), 1.5);
    k.line(743 + 62 * std::cos(ph), 448 + 21 * std::sin(ph), 743 - 62 * std::cos(ph), 448 - 21 * std::sin(ph), C(1), 1);
    k.circF(743, 448, 3, C(5), C(7), 1);
    for (auto [x, l] : {std::pair{646.0, "l"}, std::pair{840.0, "r"}}) {
      k.circF(x, 352, 3, C(5), C(7), 1);
      k.circF(x, 448, 3, C(5), C(7), 1);
      txt(l, C(9), x, 342, "center");
    }
    txt("horn " + fmt("%.2f", o.hs) + " hz", C(1), 644, 320);
    txt("drum " + fmt("%.2f", o.ds) + " hz", C(1), 644, 488);
    txt(p.Leslie > 0.55 ? "fast" : p.Leslie < 0.08 ? "brake" : "slow", C(9), 842, 320, "right");
    xt9Reg r;
    r.x = 636, r.y = 304, r.w = 214, r.h = 192, r.key = 1, r.axis = 'y', r.les = true, r.cursor = "pointer";
    regs.push_back(r);
  }

  // the hover tip
  if (!drag && hover >= 0 && size_t(hover) < regs.size()) {
    const xt9Reg& r = regs[size_t(hover)];
    std::string s = r.db >= 0 ? xt9BarText(size_t(r.db), p) : r.key >= 0 ? xt9Text(size_t(r.key), p) : "";
    if (!s.empty()) {
      const double w = ui::textW(s, c.Font);
      // The inner max keeps the upper bound from falling below the lower on a very narrow stage,
      // which std::clamp does not allow.
      const double x = std::clamp(px + 14, 4.0, std::max(4.0, W - (w + 12) - 4));
      const double y = std::clamp(py - 22, 4.0, std::max(4.0, H - 22));
      k.rr(x, y, w + 12, 18, 2, C(5), C(7), 1);
      txt(s, C(6), x + 6, y + 13);
    }
  }
}

// Rounds to the nearest stop: y = 170 gives 5. Moves within one stop leave the settings unmarked,
// so a drag reports only real changes.
void xt9Dev::setBar(int b, double y) {
  const int s = int(std::clamp(std::floor((y - 60) / 21 + 0.5), 0.0, 8.0));
  if (s != P.Db[size_t(b)]) {
    P.Db[size_t(b)] = s;
    dirty = true;
  }
}

void xt9Dev::pointerDown(double x, double y, int button) {
  if (button != 0) return;
  const int i = regionAt(x, y);
  if (i < 0) return;
  // With the capture, moves and the release still arrive when the pointer leaves the stage, so a
  // sounding wheel gets its release.
  if (sh && sh->stage) sh->stage->SetCapture();
  const xt9Reg r = regs[size_t(i)];
  xt9Drag g;
  g.x0 = x, g.y0 = y;
  if (r.wheel >= 0) {
    // The note number is kept in the drag because pointerUp must release the same note that was
    // pressed.
    g.wheel = r.wheel + 24;
    drag = g;
    press(g.wheel, 0.9);
    return;
  }
  if (r.db >= 0) {
    g.db = r.db;
    drag = g;
    setBar(r.db, y);
    return;
  }
  // Control drags are relative to this starting value, so pressing alone changes nothing.
  g.key = r.key, g.axis = r.axis, g.les = r.les, g.v0 = ctl(r.key);
  drag = g;
}

void xt9Dev::pointerMove(double x, double y) {
  px = x, py = y;
  if (!drag) {
    hover = regionAt(x, y);
    if (sh && sh->stage) sh->stage->Cursor = hover >= 0 ? regs[size_t(hover)].cursor : "default";
    return;
  }
  xt9Drag& g = *drag;
  if (g.db >= 0) {
    setBar(g.db, y);
    return;
  }
  // A wheel drag has no control to move; its note sounds until release.
  if (g.key < 0) return;
  const double s = scale ? scale() : 1, k = s > 0 ? s : 1;
  // Once past 3 units the flag stays set, even if the pointer returns. pointerUp uses it to tell a
  // click from a drag.
  if (std::fabs(x - g.x0) + std::fabs(y - g.y0) > 3) g.moved = true;
  if (!g.moved) return;
  // At scale 1 the full range is 180 units across or 160 up; y grows downward, hence the minus.
  ctl(g.key) = std::clamp(g.axis == 'x' ? g.v0 + (x - g.x0) / 180 / k : g.v0 - (y - g.y0) / 160 / k, 0.0, 1.0);
  dirty = true;
}

void xt9Dev::pointerUp() {
  if (!drag) return;
  // Copied because the reset destroys the stored drag.
  const xt9Drag g = *drag;
  drag.reset();
  if (g.wheel >= 0) release(g.wheel);
  if (g.les && !g.moved) {
    // Uses the same 0.55 limit as the label, so a click alternates between fast and slow and never
    // lands on brake.
    P.Leslie = P.Leslie > 0.55 ? 0.2 : 1;
    dirty = true;
  }
}

void xt9Dev::wheelStep(double x, double y, double step, bool& prevent) {
  const int i = regionAt(x, y);
  if (i < 0) return;
  // Set over any region, wheels included, even when the step is then ignored.
  prevent = true;
  if (step == 0 || !std::isfinite(step)) return;
  const xt9Reg& r = regs[size_t(i)];
  if (r.wheel >= 0) return;
  if (r.db >= 0) {
    // A positive step moves the handle down the stage, raising the setting, while for controls it
    // lowers the value.
    P.Db[size_t(r.db)] = int(std::trunc(std::clamp(P.Db[size_t(r.db)] + step, 0.0, 8.0)));
  } else if (r.key >= 0) {
    // Six whole steps cross the scanner's range, fifty the other controls'.
    const double dlt = r.key == 0 ? 1.0 / 6 : 0.02;
    ctl(r.key) = std::clamp(ctl(r.key) - step * dlt, 0.0, 1.0);
  }
  dirty = true;
}

void xt9Dev::buildPanel() {
  if (!sh) return;
  // The listeners hold only weak references, so the stage does not keep the device alive.
  std::weak_ptr<xt9Dev> W = self;
  layoutStage(*sh, W, [](xt9Dev& d, ui::Ctx& c, double w, double h) { d.paintStage(c, w, h); });
  ui::El* st = sh->stage.get();
  // Called only while the handler holds a locked pointer, which keeps the raw one valid.
  auto local = [st, W](const ui::Ev& e) { return stagePoint(*st, W.lock().get(), e); };
  st->Listen("pointerdown", [W, local](ui::Ev& e) {
    ui::safely([&] {
      if (auto d = W.lock()) {
        ui::pt q = local(e);
        d->pointerDown(q.x, q.y, e.Button);
      }
    });
  });
  st->Listen("pointermove", [W, local](ui::Ev& e) {
    ui::safely([&] {
      if (auto d = W.lock()) {
        ui::pt q = local(e);
        d->pointerMove(q.x, q.y);
      }
    });
  });
  auto up = [W](ui::Ev&) {
    ui::safely([&] {
      if (auto d = W.lock()) d->pointerUp();
    });
  };
  st->Listen("pointerup", up);
  st->Listen("pointercancel", up);
  // Clears the hover only; a drag in progress goes on until release or cancel.
  st->Listen("pointerleave", [W](ui::Ev&) {
    if (auto d = W.lock()) d->hover = -1;
  });
  st->Listen("wheel", [W, local](ui::Ev& e) {
    ui::safely([&] {
      auto d = W.lock();
      if (!d) return;
      ui::pt q = local(e);
      bool prevent = false;
      d->wheelStep(q.x, q.y, e.Step, prevent);
      if (prevent) e.Prevent();
    });
  });
}

}  // namespace keyboards
