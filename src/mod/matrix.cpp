// The modulation matrix: every source of a channel against its targets, one row per target.
#include <cmath>

#include "base/jobs.h"
#include "devices/frames.h"
#include "mod/mod.h"
#include "song/song.h"
#include "ui/kit.h"
#include "ui/timers.h"

namespace mod {

namespace {

// Lists a channel's sources and targets as rows 20 units high, paints them and edits them by
// pointer and wheel. The listeners bound in newMatrix convert positions to box units; down,
// wheelAt and dblAt then ask at for the row and the named part under the pointer. Rows are rebuilt
// on each call, so a drag is remembered by source and target index, not by row. Hit testing uses
// the size that draw last stored, and its column numbers have to agree with the ones draw paints
// at.
song::TrackP panelChannel(const macroPanel& m) {
  for (auto& s : m.src) {
    if (!s) continue;
    auto t = s->t.lock();
    if (t && song::indexOf(t.get()) >= 0) return t;
  }
  return nullptr;
}

// The largest scroll offset: 32 units above the first row's centre and 8 spare at the end. 20 rows
// in a height of 240 give 400 + 32 - 240 + 8 = 200; rows that all fit give 0.
double rowsMax(size_t n, double h) { return std::max(0.0, double(n) * 20 + 32 - h + 8); }

ui::pt boxPos(const ui::El& box, const ui::Ev& e) {
  // A box with no scale yet would divide by zero; the origin returned instead falls in the
  // heading, where at finds no row.
  if (box.ak == 0) return {0, 0};
  return {(e.X - box.ax) / box.ak, (e.Y - box.ay) / box.ak};
}

}  // namespace

std::vector<matRow> matrixView::rows() const {
  std::vector<matRow> out;
  if (!m) return out;
  auto t = panelChannel(*m);
  if (!t) return out;
  for (modSrc* s : modSources(*t)) {
    if (s->tg.empty()) {
      // A source without targets gets a placeholder row with index -1, except a macro, which is
      // left out until it is mapped.
      if (s->kind != "macro") out.push_back({s, -1});
      continue;
    }
    for (size_t i = 0; i < s->tg.size(); i++) out.push_back({s, int(i)});
  }
  return out;
}

// The 416 is 312 units left of the bar and 104 right of it. At w = 616 the bar is 200 long and the
// live strip runs from 520 to 568, just where the "on" column begins.
double matrixView::bar() const { return std::max(48.0, w - 416); }

std::pair<int, std::string> matrixView::at(double px, double py) const {
  if (py < 24) return {-1, ""};
  auto rs = rows();
  // Row i is centred at 32 + 20 * i - sy, and the added 10 makes it reach half a row to either
  // side. Unscrolled, py = 45 gives 23 / 20, so row 1, which covers 42 to 62.
  double r = std::floor((sy + py - 32 + 10) / 20);
  if (r < 0 || r >= double(rs.size())) return {-1, ""};
  int i = int(r);
  double b = bar();
  if (px < 84) return {i, "src"};
  // This test comes before the parts that edit a target, so "del", "on", "bar" and "amt" are
  // returned only for rows with a real target index.
  if (rs[size_t(i)].g < 0) return {i, "map"};
  if (px >= w - 24) return {i, "del"};
  if (px >= w - 48) return {i, "on"};
  if (px < 248 || px >= 316 + b) return {i, "tgt"};
  if (px >= 312) return {i, "bar"};
  return {i, "amt"};
}

void matrixView::move(double px) {
  auto s = dragS.lock();
  // The source may have been freed or its list shortened since the press, so both are checked
  // again on every move.
  if (!s || dragG < 0 || dragG >= int(s->tg.size())) return;
  modTgt& g = s->tg[size_t(dragG)];
  double b = bar();
  if (part == "lo" || part == "hi") {
    double e = ui::clampF((px - 312) / b, 0, 1);
    (part == "lo" ? g.lo : g.hi) = e;
  } else if (s->kind == "macro") {
    // Dragging a macro's amount shifts both ends together. The limits stop the shift when either
    // end meets 0 or 1, which keeps the distance between them: from 0.2..0.7 the shift stays
    // within -0.2..0.3.
    double d = ui::clampF((px - x0) / b, -std::min(l0, h0), 1 - std::max(l0, h0));
    g.lo = l0 + d;
    g.hi = h0 + d;
  } else {
    // The full bar stands for -1..1, hence the factor 2: on a bar of 200, moving 50 right from 0.1
    // gives 0.6. Results within 0.02 of zero snap to zero, so that it can be hit exactly.
    double a = ui::clampF((px - x0) / b * 2 + a0, -1, 1);
    g.amt = std::abs(a) < 0.02 ? 0 : a;
  }
}

void matrixView::down(double px, double py) {
  auto [i, part0] = at(px, py);
  if (i < 0) return;
  auto rs = rows();
  matRow r = rs[size_t(i)];
  modSrc& s = *r.s;
  if (part0 == "on") {
    s.tg[size_t(r.g)].off = !s.tg[size_t(r.g)].off;
    base::changeMark = true;
  } else if (part0 == "amt" || part0 == "bar") {
    modTgt& g = s.tg[size_t(r.g)];
    dragS = s.weak_from_this();
    dragG = r.g;
    part = part0;
    // move computes from these press-time values and not from the last step, so dragging past a
    // limit and back returns to the same value.
    x0 = px;
    a0 = g.amt;
    l0 = g.lo;
    h0 = g.hi;
    if (s.kind == "macro" && part0 == "bar") {
      // A press on a macro's bar takes the nearer end and moves it to the pointer at once: with
      // 0.2..0.8, a press at 0.4 takes the low end. On a tie, as when both ends coincide, it takes
      // the high one.
      double e = ui::clampF((px - 312) / bar(), 0, 1);
      part = std::abs(e - g.lo) < std::abs(e - g.hi) ? "lo" : "hi";
      move(px);
    }
    if (box) box->SetCapture();
  } else if (part0 == "del") {
    s.tg.erase(s.tg.begin() + r.g);
    base::changeMark = true;
  } else if ((part0 == "src" || part0 == "map") && s.kind == "macro") {
    // A macro is mapped from the button under its knob, so this switches to the knob view.
    m->setView(1);
  } else if (part0 == "src" && (s.kind == "lfo" || s.kind == "env") && panelChannel(*m) && s.dev()) {
    // The callback may run after the channel or device is gone, so it keeps only weak handles and
    // uses the raw pointer after checking the life token.
    std::weak_ptr<song::Track> wt = panelChannel(*m);
    std::weak_ptr<char> life = s.dlife;
    Device* d = s.dev();
    ui::raf([wt, life, d] {
      auto t = wt.lock();
      if (t && !life.expired()) song::focusDev(*t, *d);
    });
  } else if (part0 == "map" || part0 == "src") {
    // Reached by sources without targets and by labels that have no device to focus. A second
    // press on the same source ends the picking.
    modPickStart(s);
  }
}

// Over an amount or a bar the wheel edits the value, with a positive step lowering it by 0.02;
// anywhere else it scrolls one row per step.
void matrixView::wheelAt(double step, double px, double py) {
  auto [i, p] = at(px, py);
  if (i >= 0 && (p == "amt" || p == "bar")) {
    auto rs = rows();
    modSrc& s = *rs[size_t(i)].s;
    modTgt& g = s.tg[size_t(rs[size_t(i)].g)];
    if (s.kind == "macro") {
      if (step == 0) return;
      // Each end is clamped on its own, so unlike a drag this can narrow the range at a limit: one
      // step takes 0.01..0.5 to 0..0.48.
      g.lo = ui::clampF(g.lo - 0.02 * step, 0, 1);
      g.hi = ui::clampF(g.hi - 0.02 * step, 0, 1);
    } else {
      g.amt = ui::clampF(g.amt - 0.02 * step, -1, 1);
    }
    base::changeMark = true;
    return;
  }
  sy = ui::clampF(sy + 20 * step, 0, rowsMax(rows().size(), h));
}

void matrixView::dblAt(double px, double py) {
  auto [i, p] = at(px, py);
  if (i < 0 || (p != "amt" && p != "bar")) return;
  auto rs = rows();
  modSrc& s = *rs[size_t(i)].s;
  modTgt& g = s.tg[size_t(rs[size_t(i)].g)];
  if (s.kind == "macro") {
    g.lo = 0;
    g.hi = 1;
  } else {
    g.amt = 0.5;
  }
  base::changeMark = true;
}

void newMatrix(const macroPanelP& mp, const ui::ElP& parent) {
  matrixView& v = mp->mat;
  v.m = mp.get();
  v.box = ui::newEl("matrix");
  v.box->Hidden = true;
  v.box->Tab = true;
  parent->Add(v.box);
  v.cv = ui::mkCanvas(v.box);
  v.cv->None = true;
  v.hero.el = v.cv;
  std::weak_ptr<macroPanel> wm = mp;
  ui::El* box = v.box.get();
  // Wraps a handler so that it runs only while the panel exists. The handlers capture the box as a
  // raw pointer, which is enough because the box itself holds them.
  auto with = [wm](auto fn) {
    return [wm, fn](ui::Ev& e) {
      if (auto m = wm.lock()) fn(m->mat, e);
    };
  };
  box->Listen("pointerdown", with([box](matrixView& v, ui::Ev& e) {
    if (e.Button != 0) return;
    auto p = boxPos(*box, e);
    v.down(p.x, p.y);
  }));
  box->Listen("pointermove", with([box](matrixView& v, ui::Ev& e) {
    auto p = boxPos(*box, e);
    v.hov = true;
    v.hx = p.x;
    v.hy = p.y;
    auto [i, part] = v.at(p.x, p.y);
    box->Cursor = i < 0                                                                   ? ""
                  : part == "on" || part == "del" || part == "map" || part == "src" ? "pointer"
                  : part == "amt" || part == "bar"                                  ? "ew-resize"
                                                                                    : "";
    if (!v.dragS.expired() && box->HasCapture()) v.move(p.x);
  }));
  auto end = with([](matrixView& v, ui::Ev&) {
    // The index tells whether a drag was under way, since the weak source may have expired by now.
    // A cancelled drag keeps the values it reached and so counts as a change too.
    if (v.dragG >= 0) base::changeMark = true;
    v.dragS.reset();
    v.dragG = -1;
  });
  box->Listen("pointerup", end);
  box->Listen("pointercancel", end);
  box->Listen("pointerleave", with([](matrixView& v, ui::Ev&) { v.hov = false; }));
  box->Listen("wheel", with([box](matrixView& v, ui::Ev& e) {
    e.Prevent();
    auto p = boxPos(*box, e);
    v.wheelAt(e.Step, p.x, p.y);
  }));
  box->Listen("dblclick", with([box](matrixView& v, ui::Ev& e) {
    auto p = boxPos(*box, e);
    v.dblAt(p.x, p.y);
  }));
  v.cv->Paint = [wm](ui::Ctx& c, ui::El&) {
    if (auto m = wm.lock()) m->mat.draw(c);
  };
}

void matrixView::draw(ui::Ctx& c) {
  hero.begin(c);
  if (hero.w == 0) return;
  w = hero.w;
  h = hero.h;
  auto rs = rows();
  // Rows may have been deleted or the box resized since the last scroll. The clamp comes before
  // the hover lookup so that the highlight matches the rows painted here.
  sy = ui::clampF(sy, 0, rowsMax(rs.size(), h));
  int hr = -1;
  std::string hp;
  if (hov) std::tie(hr, hp) = at(hx, hy);
  devices::fxD d{c, w, h};
  double b = bar(), L = 320 + b;
  const modSrc* prev = nullptr;
  bool painted = false;
  for (size_t i = 0; i < rs.size(); i++) {
    double y = 32 + 20 * double(i) - sy;
    if (y > h) break;
    const matRow& r = rs[i];
    // True only on a source's first row. It is worked out before the scrolled-off rows are
    // skipped, so a source whose first row is out of view does not get its label on a later one.
    bool first = r.s != prev;
    prev = r.s;
    // Rows are not clipped, so one whose centre lies above 31 is skipped to keep it out of the
    // heading.
    if (y < 31) continue;
    if (first) {
      if (painted) d.line(8, y - 10, w - 8, y - 10, ui::pal[4], 1);
      bool over = hr == int(i) && hp == "src";
      ui::kitText(c, cutToWidth(r.s->label(), 72), over ? ui::pal[6] : ui::pal[5], 8, y + 4);
    }
    painted = true;
    if (r.g < 0) {
      ui::kitText(c, "no targets, click to map", hr == int(i) ? ui::pal[1] : ui::pal[9], 88, y + 4);
      continue;
    }
    const modTgt& g = r.s->tg[size_t(r.g)];
    const std::string& acc = g.off ? ui::pal[9] : ui::pal[1];
    const std::string& txt = g.off ? ui::pal[9] : ui::pal[5];
    ui::kitText(c, cutToWidth(modTgtName(g), 156), txt, 88, y + 4);
    ui::kitText(c, modAmtText(*r.s, g), acc, 304, y + 4, "right");
    d.line(312, y, 312 + b, y, ui::pal[4], 1);
    if (r.s->kind == "macro") {
      d.line(312 + b * g.lo, y, 312 + b * g.hi, y, acc, 2);
      d.line(312 + b * g.lo, y - 4, 312 + b * g.lo, y + 4, acc, 1);
      d.line(312 + b * g.hi, y - 4, 312 + b * g.hi, y + 4, acc, 1);
    } else {
      double cx = 312 + b / 2;
      d.line(cx, y - 4, cx, y + 4, ui::pal[9], 1);
      d.line(cx, y, cx + b * g.amt / 2, y, acc, 2);
    }
    d.line(L, y, L + 48, y, ui::pal[4], 1);
    // The live strip has marks only while the device is wrapped and this key's slot is in use.
    if (Device* td = g.dev())
      if (modDev* md = wrapped(*td))
        if (modSlot* x = md->slot(g.k); x && x->has) {
          d.line(L + 48 * x->lo, y, L + 48 * x->hi, y, ui::pal[5], 1);
          d.line(L + 48 * x->base, y - 3, L + 48 * x->base, y + 3, ui::pal[6], 1);
          d.dot(L + 48 * x->live, y, 2.5, acc);
        }
    c.box("", acc, w - 46 + 0.5, y - 5 + 0.5, 9, 9, 2);
    if (!g.off) c.box(acc, "", w - 43, y - 2, 4, 4, 1);
    double X = w - 16;
    const std::string& cross = hr == int(i) && hp == "del" ? ui::pal[6] : ui::pal[9];
    d.line(X - 3, y - 3, X + 3, y + 3, cross, 1);
    d.line(X - 3, y + 3, X + 3, y - 3, cross, 1);
  }
  ui::kitText(c, "source", ui::pal[9], 8, 16);
  ui::kitText(c, "target", ui::pal[9], 88, 16);
  ui::kitText(c, "amount", ui::pal[9], 304, 16, "right");
  ui::kitText(c, "live", ui::pal[9], L, 16);
  ui::kitText(c, "on", ui::pal[9], w - 46, 16);
  d.line(8, 20, w - 8, 20, ui::pal[4], 1);
  if (rs.empty()) ui::kitText(c, "add an lfo or env from add effect, or map a macro", ui::pal[9], 8, 44);
}

}  // namespace mod
