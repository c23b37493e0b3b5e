// The patch of the modular synth "xy-3": generators in three lanes, a chain of effects per lane,
// modulators and the routes that add a modulator's output to a number of the patch.
//
// Design note. Every number the user edits is a 0..1 value addressed by a patch key such as
// "g101.lvl", "f102.a", "L1.pan", "m103.a" or "amp.s"; editors, the compiler, automation and the
// saved settings all go through `ptr`, so there is one place that knows where a key points. Ids come
// from one counter (`UID`) shared by all three kinds of element and never handed out twice. The
// patch lives on the main thread and everything declared here is for the main thread only (the
// functions are pure over the record they are given); what the audio thread plays is compiled
// from it.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace synths {

struct xyGen {
  std::string ID, Type = "wave";
  int Lane = 0;
  double Lvl = .8, Shape = 0, Pitch = .5, Det = 0;
  int Uni = 1;
  std::string Tab = "basic";
};
struct xyFx {
  std::string ID, Type = "filter";
  double A = .5, B = 0;
  int Mode = 0;
};
struct xyLane {
  std::vector<xyFx> Fx;
  double Lvl = .8, Pan = .5;
};
struct xyMod {
  std::string ID, Type = "lfo";
  double A = .5, B = 0, C = 0, D = 0;
  int Shape = 0;
  bool Sync = false;
};
struct xyRoute {
  std::string M, T;
  double A = 0;
};
struct xyAmp {
  double A = .1, D = .6, S = .8, R = .55;
};

constexpr int xyMaxGens = 6, xyMaxFx = 4, xyMaxMods = 6;

struct xyS {
  std::vector<xyGen> Gens;
  std::array<xyLane, 3> Lanes;
  std::vector<xyMod> Mods;
  std::vector<xyRoute> Routes;
  xyAmp Amp;
  int Poly = 8;
  double Glide = 0, Delay = 0, Reverb = .15;
  // Unsigned so that the counter and what is derived from it wrap instead of overflowing.
  uint64_t UID = 100;

  // Advances the counter and returns prefix + the new number.
  std::string nid(const char* prefix);
  // New elements with fresh ids; the caller places them.
  xyGen gen(const std::string& type, int lane, int uni, const std::string& tab, double lvl, double shape,
            double pitch, double det);
  xyFx fx(const std::string& type, int mode, double a, double b);
  xyMod mod(const std::string& type, int shape, bool sync, double a, double b, double c, double d);

  // The element with the id, or null (effects are searched lane by lane).
  xyGen* gen1(const std::string& id);
  xyFx* fx1(const std::string& id);
  xyMod* mod1(const std::string& id);
  const xyGen* gen1(const std::string& id) const { return const_cast<xyS*>(this)->gen1(id); }
  const xyFx* fx1(const std::string& id) const { return const_cast<xyS*>(this)->fx1(id); }
  const xyMod* mod1(const std::string& id) const { return const_cast<xyS*>(this)->mod1(id); }

  // The number a key addresses, or null.
  double* ptr(const std::string& key);
  const double* ptr(const std::string& key) const { return const_cast<xyS*>(this)->ptr(key); }

  // A deep copy through the saved form, so it is exactly what a save and load would give.
  xyS clone() const;
};

xyS xyBlank();

// The type lists; the compiled patch stores positions in them.
extern const std::array<const char*, 5> xyGenTypes, xyFxTypes, xyModTypes;
// The position of a name in a type list; an unknown name is the first type.
int xyIdx(const std::array<const char*, 5>& list, const std::string& name);

// Whether a route may target the key (by its form alone; the element need not exist).
bool xyModable(const std::string& key);

// ---- the saved form ----

std::string xyWrite(const xyS& s);
// Reads a saved patch into s. "" on success; otherwise a short reason, and s is left as it was.
// Fields that are absent or of the wrong type keep their blank-patch values, lanes past the third
// are ignored, and the result is repaired (`xyRepair`); mended, when given, tells whether the
// text needed any of that repair.
std::string xyRead(const std::string& text, xyS& s, bool* mended = nullptr);
// Holds a loaded patch to what the editors and the engine can address: element counts within the
// limits, lanes 0..2, unison 1..4, known tables, poly 1..8, a filter mode and LFO shape inside their
// lists, a counter above every id in the patch and ids that are unique and of their kind's letter.
// True when anything changed.
bool xyRepair(xyS& s);

// The key revision of the automatable key list: it moves when an element is added or removed and
// with every load. Wraps rather than overflowing.
uint64_t xyKeyRev(const xyS& s, uint64_t loads);

// ---- modulation targets ----

// Every modulatable number with its key and stored value, in the order the compiled patch keeps
// them: each generator's lvl, shape, pitch, det; then per lane its effects' a and b followed by the
// lane's lvl and pan.
struct xyTarget {
  std::string key;
  double v = 0;
};
std::vector<xyTarget> xyTargets(const xyS& s);
// A route that could be resolved: the modulator's position in Mods (the last with the id) and the
// target's position in the list above.
struct xyRouteP {
  int m = 0, t = 0;
  double a = 0;
};
std::vector<xyRouteP> xyResolve(const xyS& s, const std::vector<xyTarget>& ts);

// ---- texts ----

std::string xyLabel(const xyS& s, const std::string& key);
// The display text of v for the key (modulator rates read the element's own sync and rate).
std::string xyValText(const xyS& s, const std::string& key, double v);
std::string xyGenName(const xyS& s, const xyGen& g);
std::string xyModName(const xyS& s, const xyMod& m);
// The colour of lane 0..2, read from the current palette.
const std::string& xyLaneColor(int lane);

// The ratio of an "fm" generator's detune value, limited to the table.
double xyFmRatio(double det);

}  // namespace synths
