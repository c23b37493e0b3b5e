// The block catalogue: the 24 block types with their inputs, parameters and display rules, the
// choice lists and the fixed sets of types. Built once; read from any thread.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "builtin/blocks/blocks.h"

namespace blocks {

// Turns parameter values, which run from 0 to 1, into the text shown for them, and builds one
// table that ties the name of each block type to its Ty, inputs and parameters. A parameter holds
// its key, default and formatter; xwShow fills in missing values and calls that formatter. The
// table is built on the first call to xwDefs and not changed afterwards. xwFind reaches it by name
// and xwDefOf by Ty, and both hand out entries of the same map. In the choice lists the position
// of an entry decides which value selects it.
const char* const xwShapeNames[4] = {"sine", "tri", "saw", "square"};
const char* const xwFilterModes[4] = {"ladder", "lp", "bp", "hp"};
// The number is a length in quarter notes, so 0.75 is 3/16. Short comes first, so a higher value
// gives a longer delay.
const xwDiv xwDelayDivs[6] = {{0.25, "1/16"}, {0.5, "1/8"}, {0.75, "3/16"}, {1, "1/4"}, {1.5, "3/8"}, {2, "1/2"}};
// Long comes first here, the reverse of the delay list, so turning the value up speeds the lfo up
// in both synced and free mode. pLfo divides beats by this number: 16 beats are 4 bars of four.
const xwDiv xwLfoDivs[7] = {{16, "4 bar"}, {8, "2 bar"}, {4, "1 bar"}, {2, "1/2"},
                            {1, "1/4"},    {0.5, "1/8"}, {0.25, "1/16"}};
const xwDiv xwStepDivs[4] = {{0.125, "1/32"}, {0.25, "1/16"}, {0.5, "1/8"}, {1, "1/4"}};
const char* const xwPlateKinds[3] = {"membrane", "bar", "bell"};



namespace {

std::string fixed(double x, int dec) {
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", dec, x);
  return b;
}
// A value that is not finite becomes "0". The test for zero also replaces -0, which "%.0f" would
// print as "-0".
std::string whole(double x) {
  double n = xwNear(x);
  if (!std::isfinite(n)) return "0";
  char b[64];
  std::snprintf(b, sizeof b, "%.0f", n == 0 ? 0.0 : n);
  return b;
}
// NaN must go to 0 before the clamp, because std::clamp passes it through and callers cast the
// result to an array index.
double cl(double v) { return std::clamp(std::isfinite(v) ? v : 0.0, 0.0, 1.0); }

std::string pct(const std::vector<double>&, double v) { return whole(100 * v) + "%"; }
// The middle of the range is zero: 0.5 shows "+0%" and 0.25 shows "-50%".
std::string spct(const std::vector<double>&, double v) { return xwSpct(2 * v - 1); }
std::string semis(const std::vector<double>&, double v) { return xwStf(v); }
// The same curve as in pEnv, so a change to one needs the other: 0 is 1 ms, 0.5 about 63 ms and 1
// is 4 s.
std::string envT(const std::vector<double>&, double v) { return xwTf(0.001 * std::pow(4000.0, v)); }
std::string glideT(const std::vector<double>&, double v) { return v < 0.01 ? "off" : xwTf(0.5 * v); }
std::string voiceN(const std::vector<double>&, double v) {
  // Five choices spaced a quarter apart: the default 0.75 gives index 3, "6 voices".
  static const int c[5] = {1, 2, 4, 6, 8};
  int n = c[int(xwNear(4 * cl(v)))];
  return n == 1 ? "mono" : std::to_string(n) + " voices";
}
// Names the nearest of the four shapes but keeps the exact percentage, since values in between
// count: 0.66 gives 3 * 0.66 = 1.98, so "saw 66%".
std::string shapePct(const std::vector<double>&, double v) {
  return std::string(xwShapeNames[int(xwNear(3 * cl(v)))]) + " " + whole(100 * v) + "%";
}
std::string detune(const std::vector<double>&, double v) { return v < 0.02 ? "off" : whole(40 * v) + " ct"; }
std::string noiseC(const std::vector<double>&, double v) { return v < 0.25 ? "white" : v < 0.75 ? "pink" : "brown"; }
std::string loopSw(const std::vector<double>&, double v) { return v > 0.5 ? "loop" : "once"; }
std::string strDecay(const std::vector<double>&, double v) { return xwTf(0.08 * std::pow(100.0, v)); }
std::string plateK(const std::vector<double>&, double v) {
  return std::string(xwPlateKinds[int(xwNear(2 * cl(v)))]) + " " + whole(100 * v) + "%";
}
std::string plateD(const std::vector<double>&, double v) { return xwTf(0.05 * std::pow(120.0, v)); }
std::string cutoff(const std::vector<double>&, double v) { return xwHzf(20 * std::pow(1000.0, v)); }
std::string fmode(const std::vector<double>&, double v) { return xwFilterModes[xwIdx(4, v)]; }
std::string foldG(const std::vector<double>&, double v) { return fixed(1 + 11 * v, 1) + "x"; }
std::string toneF(const std::vector<double>&, double v) { return xwHzf(1000 * std::pow(20.0, v)); }
// The ratio runs from 0.5 to 8 in quarter steps: the default 0.1 gives 0.5 + 0.75 = 1.25, shown as
// "1.25x".
std::string ringR(const std::vector<double>&, double v) { return fixed(0.25 * xwNear(4 * (0.5 + 7.5 * v)), 2) + "x"; }
std::string hz(double v) { return fixed(0.05 * std::pow(400.0, v), 2) + "hz"; }
// The only formatter that reads its sibling values. Index 2 is "sync" by its place in the lfo's
// parameter list, so that list can't be reordered without changing this test.
std::string lfoRate(const std::vector<double>& all, double v) {
  if (all.size() > 2 && all[2] > 0.5) return xwLfoDivs[xwIdx(7, v)].text;
  return hz(v);
}
std::string shapeN(const std::vector<double>&, double v) { return xwShapeNames[int(xwNear(3 * cl(v)))]; }
std::string syncSw(const std::vector<double>&, double v) { return v > 0.5 ? "sync" : "free"; }
std::string rateHz(const std::vector<double>&, double v) { return hz(v); }
std::string stepDiv(const std::vector<double>&, double v) { return xwStepDivs[xwIdx(4, v)].text; }
std::string delayDiv(const std::vector<double>&, double v) { return xwDelayDivs[xwIdx(6, v)].text; }
std::string chorusR(const std::vector<double>&, double v) { return fixed(0.1 + 2.9 * v * v, 2) + "hz"; }
std::string widthP(const std::vector<double>&, double v) { return whole(200 * v) + "%"; }

using Defs = std::map<std::string, xwDef, std::less<>>;

Defs build() {
  Defs m;
  // The order of inputs and parameters is a contract, because the processing reads both by index:
  // pEnv takes n.p[2] as its sustain level and I[0] as its gate. An input row holds the key,
  // whether it carries audio, and the parameter it moves, or "" for none.
  auto add = [&](const char* t, const char* g, Ty ty, std::vector<xwIO> ins, std::vector<xwPm> ps) {
    xwDef d;
    d.t = t;
    d.g = g;
    d.ty = ty;
    d.ins = std::move(ins);
    d.ps = std::move(ps);
    m.emplace(t, std::move(d));
  };
  const char* C = "control";
  const char* S = "sources";
  const char* B = "bodies";
  const char* H = "shapers";
  const char* G = "space and glue";
  add("keys", C, tKeys, {}, {{"voices", 0.75, voiceN}, {"glide", 0, glideT}});
  add("env", C, tEnv, {{"gate", false, ""}},
      {{"a", 0.02, envT}, {"d", 0.35, envT}, {"s", 0.5, pct}, {"r", 0.35, envT}});
  add("lfo", C, tLfo, {{"rate", false, "rate"}}, {{"rate", 0.4, lfoRate}, {"shape", 0, shapeN}, {"sync", 0, syncSw}});
  add("random", C, tRandom, {{"rate", false, "rate"}}, {{"rate", 0.4, rateHz}, {"smooth", 0.5, pct}});
  add("steps", C, tSteps, {}, {{"rate", 0.33, stepDiv}});
  add("wave", S, tWave, {{"pitch", false, ""}, {"shape", false, "shape"}},
      {{"shape", 0.66, shapePct}, {"tune", 0.5, semis}, {"unison", 0.3, detune}});
  add("partials", S, tPartials, {{"pitch", false, ""}}, {{"tilt", 0.5, spct}, {"tune", 0.5, semis}});
  add("noise", S, tNoise, {{"level", false, "level"}}, {{"color", 0.3, noiseC}, {"level", 0.6, pct}});
  add("sample", S, tSample, {{"pitch", false, ""}, {"start", false, "start"}},
      {{"start", 0, pct}, {"len", 1, pct}, {"loop", 0, loopSw}, {"tune", 0.5, semis}});
  // The input "damp" moves the parameter "decay": the third field decides this, not the key.
  add("string", B, tString, {{"pitch", false, ""}, {"exc", true, ""}, {"damp", false, "decay"}},
      {{"decay", 0.6, strDecay}, {"bright", 0.55, pct}, {"pos", 0.2, pct}, {"tune", 0.5, semis}});
  add("tube", B, tTube, {{"pitch", false, ""}, {"breath", false, ""}, {"exc", true, ""}},
      {{"reed", 0.5, pct}, {"noise", 0.25, pct}, {"tone", 0.5, pct}, {"tune", 0.5, semis}});
  add("plate", B, tPlate, {{"pitch", false, ""}, {"exc", true, ""}, {"damp", false, "decay"}},
      {{"kind", 0, plateK}, {"decay", 0.5, plateD}, {"bright", 0.5, pct}, {"tune", 0.5, semis}});
  add("comb", B, tComb, {{"in", true, ""}, {"pitch", false, ""}, {"fb", false, "fb"}},
      {{"fb", 0.75, spct}, {"damp", 0.3, pct}, {"tune", 0.5, semis}});
  add("filter", H, tFilter, {{"in", true, ""}, {"cut", false, "cut"}, {"res", false, "res"}},
      {{"cut", 0.5, cutoff}, {"res", 0.3, pct}, {"mode", 0, fmode}, {"track", 0.5, pct}});
  add("fold", H, tFold, {{"in", true, ""}, {"amt", false, "fold"}}, {{"fold", 0.3, foldG}, {"bias", 0.5, spct}});
  add("drive", H, tDrive, {{"in", true, ""}, {"amt", false, "drive"}}, {{"drive", 0.4, pct}, {"tone", 0.6, toneF}});
  add("ring", H, tRing, {{"in", true, ""}, {"mod", true, ""}}, {{"ratio", 0.1, ringR}, {"mix", 0.5, pct}});
  add("amp", G, tAmp, {{"in", true, ""}, {"amt", false, ""}}, {{"level", 0.8, pct}, {"vel", 0.5, pct}});
  add("mix", G, tMix, {{"in1", true, ""}, {"in2", true, ""}, {"in3", true, ""}, {"in4", true, ""}},
      {{"level", 0.8, pct}, {"spread", 0.5, pct}});
  add("delay", G, tDelay, {{"in", true, ""}, {"time", false, "time"}},
      {{"time", 0.5, delayDiv}, {"fb", 0.35, pct}, {"mix", 0.25, pct}, {"tone", 0.5, pct}});
  add("chorus", G, tChorus, {{"in", true, ""}}, {{"rate", 0.3, chorusR}, {"depth", 0.5, pct}, {"mix", 0.5, pct}});
  add("verb", G, tVerb, {{"in", true, ""}}, {{"size", 0.6, pct}, {"damp", 0.5, pct}, {"mix", 0.25, pct}});
  add("width", G, tWidth, {{"in", true, ""}}, {{"width", 0.6, widthP}});
  add("out", G, tOut, {{"in", true, ""}}, {{"level", 0.75, pct}});
  return m;
}

}  // namespace

// Returns the position in the list, or -1 when no key matches, so callers must test the result
// before they index with it.
int xwDef::in(std::string_view k) const {
  for (size_t i = 0; i < ins.size(); i++)
    if (ins[i].k == k) return int(i);
  return -1;
}
int xwDef::pm(std::string_view k) const {
  for (size_t i = 0; i < ps.size(); i++)
    if (ps[i].k == k) return int(i);
  return -1;
}

// A local static is initialised once even when several threads arrive together. Map entries stay
// where they are, so pointers to them hold for the life of the program.
const Defs& xwDefs() {
  static const Defs d = build();
  return d;
}

// The map's std::less<> lets find compare a string_view directly, without building a std::string.
// An unknown name gives nullptr.
const xwDef* xwFind(std::string_view t) {
  const auto& d = xwDefs();
  auto it = d.find(t);
  return it == d.end() ? nullptr : &it->second;
}

// Each Ty below tCount needs an add in build, since the pointer found here is dereferenced without
// a test. A value at or past tCount falls back to entry 0.
const xwDef& xwDefOf(Ty t) {
  static const std::array<const xwDef*, tCount> by = [] {
    std::array<const xwDef*, tCount> a{};
    for (auto& [k, d] : xwDefs()) a[d.ty] = &d;
    return a;
  }();
  return *by[t < tCount ? t : 0];
}

std::string_view xwFamily(std::string_view t) {
  if (t == "wave" || t == "noise" || t == "partials" || t == "sample") return "gen";
  if (t == "string" || t == "tube" || t == "plate") return "body";
  return "";
}
bool xwIsMod(std::string_view t) { return t == "env" || t == "lfo" || t == "random" || t == "steps"; }
bool xwIsSpace(std::string_view t) { return t == "delay" || t == "verb" || t == "chorus"; }
// xwCompile copies this answer into n.stereo and gives these types one state in the shared pass
// where the others get two.
bool xwIsStereo(Ty t) {
  return t == tMix || t == tDelay || t == tChorus || t == tVerb || t == tWidth || t == tOut;
}
bool xwIsGlobal(Ty t) { return t == tLfo || t == tRandom || t == tSteps; }

std::string xwSpct(double x) { return (x >= 0 ? "+" : "") + whole(100 * x) + "%"; }

std::string xwHzf(double x) {
  if (x >= 10000) return whole(x / 1000) + "k";
  if (x >= 1000) return fixed(x / 1000, 1) + "k";
  return whole(x);
}

std::string xwTf(double x) {
  if (x < 1) return whole(1000 * x) + "ms";
  return fixed(x, 1) + "s";
}

// Spans 24 semitones each way: 0.5 shows "0 st" and 0.75 shows "+12 st".
std::string xwStf(double x) {
  double n = xwNear(48 * x - 24);
  return (n > 0 ? "+" : "") + whole(n) + " st";
}

// Formatters receive a full list even when vals is short: missing places take their defaults, and
// values beyond the parameter count are ignored. An index out of range gives an empty text.
std::string xwShow(const xwDef& d, size_t i, const std::vector<double>& vals) {
  if (i >= d.ps.size()) return "";
  std::vector<double> all(d.ps.size());
  for (size_t j = 0; j < all.size(); j++) all[j] = j < vals.size() ? vals[j] : d.ps[j].d;
  return d.ps[i].f(all, all[i]);
}

}  // namespace blocks
