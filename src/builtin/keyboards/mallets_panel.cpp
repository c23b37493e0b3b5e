// The modal mallets' panel: the bar with its seven value labels, the island stage and the keys.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "devices/frames.h"
#include "mallets.h"
#include "ui/kit.h"
#include "ui/timers.h"

namespace keyboards {

namespace {

struct labelT {
  const char* key;
  double width;
  int color;  // palette slot, or -1 for the line colour
  const char* tip;
};
// The order is shared with the keys array in settle(), which writes its text to vals[i] by index.
// Reordering one without the other puts values under the wrong labels.
const labelT labels[7] = {
    {"ring", 72, 0, "ring: how long notes ring. the island grows"},
    {"wind", 76, 1, "wind: tremolo. clouds race and palms sway"},
    {"sun", 64, 2, "sun: brightness. the sun climbs"},
    {"mal", 76, 3, "mallet: how hard the notes are struck. the sea gets rough"},
    {"trees", 56, -1, "trees: each palm adds a detuned copy of the note"},
    {"spread", 72, -1, "spread: how far apart the palms stand. wider is more detune"},
    {"chicks", 52, -1, "chickens: each chicken is one echo"},
};

}  // namespace

// Every handler holds the device weakly. The device owns the panel, so a strong pointer in a
// handler would form a cycle and keep both alive.
void xiDev::buildPanel(const devices::Host& h) {
  std::weak_ptr<xiDev> W = self;
  dev = ui::newDev("xi-6", false);
  ui::Dev& d = *dev;
  d.items.push_back(ui::span(d.bar, "xi-6", devices::codeFont));
  label = ui::span(d.bar, h.name, devices::labelFont, [] { return ui::cLine(); });
  d.items.push_back(label);
  d.items.push_back(ui::spacer(d.bar));
  auto rb = devices::kitButton(d, "randomize", ui::gShuffle, "randomize: a new instrument and a new island", [W] {
    if (auto s = W.lock()) s->randomize();
  });
  rb->Hidden = true;
  d.rnd = rb;
  auto sc = scale ? scale : [] { return 1.0; };
  const xiS def{};
  for (size_t i = 0; i < 7; i++) {
    const labelT& L = labels[i];
    const int col = L.color;
    vals[i] = ui::dragVal(d.bar, [col] { return col < 0 ? ui::cLine() : ui::pal[size_t(col)]; }, L.tip, L.width);
    vals[i]->F = devices::valueFont;
    d.items.push_back(vals[i]);
    const std::string k = L.key;
    std::function<double()> get;
    std::function<void(double)> set;
    double dflt = 0, step = 0.02;
    if (k == "trees") {
      get = [W] {
        auto s = W.lock();
        return s ? double(s->st.Trees - 1) * 0.25 : 0.0;
      };
      set = [W](double x) {
        auto s = W.lock();
        if (!s || !std::isfinite(x)) return;
        // Five stops over 0..1, rounded to the nearest: x = 0.5 gives floor(2.5) + 1 = 3 palms,
        // and the getter turns 3 back into 0.5. NaN and infinity are refused above, since neither
        // can be cast to an integer.
        s->st.Trees = int64_t(std::floor(4 * std::clamp(x, 0.0, 1.0) + 0.5)) + 1;
        s->dirty = true;
      };
      dflt = 0.5, step = 0.25;
    } else if (k == "chicks") {
      get = [W] {
        auto s = W.lock();
        return s ? double(s->st.Chicks) / 6 : 0.0;
      };
      set = [W](double x) {
        auto s = W.lock();
        if (!s || !std::isfinite(x)) return;
        // Seven stops, because zero chickens is allowed: x = 0.5 gives floor(3.5) = 3.
        s->st.Chicks = int64_t(std::floor(6 * std::clamp(x, 0.0, 1.0) + 0.5));
        s->dirty = true;
      };
      dflt = 0.5, step = 1.0 / 6;
    } else {
      get = [W, k] {
        auto s = W.lock();
        if (!s) return 0.0;
        auto f = s->flat();
        return f.get(k).first;
      };
      set = [W, k](double x) {
        auto s = W.lock();
        if (!s || !std::isfinite(x)) return;
        // Writes through flat() into st and only marks it dirty; settle() sends the change on.
        s->flat().set(k, std::clamp(x, 0.0, 1.0));
        s->dirty = true;
      };
      xiS tmp = def;
      dflt = k == "mal" ? tmp.Mal : k == "ring" ? tmp.Ring : k == "sun" ? tmp.Sun : k == "wind" ? tmp.Wind : tmp.Spread;
    }
    ui::bindDrag(*vals[i], sc, get, set, dflt, step);
  }
  stage = ui::mkBox(d.body, "stage");
  cv = ui::mkCanvas(stage);
  cv->None = true;
  surf.el = cv;
  cv->Paint = [W](ui::Ctx& c0, ui::El&) {
    if (auto s = W.lock()) s->paintStage(s->surf.begin(c0));
  };
  auto at = [](ui::El& el, const ui::Ev& e) -> std::pair<double, double> {
    // Turns an event position into stage units by removing the offset and the scale. A zero scale
    // would divide by zero, so it yields the corner instead.
    if (el.ak == 0) return {0, 0};
    return {(e.X - el.ax) / el.ak, (e.Y - el.ay) / el.ak};
  };
  ui::El* se = stage.get();
  stage->Listen("pointerdown", [W, se, at](ui::Ev& e) {
    auto s = W.lock();
    if (!s || e.Button != 0) return;
    auto [x, y] = at(*se, e);
    // A press on bare stage captures nothing. On a region the capture comes first, so a drag keeps
    // getting moves once the pointer leaves the stage.
    if (xiRegionAt(s->regs, x, y) < 0) return;
    se->SetCapture();
    s->press(e.Button, x, y);
  });
  stage->Listen("pointermove", [W, se, at](ui::Ev& e) {
    auto s = W.lock();
    if (!s) return;
    auto [x, y] = at(*se, e);
    s->move(x, y);
    // move() has just looked hover up in the same list, so the index is valid here. During a drag
    // the cursor keeps the shape it had at the press.
    if (!s->drag.on) se->Cursor = s->hover >= 0 ? s->regs[size_t(s->hover)].cursor : "default";
  });
  auto up = [W](ui::Ev&) {
    // Ends a value drag and a sweep across the bars alike, since both use drag.on.
    if (auto s = W.lock()) s->drag.on = false;
  };
  stage->Listen("pointerup", up);
  stage->Listen("pointercancel", up);
  stage->Listen("pointerleave", [W](ui::Ev&) {
    if (auto s = W.lock()) s->hover = -1;
  });
  stage->Listen("dblclick", [W, se, at](ui::Ev& e) {
    auto s = W.lock();
    if (!s) return;
    auto [x, y] = at(*se, e);
    s->dblclick(x, y);
  });
  stage->Listen("wheel", [W, se, at](ui::Ev& e) {
    auto s = W.lock();
    if (!s) return;
    auto [x, y] = at(*se, e);
    const int r = xiRegionAt(s->regs, x, y);
    // Only regions tied to a setting use up the wheel; elsewhere the event is left to whatever
    // lies behind.
    if (r < 0 || s->regs[size_t(r)].key.empty()) return;
    e.Prevent();
    s->wheel(x, y, e.Step);
  });
  keys = ui::mkKeys(d.body);
  for (size_t j = 0; j < keys->keys.size(); j++) {
    keys->keys[j]->Listen("pointerdown", [W, j](ui::Ev& e) {
      auto s = W.lock();
      if (!s || e.Button != 0) return;
      e.Stop();
      // Key j sounds j semitones above the model's base, the same note as bar j on the stage.
      s->strikeNow(double(s->model().base) + double(j), 0.9);
    });
  }
}

void xiDev::layout() {
  if (!dev) return;
  const double H = dev->body->R.H;
  ui::flexRow(dev->items, 16, 0, 866, 39, 16);
  // For a body 500 high the stage runs from 16 to 404 and the keys from 420 to 484, which leaves a
  // gap of 16 between them and below. The maximum keeps a very low body from giving a negative
  // height.
  stage->R = {16, 16, 866, std::max(0.0, H - 112)};
  cv->R = {1, 1, 864, std::max(0.0, H - 114)};
  keys->layout(16, H - 80, 866, 64);
}

}  // namespace keyboards
