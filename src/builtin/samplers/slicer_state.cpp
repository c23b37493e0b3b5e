// The slicing sampler's saved settings: the pad objects, the record getParams writes and the
// defaults, the reader with its older pad form and its repairs, and the sound kept in a project.
// Main thread only.
#include <algorithm>
#include <cmath>

#include "audio/mixer.h"
#include "builtin/samplers/slicer.h"

namespace samplers {

namespace {

// std::clamp hands NaN back unchanged, because both its comparisons are false, so xsClamp passes
// each double through here first.
double fin(double v, double def) { return std::isfinite(v) ? v : def; }

// A number that is finite, else none.
const double* numAt(const base::Obj& o, const char* k) {
  const base::Value* v = o.find(k);
  const double* d = v ? v->num() : nullptr;
  return d && std::isfinite(*d) ? d : nullptr;
}
const bool* boolAt(const base::Obj& o, const char* k) {
  const base::Value* v = o.find(k);
  return v ? v->boolean() : nullptr;
}

// The whole part toward zero, kept inside a range an int holds.
int whole(double v) { return int(std::trunc(std::clamp(v, -1e9, 1e9))); }

using dField = std::pair<const char*, double xsPad::*>;
using iField = std::pair<const char*, int xsPad::*>;
using bField = std::pair<const char*, bool xsPad::*>;

}  // namespace

// Run on a pad after readPad, which checks no ranges. A double that is not finite takes the
// default pad's value and one out of range takes the nearest limit: pan 3 becomes 1. Start and end
// are limited separately, so end may still lie before start; xsProc::start then gives the note 64
// frames.
void xsClamp(xsPad& p) {
  const xsPad d;
  auto r = [](double& v, double def, double lo, double hi) { v = std::clamp(fin(v, def), lo, hi); };
  r(p.start, d.start, 0, 1), r(p.end, d.end, 0, 1);
  if (p.role != 'k' && p.role != 's' && p.role != 'h' && p.role != 't' && p.role != '-') p.role = 't';
  p.choke = std::clamp(p.choke, 0, 4);
  // The lower limits stay above zero because render divides by attack, release and filter decay
  // times the sample rate.
  r(p.A, d.A, 0.0005, 1), r(p.H, d.H, 0.005, 4), r(p.R, d.R, 0.003, 2);
  r(p.semi, d.semi, -24, 24), r(p.cents, d.cents, -50, 50);
  p.ftype = std::clamp(p.ftype, 0, 2);
  r(p.cut, d.cut, 0, 1), r(p.res, d.res, 0, 1), r(p.fAmt, d.fAmt, 0, 1), r(p.fDec, d.fDec, 0.01, 2);
  p.loop = std::clamp(p.loop, 0, 2);
  r(p.xfade, d.xfade, 0, 1), r(p.gain, d.gain, 0, 1.2), r(p.pan, d.pan, -1, 1);
  r(p.vLvl, d.vLvl, 0, 1), r(p.vCut, d.vCut, 0, 1), r(p.vStart, d.vStart, 0, 1);
  p.play = std::clamp(p.play, 0, 4);
  p.ratchet = std::clamp(p.ratchet, 2, 8);
  r(p.crush, d.crush, 0, 1);
}

// The keys here must match the tables in readPad letter for letter: a key changed on one side only
// is skipped on reading, and the field falls back to its default.
base::ObjP xsPadObj(const xsPad& p) {
  auto o = base::newObj();
  auto N = [&](const char* k, double v) { o->kv.push_back({k, base::Value(v)}); };
  auto B = [&](const char* k, bool v) { o->kv.push_back({k, base::Value(v)}); };
  N("start", p.start), N("end", p.end);
  o->kv.push_back({"role", base::Value(std::string(1, p.role))});
  B("oneshot", p.oneshot), B("overlap", p.overlap);
  N("choke", p.choke), N("a", p.A), N("h", p.H), N("r", p.R), N("semi", p.semi), N("cents", p.cents);
  B("stretch", p.stretch);
  N("ftype", p.ftype), N("cut", p.cut), N("res", p.res), N("fenv", p.fAmt), N("fdec", p.fDec), N("loop", p.loop);
  N("xfade", p.xfade), N("gain", p.gain), N("pan", p.pan), N("vlvl", p.vLvl), N("vcut", p.vCut), N("vstart", p.vStart);
  N("play", p.play), N("ratchet", p.ratchet), N("crush", p.crush);
  B("tuned", p.tuned);
  return o;
}

namespace {

// Overwrites only the fields whose keys are present with a usable value, so p must arrive holding
// the defaults wanted for the rest. Ranges are left to xsClamp.
void readPad(const base::Obj& o, xsPad& p) {
  static const std::vector<dField> ds = {{"start", &xsPad::start}, {"end", &xsPad::end},   {"a", &xsPad::A},
                                         {"h", &xsPad::H},         {"r", &xsPad::R},       {"semi", &xsPad::semi},
                                         {"cents", &xsPad::cents}, {"cut", &xsPad::cut},   {"res", &xsPad::res},
                                         {"fenv", &xsPad::fAmt},   {"fdec", &xsPad::fDec}, {"xfade", &xsPad::xfade},
                                         {"gain", &xsPad::gain},   {"pan", &xsPad::pan},   {"vlvl", &xsPad::vLvl},
                                         {"vcut", &xsPad::vCut},   {"vstart", &xsPad::vStart}, {"crush", &xsPad::crush}};
  static const std::vector<iField> is = {{"choke", &xsPad::choke}, {"ftype", &xsPad::ftype}, {"loop", &xsPad::loop},
                                         {"play", &xsPad::play},   {"ratchet", &xsPad::ratchet}};
  static const std::vector<bField> bs = {{"oneshot", &xsPad::oneshot}, {"overlap", &xsPad::overlap},
                                         {"stretch", &xsPad::stretch}, {"tuned", &xsPad::tuned}};
  for (auto& [k, f] : ds)
    if (const double* v = numAt(o, k)) p.*f = *v;
  // A double too large for an int has no defined conversion, so whole limits it first: 2.9 gives
  // 2, and 1e300 gives 1000000000, which xsClamp then brings into the field's range.
  for (auto& [k, f] : is)
    if (const double* v = numAt(o, k)) p.*f = whole(*v);
  for (auto& [k, f] : bs)
    if (const bool* v = boolAt(o, k)) p.*f = *v;
  if (auto [s, ok] = o.Str("role"); ok && !s.empty()) p.role = s[0];
}

}  // namespace

base::ObjP xsDev::getParams() const {
  auto o = base::newObj();
  auto pl = base::newList();
  for (auto& p : pads) pl->push_back(base::Value(xsPadObj(p)));
  o->kv.push_back({"pads", base::Value(pl)});
  auto cl = base::newList();
  for (auto& n : pat.notes) {
    // Step, pad, length, velocity: setParams reads them by position and skips an entry that does
    // not have exactly four.
    auto e = base::newList();
    *e = {base::Value(double(n.s)), base::Value(double(n.pad)), base::Value(double(n.ln)), base::Value(n.vel)};
    cl->push_back(base::Value(e));
  }
  o->kv.push_back({"clip", base::Value(cl)});
  o->kv.push_back({"steps", base::Value(double(pat.steps))});
  o->kv.push_back({"warp", base::Value(warpOn)});
  o->kv.push_back({"warpkey", base::Value(double(warpKey))});
  o->kv.push_back({"grooveon", base::Value(grooveOn)});
  o->kv.push_back({"slice", base::Value("")});
  if (!user) o->kv.push_back({"builtin", base::Value(builtin)});
  if (sc) {
    if (auto s = sc->save())
      for (auto& e : s->kv) o->kv.push_back(e);
  } else {
    o->kv.push_back({"sc", base::Value("")});
  }
  return o;
}

base::ObjP xsDev::defaults() const {
  auto o = base::newObj();
  auto pl = base::newList();
  for (int i = 0; i < 12; i++) {
    xsPad p;
    // Pad 3 runs from 0.25 to 0.3333. Each end is computed as the next start is, so neighbours
    // meet exactly and the last end is 1.
    p.start = i / 12.0;
    p.end = (i + 1) / 12.0;
    pl->push_back(base::Value(xsPadObj(p)));
  }
  o->kv.push_back({"pads", base::Value(pl)});
  o->kv.push_back({"clip", base::Value(base::newList())});
  o->kv.push_back({"steps", base::Value(32.0)});
  o->kv.push_back({"warp", base::Value(false)});
  o->kv.push_back({"warpkey", base::Value(-1.0)});
  o->kv.push_back({"grooveon", base::Value(false)});
  // With a mode here setParams calls slice and reads neither the pads nor the clip written above.
  o->kv.push_back({"slice", base::Value("role")});
  return o;
}

// Picks the sound first, then slices or reads pads and clip, then takes the single settings, and
// last sends the result on. A missing key leaves the present setting alone.
void xsDev::setParams(const base::Obj& o) {
  const base::Value* pv = o.find("pads");
  const base::List* pl = pv ? pv->list() : nullptr;
  bool older = false;
  if (pl && !pl->empty())
    if (const base::Obj* f = (*pl)[0].obj()) older = numAt(*f, "len") && !numAt(*f, "end");
  auto [bi, biOk] = o.Str("builtin");
  // A named sound wins. Without a name, the older form gets classic unless a user's sound is
  // loaded or classic is already chosen.
  if (biOk && !bi.empty()) pickBuiltin(bi);
  else if (older && !user && builtin != "classic") pickBuiltin("classic");
  auto [mode, modeOk] = o.Str("slice");
  if (modeOk && !mode.empty() && !older) {
    slice(mode);
  } else if (pl) {
    for (size_t i = 0; i < pl->size() && i < 12; i++) {
      const base::Obj* po = (*pl)[i].obj();
      if (!po) continue;
      // A fresh pad each time, so keys missing from the record give defaults and not the values of
      // the pad being replaced.
      xsPad p;
      readPad(*po, p);
      if (older) {
        const double* len = numAt(*po, "len");
        // Start 0.95 and len 0.1 would end at 1.05, so the end stops at 1. Len can be missing
        // here, since only the first pad was tested for it; a twelfth then stands in.
        p.end = std::min(1.0, p.start + (len ? *len : 1.0 / 12));
        p.role = 't';
        if (const bool* rev = boolAt(*po, "rev"); rev && *rev) p.play = 1;
        // The longest hold xsClamp allows, since a one-shot pad is released once its hold has run
        // out.
        p.H = 4;
      }
      xsClamp(p);
      pads[i] = p;
    }
    if (const base::Value* cv = o.find("clip"); cv && cv->list()) {
      // A clip that is present but empty clears the pattern; a missing one keeps the notes.
      pat.notes.clear();
      for (auto& e : *cv->list()) {
        const base::List* n = e.list();
        if (!n || n->size() != 4) continue;
        // More notes than a pattern of the longest length could hold in every step of every pad
        // are not a pattern anyone made; the player walks this list on every step.
        if (pat.notes.size() >= 4096) break;
        double x[4];
        for (int k = 0; k < 4; k++) {
          const double* d = (*n)[size_t(k)].num();
          x[k] = d && std::isfinite(*d) ? *d : 0;
        }
        xsNote nt;
        nt.s = whole(x[0]);
        nt.pad = whole(x[1]);
        // A note lasts at least one step: 0.7 is cut to 0 and raised to 1.
        nt.ln = std::max(1, whole(x[2]));
        nt.vel = std::clamp(x[3], 0.0, 1.0);
        pat.notes.push_back(nt);
      }
    }
  }
  // The stage paints a column per step on every frame: a length of millions from a crafted patch
  // or project would freeze the window (and overflow the whole part), so it stops at 256.
  if (const double* s = numAt(o, "steps"); s && *s >= 16) pat.steps = whole(std::min(*s, 256.0));
  if (const bool* b = boolAt(o, "warp")) warpOn = *b;
  if (const double* k = numAt(o, "warpkey")) warpKey = std::clamp(whole(*k), -1, 11);
  if (const bool* b = boolAt(o, "grooveon")) grooveOn = *b;
  if (sc) sc->load(o);
  sel = std::clamp(sel, 0, 11);
  sendPads();
  retune();
  refreshBar();
}

std::optional<devices::Sample> xsDev::getSample() const {
  // No user sound gives an empty Sample, which setSample ignores, so the sound chosen by setParams
  // stays.
  if (!user || snd.empty()) return devices::Sample{};
  devices::Sample s;
  s.name = sndName;
  s.data = snd;
  s.rate = sndRate;
  return s;
}

void xsDev::setSample(const devices::Sample& s) {
  if (s.data.empty()) return;
  load(s.data, false, "", s.rate > 0 ? s.rate : (ac ? ac->SampleRate : 44100));
  // Set after load, so these values stand whatever load did to them.
  user = true;
  sndName = s.name;
  builtin.clear();
}

}  // namespace samplers
