// The phaser "xf-6" as a device: four value texts on the effect frame, the live parameter record
// with its source, centre, spread, limp and drawn shape, handed whole to the processor after
// every change, and its saved settings.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/random.h"
#include "builtin/motion/motion.h"
#include "devices/keys.h"
#include "devices/made.h"
#include "wa/analyser.h"

namespace motion {

// Turns the four tile values and the drawn shape into one parameter record, and hands a copy with
// its mapped numbers to the processor. The tiles in ps own stages, feedback, range and rate, while
// rec owns source, centre, spread, limp and shape. Edits change ps or rec and then call apply,
// which copies the tiles into rec before sending. The creator builds the audio graph and frame,
// applies once, then loads a preset.
std::string xf6RateText(double v) {
  double r = 0.02 * std::pow(500.0, v);
  char b[32];
  std::snprintf(b, sizeof b, r < 1 ? "%.2fhz" : "%.1fhz", r);
  return b;
}

namespace {

// With v = 3/11 the first case gives 2 * 3 + 2 = 8 stages, the same rounding as xf6Map. Feedback
// 0.78 shows as +53; a minus comes from %d itself.
std::string ctlText(size_t i, double v) {
  char b[48];
  switch (i) {
    case 0: std::snprintf(b, sizeof b, "stages %d", 2 * int(std::floor(11 * v + 0.5)) + 2); break;
    case 1: {
      int N = int(std::floor(95 * (2 * v - 1) + 0.5));
      std::snprintf(b, sizeof b, N > 0 ? "fb +%d" : "fb %d", N);
      break;
    }
    case 2: std::snprintf(b, sizeof b, "range %.1foct", 0.5 + 8.5 * v); break;
    default: return "rate " + xf6RateText(v);
  }
  return b;
}
}  // namespace

xf6DevP xf6Of(const devices::Inst& in) {
  return devices::madeOf<xf6Dev>().of(in);
}

void xf6Dev::syncCtl() {
  rec.Stages = ps[0].V, rec.Fb = ps[1].V, rec.Range = ps[2].V, rec.Rate = ps[3].V;
}

// The message carries copies, so later edits to rec cannot alter it. Setting ok ends the silence
// Process keeps until its first parameters.
void xf6Dev::apply() {
  syncCtl();
  const xf6P copy = rec;
  const xf6M m = xf6Map(copy);
  const bool on = !bypass;
  auto p = proc;
  ac->Send([p, copy, m, on] {
    p->p = copy;
    p->m = m;
    p->ok = true;
    p->on = on;
  });
  devices::frameShow(fr, ps, bypass);
}

void xf6Dev::setOne(size_t i, double v) {
  if (!std::isfinite(v)) return;
  v = devices::clampUnit(v);
  // Snaps to the twelve stage counts: 0.3 gives floor(3.8) = 3, stored as 3/11.
  if (i == 0) v = std::floor(11 * v + 0.5) / 11;
  ps[i].V = v;
  apply();
}

void xf6Dev::randomize() {
  auto r = rnd ? rnd : base::rnd;
  xf6P& q = rec;
  q.Src = r() < 0.6 ? 0 : r() < 0.5 ? 1 : 2;
  static const int counts[9] = {4, 4, 6, 8, 8, 10, 12, 16, 24};
  // Inverts the stage mapping: 8 stages give 6/22 = 3/11. Repeated entries make 4 and 8 likelier.
  ps[0].V = (counts[std::min(8, int(std::floor(9 * r())))] - 2) / 22.0;
  double sign = r() < 0.7 ? 1 : -1;
  // Feedback stays at least 0.12 from the centre, so a roll is never without it.
  ps[1].V = 0.5 + sign * (0.12 + 0.33 * r());
  ps[2].V = 0.25 + 0.55 * r();
  q.Ctr = 0.4 + 0.28 * r();
  ps[3].V = q.Src == 0 ? 0.12 + 0.43 * r() : q.Src == 1 ? 0.3 + 0.6 * r() : 0.45 + 0.3 * r();
  double fresh = r();
  const double spreads[5] = {0, 0.25, 0.5, 1, fresh};
  q.Spread = spreads[std::min(4, int(std::floor(5 * r())))];
  q.Limp = r();
  q.Tab = xf6Shape("", r);
  q.nTab = 32;
  apply();
}

base::ObjP xf6Dev::params(bool defs) const {
  auto o = base::newObj();
  putTiles(*o, defs);
  if (!defs) {
    xf6P c = rec;
    // The state text holds zeros for the four tile values, which are saved as tiles instead.
    o->Set("state", xf6State(c));
  }
  o->Set("bypass", defs ? false : bypass);
  return o;
}

void xf6Dev::set(const base::Obj& s) {
  // A refused state leaves rec untouched. An accepted one replaces all of it, so apply must follow
  // to copy the tile values back.
  if (auto [t, ok] = s.Str("state"); ok) xf6ReadState(t, rec);
  tiles(s);
  if (auto [b, ok] = s.Bool("bypass"); ok) bypass = b;
  apply();
}

devices::InstP xf6Create(devices::Host& h) {
  auto D = std::make_shared<xf6Dev>();
  D->ac = h.ac;
  D->scale = h.scale;
  D->sr = h.ac->SampleRate;
  D->ps = {devices::mkParam("stages", 3.0 / 11, 0), devices::mkParam("fb", 0.78, 1), devices::mkParam("range", 0.6, 2),
           devices::mkParam("rate", 0.38, 3)};
  devices::applyPreset(h, D->ps);
  D->rec.Tab = xf6Shape("limp", base::rnd);
  D->rec.nTab = 32;
  D->syncCtl();

  auto& ac = *h.ac;
  D->proc = std::make_shared<xf6Proc>(ac.SampleRate);
  D->in = ac.CreateGain();
  D->out = ac.CreateGain();
  auto node = ac.CreateProcessor(D->proc, 1, {2});
  D->an = ac.CreateAnalyser();
  D->an->SetFftSize(2048);
  // The analyser taps the processor's output, and its 2048-point FFT gives the 1024 bins that
  // paint indexes.
  D->in->Connect(node);
  node->Connect(D->out);
  node->Connect(D->an);

  devices::fxShellCfg cf;
  cf.code = "xf-6";
  cf.label = "phaser";
  for (size_t i = 0; i < 4; i++) cf.fmt.push_back([i](double v) { return ctlText(i, v); });
  cf.tips = {"stages: allpass stages in the chain. two stages make one notch. drag the blue ladder up or down",
             "feedback: sharpens the notches into a whistle. minus flips the peaks. drag the curve up or down",
             "range: how many octaves the notches travel. drag the white bracket under the curve",
             "rate: sweep speed. in env mode, how fast it follows. in s&h, how often it jumps"};
  cf.widths = {88, 64, 96, 88};
  cf.steps = {0.02, 0.02, 0.02, 0.02};
  auto in = devices::frameShell(h, D, cf, &xf6Dev::apply, D->fr);
  D->apply();
  devices::stageEvents(D);
  // The arrow keys: up and down the feedback; left and right one stage pair, as the wheel steps.
  std::weak_ptr<xf6Dev> W = D;
  ui::padKeys(
      D->fr->stage, 1, 0,
      [W](int i, double v) {
        auto d = W.lock();
        if (!d) return;
        // Only the direction of v counts: a small step such as 0.02 would be snapped back by
        // setOne.
        if (i == 0) d->setOne(0, d->ps[0].V + (v > d->ps[0].V ? 1.0 : -1.0) / 11);
        else d->setOne(size_t(i), v);
      },
      [W](int i) {
        auto d = W.lock();
        return d ? d->ps[size_t(i)].V : 0.0;
      });
  devices::zoneXY(h, D->fr->stage.get(), "stages", "fb");
  if (h.preset && !h.preset->kv.empty()) D->set(*h.preset);
  // Draws nothing, but its capture keeps the device alive as long as the callback.
  in->draw = [D] {};
  in->fresh = [p = D->proc](uint64_t) { p->fresh(); };
  devices::madeOf<xf6Dev>().add(in.get(), D);
  return in;
}

}  // namespace motion
