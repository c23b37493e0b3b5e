// The retune "xk-7" as a device: key, humanize, formant keep and speed on the effect frame, the
// tuning (division, scale, a state per step, low latency) with six presets and a back list; every
// change is handed to the processor as one whole settings record. Reports its delay for the
// channel's compensation.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/random.h"
#include "builtin/pitch/pitch.h"
#include "devices/keys.h"
#include "devices/made.h"
#include "wa/analyser.h"

namespace pitch {

// Steps are in cents above the key. The empty list of the last entry means that all steps of the
// division are allowed.
const std::array<xk7Scale, 7> xk7Scales = {{
    {"major", {0, 200, 400, 500, 700, 900, 1100}},
    {"minor", {0, 200, 300, 500, 700, 800, 1000}},
    {"dorian", {0, 200, 300, 500, 700, 900, 1000}},
    {"pentatonic", {0, 300, 500, 700, 1000}},
    {"blues", {0, 300, 500, 600, 700, 1000}},
    {"neutral", {0, 200, 350, 500, 700, 900, 1050}},
    {"chromatic", {}},
}};

// The edo field is an index into edoList, not a number of divisions, and key is a step within that
// division. The human, formant and speed values are stored as knob positions from 0 to 1.
const std::array<xk7Preset, 6> xk7Presets = {{
    {"robot", 0, 0, 0, 0, 1, 0},
    {"natural", 0, 0, 0, 0.6, 1, 0.55},
    {"pop", 0, 0, 0, 0.3, 1, 0.22},
    {"f minor hard", 0, 1, 5, 0, 1, 0},
    {"rast 24", 2, 5, 0, 0.3, 1, 0.3},
    {"meantone 31", 3, 0, 0, 0.3, 1, 0.3},
}};

// Each interval goes to the nearest step of the division: 700 cents in 31 steps is 18.08, so step
// 18 is set. The mask starts at the key and holds only 0 and 1; state 2 comes from the user or a
// saved record.
std::vector<int8_t> scaleMask(int n, int64_t s) {
  n = std::max(1, n);
  s = std::clamp<int64_t>(s, 0, int64_t(xk7Scales.size()) - 1);
  const auto& cs = xk7Scales[size_t(s)].cents;
  if (cs.empty()) return std::vector<int8_t>(size_t(n), 1);
  std::vector<int8_t> m(size_t(n), 0);
  for (double c : cs) {
    const int64_t k = int64_t(std::round(c / 1200 * n));
    m[size_t(((k % n) + n) % n)] = 1;
  }
  return m;
}

// Holds only the tuning. Edo and Scale are written as list indices, so reordering edoList or
// xk7Scales would change what saved records mean.
std::string xk7State(const xk7P& p) {
  std::string s = "{\"Edo\":" + std::to_string(p.Edo) + ",\"Scale\":" + std::to_string(p.Scale) + ",\"St\":[";
  for (size_t i = 0; i < p.St.size(); i++) s += (i ? "," : "") + std::to_string(int(p.St[i]));
  return s + "],\"Low\":" + (p.Low ? "true" : "false") + "}";
}

// Returns false and leaves p untouched if the text is not a JSON object. Otherwise fields that are
// absent keep their value from p, except the steps, which are then built from the scale.
bool xk7ReadState(std::string_view text, xk7P& p) {
  // The record holds at most 53 small numbers; a text of megabytes is not one.
  if (text.size() > (1u << 20)) return false;
  auto [v, ok] = base::parseJSON(text);
  if (!ok) return false;
  auto o = v.objP();
  if (!o) return false;
  // All edits go to a copy, which replaces p only at the end.
  xk7P q = p;
  // Rounding and clamping happen while the value is still a double, because converting an
  // out-of-range double to an integer is undefined.
  if (auto [x, has] = o->Num("Edo"); has && std::isfinite(x)) q.Edo = int64_t(std::clamp(std::round(x), 0.0, 4.0));
  if (auto [x, has] = o->Num("Scale"); has && std::isfinite(x))
    q.Scale = int64_t(std::clamp(std::round(x), 0.0, double(xk7Scales.size() - 1)));
  if (auto [l, has] = o->Arr("St"); has) {
    q.St.clear();
    // More steps than any division has: the list is rebuilt from the scale at the next push.
    if (l->size() <= 53)
      for (const base::Value& e : *l) {
        // An entry that is not a number becomes -1 and so ends up as state 1.
        const double* dp = e.num();
        const double d = dp ? *dp : -1;
        // Checked as a double: only 0, 1 and 2 are states; anything else counts as pulled.
        q.St.push_back(d == 0 ? 0 : d == 2 ? 2 : 1);
      }
  } else {
    // A record without its steps takes them from its scale.
    q.St = scaleMask(edoList[size_t(q.Edo)], q.Scale);
  }
  if (auto [b, has] = o->Bool("Low"); has) q.Low = b;
  p = std::move(q);
  return true;
}

namespace {
}  // namespace

xk7DevP xk7Of(const devices::Inst& in) {
  return devices::madeOf<xk7Dev>().of(in);
}

// Rounds the way the panel's status line does, so both show the same figures. The speed knob is
// squared: 0.354 gives 400 * 0.1253, shown as 50ms.
std::string xk7Dev::text(size_t i, double v) const {
  char b[48];
  switch (i) {
    case 0: {
      const int n = edoN();
      const int64_t k = std::clamp<int64_t>(int64_t(std::floor((n - 1) * v + 0.5)), 0, n - 1);
      return "key " + spell(edoSpell(n)[size_t(k)]);
    }
    case 1: std::snprintf(b, sizeof b, "human %.0f", std::floor(100 * v + 0.5)); break;
    case 2: std::snprintf(b, sizeof b, "formant %.0f", std::floor(100 * v + 0.5)); break;
    default: std::snprintf(b, sizeof b, "speed %.0fms", std::floor(400 * v * v + 0.5)); break;
  }
  return b;
}

// Guards the rule that there is one state per step. A list of another length, for example from a
// saved record, is replaced by the plain scale, and custom states in it are lost.
void xk7Dev::fitSteps() {
  if (rec.St.size() != size_t(edoN())) rec.St = scaleMask(edoN(), rec.Scale);
}

// Edits to rec, ps or bypass reach the sound only through here, so a method that changes them must
// end in this call, directly or through setOne() or setKey().
void xk7Dev::apply() {
  fitSteps();
  xk7Live l;
  l.edo = edoN();
  l.key = keyStep();
  for (size_t i = 0; i < rec.St.size() && i < 53; i++) l.st[i] = rec.St[i];
  // Knob position squared times 400 ms, in seconds: 0.5 gives 0.1 s. Squaring gives the fast
  // settings more of the knob's travel.
  l.tau = ps[3].V * ps[3].V * 400 / 1000;
  l.human = ps[1].V;
  l.keep = ps[2].V;
  l.low = rec.Low;
  l.on = !bypass;
  sent = l;
  if (lowB) lowB->On = rec.Low;
  // The message holds its own copy of the settings and its own reference to the processor, so it
  // needs nothing from the device when it runs.
  auto p = proc;
  ac->Send([p, l] { p->p = l; });
  // Repeats the values and the bypass light on the frame, once the frame exists.
  if (fr) {
    for (size_t i = 0; i < fr->vals.size() && i < ps.size(); i++) fr->vals[i]->S = text(i, ps[i].V);
    fr->byp->On = bypass;
  }
}

void xk7Dev::setOne(size_t i, double v) {
  if (!std::isfinite(v) || i >= ps.size()) return;
  ps[i].V = devices::clampUnit(v);
  apply();
}

// Wraps k into the division, so -1 with 12 steps becomes 11. The knob stores the step as a
// fraction of n - 1, here 11 / 11 = 1.
void xk7Dev::setKey(int64_t k) {
  const int64_t n = edoN();
  ps[0].V = double(((k % n) + n) % n) / double(n - 1);
  apply();
}

// Keeps the key at about the same pitch: step 5 of 12 becomes 12.9, so 13, of 31. The old division
// and key must be read before rec.Edo changes. Rounding can reach m itself, as with 52 of 53 going
// to 12 steps, and setKey() then wraps it to 0.
void xk7Dev::setEdo(int64_t i) {
  const int64_t n = edoN(), k = keyStep();
  rec.Edo = std::clamp<int64_t>(i, 0, 4);
  const int64_t m = edoN();
  rec.St = scaleMask(int(m), rec.Scale);
  setKey(int64_t(std::round(double(k) * double(m) / double(n))));
}

// snap() comes before the first change here, as in preset() and press(), so that it sees the
// settings being replaced.
void xk7Dev::randomize() {
  snap();
  // The repeated zeros make the first division come up three times in seven.
  const int64_t edos[7] = {0, 0, 0, 1, 2, 3, 4};
  rec.Edo = edos[std::min(6, int(std::floor(7 * base::rnd())))];
  rec.Scale = std::min<int64_t>(6, int64_t(std::floor(7 * base::rnd())));
  rec.St = scaleMask(edoN(), rec.Scale);
  const int n = edoN();
  ps[0].V = std::min(n - 1, int(std::floor(n * base::rnd()))) / double(n - 1);
  ps[1].V = base::rnd() < 0.5 ? 0 : 0.2 + 0.6 * base::rnd();
  const int f = std::min(2, int(std::floor(3 * base::rnd())));
  ps[2].V = f < 2 ? 1 : 0.4 + 0.6 * base::rnd();
  const int s = std::min(2, int(std::floor(3 * base::rnd())));
  ps[3].V = s == 0 ? 0 : s == 1 ? 0.1 + 0.3 * base::rnd() : 0.3 + 0.4 * base::rnd();
  apply();
}

void xk7Dev::preset(size_t i) {
  if (i >= xk7Presets.size()) return;
  snap();
  const xk7Preset& r = xk7Presets[i];
  rec.Edo = r.edo;
  rec.Scale = r.sc;
  rec.St = scaleMask(edoList[size_t(r.edo)], r.sc);
  // The divisor must be the preset's own division less one, because the knob is read back on that
  // scale.
  ps[0].V = r.key / double(edoList[size_t(r.edo)] - 1);
  ps[1].V = r.human, ps[2].V = r.keepF, ps[3].V = r.speed;
  apply();
}

// In samples. It depends on both bypass and the low latency switch, so it can change while the
// device is in use.
int xk7Dev::latency() const { return bypass ? 0 : int(xk7Latency(rec.Low, sr)); }

base::ObjP xk7Dev::params(bool defs) const { return savedState(defs, xk7State); }

// An unreadable state text leaves the tuning as it was; the rest of the record is still taken, and
// one apply() at the end sends the result.
void xk7Dev::set(const base::Obj& s) {
  if (auto [t, ok] = s.Str("state"); ok) xk7ReadState(t, rec);
  tiles(s);
  if (auto [b, ok] = s.Bool("bypass"); ok) bypass = b;
  apply();
}

devices::InstP xk7Create(devices::Host& h) {
  auto D = std::make_shared<xk7Dev>();
  D->ac = h.ac;
  D->scale = h.scale;
  D->sr = h.ac->SampleRate;
  D->rec = {};
  // Twelve steps with scale 6, chromatic, so at first the voice is pulled to the nearest of all
  // twelve.
  D->rec.St = scaleMask(12, 6);
  D->rec0 = D->rec;
  D->ps = {devices::mkParam("key", 0, 0), devices::mkParam("human", 0, 1), devices::mkParam("formant", 1, 2),
           devices::mkParam("speed", 0.354, 3)};
  devices::applyPreset(h, D->ps);

  auto& ac = *h.ac;
  D->proc = std::make_shared<xk7Proc>(ac.SampleRate);
  D->in = ac.CreateGain();
  D->out = ac.CreateGain();
  auto node = ac.CreateProcessor(D->proc, 1, {2});
  D->inA = ac.CreateAnalyser();
  D->outA = ac.CreateAnalyser();
  D->inA->SetFftSize(2048);
  D->outA->SetFftSize(2048);
  D->in->Connect(node);
  D->in->Connect(D->inA);
  node->Connect(D->out);
  D->out->Connect(D->outA);

  devices::fxShellCfg cf;
  cf.code = "xk-7";
  cf.label = "retune";
  // The callbacks hold the device weakly, since the device itself holds the frame they are
  // attached to; strong references could keep both alive for good.
  std::weak_ptr<xk7Dev> w = D;
  for (size_t i = 0; i < 4; i++)
    cf.fmt.push_back([w, i](double v) {
      auto s = w.lock();
      return s ? s->text(i, v) : std::string();
    });
  cf.tips = {"key: the step the scale starts on. drag the row of keys at the bottom sideways",
             "humanize: on a held note the pull lets go, so the natural drift and vibrato come through. the green "
             "flat floors of the valleys. drag the washboard sideways",
             "formant keep: 100 keeps the shape of the voice when the pitch moves, 0 lets it move with the pitch "
             "like a tape. drag the box on the right up or down",
             "retune speed: how fast the voice is pulled onto the step. 0 is the hard robot snap. steep valleys are "
             "fast. drag the washboard up or down"};
  cf.widths = {64, 80, 96, 96};
  cf.steps = {0.02, 0.02, 0.02, 0.02};
  cf.extra = {"low latency"};
  auto in = devices::frameShell(h, D, cf, &xk7Dev::apply, D->fr);
  D->lowB = D->fr->extra.at(0).get();
  D->lowB->Title =
      "low latency: half the delay, about 20 ms, to sing through it live. voices below 140 hz are not followed";
  D->lowB->Listen("click", [w](ui::Ev&) {
    if (auto s = w.lock()) {
      s->snap();
      s->rec.Low = !s->rec.Low;
      s->apply();
    }
  });
  // Runs after the frame and its low latency button are in place, so this first push also fills in
  // their texts and lights.
  D->apply();
  devices::stageEvents(D);
  devices::stageKeys(D, 3, 1, &xk7Dev::apply);
  devices::zoneXY(h, D->fr->stage.get(), "human", "speed");
  in->draw = [] {};
  in->latency = [w] {
    auto s = w.lock();
    return s ? s->latency() : 0;
  };
  in->presets = [] {
    std::vector<std::string> n;
    for (auto& p : xk7Presets) n.push_back(p.name);
    return n;
  };
  // A negative index is dropped before the cast, which would turn it into a huge one; preset()
  // rejects indices past the end.
  in->preset = [w](int i) {
    if (auto s = w.lock(); s && i >= 0) s->preset(size_t(i));
  };
  devices::madeOf<xk7Dev>().add(in.get(), D);
  if (h.preset) D->set(*h.preset);
  in->fresh = [p = D->proc](uint64_t) { p->fresh(); };
  return in;
}

}  // namespace pitch
