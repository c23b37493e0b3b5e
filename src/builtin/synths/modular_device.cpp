// The modular synth device: assembly and effects graph, settle, back and presets, the randomizer
// and the audition phrase, notes and key lights, saved settings and the tempo watcher.
#include "builtin/synths/modular_device.h"

#include <algorithm>
#include <cmath>

#include "base/random.h"
#include "devices/helpers.h"
#include "builtin/synths/synthkit.h"
#include "builtin/synths/wavetable_device.h"
#include "ui/kit.h"
#include "ui/timers.h"

#include "builtin/synths/modular_view.h"

namespace synths {

namespace {

// Written so that NaN fails the first test and gives 0.
double clamp01(double x) { return x > 0 ? (x < 1 ? x : 1) : 0; }
std::string pctOf(double v) { return std::to_string((long long)std::floor(100 * clamp01(v) + .5)) + "%"; }

}  // namespace

std::string xyPolyText(int poly) { return poly == 1 ? "mono" : "poly " + std::to_string(poly); }
// The knob is squared into seconds: 1 is .5 s and .2 is 20 ms. The instance's glide callback in
// xy3Create uses the same formula, so label and sound agree.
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
  // Slow patches are polyphonic. Their attack lands in .55 to .75, which kind() reads as a pad;
  // the others stop at .4 and count as keys.
  bool slow = poly > 1 && r() < .35;
  int ng = k(4) + 1;
  static const double stPoly[8] = {0, 0, 0, 12, -12, 7, 19, -24};
  for (int i = 0; i < ng; i++) {
    // The first source comes from the first three types, sits in lane 0 and gets a level of .6 to
    // .9, so a patch has one strong voice. Later ones may be any of the five types, with noise
    // kept lower.
    std::string type = i == 0 ? xyGenTypes[size_t(k(3))] : xyGenTypes[size_t(k(5))];
    int lane = i == 0 ? 0 : k(3);
    double lvl = i == 0 ? .6 + .3 * r() : type == "noise" ? .05 + .25 * r() : .2 + .6 * r();
    // Mono patches draw from the first seven entries, which leaves out -24. The pitch knob spans
    // 48 semitones around .5, so +12 is stored as .75 and -24 as 0.
    double st = stPoly[k(poly > 1 ? 8 : 7)];
    int uni = type == "wave" || type == "table" ? k(4) + 1 : 1;
    double shape = r(), det = r();
    std::string tab = xzTableNames()[size_t(k(8))];
    s.Gens.push_back(s.gen(type, lane, uni, tab, lvl, shape, .5 + st / 48, det));
  }
  for (auto& L : s.Lanes) {
    int nf = k(3);
    for (int i = 0; i < nf; i++) {
      std::string type = xyFxTypes[size_t(k(5))];
      int mode = k(3);
      double a = r(), b = r();
      if (type == "crush") a = .7 * r();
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
  // At least one modulator is made, because the routes below pick from s.Mods and need it not to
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
  // Lane levels and pans are not modulated. The rest are shuffled and the first one to four taken,
  // so no target is routed twice.
  std::erase_if(cand, [](const xyTarget& t) { return t.key[0] == 'L'; });
  for (size_t i = cand.size(); i > 1; i--) std::swap(cand[i - 1], cand[size_t(k(int(i)))]);
  size_t take = std::min(cand.size(), size_t(k(4) + 1));
  static const double pitchSt[5] = {12, 7, -12, .5, -.5};
  for (size_t i = 0; i < take; i++) {
    const xyTarget& t = cand[i];
    double a = 2 * r() - 1;
    std::string par = t.key.substr(t.key.find('.') + 1);
    // Pitch depths are musical steps on the same 48 semitone scale: 12 becomes .25, and 7 becomes
    // .146, stored as .15 after the rounding below.
    if (t.key[0] == 'g' && par == "pitch") a = pitchSt[k(5)] / 48;
    if (t.key[0] == 'g' && par == "lvl") {
      // Limits how far down a level can be pulled: the first source keeps about .4, so at level .7
      // the depth is no lower than -.3. Other sources stop at 0.
      double floor = t.key.substr(0, t.key.find('.')) == s.Gens[0].ID ? .4 : 0;
      a = std::max(a, floor - t.v);
    }
    if (t.key[0] == 'f' && par == "a") {
      const xyFx* f = s.fx1(t.key.substr(0, t.key.find('.')));
      // Holds the filter's first knob at about .35 or more at full depth; from .5 the depth is no
      // lower than -.15.
      if (f && f->Type == "filter") a = std::max(a, .35 - t.v);
    }
    const std::string& m = s.Mods[size_t(k(int(s.Mods.size())))].ID;
    s.Routes.push_back({m, t.key, std::round(100 * std::clamp(a, -1.0, 1.0)) / 100});
  }
  s.Amp.A = slow ? .55 + .2 * r() : .4 * r();
  s.Amp.D = .3 + .7 * r();
  s.Amp.S = .25 + .75 * r();
  s.Amp.R = .2 + .65 * r();
  s.Poly = poly;
  // Glide is drawn for mono patches alone; the others keep the blank patch's value.
  if (poly == 1) s.Glide = .6 * r();
  s.Delay = .6 * r();
  s.Reverb = .7 * r();
  return s;
}

// ---- the patch ----

std::string xy3Dev::kind() const {
  // audition() picks its phrase by this. Poly is tested first, so a mono patch with a slow attack
  // is still a bass.
  if (cur.Poly == 1) return "bass";
  return cur.Amp.A > .5 ? "pad" : "keys";
}

// Sends the patch on after edits. in->draw calls it on each paint, so several edits between two
// paints cost one compile. Without an audio context the message and the labels are still handled.
void xy3Dev::settle() {
  if (!changed) return;
  changed = false;
  xyMsg m;
  m.t = msgT::sound;
  m.p = xyCompile(cur, tempo());
  msg(std::move(m));
  if (ac && echoG) {
    double t = ac->CurrentTime();
    // The gains glide with a 20 ms time constant, since a jump could click. Full knobs give .55
    // for the echo and .7 for the reverb.
    echoG->Gain.SetTargetAtTime(.55 * clamp01(cur.Delay), t, .02);
    revG->Gain.SetTargetAtTime(.7 * clamp01(cur.Reverb), t, .02);
  }
  if (sh && sh->vals.size() >= 4) {
    // The order is that of the controls built in xy3Create: poly, glide, delay, verb.
    sh->vals[0]->S = xyPolyText(cur.Poly);
    sh->vals[1]->S = xyGlideText(cur.Glide);
    sh->vals[2]->S = "delay " + pctOf(cur.Delay);
    sh->vals[3]->S = "verb " + pctOf(cur.Reverb);
  }
  if (sh) sh->base = keyBase();
}

void xy3Dev::goBack() {
  // The patch being left is not kept, so there is no way forward again after going back.
  if (back.empty()) return;
  cur = std::move(back.back());
  back.pop_back();
  mark();
}

void xy3Dev::loadPreset(int i) {
  // Saved before cur is replaced, so goBack can return to it.
  pushBack();
  idx = presetAt(i);
  // Two separate clones: edits to cur then touch neither the stored preset nor ref.
  cur = presets[size_t(idx)].s.clone();
  ref = presets[size_t(idx)].s.clone();
  mark();
}

void xy3Dev::randomize() {
  pushBack();
  cur = xyRandomPatch(cur);
  mark();
  // The phrase is skipped while playingF reports playback; an empty playingF counts as not
  // playing.
  if (!(playingF && playingF())) audition();
}

double xy3Dev::value(const std::string& key) const {
  const double* p = cur.ptr(key);
  return p ? *p : 0;
}

void xy3Dev::setValue(const std::string& key, double x) {
  // An unknown key changes nothing and doesn't mark the patch; a known one is held to 0 to 1.
  if (double* p = cur.ptr(key)) {
    *p = std::clamp(x, 0.0, 1.0);
    mark();
  }
}

double xy3Dev::modValue(const std::string& key) const { return xyModVal(cur, key, live); }

xy3Dev::range xy3Dev::modRange(const std::string& key) const {
  xyRange g = xyModRange(cur, key);
  return {g.any, g.lo, g.hi};
}

// ---- notes ----

void xy3Dev::audition() {
  std::string k = kind();
  phrase(k == "bass" ? 'b' : k == "pad" ? 'p' : 'k', 41);
}

bool xy3Dev::synced() const {
  for (const auto& m : cur.Mods)
    if (m.Type == "lfo" && m.Sync) return true;
  return false;
}

// ---- saved settings ----

int xy3Dev::keyRev() const {
  // The host compares revisions for equality only, so the low bits of the wrapping sum serve.
  return int(uint32_t(xyKeyRev(cur, loads) & 0x7fffffff));
}

const std::vector<std::string>& xy3Dev::keys() {
  int rev = keyRev();
  // The list depends on which sources, effects and modulators exist, so it is rebuilt when the
  // revision changes. Callers get a reference to the member, whose contents the next rebuild
  // replaces.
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

double* xy3Dev::field(const std::string& key) {
  if (key == "glide") return &cur.Glide;
  if (key == "delay") return &cur.Delay;
  if (key == "reverb") return &cur.Reverb;
  return cur.ptr(key);
}

// Both callbacks hold this, so the device must outlive the returned object.
devices::flatT xy3Dev::flat() {
  devices::flatT f;
  f.keys = [this] { return keys(); };
  devices::flatPtr(f, [this](const std::string& k) { return field(k); });
  return f;
}

// ---- assembly ----

std::shared_ptr<xy3Dev> xyDevOf(const devices::Inst& in) { return madeOf<xy3Dev>().of(in); }

devices::InstP xy3Create(devices::Host& h) {
  // A function and not a stored colour, so the palette is read when it is called.
  auto line = [] { return ui::pal[5]; };
  auto D = synthStart<xy3Dev>(h, xyPresets(),
                              {"xy-3",
                               {"poly: how many notes sound at once. mono slides between held notes",
                                "glide: how long a new note takes to slide to its pitch", "delay: echo level",
                                "verb: reverb level"},
                               {48, 72, 64, 56},
                               {line, line, line, line},
                               "randomize: a new patch. new sources, lanes, effects and modulation",
                               "back: the patch before this one"});
  xy3Dev* d = D.get();
  d->prevPaint = ui::now();

  // With no context the audio nodes are left unmade and the panel is still built; settle checks
  // for this too.
  if (d->ac) {
    wa::Context& ac = *d->ac;
    d->dry = ac.CreateGain();
    d->node->Connect(d->dry);
    // the echo of the processor returns into the dry bus, so the reverb hears it too
    auto [e, o] = d->effects(ac, d->node, d->dry, h.out);
    d->echoG = e.ret, d->outBus = o.bus, d->revG = o.rev;
    // silent until the first settle moves them to the patch's levels
    d->echoG->Gain.SetValue(0);
    d->revG->Gain.SetValue(0);
  }

  // Makes the first paint's settle compile and send the starting patch, which also raises the
  // silent effect gains.
  d->changed = true;
  bindFrame(d, *d->sh->vals[0]);
  unitDrag(d, *d->sh->vals[1], &xyS::Glide, 0);
  unitDrag(d, *d->sh->vals[2], &xyS::Delay, 0);
  unitDrag(d, *d->sh->vals[3], &xyS::Reverb, .15);
  xyViewAttach(*d);

  devices::InstP in = d->sh->inst();
  bindPlay(*in, d);
  in->glide = [d] { return .5 * d->cur.Glide * d->cur.Glide; };
  in->bend = [d](double a) {
    xyMsg m;
    m.t = msgT::bend, m.v = a;
    d->msg(m);
  };
  in->keyRev = [d] { return d->keyRev(); };
  // Settled on every paint even before the panel has a size, so edits never wait for a layout.
  in->draw = [d] {
    if (d->viewDraw) d->viewDraw();
    d->settle();
  };
  // The instance lives as long as the callbacks that hold it.
  in->dispose = [D] { D->viewDraw = nullptr; };

  return synthFinish(h, D, in);
}

}  // namespace synths
