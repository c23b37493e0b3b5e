// The five built-in sounds, each a recipe that builds a whole rack from the rack operations.
#include "builtin/blocks/blocks.h"

namespace blocks {

namespace {

// Builds complete starting racks. A recipe takes a fresh rack, makes its blocks with their
// settings, then places the same block handles in the voice chain, the shared chain and the
// modulators. Plugs and bar slots refer to those handles, so the blocks have to be made first. The
// table at the end pairs a display name with a recipe, and nothing is built until a recipe is
// called with a rack.
void setv(const xwNodeP& b, const std::vector<std::pair<std::string, double>>& v) {
  for (auto& [k, x] : v) b->put(k, x);
}

xwState stringAndSaw(xwRack& r) {
  xwState s = r.freshRack();
  auto wave = r.mkBlock("wave", {{"shape", 0.66}, {"unison", 0.35}});
  auto str = r.mkBlock("string", {{"decay", 0.55}, {"bright", 0.6}, {"pos", 0.18}});
  // A cut of 0.48 is about 551 Hz by the filter's 20 * 1000^cut, before the two plugs below move
  // it.
  auto filter = r.mkBlock("filter", {{"cut", 0.48}, {"res", 0.3}});
  auto drive = r.mkBlock("drive", {{"drive", 0.25}});
  auto amp = r.mkBlock("amp");
  auto delay = r.mkBlock("delay", {{"time", 0.4}, {"fb", 0.3}, {"mix", 0.2}});
  auto verb = r.mkBlock("verb", {{"size", 0.6}, {"mix", 0.2}});
  auto env = r.mkBlock("env", {{"a", 0}, {"d", 0.4}, {"s", 0.4}, {"r", 0.38}});
  auto lfo = r.mkBlock("lfo", {{"rate", 0.35}});
  // Wave and string sit in separate columns of the split, side by side rather than in series,
  // ahead of the filter.
  auto split = r.mkSplit({wave}, {str});
  s.Voice = {split, filter, drive, amp};
  s.Shared = {delay, verb};
  s.Mods = {env, lfo};
  // The plug from env into the amp's "amt" makes the envelope shape the level: pAmp treats an
  // unwired control as 1, so without it the amp would stay open.
  s.Plugs = {xwRack::mkPlug(env, filter, "cut", 0.35), xwRack::mkPlug(lfo, filter, "cut", 0.05),
             xwRack::mkPlug(env, amp, "amt", 1)};
  s.Bar = {xwRack::mkSlotRef(filter, "cut"), xwRack::mkSlotRef(wave, "shape"), xwRack::mkSlotRef(str, "decay"),
           xwRack::mkSlotRef(verb, "mix")};
  return s;
}

// The amp stands before the plate, so the envelope shapes the noise that excites the plate and not
// the plate's own ringing. Moving the amp to the end would cut that ringing off with the envelope.
xwState glassPlate(xwRack& r) {
  xwState s = r.freshRack();
  setv(s.Mix, {{"spread", 0.7}});
  auto noise = r.mkBlock("noise", {{"color", 0.45}, {"level", 0.8}});
  auto amp = r.mkBlock("amp", {{"vel", 0.3}});
  auto plate = r.mkBlock("plate", {{"kind", 0.9}, {"decay", 0.62}, {"bright", 0.55}});
  auto chorus = r.mkBlock("chorus", {{"rate", 0.2}, {"depth", 0.4}, {"mix", 0.4}});
  auto verb = r.mkBlock("verb", {{"size", 0.85}, {"damp", 0.4}, {"mix", 0.4}});
  auto env = r.mkBlock("env", {{"a", 0.5}, {"d", 0.5}, {"s", 0.7}, {"r", 0.55}});
  auto lfo = r.mkBlock("lfo", {{"rate", 0.3}, {"shape", 0.33}});
  s.Voice = {noise, amp, plate};
  s.Shared = {chorus, verb};
  s.Mods = {env, lfo};
  s.Plugs = {xwRack::mkPlug(env, amp, "amt", 1), xwRack::mkPlug(lfo, plate, "damp", 0.08)};
  s.Bar = {xwRack::mkSlotRef(plate, "kind"), xwRack::mkSlotRef(plate, "decay"), xwRack::mkSlotRef(env, "a"),
           xwRack::mkSlotRef(verb, "mix")};
  return s;
}

// There is no amp in this chain: the envelope drives the tube's "breath", and the loudness follows
// from that.
xwState reed(xwRack& r) {
  xwState s = r.freshRack();
  // A value of 0.5 picks index 2 of the voice counts 1, 2, 4, 6, 8, hence four voices.
  setv(s.Keys, {{"voices", 0.5}});
  setv(s.Mix, {{"spread", 0.4}});
  auto tube = r.mkBlock("tube", {{"reed", 0.45}, {"noise", 0.2}, {"tone", 0.45}});
  auto filter = r.mkBlock("filter", {{"mode", 0.3}, {"cut", 0.66}, {"res", 0.1}, {"track", 0.3}});
  auto delay = r.mkBlock("delay", {{"time", 0.5}, {"fb", 0.3}, {"mix", 0.18}});
  auto verb = r.mkBlock("verb", {{"size", 0.55}, {"mix", 0.22}});
  auto env = r.mkBlock("env", {{"a", 0.3}, {"d", 0.3}, {"s", 0.85}, {"r", 0.3}});
  auto lfo = r.mkBlock("lfo", {{"rate", 0.47}});
  s.Voice = {tube, filter};
  s.Shared = {delay, verb};
  s.Mods = {env, lfo};
  s.Plugs = {xwRack::mkPlug(env, tube, "breath", 1), xwRack::mkPlug(lfo, tube, "pitch", 0.006)};
  s.Bar = {xwRack::mkSlotRef(tube, "reed"), xwRack::mkSlotRef(tube, "noise"), xwRack::mkSlotRef(filter, "cut"),
           xwRack::mkSlotRef(verb, "mix")};
  return s;
}

// Folding comes before the filter so that the filter can tame the harmonics it adds. One envelope
// moves the level, the fold and the cutoff together, at different depths.
xwState foldBass(xwRack& r) {
  xwState s = r.freshRack();
  // Zero voices means index 0 of the counts, a single voice. With glide on, a key struck while
  // another is held slides to its pitch without a new trigger; 0.2 gives a time constant of 0.03
  // s.
  setv(s.Keys, {{"voices", 0}, {"glide", 0.2}});
  // Without spread noteOn pans at pi / 4, so both sides get the same gain of about 0.85.
  setv(s.Mix, {{"spread", 0}});
  auto wave = r.mkBlock("wave", {{"shape", 0.33}, {"tune", 0.25}, {"unison", 0}});
  auto fold = r.mkBlock("fold", {{"fold", 0.25}});
  auto filter = r.mkBlock("filter", {{"cut", 0.4}, {"res", 0.4}});
  auto amp = r.mkBlock("amp", {{"vel", 0.4}});
  auto drive = r.mkBlock("drive", {{"drive", 0.35}, {"tone", 0.45}});
  auto env = r.mkBlock("env", {{"a", 0}, {"d", 0.38}, {"s", 0.55}, {"r", 0.2}});
  s.Voice = {wave, fold, filter, amp};
  s.Shared = {drive};
  s.Mods = {env};
  s.Plugs = {xwRack::mkPlug(env, amp, "amt", 1), xwRack::mkPlug(env, fold, "amt", 0.4),
             xwRack::mkPlug(env, filter, "cut", 0.3)};
  s.Bar = {xwRack::mkSlotRef(fold, "fold"), xwRack::mkSlotRef(filter, "cut"), xwRack::mkSlotRef(filter, "res"),
           xwRack::mkSlotRef(drive, "drive")};
  return s;
}

xwState steps(xwRack& r) {
  xwState s = r.freshRack();
  setv(s.Mix, {{"spread", 0.6}});
  auto part = r.mkBlock("partials");
  // Quarters the bars at odd indices in place, keeping the slope mkBlock gave them: a bar of 0.8
  // becomes 0.2. The bound on size() also covers an empty list.
  for (size_t k = 1; k < part->Bars.size(); k += 2) part->Bars[k] *= 0.25;
  auto filter = r.mkBlock("filter", {{"cut", 0.32}, {"res", 0.55}, {"mode", 0.3}});
  auto amp = r.mkBlock("amp");
  auto delay = r.mkBlock("delay", {{"time", 0.4}, {"fb", 0.45}, {"mix", 0.3}});
  auto width = r.mkBlock("width", {{"width", 0.75}});
  auto env = r.mkBlock("env", {{"a", 0.05}, {"d", 0.5}, {"s", 0.6}, {"r", 0.4}});
  auto st = r.mkBlock("steps", {{"rate", 0.3}});
  s.Voice = {part, filter, amp};
  s.Shared = {delay, width};
  s.Mods = {env, st};
  // The step block moves the cutoff from a low base, since a cut of 0.32 is about 182 Hz.
  s.Plugs = {xwRack::mkPlug(env, amp, "amt", 1), xwRack::mkPlug(st, filter, "cut", 0.4)};
  s.Bar = {xwRack::mkSlotRef(filter, "cut"), xwRack::mkSlotRef(filter, "res"), xwRack::mkSlotRef(part, "tilt"),
           xwRack::mkSlotRef(delay, "fb")};
  return s;
}

}  // namespace

// The recipes have internal linkage, so other files reach them through this table. A new sound
// needs both an entry and a larger array size; more entries than the size do not compile.
const std::array<xwSound, 5> xwSounds = {{{"string and saw", stringAndSaw},
                                          {"glass plate", glassPlate},
                                          {"reed", reed},
                                          {"fold bass", foldBass},
                                          {"steps", steps}}};

}  // namespace blocks
