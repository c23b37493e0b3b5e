// The arpeggiator panel: the pattern, latch, bypass and shift buttons, the four tiles, the roll of
// what it plays over the 16-step row, and the shift page with the step settings, pattern length,
// groove, pressure, song lock and clip capture.
#include <algorithm>
#include <cmath>
#include <optional>

#include "devices/helpers.h"
#include "builtin/notes/notes.h"
#include "builtin/notes/shellnotes.h"
#include "devices/shift.h"
#include "devices/shell.h"
#include "song/groove.h"
#include "ui/kit.h"

namespace notes {

namespace {

// Rounds halves upward: 2.5 gives 3 and -2.5 gives -2.
int half(double x) { return int(std::floor(x + 0.5)); }

// Ties the engine to its controls. The callbacks write straight into the engine, and the paint
// methods read it afresh on each draw. W and H are taken from the last paintRoll and used by
// column for hit tests, so drawing and hit testing have to share the same margins.
struct xa1View {
  std::shared_ptr<xa1Dev> d;
  devices::Host* host = nullptr;
  ui::DevP dev;
  ui::BtnP patB, latchB, bypB;
  ui::ElP box, cv, tilesEl;
  ui::Surface surf;
  std::vector<ui::Tile> tiles;
  devices::shLayer sh;
  devices::fxShiftP shift;
  int paintV = -1;  // the value a drag over the step row writes, -1 when not painting
  double W = 512, H = 226;

  void edited() {
    if (host->edited) host->edited();
  }
  // The buttons from the settings.
  void show() {
    // Needed after anything that changes latch or bypass, since the button lamps are copies of
    // those flags.
    latchB->On = d->latch;
    bypB->On = d->bypass;
  }
  void layout() {
    devices::layoutSide(*dev, *box, cv.get(), *tilesEl, tiles);
    // Leaves 16 above and below the shift page; its canvas sits 1 inside the page's edge on every
    // side.
    const double h = dev->body->R.H - 32;
    shift->box->R = {16, 16, 866, h};
    shift->cv->R = {1, 1, 864, h - 2};
  }
  // The step column under a point of the row, or -1 above it.
  int column(double x, double y) const {
    // The row is the bottom 46 units, the same limit paintRoll uses for y0.
    if (y < H - 46) return -1;
    // At a width of 512 a column is 30.5 wide, so x = 100 falls in column 2. Points in the side
    // margins clamp to the first or last column.
    return std::clamp(int(std::floor((x - 12) / ((W - 24) / 16))), 0, 15);
  }
  void press(double x, double y) {
    const int j = column(x, y);
    if (j < 0) return;
    auto& s = d->steps[j];
    // Cycles rest, on, accent. The new value is kept in paintV so that a drag copies it to other
    // steps instead of advancing each one.
    s.on = (s.on + 1) % 3;
    paintV = s.on;
    d->sel = j;
  }
  void paintOver(double x, double y) {
    const int j = column(x, y);
    // Writing a fixed value makes it harmless to cross the same step many times in one stroke.
    if (paintV >= 0 && j >= 0) d->steps[j].on = paintV;
  }
  void endPaint() {
    // Reports one edit for a whole stroke, and none when no stroke was under way.
    if (paintV >= 0) edited();
    paintV = -1;
  }
  void buildShift();
  void paintTile(ui::Ctx& c0, size_t i);
  void paintRoll(ui::Ctx& c0);
};

void xa1View::buildShift() {
  using devices::shCell;
  using devices::shRow;
  auto* dv = d.get();
  // Looks the step up at each call, so the rows follow the selection; the clamp keeps the index
  // inside the 16 steps.
  auto step = [dv]() -> xaStep& { return dv->steps[std::clamp(dv->sel, 0, 15)]; };
  shCell stepC;
  stepC.title = "step";
  stepC.draw = [dv, step](ui::Ctx& c, double x, double y, double, double) {
    static const char* const on[3] = {"rest", "on", "accent"};
    ui::kitText(c, "step " + std::to_string(dv->sel + 1) + "  " + on[std::clamp(step().on, 0, 2)], ui::pal[9], x,
                y + 10);
  };
  // Builds a row that changes by clicking through its options.
  auto choice = [](const char* label, std::function<std::string()> fmt, std::function<void()> click) {
    shRow r;
    r.label = label;
    r.fmt = std::move(fmt);
    r.click = std::move(click);
    return r;
  };
  // Builds a row with a continuous value, read and written through get and set, and a default to
  // return to.
  auto value = [](const char* label, std::function<std::string()> fmt, std::function<double()> get,
                  std::function<void(double)> set, double def) {
    shRow r;
    r.label = label;
    r.fmt = std::move(fmt);
    r.get = std::move(get);
    r.set = std::move(set);
    r.def = def;
    return r;
  };
  stepC.rows = {
      choice("octave", [step] { return std::to_string(step().oct); },
             [step] {
               int& o = step().oct;
               // Cycles 0, 1, 2, -1 and back to 0, the same range load accepts.
               o = o == 0 ? 1 : o == 1 ? 2 : o == 2 ? -1 : 0;
             }),
      choice("tie", [step] { return std::string(step().tie ? "slide on" : "off"); }, [step] { step().tie = !step().tie; }),
      choice("ratchet", [step] { return "x" + std::to_string(step().rat); }, [step] { step().rat = step().rat % 4 + 1; }),
      value("chance", [step] { return devices::shPct(step().chance); }, [step] { return step().chance; },
            [step](double v) { step().chance = std::clamp(v, 0.0, 1.0); }, 1)};

  shCell pat;
  pat.title = "pattern";
  // Lengths 1 to 16 map to 0 to 1 in fifteenths: a dial at 0.5 gives floor(8) + 1 = 9 steps, and
  // the default of 1 is the full 16.
  pat.rows = {value("length", [dv] { return std::to_string(dv->plen) + " steps"; }, [dv] { return (dv->plen - 1) / 15.0; },
                    [dv](double x) { dv->plen = std::clamp(int(std::floor(15 * x + 0.5)) + 1, 1, 16); }, 1),
              choice("clear", [] { return std::string("all on"); },
                     [dv] {
                       // Resets octave, tie, ratchet and chance along with the on state; the
                       // pattern length stays as it is.
                       for (auto& s : dv->steps) s = xaStep{};
                     })};

  // The groove row steps through the pool; an id the pool no longer holds counts as none.
  auto grooveAt = [dv]() -> std::optional<size_t> {
    // Resolved at each call because the pool can change while the panel is open, and a kept index
    // could then point at another groove.
    auto it = song::grooveByID.find(dv->groove);
    if (it == song::grooveByID.end() || it->second >= song::groovePool.size()) return std::nullopt;
    return it->second;
  };
  shCell grv;
  grv.title = "groove";
  grv.rows = {choice("swing", [grooveAt] {
                       auto i = grooveAt();
                       return i ? song::groovePool[*i].name : std::string("none");
                     },
                     [dv, grooveAt] {
                       auto& pool = song::groovePool;
                       auto i = grooveAt();
                       // Goes from none through the pool in order and back to none. None is stored
                       // as an empty id, which run takes as no groove.
                       if (!i)
                         dv->groove = pool.empty() ? "" : pool.front().id;
                       else
                         dv->groove = *i + 1 < pool.size() ? pool[*i + 1].id : "";
                     })};

  shCell pr;
  pr.title = "pressure";
  // pto is 0 for the rate and 1 for the gate, so 1 - pto swaps them.
  pr.rows = {choice("changes", [dv] { return std::string(dv->pto == 1 ? "the gate" : "the rate"); },
                    [dv] { dv->pto = 1 - dv->pto; }),
             value("amount", [dv] { return devices::shPct(dv->pamt); }, [dv] { return dv->pamt; },
                   [dv](double v) { dv->pamt = std::clamp(v, 0.0, 1.0); }, 0.5)};

  shCell sg;
  sg.title = "song";
  sg.rows = {choice("lock to bar", [dv] { return std::string(dv->lock ? "on" : "off"); }, [dv] { dv->lock = !dv->lock; })};

  xa1View* me = this;
  shCell cl;
  cl.title = "to a clip";
  // Doubles through 1, 2, 4 and 8, then returns to 1. A loaded 3 goes to 6 and then to 1, because
  // 12 is past the limit.
  cl.rows = {choice("bars", [dv] { return std::to_string(dv->clipbars); },
                    [dv] { dv->clipbars = dv->clipbars * 2 > 8 ? 1 : dv->clipbars * 2; }),
             choice("make", [] { return std::string("clip"); },
                    [dv, me] {
                      dv->makeClip();
                      // makeClip turns bypass on when it succeeds, so the bypass button has to be
                      // refreshed.
                      me->show();
                    })};

  // The cells are filled in before this, and the shift layer must be complete before xa1Panel
  // hands it to fxShift.
  sh.cells = {stepC, pat, grv, pr, sg, cl};
  sh.cols = 6;
  sh.scale = host->scale;
  sh.onEnd = [me] { me->edited(); };
}

// Each tile draws its setting with the formula the engine uses, so a change to the timing in run
// needs the same change here.
void xa1View::paintTile(ui::Ctx& c0, size_t i) {
  ui::Param& p = d->ps[i];
  ui::tileArea a = ui::tileFrame(c0, tiles[i], p.Name, *p.Color, d->text(int(i)), p.V, 32, 20);
  if (a.w <= 0) return;
  ui::Ctx& c = *a.c;
  c.FillStyle = *p.Color;
  auto R = [](double v) { return std::floor(v + 0.5); };
  if (i == 0) {
    // One bar per step in four beats: 16 for 1/16, 12 for 1/8 t. Rounding is needed because
    // dividing by a stored third may not give a whole number.
    const int n = half(4 / xaRates[d->rateIdx()].v);
    for (int k = 0; k < n; k++) c.FillRect(R(a.l + k * a.w / n), R(a.b - 8), R(std::max(1.0, a.w / n - 2)), 8);
  } else if (i == 1) {
    // The bar fills 10% to 100% of its slot, the same gate range as in run, less a gap of 2.
    for (int k = 0; k < 4; k++)
      c.FillRect(R(a.l + k * a.w / 4), R(a.t + a.h / 2 - 4), R(std::max(2.0, a.w / 4 * (0.1 + 0.9 * p.V) - 2)), 8);
  } else if (i == 2) {
    // Four rising marks per octave, so the staircase gets finer as the range grows.
    const int n = 4 * d->octaves();
    for (int k = 0; k < n; k++)
      c.FillRect(R(a.l + k * a.w / n), R(a.b - a.h * (k + 1) / n), R(std::max(2.0, a.w / n - 2)), 3);
  } else {
    // The odd marks shift right by up to half a slot, as swing delays the odd steps.
    for (int k = 0; k < 8; k++)
      c.FillRect(R(a.l + k * a.w / 8 + (k % 2 ? 0.5 * p.V * a.w / 8 : 0)), R(a.b - 8),
                 R(std::max(2.0, std::floor(0.6 * a.w / 8 + 0.5))), 8);
  }
}

void xa1View::paintRoll(ui::Ctx& c0) {
  ui::Ctx& c = surf.begin(c0);
  if (surf.w <= 0) return;
  // Stored for column, which has no surface of its own to measure.
  W = surf.w, H = surf.h;
  const auto& pal = ui::pal;
  auto R = [](double v) { return std::floor(v + 0.5); };
  const double now = clockNow(*host), bpm = tempoOf(*host);
  // These point into held and are valid for this paint alone; any change to held could move the
  // entries.
  std::vector<const heldT*> sounding;
  for (auto& h : d->held)
    if (h.start <= now && now < h.end) sounding.push_back(&h);
  ui::kitText(c, "pattern", pal[2], 12, 20);
  std::string head = d->bypass ? "bypass"
                     : sounding.empty()
                         ? "play a chord"
                         : std::to_string(sounding.size()) + " held  " + xaModes[std::clamp(d->mode, 0, 7)];
  ui::kitText(c, head, pal[5], W - 12, 20, "right");
  // span is eight beats in seconds: 480 / 120 gives 4 s.
  const double l = W - 24, y0 = H - 46, v = y0 - 32, span = 480 / bpm;
  // Now sits at 80% of the width. The left part shows the last eight beats, and the remaining
  // fifth has room for two beats ahead.
  auto X = [&](double t) { return 12 + 0.8 * l + 0.8 * l * (t - now) / span; };
  // The range starts as the octave from 60 to 72 and widens for notes in view and notes held, so
  // the roll doesn't jump about for small phrases.
  double lo = 60, hi = 72;
  for (auto& e : d->hist)
    if (X(e.t + e.d) >= 12) lo = std::min(lo, e.n), hi = std::max(hi, e.n);
  for (auto* h : sounding) lo = std::min(lo, h->n), hi = std::max(hi, h->n);
  // Two extra rows leave a free row above the highest note and below the lowest.
  const double rows = std::max(hi, lo + 12) - lo + 2, rh = std::max(2.0, v / rows - 1);
  auto Y = [&](double p) { return y0 - v * (p - lo + 1) / rows; };
  // Beat lines lie on multiples of a beat in audio clock time, not on the song position.
  const double b = 60 / bpm, base = std::floor(now / b) * b;
  c.FillStyle = pal[4];
  for (int k = -8; k <= 2; k++) {
    const double x = R(X(base + k * b));
    if (x >= 12 && x <= W - 12) c.FillRect(x, 32, 1, R(v));
  }
  c.FillStyle = pal[8];
  for (auto* h : sounding) c.FillRect(12, R(Y(h->n)), R(l), 1);
  for (auto& e : d->hist) {
    // Skips notes wholly outside the window; the ones that cross an edge are cut to it below.
    if (X(e.t + e.d) < 12 || X(e.t) > W - 12) continue;
    const double x0 = std::max(12.0, X(e.t)), x1 = std::min(W - 12, X(e.t + e.d));
    c.FillStyle = e.t <= now && now < e.t + e.d ? pal[3] : pal[2];
    c.FillRect(R(x0), R(Y(e.n) - rh / 2), R(std::max(2.0, x1 - x0)), R(rh));
  }
  c.FillStyle = pal[3];
  c.FillRect(R(12 + 0.8 * l), 28, 1, R(v + 4));
  const double sw = l / 16 - 2, ty = H - 38;
  for (int j = 0; j < 16; j++) {
    const xaStep& s = d->steps[j];
    // The same 12 margin and l / 16 spacing as in column; if they differ, clicks land on the wrong
    // step.
    const double x = 12 + j * l / 16 + 1;
    const std::string& col = j < d->plen ? pal[6] : pal[8];
    if (s.on == 0)
      c.box(pal[4], "", x, ty + 22, sw, 3, 1);
    else if (s.on == 1)
      c.box("", col, x, ty + 10.4, sw, 15.6, 1);
    else
      c.box(col, "", x, ty, sw, 26, 1);
    // cur is set when a step is scheduled, so the marker can lead the sound by up to 0.1 s.
    if (d->running && d->cur == j) c.box(pal[3], "", x, ty + 28, sw, 2, 0);
    if (d->sel == j) {
      c.FillStyle = pal[5];
      c.FillRect(x, ty - 4, sw, 1);
    }
    std::string lab = s.oct != 0 ? std::to_string(s.oct) : "";
    if (s.tie) lab += "~";
    if (s.rat > 1) lab += "x" + std::to_string(s.rat);
    // Labels are left out when a column is 18 wide or less, where the text would run into its
    // neighbours.
    if (!lab.empty() && l / 16 > 18)
      ui::kitText(c, lab, s.on == 2 ? pal[7] : pal[9], 12 + j * l / 16 + l / 32, ty + 20, "center");
  }
}

}  // namespace

void xa1Panel(devices::Host& h, devices::Inst& in, std::shared_ptr<xa1Dev> d) {
  auto p = std::make_shared<xa1View>();
  p->d = std::move(d);
  p->host = &h;
  // The callbacks capture a plain pointer, because the view owns the elements that store them and
  // a shared pointer would form a cycle. The view must therefore outlive its elements.
  xa1View* me = p.get();
  p->dev = devices::kitFrame("xa-1", "arpeggiator");
  ui::Dev& dv = *p->dev;
  p->patB = devices::kitButton(dv, "up", {},
                               "pattern: up, down, up down, random, played, converge, diverge or chord. click or scroll",
                               [me] { me->d->mode = (me->d->mode + 1) % 8; });
  p->patB->W = 72;
  p->patB->Fn = [me] { return std::string(xaModes[std::clamp(me->d->mode, 0, 7)]); };
  p->patB->Listen("wheel", [me](ui::Ev& e) {
    e.Prevent();
    if (e.Step > 0) me->d->mode = (me->d->mode + 1) % 8;
    // Adding 7 modulo 8 steps back by one without going negative.
    if (e.Step < 0) me->d->mode = (me->d->mode + 7) % 8;
  });
  p->latchB = devices::kitButton(dv, "latch", {}, "latch: the notes keep playing after you let go, until the next chord",
                                 [me] {
                                   me->d->setLatch(!me->d->latch);
                                   me->show();
                                 });
  p->bypB = devices::kitButton(dv, "bypass", ui::gPower, "bypass", [me] {
    me->d->bypass = !me->d->bypass;
    me->show();
  });
  p->buildShift();
  p->shift = devices::fxShift(dv, p->sh, "shift: the step, pattern length, groove, pressure, song lock and to a clip");
  p->box = ui::mkBox(dv.body, "box roll");
  p->cv = ui::mkCanvas(p->box);
  p->surf.el = p->cv;
  p->tilesEl = ui::newEl("tiles");
  dv.body->Add(p->tilesEl);
  p->tiles.reserve(4);
  for (size_t i = 0; i < 4; i++) {
    p->tiles.push_back(ui::kitTile(p->tilesEl, p->d->ps[i], h.scale));
    // Captures the index rather than a reference, so the callback doesn't depend on where the
    // vector keeps its tiles.
    p->tiles.back().box->Paint = [me, i](ui::Ctx& c, ui::El&) { me->paintTile(c, i); };
  }
  p->shift->mount(dv.body);
  p->shift->cv->Paint = [me](ui::Ctx& c, ui::El&) { me->shift->draw(c); };
  p->cv->Paint = [me](ui::Ctx& c, ui::El&) { me->paintRoll(c); };
  ui::El* cv = p->cv.get();
  auto at = [cv](const ui::Ev& e) {
    // Undoes the canvas's offset and scale to get the units paintRoll draws in; a scale that isn't
    // positive counts as 1.
    const double k = cv->ak > 0 ? cv->ak : 1;
    return ui::pt{(e.X - cv->ax) / k, (e.Y - cv->ay) / k};
  };
  cv->Listen("pointerdown", [me, cv, at](ui::Ev& e) {
    if (e.Button != 0) return;
    ui::pt q = at(e);
    // A press above the row is left to other handlers, so this check has to come before Stop.
    if (me->column(q.x, q.y) < 0) return;
    e.Stop();
    // Capture keeps the moves coming when the pointer leaves the canvas in the middle of a stroke.
    cv->SetCapture();
    me->press(q.x, q.y);
  });
  cv->Listen("pointermove", [me, cv, at](ui::Ev& e) {
    if (me->paintV < 0 || !cv->HasCapture()) return;
    ui::pt q = at(e);
    me->paintOver(q.x, q.y);
  });
  // A cancelled pointer ends the stroke too; otherwise paintV would stay set and the edit would go
  // unreported.
  for (const char* n : {"pointerup", "pointercancel"})
    cv->Listen(n, [me](ui::Ev&) { me->endPaint(); });
  dv.evolve = [me] { me->d->evolve(); };

  kitPanel(in, p);
}

}  // namespace notes
