// The block synth's randomize: a whole new rack from a fixed recipe of chances and ranges, each
// block scattered around its defaults. Main thread; draws from the process's random source.
#include <algorithm>
#include <cmath>

#include "base/random.h"
#include "builtin/blocks/blocks.h"

namespace blocks {

namespace {

double u() { return base::rnd(); }
double rnd(double lo, double hi) { return lo + (hi - lo) * u(); }
bool chance(double p) { return u() < p; }
template <class T>
T oneOf(std::initializer_list<T> l) {
  // An entry listed twice is twice as likely. Of five entries a draw of 0.5 picks index 2; the min
  // keeps a draw of 1 on the last one.
  size_t i = std::min(l.size() - 1, size_t(u() * double(l.size())));
  return *(l.begin() + long(i));
}

}  // namespace

// Scatters around the catalogue default, not the block's present value: a default of 0.9 lands
// between 0.65 and 1. The block is changed in place and returned.
xwNodeP xwJitter(const xwNodeP& b, const std::vector<std::pair<std::string, double>>& fixed) {
  if (const xwDef* d = xwFind(b->T))
    for (auto& p : d->ps) {
      // Tuning keeps the value it has unless `fixed` gives one, so scattering does not detune
      // blocks against each other.
      if (p.k == "tune") continue;
      bool isFixed = false;
      for (auto& [k, v] : fixed) isFixed = isFixed || k == p.k;
      if (isFixed) continue;
      b->put(p.k, std::clamp(p.d + 0.5 * u() - 0.25, 0.0, 1.0));
    }
  for (auto& [k, v] : fixed) b->put(k, v);
  return b;
}

// Takes new ids from `r` but leaves its state alone; the caller puts the result in place.
xwState xwRandomRack(xwRack& r) {
  xwState s = r.freshRack();
  s.Keys->put("voices", oneOf({0.0, 0.5, 0.75, 0.75, 1.0}));
  if (chance(0.25)) s.Keys->put("glide", rnd(0.05, 0.3));
  s.Mix->put("spread", rnd(0.2, 0.8));
  double a = rnd(0, 0.4), d = rnd(0.25, 0.6), su = rnd(0.2, 0.9), rl = rnd(0.25, 0.55);
  auto env = xwJitter(r.mkBlock("env"), {{"a", a}, {"d", d}, {"s", su}, {"r", rl}});
  s.Mods = {env};
  std::string t1 = oneOf<const char*>({"wave", "wave", "partials", "string", "plate", "tube", "sample"});
  auto first = xwJitter(r.mkBlock(t1), {});
  // Half the racks get two sources side by side in a split, both feeding what follows.
  if (chance(0.5)) {
    std::vector<const char*> pool;
    // Leaving out the first source's type makes the layers differ, and at least three types remain
    // to pick from.
    for (const char* t : {"wave", "noise", "string", "partials"})
      if (t1 != t) pool.push_back(t);
    std::string t2 = pool[std::min(pool.size() - 1, size_t(u() * double(pool.size())))];
    // By pf's 48 p - 24 semitones, 0.5 is unison, 0.75 an octave up (12) and 31/48 a fifth up (7).
    double tune = oneOf({0.5, 0.5, 0.75, 31.0 / 48});
    auto second = xwJitter(r.mkBlock(t2), {{"tune", tune}});
    if (t2 == "noise") second->put("level", rnd(0.2, 0.5));
    s.Voice.push_back(r.mkSplit({first}, {second}));
  } else {
    s.Voice.push_back(first);
  }
  xwNodeP filter, fold;
  int added = 0;
  for (auto [t, p] : {std::pair{"comb", 0.12}, {"fold", 0.3}, {"ring", 0.12}, {"drive", 0.3}, {"filter", 0.8}}) {
    // At most two of these go in, in list order, so the filter, though likeliest, is passed over
    // when two came before it.
    if (added >= 2) break;
    if (!chance(p)) continue;
    auto b = xwJitter(r.mkBlock(t), {});
    if (std::string_view(t) == "filter") {
      b->put("cut", rnd(0.35, 0.7));
      b->put("res", rnd(0, 0.55));
      b->put("mode", oneOf({0.0, 0.0, 0.3, 0.6}));
      filter = b;
    }
    if (std::string_view(t) == "fold") fold = b;
    s.Voice.push_back(b);
    added++;
  }
  auto amp = xwJitter(r.mkBlock("amp"), {{"level", 0.8}});
  s.Voice.push_back(amp);
  // At amount 1 the envelope drives the amplifier that closes the voice chain.
  s.Plugs.push_back(xwRack::mkPlug(env, amp, "amt", 1));
  if (filter && chance(0.75)) s.Plugs.push_back(xwRack::mkPlug(env, filter, "cut", rnd(0.15, 0.45)));
  if (fold && chance(0.5)) s.Plugs.push_back(xwRack::mkPlug(env, fold, "amt", rnd(0.2, 0.5)));
  xwNodeP last;
  for (auto [t, p] : {std::pair{"chorus", 0.3}, {"delay", 0.45}, {"width", 0.15}, {"verb", 0.7}}) {
    if (!chance(p)) continue;
    auto b = xwJitter(r.mkBlock(t), {});
    if (std::string_view(t) == "verb") b->put("mix", rnd(0.12, 0.35));
    if (std::string_view(t) == "delay") b->put("mix", rnd(0.1, 0.3));
    s.Shared.push_back(b);
    last = b;
  }
  if (chance(0.7)) {
    std::string t = oneOf<const char*>({"lfo", "lfo", "random", "steps"});
    auto m = xwJitter(r.mkBlock(t), {});
    std::vector<std::pair<xwNodeP, std::string>> cands;
    auto collect = [&](const std::vector<xwNodeP>& list) {
      for (auto& b : list) {
        const xwDef* d = xwFind(b->T);
        if (!d) continue;
        for (auto& in : d->ins) {
          // Audio inputs are no target for a modulator, pitch is left to the vibrato below, and
          // the amplifier's amount already belongs to the envelope.
          if (in.audio || in.k == "pitch" || (b->T == "amp" && in.k == "amt")) continue;
          cands.push_back({b, in.k});
        }
      }
    };
    collect(xwBlocksIn(s.Voice));
    collect(s.Shared);
    // The modulator joins the rack only together with a plug, so none sits there unconnected.
    if (!cands.empty()) {
      auto& c = cands[std::min(cands.size() - 1, size_t(u() * double(cands.size())))];
      double amt = rnd(0.08, 0.3);
      if (chance(0.2)) amt = -amt;
      s.Mods.push_back(m);
      s.Plugs.push_back(xwRack::mkPlug(m, c.first, c.second, amt));
    }
  }
  // With the envelope and the modulator above this makes three at most, within the four xwTidy
  // keeps.
  if (chance(0.25)) {
    auto vib = xwJitter(r.mkBlock("lfo"), {{"rate", rnd(0.4, 0.55)}});
    s.Mods.push_back(vib);
    // pf scales the pitch input by 24 semitones, so 0.005 moves the pitch 0.12 semitones per unit
    // of the modulator.
    s.Plugs.push_back(xwRack::mkPlug(vib, first, "pitch", 0.005));
  }
  s.Bar[0] = filter ? xwRack::mkSlotRef(filter, "cut") : xwRack::mkSlotRef(amp, "level");
  // Each type the first source can have is listed, so the second slot is always filled.
  static const std::pair<const char*, const char*> mainKey[] = {{"wave", "shape"}, {"partials", "tilt"}, {"string", "decay"},
                                                                {"plate", "kind"}, {"tube", "reed"},     {"sample", "start"}};
  for (auto& [t, k] : mainKey)
    if (t1 == t) s.Bar[1] = xwRack::mkSlotRef(first, k);
  s.Bar[2] = xwRack::mkSlotRef(env, "d");
  if (last) s.Bar[3] = xwRack::mkSlotRef(last, last->T == "width" ? "width" : "mix");
  else s.Bar[3] = xwRack::mkSlotRef(s.Mix, "spread");
  return s;
}

void xwDev::randomize() {
  rack.st = xwRandomRack(rack);
  // The new rack glides back to its top.
  view.scrollGoal = 0;
  // The engine hears of the new rack only through this, so it has to follow the assignment of the
  // state.
  rack.sendGraph();
  keysMoved();
}

}  // namespace blocks
