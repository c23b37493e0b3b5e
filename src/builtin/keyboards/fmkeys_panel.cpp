// The lo-fi FM keys' panel: the bar with the voice button and the four tape labels, the stage
// with its note pops, and the key row.
#include <algorithm>
#include <cmath>

#include "devices/frames.h"
#include "fmkeys.h"
#include "ui/kit.h"
#include "ui/timers.h"

namespace keyboards {

namespace {
struct labelT {
  const char* key;
  double width, def;
  const char* tip;
};
const labelT labels[4] = {
    {"slow", 72, 0.5, "slow: tape slowdown, pitches everything down"},
    {"wow", 64, 0.45, "wow: tape wobble and flutter"},
    {"haze", 72, 0.5, "haze: dull top and cassette hiss"},
    {"wash", 72, 0.55, "wash: long hazy reverb"},
};
}  // namespace

void xjDev::buildPanel(const devices::Host& h) {
  std::weak_ptr<xjDev> W = self;
  dev = ui::newDev("xj-8", false);
  ui::Dev& d = *dev;
  d.items.push_back(ui::span(d.bar, "xj-8", devices::codeFont));
  label = ui::span(d.bar, h.name, devices::labelFont, [] { return ui::cLine(); });
  d.items.push_back(label);
  d.items.push_back(ui::spacer(d.bar));
  auto rb = devices::kitButton(d, "randomize", ui::gShuffle, "randomize: a new vaporwave sound and pattern", [W] {
    if (auto s = W.lock()) s->randomizeState();
  });
  rb->Hidden = true;
  d.rnd = rb;
  voiceB = devices::kitButton(d, xjVoiceText(st), {}, "voice: click for the next starting voice", [W] {
    if (auto s = W.lock()) s->nextVoice();
  });
  auto sc = scale ? scale : [] { return 1.0; };
  for (size_t i = 0; i < 4; i++) {
    const labelT& L = labels[i];
    vals[i] = ui::dragVal(d.bar, [i] { return ui::pal[i]; }, L.tip, L.width);
    vals[i]->F = devices::valueFont;
    d.items.push_back(vals[i]);
    const std::string k = L.key;
    ui::bindDrag(
        *vals[i], sc,
        [W, k] {
          auto s = W.lock();
          return s ? *xjFieldOf(s->st, k) : 0.0;
        },
        [W, k](double x) {
          auto s = W.lock();
          if (!s || !std::isfinite(x)) return;
          *xjFieldOf(s->st, k) = std::clamp(x, 0.0, 1.0);
          s->dirty = true;
        },
        L.def, 0.02);
  }
  d.items.push_back(ui::spacer(d.bar));
  stage = ui::mkBox(d.body, "stage");
  cv = ui::mkCanvas(stage);
  cv->None = true;
  cv->Paint = [W](ui::Ctx& c, ui::El&) {
    if (auto s = W.lock()) s->paintStage(c);
  };
  stage->Listen("pointerdown", [W](ui::Ev& e) {
    auto s = W.lock();
    if (!s || e.Button != 0 || s->stage->R.W <= 0) return;
    const double x = std::clamp(e.X - s->stage->R.X, 0.0, s->stage->R.W);
    s->playNote(std::round(48 + 36 * x / s->stage->R.W), 0.6, s->now(), 1.4);
  });
  keys = ui::mkKeys(d.body);
  for (size_t j = 0; j < keys->keys.size(); j++) {
    auto held = std::make_shared<double>(-1);
    ui::El* ke = keys->keys[j].get();
    ke->Listen("pointerdown", [W, ke, held, j](ui::Ev& e) {
      auto s = W.lock();
      if (!s || e.Button != 0) return;
      e.Stop();
      ke->SetCapture();
      *held = 60 + double(j);
      s->holdNote(*held, 0.6);
    });
    auto up = [W, held](ui::Ev&) {
      auto s = W.lock();
      if (s && *held >= 0) s->releaseNote(*held);
      *held = -1;
    };
    ke->Listen("pointerup", up);
    ke->Listen("pointercancel", up);
  }
}

void xjDev::layout() {
  if (!dev) return;
  const double H = dev->body->R.H;
  ui::flexRow(dev->items, 16, 0, 866, 39, 16);
  stage->R = {16, 16, 866, std::max(0.0, H - 112)};
  cv->R = {1, 1, 864, std::max(0.0, H - 114)};
  keys->layout(16, H - 80, 866, 64);
}

void xjDev::paintStage(ui::Ctx& c) {
  const double W = cv->R.W, H = cv->R.H;
  if (W <= 0 || H <= 0) return;
  const auto& pal = ui::pal;
  c.fillGrad("#2a1040", "#e0609a", 0, 0, W, H * 0.7, 0);
  c.FillStyle = "#1a0830";
  c.FillRect(0, H * 0.7, W, H * 0.3);
  // the sun sinks with slow, hazier with haze
  c.circleFill(pal[2], W / 2, H * (0.35 + 0.25 * st.Slow), 40 + 30 * (1 - st.Haze));
  ui::kitText(c, st.Name, pal[0], 12, 20);
  const auto& P = xjProgs()[st.Prog >= 0 && st.Prog < int64_t(xjProgs().size()) ? size_t(st.Prog) : 0];
  ui::kitText(c, P.name, pal[5], W - 12, 20, "right");
  const double t = ui::now();
  std::erase_if(pops, [t](const xjPop& p) { return t - p.t > 1200; });
  for (auto& p : pops) {
    const double age = (t - p.t) / 1000;
    const double x0 = W * std::clamp((p.n - 36) / 60, 0.0, 1.0);
    c.circleFill(pal[size_t(int64_t(p.n) % 4 + 4) % 4], x0 + p.vx * age, H * 0.7 + p.vy * age + 40 * age * age,
                 3 * (1 - age / 1.2) + 1);
  }
}

}  // namespace keyboards
