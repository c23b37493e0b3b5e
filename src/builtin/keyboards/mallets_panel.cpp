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
  keys = ui::mkKeys(d.body);
  for (size_t j = 0; j < keys->keys.size(); j++) {
    keys->keys[j]->Listen("pointerdown", [W, j](ui::Ev& e) {
      auto s = W.lock();
      if (!s || e.Button != 0) return;
      e.Stop();
      s->strikeNow(double(s->model().base) + double(j), 0.9);
    });
  }
}

void xiDev::layout() {
  if (!dev) return;
  const double H = dev->body->R.H;
  ui::flexRow(dev->items, 16, 0, 866, 39, 16);
  stage->R = {16, 16, 866, std::max(0.0, H - 112)};
  cv->R = {1, 1, 864, std::max(0.0, H - 114)};
  keys->layout(16, H - 80, 866, 64);
}

void xiDev::paintStage(ui::Ctx& c) {
  const double W = cv->R.W, H = cv->R.H;
  if (W <= 0 || H <= 0) return;
  const auto& pal = ui::pal;
  const double sea = H * 0.62;
  c.FillStyle = "#123a5a";
  c.FillRect(0, 0, W, sea);
  c.FillStyle = "#0b2a44";
  c.FillRect(0, sea, W, H - sea);
  // the sun climbs with brightness
  c.circleFill(pal[2], W * 0.8, sea - st.Sun * (sea - 30), 18);
  // the island grows with ring
  const double iw = 120 + 420 * st.Ring;
  c.FillStyle = "#c8b070";
  c.FillRect(W / 2 - iw / 2, sea - 14, iw, 14);
  // palms: one per tree, spread apart
  for (int64_t i = 0; i < st.Trees; i++) {
    const double x = W / 2 + (double(i) - double(st.Trees - 1) / 2) * (24 + 50 * st.Spread);
    c.FillStyle = "#6b4a2a";
    c.FillRect(x - 2, sea - 60, 4, 46);
    c.circleFill("#2e8b57", x, sea - 62, 12);
  }
  // chickens on the beach: one per echo
  for (int64_t i = 0; i < st.Chicks; i++)
    c.circleFill("#f0f0e0", W / 2 - iw / 2 + 14 + 18 * double(i), sea - 20, 5);
  // ripples of the newest hits
  const double t = ui::now();
  for (auto& hh : hits) {
    const double age = (t - hh.t) / 1000;
    if (age < 0 || age > 1.5) continue;
    const double x = 16 + (W - 32) * std::clamp((hh.n - model().base) / 12.0, 0.0, 1.0);
    c.circleStroke(pal[3], x, sea + 20, 6 + 60 * age, 1.5 * (1 - age / 1.5));
  }
}

}  // namespace keyboards
