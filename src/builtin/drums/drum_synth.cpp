// The drum synth device "di-8": its audio nodes, the callback table, settle and the previews,
// saved settings, automation values, the glide and "randomize", and the messages to the processor.
#include <cmath>

#include "base/random.h"
#include "base/settings.h"
#include "builtin/drums/drum_panel.h"
#include "builtin/drums/drums.h"
#include "devices/devices.h"
#include "song/song.h"
#include "ui/timers.h"
#include "ui/widgets.h"

namespace drums {

namespace {

// Used for the pictures in the panel, so it does not depend on the rate of the audio context.
constexpr double previewRate = 16000;
// A project names at most sixteen samples; more entries than this are not ours.
constexpr size_t samplesMax = 64;

double clamp01(double x) { return x > 0 ? (x < 1 ? x : 1) : 0; }
// The inverse of expVal: position 0 is lo, 1 is hi, and equal steps are equal ratios. It does not
// clamp, so vals does that to the result.
double expPos(double v, double lo, double hi) { return std::log(v / lo) / std::log(hi / lo); }
double expVal(double p, double lo, double hi) { return lo * std::pow(hi / lo, clamp01(p)); }

}  // namespace

// Key 0 is morph, and the four keys of voice k start at 1 + 4 * k. setParams and vals both count
// on this order: key 7 is the length of voice 1.
const std::vector<std::string>& valKeys() {
  static const std::vector<std::string> k = [] {
    std::vector<std::string> v{"morph"};
    for (const char* n : voiceNames)
      for (const char* f : {" pitch", " noise", " length", " level"}) v.push_back(std::string(n) + f);
    return v;
  }();
  return k;
}

// ---- edits ----

void xd8Dev::markDirty(bool all) {
  // Just notes the work, which settle does later, so several edits cost one render. A full render
  // once asked for stays pending even if a later call passes false.
  dirty = true;
  if (all) renderAll = true;
}

void xd8Dev::selectVoice(int k) {
  if (k < 0 || k >= kVoices || k == state.Sel) return;
  state.Sel = k;
  markDirty(false);
}

void xd8Dev::audition(int k) {
  selectVoice(k);
  hitAt(k, 1, ac->CurrentTime());
  flash(k);
}

void xd8Dev::flash(int k) {
  if (k >= 0 && k < kVoices) flashAt[size_t(k)] = ui::now();
}

void xd8Dev::previewEdit() {
  // A setting that is missing or not a boolean counts as on.
  if (base::settings)
    if (const base::Value* v = base::settings->find("autoPreview"); v && v->boolean() && !*v->boolean()) return;
  if (host.playing && host.playing()) return;
  // While a value is dragged, previews come no closer together than the voice's length, held
  // between 0.14 and 0.45 s; a length of 0.2 s allows one every 200 ms.
  double d = std::clamp(live[size_t(state.Sel)].Len, 0.14, 0.45);
  double t = ui::now();
  if (t - lastPreview < 1000 * d) return;
  lastPreview = t;
  // Settled here and not at the next paint, so that the strike below uses the values just edited.
  // Its time of 0 has already passed, so the processor plays it at once.
  dirty = true;
  settle();
  sendHit(state.Sel, 0.9, 0, 0);
}

void xd8Dev::addSample(const std::string& id, const std::string& name, xd8SmpP s) {
  samples[id] = s;
  sampleNames[id] = name;
  // The map sent below carries a bare pointer, so the processor is also given a shared one.
  proc->keep(s);
  std::unordered_map<std::string, const xd8Smp*> one;
  one.emplace(id, s.get());
  // The map node is allocated on this side and moved in as it is, which spares the audio thread
  // from allocating one. For an id already known, takeSmp changes the pointer and the spare node
  // is freed with the closure.
  auto node = std::make_shared<std::unordered_map<std::string, const xd8Smp*>::node_type>(one.extract(one.begin()));
  xd8Proc* p = proc.get();
  ac->Send([p, node] { p->takeSmp(*node); });
}

void xd8Dev::settle() {
  if (!dirty) return;
  dirty = false;
  // All voices are blended again, as the whole live kit is posted; the costly rendering below is
  // limited to the selected voice unless renderAll is set.
  for (size_t k = 0; k < kVoices; k++) live[k] = xd8Blend(state.M, state.A[k], state.B[k]);
  auto render = [this](size_t k) {
    auto it = samples.find(live[k].Smp);
    // An id without loaded audio gives a null sample, the same as no id.
    const xd8Smp* s = live[k].Smp.empty() || it == samples.end() ? nullptr : it->second.get();
    previews[k] = xd8Render(s, previewRate, live[k]);
  };
  if (renderAll) {
    for (size_t k = 0; k < kVoices; k++) render(k);
    renderAll = false;
  } else {
    render(size_t(std::clamp(state.Sel, 0, kVoices - 1)));
  }
  postKit();
  refreshLabels();
}

// ---- glide and randomize ----

void xd8Dev::startMorph(const xd8State& target) {
  // Lands a running glide first, so the new one starts from finished kits and not from a half
  // blend.
  finishMorph();
  anim = xd8Anim{state, target, ui::now()};
  state.Sel = target.Sel;
}

void xd8Dev::morphTick() {
  if (!anim) return;
  // The clock counts milliseconds and the glide takes 150 of them: after 60 ms, c is 0.4.
  double c = std::clamp((ui::now() - anim->t0) / 150, 0.0, 1.0);
  if (c >= 1) {
    finishMorph();
    return;
  }
  for (size_t k = 0; k < kVoices; k++) {
    // Blends from the stored ends and not from the current state, so the number of ticks does not
    // change the path. It also overwrites whatever was edited meanwhile, which is why editing code
    // calls finishMorph first.
    state.A[k] = glideBlend(c, anim->from.A[k], anim->to.A[k]);
    state.B[k] = glideBlend(c, anim->from.B[k], anim->to.B[k]);
  }
  state.M = anim->from.M + c * (anim->to.M - anim->from.M);
  markDirty(true);
}

void xd8Dev::finishMorph() {
  if (!anim) return;
  // Copies the target exactly. Sel is left out, because another voice may have been selected since
  // the glide began.
  state.A = anim->to.A;
  state.B = anim->to.B;
  state.M = anim->to.M;
  anim.reset();
  markDirty(true);
}

void xd8Dev::randomize() {
  double r = base::rnd();
  // 0 is listed twice, so kit a alone comes up about half the time, kit b alone a quarter, and a
  // blend from 0.1 to 0.9 the rest.
  const double ms[4] = {0, 0, 1, 0.1 + 0.8 * r};
  double m = ms[base::rndInt(4)];
  xd8State t;
  // During a glide the samples are taken from the kits it is heading for, not from the blend in
  // between.
  const xd8State& cur = anim ? anim->to : state;
  t.A = xd8KeepSamples(xd8GenKit(), cur.A);
  t.B = xd8KeepSamples(xd8GenKit(), cur.B);
  t.M = m;
  t.Sel = state.Sel;
  startMorph(t);
  previewAll();
}

void xd8Dev::previewAll() {
  if (host.playing && host.playing()) return;
  double t = ac->CurrentTime();
  // The first strike is 0.17 s ahead, later than the 150 ms glide; the rest follow 0.11 s apart,
  // the last at 0.94 s.
  for (int k = 0; k < kVoices; k++) sendHit(k, k == 3 ? 0.8 : 1, 0, t + 0.17 + 0.11 * k);
}

// ---- to the processor ----

void xd8Dev::sendHit(int i, double v, double tune, double at) {
  ac->Resume();
  xd8Proc* p = proc.get();
  wa::Context* c = ac.get();
  hitMsg m{at, i, v, tune};
  // The time is read when the message runs, so a hit that has become due by then plays at once and
  // a later one is queued.
  ac->Send([p, c, m] { p->send(c->CurrentTime(), m); });
}

void xd8Dev::hitAt(int i, double v, double t) {
  if (i < 0 || i >= kVoices) return;
  double now = ac->CurrentTime();
  // A time in the past, or one that is not finite, becomes now.
  sendHit(i, v, 0, std::isfinite(t) ? std::max(t, now) : now);
}

void xd8Dev::postKit() {
  // The audio side swaps the copy in; what it held comes back here and is freed with the closure.
  auto k = std::make_shared<xd8Kit>(live);
  xd8Proc* p = proc.get();
  ac->Send([p, k] { p->takeKit(*k); });
}

void xd8Dev::postPanic() {
  xd8Proc* p = proc.get();
  ac->Send([p] { p->panic(); });
}

void xd8Dev::setSep(uint32_t mask) {
  xd8Proc* p = proc.get();
  ac->Send([p, mask] { p->sep = mask; });
}

// ---- saved settings ----

base::ObjP xd8Dev::getParams() {
  // A save during a glide stores the kits it is heading for, so it never catches a half blend; the
  // selection is the current one.
  const xd8State& s = anim ? anim->to : state;
  auto o = base::newObj();
  xd8State out = s;
  out.Sel = state.Sel;
  o->Set("kit", kitJSON(out));
  auto l = base::newList();
  std::vector<std::string> taken;
  for (const xd8Kit* k : {&s.A, &s.B})
    for (auto& v : *k) {
      // A sample shared by several voices or by both kits is written once.
      if (v.Smp.empty() || std::find(taken.begin(), taken.end(), v.Smp) != taken.end()) continue;
      auto it = samples.find(v.Smp);
      if (it == samples.end()) continue;
      taken.push_back(v.Smp);
      auto nm = sampleNames.find(v.Smp);
      l->push_back(smpSave(v.Smp, nm == sampleNames.end() ? "" : nm->second, *it->second));
    }
  o->Set("samples", l);
  return o;
}

void xd8Dev::setParams(const base::Obj& o) {
  // An empty object changes nothing, not even a running glide.
  if (o.kv.empty()) return;
  bool any = false;
  const auto& keys = valKeys();
  for (size_t i = 0; i < keys.size(); i++) {
    auto [x, isNum] = o.Num(keys[i]);
    if (!isNum || !std::isfinite(x)) continue;
    // Lands the glide once, before the first value is written, as its target would replace the
    // values set here.
    if (!any) finishMorph();
    any = true;
    if (i == 0) {
      state.M = clamp01(x);
      continue;
    }
    // Undoes the order of valKeys: i = 7 gives voice 1 and case 2, its length.
    size_t k = (i - 1) / 4;
    xd8V& v = editKit()[k];
    switch ((i - 1) % 4) {
      case 0: v.F = expVal(x, 25, 2000); break;
      case 1: v.Nf = expVal(x, 100, 16000); break;
      case 2: v.Len = expVal(x, 0.02, 2); break;
      default: v.Lvl = clamp01(x);
    }
  }
  if (any) {
    markDirty(true);
    refreshLabels();
  }
  if (const base::Value* sv = o.find("samples"); sv && sv->list()) {
    size_t n = 0;
    for (auto& e : *sv->list()) {
      const std::string* t = e.str();
      // Entries that fail to load do not count towards the limit.
      if (!t || n >= samplesMax) continue;
      auto se = smpLoad(*t);
      if (!se) continue;
      n++;
      addSample(se->id, se->name, std::make_shared<const xd8Smp>(std::move(se->smp)));
    }
  }
  if (auto [t, isText] = o.Str("kit"); isText)
    if (auto s = parseKit(t)) {
      // Read last, so a valid kit replaces the automation values set above. The glide is dropped
      // and not finished, since finishing would write its target over the loaded state. A kit that
      // cannot be read leaves the state alone.
      state = std::move(*s);
      anim.reset();
    }
  markDirty(true);
  settle();
}

// Gives the values as positions 0..1, which setParams takes back. A value outside its span, such
// as a pitch of 10 Hz, is reported at the nearest end.
base::ObjP xd8Dev::vals() {
  auto o = base::newObj();
  const auto& keys = valKeys();
  o->Set(keys[0], clamp01(state.M));
  xd8Kit& kit = editKit();
  for (size_t k = 0; k < kVoices; k++) {
    const xd8V& v = kit[k];
    o->Set(keys[1 + 4 * k], clamp01(expPos(v.F, 25, 2000)));
    o->Set(keys[2 + 4 * k], clamp01(expPos(v.Nf, 100, 16000)));
    o->Set(keys[3 + 4 * k], clamp01(expPos(v.Len, 0.02, 2)));
    o->Set(keys[4 + 4 * k], clamp01(v.Lvl));
  }
  return o;
}

// ---- creation ----

namespace {

// The instance keeps its device here, so devOf finds it.
struct xd8Tag {
  // Weak, because the device owns the panel whose element carries this tag.
  std::weak_ptr<xd8Dev> d;
};

// The voice a note strikes: halves away from zero; -1 for what is no voice.
int voiceOf(double n) {
  if (!std::isfinite(n)) return -1;
  double r = std::round(n);
  // 2.5 strikes voice 3, while 7.5 rounds to 8 and strikes nothing.
  return r >= 0 && r < kVoices ? int(r) : -1;
}

// -1 tells the callers to drop the note; finite values are clamped, so 1.7 plays as 1.
double velOf(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : -1; }

}  // namespace

devices::InstP xd8Create(devices::Host& h) {
  auto d = std::make_shared<xd8Dev>();
  d->host = h;
  d->ac = h.ac;
  // buildPanel reads the state for its default values, so it is set before that call.
  d->state = defaultState();
  d->flashAt.fill(-1e9);
  auto& ac = *h.ac;
  d->proc = std::make_shared<xd8Proc>(ac.SampleRate);
  // Output 0 is the stereo mix and outputs 1 to 8 are mono, one for each voice; voice k is
  // therefore found at k + 1 here and in Process.
  d->node = ac.CreateProcessor(d->proc, 0, {2, 1, 1, 1, 1, 1, 1, 1, 1});
  for (int k = 0; k < kVoices; k++) {
    auto g = ac.CreateGain();
    g->Gain.SetValue(0.9);
    d->node->Connect(g, k + 1, 0);
    d->voiceOut[size_t(k)] = g;
  }
  d->comp = ac.CreateDynamicsCompressor();
  d->comp->Threshold.SetValue(-8);
  d->comp->Ratio.SetValue(3);
  d->comp->Knee.SetValue(6);
  d->outGain = ac.CreateGain();
  d->outGain->Gain.SetValue(0.9);
  // The compressor sits on the main mix alone. A voice sent to its own output leaves that mix and
  // goes through its gain without compression.
  d->node->Connect(d->comp, 0, 0);
  d->comp->Connect(d->outGain);
  if (h.out) d->outGain->Connect(h.out);

  d->panel = buildPanel(d);
  auto in = std::make_shared<devices::Inst>();
  panelInst(*d->panel, *in);
  in->el->Data = xd8Tag{d};
  std::weak_ptr<xd8Dev> w = d;

  auto nr = std::make_shared<devices::NoteRange>();
  nr->lo = 0, nr->hi = 7;
  for (const char* n : voiceNames) nr->names.push_back(n);
  in->notes = nr;
  in->fresh = [p = d->proc](uint64_t seed) { p->fresh(seed); };
  in->trigger = [d, w](double n, double v, double t, double) {
    auto s = d;
    int k = voiceOf(n);
    double vel = velOf(v);
    if (!s || k < 0 || vel < 0) return;
    s->hitAt(k, vel, t);
    double now = s->ac->CurrentTime();
    // hitAt makes the same replacement for the sound, so the flash and the hit stay together.
    if (!std::isfinite(t)) t = now;
    // The timer holds the device weakly: a device gone before its hit sounds is left alone.
    ui::kitAt(now, [w, k] {
      if (auto s2 = w.lock()) s2->flash(k);
    }, t);
  };
  in->noteOn = [d](double n, double v) {
    auto s = d;
    int k = voiceOf(n);
    double vel = velOf(v);
    if (!s || k < 0 || vel < 0) return;
    s->hitAt(k, vel, s->ac->CurrentTime());
    s->flash(k);
  };
  // Nothing to release: a hit ends by its own length, not by the key.
  in->noteOff = [](double) {};
  in->panic = [d] {
    if (auto s = d) s->postPanic();
  };
  in->getParams = [d] {
    auto s = d;
    return s ? s->getParams() : base::newObj();
  };
  in->setParams = [d](const base::Obj& o) {
    if (auto s = d) s->setParams(o);
  };
  in->defaults = [] {
    auto o = base::newObj();
    o->Set("kit", kitJSON(defaultState()));
    return o;
  };
  in->vals = [d] {
    auto s = d;
    return s ? s->vals() : base::newObj();
  };
  in->settle = [d] {
    auto s = d;
    if (!s) return;
    // The glide moves on in the panel's paint; with the panel hidden it moves on here.
    s->morphTick();
    s->settle();
  };
  auto mo = std::make_shared<devices::MultiOut>();
  for (const char* n : voiceNames) mo->names.push_back(n);
  mo->node = [d](int k) -> wa::NodeP {
    auto s = d;
    if (!s || k < 0 || k >= kVoices) return nullptr;
    return s->voiceOut[size_t(k)];
  };
  mo->sep = [d](uint32_t mask) {
    if (auto s = d) s->setSep(mask);
  };
  in->multi = mo;
  in->resize = [] {};

  // Applied after the panel exists, so the labels can show the preset's values. The settle below
  // then has nothing left to do.
  if (h.preset && !h.preset->kv.empty()) d->setParams(*h.preset);
  d->settle();
  return in;
}

// Gives null when there is no element, when its tag belongs to another kind of device, or when the
// device is gone.
xd8DevP devOf(const devices::Inst& in) {
  if (!in.el) return nullptr;
  if (auto* t = std::any_cast<xd8Tag>(&in.el->Data)) return t->d.lock();
  return nullptr;
}

void registerDrums() {
  devices::registerInstrument("di-8", xd8Create);
}

}  // namespace drums
