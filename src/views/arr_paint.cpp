// The arranger's painter: bar rows and the ruler, blocks with their repetitions, song lanes, the
// grid drag preview and the playhead; the ruler column's copy and the playhead follow.
#include <algorithm>
#include <array>
#include <cmath>

#include "plat/utf8.h"
#include "song/bars.h"
#include "song/clipops.h"
#include "song/transport.h"
#include "ui/gfx.h"
#include "ui/keep.h"
#include "ui/kit.h"
#include "ui/timers.h"
#include "ui/widgets.h"
#include "views/arr.h"
#include "views/geom.h"
#include "views/grid.h"
#include "views/hooks.h"

namespace views {

namespace {

const std::string& P(int i) { return ui::pal[size_t(i)]; }

bool recOn() { return hooks.recOn && hooks.recOn(); }
bool songPlays() { return song::isPlaying && song::songMode; }
bool inFolded(int i) {
  song::Track* t = trackAt(i);
  return t && t->grp && t->grp->fold;
}

// A channel plays from the arrangement unless a grid clip or a stop took it off.
bool followsArr(const song::Track& t) { return !t.launched && !t.stopped; }

// The part of the canvas its scroller shows: all of it without one.
struct span {
  double x0 = -1e18, x1 = 1e18, y0 = -1e18, y1 = 1e18;
};
span inView() {
  span v;
  const ui::ElP& sc = ge.arrScroll;
  if (!sc || sc->R.W <= 0 || sc->R.H <= 0) return v;
  v = {sc->SX, sc->SX + sc->R.W, sc->SY, sc->SY + sc->R.H};
  return v;
}

song::locMarkP markAt(int bar) {
  for (auto& m : song::locMarks)
    if (m && m->bar == bar) return m;
  return nullptr;
}
const song::sigMark* sigMarkAt(int bar) {
  for (auto& m : song::sigMarks)
    if (m.bar == bar) return &m;
  return nullptr;
}

ui::Font kitF() { return ui::Font{false, ui::uiKit.fontSize, 0, false}; }

// The heard step: the newest reached step whose start plus the compensation latency the clock
// has passed; until there is one, the newest reached step stands for it.
struct stepAt {
  double t = 0;
  int s = 0, bar = 0;
};
double latency() {
  const double rate = song::ac && song::ac->SampleRate > 0 ? song::ac->SampleRate : 48000;
  return song::pdcTotal > 0 ? song::pdcTotal / rate : 0;
}
stepAt heardStep(double now, double lat) {
  const std::vector<song::visEntry>* log = hooks.stepLog ? hooks.stepLog() : nullptr;
  if (!log || log->empty()) return {song::heardTime, 0, song::heardBar};
  for (auto it = log->rbegin(); it != log->rend(); ++it)
    if (it->time + lat <= now) return {it->time, it->step, it->arrBar};
  const auto& e = log->back();
  return {e.time, e.step, e.arrBar};
}

// What a frame's bar rows show: the heard bar (-1 when none plays) and the blink phase.
struct rowState {
  int heard = -1;
  bool blinkOn = false;
};
rowState rowsNow() {
  rowState r;
  r.blinkOn = blink();
  if (songPlays() && song::heardAny) r.heard = heardStep(song::acNow(), latency()).bar;
  return r;
}

// One bar row of the ruler: its label, the loop line and the punch mark, at row top y.
void rulerRow(ui::Ctx& c, int i, const rowState& st) {
  const bool blinkOn = st.blinkOn;
  const double y = 4 + 28.0 * i;
  const bool loop = song::loopA <= i && i <= song::loopB;
  const bool playing = i == st.heard;
  const bool blinking = song::isPlaying && i == song::jumpBar && blinkOn;
  rulerLabel(c, i, blinking ? P(3) : playing ? P(6) : loop ? P(5) : P(4), y);
  const double e = loop && i != song::loopA ? 4 : 0;
  c.FillStyle = loop ? P(6) : P(4);
  c.FillRect(28, y - e, 2, 24 + e);
  if (hooks.punchDraw) hooks.punchDraw(c, i, y);
}

// The clip a block plays, null for a row outside the column or an empty one.
song::Clip* clipOf(const song::Track& t, const song::Placement& p) {
  if (p.slot < 0 || size_t(p.slot) >= t.slots.size()) return nullptr;
  return t.slots[size_t(p.slot)].get();
}

const std::string& stripeOf(const song::Track& t, const song::Clip& k) {
  static const std::string none;
  if (!k.color.empty()) return k.color;
  if (!t.color.empty()) return t.color;
  if (t.grp && !t.grp->color.empty()) return t.grp->color;
  return none;
}

// Where block p of channel i, whose column starts at x0, is drawn (as `blockGeo`).
bool geoAt(int i, double x0, const song::Placement& p, geoT& g) {
  if (!shown(i) || !blockRows(i, p, g)) return false;
  g.x = x0;
  g.w = colW;
  return true;
}

}  // namespace

bool blockRows(int i, const song::Placement& p, geoT& g) {
  if (p.bar < 0 || p.bar >= song::Bars || !std::isfinite(p.in)) return false;
  const double s = song::posQ(p);
  double L = song::plen(i, p);
  if (std::isnan(L)) return false;
  const double e = std::min(s + std::max(0.0, L), song::barQ(song::Bars));
  const double b0 = song::qBar(s), b1 = song::qBar(e);
  if (!std::isfinite(b0) || !std::isfinite(b1)) return false;
  g.y = 4 + 28 * b0;
  g.h = std::max(8.0, 28 * (b1 - b0) - 4);
  // A block that starts in the last pixels of bar 103 keeps no height rather than a negative one.
  if (g.y + g.h > 2912) g.h = std::max(0.0, 2912 - g.y);
  return true;
}

namespace {

// The palette read once a frame: blocks fill their rectangles with these instead of reading the
// colour texts again for every rectangle.
struct frameCols {
  std::array<ui::rgba, 18> pal;
  void read() {
    for (size_t n = 0; n < pal.size(); n++) pal[n] = ui::parseColor(ui::pal[n]);
  }
};

// FillRect in a colour already read.
void fillIn(ui::Ctx& c, const ui::rgba& col, double x, double y, double w, double h) {
  c.devRect(c.k * x + c.tx, c.k * y + c.ty, c.k * (x + w) + c.tx, c.k * (y + h) + c.ty, col);
}

void block(ui::Ctx& c, const frameCols& fc, int i, double x0, song::Track& t, bool audible,
           const song::PlacementP& pp, double vy0, double vy1) {
  const song::Placement& p = *pp;
  song::Clip* k = clipOf(t, p);
  if (!k) return;
  geoT g;
  if (!geoAt(i, x0, p, g)) return;
  if (g.y > vy1 || g.y + g.h < vy0) return;
  const double x = g.x, y = g.y, w = g.w, h = g.h;
  const int span = song::spanOf(i, p);
  const bool playing = songPlays() && (followsArr(t) || recOn()) && song::heardBar >= p.bar &&
                       song::heardBar < p.bar + span;
  const bool sel = song::selPlace.p == pp && song::selPlace.ti == i;
  const std::string& line = p.recd && recOn() ? P(3) : playing ? P(6) : sel ? P(5) : P(4);
  if (ui::uiKit.skin == "flat") {
    // As the flat skin fills its small-radius pads: square, the outline rounds it.
    c.FillStyle = P(7);
    fillIn(c, fc.pal[7], x, y, w, h);
    rectS(c, line, x, y, w, h);
  } else {
    c.pad(line, x, y, w, h, 2);
  }
  c.FillStyle = P(4);
  for (int b = 1; b < span; b++) {
    const double ly = 4 + 28.0 * (p.bar + b) - 2;
    if (y + h > ly) fillIn(c, fc.pal[4], x + 4, std::floor(ly + 0.5), 112, 1);
  }
  const std::string& stripe = stripeOf(t, *k);
  const ui::rgba stripeCol = stripe.empty() ? ui::rgba{} : ui::parseColor(stripe);
  if (!stripe.empty()) {
    c.FillStyle = stripe;
    fillIn(c, stripeCol, x + 1, y + 3, 3, h - 6);
  }
  const std::string& text = !audible ? P(4) : playing ? P(6) : !stripe.empty() ? stripe : P(5);
  const ui::rgba& textCol = !audible ? fc.pal[4] : playing ? fc.pal[6] : !stripe.empty() ? stripeCol : fc.pal[5];
  // The clip's repetitions, clipped to the block: a damaged file's tiny clip length shows one.
  const double s = song::posQ(p);
  double L = song::plen(i, p);
  L = std::min(L, song::barQ(song::Bars) - s);
  const double q = k->q;
  const double off = std::isfinite(p.off) ? p.off : 0;
  // Only the clip changes in here; the fill is put back with it.
  const ui::devBox outer = c.clip;
  const std::string fill = c.FillStyle;
  c.ClipRect(x + 1, y + 1, 118, h - 2);
  const bool repeats = q >= 1.0 / 64 && std::isfinite(q);
  double o = -off;
  if (repeats && o < 0) o += q * std::floor(off / q);  // the repetition the block starts in
  if (repeats) {
    // Start at the first repetition that reaches into view.
    const double top = song::qAtY(std::max(vy0, y));
    if (top > s + o + q) o += q * std::floor((top - s - o) / q);
  }
  c.FillStyle = text;
  double r = 4 + 28 * song::qBar(s + o);
  while (o < L - 1e-6) {
    if (r > std::min(vy1, y + h)) break;
    if (o > 1e-6) fillIn(c, textCol, x + 4, std::floor(r + 0.5), 6, 1);
    // The next repetition starts where this one ends.
    const double next = repeats ? 4 + 28 * song::qBar(s + o + q) : 0;
    const double end = repeats ? next : y + h + 4;
    preview(c, t, k, text, x + 8, r + 4, 92, std::max(2.0, end - r - 8));
    if (!repeats) break;
    o += q;
    r = next;
  }
  c.setClip(outer.x0, outer.y0, outer.x1, outer.y1);
  c.FillStyle = fill;
  ui::kitText(c, slotLetter(p.slot), text, x + 112, y + std::min(16.0, h - 2), "right");
  if (hooks.xfDraw) hooks.xfDraw(c, i, p, x, y, w, h);
  if (sel) {
    c.FillStyle = P(5);
    fillIn(c, fc.pal[5], x + 52, y + h - 3, 16, 2);
  }
}

// Every input the blocks of channel ch draw from in the rows in view; 0 for a channel that is
// not kept (audio clips draw through the peak and crossfade hooks).
uint64_t blocksKey(uint64_t h, int ch, double x0, song::Track& t, bool audible, double vy0, double vy1, int r1) {
  if (t.audio) return 0;
  h = ui::keyNum(ui::keyNum(ui::keyNum(h, x0), vy0), vy1);
  h = ui::sigMix(h, uint64_t(uint32_t(r1)) | uint64_t(audible) << 32 | uint64_t(shown(ch)) << 33 |
                        uint64_t(t.grid) << 34);
  h = ui::keyStr(ui::keyStr(h, t.color), t.grp ? t.grp->color : std::string());
  const bool plays = songPlays() && (followsArr(t) || recOn());
  const bool rec = recOn();
  for (const auto& pp : song::places[size_t(ch)]) {
    if (!pp || (pp->bar >= r1 && pp->in >= 0)) continue;
    const song::Placement& p = *pp;
    song::Clip* k = clipOf(t, p);
    geoT g;
    if (!k || !blockRows(ch, p, g) || g.y > vy1 || g.y + g.h < vy0) continue;
    const int span = song::spanOf(ch, p);
    const bool playing = plays && song::heardBar >= p.bar && song::heardBar < p.bar + span;
    const bool sel = song::selPlace.p == pp && song::selPlace.ti == ch;
    h = ui::sigMix(h, uint64_t(uint32_t(p.bar)) | uint64_t(uint32_t(p.slot)) << 32);
    h = ui::sigMix(h, uint64_t(uint32_t(span)) | uint64_t(playing) << 32 | uint64_t(sel) << 33 |
                          uint64_t(p.recd && rec) << 34);
    h = ui::keyNum(ui::keyNum(ui::keyNum(h, p.ln), p.off), p.in);
    h = ui::keyNum(ui::keyNum(ui::keyNum(h, g.y), g.h), song::plen(ch, p));
    h = ui::keyNum(h, song::posQ(p));
    h = ui::keyStr(h, k->color);
    h = previewKey(h, t, k);
  }
  return h;
}

// The signature marks place the blocks' repetitions: the part of every block key they give.
uint64_t barsKey(uint64_t h) {
  h = ui::sigMix(h, song::sigMarks.size());
  for (const auto& m : song::sigMarks)
    h = ui::sigMix(h, uint64_t(uint32_t(m.bar)) ^ uint64_t(uint32_t(m.num)) << 20 ^ uint64_t(uint32_t(m.den)) << 42);
  return h;
}

// The kept blocks, by channel.
std::vector<ui::keptPart> blockParts;

std::string laneColour(song::Track& t, song::Lane& l, bool writing) {
  if (l.over) return P(9);
  if (writing) return P(3);
  int k = laneIdx(t, l);
  return P(((k % 4) + 4) % 4);
}

bool laneWriting(song::Track& t, song::Lane& l) { return hooks.laneLive && hooks.laneLive(t, l) && recOn(); }

// The lane path buffers, kept across frames so that painting allocates once.
std::vector<song::ptXY> pathXY;
std::vector<ui::pt> pathPts;

struct laneMap {
  double x, a, w;
  double X(double v) const { return x + a + v * (w - 2 * a); }
  static double Y(double t) { return 4 + 28 * t; }
};

// The stretch [a, b) of a lane path that a view from y0 to y1 shows: the points before it all lie
// more than 16 px above the view and those after it as far below, like its own two ends, so that
// every mitre and cap that changes is out of sight and the part in view is drawn as with the
// whole path.
void inViewPart(const std::vector<song::ptXY>& p, double y0, double y1, size_t& a, size_t& b) {
  const double lo = y0 - 16, hi = y1 + 16;
  const size_t n = p.size();
  a = 0;
  while (a + 1 < n && p[a + 1].y < lo && p[a].y < lo) a++;
  b = n;
  while (b > a + 2 && p[b - 2].y > hi && p[b - 1].y > hi) b--;
}

void songLane(ui::Ctx& c, const laneCol& lc, double vy0, double vy1) {
  song::Lane& l = *lc.lane;
  song::Track& t = *lc.t;
  const double x = lc.x, w = lc.w;
  const bool writing = laneWriting(t, l);
  const std::string col = laneColour(t, l, writing);
  c.down(writing ? P(3) : P(4), x, 4, w, 2908, 2);
  c.FillStyle = P(4);
  for (int b = 4; b <= 100; b += 4) c.FillRect(x + 1, 4 + 28.0 * b - 2, w - 2, 1);
  if (l.pts.empty()) return;
  const laneMap m{x, l.fold ? 3.0 : 8.0, w};
  pathXY.clear();
  const laneMap* mp = &m;
  song::lanePath(pathXY, l.pts, [mp](double v) { return mp->X(v); }, [](double tb) { return laneMap::Y(tb); }, 4,
                 2912);
  size_t a, b;
  inViewPart(pathXY, vy0, vy1, a, b);
  pathPts.resize(b - a);
  for (size_t n = a; n < b; n++) pathPts[n - a] = {pathXY[n].x, pathXY[n].y};
  c.fillBand(pathPts, true, ui::mix(col, P(7), 0.84), x + 1, 0);
  ui::kitLine(c, pathPts, col, 1.5);
  if (l.fold || l.pts.size() >= 80) return;
  for (size_t n = 0; n < l.pts.size(); n++) {
    const bool hot = (hoverPt.col.lane == &l && hoverPt.pt == int(n)) ||
                     (laneDrag && laneDrag->col.lane == &l && laneDrag->pt == int(n));
    c.FillStyle = hot ? P(6) : col;
    c.FillRect(m.X(l.pts[n].v) - 3, laneMap::Y(l.pts[n].t) - 3, 6, 6);
  }
}

void playhead(ui::Ctx& c) {
  if (!songPlays() || !song::heardAny) return;
  const double now = song::acNow();
  const double lat = latency();
  const stepAt h = heardStep(now, lat);
  // Before its step starts the position is the step's top, not above it.
  double f = std::min(1.0, song::safeBpm() * (now - lat - h.t) / 15);
  if (!(f > 0)) f = 0;
  const song::Sig sg = song::sigAt(h.bar);
  const double m = std::max(1, 16 * sg.num / sg.den);
  const double frac = std::min(1.0, (f + h.s) / m);
  const double py = std::floor(4 + 28.0 * h.bar + 24 * frac + 0.5);
  c.FillStyle = P(3);
  const int n = int(song::tracks.size());
  const bool rec = recOn();
  for (int i = 0; i < n; i++) {
    if (!shown(i)) continue;
    song::Track& t = *song::tracks[size_t(i)];
    const double x0 = colX(i);
    if (followsArr(t) || rec)
      c.FillRect(x0 - 4, py, 124, 1);
    else if (t.leftAt >= 0)
      c.FillRect(x0 - 4, 4 + 28.0 * t.leftAt, 124, 1);
  }
  const double bar = h.bar + frac;
  for (const auto& lc : laneCols()) {
    c.FillStyle = P(3);
    c.FillRect(lc.x - 4, py, lc.w + 4, 1);
    song::Lane& l = *lc.lane;
    if (l.pts.empty() || l.fold) continue;
    double v = hooks.laneValue ? hooks.laneValue(*lc.t, l) : song::valAt(l.pts, bar);
    if (!std::isfinite(v)) continue;
    v = std::clamp(v, 0.0, 1.0);
    c.FillRect(lc.x + 8 + v * (lc.w - 16) - 4, py - 4, 8, 8);
  }
}

void dragPreview(ui::Ctx& c) {
  if (!clipDrag || !clipDrag->on || clipDrag->row < 0 || clipDrag->toTi >= 0) return;
  song::Track* t = trackAt(clipDrag->ti);
  song::ClipP k = t ? song::slotClip(*t, clipDrag->slot) : nullptr;
  if (!k) return;
  const int r = std::clamp(clipDrag->row, 0, song::Bars - 1);
  const double top = 4 + 28.0 * r;
  double q = std::isfinite(k->q) && k->q > 0 ? k->q : 0;
  const double bottom = std::min(28 * song::qBar(song::barQ(r) + q) + 4, arrH) - 4;
  const double x = colX(clipDrag->ti);
  c.pad(P(6), x, top, 120, std::max(0.0, bottom - top), 2);
  ui::kitText(c, k->name, P(6), x + 8, top + 16);
}

}  // namespace

std::string slotLetter(int row) {
  if (row < 0) return "?";
  uint32_t cp = 97 + uint32_t(std::min(row, 0x10FFFF - 97));
  // Surrogates are no characters: rows that would land there skip past them.
  if (cp >= 0xD800 && cp < 0xE000) cp += 0x800;
  if (cp > 0x10FFFF) cp = 0xFFFD;
  std::string s;
  plat::appendUtf8(s, cp);
  return s;
}

bool blockGeo(int i, const song::Placement& p, geoT& g) { return geoAt(i, colX(i), p, g); }

std::string fitText(const std::string& s, double w) {
  const ui::Font& f = kitF();
  if (ui::textW(s, f) <= w) return s;
  std::string t = s;
  while (t.size() > 1 && ui::textW(t, f) > w) {
    // Drop a whole UTF-8 character at a time.
    size_t n = t.size() - 1;
    while (n > 0 && (static_cast<unsigned char>(t[n]) & 0xC0) == 0x80) n--;
    if (n == 0) break;
    t.resize(n);
  }
  return t;
}

void rulerLabel(ui::Ctx& c, int bar, const std::string& colour, double y) {
  const song::locMarkP m = markAt(bar);
  const song::sigMark* s = sigMarkAt(bar);
  if (m) {
    const bool dragged = song::markDrag && song::markDrag->m == m;
    const std::string& col = dragged ? ui::cWhite() : ui::cA3();
    c.FillStyle = col;
    c.FillRect(0, y - 2, 26, 1);
    ui::kitText(c, fitText(m->name, 26), col, 2, y + 16);
    if (s) {
      c.FillStyle = ui::cA2();
      c.FillRect(0, y - 1, 6, 1);
    }
    return;
  }
  if (s) {
    c.FillStyle = ui::cA2();
    c.FillRect(0, y - 2, 26, 1);
    ui::kitText(c, fitText(song::sigText(s->num, s->den), 26), ui::cA2(), 2, y + 16);
    return;
  }
  ui::kitText(c, ui::pad2(bar + 1), colour, 2, y + 16);
}

void drawMarks(ui::Ctx& c, double w) {
  c.FillStyle = ui::cA3();
  for (auto& m : song::locMarks)
    if (m && m->bar >= 0 && m->bar < song::Bars) c.FillRect(32, std::floor(4 + 28.0 * m->bar - 2 + 0.5), w - 32, 1);
}

void drawArr(ui::Ctx& c) {
  if (!ge.arrC) return;
  const int n = int(song::tracks.size());
  const double W = colX(n);
  ge.arrC->R.W = W;
  ge.arrC->R.H = arrH;
  if (ge.arrScroll) {
    ge.arrScroll->CW = W;
    ge.arrScroll->CH = arrH;
  }
  ui::ui.enter(c, *ge.arrC);
  const span v = inView();
  const double vy0 = v.y0, vy1 = v.y1, vx0 = v.x0, vx1 = v.x1;
  const int r0 = std::clamp(int(std::floor((vy0 - 4) / 28)), 0, song::Bars);
  const int r1 = std::clamp(int(std::ceil((vy1 - 4) / 28)) + 1, 0, song::Bars);

  const rowState st = rowsNow();
  for (int i = r0; i < r1; i++) rulerRow(c, i, st);
  // Which bars each shown channel's blocks cover, for the empty cells.
  for (int ch = 0; ch < n; ch++) {
    if (!shown(ch) || inFolded(ch)) continue;
    const double x0 = colX(ch);
    if (x0 + colW < vx0 || x0 > vx1) continue;
    std::array<bool, song::Bars> used{};
    if (size_t(ch) < song::places.size())
      for (auto& p : song::places[size_t(ch)]) {
        // A block from row r1 on covers none of the rows in view.
        if (!p || p->bar < 0 || p->bar >= std::min(song::Bars, r1)) continue;
        const int e = std::min(song::Bars, p->bar + song::spanOf(ch, *p));
        for (int b = p->bar; b < e; b++) used[size_t(b)] = true;
      }
    for (int i = r0; i < r1; i++)
      if (!used[size_t(i)]) c.down("", x0, 4 + 28.0 * i, 120, 24, 2);
  }

  if (hooks.drawVidLane) hooks.drawVidLane(c);
  drawMarks(c, W);
  static frameCols fc;
  fc.read();
  const uint64_t look = barsKey(lookKey());

  for (int ch = 0; ch < n; ch++) {
    song::Track& t = *song::tracks[size_t(ch)];
    if (t.grp && t.grp->fold) {
      if (song::foldLead(ch) && hooks.drawGrpArr) hooks.drawGrpArr(c, ch, colX(ch));
      continue;
    }
    const double x0 = colX(ch);
    if (x0 + colW < vx0 || x0 > vx1 || size_t(ch) >= song::places.size()) continue;
    const bool audible = song::audible(t);
    auto paint = [&] {
      for (const auto& p : song::places[size_t(ch)])
        // A block that starts on row r1 or later starts below the view.
        if (p && !(p->bar >= r1 && p->in >= 0)) block(c, fc, ch, x0, t, audible, p, vy0, vy1);
    };
    if (blockParts.size() < size_t(n)) blockParts.resize(size_t(n));
    const uint64_t key = blocksKey(look, ch, x0, t, audible, vy0, vy1, r1);
    if (key == 0) {
      blockParts[size_t(ch)].ok = false;
      paint();
    } else {
      ui::keepPart(c, blockParts[size_t(ch)], key, paint);
    }
  }

  for (const auto& lc : laneCols())
    if (lc.x + lc.w >= vx0 && lc.x <= vx1) songLane(c, lc, vy0, vy1);
  if (hooks.drawGrpRails) hooks.drawGrpRails(c, arrH);
  dragPreview(c);
  playhead(c);
}

void drawRulerCol(ui::Ctx& c) {
  if (!ge.ruler || curView() != song::View::arr) return;
  ge.ruler->R.W = 36;
  ge.ruler->R.H = arrH;
  ui::ui.enter(c, *ge.ruler);
  const span v = inView();
  const double vy0 = v.y0, vy1 = v.y1;
  c.FillStyle = P(16);
  c.FillRect(0, std::max(0.0, vy0), 36, std::min(arrH, vy1) - std::max(0.0, vy0));
  const int r0 = std::clamp(int(std::floor((vy0 - 4) / 28)), 0, song::Bars);
  const int r1 = std::clamp(int(std::ceil((vy1 - 4) / 28)) + 1, 0, song::Bars);
  const rowState st = rowsNow();
  for (int i = r0; i < r1; i++) rulerRow(c, i, st);
}

void follow() {
  if (hooks.followOn && !hooks.followOn()) return;
  if (!songPlays() || curView() != song::View::arr || !ge.arrScroll) return;
  const double touched = hooks.touchedAt ? hooks.touchedAt() : arrManualAt;
  if (ui::now() - touched < 3000) return;
  ui::El& sc = *ge.arrScroll;
  const double r = 4 + 28.0 * song::heardBar, SY = sc.SY, H = sc.R.H;
  if (r >= SY && r + 72 <= SY + H) return;
  const double to = std::max(0.0, r - H / 3);
  if (sc.anim && std::fabs(sc.anim->ty - to) <= 1) return;
  sc.ScrollTo(true, sc.SX, to);
}

}  // namespace views
