// The channel strip's macro panel: eight knobs that are modulation sources, and the view switch.
#include <cmath>

#include "devices/frames.h"
#include "devices/keys.h"
#include "mod/mod.h"
#include "ui/kit.h"

namespace mod {

namespace {

// Builds the panel and keeps its knobs, sources, tabs and map buttons in step by index: entry i in
// each belongs to the same macro. A knob's value reaches modulation only when its source is
// ticked, which copies it into the source. The view number picks the knobs, the matrix or nothing,
// and layout shows or hides the two boxes to match. Saving and loading go through obj and set,
// which use the knob names as settings keys.
const char* const macrosTip =
    "macros: 8 knobs for this channel. each one moves any number of parameters between a low and a high value";
const char* const matrixTip =
    "matrix: every lfo, env, macro, mod wheel and pressure on this channel against its targets. drag an amount, "
    "switch a row off, or delete it";

}  // namespace

macroPanelP newMacros(devices::Host& h, ui::Dev& frame) {
  auto m = std::make_shared<macroPanel>();
  // The callbacks below sit in objects the panel itself owns, so they hold it weakly; a shared
  // pointer there would form a cycle and the panel would never be freed.
  std::weak_ptr<macroPanel> wm = m;
  m->host = &h;
  m->ps.resize(8);
  for (int i = 0; i < 8; i++) {
    auto& p = m->ps[size_t(i)];
    p.Name = "macro " + std::to_string(i + 1);
    p.Color = &ui::pal[size_t(i % 4)];
  }
  devices::applyPreset(h, m->ps);
  for (int i = 0; i < 8; i++) {
    auto s = std::make_shared<modSrc>();
    s->kind = "macro";
    s->span = {0, 1};
    s->name = [wm, i] {
      auto m = wm.lock();
      return m ? m->ps[size_t(i)].Name : std::string("macro");
    };
    s->tick = [wm, i](double, double) {
      if (auto m = wm.lock()) m->src[size_t(i)]->val = m->ps[size_t(i)].V;
    };
    m->src[size_t(i)] = s;
  }
  // Runs after the loop above because set hands the sources to modTgtsLoad along with the knob
  // values.
  if (h.preset) m->set(*h.preset);

  const char* names[] = {"macros", "matrix"};
  const char* tips[] = {macrosTip, matrixTip};
  for (int i = 0; i < 2; i++) {
    // Views count from 1 and 0 means closed, so pressing the tab of the open view closes it.
    int v = i + 1;
    auto b = ui::tb(frame.bar, names[i], devices::labelFont, [wm, v](ui::Btn&) {
      if (auto m = wm.lock()) m->setView(m->view == v ? 0 : v);
    });
    b->HoverLine = true;
    b->Title = tips[i];
    ui::devAdd(frame, b);
    m->tabs[size_t(i)] = b;
  }
  newMatrix(m, frame.body);
  m->box = ui::newEl("macros");
  m->box->Scale = 1;
  m->box->Hidden = true;
  frame.body->Add(m->box);
  for (int i = 0; i < 8; i++) {
    auto& p = m->ps[size_t(i)];
    m->tiles[size_t(i)] = ui::kitTile(m->box, p, h.scale);
    ui::El* tile = m->tiles[size_t(i)].box.get();
    tile->Title = p.Name + ": drag to move every parameter it is mapped to. map it with the button below";
    tile->Paint = [wm, i](ui::Ctx& c, ui::El&) {
      if (auto m = wm.lock()) m->drawKnob(c, i);
    };
    devices::zoneAll(h, tile, p.Name);
    auto b = ui::tb(m->box, "map", devices::labelFont);
    std::weak_ptr<modSrc> ws = m->src[size_t(i)];
    b->Fn = [ws] {
      auto s = ws.lock();
      return !s || s->tg.empty() ? std::string("map") : "map " + std::to_string(s->tg.size());
    };
    modMapBtn(*b, m->src[size_t(i)]);
    m->maps[size_t(i)] = b;
  }
  return m;
}

// Records the view and lights its tab; the boxes follow at the next layout call.
void macroPanel::setView(int v) {
  view = v;
  for (int i = 0; i < 2; i++)
    if (tabs[size_t(i)]) tabs[size_t(i)]->On = view == i + 1;
}

// Returns whether a view is open. The hidden flags are set before the early return, so closing a
// view also hides its box.
bool macroPanel::layout(double x, double y, double w, double h) {
  if (box) box->Hidden = view != 1;
  if (mat.box) mat.box->Hidden = view != 2;
  if (view == 2) {
    mat.box->R = {x, y, w, h};
    mat.cv->R = {1, 1, w - 2, h - 2};
    return true;
  }
  if (view != 1) return false;
  box->R = {x, y, w, h};
  // Eight columns with seven gaps of 16 fill the width: at w = 912, c is 100 and p is 116, so the
  // last column runs from 812 to 912.
  double c = (w - 112) / 8, p = c + 16;
  for (int i = 0; i < 8; i++) {
    tiles[size_t(i)].box->R = {p * i, 0, c, h - 32};
    maps[size_t(i)]->R = {p * i, h - 24, c, 24};
  }
  return true;
}

void macroPanel::drawKnob(ui::Ctx& c, int i) {
  auto& p = ps[size_t(i)];
  ui::Tile& t = tiles[size_t(i)];
  std::string col = p.Color ? *p.Color : ui::pal[0];
  ui::tileArea a = ui::tileFrame(c, t, p.Name, col, std::to_string(int64_t(std::floor(100 * p.V + 0.5))) + "%",
                                 p.V, 32, 20);
  modSrc& s = *src[size_t(i)];
  if (s.tg.empty()) {
    ui::kitText(c, "no maps", ui::pal[9], a.l, a.t + 12);
    return;
  }
  ui::kitText(c, cutToWidth(modTgtName(s.tg[0]), a.w), ui::pal[5], a.l, a.t + 12);
  // Just the first target is named; with three targets the second line reads "+2 more", and it is
  // dropped when the tile is too low.
  if (s.tg.size() > 1 && a.h > 28)
    ui::kitText(c, "+" + std::to_string(s.tg.size() - 1) + " more", ui::pal[9], a.l, a.t + 28);
}

std::vector<base::KV> macroPanel::obj() const {
  std::vector<base::KV> out;
  for (auto& p : ps) out.push_back({p.Name, base::Value(p.V)});
  std::vector<modSrc*> ss;
  // The order of src decides which list belongs to which knob, and set passes the sources in the
  // same order.
  for (auto& s : src) ss.push_back(s.get());
  out.push_back({"macros", base::Value(modTgtsJSON(ss))});
  return out;
}

void macroPanel::set(const base::Obj& s) {
  // A knob whose key is absent, not numeric or NaN keeps its present value; other values are
  // clamped to 0..1.
  for (auto& p : ps) {
    const base::Value* v = s.find(p.Name);
    double x = 0;
    if (v && v->num())
      x = *v->num();
    else if (v && v->integer())
      x = double(*v->integer());
    else
      continue;
    if (std::isnan(x)) continue;
    p.V = ui::clampF(x, 0, 1);
  }
  std::vector<modSrc*> ss;
  for (auto& x : src) ss.push_back(x.get());
  modTgtsLoad(ss, s, "macros");
}

}  // namespace mod
