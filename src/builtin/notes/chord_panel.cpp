// The chord panel: the wheel of pitch classes with the newest chord and the shape memory, a roll
// of the last six seconds of chords with the now column and its strum, the status line, tooltips,
// the randomiser and the idle demo that plays a phrase into the panel while nothing is played.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

#include "base/random.h"
#include "devices/keys.h"
#include "builtin/notes/notes.h"
#include "builtin/notes/shellnotes.h"
#include "devices/shell.h"
#include "ui/keep.h"
#include "ui/kit.h"
#include "ui/timers.h"

namespace notes {

namespace {

// Draws the state of a chord device and turns pointer gestures on it into edits of that device. A
// press picks a zone and stores the starting values, each move computes new values from those, and
// a release ends the drag or, for a plain click on the inner ring, toggles a note. Edits write to
// the shared xc4Dev, in its ps parameters or its S state, and call its apply(). Painting syncs the
// device and runs the idle phrase before it reads the event list, whose last entry is the newest
// chord.
constexpr double pi = std::numbers::pi;
constexpr double cx = 112, cy = 124, R = 78, R2 = 50, rx0 = 232, ry0 = 26;

// Times are in sixteenths. The entries join without a gap and fill the 64-step loop: the last
// starts at 54 and lasts 10.
struct demoNote {
  int step, note, len;
};
const demoNote demo[8] = {{0, 48, 8}, {8, 45, 8}, {16, 41, 8}, {24, 43, 8},
                          {32, 50, 8}, {40, 52, 8}, {48, 41, 6}, {54, 43, 10}};

int keyIndex(const std::string& name) {
  for (int i = 0; i < 9; i++)
    if (name == xc4KeyNames[i]) return i;
  return 0;
}
int mod12(int a) { return ((a % 12) + 12) % 12; }
// Twelve units make a full turn, from the top and clockwise as y grows downwards: c = 3 gives
// angle 0, the right-hand side. Fractions and values past 12 work too, which the glides rely on.
double ang(double c) { return c / 12 * 2 * pi - pi / 2; }
ui::pt onWheel(double c, double r) { return {cx + r * std::cos(ang(c)), cy + r * std::sin(ang(c))}; }
std::string strumText(double s) { return std::to_string(int(std::floor(160 * s * s + 0.5))) + "ms"; }

struct xc4View : devices::stageState {
  std::shared_ptr<xc4Dev> d;
  devices::fxShellP fr;
  devices::Host* host = nullptr;
  double H = 226;
  // Snapshot taken at the press. Moves are measured from it rather than from the last move, since
  // set() snaps to steps and small increments would be rounded away one by one.
  struct dragT {
    std::string mode;
    double sx = 0, sy = 0;
    bool moved = false;
    xc4S s0;
    double v0[4] = {};
    double a0 = 0;
  };
  std::optional<dragT> drag;
  int64_t demoStep = 0;
  double demoAcc = 0, lastFrame = 0;
  bool demoOn = false;
  ui::keptPart ringsKept;

  double nowX() const { return W - 96; }
  double rx1() const { return W - 16; }
  double ry1() const { return H - 12; }
  double yOf(double n) const { return ry1() - (n - 34) / 56 * (ry1() - ry0); }
  // The six seconds before now fill the width up to the now column. Older and future times are
  // pinned to the edges.
  double xOf(double t, double now) const {
    return std::clamp(nowX() - (now - t) * (nowX() - rx0) / 6, rx0, nowX());
  }

  // The setter of every change from the panel: clamped, snapped to the parameter's steps, applied.
  void set(size_t i, double x) {
    // Number of positions per parameter, with 0 for a continuous one. With nine positions 0.3
    // becomes floor(8 * 0.3 + 0.5) / 8 = 0.25.
    static const int steps[4] = {9, 9, 5, 0};
    static const double upper[4] = {1, 1, 1, 0.8};
    x = std::clamp(x, 0.0, upper[i]);
    if (steps[i] > 0) x = std::floor((steps[i] - 1) * x + 0.5) / (steps[i] - 1);
    d->ps[i].V = x;
    d->apply();
    shellTexts(*this);
  }
  void bypassed() { d->apply(); }

  void randomize() {
    auto& S = d->S;
    const int s = int(base::rndInt(9));
    d->ps[0].V = 0.125 * s;
    S.Mem = xc4Shapes[s].notes;
    // About two runs in five alter the stock shape, by adding a listed note it lacks or by
    // dropping one of at least three. The erase index starts at 1, so the first entry stays.
    if (base::rnd() < 0.4) {
      std::vector<int> cand;
      for (int c : {2, 5, 9, 10, 11})
        if (std::find(S.Mem.begin(), S.Mem.end(), c) == S.Mem.end()) cand.push_back(c);
      if (base::rnd() < 0.6 && !cand.empty())
        S.Mem.push_back(cand[size_t(base::rndInt(int64_t(cand.size())))]);
      else if (S.Mem.size() >= 3)
        S.Mem.erase(S.Mem.begin() + long(1 + base::rndInt(int64_t(S.Mem.size()) - 1)));
    }
    // Matched to the new shape value before apply(), where dbl() sets -1 instead, a value no shape
    // position has.
    d->lastShape = d->ps[0].V;
    static const char* const keys[11] = {"auto",   "auto",  "auto",   "major", "minor",   "dorian",
                                         "mixo",   "lydian", "phryg", "harm min", "free"};
    const std::string k = keys[base::rndInt(11)];
    d->ps[1].V = 0.125 * keyIndex(k);
    static const std::pair<const char*, int> roots[] = {{"major", 0}, {"minor", 9},  {"dorian", 2}, {"mixo", 7},
                                                       {"lydian", 5}, {"phryg", 4}, {"harm min", 9}};
    for (auto& [m, r] : roots)
      if (k == m) {
        S.Tonic = base::rnd() < 0.65 ? r : int(base::rndInt(12));
        break;
      }
    d->ps[2].V = 0.25 * double(base::rndInt(5));
    d->ps[3].V = 0.1 + 0.7 * base::rnd();
    S.Reg = 54 + int(base::rndInt(12));
    d->apply();
    shellTexts(*this);
  }

  double dist(double x, double y) const { return std::hypot(x - cx, y - cy); }
  // The ring tests can't take points from the roll: the outer ring ends at x = 112 + 96 = 208,
  // left of the roll's 232. The space between gives an empty string.
  std::string zone(double x, double y) const {
    const double r = dist(x, y);
    if (r > R - 14 && r <= R + 18) return "ring";
    if (r <= R - 14) return "mem";
    if (x >= rx0 && x < nowX()) return "roll";
    if (x >= nowX()) return "strum";
    return "";
  }

  void press(double x, double y) {
    const std::string z = zone(x, y);
    if (z.empty()) return;
    dragT g;
    g.mode = z;
    g.sx = x, g.sy = y;
    g.s0 = d->S;
    for (int i = 0; i < 4; i++) g.v0[i] = d->ps[size_t(i)].V;
    g.a0 = std::atan2(y - cy, x - cx);
    drag = g;
  }

  // Call only between press() and release(), while drag holds a value. Travel of up to 4 units
  // still counts as a click; once past that, moving back doesn't make it one again.
  void moveDrag(double x, double y) {
    dragT& g = *drag;
    // Travel is divided by the host's scale. The negated test also turns a NaN scale into 1, and
    // dy is positive upwards.
    double s = host->scale ? host->scale() : 1;
    if (!(s > 0)) s = 1;
    const double dx = (x - g.sx) / s, dy = (g.sy - y) / s;
    if (!g.moved && std::abs(dx) + std::abs(dy) <= 4) return;
    g.moved = true;
    auto& S = d->S;
    if (g.mode == "ring") {
      // atan2 jumps at the left side of the wheel, so the difference is brought back within half a
      // turn. From 3.0 to -3.0 the raw -6.0 becomes 0.28, which at pi / 6 per semitone rounds to
      // one step up.
      double diff = std::atan2(y - cy, x - cx) - g.a0;
      while (diff > pi) diff -= 2 * pi;
      while (diff < -pi) diff += 2 * pi;
      const int w = int(std::floor(0.5 + diff / (pi / 6)));
      // The branch follows the key position at the press, not the current one: set() below changes
      // the parameter, and reading it back would switch branches in mid-drag.
      const int k0 = std::clamp(int(std::floor(8 * std::clamp(g.v0[1], 0.0, 1.0) + 0.5)), 0, 8);
      if (k0 == 0) {
        S.Tonic = mod12(g.s0.Tonic + w);
        set(1, 0.125 * keyIndex("major"));
      } else if (k0 == 1) {
        S.Tonic = mod12(d->detTonic + w);
        set(1, 0.125 * keyIndex(d->detMode));
      } else {
        S.Tonic = mod12(g.s0.Tonic + w);
        d->apply();
      }
    } else if (g.mode == "roll") {
      set(2, g.v0[2] + dx / 320);
      S.Reg = std::clamp(int(std::floor(dy / ((ry1() - ry0) / 56) + g.s0.Reg + 0.5)), 50, 74);
    } else if (g.mode == "strum") {
      set(3, g.v0[3] + (dx + dy) / 240);
    } else if (g.mode == "mem") {
      set(0, g.v0[0] + dy / 160);
    }
  }

  // A press and release on the inner ring without a drag adds or removes that semitone.
  void release(double x, double y) {
    if (drag && drag->mode == "mem" && !drag->moved) {
      const int rpc = d->evs.empty() ? 0 : d->evs.back().rpc;
      int best = -1;
      // The nearest of the twelve positions within 14 units wins. Neighbours sit about 26 apart,
      // so the catch areas overlap slightly and the shrinking bd settles it.
      double bd = 14;
      for (int i = 0; i < 12; i++) {
        ui::pt p = onWheel(rpc + i, R2);
        const double q = std::hypot(x - p.x, y - p.y);
        if (q < bd) bd = q, best = i;
      }
      auto& M = d->S.Mem;
      // Skips both a miss, -1, and the root at 0, which can't be toggled. Removal needs more than
      // two stored notes, so at least two stay.
      if (best > 0) {
        auto it = std::find(M.begin(), M.end(), best);
        if (it == M.end()) {
          M.push_back(best);
          std::sort(M.begin(), M.end());
        } else if (M.size() > 2) {
          M.erase(it);
        }
        d->apply();
        shellTexts(*this);
      }
    }
    drag.reset();
  }

  // Taken over the wheel only; elsewhere the page scrolls.
  bool wheel(double x, double y, double step) {
    if (dist(x, y) > R + 18) return false;
    if (step != 0) set(1, d->ps[1].V + 0.125 * step);
    return true;
  }

  void dbl(double x, double y) {
    if (dist(x, y) >= R - 14) return;
    d->lastShape = -1;
    d->apply();
    shellTexts(*this);
  }

  std::string cursorAt(double x, double y) const {
    const std::string z = zone(x, y);
    if (z == "ring") return "grab";
    if (z == "mem") return "pointer";
    if (z == "roll") return "move";
    if (z == "strum") return "ew-resize";
    return "default";
  }

  // The phrase that animates an idle panel: fed to the chord step as unscheduled notes, so the
  // detector and the voicing hear it and nothing leaves the device.
  void idle(double dt) {
    const bool playing = host->playing && host->playing();
    // ui::now() is in milliseconds, lastAct in seconds. The phrase starts after four quiet seconds
    // and, as demoStep isn't reset, resumes where it broke off.
    demoOn = !playing && ui::now() / 1000 - d->lastAct > 4;
    if (!demoOn) return;
    demoAcc += dt;
    // Seconds per sixteenth, 0.125 at 120 bpm. tempoOf() returns a value above 0, which the loop
    // below needs to end.
    const double sd = 60 / tempoOf(*host) / 4;
    while (demoAcc >= sd) {
      demoAcc -= sd;
      for (auto& n : demo)
        if (n.step == demoStep % 64) d->chord(n.note, demoStep % 4 == 0, false, 12, 0.8, 0, sd * n.len, n.note);
      demoStep++;
    }
  }

  void paint(ui::Ctx& c0);
};

void xc4View::paint(ui::Ctx& c0) {
  ui::Ctx& c = fr->hero.begin(c0);
  if (fr->hero.w <= 0) return;
  W = fr->hero.w, H = fr->hero.h;
  devices::fxD k{c, W, H};
  const auto& pal = ui::pal;
  const double now = ui::now() / 1000;
  // Zero on the first frame and at most 0.1 s after a pause, so idle() doesn't catch up with a
  // burst of notes when painting resumes.
  const double dt = lastFrame != 0 ? std::min(0.1, now - lastFrame) : 0;
  lastFrame = now;
  d->sync();
  idle(dt);
  // Points into d->evs, so it is fetched after sync() and idle(), and nothing further down may
  // change that list.
  const xc4Ev* e = d->evs.empty() ? nullptr : &d->evs.back();
  const xc4K key = d->key();
  std::vector<int> scale;
  if (!key.free)
    for (int s : key.scale) scale.push_back(mod12(s + key.tonic));
  auto inScale = [&](int pc) { return std::find(scale.begin(), scale.end(), pc) != scale.end(); };

  const double b = e ? std::clamp((now - e->t) / 0.16, 0.0, 1.0) : 1;
  const int rpc = e ? e->rpc : 0;
  // The two rings stand until the key, the shape memory or the newest root changes: kept from
  // paint to paint while they do.
  uint64_t rings = ui::keyNum(ui::keyNum(ui::keyNum(ui::keyNum(0x786334726e6773ull, cx), cy), R), R2);
  for (const auto& col : pal) rings = ui::keyStr(rings, col);
  rings = ui::sigMix(ui::sigMix(ui::sigMix(ui::keyNum(rings, ui::uiKit.fontSize), key.free), uint64_t(key.tonic)), uint64_t(rpc));
  for (int pc : scale) rings = ui::sigMix(rings, uint64_t(pc));
  // The offset of 100 keeps memory notes apart from scale notes; without it scale 0, 4 with memory
  // 7 would give the same signature as scale 0, 4, 7 with none.
  for (int m : d->S.Mem) rings = ui::sigMix(rings, uint64_t(m) + 100);
  // All that the drawing below reads must be mixed into the signature above, or a change to it
  // would leave the old rings on screen.
  ui::keepPart(c, ringsKept, rings, [&] {
  // The outer ring of pitch classes.
  k.circ(cx, cy, R, pal[8], 1);
  for (int pc = 0; pc < 12; pc++) {
    ui::pt a = onWheel(pc, R - 4), b = onWheel(pc, R + 4), t = onWheel(pc, R + 13);
    k.line(a.x, a.y, b.x, b.y, inScale(pc) ? pal[1] : pal[8], inScale(pc) ? 2 : 1);
    ui::kitText(c, pcNames[pc], !key.free && pc == key.tonic ? pal[1] : pal[9], t.x, t.y + 4, "center");
  }
  // The inner ring: the shape memory around the newest root.
  std::vector<ui::pt> mem;
  for (int i = 0; i < 12; i++) {
    ui::pt p = onWheel(rpc + i, R2);
    if (std::find(d->S.Mem.begin(), d->S.Mem.end(), i) != d->S.Mem.end()) {
      k.dot(p.x, p.y, 3.5, pal[0]);
      mem.push_back(p);
    } else {
      k.circ(p.x, p.y, 2, pal[8], 1);
    }
  }
  if (mem.size() >= 2) {
    mem.push_back(mem.front());
    k.pts(mem, pal[0], 1);
  }
  });
  if (e) {
    // Joins a stored note to the pitch class the key bent it to. Notes left unbent, or since
    // removed from the memory, get no line.
    for (auto [m, u] : e->snaps)
      if (u != mod12(m) && std::find(d->S.Mem.begin(), d->S.Mem.end(), m) != d->S.Mem.end()) {
        ui::pt a = onWheel(rpc + m, R2 + 4), z = onWheel(rpc + u, R - 7);
        k.line(a.x, a.y, z.x, z.y, pal[1], 1);
      }
    std::vector<std::pair<double, ui::pt>> pts;
    for (size_t i = 0; i < e->v.size(); i++) {
      const double c0v = i < e->from.size() ? e->from[i] : e->v[i], c1 = e->v[i];
      const double shown = c0v + (c1 - c0v) * b, cls = std::fmod(std::fmod(shown, 12) + 12, 12);
      pts.push_back({cls, onWheel(cls, R)});
      if (b < 1 && c0v != c1) {
        std::vector<ui::pt> arc;
        // Uses the unwrapped pitch, so the trail follows the voice's real direction: 59 to 60
        // crosses the top instead of going back round.
        for (int j = 0; j < 13; j++) arc.push_back(onWheel(c0v + (shown - c0v) * j / 12, R + 1));
        k.pts(arc, pal[5], 2);
      }
    }
    // Ordered by angle, so the outline joins neighbours and doesn't cross itself.
    std::sort(pts.begin(), pts.end(), [](auto& a, auto& z) { return a.first < z.first; });
    if (pts.size() >= 2) {
      std::vector<ui::pt> o;
      for (auto& p : pts) o.push_back(p.second);
      o.push_back(o.front());
      k.pts(o, pal[9], 1);
    }
    const bool sounding = now < e->t + e->len;
    for (auto& p : pts) k.dot(p.second.x, p.second.y, 4, sounding ? pal[3] : pal[5]);
    const int rpc2 = d->evs.size() >= 2 ? d->evs[d->evs.size() - 2].rpc : rpc;
    // Takes the shorter way round, -6 to 5: from 11 to 1 it is mod12(-4) - 6 = 2, not -10.
    const double dd = mod12(rpc - rpc2 + 6) - 6;
    ui::pt nd = onWheel(rpc2 + dd * b, R2 - 10);
    k.line(cx, cy, nd.x, nd.y, pal[5], 1);
    ui::kitText(c, e->name, pal[6], cx, cy + 14, "center");
  }
  std::string kname = key.free ? "free" : key.name;
  if (auto at = kname.find("auto "); at != std::string::npos) kname.erase(at, 5);
  ui::kitText(c, kname, pal[1], cx, cy + 28, "center");

  // The roll.
  for (int n = 34; n <= 90; n++) {
    if (n % 12 == 0) {
      k.line(rx0, yOf(n), nowX(), yOf(n), pal[8], 1);
      ui::kitText(c, "c" + std::to_string(n / 12 - 1), pal[9], rx0 - 6, yOf(n) + 4, "right");
    } else if (inScale(n % 12)) {
      k.line(rx0, yOf(n), nowX(), yOf(n), pal[4], 1);
    }
  }
  const auto& evs = d->evs;
  for (size_t j = 0; j < evs.size(); j++) {
    const xc4Ev& v = evs[j];
    const bool newest = j + 1 == evs.size();
    // An older chord is cut off where the next one begins, even if its own length runs on.
    const double end = newest ? v.t + v.len : std::min(evs[j + 1].t, v.t + v.len);
    if (end < now - 6 || v.t > now) continue;
    const double x0 = xOf(v.t, now), xe = xOf(std::min(end, now), now);
    const bool live = newest && now < v.t + v.len;
    // Tests the unclamped position, because xOf() would pin the start of a long chord to the left
    // edge and its marker would be drawn there.
    const bool inside = nowX() - (now - v.t) * (nowX() - rx0) / 6 >= rx0;
    for (size_t i = 0; i < v.v.size(); i++) {
      // offs[0] belongs to the bass, so voice i is at i + 1; a missing offset counts as 0. The now
      // column below puts the bass first in its list and so uses the index as it is.
      const double off = i + 1 < v.offs.size() ? v.offs[i + 1] : 0;
      const double xs = xOf(v.t + off, now);
      const std::string col = live && now >= v.t + off ? pal[3] : pal[5];
      if (j > 0 && inside && i < v.from.size()) k.line(x0, yOf(v.from[i]), xs, yOf(v.v[i]), pal[9], 1);
      if (xe > xs) k.line(xs, yOf(v.v[i]), xe, yOf(v.v[i]), col, 2);
    }
    const double xb = xOf(v.t + (v.offs.empty() ? 0 : v.offs[0]), now);
    if (xe > xb) k.line(xb, yOf(double(v.bass)), xe, yOf(double(v.bass)), live ? pal[3] : pal[9], 1);
    if (inside) k.rr(x0 - 3.5, yOf(double(v.in)) - 3.5, 7, 7, 0, pal[9], "", 1);
  }
  k.line(nowX(), ry0, nowX(), ry1(), pal[8], 1);
  k.line(rx0 - 2, yOf(d->S.Reg), rx0 + 4, yOf(d->S.Reg), pal[2], 1);
  if (e) {
    std::vector<double> sent{double(e->bass)};
    for (int v : e->v) sent.push_back(v);
    for (size_t i = 0; i < sent.size(); i++) {
      const double off = i < e->offs.size() ? e->offs[i] : 0, x = nowX() + 8 + 1000 * off * 0.325;
      const bool on = now < e->t + e->len && now >= e->t + off;
      k.line(x, yOf(sent[i]), x + 10, yOf(sent[i]), on ? pal[3] : pal[9], 2);
    }
    if (!e->v.empty()) {
      const auto [lo, hi] = std::minmax_element(e->v.begin(), e->v.end());
      const double bx = rx1() - 4;
      k.line(bx, yOf(*hi), bx, yOf(*lo), pal[2], 1);
      k.line(bx - 4, yOf(*hi), bx, yOf(*hi), pal[2], 1);
      k.line(bx - 4, yOf(*lo), bx, yOf(*lo), pal[2], 1);
      ui::kitText(c, xc4nm(*hi), pal[9], rx1() - 10, yOf(*hi) - 5, "right");
    }
    ui::kitText(c, e->down ? "down" : "up", pal[3], nowX() + 8, ry1() + 2);
  }

  // The status line.
  std::string st = demoOn ? "silent demo  " : "";
  if (e) {
    st += "in " + xc4nm(double(e->in)) + " > " + e->name + " ";
    for (int v : e->v) st += " " + xc4nm(v);
    st += "  moved " + std::to_string(e->moved) + " st";
  } else {
    st += "waiting for notes";
  }
  const int sp = std::clamp(int(std::floor(4 * d->S.Spread + 0.5)), 0, 4);
  st += "  " + key.name + "  " + xc4SpreadNames[sp] + "  strum " + strumText(d->S.Strum);
  if (d->bypass) st += "  bypassed";
  ui::kitText(c, st, pal[5], 16, 16);

  // The bounds repeat those of zone() and must change with them.
  if (hover && !drag) {
    const double r = dist(hx, hy);
    if (r > R - 14 && r <= R + 18)
      k.tag(hx + 12, hy - 14, std::string("turn: tonic ") + (key.free ? "-" : pcNames[mod12(key.tonic)]), pal[1]);
    else if (r <= R - 14)
      k.tag(hx + 12, hy - 14, "click: add or remove a note  drag: presets", pal[0]);
    else if (hx >= rx0 && hx < nowX())
      k.tag(hx + 12, hy - 12, std::string(xc4SpreadNames[sp]) + "  home " + xc4nm(d->S.Reg) + "  drag", pal[2]);
    else if (hx >= nowX())
      k.tag(hx - 120, hy - 12, "strum " + strumText(d->S.Strum) + "  drag", pal[3]);
  }
}

}  // namespace

void xc4Panel(devices::Host& h, devices::Inst& in, std::shared_ptr<xc4Dev> d) {
  auto p = std::make_shared<xc4View>();
  p->d = std::move(d);
  p->host = &h;
  devices::fxShellCfg cf;
  cf.code = "xc-4";
  cf.label = "chord";
  cf.tips = {"shape: the stored chord, one key plays it. click the inner blue ring to add or remove notes, drag it up "
             "or down for presets",
             "key: free plays the shape on any note. auto finds the key from what comes in. a mode bends every chord "
             "into that scale. turn the green ring to change the tonic",
             "spread: close, drop 2, drop 3, drop 2+4 or wide voicing. drag the roll left or right. up or down moves "
             "the home register",
             "strum: time from the first voice to the last, down on the beat and up off it. drag the now column"};
  cf.widths = {112, 104, 120, 88};
  cf.bypTip = "bypass: play the notes straight";
  // p->fr isn't set in this function, so this call has to come before the line that reads
  // p->fr->stage.
  noteShell(h, in, p, cf);
  devices::stageEvents(p);
  devices::zoneXY(h, p->fr->stage.get(), "strum", "spread");
  // Draws nothing; the captured p keeps the view alive as long as the callback.
  in.draw = [p] {};
}

}  // namespace notes
