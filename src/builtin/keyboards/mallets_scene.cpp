// The modal mallets' island scene: the painter with the hit regions every part registers (sky and
// sun, sea, island and palms, the model picker, chickens, ripples, the model's own drawing with its
// thirteen bar zones), the hit feedback and the stage's pointer handling.
//
// Sections: regions and pointer handling; hit feedback; drawing helpers; sky, sea, island, palms,
// picker; chickens and ripples; the model drawings; the scene painter.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/random.h"
#include "builtin/keyboards/kept.h"
#include "mallets.h"
#include "ui/kit.h"
#include "ui/timers.h"

namespace keyboards {

using P2 = std::array<double, 2>;
constexpr double pi = std::numbers::pi;

// ---- regions and pointer handling ----

int xiRank(const xiReg& r) {
  // Small targets outrank the large ones they stand on: a chicken beats the sand, a palm beats the
  // hill, and bars and model signs beat everything. The sea and anything unnamed here fall to 0.
  if (r.bar > 0 || r.inst > 0) return 5;
  if (r.chick > 0) return 4;
  if (r.key == "ring" || r.key == "sun" || r.tree) return 3;
  if (r.key == "wind") return 2;
  if (r.hill || r.sand) return 1;
  return 0;
}

int xiRegionAt(const std::vector<xiReg>& regs, double x, double y) {
  int best = -1, rank = -1;
  for (size_t i = 0; i < regs.size(); i++) {
    const xiReg& r = regs[i];
    // Edges are half open, so two boxes side by side do not both claim their common border.
    // Written as a negated test, it also rejects NaN coordinates.
    if (!(x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h)) continue;
    const int k = xiRank(r);
    // With >= a later region wins among equals, which matches the painting order: what was drawn
    // last lies on top. Any hit beats the starting rank of -1.
    if (k >= rank) best = int(i), rank = k;
  }
  return best;
}

namespace {
// Gives a pointer to the live setting, or nullptr for a region without a key. Press and wheel use
// that null to tell settings from other targets.
double* flatField(xiS& s, const std::string& k) {
  if (k == "mal") return &s.Mal;
  if (k == "ring") return &s.Ring;
  if (k == "sun") return &s.Sun;
  if (k == "wind") return &s.Wind;
  if (k == "spread") return &s.Spread;
  return nullptr;
}
}  // namespace

void xiDev::press(int button, double x, double y) {
  if (button != 0) return;
  const int i = xiRegionAt(regs, x, y);
  if (i < 0) return;
  // A copy, so nothing below depends on the list, which each painting clears and fills again.
  const xiReg r = regs[size_t(i)];
  if (r.inst > 0) {
    // The model changes before the strike, so the note is built from the new model and taken from
    // its base.
    st.Inst = r.inst - 1;
    dirty = true;
    strikeNow(model().base + 7, 0.85);
  } else if (r.bar > 0) {
    drag = {};
    // A sweep plays bars instead of moving a value. sweepK remembers the bar under the pointer, so
    // move() strikes only when another one is reached.
    drag.on = drag.sweep = true;
    drag.sweepK = r.bar;
    strikeNow(model().base + r.bar - 1, 0.9);
  } else if (r.chick == 0) {
    if (double* f = flatField(st, r.key)) {
      drag = {};
      // Regions that give no direction count as positive.
      drag.on = true, drag.key = r.key, drag.axis = r.axis, drag.sign = r.sign == 0 ? 1 : r.sign;
      drag.v0 = *f, drag.x0 = x, drag.y0 = y;
    } else if (r.hill && st.Trees < 5) {
      st.Trees++;
      dirty = true;
    } else if (r.sand && st.Chicks < 6) {
      st.Chicks++;
      // Undoes the painter's mapping, so the new chicken appears under the pointer: its path
      // starts 20 left of the island and is 40 wider than it. The limits are the ones at which a
      // walking chicken turns.
      chicks[size_t(st.Chicks - 1)].u = std::clamp((x - ix0 + 20) / (ix1 - ix0 + 40), 0.02, 0.98);
      dirty = true;
    }
  }
}

void xiDev::move(double x, double y) {
  px = x, py = y;
  if (drag.on && drag.sweep) {
    const int i = xiRegionAt(regs, x, y);
    // Gaps between bars leave sweepK alone, so slipping off a bar and back onto it does not strike
    // it twice.
    if (i >= 0 && regs[size_t(i)].bar > 0 && regs[size_t(i)].bar != drag.sweepK) {
      drag.sweepK = regs[size_t(i)].bar;
      strikeNow(model().base + drag.sweepK - 1, 0.75);
    }
    return;
  }
  if (drag.on) {
    const double f = drag.key == "ring" ? 300 : drag.key == "spread" ? 240 : 160;
    // The change is measured from where the press began, not from the last move, so overshooting
    // an end and coming back leaves no offset. Pulling the sun up by 40 adds 0.25, and pulling the
    // ring's left handle 60 to the left adds 0.2.
    const double ch = drag.axis == 'x' ? (x - drag.x0) * drag.sign / f : (y - drag.y0) / -160;
    if (double* v = flatField(st, drag.key)) *v = std::clamp(drag.v0 + ch, 0.0, 1.0);
    dirty = true;
    return;
  }
  // Reached only without a drag, so hover keeps its last value while one is running.
  hover = xiRegionAt(regs, x, y);
}

bool xiDev::wheel(double x, double y, double step) {
  const int i = xiRegionAt(regs, x, y);
  if (i < 0) return false;
  double* v = flatField(st, regs[size_t(i)].key);
  // False means that nothing was changed: no setting under the pointer, or a step that is zero or
  // not finite.
  if (!v || step == 0 || !std::isfinite(step)) return false;
  *v = std::clamp(*v - 0.02 * step, 0.0, 1.0);
  dirty = true;
  return true;
}

void xiDev::dblclick(double x, double y) {
  const int i = xiRegionAt(regs, x, y);
  if (i < 0) return;
  const xiReg& r = regs[size_t(i)];
  // One palm has to stay, while the chickens may go down to none.
  if (r.tree && st.Trees > 1) {
    st.Trees--;
    dirty = true;
  } else if (r.chick > 0 && st.Chicks >= 1) {
    const size_t k = size_t(r.chick - 1);
    xiChick c = chicks[k];
    c.hops.clear();
    // Moves the later chickens down one place and puts the removed one at the back, so the others
    // keep their position and gait. With four shown, removing the second leaves the first, third
    // and fourth visible, and the array keeps its size.
    for (size_t j = k; j + 1 < chicks.size(); j++) chicks[j] = chicks[j + 1];
    chicks.back() = c;
    st.Chicks--;
    dirty = true;
  }
}

// ---- hit feedback ----

bool xiDev::isLit(size_t k) const { return k < 13 && litAt[k] != 0 && ui::now() - litAt[k] < 140; }

void xiDev::showHit(double note, double vel) {
  if (gone) return;
  const double T = ui::now();
  const double p = std::round(note - model().base);
  // Tested before the casts below, as a value that is not finite has no integer form.
  if (!std::isfinite(p)) return;
  // Folds any note onto the thirteen bars. The second remainder handles notes below the base: 3
  // below gives -3, then 10, and 16 above gives 3. Taking fmod first keeps the value small enough
  // to cast.
  const size_t k = size_t(((int64_t(std::fmod(p, 13)) % 13) + 13) % 13);
  litAt[k] = T;
  // Uses the zones of the latest painting, so the ripple starts under the bar as it was last
  // drawn.
  const double x = zones[k].x + zones[k].w / 2;
  double fb = xiFeedback(st);
  // With no feedback the powers below would be zero for every chicken but the first; one half lets
  // the others hop too.
  if (fb == 0) fb = 0.5;
  const double e = xiEchoTime(tempo());
  for (int64_t i = 0; i < st.Chicks && i < 6; i++) {
    auto& h = chicks[size_t(i)].hops;
    // Chicken i hops at echo i: with an echo time of 0.3 s the third one starts 600 ms later, at
    // fb squared of the full height.
    h.push_back({T + 1000 * e * double(i), std::pow(fb, double(i))});
    // Fast playing could pile hops up, so only the newest eight are kept.
    if (h.size() > 8) h.erase(h.begin(), h.begin() + ptrdiff_t(h.size() - 8));
  }
  // The ripple carries its own decay and model, so changing the instrument does not alter rings
  // already spreading.
  ripples.push_back({x, T, vel, model().ring * xiRingFactor(st), st.Inst});
  if (ripples.size() > xiRippleMax) ripples.erase(ripples.begin());
  // Notes beyond the thirteen keys still light a folded bar but press no key.
  if (p >= 0 && p <= 12 && keys) {
    const size_t j = size_t(p);
    keys->dn[j] = true;
    std::weak_ptr<xiDev> W = self;
    ui::setTimeout([W, j] {
      if (auto d = W.lock())
        if (d->keys) d->keys->dn[j] = false;
    }, 120);
  }
}

double xiDev::hillY(double x) const {
  // Until the island has been painted there are no 61 points to read, and the shore line stands
  // in.
  if (hill.size() < 61) return shore;
  const double u = std::clamp((x - ix0) / (ix1 - ix0), 0.0, 1.0);
  // Capping the segment at 59 lets u = 1 read as the end of the last segment (f = 1), so hill[i +
  // 1] stays inside the array.
  const double e = std::min(59.0, std::floor(60 * u)), f = 60 * u - e;
  const size_t i = size_t(e);
  return hill[i][1] + f * (hill[i + 1][1] - hill[i][1]);
}

// Returns 63 points with x ascending: a foot 30 outside each end and 61 along the curve. At W =
// 864 the curve is 211.4 wide for ring 0 and 604 for ring 1.
std::vector<std::array<double, 2>> xiIslandOutline(double W, double shore, double ring) {
  const double d = (W - 260) * (0.35 + 0.65 * ring), h = (shore - 150) * (0.6 + 0.4 * ring);
  const double x0 = W / 2 - d / 2, x1 = W / 2 + d / 2;
  std::vector<std::array<double, 2>> o = {{x0 - 30, shore + 4}};
  for (int i = 0; i <= 60; i++) {
    const double u = i / 60.0;
    // The small wobble is scaled by the same arch, so it vanishes at both ends, where the curve
    // meets the height shore - 14.
    o.push_back({x0 + d * u, shore - 14 - h * std::pow(std::sin(pi * u), 1.5) - 4 * std::sin(11 * u) * std::sin(pi * u)});
  }
  o.push_back({x1 + 30, shore + 4});
  return o;
}

// Tells whether the outline covers the span xa..xb from y downwards. It answers false in doubt: a
// span reaching past the ends, a reversed one or a NaN means the sea is drawn.
bool xiHides(const std::vector<std::array<double, 2>>& o, double xa, double xb, double y) {
  if (o.size() < 2 || xa < o.front()[0] || xb > o.back()[0] || !(xa <= xb)) return false;
  // The outline is straight between its points: its lowest stretch over xa..xb lies at an end of
  // the span or at a point inside it.
  auto at = [&](double x) {
    // The binary search depends on the points being sorted by x.
    const auto it = std::lower_bound(o.begin(), o.end(), x, [](const std::array<double, 2>& p, double v) { return p[0] < v; });
    if (it == o.begin()) return (*it)[1];
    if (it == o.end()) return o.back()[1];
    const auto& b = *it;
    const auto& a = *(it - 1);
    return b[0] == a[0] ? std::max(a[1], b[1]) : a[1] + (x - a[0]) / (b[0] - a[0]) * (b[1] - a[1]);
  };
  // The y axis points down, so the lowest place on the outline is the largest y.
  double low = std::max(at(xa), at(xb));
  for (const auto& p : o)
    if (p[0] > xa && p[0] < xb) low = std::max(low, p[1]);
  // Two units of margin, so a wave is left out only when it lies clearly under the edge.
  return low <= y - 2;
}

// ---- drawing helpers ----

namespace {

const std::string& pl(int i) { return ui::pal[size_t(i)]; }

void line(ui::Ctx& c, const std::vector<P2>& p, const std::string& col, double w) {
  // Fewer than two points draw nothing. The sea rows rely on this when a run has just been
  // emptied.
  if (p.size() < 2 || col.empty()) return;
  c.BeginPath();
  c.MoveTo(p[0][0], p[0][1]);
  for (size_t i = 1; i < p.size(); i++) c.LineTo(p[i][0], p[i][1]);
  c.StrokeStyle = col;
  c.LineWidth = w;
  c.LineCap = "round";
  c.LineJoin = "round";
  c.Stroke();
}

void shape(ui::Ctx& c, const std::vector<P2>& p, const std::string& stroke, const std::string& fill, double w) {
  // An empty fill or stroke string skips that half, so callers can ask for an outline or an area
  // alone.
  if (p.size() < 3) return;
  if (!fill.empty()) {
    std::vector<ui::pt> q;
    for (auto& a : p) q.push_back({float(a[0]), float(a[1])});
    const ui::rgba f = ui::parseColor(fill);
    c.fillPoly(q, f.r, f.g, f.b, f.a);
  }
  if (!stroke.empty()) {
    c.BeginPath();
    c.MoveTo(p[0][0], p[0][1]);
    for (size_t i = 1; i < p.size(); i++) c.LineTo(p[i][0], p[i][1]);
    c.ClosePath();
    c.StrokeStyle = stroke;
    c.LineWidth = w;
    c.LineJoin = "round";
    c.Stroke();
  }
}

std::vector<P2> arc(int n, double cx, double cy, double rx, double ry, double a0, double a1) {
  std::vector<P2> p;
  for (int k = 0; k <= n; k++) {
    // Both ends are included, so n steps give n + 1 points.
    const double a = a0 + k * (a1 - a0) / n;
    p.push_back({cx + rx * std::cos(a), cy + ry * std::sin(a)});
  }
  return p;
}

void ellipse(ui::Ctx& c, const std::string& stroke, const std::string& fill, double cx, double cy, double rx, double ry,
             double w) {
  auto p = arc(36, cx, cy, std::max(0.1, rx), std::max(0.1, ry), 0, 2 * pi);
  // After a full turn the last point repeats the first, and shape() closes the path itself.
  p.pop_back();
  shape(c, p, stroke, fill, w);
}

void circle(ui::Ctx& c, const std::string& stroke, const std::string& fill, double x, double y, double r, double w) {
  if (!fill.empty()) c.circleFill(fill, x, y, r);
  if (!stroke.empty()) c.circleStroke(stroke, x, y, r, w);
}

void boxAt(ui::Ctx& c, const std::string& stroke, const std::string& fill, double x, double y, double w, double h,
           double r) {
  c.box(fill, stroke, x, y, std::max(1.0, w), std::max(1.0, h), r);
}

void rect(ui::Ctx& c, const std::string& col, double x, double y, double w, double h) {
  c.FillStyle = col;
  c.FillRect(x, y, w, h);
}

std::string ratioText(double r) {
  char b[32];
  // Two decimals, then trailing zeros and a bare point are removed: 2 prints as "2", 10.5 as
  // "10.5" and 2.76 stays. The point stops the loop, so the zeros of 100 survive.
  std::snprintf(b, sizeof b, "%.2f", r);
  std::string s = b;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

}  // namespace

// ---- the scene painter ----

void xiDev::paintStage(ui::Ctx& c) {
  // Pointer handlers measure against what the last painting stored. A stage without size returns
  // here and leaves the old regions in place.
  W = cv->R.W, H = cv->R.H;
  if (W <= 0 || H <= 0) return;
  // The picture of the record as it sounds: a loaded float out of 0..1 drawn as it stood would
  // put the sun and the sea off the stage, or make counts of stars and streaks past any bound.
  const xiS st = xiHeld(this->st);
  const double T = ui::now(), t = T / 1000;
  // The hovered region belongs to the painting before: read before this one refills the list.
  // (Read during the refill, a sign never found itself hovered and never lit.)
  const int hovInst = hover >= 0 && size_t(hover) < regs.size() ? regs[size_t(hover)].inst : 0;
  regs.clear();
  horizon = 0.45 * H, shore = 0.62 * H;
  // The chickens' time step is zero on the first painting and at most 0.05 s later, so they do not
  // leap ahead after a pause.
  const double dt = prevT < 0 ? 0 : std::clamp(t - prevT, 0.0, 0.05);
  prevT = t;
  const xiModel& M = model();

  // Over silence the stars and the sun, the sun's glitter and the island, the model picker, the
  // model's drawing (unless a bar is lit or it is the vibes, whose fans turn) and the captions
  // stand: each is kept while what it shows is the same, with the regions it registers. The
  // clouds, the streaks, the seas, the palms, the chickens and the ripples move on the clock
  // (without wind only the seas and the chickens).
  const uint64_t look = lookKey(ui::keyNum(ui::keyNum(0x78692d36697366ull, W), H));
  // sky: stars, the sun, clouds and wind streaks
  keepListed(c, kept[0].part, ui::keyNum(look, st.Sun), regs, kept[0].regs, [&] {
    // 46 stars at sun 0, 23 at 0.5 and none at 1. Their places come from the index alone, so they
    // stay put from one painting to the next.
    const int n = int(std::lround(46 * (1 - st.Sun)));
    for (int i = 0; i < n; i++) {
      const double x = std::fmod(197.0 * i, W), y = 12 + std::fmod(89.0 * i, std::max(1.0, horizon - 70));
      rect(c, i % 4 == 0 ? pl(5) : pl(9), x, y, i % 5 == 0 ? 2 : 1, i % 5 == 0 ? 2 : 1);
    }
    sunX = W - 90 - 120 * st.Sun;
    // Near the horizon at 0 (30 above it), and 20 below the top of the stage at 1, while the
    // radius grows from 15 to 24.
    const double sunY = (horizon - 30) - st.Sun * (horizon - 50), R = 15 + 9 * st.Sun;
    for (int k = 0; k < 12; k++) {
      const double a = k * pi / 6;
      line(c, {{sunX + (R + 5) * std::cos(a), sunY + (R + 5) * std::sin(a)},
               {sunX + (R + 5 + 14 * st.Sun) * std::cos(a), sunY + (R + 5 + 14 * st.Sun) * std::sin(a)}},
           pl(6), 1);
    }
    circle(c, pl(6), pl(7), sunX, sunY, R, 1.5);
    regs.push_back({sunX - 44, sunY - 44, 88, 88, "sun", 'y', 0, 0, 0, 0, false, false, false, "ns-resize"});
  });
  // Worked out again because the block above does not run when its picture is reused, and the
  // glitter on the sea needs this position.
  sunX = W - 90 - 120 * st.Sun;
  {
    // Calm, the clouds stand where they are, and a calm sky stands still above the rolling sea;
    // any wind sets them drifting, from 6 units a second.
    const double drift = st.Wind > 0 ? 6 + 70 * st.Wind : 0;
    for (int k = 0; k < 3; k++) {
      const double v = 1 - 0.18 * k;
      // Wraps over a width 220 greater than the stage and starts 110 to its left, so a cloud
      // leaves and comes back out of sight.
      const double cx = std::fmod(t * drift * (1 + 0.3 * k) + 330 * k, 220 + W) - 110, cy = 40 + 30.0 * k;
      std::vector<P2> o = {{cx - 50 * v, cy}};
      for (auto& seg : {arc(8, cx - 26 * v, cy - 2, 16 * v, 16 * v, pi, 1.8 * pi), arc(8, cx + 2 * v, cy - 8, 20 * v, 20 * v, 1.15 * pi, 1.95 * pi),
                        arc(8, cx + 30 * v, cy - 2, 14 * v, 14 * v, 1.2 * pi, 2 * pi)})
        o.insert(o.end(), seg.begin(), seg.end());
      shape(c, o, pl(5), pl(7), 1);
      regs.push_back({cx - 56 * v, cy - 32 * v, 104 * v, 36 * v, "wind", 'x', 1, 0, 0, 0, false, false, false, "ew-resize"});
    }
    // A wind of 0.5 gives five streaks; anything under 0.05 rounds to none.
    const int streaks = int(std::lround(10 * st.Wind));
    for (int j = 0; j < streaks; j++) {
      const double sx = std::fmod(t * (60 + 260 * st.Wind) + 173.0 * j, 80 + W), sy = std::fmod(53.0 * j, std::max(1.0, horizon - 60));
      line(c, {{sx - 40, sy + 30}, {sx - 30 + 22 * st.Wind, sy + 30}}, pl(1), 1);
    }
  }
  line(c, {{0, horizon}, {W, horizon}}, pl(8), 1);
  // The island's opaque fill, painted over the back sea, hides the rows' middle stretches: a
  // point whose neighbourhood (wider than a step of the row, its caps and a foam dash) lies
  // under the outline from the row's highest reach down is left out, and a run of the row ends
  // on the first such point, inside the hidden part.
  const std::vector<P2> cover = hideSea && ui::parseColor(pl(7)).a >= 1 ? xiIslandOutline(W, shore, st.Ring) : std::vector<P2>{};
  auto sea = [&](int n, bool front, double top, double bottom) {
    // More Mal makes waves taller, shorter and faster: from 0 to 1 the length falls from 120 to
    // 50, and the front rows' height grows from 1.4 to 11.2.
    const double A = (1 + 7 * st.Mal) * (front ? 1.4 : 0.7), L = 120 - 70 * st.Mal, phi = 2 * pi * (0.3 + 1.4 * st.Mal) * t;
    for (int i = 0; i < n; i++) {
      // The back rows grow towards the viewer: with four of them s is 0.25, 0.5, 0.75 and 1. The
      // front rows all use 1.
      const double y = top + (i + 0.5) / n * (bottom - top), s = front ? 1 : double(i + 1) / n, lam = L * (0.6 + 0.4 * s);
      // The highest point the row can reach: the sine's top, the extra peak above Mal 0.5, and 6
      // more for the foam dashes.
      const double reach = y - A * s - std::max(0.0, s * 10 * (st.Mal - 0.5)) - 6;
      auto hidden = [&](double x) { return !front && !cover.empty() && xiHides(cover, x - 8, x + 8, reach); };
      auto at = [&](double x) {
        const double th = x / lam - phi / 4 + 1.9 * i;
        double off = A * s * std::sin(th);
        // The sixth power is near zero except around the top, so only the crests are sharpened and
        // the troughs stay round.
        if (st.Mal > 0.5) off -= s * 10 * (st.Mal - 0.5) * std::pow(std::max(0.0, std::sin(th)), 6);
        return P2{x, y + off};
      };
      std::vector<P2> p;
      bool was = false;
      for (double x = 0; x <= W; x += 5) {
        const bool hid = hidden(x);
        if (hid && was) continue;
        if (was) p.push_back(at(x - 5));  // the run comes out of the hidden part
        p.push_back(at(x));
        if (hid) {
          line(c, p, i % 2 == 0 ? pl(8) : pl(5), 1);
          p.clear();
        }
        was = hid;
      }
      line(c, p, i % 2 == 0 ? pl(8) : pl(5), 1);
      if (st.Mal > 0.55) {
        const double yc = y - A * s;
        // Foam is tried at even distances and drawn only near a crest, where the sine exceeds 0.8.
        for (double x = std::fmod(37.0 * i, 60); x < W; x += 60 + 9 * i)
          if (std::sin(x / lam - phi / 4 + 1.9 * i) > 0.8 && !hidden(x)) line(c, {{x - 4, yc - 3}, {x + 4, yc - 4}}, pl(6), 1);
      }
    }
  };
  sea(4, false, horizon, shore - 20);
  const bool isle = keepListed(c, kept[1].part, ui::keyNum(ui::keyNum(look, st.Sun), st.Ring), regs, kept[1].regs, [&] {
  {
    const int n = int(std::lround(2 + 8 * st.Sun));
    for (int i = 0; i < n; i++) {
      const double len = (0.4 + st.Sun) * (24 - 1.6 * i), y = horizon + 6 + i * (shore - horizon - 38) / n;
      line(c, {{sunX - len / 2, y}, {sunX + len / 2, y}}, pl(6), 1);
    }
  }
  // island
  {
    const double d = (W - 260) * (0.35 + 0.65 * st.Ring), h = (shore - 150) * (0.6 + 0.4 * st.Ring);
    ix0 = W / 2 - d / 2, ix1 = W / 2 + d / 2;
    const std::vector<P2> o = xiIslandOutline(W, shore, st.Ring);
    // Drops the two feet, which leaves the 61 points hillY() expects.
    hill.assign(o.begin() + 1, o.end() - 1);
    shape(c, o, pl(5), pl(7), 1.5);
    for (int i = 0; i < 50; i++) rect(c, pl(9), ix0 - 20 + std::fmod(61.0 * i, d + 40), shore - 3, 1, 1);
    // The sign points outwards on each side, so pulling either handle away from the island raises
    // ring.
    for (double sgn : {-1.0, 1.0}) {
      const double x = sgn < 0 ? ix0 - 30 : ix1 + 30;
      circle(c, pl(0), pl(7), x, shore + 4, 4.5, 1.5);
      regs.push_back({x - 12, shore - 8, 24, 24, "ring", 'x', sgn, 0, 0, 0, false, false, false, "ew-resize"});
    }
    xiReg hr{ix0 + 10, shore - 14 - h, d - 20, h - 4};
    hr.hill = true, hr.cursor = "copy";
    regs.push_back(hr);
  }
  });
  // True means that the block ran and set the geometry; otherwise it is taken from keptGeom.
  // Palms, chickens and the pointer code all read these fields, so they have to agree with the
  // picture shown.
  if (isle)
    keptGeom.x0 = ix0, keptGeom.x1 = ix1, keptGeom.hill = hill;
  else
    ix0 = keptGeom.x0, ix1 = keptGeom.x1, hill = keptGeom.hill;
  // palms
  {
    const double rate = xiTremRate(st), depth = xiTremDepth(st), span = (ix1 - ix0) * (0.12 + 0.7 * st.Spread);
    for (int64_t i = 0; i < st.Trees; i++) {
      // Offsets run from -0.5 to 0.5: three palms stand at -0.5, 0 and 0.5. A lone palm is put in
      // the middle, which also avoids dividing by zero.
      const double g = st.Trees == 1 ? 0 : double(i) / double(st.Trees - 1) - 0.5;
      const double bx = (ix0 + ix1) / 2 + g * span, by = hillY(bx);
      // The palms sway at the tremolo's own rate and depth, each shifted in phase, with a steady
      // lean that grows with the wind.
      const double sw = 30 * depth * std::sin(2 * pi * t * rate + 1.3 * double(i)) + 10 * st.Wind;
      // Uneven but fixed heights: the five palms are 62, 78, 94, 70 and 86 tall.
      const double L = 62 + 8.0 * double((37 * i) % 5);
      const double lean = (1.4 * g + (i % 2 ? 0.15 : -0.15)) * L * 0.3;
      std::vector<P2> trunk;
      for (int j = 0; j <= 12; j++) {
        const double f = j / 12.0;
        // The square keeps the foot planted and gives the crown the whole displacement; halfway up
        // only a quarter of it shows.
        trunk.push_back({bx + (lean + sw) * f * f, by + 6 - f * L});
      }
      line(c, trunk, pl(5), 1.5);
      for (int j = 1; j <= 11; j += 2) line(c, {{trunk[size_t(j)][0] - 3, trunk[size_t(j)][1]}, {trunk[size_t(j)][0] + 3, trunk[size_t(j)][1] - 1}}, pl(9), 1);
      const double cx = trunk.back()[0], cy = trunk.back()[1];
      for (int l = 0; l < 6; l++) {
        const double a = -pi + l * pi / 5 + 0.012 * sw, K = l % 2 ? 36 : 28;
        std::vector<P2> fr;
        for (int m = 0; m <= 8; m++) {
          const double f = m / 8.0;
          fr.push_back({cx + f * K * std::cos(a) + f * 0.3 * sw, cy + 0.5 * K * f * std::sin(a) + 14 * f * f});
        }
        line(c, fr, pl(1), 1.5);
        for (int m : {2, 4, 6}) line(c, {fr[size_t(m)], {fr[size_t(m)][0] + 5 * std::cos(a + 1), fr[size_t(m)][1] + 5}}, pl(1), 1);
      }
      circle(c, pl(5), pl(7), cx - 3, cy + 6, 2.5, 1);
      circle(c, pl(5), pl(7), cx + 4, cy + 7, 2.5, 1);
      // Palms left of the middle get a negative sign, so dragging a palm outwards widens the
      // spread on either side.
      xiReg r{cx - 34, cy - 16, 68, L + 16, "spread", 'x', g < 0 ? -1.0 : 1.0};
      r.tree = true, r.cursor = "ew-resize";
      regs.push_back(r);
    }
  }
  // the model picker
  keepListed(c, kept[2].part, ui::sigMix(ui::sigMix(ui::keyNum(look, ix0), uint64_t(st.Inst)), uint64_t(hovInst)), regs,
             kept[2].regs, [&] {
    const double sx = std::max(96.0, ix0 + 20), sy = shore - 128;
    line(c, {{sx, sy}, {sx, shore}}, pl(5), 1.5);
    const auto& models = xiModels();
    for (int i = 0; i < 12; i++) {
      // Six signs on each side of the post, 19 apart. Model 7, counted from 0, stands on the right
      // in the second row.
      const double y = sy + 6 + 19 * (i % 6), x = i < 6 ? sx - 76 : sx + 2;
      std::vector<P2> o = i < 6 ? std::vector<P2>{{x + 74, y}, {x + 7, y}, {x, y + 7}, {x + 7, y + 14}, {x + 74, y + 14}}
                                : std::vector<P2>{{x, y}, {x + 67, y}, {x + 74, y + 7}, {x + 67, y + 14}, {x, y + 14}};
      const bool hov = hovInst == i + 1;
      std::string out = pl(8), tx = pl(5);
      if (hov) out = pl(5), tx = pl(6);
      // Comes after the hover colours, so the chosen model looks the same whether hovered or not.
      if (i == st.Inst) out = tx = pl(6);
      shape(c, o, out, pl(7), 1);
      ui::kitText(c, models[size_t(i)].name, tx, x + 37, y + 11, "center");
      xiReg r{x, y, 74, 14};
      r.inst = i + 1, r.cursor = "pointer";
      regs.push_back(r);
    }
  });
  // chickens
  {
    const double bx0 = ix0 - 20, bx1 = ix1 + 20, gy = shore + 2;
    for (int64_t i = 0; i < st.Chicks && i < 6; i++) {
      xiChick& k = chicks[size_t(i)];
      k.tm -= dt;
      if (k.tm <= 0) {
        const double u = base::rnd();
        // When its timer runs out a chicken walks with probability 0.45, pecks with 0.35 or stands
        // with 0.2. It keeps that up for 0.6 to 2.8 s.
        k.st = u < 0.45 ? 0 : u < 0.8 ? 1 : 2;
        if (base::rnd() < 0.3) k.dir = -k.dir;
        k.tm = 0.6 + 2.2 * base::rnd();
      }
      // Walking covers 0.035 of the path each second, about 29 s from end to end.
      if (k.st == 0) k.u += dt * k.dir * 0.035, k.ph += 9 * dt;
      if (k.u < 0.02) k.u = 0.02, k.dir = 1;
      if (k.u > 0.98) k.u = 0.98, k.dir = -1;
      const double X = bx0 + k.u * (bx1 - bx0);
      k.x = X;
      // Hops dated ahead have a negative age and stay in the list until their echo comes. Finished
      // ones are dropped after 400 ms, later than the 320 ms a hop lasts.
      std::erase_if(k.hops, [T](const std::array<double, 2>& h) { return T - h[0] >= 400; });
      double lift = 0;
      for (auto& h : k.hops) {
        const double a = (T - h[0]) / 320;
        // Overlapping hops do not add up; the highest one counts. The full height goes from 4 to
        // 22 with Mal.
        if (a > 0 && a < 1) lift = std::max(lift, std::sin(pi * a) * (4 + 18 * st.Mal) * h[1]);
      }
      const double w = k.st == 0 ? 3 * std::sin(k.ph) : 0, p = k.st == 1 ? std::max(0.0, std::sin(9 * t + double(i))) : 0;
      const double Y = gy - 12 - lift, fy = gy - lift, dir = k.dir;
      line(c, {{X - 2, Y + 6}, {X - 2 - w, fy}}, pl(5), 1);
      line(c, {{X + 2, Y + 6}, {X + 2 + w, fy}}, pl(5), 1);
      line(c, {{X - 5 - w, fy}, {X + 1 - w, fy}}, pl(3), 1.5);
      line(c, {{X - 1 + w, fy}, {X + 5 + w, fy}}, pl(3), 1.5);
      for (int q = -1; q <= 1; q++) line(c, {{X - 9 * dir, Y - 2}, {X - dir * (15 + 2 * std::abs(q)), Y - 9 + 4 * q}}, pl(5), 1.5);
      ellipse(c, pl(5), pl(7), X, Y, 11, 8, 1.5);
      const double hx = X + dir * (10 + 4 * p), hy = Y - 9 + 12 * p;
      line(c, {{X + 6 * dir, Y - 4}, {hx, hy + 3}}, pl(5), 1.5);
      circle(c, pl(5), pl(7), hx, hy, 4.5, 1.5);
      line(c, {{hx - 2, hy - 4}, {hx - 1, hy - 7}, {hx + 1, hy - 5}, {hx + 2, hy - 8}, {hx + 3, hy - 4}}, pl(6), 1);
      shape(c, {{hx + 4 * dir, hy - 1}, {hx + 8 * dir, hy + 1}, {hx + 4 * dir, hy + 2}}, "", pl(3), 1);
      circle(c, "", pl(6), hx + 1.5 * dir, hy - 1, 1, 1);
      xiReg r{X - 16, Y - 20, 32, 34};
      // Counted from 1, because 0 in this field means that the region is no chicken. The inst and
      // bar fields work the same way.
      r.chick = int(i) + 1, r.cursor = "pointer";
      regs.push_back(r);
    }
    // Lies under the chickens' own regions but ranks lower, so a click on a chicken does not count
    // as one on the sand.
    xiReg sand{ix0 - 20, shore - 10, ix1 - ix0 + 40, 18};
    sand.sand = true, sand.cursor = "copy";
    regs.push_back(sand);
  }
  const double IX = W / 2 - 200, IY = shore + 16, IW = 400, IH = 72;
  rect(c, pl(7), 0, shore + 8, W, H - shore - 8);
  // ripples
  {
    const double top = shore + 94, bottom = H;
    // A ripple lives longer the longer its note rings: with dec = 1 it goes after 1.7 s.
    std::erase_if(ripples, [T](const xiRipple& r) { return (T - r.t0) / 1000 > 0.5 + 1.2 * r.dec; });
    for (auto& r : ripples) {
      const double f = (T - r.t0) / 1000;
      // The stored index was not checked when the ripple was made, so it is brought into the
      // table's range here.
      const xiModel& m = xiModels()[size_t(std::clamp<int64_t>(r.inst, 0, 11))];
      for (size_t j = 0; j < m.ratios.size(); j++) {
        // Each partial fades at its own rate, scaled by the strike's strength. Those under 0.03
        // are skipped, which keeps the number of ellipses down.
        const double e = r.vel * std::exp(-f / (0.05 + 0.5 * m.decays[j] * r.dec)) * m.amps[j];
        if (e < 0.03) continue;
        // Higher partials spread faster: a ratio of 1 moves 66 units a second and a ratio of 4
        // moves 92.
        const double g = (40 + 26 * std::sqrt(m.ratios[j])) * f, y = top + 10 + 3.0 * double(j);
        for (int k = 0; k < 3; k++) {
          const double rr = std::fmod(g + 14 * k, bottom - top + 120);
          if (rr < 2) continue;
          ellipse(c, e > 0.4 ? pl(6) : e > 0.15 ? pl(0) : pl(8), "", r.x, y, 1.8 * rr, 0.32 * rr, j == 0 ? 1.5 : 1);
        }
      }
    }
  }
  sea(3, true, shore + 94, H);
  // Has the lowest rank, so whatever else overlaps the front sea is picked before it.
  regs.push_back({0, shore + 90, W, H - shore - 90, "mal", 'y', 0, 0, 0, 0, false, false, false, "ns-resize"});
  // The model's drawing moves only while a bar is lit (a bell swings, a bottle's water rocks) and
  // on the vibes, whose fans turn with the tremolo.
  uint64_t bars = ui::sigMix(ui::keyNum(look, shore), uint64_t(st.Inst));
  bool moving = std::string_view(M.name) == "vibes";
  for (size_t k = 0; k < 13; k++) {
    // The lit state of every bar is part of the key. When a bar goes dark the key changes, and the
    // picture is drawn once more without the highlight.
    bars = ui::sigMix(bars, isLit(k));
    moving = moving || isLit(k);
  }
  // Mixing in the clock makes the key differ from one painting to the next, which forces a redraw
  // while something moves.
  if (moving) bars = ui::keyNum(ui::keyNum(bars, T), st.Wind);
  const bool drawn = keepListed(c, kept[3].part, bars, regs, kept[3].regs, [&] {
  rect(c, pl(7), IX - 8, IY - 18, IW + 16, IH + 22);
  // the model's drawing and its zones
  {
    const double Mp = IW / 13, N = Mp - 6, R = IX + IW, B = IY + IH, Xc = IX + 200;
    auto lit = [&](int k) { return isLit(size_t(k)) ? pl(6) : pl(5); };
    // The first four values are the bar's hit box; the last two are the point the sparks fly from.
    auto set = [&](int k, double x, double y, double w, double h, double bx, double by) { zones[size_t(k)] = {x, y, w, h, bx, by}; };
    const std::string name = M.name;
    if (name == "marimba" || name == "xylophone" || name == "vibes") {
      line(c, {{IX, IY + 18}, {R, IY + 24}}, pl(9), 1);
      line(c, {{IX, IY + 50}, {R, IY + 44}}, pl(9), 1);
      for (int k = 0; k < 13; k++) {
        // Bars get shorter towards the high end and are centred on the cords: a marimba bar goes
        // from 62 down to 30.8, a xylophone bar from 54 down to 27.6.
        const double S = name == "xylophone" ? 54 - 2.2 * k : 62 - 2.6 * k, x = IX + 3 + k * Mp, U = IY + (72 - 10 - S) / 2;
        boxAt(c, lit(k), pl(7), x, U, N, S, name == "vibes" ? 1 : 2);
        if (isLit(size_t(k))) boxAt(c, pl(6), "", x + 2, U + 2, N - 4, S - 4, 1);
        if (name != "vibes") {
          circle(c, "", pl(9), x + N / 2, U + 0.22 * S, 1.2, 1);
          circle(c, "", pl(9), x + N / 2, U + 0.78 * S, 1.2, 1);
        }
        if (name != "xylophone") line(c, {{x + N / 2, U + S}, {x + N / 2, B}}, pl(9), 1);
        set(k, x, U, N, S, x + N / 2, U);
      }
      if (name == "vibes") {
        // The cosine narrows and widens a short line, which looks like a fan turning at the
        // tremolo rate.
        const double cc = std::cos(2 * pi * xiTremRate(st) * t);
        for (int k : {0, 3, 6, 9, 12}) {
          const double xf = IX + k * Mp + Mp / 2;
          line(c, {{xf - 4 * cc, B - 4}, {xf + 4 * cc, B - 4}}, pl(1), 1.5);
        }
      }
    } else if (name == "glock") {
      // The eight natural bars fill the lower row, and the five others sit above the joints
      // between them. The two tables together must name every index from 0 to 12, or a zone would
      // keep values from another model.
      const int nat[8] = {0, 2, 4, 5, 7, 9, 11, 12};
      const double P8 = IW / 8;
      for (int j = 0; j < 8; j++) {
        const double S = 40 - 2.0 * j, U = B - S - 2, x = IX + j * P8 + 3;
        boxAt(c, lit(nat[j]), pl(7), x, U, P8 - 6, S, 1);
        line(c, {{x + 3, U + 3}, {x + 3, U + S - 3}}, pl(8), 1);
        set(nat[j], x, U, P8 - 6, S, x + (P8 - 6) / 2, U);
      }
      const int acc[5][2] = {{1, 0}, {3, 1}, {6, 3}, {8, 4}, {10, 5}};
      for (auto& a : acc) {
        const double x = IX + P8 * (a[1] + 1) - 0.32 * P8, h = 28 - 1.5 * a[1];
        boxAt(c, lit(a[0]), pl(7), x, IY + 2, 0.64 * P8, h, 1);
        set(a[0], x, IY + 2, 0.64 * P8, h, x + 0.32 * P8, IY + 2);
      }
    } else if (name == "bell") {
      line(c, {{IX, IY + 4}, {R, IY + 4}}, pl(5), 1.5);
      for (int k = 0; k < 13; k++) {
        const double cx = IX + k * Mp + Mp / 2, s = 1 - 0.035 * k, V = s * N, U = IY + 14;
        // The swing starts from rest at the strike, as the sine is zero at that moment.
        const double w = isLit(size_t(k)) ? 3 * std::sin((T - litAt[size_t(k)]) / 30) : 0;
        line(c, {{cx, IY + 4}, {cx + 0.3 * w, U}}, pl(9), 1);
        shape(c, {{cx - 0.22 * V + w, U}, {cx + 0.22 * V + w, U}, {cx + 0.32 * V + w, U + 22 * s}, {cx + 0.5 * V + w, U + 40 * s},
                  {cx - 0.5 * V + w, U + 40 * s}, {cx - 0.32 * V + w, U + 22 * s}},
              lit(k), pl(7), isLit(size_t(k)) ? 2 : 1);
        line(c, {{cx - 0.5 * V + w, U + 40 * s - 4}, {cx + 0.5 * V + w, U + 40 * s - 4}}, pl(8), 1);
        circle(c, pl(5), "", cx + w, U + 40 * s + 3, 2, 1);
        set(k, cx - 0.5 * V, U, V, 40 * s + 6, cx, U + 24 * s);
      }
    } else if (name == "bowl") {
      line(c, {{IX, B - 6}, {R, B - 6}}, pl(8), 1);
      for (int k = 0; k < 13; k++) {
        const double cx = IX + k * Mp + Mp / 2, S = (1 - 0.03 * k) * (Mp / 2 - 2), y = B - 6 - 1.1 * S;
        shape(c, arc(16, cx, y, S, 1.1 * S, 0, pi), lit(k), pl(7), isLit(size_t(k)) ? 2 : 1);
        ellipse(c, lit(k), "", cx, y, S, 0.3 * S, 1);
        if (isLit(size_t(k))) {
          ellipse(c, pl(0), "", cx, y, S / 3, 0.1 * S, 1);
          ellipse(c, pl(0), "", cx, y, 2 * S / 3, 0.2 * S, 1);
        }
        set(k, cx - S, y - 0.3 * S, 2 * S, 1.4 * S, cx, y - 0.3 * S);
      }
    } else if (name == "bonang") {
      boxAt(c, pl(9), pl(7), IX + 6, IY + 6, IW - 12, IH - 8, 2);
      line(c, {{IX + 6, IY + 38}, {R - 6, IY + 38}}, pl(8), 1);
      const double q = (IW - 40) / 7;
      for (int k = 0; k < 13; k++) {
        // Seven gongs above and six below, with the lower row moved right by half a spacing.
        const int j = k < 7 ? k : k - 7;
        const double x = k < 7 ? IX + 26 + q * k : IX + 26 + q * (k - 7) + q / 2, y = k < 7 ? IY + 22 : IY + 52, S = 12 - 0.5 * j;
        ellipse(c, lit(k), pl(7), x, y, S, 0.55 * S, isLit(size_t(k)) ? 2 : 1);
        ellipse(c, lit(k), "", x, y - 2, 0.38 * S, 0.24 * S, 1);
        set(k, x - S, y - 0.7 * S, 2 * S, 1.4 * S, x, y - 4);
      }
    } else if (name == "tongue") {
      const double Yc = IY + 34, A = 0.36 * IW;
      ellipse(c, pl(9), "", Xc, Yc + 6, A, 34, 1);
      ellipse(c, pl(5), pl(7), Xc, Yc, A, 34, 1.5);
      for (int k = 0; k < 13; k++) {
        // The first tongue lies at the top and the others follow clockwise, shrinking from 18 to
        // 10.
        const double th = 2 * pi * k / 13 - pi / 2, b = 18 - 8.0 * k / 12;
        const double ixp = Xc + 0.31 * IW * std::cos(th), iyp = Yc + 29.24 * std::sin(th);
        const double ox = Xc + (0.31 * IW - 2.2 * b) * std::cos(th), oy = Yc + (29.24 - b) * std::sin(th);
        const double dx = 5 * std::sin(th), dy = -3 * std::cos(th);
        line(c, {{ixp - dx, iyp - dy}, {ox - dx, oy - dy}, {ox + dx, oy + dy}, {ixp + dx, iyp + dy}}, lit(k), isLit(size_t(k)) ? 2 : 1);
        set(k, std::min(ixp, ox) - 7, std::min(iyp, oy) - 5, 14 + std::fabs(ixp - ox), 10 + std::fabs(iyp - oy), (ixp + ox) / 2,
            (iyp + oy) / 2 - 4);
      }
      circle(c, pl(9), "", Xc, Yc, 6, 1);
    } else if (name == "bottles") {
      for (int k = 0; k < 13; k++) {
        const double x = IX + 4 + k * Mp, U = Mp - 8, S = B - 48;
        shape(c, {{x, S + 8}, {x + 0.32 * U, S}, {x + 0.32 * U, S - 16}, {x + 0.68 * U, S - 16}, {x + 0.68 * U, S}, {x + U, S + 8},
                  {x + U, S + 46}, {x, S + 46}},
              lit(k), pl(7), isLit(size_t(k)) ? 2 : 1);
        // The water line drops by 34 in all, so the first bottle is the fullest and the last
        // nearly empty. A lit one tilts to and fro.
        const double yw = S + 8 + 34.0 * k / 12, q = isLit(size_t(k)) ? 2 * std::sin(T / 25) : 0;
        line(c, {{x + 2, yw + q}, {x + U - 2, yw - q}}, pl(0), 1.5);
        for (double y = yw + 5; y < S + 44; y += 5) line(c, {{x + 3, y}, {x + U - 3, y}}, pl(4), 1);
        set(k, x, S - 16, U, 62, x + U / 2, S - 16);
      }
    } else if (name == "kalimba") {
      boxAt(c, pl(5), pl(7), IX + 80, IY, 240, 72, 6);
      circle(c, pl(9), "", Xc, B - 16, 8, 1);
      line(c, {{IX + 92, IY + 40}, {IX + 308, IY + 40}}, pl(5), 2);
      for (int k = 0; k < 13; k++) {
        // Puts the lowest tine in the middle and the next ones right and left in turn: k = 0, 1,
        // 2, 3 take places 6, 7, 5, 8. Tines get shorter outwards, from 34 to 13.6.
        const double cpos = k % 2 == 0 ? 6 - k / 2 : std::ceil(k / 2.0) + 6;
        const double x = IX + 100 + 200 * cpos / 12, Lt = 34 - 3.4 * std::fabs(cpos - 6);
        line(c, {{x, IY + 40}, {x, IY + 40 - Lt}}, lit(k), isLit(size_t(k)) ? 2.5 : 2);
        set(k, x - 200.0 / 26, IY + 40 - Lt, 200.0 / 13, Lt, x, IY + 40 - Lt);
      }
    } else if (name == "slit drum") {
      boxAt(c, pl(5), pl(7), IX, IY + 18, IW, 44, 22);
      ellipse(c, pl(9), "", IX + 22, IY + 40, 8, 18, 1);
      ellipse(c, pl(9), "", R - 22, IY + 40, 8, 18, 1);
      const double cp = (IW - 80) / 13;
      for (int k = 0; k < 13; k++) {
        const double wk = cp - 4 - 3.0 * k / 12, x = IX + 40 + k * cp + 2;
        boxAt(c, lit(k), "", x, IY + 26, wk, 26, 2);
        set(k, x, IY + 22, wk, 34, x + wk / 2, IY + 30);
      }
    } else if (name == "steel pan") {
      const double Yp = IY + 30, A = 0.4 * IW;
      ellipse(c, pl(9), "", Xc, Yp + 8, A, 30, 1);
      ellipse(c, pl(5), pl(7), Xc, Yp, A, 30, 1.5);
      for (int k = 0; k < 13; k++) {
        const bool outer = k < 8;
        // Eight notes on the outer ring and five on the inner one, each centred in its sector.
        const double th = outer ? 2 * pi * (k + 0.5) / 8 + pi / 2 : 2 * pi * (k - 8 + 0.5) / 5 + pi / 2;
        const double cx = Xc + (outer ? 0.31 : 0.17) * IW * std::cos(th), cy = Yp + (outer ? 20 : 10) * std::sin(th);
        const double rx = outer ? 14 : 11, ry = outer ? 6 : 4.5;
        ellipse(c, lit(k), "", cx, cy, rx, ry, isLit(size_t(k)) ? 2 : 1);
        set(k, cx - rx, cy - ry - 3, 2 * rx, 2 * ry + 6, cx, cy - ry);
      }
    }
  }
  });
  // The zones are set inside the block, so a reused picture brings its own zones back. Bars and
  // sparks below depend on them.
  if (drawn)
    keptGeom.zones = zones;
  else
    zones = keptGeom.zones;
  for (int i = 0; i < 13; i++) {
    const xiZone& z = zones[size_t(i)];
    const double a = (T - litAt[size_t(i)]) / 160;
    // Sparks last 160 ms, a little longer than the bar's light, and are drawn outside the kept
    // picture so that they can move on every painting.
    if (litAt[size_t(i)] != 0 && a >= 0 && a < 1) {
      const double r0 = 4 + 6 * a, r1 = 3 + r0 + 10 * st.Mal * (1 - a);
      for (int j = 0; j < 6; j++) {
        const double ang = (j - 2.5) * 0.45 - pi / 2;
        line(c, {{z.bx + r0 * std::cos(ang), z.by - 2 + r0 * std::sin(ang)}, {z.bx + r1 * std::cos(ang), z.by - 2 + r1 * std::sin(ang)}},
             pl(3), 1.5);
      }
    }
    xiReg r{z.x, z.y, z.w, z.h};
    // Bars are registered afresh each time from the zones, since the kept drawing adds none of
    // them itself.
    r.bar = i + 1, r.cursor = "pointer";
    regs.push_back(r);
  }
  keepListed(c, kept[4].part, ui::sigMix(look, uint64_t(st.Inst)), regs, kept[4].regs, [&] {
    ui::kitText(c, M.name, pl(6), 16, 20);
    std::string rt;
    for (size_t j = 0; j < M.ratios.size(); j++) rt += (j ? "  " : "") + ratioText(M.ratios[j]);
    ui::kitText(c, rt, pl(9), 16, 36);
  });
  // Drawn last so that nothing covers it, and left out during a drag.
  if (hover >= 0 && size_t(hover) < regs.size() && !regs[size_t(hover)].key.empty() && !drag.on) {
    const std::string text = xiText(regs[size_t(hover)].key, st);
    const double tw = ui::textW(text, ui::defaultFont);
    // The inner maximum keeps the upper bound from falling under 4 on a small stage, as clamp
    // needs its bounds in order.
    const double x = std::clamp(px + 14, 4.0, std::max(4.0, W - (12 + tw) - 4)), y = std::clamp(py - 22, 4.0, std::max(4.0, H - 22));
    c.box(pl(7), pl(5), x, y, 12 + tw, 18, 2);
    ui::kitText(c, text, pl(6), x + 6, y + 13);
  }
}

}  // namespace keyboards
