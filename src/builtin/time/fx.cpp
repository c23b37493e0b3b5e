// Shared pieces of the time-based effects.
#include "builtin/time/fx.h"

#include <algorithm>
#include <vector>

#include "wa/analyser.h"

namespace timefx::fx {

std::string pct(double v) { return std::to_string(int64_t(std::floor(100 * v + 0.5))) + "%"; }

void paintTile(ui::Tile& t, std::function<std::string()> value, std::function<void(ui::tileArea&)> picture) {
  ui::Tile* tp = &t;
  t.box->Paint = [tp, value = std::move(value), picture = std::move(picture)](ui::Ctx& c, ui::El&) {
    const std::string& col = tp->p->Color ? *tp->p->Color : ui::cWhite();
    ui::tileArea a = ui::tileFrame(c, *tp, tp->p->Name, col, value ? value() : "", tp->p->V, 32, 20);
    if (a.w > 0 && picture) picture(a);
  };
}

wa::BiquadP flatFilter(wa::Context& ac, const char* type) {
  auto b = ac.CreateBiquadFilter();
  b->SetType(type);
  b->Q.SetValue(-3.01);
  return b;
}

void outputBar(ui::Ctx& c, double W, double H, double hold) {
  c.FillStyle = ui::pal[4];
  c.FillRect(12, H - 10, W - 24, 2);
  c.FillStyle = ui::pal[2];
  c.FillRect(12, H - 10, std::min(W - 24, (W - 24) * hold), 2);
}

double peakHold(wa::AnalyserNode& a, double hold) {
  std::vector<float> o(1024);
  a.GetFloatTimeDomainData(o);
  double pk = 0;
  for (float v : o) pk = std::max(pk, double(std::fabs(v)));
  return std::max(pk, 0.92 * hold);
}

}  // namespace timefx::fx
