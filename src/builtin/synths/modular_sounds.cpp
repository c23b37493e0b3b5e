// The modular synth's five built-in sounds.
#include "builtin/synths/modular_engine.h"

namespace synths {

namespace {

// The five built-in sounds are written as rows of plain numbers and turned into full patches
// through the patch's own element makers. A sound lists generators, effects, modulators and
// routes; build makes them in that order on a blank patch, and xyPresets returns the results with
// their names. Routes name elements by the ids that building gives them, so adding, removing or
// moving a row shifts the ids after it and the route texts must follow.
struct genRow {
  const char* type;
  int lane, uni;
  const char* tab;
  double lvl, shape, pitch, det;
};
struct fxRow {
  int lane;
  const char* type;
  int mode;
  double a, b;
};
struct modRow {
  const char* type;
  int shape;
  bool sync;
  double a, b, c, d;
};
struct sound {
  const char* name;
  std::vector<genRow> gens;
  std::vector<fxRow> fx;
  std::vector<modRow> mods;
  std::vector<xyRoute> routes;
  xyAmp amp;
  int poly = 8;
  double glide = 0, delay = 0, reverb = .15;
  // Level of the middle lane. Rows that stop before it keep .8; "razor" ends in .5 to set its
  // noise lane lower.
  double lane1 = .8;
};

// Elements are made in the order written, so their ids follow from 101.
xyS build(const sound& d) {
  xyS s = xyBlank();
  // With three generators, two effects on lane 0, one on lane 1 and two modulators, as in "razor",
  // the ids are g101 to g103, f104 to f106, m107 and m108.
  for (const auto& g : d.gens) s.Gens.push_back(s.gen(g.type, g.lane, g.uni, g.tab, g.lvl, g.shape, g.pitch, g.det));
  for (const auto& f : d.fx) s.Lanes[size_t(f.lane)].Fx.push_back(s.fx(f.type, f.mode, f.a, f.b));
  for (const auto& m : d.mods) s.Mods.push_back(s.mod(m.type, m.shape, m.sync, m.a, m.b, m.c, m.d));
  s.Routes = d.routes;
  s.Amp = d.amp;
  s.Poly = d.poly;
  s.Glide = d.glide, s.Delay = d.delay, s.Reverb = d.reverb;
  s.Lanes[1].Lvl = d.lane1;
  return s;
}

}  // namespace

std::vector<xyPreset> xyPresets() {
  // The table is made once, on the first call; the patches are built anew for each caller.
  static const std::vector<sound> rows = {
      {"razor",
       {{"table", 0, 2, "growl", .85, .3, .5, .2}, {"sub", 0, 1, "fold", .55, .1, .25, .2},
        {"noise", 1, 1, "fold", .12, .6, .5, .5}},
       {{0, "filter", 0, .45, .45}, {0, "drive", 0, .45, .6}, {1, "filter", 2, .62, .2}},
       {{"lfo", 0, true, .6, .5, .5, .5}, {"env", 0, true, 0, .5, .15, .45}},
       {{"m107", "g101.shape", .5}, {"m107", "f104.a", .3}, {"m108", "f104.a", .25}},
       {.1, .6, 1, .35},
       1, .25, .06, .08, .5},
      {"glass",
       {{"fm", 0, 1, "fold", .7, .35, .5, 4.0 / 7}, {"wave", 1, 3, "fold", .45, .62, .5, .3}},
       {{0, "comb", 0, .5, .78}, {1, "filter", 0, .35, .3}},
       {{"env", 0, true, 0, .5, 0, .5}},
       {{"m105", "f104.a", .5}, {"m105", "g101.shape", .4}},
       {.05, .65, 0, .6},
       8, 0, .35, .35},
      {"drift",
       {{"table", 0, 4, "vowel", .75, .2, .5, .35}, {"wave", 1, 1, "fold", .3, .33, .75, .2},
        {"noise", 2, 1, "fold", .1, .3, .5, .9}},
       {{0, "filter", 0, .62, .2}, {2, "filter", 1, .55, .65}},
       {{"lfo", 0, false, .2, .5, .5, .5}, {"rand", 0, true, .25, .8, .5, .5}},
       {{"m106", "g101.shape", .5}, {"m107", "f105.a", .3}, {"m106", "f104.a", .12}},
       {.77, .8, .85, .82},
       8, 0, .25, .6},
      {"grit",
       {{"wave", 0, 3, "fold", .8, .8, .5, .25}, {"table", 1, 1, "sync", .4, .3, .5, .2}},
       {{0, "fold", 0, .3, .1}, {0, "crush", 0, .3, .08}, {0, "filter", 0, .7, .3}},
       {{"lfo", 1, true, .4, .5, .5, .5}, {"vel", 0, true, .5, .5, .5, .5}, {"lfo", 2, true, .5, .5, .5, .5}},
       {{"m106", "f103.a", .5}, {"m107", "f105.a", .25}, {"m108", "g102.shape", .6}},
       {.1, .6, 1, .4},
       1, .25, .12, .1},
      {"plain saw", {{"wave", 0, 1, "fold", .7, .66, .5, .2}}, {{0, "filter", 0, .8, .2}}, {}, {}, {}, 8, 0, 0, .15},
  };
  std::vector<xyPreset> out;
  for (const auto& r : rows) out.push_back({r.name, build(r)});
  return out;
}

}  // namespace synths
