// The scale panel: the root with its step buttons, the four modes and bypass in the bar; the
// circle of the tuning's steps, where a click adds or removes a custom step, with the last note's
// way through; the list of the tuning's scales.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "devices/frames.h"
#include "builtin/notes/notes.h"
#include "builtin/notes/shellnotes.h"
#include "ui/kit.h"
#include "ui/timers.h"

namespace notes {

namespace {

// Shows the scale engine's settings and edits them in place. The bar's buttons, the list entries
// and a press on the circle write straight into the shared engine; the canvas and the root text
// read it again whenever they draw, so those edits need no message back. Only the list is cached:
// refresh compares a text key of the state and rebuilds the entries when it differs, then place
// sets their positions. kitPanel finishes the setup, and the closures it stores in the instance
// keep the view alive for the raw pointers held by the other callbacks.
constexpr double pi = std::numbers::pi;

const char* const modeNames[4] = {"nearest", "up", "down", "filter"};
const char* const modeTips[4] = {"move notes outside the scale to the nearest scale note",
                                 "move them up to the next scale note", "move them down to the next scale note",
                                 "drop notes outside the scale"};

struct xk1View {
  std::shared_ptr<xk1Dev> d;
  devices::Host* host = nullptr;
  ui::DevP dev;
  ui::BtnP modes[4], bypB;
  ui::ElP box, cv, list;
  ui::Surface surf;
  // Key of the state the list was last built from. It starts empty and a built key is never empty,
  // so the first refresh builds the list.
  std::string summary;
  double rowH = 40;
  bool unpitched = false;
  struct item {
    ui::ElP el;
    std::string name;
    size_t n = 0;
    std::function<bool()> on;
  };
  // The paint callbacks keep pointers to these elements, so nothing may be added or removed
  // without rebuilding the callbacks too.
  std::vector<item> items;

  int E() const { return d->E(); }
  // The name needs a root inside the octave, hence the double remainder: root -1 in 12 gives 11.
  // Other tunings show the stored number over the step count, such as 7\31.
  std::string rootText() const {
    if (!d->isPitched()) return "-";
    const int e = E();
    const int64_t r = ((d->root % e) + e) % e;
    if (e == 12) return pcNames[r];
    return std::to_string(d->root) + "\\" + std::to_string(e);
  }
  void show() {
    for (int i = 0; i < 4; i++) modes[i]->On = d->mode == i;
    bypB->On = d->bypass;
    refresh();
  }
  struct geo {
    double cx, cy, R;
    // Step 0 sits at the top and steps run clockwise, since y grows downward: step 3 of 12 has
    // angle 0, right of the centre.
    ui::pt at(int i, int e) const {
      const double a = 2 * pi * i / e - pi / 2;
      return {cx + R * std::cos(a), cy + R * std::sin(a)};
    }
  };
  geo circle() const { return {surf.w / 2, surf.h / 2 + 8, std::min(surf.w, surf.h) / 2 - 34}; }

  // A press on the circle adds or removes the nearest step (never the root) as a custom scale.
  void press(double x, double y) {
    if (!d->isPitched() || surf.w <= 0) return;
    const int e = E();
    const geo g = circle();
    int best = -1;
    // A press counts only within 14 units of a step's centre; on equal distance the lower step
    // stays.
    double bd = 14;
    for (int i = 0; i < e; i++) {
      ui::pt p = g.at(i, e);
      const double q = std::hypot(x - p.x, y - p.y);
      if (q < bd) bd = q, best = i;
    }
    // Covers both a press that met no step (-1) and the root (0).
    if (best <= 0) return;
    auto deg = d->degrees();
    if (auto it = std::find(deg.begin(), deg.end(), best); it != deg.end())
      deg.erase(it);
    else {
      deg.push_back(best);
      std::sort(deg.begin(), deg.end());
    }
    // The named scale stays stored in the engine, but its list entry is unlit while custom steps
    // exist. The tuning's step count is stored along with the steps.
    d->custom = customT{e, deg};
    refresh();
  }

  // The list follows the tuning, the scale and the custom steps; it is rebuilt only on a change.
  void refresh() {
    // For example "12|name|0,4,7,|true" with custom steps and "12|name||true" without.
    std::string s = std::to_string(E()) + "|" + d->scale + "|";
    if (d->custom)
      for (int x : d->custom->d) s += std::to_string(x) + ",";
    s += std::string("|") + (d->isPitched() ? "true" : "false");
    if (s == summary) return;
    summary = s;
    items.clear();
    list->Kids.clear();
    unpitched = !d->isPitched();
    if (unpitched) return;
    const auto& scales = xkScalesOf(E());
    const size_t n = scales.size() + (d->custom ? 1 : 0);
    // x is the row height that would fit every row into 228 with gaps of 8. Fifteen entries make 5
    // rows and 39.2, so rows are 39 high; eighteen make 6 rows and 31.3, so rows stay at 32 and
    // the list scrolls.
    const double rows = std::ceil(double(n) / 3), x = (228 - 8 * (rows - 1)) / rows;
    rowH = std::min(40.0, std::max(32.0, std::floor(x)));
    list->Scroll = x < 32;
    auto* dv = d.get();
    xk1View* me = this;
    for (const auto& sc : scales) {
      item it;
      it.name = sc.name;
      it.n = sc.steps.size();
      std::string name = sc.name;
      it.on = [dv, name] { return !dv->custom && dv->scale == name; };
      it.el = ui::newEl("btn");
      it.el->Listen("click", [dv, me, name](ui::Ev&) {
        dv->scale = name;
        // Without this the entry would stay unlit, as its test asks for no custom steps.
        dv->custom.reset();
        me->refresh();
      });
      items.push_back(std::move(it));
    }
    // This entry exists only while custom steps do, so it is always lit and has no click action.
    if (d->custom) {
      item it;
      it.name = "custom";
      it.n = d->custom->d.size();
      it.on = [] { return true; };
      it.el = ui::newEl("btn");
      items.push_back(std::move(it));
    }
    // A second loop, because the callbacks take the address of each item: adding to the vector
    // could still move them during the first.
    for (size_t i = 0; i < items.size(); i++) {
      item* ip = &items[i];
      ui::El* el = ip->el.get();
      el->Cursor = "pointer";
      el->Paint = [ip, el](ui::Ctx& c, ui::El& e) {
        const bool lit = ip->on && ip->on();
        c.up(lit ? ui::pal[6] : ui::ui.hover.get() == el ? ui::pal[5] : ui::pal[4], 0, 0, e.R.W, e.R.H, 2);
        c.domText(ip->name, devices::labelFont, ui::pal[6], "left", 13, 0, e.R.W - 26, e.R.H);
        c.domText(std::to_string(ip->n), devices::valueFont, ui::pal[5], "right", 13, 0, e.R.W - 26, e.R.H);
      };
      list->Add(ip->el);
    }
    place();
  }
  // Three entries a row; the content is as tall as its rows, and a scroll offset that a shorter
  // list (or one that stopped scrolling) no longer reaches comes back into range.
  void place() {
    // The fifth entry (i = 4) goes to column 1, row 1, at x 210 and y 48 for rows of 40. Three
    // columns of 202 with two gaps of 8 fill the list's width of 622.
    for (size_t i = 0; i < items.size(); i++)
      items[i].el->R = {210.0 * double(i % 3), double(i / 3) * (rowH + 8), 202, rowH};
    const double rows = std::ceil(double(items.size()) / 3);
    list->CW = list->R.W;
    list->CH = std::max(0.0, (rowH + 8) * rows - 8);
    list->SetScroll(0, list->Scroll ? list->SY : 0);
  }
  void layout() {
    ui::flexRow(dev->items, 16, 0, 866, 39, 16);
    const double h = dev->body->R.H - 32;
    box->R = {16, 16, 228, h};
    cv->R = {1, 1, 226, h - 2};
    list->R = {260, 16, 622, h};
    // refresh returns early when the key is unchanged, so place is called separately to follow the
    // new list size.
    refresh();
    place();
  }
  void paint(ui::Ctx& c0);
};

void xk1View::paint(ui::Ctx& c0) {
  ui::Ctx& c = surf.begin(c0);
  if (surf.w <= 0) return;
  devices::fxD k{c, surf.w, surf.h};
  const auto& pal = ui::pal;
  const int e = E();
  const geo g = circle();
  ui::kitText(c, std::to_string(e) + " edo", pal[2], 12, 20);
  ui::kitText(c, rootText(), pal[5], surf.w - 12, 20, "right");
  k.circ(g.cx, g.cy, g.R, pal[4], 1);
  const auto deg = d->degrees();
  const double hs = e < 32 ? 5 : 3;
  const int64_t r12 = ((d->root % 12) + 12) % 12;
  for (int i = 0; i < e; i++) {
    ui::pt p = g.at(i, e);
    const double l = std::floor(p.x - hs + 0.5), t = std::floor(p.y - hs + 0.5);
    const bool in = std::find(deg.begin(), deg.end(), i) != deg.end();
    const std::string& col = i == 0 ? pal[2] : pal[5];
    if (in) {
      c.FillStyle = col;
      c.FillRect(l, t, 2 * hs, 2 * hs);
      // Labels appear only on steps in the scale, and only up to 24 steps. With 12 steps they are
      // note names counted from the root: root 2, step 4 reads pcNames[6].
      if (e <= 24) {
        const double a = 2 * pi * i / e - pi / 2;
        ui::kitText(c, e == 12 ? pcNames[(r12 + i) % 12] : std::to_string(i), col, g.cx + (g.R + 16) * std::cos(a),
                    g.cy + (g.R + 16) * std::sin(a) + 4, "center");
      }
    } else {
      // The half-pixel inset makes the one-pixel outline cover the same square as a filled step.
      c.LineWidth = 1;
      c.StrokeStyle = pal[4];
      c.StrokeRect(l + 0.5, t + 0.5, 2 * hs - 1, 2 * hs - 1);
    }
  }
  if (d->seen && d->isPitched() && ui::now() - d->lastAt < 400) {
    const int64_t rr = ((d->root % e) + e) % e;
    auto stepOf = [&](double p) {
      // Pitches count in semitones from 60, so 67 in 31 steps is 18.08, rounded to step 18. Taking
      // off the root and the double remainder then give a place on the circle, also for pitches
      // below 60.
      const int64_t kk = int64_t(std::floor((p - 60) * e / 12 + 0.5));
      return int((((kk - rr) % e) + e) % e);
    };
    ui::pt a = g.at(stepOf(d->lastIn), e);
    k.circ(a.x, a.y, 9, pal[5], 1);
    // The incoming note is ringed either way; the outgoing ring and the hand need a note that was
    // kept.
    if (d->kept) {
      const int so = stepOf(d->lastOut);
      ui::pt b = g.at(so, e);
      k.circ(b.x, b.y, 9, pal[3], 2);
      const double an = 2 * pi * so / e - pi / 2;
      k.line(g.cx, g.cy, g.cx + (g.R - 12) * std::cos(an), g.cy + (g.R - 12) * std::sin(an), pal[3], 1);
    }
  }
  ui::kitText(c, std::to_string(deg.size()) + " notes", pal[5], g.cx, g.cy + 4, "center");
}

}  // namespace

void xk1Panel(devices::Host& h, devices::Inst& in, std::shared_ptr<xk1Dev> d) {
  auto p = std::make_shared<xk1View>();
  p->d = std::move(d);
  p->host = &h;
  xk1View* me = p.get();
  p->dev = ui::newDev("xk-1", true);
  ui::Dev& dv = *p->dev;
  dv.items.push_back(ui::span(dv.bar, "xk-1", devices::codeFont));
  dv.items.push_back(ui::span(dv.bar, "scale", devices::labelFont, [] { return ui::cLine(); }));
  dv.items.push_back(ui::spacer(dv.bar));
  const ui::Font& mono = devices::valueFont;
  auto minus = ui::tb(dv.bar, "-", mono, [me](ui::Btn&) {
    const int e = me->E();
    // Adding e before the remainder wraps root 0 round to e - 1.
    me->d->root = ((e + me->d->root - 1) % e + e) % e;
  });
  minus->Glyph = ui::gMinus;
  minus->Title = "move the root down one step";
  dv.items.push_back(minus);
  auto root = ui::span(dv.bar, "", mono);
  root->Fn = [me] { return me->rootText(); };
  root->W = 56;
  root->Align = "center";
  root->Title = "root of the scale";
  dv.items.push_back(root);
  auto plus = ui::tb(dv.bar, "+", mono, [me](ui::Btn&) {
    const int e = me->E();
    me->d->root = ((me->d->root + 1) % e + e) % e;
  });
  plus->Glyph = ui::gPlus;
  plus->Title = "move the root up one step";
  dv.items.push_back(plus);
  auto group = ui::seg(dv.bar, 4);
  for (int i = 0; i < 4; i++) {
    p->modes[i] = ui::tb(group, modeNames[i], devices::labelFont, [me, i](ui::Btn&) {
      me->d->mode = i;
      me->show();
    });
    p->modes[i]->Title = modeTips[i];
    group->Items.push_back(p->modes[i]);
  }
  dv.items.push_back(group);
  p->bypB = ui::tb(dv.bar, "bypass", devices::labelFont, [me](ui::Btn&) {
    me->d->bypass = !me->d->bypass;
    me->show();
  });
  p->bypB->Glyph = ui::gPower;
  dv.items.push_back(p->bypB);
  p->box = ui::mkBox(dv.body, "box wheel");
  p->box->Cursor = "pointer";
  p->box->Title = "the scale on a circle of all steps. click a step to add or remove it";
  p->cv = ui::mkCanvas(p->box);
  p->cv->None = true;
  p->surf.el = p->cv;
  p->cv->Paint = [me](ui::Ctx& c, ui::El&) { me->paint(c); };
  ui::El* bx = p->box.get();
  bx->Listen("pointerdown", [me, bx](ui::Ev& e) {
    e.Stop();
    if (e.Button != 0) return;
    // Brings the pointer into the canvas's own units, which press works in; a scale that is not
    // positive counts as 1, so there is no division by zero.
    const double k = me->cv->ak > 0 ? me->cv->ak : 1;
    me->press((e.X - me->cv->ax) / k, (e.Y - me->cv->ay) / k);
    (void)bx;
  });
  p->list = ui::newEl("list");
  p->list->Clip = true;
  dv.body->Add(p->list);
  p->list->Paint = [me](ui::Ctx& c, ui::El&) {
    if (me->unpitched)
      c.domText("this instrument is not pitched. notes pass through", devices::labelFont, ui::pal[5], "left", 0, 0,
                me->list->R.W, 15.4);
  };

  // kitPanel takes the second bar item as the label and calls show at once, so the bar order
  // matters and the mode buttons, the bypass button and the list must exist by now.
  kitPanel(in, p);
}

}  // namespace notes
