// The clip grid's painters.
#include <algorithm>
#include <cmath>

#include "devices/contract.h"
#include "song/clipops.h"
#include "song/hooks.h"
#include "song/transport.h"
#include "song/follow.h"
#include "ui/gfx.h"
#include "ui/keep.h"
#include "ui/kit.h"
#include "ui/widgets.h"
#include "views/arr.h"
#include "views/geom.h"
#include "views/grid.h"
#include "views/hooks.h"

namespace views {


namespace {

// Reads the palette at the time of the call and does not check the index, so callers must pass one
// that exists.
const std::string& P(int i) { return ui::pal[size_t(i)]; }

bool selected(int i) {
  if (i == song::selTrack) return true;
  // `i` must be a valid channel index here; the set holds channel pointers, so the selection does
  // not depend on positions.
  return song::chanSel.count(song::tracks[size_t(i)].get()) > 0;
}

std::string shortOf(const std::string& code) {
  return hooks.plugShort ? hooks.plugShort(code) : code;
}

// The rows and columns a canvas shows through its scroller; all of them without one.
struct span {
  double x0 = -1e18, x1 = 1e18, y0 = -1e18, y1 = 1e18;
};
span visible(const ui::ElP& sc) {
  span s;
  // A scroller without a size yet counts as showing everything, so a first paint is not left
  // blank. Callers limit the huge defaults to the rows that exist.
  if (!sc || sc->R.W <= 0 || sc->R.H <= 0) return s;
  s.x0 = sc->SX;
  s.x1 = sc->SX + sc->R.W;
  s.y0 = sc->SY;
  s.y1 = sc->SY + sc->R.H;
  return s;
}

void enter(ui::Ctx& c, const ui::ElP& e) { ui::ui.enter(c, *e); }

// Drawn both on the grid's left column and on the sticky scene column, so the two look alike row
// for row.
void arrow(ui::Ctx& c, double y) {
  c.up("", 0, y, 32, 40, 2);
  c.BeginPath();
  c.MoveTo(12, y + 14);
  c.LineTo(20, y + 20);
  c.LineTo(12, y + 26);
  c.ClosePath();
  c.FillStyle = P(5);
  c.Fill();
}

void tri(ui::Ctx& c, double x, double y, const std::string& col) {
  // The triangle sits inside the 20 by 22 px corner that `gridDown` treats as the launch button;
  // moving one means moving the other.
  c.BeginPath();
  c.MoveTo(x + 8, y + 8);
  c.LineTo(x + 15, y + 12.5);
  c.LineTo(x + 8, y + 17);
  c.ClosePath();
  c.FillStyle = col;
  c.Fill();
}

// The lane colour of a header and a strip.
std::string laneColour(song::Track& t, song::Lane& l) {
  if (l.over) return P(9);
  int k = laneIdx(t, l);
  // Four colours repeat, so index 5 takes colour 1. Adding 4 before the second remainder keeps a
  // negative index in range: -1 becomes 3.
  return P(((k % 4) + 4) % 4);
}

bool laneWriting(song::Track& t, song::Lane& l) {
  // Both hooks must be installed and both must say yes; a missing one reads as not writing.
  return hooks.laneLive && hooks.laneLive(t, l) && hooks.recOn && hooks.recOn();
}

std::string laneDevCode(song::Track& t, song::Lane& l) {
  // A negative device index marks a lane without a device and is labelled "song". An index past
  // the chain or an empty place in it gives no text.
  if (l.d < 0) return "song";
  const auto& ds = song::devsOf(t);
  if (size_t(l.d) >= ds.size() || !ds[size_t(l.d)]) return "";
  return ds[size_t(l.d)]->code;
}

void header(ui::Ctx& c, int i, double x0) {
  song::Track& t = *song::tracks[size_t(i)];
  if (song::foldLead(i)) {
    if (hooks.drawGrpHead) hooks.drawGrpHead(c, i, x0);
    return;
  }
  std::string line = P(4);
  // A selected channel is outlined in its group's colour, in a plain palette colour when the group
  // has none, and in the brightest text colour used here when it has no group.
  if (selected(i)) line = t.grp ? (t.grp->color.empty() ? P(5) : t.grp->color) : P(6);
  c.up(line, x0, 0, 120, 48, 2);
  if (!t.color.empty()) {
    c.FillStyle = t.color;
    c.FillRect(x0 + 1, 5, 3, 40);
  }
  ui::kitText(c, t.name, song::audible(t) ? P(6) : P(5), x0 + 8, 18);
  ui::kitText(c, shortOf(t.dev.empty() ? "new" : t.dev), P(5), x0 + 8, 34);
  if (hooks.frzLabel) {
    std::string f = hooks.frzLabel(t);
    if (!f.empty()) ui::kitText(c, f, P(0), x0 + 112, 34, "right");
  }
  c.FillStyle = P(4);
  // The empty track of the level meter. `drawLevels` fills it at the same height and up to the
  // same 104 px, so the two must move together.
  c.FillRect(x0 + 8, 40, 104, 2);
}

void laneHeader(ui::Ctx& c, const laneCol& lc) {
  song::Lane& l = *lc.lane;
  song::Track& t = *lc.t;
  std::string col = laneColour(t, l);
  double x = lc.x, w = lc.w;
  c.up(laneWriting(t, l) ? P(3) : P(4), x, 0, w, 48, 2);
  if (l.fold) {
    c.FillStyle = col;
    c.FillRect(x + 6, 8, 4, 32);
    return;
  }
  c.Save();
  // The device name is cut short of the two marks. In a 100 px lane it ends at 55, while the fold
  // mark ends at 72 and the close mark at 92.
  c.ClipRect(x + 1, 0, w - 46, 48);
  ui::kitText(c, shortOf(laneDevCode(t, l)), P(5), x + 8, 18);
  c.Restore();
  c.Save();
  c.ClipRect(x + 1, 0, w - 2, 48);
  ui::kitText(c, laneKeyName(t, l), col, x + 8, 34);
  // Lanes can be as narrow as 56 px; below 96 the value is left out so that it does not run into
  // the lane's name.
  if (w >= 96) {
    if (l.over)
      ui::kitText(c, "resume", P(6), x + w - 8, 34, "right");
    else if (hooks.laneText)
      ui::kitText(c, hooks.laneText(l), col, x + w - 8, 34, "right");
  }
  // The marks end 28 and 8 px from the right edge, inside the fold and close zones that
  // `headerDown` tests.
  ui::kitText(c, "\u2212", P(5), x + w - 28, 18, "right");
  ui::kitText(c, "\u00d7", P(5), x + w - 8, 18, "right");
  c.Restore();
}

void cell(ui::Ctx& c, int i, int r, double x0) {
  song::Track& t = *song::tracks[size_t(i)];
  double y = rowH * r;
  // The list of sounding sources can be shorter than the channel list and can hold empty entries,
  // so both are checked before the slot is read.
  bool sounding = song::isPlaying && size_t(i) < song::heardSrc.size() && song::heardSrc[size_t(i)] &&
                  song::heardSrc[size_t(i)]->slot == r;
  bool sel = i == song::selTrack && r == song::selSlot;
  bool target = clipDrag && clipDrag->on && clipDrag->toTi == i && clipDrag->toSl == r;
  bool queued = t.queued == r;
  song::Clip* k = size_t(r) < t.slots.size() ? t.slots[size_t(r)].get() : nullptr;
  if (!k) {
    // Later lines override earlier ones: a drop target wins over the queued blink, which wins over
    // the selection. Filled cells below follow the same order.
    std::string line = sel ? P(9) : P(4);
    if (queued && blink()) line = P(3);
    if (target) line = P(0);
    c.down(line, x0, y, 120, 40, 2);
    return;
  }
  std::string line = sel ? P(6) : "";
  if (queued && blink()) line = P(3);
  if (target) line = P(0);
  c.pad(line, x0, y, 120, 40, 2);
  // The first colour found is used: the clip's, then the channel's, then the group's. With none,
  // no stripe is drawn and the thumbnail uses a text colour.
  std::string stripe = !k->color.empty() ? k->color : !t.color.empty() ? t.color
                       : (t.grp && !t.grp->color.empty()) ? t.grp->color : "";
  if (!stripe.empty()) {
    c.FillStyle = stripe;
    c.FillRect(x0 + 1, y + 3, 3, 34);
  }
  // The launched clip shows a square because a press there stops it. A clip that still sounds
  // without being the launched one shows a bright triangle.
  if (t.launched && t.launched->slot == r) {
    c.FillStyle = P(3);
    c.FillRect(x0 + 8, y + 9, 7, 7);
  } else {
    tri(c, x0, y, sounding ? P(6) : P(5));
  }
  const std::string& nameCol = sounding || sel ? P(6) : P(5);
  ui::kitText(c, k->name, nameCol, x0 + 22, y + 16);
  double e = x0 + 112;
  int m = song::clipBars(*k);
  if (m > 1) {
    std::string s = std::to_string(m);
    ui::kitText(c, s, P(5), x0 + 112, y + 16, "right");
    // `e` is the right edge left for the follow mark. A bar count 14 px wide moves it from 112 to
    // 94, so the two do not overlap.
    e -= ui::textW(s, ui::Font{false, ui::uiKit.fontSize, 0, false}) + 4;
  }
  if (hooks.followMark) hooks.followMark(c, *k, nameCol, e, y);
  std::string thumb = sounding ? P(6) : !stripe.empty() ? stripe : P(5);
  preview(c, t, k, thumb, x0 + 8, y + 22, 104, 14);
}

// The sounding clip's play line, the one mark of a column that moves every frame.
void playLine(ui::Ctx& c, int i, int r0, int r1, double x0) {
  if (!song::isPlaying || size_t(i) >= song::heardSrc.size() || !song::heardSrc[size_t(i)]) return;
  song::Track& t = *song::tracks[size_t(i)];
  const int r = song::heardSrc[size_t(i)]->slot;
  // Rows outside the painted range are skipped. The line is drawn apart from the kept cells, so
  // its movement does not force them to be painted again.
  if (r < r0 || r >= r1) return;
  song::Clip* k = r >= 0 && size_t(r) < t.slots.size() ? t.slots[size_t(r)].get() : nullptr;
  // Written as a negated comparison so that a length that is not a number is turned away along
  // with zero and negative ones.
  if (!k || !(k->q > 0)) return;
  double p = std::fmod(song::trackBeat(i), k->q);
  // `fmod` keeps the sign of the beat, so a position before the start is wrapped: beat -1 in a
  // clip of 4 becomes 3.
  if (p < 0) p += k->q;
  c.FillStyle = P(3);
  // The line crosses the 14 px thumbnail that starts 22 px into the cell. In row 2, halfway
  // through the clip, it lies at 88 + 22 + 7 = 117.
  c.FillRect(x0 + 4, std::floor(rowH * r + 22 + 14 * p / k->q + 0.5), 112, 1);
}

// Every input a column of cells draws from, rows r0 to r1; 0 for a column that is not kept
// (audio clips draw through the peak hooks).
uint64_t cellsKey(uint64_t h, int i, int r0, int r1, double x0) {
  song::Track& t = *song::tracks[size_t(i)];
  if (t.audio) return 0;
  const int sounding = song::isPlaying && size_t(i) < song::heardSrc.size() && song::heardSrc[size_t(i)]
                           ? song::heardSrc[size_t(i)]->slot
                           : -1000;
  // -1000 stands for no target, as it is not a row of the grid; the other fields of the key use it
  // in the same way.
  const int target = clipDrag && clipDrag->on && clipDrag->toTi == i ? clipDrag->toSl : -1000;
  h = ui::keyNum(h, x0);
  // Two 32-bit values share one word. The cast to unsigned comes first, or the sign bits of a
  // negative value would overwrite the upper half.
  h = ui::sigMix(h, uint64_t(uint32_t(r0)) | uint64_t(uint32_t(r1)) << 32);
  h = ui::sigMix(h, uint64_t(uint32_t(i == song::selTrack ? song::selSlot : -1000)) | uint64_t(uint32_t(target)) << 32);
  h = ui::sigMix(h, uint64_t(uint32_t(t.queued)) | uint64_t(uint32_t(sounding)) << 32);
  // The blink phase counts only while the queued row is among those painted, so the other columns
  // are not painted again every 250 ms.
  h = ui::sigMix(h, uint64_t(uint32_t(t.launched ? t.launched->slot : -1000)) | uint64_t(t.queued >= r0 && t.queued < r1 && blink()) << 32 |
                        uint64_t(t.grid) << 33 | uint64_t(bool(hooks.followMark)) << 34);
  h = ui::keyStr(h, t.color);
  h = ui::keyStr(h, t.grp ? t.grp->color : std::string());
  // Whatever `cell` starts to read must be mixed in here or above, or the kept picture stays on
  // screen after that value changes.
  for (int r = r0; r < r1; r++) {
    song::Clip* k = size_t(r) < t.slots.size() ? t.slots[size_t(r)].get() : nullptr;
    h = previewKey(h, t, k);
    if (!k) continue;
    h = ui::keyStr(ui::keyStr(h, k->name), k->color);
    h = ui::sigMix(h, uint64_t(song::clipBars(*k)) | uint64_t(hooks.followMark && song::hasFollow(*k)) << 40);
  }
  return h;
}

// The kept columns of cells, by channel.
std::vector<ui::keptPart> cellParts;


// The polyline of a lane's points in a strip, held points stepping at the next one.
void lanePts(std::vector<ui::pt>& out, const song::Lane& l, double x, double w, double a, double y0,
             double h) {
  // Needs at least one point, as the first and last are read unchecked; `laneStrip` tests for
  // that.
  out.clear();
  // Values 0..1 span the strip inside a margin `a`: in a 100 px strip with margin 8, value 0.5
  // lies 50 px in.
  auto X = [&](double v) { return x + a + v * (w - 2 * a); };
  auto Y = [&](double t) { return y0 + h * t / 104; };
  const auto& p = l.pts;
  // The first value is carried up to the top and the last one down to the bottom, so the line
  // fills the strip's height.
  out.push_back({X(p.front().v), y0});
  for (size_t i = 0; i < p.size(); i++) {
    // A held 0.2 at bar 8 followed by 0.8 at bar 16 gives 0.2 at 8, 0.2 at 16 and 0.8 at 16, which
    // draws as a step instead of a slope.
    if (i > 0 && p[i - 1].h) out.push_back({X(p[i - 1].v), Y(p[i].t)});
    out.push_back({X(p[i].v), Y(std::clamp(p[i].t, 0.0, 104.0))});
  }
  out.push_back({X(p.back().v), y0 + h});
}

void laneStrip(ui::Ctx& c, const laneCol& lc, double y0, double h, bool playing, double pos) {
  song::Lane& l = *lc.lane;
  song::Track& t = *lc.t;
  double x = lc.x, w = lc.w;
  // An overridden lane keeps its muted colour even while it is being written; the recording colour
  // comes second.
  std::string col = l.over ? P(9) : laneWriting(t, l) ? P(3) : laneColour(t, l);
  c.down("", x, y0, w, h, 2);
  c.FillStyle = P(4);
  // A line every 8 of the 104 bars: in a strip 416 px high they are 32 px apart. The last multiple
  // is the lower edge and gets none.
  for (int b = 8; b <= 96; b += 8) c.FillRect(x + 1, std::floor(y0 + h * b / 104 + 0.5), w - 2, 1);
  if (!l.pts.empty()) {
    // One buffer serves all strips to avoid allocating on each frame, which relies on painting
    // staying on the main thread.
    static std::vector<ui::pt> line;
    lanePts(line, l, x, w, l.fold ? 3 : 8, y0, h);
    c.fillBand(line, true, ui::mix(col, P(7), 0.84), x + 1, 0);
    ui::kitLine(c, line, col, 1.5);
  }
  if (playing) {
    double py = std::floor(y0 + h * pos / 104 + 0.5);
    c.FillStyle = P(3);
    c.FillRect(x + 1, py, w - 2, 1);
    if (!l.pts.empty() && !l.fold) {
      // The live value: automation's when it reports one, else the lane's own at the playhead.
      const double v = std::clamp(hooks.laneValue ? hooks.laneValue(t, l) : song::valAt(l.pts, pos), 0.0, 1.0);
      // The 6 px knob is centred on the value with the same 8 px margin as the open lane's line,
      // so it rides on that line when both come from the points.
      c.FillRect(x + 8 + v * (w - 16) - 3, py - 3, 6, 6);
    }
  }
}

void footer(ui::Ctx& c, int i, double x0) {
  song::Track& t = *song::tracks[size_t(i)];
  if (song::foldLead(i)) {
    if (hooks.drawGrpFoot) hooks.drawGrpFoot(c, i, x0);
    return;
  }
  // A queue value of -2 makes the stop button blink, as a slot number makes its cell blink.
  c.up(t.queued == -2 && blink() ? P(3) : P(4), x0, 4, 56, 24, 2);
  c.FillStyle = t.stopped ? P(6) : P(5);
  c.FillRect(x0 + 24, 12, 8, 8);
  ui::Font f{false, ui::uiKit.fontSize, 0, false};
  // The buttons start at 64 and 94 and are 26 px wide, matching the zones in `footerDown`.
  for (auto [mx, on, s] : {std::tuple{x0 + 64, t.mute, "m"}, std::tuple{x0 + 94, t.solo, "s"}}) {
    if (on) {
      c.cap(P(6), mx, 4, 26, 24, 0);
      ui::kitText(c, s, P(7), mx + 13, 20, "center");
    } else {
      c.up("", mx, 4, 26, 24, 2);
      ui::kitText(c, s, P(5), mx + 13, 20, "center");
    }
  }
  (void)f;
}

// Columns whose cells reach into the visible span.
bool inSpan(const span& s, double x0, double w) { return x0 + w >= s.x0 && x0 <= s.x1; }

}  // namespace

double bandH() {
  // Painters and listeners both ask here, so the headers and their hit zones shift together when
  // the first group appears or the last one goes.
  for (auto& t : song::tracks)
    if (t->grp) return 22;
  return 0;
}

std::string timingShort(const std::string& v) {
  static const std::pair<const char*, const char*> t[] = {{"off", "off"}, {"16", "1/16"}, {"4", "1/4"},
                                                         {"2", "1/2"},   {"1b", "1b"},   {"2b", "2b"},
                                                         {"4b", "4b"}};
  for (auto& [k, l] : t)
    if (v == k) return l;
  return "";
}

std::string timingLong(const std::string& v) {
  static const std::pair<const char*, const char*> t[] = {
      {"off", "off"}, {"16", "1/16"},  {"4", "1/4"},    {"2", "1/2"},
      {"1b", "1 bar"}, {"2b", "2 bars"}, {"4b", "4 bars"}};
  for (auto& [k, l] : t)
    if (v == k) return l;
  return "";
}

void drawLaunch(ui::Ctx& c) {
  if (!ge.head || !ge.grid || !ge.foot) return;
  int n = int(song::tracks.size());
  double W = colX(n), band = bandH();
  span vs = visible(ge.gridScroll);

  ge.head->R.W = W;
  ge.head->R.H = 48 + band + 4;
  enter(c, ge.head);
  if (hooks.drawGrpBand) hooks.drawGrpBand(c);
  // The origin is in scaled pixels, so the band height is multiplied by the scale: 22 px at scale
  // 2 moves it by 44. The same amount is taken off after the lane headers.
  c.ty += band * c.k;
  for (int i = 0; i < n; i++)
    if (shown(i) && inSpan(vs, colX(i), colW)) header(c, i, colX(i));
  hdrDragDraw(c);
  for (const auto& lc : laneCols())
    if (inSpan(vs, lc.x, lc.w)) laneHeader(c, lc);
  c.ty -= band * c.k;

  // Must run before the row count is read, as it can raise it; the canvas and scroll heights below
  // depend on the new count.
  song::padRowsQuiet();
  int rows = song::gridRows;
  ge.grid->R.W = W;
  ge.grid->R.H = rowH * rows;
  if (ge.gridScroll) {
    ge.gridScroll->CW = W;
    ge.gridScroll->CH = rowH * rows;
  }
  if (ge.headWrap) ge.headWrap->CW = W;
  if (ge.footWrap) ge.footWrap->CW = W;
  // Only rows that show are painted. Scrolled to 100 with a height of 300, the range is 2 up to
  // but not including 10, so rows cut by an edge are included.
  int r0 = std::max(0, int(std::floor(std::max(0.0, vs.y0) / rowH)));
  int r1 = std::min(rows, int(std::ceil(std::min(vs.y1, rowH * rows) / rowH)));
  enter(c, ge.grid);
  // Taken once, as the palette and kit are common to all columns in this paint.
  const uint64_t look = lookKey();
  for (int r = r0; r < r1; r++) arrow(c, rowH * r);
  for (int i = 0; i < n; i++) {
    if (!shown(i)) continue;
    double x0 = colX(i);
    if (!inSpan(vs, x0, colW)) continue;
    if (song::foldLead(i)) {
      if (hooks.drawGrpSlots) hooks.drawGrpSlots(c, i, x0, rows);
      continue;
    }
    // Grows before the column is used and never shrinks here; entries go by channel index.
    if (cellParts.size() < size_t(n)) cellParts.resize(size_t(n));
    const uint64_t key = cellsKey(look, i, r0, r1, x0);
    if (key == 0) {
      // Cells drawn directly replace whatever was kept at this index, so the old part is marked
      // unusable.
      cellParts[size_t(i)].ok = false;
      for (int r = r0; r < r1; r++) cell(c, i, r, x0);
    } else {
      ui::keepPart(c, cellParts[size_t(i)], key, [&] {
        for (int r = r0; r < r1; r++) cell(c, i, r, x0);
      });
    }
    // Comes after the cells so that it lies on top of them, whether they were kept or painted now.
    playLine(c, i, r0, r1, x0);
  }
  if (hooks.drawGrpRails) hooks.drawGrpRails(c, rowH * rows);
  // The strips start at the scroll position and so stay in view while the cells scroll under them.
  // `gridDown` uses the same position and height to find a bar.
  double y0 = ge.gridScroll ? ge.gridScroll->SY : 0;
  double sh = ge.gridScroll && ge.gridScroll->R.H > 0 ? ge.gridScroll->R.H : rowH * rows;
  double h = std::min(sh, rowH * rows) - 4;
  double pos = 0;
  // Without the hook, or when it reports no position, the strips are drawn without a playhead.
  bool playing = song::hooks.songPos && song::hooks.songPos(pos);
  for (const auto& lc : laneCols())
    if (inSpan(vs, lc.x, lc.w)) laneStrip(c, lc, y0, h, playing, pos);

  ge.foot->R.W = W;
  ge.foot->R.H = 32;
  enter(c, ge.foot);
  c.up("", 0, 4, 32, 24, 2);
  c.FillStyle = P(5);
  c.FillRect(12, 12, 8, 8);
  for (int i = 0; i < n; i++)
    if (shown(i) && inSpan(vs, colX(i), colW)) footer(c, i, colX(i));
}

void drawSticky(ui::Ctx& c) {
  int rows = song::gridRows;
  double band = bandH();
  if (ge.scene) {
    ge.scene->R.W = 36;
    ge.scene->R.H = rowH * rows;
    span vs = visible(ge.gridScroll);
    // The same row range as in `drawLaunch`, so the scene arrows line up with the grid's rows.
    int r0 = std::max(0, int(std::floor(std::max(0.0, vs.y0) / rowH)));
    int r1 = std::min(rows, int(std::ceil(std::min(vs.y1, rowH * rows) / rowH)));
    enter(c, ge.scene);
    c.FillStyle = P(16);
    c.FillRect(0, rowH * r0, 36, rowH * (r1 - r0));
    for (int r = r0; r < r1; r++) arrow(c, rowH * r);
  }
  if (ge.stopC) {
    ge.stopC->R.W = 36;
    ge.stopC->R.H = 32;
    enter(c, ge.stopC);
    c.FillStyle = P(16);
    c.FillRect(0, 0, 36, 32);
    c.up("", 0, 4, 32, 24, 2);
    c.FillStyle = P(5);
    c.FillRect(12, 12, 8, 8);
  }
  if (ge.timing) {
    ge.timing->R.W = 36;
    // The same height as the header canvas, band included, so the corner lines up with the headers
    // beside it.
    ge.timing->R.H = 48 + band + 4;
    enter(c, ge.timing);
    c.FillStyle = P(16);
    c.FillRect(0, 0, 36, band + 52);
    c.up("", 0, band, 32, 48, 2);
    ui::kitText(c, "q", P(9), 16, band + 18, "center");
    std::string l = timingShort(song::launchQ);
    // A launch timing outside the table leaves just the "q".
    if (!l.empty()) ui::kitText(c, l, P(6), 16, band + 34, "center");
  }
  drawRulerCol(c);
}

void drawLevels(ui::Ctx& c) {
  if (!ge.head) return;
  int n = int(song::tracks.size());
  double band = bandH();
  enter(c, ge.head);
  c.ty += band * c.k;
  c.FillStyle = P(6);
  double sx = ge.gridScroll ? ge.gridScroll->SX : 0;
  for (int i = 0; i < n; i++) {
    if (!shown(i)) continue;
    double x0 = colX(i);
    song::Track& t = *song::tracks[size_t(i)];
    // A folded group's single column shows the level of the group instead of that of its first
    // channel.
    double v = song::foldLead(i) && t.grp ? t.grp->level : t.level;
    // The bar starts no further left than the 36 px sticky column covers. With a column at 36, a
    // scroll of 50 and level 0.5, it runs from 86 to 96. Levels above 1 stop at 104 px, and a bar
    // wholly covered is skipped.
    double x1 = std::max(x0 + 8, 36 + sx), x2 = x0 + 8 + std::min(104.0, 104 * v);
    if (x1 < x2) c.FillRect(x1, 40, x2 - x1, 2);
  }
  c.ty -= band * c.k;
}

}  // namespace views
