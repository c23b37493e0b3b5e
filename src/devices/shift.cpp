// The shift layer, its page and its helpers.
#include "devices/shift.h"

#include <cmath>

#include "devices/frames.h"
#include "devices/helpers.h"
#include "ui/kit.h"

namespace devices {

namespace {

// All four edges count as inside, so neighbouring rows share a border line; rowAt then picks the
// one drawn first.
bool inside(const ui::Rect& r, double x, double y) {
  return x >= r.X && x <= r.X + r.W && y >= r.Y && y <= r.Y + r.H;
}

}  // namespace

shRow* shLayer::rowAt(double x, double y) {
  for (auto& h : hits)
    if (inside(h.r, x, y)) return h.row;
  return nullptr;
}

// The result points into pads, which draw clears and refills, so it must not be kept past the next
// draw.
shPad* shLayer::padAt(double x, double y) {
  for (auto& p : pads)
    if (inside(p.r, x, y)) return &p;
  return nullptr;
}

void shLayer::draw(ui::Ctx& c, double W, double H) {
  hits.clear();
  pads.clear();
  int cc = cols > 0 ? cols : 4;
  size_t n = cells.size();
  if (n == 0) return;
  int r = std::max(1, int(std::ceil(double(n) / cc)));
  // Cells sit 16 from the edges and 8 apart, and their size is rounded down to a multiple of 4.
  // With W 866 and 6 columns, 794 / 6 / 4 gives uw 33: cells 132 wide, starting every 140.
  double uw = std::floor(((W - 32) - 8 * (cc - 1)) / cc / 4);
  double uh = std::floor(((H - 32) - 8 * (r - 1)) / r / 4);
  for (size_t i = 0; i < n; i++) {
    shCell& cell = cells[i];
    double x = 16 + (4 * uw + 8) * double(i % size_t(cc));
    double y = 16 + (4 * uh + 8) * double(i / size_t(cc));
    c.box("", ui::pal[4], x, y, 4 * uw, 4 * uh, 2);
    ui::kitText(c, cell.title, cell.color.empty() ? ui::pal[6] : cell.color, x + 8, y + 20);
    double ix = x + 8, iw = 4 * uw - 16;
    // The rows stack up from the cell's bottom and the drawing gets what is left under the title.
    // A cell 128 high with 3 rows has ry at y + 72, so the drawing area is 36 high.
    double ry = y + 8 + (4 * uh - 16) - 16 * double(cell.rows.size());
    double ay = y + 28, ah = ry - ay - 8;
    if (cell.draw) cell.draw(c, ix, ay, iw, ah);
    if (cell.pad) pads.push_back({{ix, ay, iw, ah}, &cell});
    for (size_t j = 0; j < cell.rows.size(); j++) {
      shRow& row = cell.rows[j];
      double t = ry + 16 * double(j);
      ui::kitText(c, row.label, ui::pal[9], ix, t + 12);
      ui::kitText(c, row.fmt ? row.fmt() : "", row.color.empty() ? ui::pal[5] : row.color, ix + iw, t + 12,
                  "right");
      // Hits and pads point into cells, so the cells and their rows must stay in place until the
      // next draw, and for as long as a drag runs.
      hits.push_back({{ix, t, iw, 16}, &row});
    }
  }
}

// Starts a gesture that move continues and up ends; a pad wins over a row. The pad callback gets 0
// for the press, 1 for a move and 2 for the release, with the position as a fraction of the pad.
bool shLayer::down(double x, double y) {
  if (shPad* p = padAt(x, y)) {
    // The hit list is rebuilt on the next draw; the active pad is kept as a copy.
    padHeld = *p;
    pad = &padHeld;
    pad->c->pad(0, (x - pad->r.X) / pad->r.W, (y - pad->r.Y) / pad->r.H);
    return true;
  }
  shRow* row = rowAt(x, y);
  if (!row) return false;
  // A click row is a whole edit in itself: it reports change and end here and sets no drag, so up
  // has nothing more to report for it.
  if (row->click) {
    row->click();
    if (onChange) onChange();
    if (onEnd) onEnd();
  } else if (row->get) {
    drag = row;
    // Only x - y is kept, so moving right or up raises the value. At scale 1, going 20 right and
    // 20 up adds 40 / 200, taking 0.4 to 0.6.
    x0 = x - y;
    v0 = row->get();
  }
  return true;
}

void shLayer::move(double x, double y) {
  if (pad) {
    pad->c->pad(1, ui::clampF((x - pad->r.X) / pad->r.W, 0, 1), ui::clampF((y - pad->r.Y) / pad->r.H, 0, 1));
    return;
  }
  if (!drag) return;
  double s = scale ? scale() : 1;
  double v = ui::clampF(v0 + ((x - y) - x0) / 200 / s, 0, 1);
  if (drag->set) drag->set(v);
  if (onChange) onChange();
}

void shLayer::up() {
  if (pad) {
    pad->c->pad(2, 0, 0);
    pad = nullptr;
    if (onEnd) onEnd();
  } else if (drag) {
    if (onEnd) onEnd();
  }
  drag = nullptr;
}

bool shLayer::wheel(const ui::Ev& e, double x, double y) {
  shRow* row = rowAt(x, y);
  if (!row) return false;
  // True even when nothing changes, so the caller still stops the page from scrolling while the
  // pointer is over a row.
  if (e.Step == 0) return true;
  if (row->get) {
    double f = e.Shift ? 0.1 : 1;
    // A positive step lowers the value by 0.02, or by 0.002 with shift held.
    if (row->set) row->set(ui::clampF(row->get() - 0.02 * e.Step * f, 0, 1));
  } else if (row->click) {
    row->click();
  } else {
    return true;
  }
  if (onChange) onChange();
  if (onEnd) onEnd();
  return true;
}

void shLayer::reset(double x, double y) {
  shRow* row = rowAt(x, y);
  if (!row || !row->get) return;
  if (row->set) row->set(row->def);
  if (onChange) onChange();
  if (onEnd) onEnd();
}

std::string shLayer::cursor(double x, double y) {
  if (padAt(x, y)) return "crosshair";
  if (shRow* row = rowAt(x, y)) return row->click ? "pointer" : "ew-resize";
  return "default";
}

fxShiftP fxShift(ui::Dev& d, shLayer& layer, const std::string& tip) {
  auto s = std::make_shared<fxShiftT>();
  s->sh = &layer;
  if (layer.cols == 0) layer.cols = 6;
  // The button's closure holds a plain pointer, as a shared one would make the record and its
  // button own each other; the record must outlive the button's clicks.
  fxShiftT* me = s.get();
  s->btn = ui::tb(d.bar, "shift", labelFont, [me](ui::Btn& b) {
    me->on = !me->on;
    b.On = me->on;
    if (me->box) me->box->Hidden = !me->on;
  });
  s->btn->Title = tip;
  ui::devAdd(d, s->btn);
  auto& it = d.items;
  // When the button landed just after a spacer at the end of the bar, the two trade places so that
  // the button comes before it.
  if (it.size() >= 2 && it.back().get() == static_cast<ui::Wd*>(s->btn.get()) &&
      dynamic_cast<ui::Sp*>(it[it.size() - 2].get()))
    std::swap(it[it.size() - 1], it[it.size() - 2]);
  return s;
}

void fxShiftT::mount(const ui::ElP& parent) {
  box = ui::mkBox(parent, "box shift");
  // The button may have been toggled before the box existed, so the box takes over the present
  // state.
  box->Hidden = !on;
  cv = ui::mkCanvas(box);
  cv->None = true;
  surf.el = cv;
  fxShiftT* me = this;
  auto at = [me](const ui::Ev& e) {
    ui::El& c = *me->cv;
    if (c.ak == 0) return ui::pt{0, 0};
    return ui::pt{(e.X - c.ax) / c.ak, (e.Y - c.ay) / c.ak};
  };
  box->Listen("pointerdown", [me, at](ui::Ev& e) {
    if (e.Button != 0) return;
    e.Stop();
    // With the pointer captured, a drag goes on outside the box; the move handler tells a drag
    // from plain hovering by it.
    me->box->SetCapture();
    auto p = at(e);
    me->sh->down(p.x, p.y);
  });
  box->Listen("pointermove", [me, at](ui::Ev& e) {
    auto p = at(e);
    if (me->box->HasCapture())
      me->sh->move(p.x, p.y);
    else
      me->box->Cursor = me->sh->cursor(p.x, p.y);
  });
  auto up = [me](ui::Ev&) { me->sh->up(); };
  box->Listen("pointerup", up);
  box->Listen("pointercancel", up);
  box->Listen("dblclick", [me, at](ui::Ev& e) {
    auto p = at(e);
    me->sh->reset(p.x, p.y);
  });
  box->Listen("wheel", [me, at](ui::Ev& e) {
    auto p = at(e);
    if (me->sh->wheel(e, p.x, p.y)) e.Prevent();
  });
}

void fxShiftT::draw(ui::Ctx& c) {
  if (!on || !surf.el) return;
  ui::Ctx& k = surf.begin(c);
  if (surf.w != 0) sh->draw(k, surf.w, surf.h);
}

// Both closures keep the address of v, so v must outlive them and stay where it is.
std::pair<std::function<double()>, std::function<void(double)>> shU(double& v) {
  double* p = &v;
  return {[p] { return *p; }, [p](double x) { *p = x; }};
}

std::function<void()> shStep(int& v, int count) {
  int* p = &v;
  // Wraps back to 0 after count - 1; count must not be 0, since it is the divisor.
  return [p, count] { *p = (*p + 1) % count; };
}

std::string shPct(double v) { return std::to_string(int64_t(std::floor(100 * v + 0.5))) + "%"; }

std::string shSecs(double s) { return secsText(s); }

void shADSR(ui::Ctx& c, const std::string& color, double x, double y, double w, double h, double a,
            double d, double s, double r) {
  double T = a + d + 0.3 + r;
  // A total under 1 keeps a fixed scale and leaves space at the right; a longer one is squeezed to
  // fit. With a 0.5, d 0.5 and r 0.7, T is 2 and the attack takes a quarter of the width.
  double m = T < 1 ? w : w / T;
  double x1 = x + a * m, x2 = x1 + d * m, x3 = x2 + 0.3 * m;
  std::vector<ui::pt> p = {{x, y + h}, {x1, y}, {x2, y + h - h * s}, {x3, y + h - h * s},
                           {std::min(x + w, x3 + r * m), y + h}};
  c.LineWidth = 1;
  c.LineCap = "square";
  c.LineJoin = "miter";
  c.StrokeStyle = color;
  c.strokePoly(p, false, color);
}

void shTuning(ui::Ctx& c, int n, bool snap, double x, double y, double w, double h) {
  if (n < 1) n = 12;
  auto bar = [&](const std::string& col, double bx, double by, double bh) {
    c.FillStyle = col;
    c.FillRect(std::floor(bx + 0.5), by, 1, bh);
  };
  for (int i = 0; i <= n; i++) bar(ui::pal[4], x + double(i) / n * w, y + 0.55 * h, 0.45 * h);
  for (int j = 1; j <= 16; j++) {
    double l = std::log2(double(j));
    // Dropping the whole octaves folds j into one: 3 lands at 0.585, and 1, 2, 4, 8 and 16 all at
    // 0.
    double p = l - std::floor(l);
    bar(ui::pal[8], x + w * p, y, 0.45 * h);
    double q = p;
    if (snap && j > 1) {
      double st = std::floor(n * l + 0.5) / n;
      // Folded again because rounding can reach the next octave: with n 5, j 15 snaps from 3.907
      // to 4 and is drawn at the left edge.
      q = st - std::floor(st);
    }
    bar(ui::pal[6], x + w * q, y + 0.5 * h, 0.5 * h);
  }
}

double edoTune(double k, double n) {
  if (k < 2 || n <= 0) return k;
  // Rounds to the nearest of n equal steps per octave: k 3 with n 12 is 19.02 steps, so 19, which
  // gives about 2.997.
  return std::pow(2.0, std::floor(n * std::log2(k) + 0.5) / n);
}

}  // namespace devices
