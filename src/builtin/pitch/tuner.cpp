// The tuner "xt-53": the sound passes (or is muted) while the shared detector reads the channel's
// pitch about 48 times a second; the device keeps the reference pitch, the division, the display
// smoothing, the view and the mute, with its own presets and back list.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/random.h"
#include "builtin/pitch/pitch.h"
#include "devices/keys.h"
#include "devices/made.h"
#include "ui/timers.h"

namespace pitch {

// The settings are three knobs stored as 0..1 plus a record of view and mute; xt53A, xt53Edo and
// xt53Tau turn the knobs into hertz, a division and a time constant, so a preset's 27.0 / 51 means
// 442 hz. Edits change ps or rec and then call apply, which sends bypass and mute to the audio
// side as a message. The other way, xt53Proc publishes its readings through lf, lc, lr and the
// count ln, which paint polls.
const std::array<xt53Preset, 6> xt53Presets = {{
    {"baroque 415", 0, 0, 0, 0.3},
    {"orchestra 442", 27.0 / 51, 0, 0, 0.3},
    {"19 edo", 25.0 / 51, 0.25, 0, 0.3},
    {"quarter tones", 25.0 / 51, 0.5, 1, 0.3},
    {"31 edo", 25.0 / 51, 0.75, 0, 0.3},
    {"53 edo", 25.0 / 51, 1, 0, 0.4},
}};

double xt53A(double v) { return 415 + std::floor(51 * v + 0.5); }
int xt53Edo(double v) { return edoList[size_t(std::clamp(int(std::floor(4 * v + 0.5)), 0, 4))]; }
// Squaring gives short times more of the knob's travel: 0 is 15 ms, 0.3 about 59 ms and 1 is 500
// ms. It never reaches zero, and paint divides by it.
double xt53Tau(double v) { return 0.015 + 0.485 * v * v; }

std::string xt53Text(size_t i, double v) {
  char b[48];
  switch (i) {
    case 0: std::snprintf(b, sizeof b, "a %.0fhz", xt53A(v)); break;
    case 1: std::snprintf(b, sizeof b, "edo %d", xt53Edo(v)); break;
    default: std::snprintf(b, sizeof b, "smooth %.0fms", std::floor(1000 * xt53Tau(v) + 0.5)); break;
  }
  return b;
}

std::string xt53State(const xt53P& p) {
  return std::string("{\"View\":") + std::to_string(p.View) + ",\"Mute\":" + (p.Mute ? "true" : "false") + "}";
}

// A missing or non-finite field keeps its old value, and every false return comes before the first
// write, so rejected text changes nothing.
bool xt53ReadState(std::string_view text, xt53P& p) {
  // A record of two fields; a text this long is not one.
  if (text.size() > (1u << 16)) return false;
  auto [v, ok] = base::parseJSON(text);
  if (!ok) return false;
  auto o = v.objP();
  if (!o) return false;
  if (auto [x, has] = o->Num("View"); has && std::isfinite(x)) p.View = x >= 0.5 ? 1 : 0;
  if (auto [b, has] = o->Bool("Mute"); has) p.Mute = b;
  return true;
}

xt53Proc::xt53Proc(double sampleRate) : sr(sampleRate) {
  // One reading every hop frames: 1000 at 48000 hz, 919 at 44100.
  hop = std::max(256, int(std::floor(sr / 48 + 0.5)));
  y = newYin(sr, 38, 2000, 1);
}

void xt53Proc::Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double) {
  if (out.empty() || out[0].n == 0) return;
  const wa::Port& o = out[0];
  const wa::Port* ip = in.empty() || in[0].n == 0 ? nullptr : &in[0];
  // Bypass clears on, so it wins over mute. When silent the loop writes no output, so the port has
  // to arrive zeroed; detection goes on either way.
  const bool silent = mute && on;
  const int L = int(std::min<size_t>(y.fr.size(), size_t(kRing)));
  for (int i = 0; i < wa::Quantum; i++) {
    const float l = ip ? ip->ch[0][i] : 0.f;
    const float r = ip ? ip->ch[std::min(1, ip->n - 1)][i] : 0.f;
    if (!silent) {
      o.ch[0][i] = l;
      if (o.n > 1) o.ch[1][i] = r;
    }
    buf[size_t(w)] = (l + r) * 0.5f;
    // w is the next slot to write. Wrapping by mask needs kRing to be a power of two.
    w = (w + 1) & (kRing - 1);
    if (++c >= hop) {
      c = 0;
      // Copies the newest L samples, oldest first; adding kRing keeps the index from going
      // negative when w is less than L.
      for (int j = 0; j < L; j++) y.fr[size_t(j)] = buf[size_t((j + w - L + kRing) & (kRing - 1))];
      yinRes res = y.run();
      lf.set(res.f);
      lc.set(res.c);
      lr.set(res.rms);
      // The count goes up after the three values it announces, and tells paint a reading is new
      // even when the numbers repeat.
      ln.set(ln.get() + 1);
    }
  }
}

// ---- the device ----

namespace {
double snapA(double v) { return std::floor(51 * v + 0.5) / 51; }
double snapEdo(double v) { return 0.25 * std::floor(4 * v + 0.5); }
}  // namespace

xt53DevP xt53Of(const devices::Inst& in) {
  return devices::madeOf<xt53Dev>().of(in);
}

double xt53Dev::clock() const { return std::max(0.0, (ui::now() - t0) / 1000); }

// Brings the button, the processor and the frame in line with rec and bypass. The message carries
// copies of the flags and a shared pointer that keeps the processor alive until it has run.
void xt53Dev::apply() {
  if (muteB) muteB->On = rec.Mute;
  auto p = proc;
  const bool on = !bypass, mute = rec.Mute;
  ac->Send([p, on, mute] { p->on = on, p->mute = mute; });
  devices::frameShow(fr, ps, bypass);
}

// Rounds after clamping: a at 0.5 becomes 26 / 51, or 441 hz, and edo at 0.3 becomes 0.25. It does
// not call snap, so callers do that first and a whole drag needs just one.
void xt53Dev::setOne(size_t i, double v) {
  if (!std::isfinite(v) || i >= ps.size()) return;
  v = devices::clampUnit(v);
  if (i == 0) v = snapA(v);
  if (i == 1) v = snapEdo(v);
  ps[i].V = v;
  apply();
}

void xt53Dev::randomize() {
  snap();
  const double as[5] = {25.0 / 51, 25.0 / 51, 27.0 / 51, 0, base::rnd()};
  // 440 hz fills two of the five entries, which doubles its weight; the min holds the index in
  // range should rnd return 1.
  ps[0].V = snapA(as[std::min(4, int(std::floor(5 * base::rnd())))]);
  ps[1].V = 0.25 * std::min(4, int(std::floor(5 * base::rnd())));
  ps[2].V = 0.1 + 0.6 * base::rnd();
  rec.View = base::rnd() < 0.5 ? 0 : 1;
  apply();
}

void xt53Dev::preset(size_t i) {
  if (i >= xt53Presets.size()) return;
  snap();
  const xt53Preset& r = xt53Presets[i];
  ps[0].V = r.a, ps[1].V = r.edo, ps[2].V = r.smooth;
  rec.View = r.view;
  rec.Mute = false;
  apply();
}

base::ObjP xt53Dev::params(bool defs) const { return savedState(defs, xt53State); }

void xt53Dev::set(const base::Obj& s) {
  if (auto [t, ok] = s.Str("state"); ok) xt53ReadState(t, rec);
  tiles(s);
  // Snapping again after tiles puts whatever positions ps now holds on whole hertz and listed
  // divisions.
  ps[0].V = snapA(ps[0].V);
  ps[1].V = snapEdo(ps[1].V);
  rec.View = std::clamp<int64_t>(rec.View, 0, 1);
  if (auto [b, ok] = s.Bool("bypass"); ok) bypass = b;
  apply();
}

devices::InstP xt53Create(devices::Host& h) {
  auto D = std::make_shared<xt53Dev>();
  D->ac = h.ac;
  D->scale = h.scale;
  D->sr = h.ac->SampleRate;
  D->ps = {devices::mkParam("a", 25.0 / 51, 0), devices::mkParam("edo", 0, 1), devices::mkParam("smooth", 0.3, 2)};
  devices::applyPreset(h, D->ps);

  auto& ac = *h.ac;
  D->proc = std::make_shared<xt53Proc>(ac.SampleRate);
  D->in = ac.CreateGain();
  D->out = ac.CreateGain();
  auto node = ac.CreateProcessor(D->proc, 1, {2});
  D->in->Connect(node);
  node->Connect(D->out);

  devices::fxShellCfg cf;
  cf.code = "xt-53";
  cf.label = "tuner";
  for (size_t i = 0; i < 3; i++) cf.fmt.push_back([i](double v) { return xt53Text(i, v); });
  cf.tips = {"a: the reference pitch, 415 to 466 hz. drag the ring around, double click it for 440",
             "edo: how many equal steps the octave has. 12 is the usual piano, 19, 24, 31 and 53 are microtonal. "
             "click a number on the right",
             "smooth: how calm the reading is. short follows every wobble, long shows the note you mean. wheel on "
             "the trace"};
  cf.widths = {80, 64, 96};
  // One division a step: the quarter snap would round a smaller step back to nothing.
  cf.steps = {0.02, 0.25, 0.02};
  cf.extra = {"mute"};
  auto in = devices::frameShell(h, D, cf, &xt53Dev::apply, D->fr);
  D->muteB = D->fr->extra.at(0).get();
  D->muteB->Title = "mute: the tuner keeps listening but sends silence, to tune on stage without being heard";
  // The device leads to the button through fr, so a strong pointer in the button's handler could
  // keep both alive for good.
  std::weak_ptr<xt53Dev> w = D;
  D->muteB->Listen("click", [w](ui::Ev&) {
    if (auto s = w.lock()) {
      s->snap();
      s->rec.Mute = !s->rec.Mute;
      s->apply();
    }
  });
  D->t0 = ui::now();
  D->apply();
  devices::stageEvents(D);
  devices::stageKeys(D, 2, 0, &xt53Dev::apply);
  devices::zoneXY(h, D->fr->stage.get(), "a", "smooth");
  in->draw = [] {};
  in->presets = [] {
    std::vector<std::string> n;
    for (auto& p : xt53Presets) n.push_back(p.name);
    return n;
  };
  in->preset = [w](int i) {
    if (auto s = w.lock(); s && i >= 0) s->preset(size_t(i));
  };
  devices::madeOf<xt53Dev>().add(in.get(), D);
  // Saved settings go in last, because set ends in apply and needs the processor, button and frame
  // in place.
  if (h.preset) D->set(*h.preset);
  return in;
}

}  // namespace pitch
