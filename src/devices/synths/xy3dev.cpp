// The modular synth device: assembly and effects graph, settle, back and presets, the randomizer
// and the audition phrase, notes and key lights, saved settings and the tempo watcher.
#include "devices/synths/xy3dev.h"

#include <algorithm>
#include <cmath>

#include "base/random.h"
#include "devices/helpers.h"
#include "devices/synths/synthkit.h"
#include "devices/synths/xz2dev.h"
#include "ui/kit.h"
#include "ui/timers.h"

#include "devices/synths/xy3view.h"

namespace synths {

namespace {

// Edits change the patch `cur` and mark it; settle(), run on each paint, compiles the whole patch
// into one message for the processor and moves the effect levels and bar texts with it. Notes skip
// that path and go straight through msg(). A timer follows the tempo, and loads from the host
// replace the patch and then settle at once. xy3Create() builds the graph and ties the callbacks
// to the device, whose lifetime hangs on the instance it returns.
double clamp01(double x) { return x > 0 ? (x < 1 ? x : 1) : 0; }
// Rounds halves up after clamping: .125 gives floor(12.5 + .5) = 13, so "13%". NaN fails both
// comparisons' first test in clamp01 and shows as 0%.
std::string pctOf(double v) { return std::to_string((long long)std::floor(100 * clamp01(v) + .5)) + "%"; }

}  // namespace

std::string xyPolyText(int poly) { return poly == 1 ? "mono" : "poly " + std::to_string(poly); }
// The control is squared, so short times get more of its travel: .6 is .18 s and 1 is .5 s. The
// instance's glide callback uses the same formula.
std::string xyGlideText(double g) {
  return g < .01 ? "glide off" : "glide " + devices::secsText(.5 * g * g);
}

// ---- the randomizer ----

xyS xyRandomPatch(const xyS& old) {
  auto r = [] { return base::rnd(); };
  auto k = [](int n) { return int(base::rndInt(n)); };
  xyS s = xyBlank();
  s.UID = old.UID + 100;
  int poly = k(8) + 1;
  bool slow = poly > 1 && r() < .35;
  int ng = k(4) + 1;
  static const double stPoly[8] = {0, 0, 0, 12, -12, 7, 19, -24};
  for (int i = 0; i < ng; i++) {
    // The first source comes from the first three types and sits on lane 0 at .6 to .9, so a patch
    // has one strong source. Later ones draw from five types, with noise held to .05 to .3.
    std::string type = i == 0 ? xyGenTypes[size_t(k(3))] : xyGenTypes[size_t(k(5))];
    int lane = i == 0 ? 0 : k(3);
    double lvl = i == 0 ? .6 + .3 * r() : type == "noise" ? .05 + .25 * r() : .2 + .6 * r();
    // A mono patch draws from the first seven entries, which leaves out -24.
    double st = stPoly[k(poly > 1 ? 8 : 7)];
    int uni = type == "wave" || type == "table" ? k(4) + 1 : 1;
    // Drawn before the call, since C++ leaves the order of evaluating arguments open; this fixes
    // the sequence of draws.
    double shape = r(), det = r();
    std::string tab = xzTableNames()[size_t(k(8))];
    // Pitch is stored as 0..1 over 48 semitones with .5 as the centre: 12 becomes .75 and -24
    // becomes 0.
    s.Gens.push_back(s.gen(type, lane, uni, tab, lvl, shape, .5 + st / 48, det));
  }
  for (auto& L : s.Lanes) {
    int nf = k(3);
    for (int i = 0; i < nf; i++) {
      std::string type = xyFxTypes[size_t(k(5))];
      int mode = k(3);
      double a = r(), b = r();
      if (type == "crush") a = .7 * r();
      // The range of a depends on the mode: .4 to .8 for mode 1, below .45 for mode 2, .4 to 1 for
      // mode 0.
      if (type == "filter") {
        a = mode == 1 ? .4 + .4 * r() : mode == 2 ? .45 * r() : .4 + .6 * r();
        b = .85 * r();
      }
      if (type == "comb") b = .1 + .8 * r();
      L.Fx.push_back(s.fx(type, mode, a, b));
    }
    L.Lvl = .5 + .5 * r();
    L.Pan = .25 + .5 * r();
  }
  static const char* const modTypes[6] = {"lfo", "lfo", "env", "rand", "vel", "key"};
  // At least one modulator is needed: the routes below pick an index from s.Mods, which must not
  // be empty.
  int nm = k(3) + 1;
  for (int i = 0; i < nm; i++) {
    std::string type = modTypes[k(6)];
    int shape = k(6);
    bool sync = r() < .6;
    double a = type == "env" ? .6 * r() : r();
    double b = .2 + .8 * r(), c = r(), d = .2 + .7 * r();
    s.Mods.push_back(s.mod(type, shape, sync, a, b, c, d));
  }
  auto cand = xyTargets(s);
  std::erase_if(cand, [](const xyTarget& t) { return t.key[0] == 'L'; });
  // A full shuffle, so taking the first entries picks one to four targets without using an entry
  // twice.
  for (size_t i = cand.size(); i > 1; i--) std::swap(cand[i - 1], cand[size_t(k(int(i)))]);
  size_t take = std::min(cand.size(), size_t(k(4) + 1));
  static const double pitchSt[5] = {12, 7, -12, .5, -.5};
  for (size_t i = 0; i < take; i++) {
    const xyTarget& t = cand[i];
    double a = 2 * r() - 1;
    std::string par = t.key.substr(t.key.find('.') + 1);
    // Route amounts are in the units of the value they move, so 12 semitones is 12 / 48 = .25.
    if (t.key[0] == 'g' && par == "pitch") a = pitchSt[k(5)] / 48;
    if (t.key[0] == 'g' && par == "lvl") {
      // Limits how far a route can pull a level down. The first source keeps about .4 at a
      // modulator value of 1: from a level of .7 the amount is at least -.3. Other sources may
      // reach 0.
      double floor = t.key.substr(0, t.key.find('.')) == s.Gens[0].ID ? .4 : 0;
      a = std::max(a, floor - t.v);
    }
    if (t.key[0] == 'f' && par == "a") {
      const xyFx* f = s.fx1(t.key.substr(0, t.key.find('.')));
      if (f && f->Type == "filter") a = std::max(a, .35 - t.v);
    }
    const std::string& m = s.Mods[size_t(k(int(s.Mods.size())))].ID;
    s.Routes.push_back({m, t.key, std::round(100 * std::clamp(a, -1.0, 1.0)) / 100});
  }
  // The attack settles what kind() will report for a poly patch: slow gives .55 to .75, above its
  // .5 limit, hence a pad; otherwise at most .4, hence keys.
  s.Amp.A = slow ? .55 + .2 * r() : .4 * r();
  s.Amp.D = .3 + .7 * r();
  s.Amp.S = .25 + .75 * r();
  s.Amp.R = .2 + .65 * r();
  s.Poly = poly;
  if (poly == 1) s.Glide = .6 * r();
  s.Delay = .6 * r();
  s.Reverb = .7 * r();
  return s;
}

// ---- the patch ----

double xy3Dev::tempo() const {
  // A missing callback, zero, a negative, NaN or infinity falls back to 140, so callers can divide
  // by the result.
  double b = bpmF ? bpmF() : 0;
  return b > 0 && std::isfinite(b) ? b : 140;
}

// Poly is tested first, so a mono patch counts as bass even with a long attack. audition() picks
// its phrase by this.
std::string xy3Dev::kind() const {
  if (cur.Poly == 1) return "bass";
  return cur.Amp.A > .5 ? "pad" : "keys";
}

// `tap` sees the message even when there is no audio. The closure shares ownership of the
// processor, so a queued message cannot outlive it.
void xy3Dev::msg(xyMsg m) {
  if (tap) tap(m);
  if (!ac || !proc) return;
  wa::Context* c = ac.get();
  std::shared_ptr<xyProc> pr = proc;
  // On the audio thread the message acts at the start of the quantum it runs in; when the context
  // is not running it runs here at once, under the graph lock.
  ac->Send([c, pr, m]() mutable { pr->send(m, c->CurrentTime()); });
}

// However many edits came since the last call, one message with the whole patch goes out; without
// a change nothing is sent.
void xy3Dev::settle() {
  if (!changed) return;
  changed = false;
  xyMsg m;
  m.t = "p";
  m.p = xyCompile(cur, tempo());
  msg(std::move(m));
  if (ac && echoG) {
    // The gains glide with a time constant of .02 s, about 95% there after .06 s, because a jump
    // in level would click.
    double t = ac->CurrentTime();
    echoG->Gain.SetTargetAtTime(.55 * clamp01(cur.Delay), t, .02);
    revG->Gain.SetTargetAtTime(.7 * clamp01(cur.Reverb), t, .02);
  }
  if (sh && sh->vals.size() >= 4) {
    sh->vals[0]->S = xyPolyText(cur.Poly);
    sh->vals[1]->S = xyGlideText(cur.Glide);
    sh->vals[2]->S = "delay " + pctOf(cur.Delay);
    sh->vals[3]->S = "verb " + pctOf(cur.Reverb);
  }
  if (sh) sh->base = keyBase();
}

// Must run before `cur` is replaced. The list keeps the newest 64 patches, so the 65th push drops
// the oldest.
void xy3Dev::pushBack() {
  back.push_back(cur.clone());
  if (back.size() > 64) back.erase(back.begin());
}

void xy3Dev::goBack() {
  if (back.empty()) return;
  cur = std::move(back.back());
  back.pop_back();
  mark();
}

void xy3Dev::loadPreset(int i) {
  pushBack();
  int n = int(presets.size());
  // Wraps both ways, as % keeps the sign in C++: with 10 presets, -1 gives (-1 + 10) % 10 = 9. The
  // preset list must not be empty, or this divides by zero.
  idx = ((i % n) + n) % n;
  cur = presets[size_t(idx)].s.clone();
  ref = presets[size_t(idx)].s.clone();
  mark();
}

void xy3Dev::randomize() {
  pushBack();
  cur = xyRandomPatch(cur);
  mark();
  if (!(playingF && playingF())) audition();
}

double xy3Dev::value(const std::string& key) const {
  const double* p = cur.ptr(key);
  return p ? *p : 0;
}

void xy3Dev::setValue(const std::string& key, double x) {
  // An unknown key is ignored and marks nothing.
  if (double* p = cur.ptr(key)) {
    *p = std::clamp(x, 0.0, 1.0);
    mark();
  }
}

// Clamped once, after the sum, so that opposing routes cancel: .9 with amounts .4 and -.5 at
// modulator values of 1 gives .8, where clamping on the way would give .5. A modulator with no
// entry in `live` counts as 0.
double xy3Dev::modValue(const std::string& key) const {
  double v = value(key);
  for (const auto& r : cur.Routes)
    if (r.T == key) {
      auto it = live.find(r.M);
      v += r.A * (it == live.end() ? 0 : it->second);
    }
  return std::clamp(v, 0.0, 1.0);
}

xy3Dev::range xy3Dev::modRange(const std::string& key) const {
  range g;
  g.lo = g.hi = value(key);
  for (const auto& r : cur.Routes)
    if (r.T == key) {
      g.has = true;
      (r.A > 0 ? g.hi : g.lo) += r.A;
    }
  g.lo = std::clamp(g.lo, 0.0, 1.0);
  g.hi = std::clamp(g.hi, 0.0, 1.0);
  return g;
}

// ---- notes ----

void xy3Dev::light(bool on, double n) { keyLight(lights, sh.get(), sh ? sh->base : keyBase(), on, n); }

void xy3Dev::audition() {
  if (!ac) return;
  ac->Resume();
  xyMsg pm;
  pm.t = "panic";
  msg(pm);
  // s is one sixteenth in seconds, .125 at 120 BPM. Starting .1 s ahead leaves a paint time to
  // settle a new patch before the first note.
  double s = .25 * 60 / tempo(), t0 = ac->CurrentTime() + .1;
  auto play = [&](double n, double v, double at, double len) { timed(n, v, at, len, at); };
  std::string k = kind();
  if (k == "bass") {
    // Each row is start step, note and length in sixteenths. At 120 BPM {4, 53, 2} starts .5 s in
    // and lasts 2 * .125 * .92 = .23 s.
    static const int rows[7][3] = {{0, 41, 3}, {3, 41, 1}, {4, 53, 2}, {6, 41, 2}, {8, 44, 4}, {12, 39, 2}, {14, 41, 2}};
    for (auto& r : rows) play(r[1], r[0] == 0 || r[0] == 8 ? 1 : .8, t0 + r[0] * s, r[2] * s * .92);
  } else if (k == "pad") {
    for (double n : {41, 53, 56, 60}) play(n, .75, t0, 15.5 * s);
  } else {
    static const double four[4] = {65, 68, 72, 77};
    static const int order[16] = {0, 1, 2, 3, 1, 2, 3, 1, 0, 1, 2, 3, 2, 1, 3, 2};
    for (int i = 0; i < 16; i++) play(four[order[i]], i % 4 == 0 ? .9 : .65, t0 + i * s, .6 * s);
  }
}

void xy3Dev::watchTempo() {
  double bpm = tempo();
  if (bpm == lastBpm) return;
  lastBpm = bpm;
  if (ac && dL) {
    double t = ac->CurrentTime();
    // Three sixteenths are 45 / bpm seconds, .375 at 120 BPM, the same length the echo was built
    // with.
    dL->DelayTime.SetTargetAtTime(45 / bpm, t, .05);
    dR->DelayTime.SetTargetAtTime(45 / bpm, t, .05);
  }
  // The compiled patch takes in the tempo, so a synced LFO needs a new compile; one is enough, as
  // the whole patch is sent.
  for (const auto& m : cur.Mods)
    if (m.Type == "lfo" && m.Sync) {
      mark();
      settle();
      return;
    }
}

// ---- saved settings ----

int xy3Dev::keyRev() const {
  // The host compares revisions for equality only, so the low bits of the wrapping sum serve.
  return int(uint32_t(xyKeyRev(cur, loads) & 0x7fffffff));
}

const std::vector<std::string>& xy3Dev::keys() {
  // Rebuilt only when the revision moves. The returned reference is to the member, so its content
  // changes with a later rebuild.
  int rev = keyRev();
  if (rev == keyListRev) return keyList;
  keyListRev = rev;
  keyList = {"glide", "delay", "reverb", "amp.a", "amp.d", "amp.s", "amp.r"};
  for (int j = 0; j < 3; j++)
    for (const char* p : {".lvl", ".pan"}) keyList.push_back("L" + std::to_string(j) + p);
  for (const auto& g : cur.Gens)
    for (const char* p : {".lvl", ".shape", ".pitch", ".det"}) keyList.push_back(g.ID + p);
  for (const auto& l : cur.Lanes)
    for (const auto& f : l.Fx)
      for (const char* p : {".a", ".b"}) keyList.push_back(f.ID + p);
  for (const auto& m : cur.Mods)
    for (const char* p : {".a", ".b", ".c", ".d"}) keyList.push_back(m.ID + p);
  return keyList;
}

// The pointer leads into `cur`: use it at once, as replacing the patch or growing its lists can
// leave it dangling. Callers must expect null for an unknown key.
double* xy3Dev::field(const std::string& key) {
  if (key == "glide") return &cur.Glide;
  if (key == "delay") return &cur.Delay;
  if (key == "reverb") return &cur.Reverb;
  return cur.ptr(key);
}

devices::flatT xy3Dev::flat() {
  devices::flatT f;
  f.keys = [this] { return keys(); };
  devices::flatPtr(f, [this](const std::string& k) { return field(k); });
  return f;
}

void xy3Dev::setParams(const base::Obj& e) {
  if (e.kv.empty()) return;
  // The name moves only `idx` and `ref`; the patch itself comes from "state" and the single values
  // applied after it.
  if (auto [name, ok] = e.Str("sound"); ok)
    for (size_t i = 0; i < presets.size(); i++)
      if (presets[i].name == name) {
        idx = int(i);
        ref = presets[i].s.clone();
      }
  devices::flatT f = flat();
  if (auto [text, ok] = e.Str("state"); ok) {
    xyS s;
    // The reader repairs what the editors and the engine could not address (lanes, tables,
    // unison, poly, modes, shapes, ids); a text that does not parse changes nothing.
    if (xyRead(text, s).empty()) {
      // The order matters: keep() runs while `cur` is still the old patch, restore() once the new
      // one is in. `loads` feeds keyRev(), which keys() checks before reusing its list.
      auto restore = f.keep(e);
      cur = std::move(s);
      loads++;
      restore();
      mark();
    }
  }
  if (f.apply(e)) mark();
  settle();
}

base::ObjP xy3Dev::defaults() const {
  auto o = base::newObj();
  o->Set("state", xyWrite(presets[0].s));
  o->Set("sound", presets[size_t(idx)].name);
  return o;
}

// ---- assembly ----

namespace {
// Entries are weak, so the list keeps no device alive, and looking up one that is gone gives null.
madeList<xy3Dev>& made() {
  static madeList<xy3Dev> m;
  return m;
}
}  // namespace

std::shared_ptr<xy3Dev> xyDevOf(const devices::Inst& in) { return made().of(in); }

devices::InstP xy3Create(devices::Host& h) {
  auto D = std::make_shared<xy3Dev>();
  xy3Dev* d = D.get();
  d->self = D;
  keepHost(*d, h);
  d->presets = xyPresets();
  d->cur = d->presets[0].s.clone();
  d->ref = d->presets[0].s.clone();
  // Set before the graph, which takes its echo time from it.
  d->lastBpm = d->tempo();
  d->prevPaint = ui::now();

  auto line = [] { return ui::pal[5]; };
  // Keep the order of the four values: settle() and the drag bindings reach them by index.
  d->sh = devices::newInstShell(h, "xy-3",
                                {"poly: how many notes sound at once. mono slides between held notes",
                                 "glide: how long a new note takes to slide to its pitch", "delay: echo level",
                                 "verb: reverb level"},
                                {48, 72, 64, 56}, {line, line, line, line}, {});
  ui::Dev& dv = *d->sh->d;
  d->sh->rnd->Title = "randomize: a new patch. new sources, lanes, effects and modulation";
  d->backBtn = ui::tb(dv.bar, "back", devices::labelFont);
  d->backBtn->Glyph = ui::gUndo;
  d->backBtn->HoverLine = true;
  d->backBtn->Title = "back: the patch before this one";
  ui::devAdd(dv, d->backBtn);
  d->sh->base = d->keyBase();

  if (d->ac) {
    wa::Context& ac = *d->ac;
    // The 1 must be 64 bits wide, as shifting a 32-bit int by 62 is undefined.
    uint64_t seed = uint64_t(base::rndInt(int64_t(1) << 62));
    d->proc = std::make_shared<xyProc>(ac.SampleRate, seed);
    d->node = ac.CreateProcessor(d->proc, 0, {2});
    // Weak, because the device owns the processor and its mailbox; a shared pointer here would
    // form a cycle and neither would be freed.
    std::weak_ptr<xy3Dev> W = D;
    d->proc->mail.Init(*d->node, [W](const xyVis& v) {
      if (auto x = W.lock()) x->vis = v;
    });
    d->dry = ac.CreateGain();
    d->node->Connect(d->dry);
    // the echo of the processor returns into the dry bus, so the reverb hears it too
    echoNodes e = pingPong(ac, d->node, d->dry, 45 / d->lastBpm);
    d->dL = e.l, d->dR = e.r, d->echoG = e.ret;
    outNodes o = verbOut(ac, d->dry, h.out);
    d->outBus = o.bus, d->conv = o.conv, d->revG = o.rev, d->comp = o.comp, d->outG = o.out, d->an = o.an;
    // silent until the first settle moves them to the patch's levels
    d->echoG->Gain.SetValue(0);
    d->revG->Gain.SetValue(0);
  }

  // Makes the first settle send the starting patch even when no saved settings are given.
  d->changed = true;
  ui::bindDrag(*d->sh->vals[0], h.scale, [d] { return (d->cur.Poly - 1) / 7.0; },
               [d](double x) {
                 // Maps 0..1 onto 1 to 8 voices: .5 gives floor(3.5 + .5) + 1 = 5. One voice is a
                 // step of 1/7.
                 d->cur.Poly = int(std::floor(7 * std::clamp(x, 0.0, 1.0) + .5)) + 1;
                 d->mark();
               },
               1, 1.0 / 7);
  auto unit = [d](double xyS::*f, double def, int i) {
    ui::bindDrag(*d->sh->vals[size_t(i)], d->scaleF, [d, f] { return d->cur.*f; },
                 [d, f](double x) {
                   d->cur.*f = std::clamp(x, 0.0, 1.0);
                   d->mark();
                 },
                 def, .05);
  };
  unit(&xyS::Glide, 0, 1);
  unit(&xyS::Delay, 0, 2);
  unit(&xyS::Reverb, .15, 3);
  d->sh->press = [d](double n) { d->noteOn(n, .9); };
  d->sh->release = [d](double n) { d->noteOff(n); };
  d->sh->rnd->Listen("click", [d](ui::Ev&) { ui::safely([d] { d->randomize(); }); });
  d->backBtn->Listen("click", [d](ui::Ev&) { ui::safely([d] { d->goBack(); }); });
  xyViewAttach(*d);

  devices::InstP in = d->sh->inst();
  bindPlay(*in, d);
  in->glide = [d] { return .5 * d->cur.Glide * d->cur.Glide; };
  in->bend = [d](double a) {
    xyMsg m;
    m.t = "b", m.v = a;
    d->msg(m);
  };
  in->keyRev = [d] { return d->keyRev(); };
  d->flat().bind(*in, [d] { return xyWrite(d->cur); },
                 [d] {
                   auto o = base::newObj();
                   o->Set("sound", d->presets[size_t(d->idx)].name);
                   return o;
                 });
  in->defaults = [d] { return d->defaults(); };
  // Settled on every paint even before the panel has a size, so edits never wait for a layout.
  in->draw = [d] {
    // The view goes first, so an edit made while drawing is sent in the same paint.
    if (d->viewDraw) d->viewDraw();
    d->settle();
  };
  // The instance lives as long as the callbacks that hold it.
  in->dispose = [D] { D->viewDraw = nullptr; };

  // The timer holds the device weakly, so it does not prolong its life and does nothing once it is
  // gone.
  std::weak_ptr<xy3Dev> W = D;
  h.timers.push_back(ui::setIntervalQuiet([W] {
    if (auto D = W.lock()) D->watchTempo();
  }, 250));

  made().add(in.get(), D);
  if (h.preset && !h.preset->kv.empty()) d->setParams(*h.preset);
  d->settle();
  return in;
}

}  // namespace synths
