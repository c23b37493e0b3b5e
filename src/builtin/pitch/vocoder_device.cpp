// The vocoder "xv-40" as a device: bands, formant, hiss and mix on the effect frame, the band
// range, envelope times and built-in carrier in its record, six presets and a back list, a
// sidechain carrier picked on the bar, and the channel's notes queued for the built-in carrier.
// Every change is handed to the processor as one whole settings record.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "audio/mixer.h"
#include "base/random.h"
#include "builtin/pitch/pitch.h"
#include "devices/keys.h"
#include "devices/made.h"
#include "ui/timers.h"

namespace pitch {

// Order matters: a record's Wave is an index into this list, and the panel draws its icons in the
// same order.
const std::array<const char*, 4> xv40Waves = {"saw", "pulse", "noise", "chord"};

// Each row holds the name, the four frame values in the order bands, formant, hiss, mix, then the
// record. In "robot" 0.06 gives floor(32 * 0.06 + 0.5) + 8 = 10 bands, and its last number, 1,
// selects "pulse".
const std::array<xv40Preset, 6> xv40Presets = {{
    {"robot", {0.06, 0.5, 0.2, 1}, {150, 5000, 2, 15, 1}},
    {"choir", {0.75, 0.42, 0.5, 1}, {100, 8000, 8, 120, 3}},
    {"whisper", {0.5, 0.5, 0.8, 1}, {150, 10000, 3, 40, 2}},
    {"tiny", {0.4, 0.8, 0.5, 1}, {120, 9000, 3, 25, 0}},
    {"deep", {0.4, 0.2, 0.4, 1}, {80, 6000, 4, 40, 3}},
    {"talk box", {1, 0.5, 0.6, 0.8}, {80, 12000, 1, 20, 0}},
}};

namespace {
// A number as the project file writes it.
std::string num(double v) { return base::toJSON(base::Value(v)); }
// The record clamped field by field, each range from the fields before it.
void clampP(xv40P& p) {
  p.Lo = std::clamp(p.Lo, 40.0, 1000.0);
  // Lo has to be settled first because it moves the floor of Hi: a Lo of 1000 forces Hi to at
  // least 2000. The band range therefore spans an octave or more, and the floor stays well under
  // 16000.
  p.Hi = std::clamp(p.Hi, std::max(1500.0, 2 * p.Lo), 16000.0);
  p.Atk = std::clamp(p.Atk, 0.5, 50.0);
  p.Rel = std::clamp(p.Rel, 5.0, 500.0);
  p.Wave = std::clamp<int64_t>(p.Wave, 0, 3);
}
double pick(std::initializer_list<double> l) {
  // The min keeps the index on the last entry should the draw come out as exactly 1. The list must
  // not be empty, or size() - 1 wraps round.
  const size_t k = std::min(l.size() - 1, size_t(std::floor(double(l.size()) * base::rnd())));
  return *(l.begin() + long(k));
}
double uni(double a, double b) { return a + (b - a) * base::rnd(); }
}  // namespace

// The keys written here have to match the ones xv40ReadState takes, or a saved setting falls back
// to whatever the device already holds.
std::string xv40State(const xv40P& p) {
  return "{\"Lo\":" + num(p.Lo) + ",\"Hi\":" + num(p.Hi) + ",\"Atk\":" + num(p.Atk) + ",\"Rel\":" + num(p.Rel) +
         ",\"Wave\":" + std::to_string(p.Wave) + "}";
}

// All or nothing: the work is done on a copy, and p is written just before returning true. A
// missing key keeps the value p came with, so {"Lo":200} leaves the envelope times and the carrier
// alone.
bool xv40ReadState(std::string_view text, xv40P& p) {
  // A record of five numbers; a text this long is not one.
  if (text.size() > (1u << 16)) return false;
  auto [v, ok] = base::parseJSON(text);
  if (!ok) return false;
  auto o = v.objP();
  if (!o) return false;
  xv40P q = p;
  // A number that is not finite counts as missing.
  auto take = [&](const char* k, double& f) {
    if (auto [x, has] = o->Num(k); has && std::isfinite(x)) f = x;
  };
  take("Lo", q.Lo);
  take("Hi", q.Hi);
  take("Atk", q.Atk);
  take("Rel", q.Rel);
  double w = double(q.Wave);
  take("Wave", w);
  // A Hi of zero or less refuses the whole record instead of being clamped up to the smallest
  // range.
  if (!(q.Hi > 0)) return false;
  // Clamping comes before the cast, since converting a huge double to an integer is undefined.
  // Fractions round to the nearest carrier: 1.6 becomes 2.
  q.Wave = int64_t(std::floor(std::clamp(w, 0.0, 3.0) + 0.5));
  clampP(q);
  p = q;
  return true;
}

// Maps 0..1 to 8..40 whole bands; the default 0.25 gives floor(8.5) + 8 = 16. Text and filters
// both count through here, so they agree.
int xv40Bands(double v) { return int(std::floor(32 * std::clamp(v, 0.0, 1.0) + 0.5)) + 8; }

std::string xv40Text(size_t i, double v) {
  char b[48];
  switch (i) {
    case 0: return "bands " + std::to_string(xv40Bands(v));
    case 1: {
      // The middle of the slider is no shift and each end is an octave: 0.75 reads as +6.0st.
      const double s = 12 * (2 * v - 1);
      std::snprintf(b, sizeof b, "formant %s%.1fst", s >= 0 ? "+" : "", s);
      break;
    }
    case 2: std::snprintf(b, sizeof b, "hiss %.0f", std::floor(100 * v + 0.5)); break;
    default: std::snprintf(b, sizeof b, "mix %.0f", std::floor(100 * v + 0.5)); break;
  }
  return b;
}

// Turns settings into the plain values the processor runs on, and depends on nothing but its
// arguments. The range is guarded again here, so the logarithm gets a ratio of at least 2 whatever
// record is passed.
xv40Live xv40Build(const std::array<double, 4>& v, const xv40P& p, double sr, bool sc, bool on) {
  xv40Live l;
  const double lo = std::max(1.0, p.Lo), hi = std::max(2 * lo, p.Hi), r = std::log2(hi / lo);
  const int n = xv40Bands(v[0]);
  // u and w are the upper and lower edges of one band relative to its centre, half a band each
  // way. Q is centre over width, and 0.8 widens the bands so neighbours overlap. One octave in 8
  // bands gives 0.8 / (1.0443 - 0.9576), about 9.2.
  const double u = std::pow(2.0, r / (2 * n)), w = std::pow(2.0, -r / (2 * n)), q = 0.8 / (u - w);
  // The same octave each way as the semitones in xv40Text: 0 halves the carrier frequencies, 0.5
  // leaves them, 1 doubles them.
  const double shift = std::pow(2.0, 2 * v[1] - 1);
  l.n = n;
  for (int i = 0; i < n; i++) {
    const size_t I = size_t(i);
    // Centres sit in the middle of equal frequency ratios, not on the edges. From 100 to 1600 in 8
    // bands the first is 100 * 16^(1/16), about 119.
    l.fa[I] = lo * std::pow(hi / lo, (i + 0.5) / n);
    l.fs[I] = shift * l.fa[I];
    l.ca[I] = xv40BP(sr, l.fa[I], q);
    l.cs[I] = xv40BP(sr, l.fs[I], q);
  }
  l.atk = p.Atk / 1000;
  l.rel = p.Rel / 1000;
  l.unv = v[2];
  l.mix = v[3];
  l.wave = int(std::clamp<int64_t>(p.Wave, 0, 3));
  l.sc = sc;
  l.on = on;
  l.ok = true;
  return l;
}

xv40DevP xv40Of(const devices::Inst& in) { return devices::madeOf<xv40Dev>().of(in); }

// A link whose channel has gone counts as no link, which brings the built-in carrier back.
bool xv40Dev::linked() const { return link && !link->ref.expired(); }

std::string xv40Dev::scName() const {
  // Locking holds the channel while its name is read, so it can't vanish between the test and the
  // use.
  auto r = link ? link->ref.lock() : nullptr;
  return r ? r->name : std::string();
}

xv40Live xv40Dev::build() const { return xv40Build(vals(), rec, sr, linked(), !bypass); }

// The common end of every edit. It remembers what was sent, so the timer in xv40Create can tell
// when the link has changed since.
void xv40Dev::apply() {
  const xv40Live l = build();
  sent = l;
  auto p = proc;
  // The closure carries its own share of the processor and a copy of the record, so it needs
  // nothing from the device when it runs.
  ac->Send([p, l] { p->p = l; });
  devices::frameShow(fr, ps, bypass);
}

void xv40Dev::setOne(size_t i, double v) {
  if (!std::isfinite(v) || i >= ps.size()) return;
  ps[i].V = devices::clampUnit(v);
  apply();
}

void xv40Dev::randomize() {
  // Has to come before the first change, while the old settings are still in place.
  snap();
  const int b = std::min(2, int(std::floor(3 * base::rnd())));
  // Three equally likely groups: 8 to 16 bands, 13 to 27, or 21 to 40.
  ps[0].V = b == 0 ? uni(0, 0.25) : b == 1 ? uni(0.15, 0.6) : uni(0.4, 1);
  const int f = std::min(3, int(std::floor(4 * base::rnd())));
  // Half the draws leave the formant centred, a quarter lean it by up to 4.8 semitones, and a
  // quarter use the full octave either way.
  ps[1].V = f < 2 ? 0.5 : f == 2 ? uni(0.3, 0.7) : base::rnd();
  ps[2].V = uni(0.2, 0.8);
  const int m = std::min(2, int(std::floor(3 * base::rnd())));
  ps[3].V = m < 2 ? 1 : uni(0.5, 1);
  rec.Lo = pick({60, 100, 150, 250});
  // The lowest Hi, 4000, is far above twice the highest Lo, 500, so these draws need no clampP.
  rec.Hi = pick({4000, 6000, 8000, 12000});
  rec.Atk = uni(1, 15);
  const int r = std::min(2, int(std::floor(3 * base::rnd())));
  rec.Rel = r == 0 ? uni(10, 40) : r == 1 ? uni(30, 120) : uni(100, 400);
  rec.Wave = std::min<int64_t>(3, int64_t(std::floor(4 * base::rnd())));
  apply();
}

void xv40Dev::preset(size_t i) {
  if (i >= xv40Presets.size()) return;
  snap();
  const xv40Preset& r = xv40Presets[i];
  // Written straight into the frame rather than through setOne, so the processor gets one record
  // and not four half-changed ones.
  for (size_t k = 0; k < 4; k++) ps[k].V = r.v[k];
  rec = r.p;
  apply();
}

void xv40Dev::listen(double note, double vel, double time, bool on) {
  // A note of no pitch has nothing for the carrier to play.
  if (!std::isfinite(note)) return;
  // Far outside any keyboard a note still plays, at the edge of what can be followed.
  note = std::clamp(note, -60.0, 160.0);
  xv40Ev e;
  // A negative or non-finite time becomes 0.
  e.t = time < 0 || !std::isfinite(time) ? 0 : time;
  e.n = note;
  e.vel = std::isfinite(vel) ? std::clamp(vel, 0.0, 1.0) : 0;
  e.on = on;
  auto p = proc;
  ac->Send([p, e] { p->queue(e); });
}

base::ObjP xv40Dev::params(bool defs) const {
  // With defs set, the link's fields stay out; otherwise they are merged over the device's own.
  auto o = savedState(defs, xv40State);
  if (!defs && link)
    if (auto l = link->save())
      for (auto& e : l->kv) o->Set(e.K, e.V);
  return o;
}

void xv40Dev::set(const base::Obj& s) {
  // The result can be ignored because a refused text leaves rec untouched.
  if (auto [t, ok] = s.Str("state"); ok) xv40ReadState(t, rec);
  tiles(s);
  if (auto [b, ok] = s.Bool("bypass"); ok) bypass = b;
  if (link) link->load(s);
  apply();
}

devices::InstP xv40Create(devices::Host& h) {
  auto D = std::make_shared<xv40Dev>();
  D->ac = h.ac;
  D->scale = h.scale;
  D->sr = h.ac->SampleRate;
  // This order is the index used everywhere else: vals() in xv40Build, setOne, the presets and
  // xv40Text.
  D->ps = {devices::mkParam("bands", 0.25, 0), devices::mkParam("formant", 0.5, 1),
           devices::mkParam("unvoiced", 0.5, 2), devices::mkParam("mix", 1, 3)};
  devices::applyPreset(h, D->ps);
  D->rec = {};
  D->rec0 = D->rec;

  auto& ac = *h.ac;
  D->in = ac.CreateGain();
  D->side = ac.CreateGain();
  D->out = ac.CreateGain();
  D->proc = std::make_shared<xv40Proc>(ac.SampleRate);
  auto node = ac.CreateProcessor(D->proc, 2, {2});
  // Input 0 is the voice and input 1 the sidechain carrier; swapping them would swap the roles of
  // the two filter banks.
  D->in->Connect(node, 0, 0);
  D->side->Connect(node, 0, 1);
  node->Connect(D->out);

  devices::fxShellCfg cf;
  cf.code = "xv-40";
  cf.label = "vocoder";
  for (size_t i = 0; i < 4; i++) cf.fmt.push_back([i](double v) { return xv40Text(i, v); });
  cf.tips = {"bands: how many strings, 8 to 40. few is the old robot, many is clear speech. drag the harp up or down",
             "formant: leans every string, so the carrier speaks higher or lower than the voice. small voice up, big "
             "voice down. drag the top of the harp sideways",
             "hiss: the unvoiced sounds s, t and f have no pitch for the carrier to play, so they pass straight "
             "through. drag the white lane at the right",
             "mix: the vocoder against the plain voice. drag the orange line on the right"};
  cf.widths = {72, 112, 64, 64};
  auto in = devices::frameShell(h, D, cf, &xv40Dev::apply, D->fr);
  // The device owns the link and the link's callback refers back to the device. A strong pointer
  // there would form a cycle and keep both alive forever.
  std::weak_ptr<xv40Dev> w = D;
  D->link = devices::newScLink(h, D->side, [w] {
    if (auto s = w.lock()) s->apply();
  });
  D->scB = devices::scButton(*D->fr->d, D->link,
                             "sidechain: pick a channel to be the carrier. with none, the carrier is the synth on "
                             "the right, played by this channel's notes",
                             D->fr->byp, 96);
  // A carrier channel that is deleted expires without a word from the link: the synth takes over.
  h.timers.push_back(ui::setIntervalQuiet([w] {
    if (auto s = w.lock(); s && s->sent.sc != s->linked()) s->apply();
  }, 250));
  D->t0 = ui::now();
  // Needs the context, the processor, the frame and the link, so it can't move above any of them.
  D->apply();
  devices::stageEvents(D);
  devices::stageKeys(D, 0, 1, &xv40Dev::apply);
  devices::zoneXY(h, D->fr->stage.get(), "formant", "bands");
  in->draw = [] {};
  in->listen = [w](double note, double vel, double time, bool on) {
    if (auto s = w.lock()) s->listen(note, vel, time, on);
  };
  in->panic = [w] {
    if (auto s = w.lock()) {
      auto p = s->proc;
      s->ac->Send([p] { p->panic(); });
    }
  };
  in->presets = [] {
    std::vector<std::string> n;
    for (auto& p : xv40Presets) n.push_back(p.name);
    return n;
  };
  in->preset = [w](int i) {
    if (auto s = w.lock(); s && i >= 0) s->preset(size_t(i));
  };
  in->fresh = [p = D->proc](uint64_t) { p->fresh(); };
  devices::madeOf<xv40Dev>().add(in.get(), D);
  // Loaded last, since set writes into the link and ends in apply.
  if (h.preset) D->set(*h.preset);
  return in;
}

}  // namespace pitch
