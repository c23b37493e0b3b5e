// The modular synth's patch view on an instrument frame of its own, with a device stand-in that
// records what the view asks of it (snapshots, marks, settles) and feeds it live values and output
// samples. No audio context: the view's tests need none.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "devices/frames.h"
#include "builtin/synths/modular_view.h"

namespace qvtest {

struct XyViewRig {
  devices::Host h;
  devices::instShellP sh;
  devices::InstP in;
  synths::xyS cur = synths::xyBlank(), ref = synths::xyBlank();
  synths::xyVis vis;
  std::vector<synths::xyS> back;
  int marks = 0, settles = 0;
  double tempo = 120;
  std::vector<float> scope = std::vector<float>(2048, 0.f);
  synths::xyViewP v;

  XyViewRig() {
    h.name = "view test";
    h.scale = [] { return 1.0; };
    sh = devices::newInstShell(h, "xy-3", {"poly", "glide", "delay", "verb"}, {48, 72, 64, 56}, {}, {});
    in = sh->inst();
    synths::xyViewHost vh;
    vh.snapshot = [this] { back.push_back(cur.clone()); };
    vh.changed = [this] { marks++; };
    vh.settle = [this] { settles++; };
    vh.tempo = [this] { return tempo; };
    vh.scope = [this](std::vector<float>& o) { o = scope; };
    v = synths::xyViewMake(*sh, cur, ref, vis, vh);
    in->draw = [this] { v->draw(); };
  }
  XyViewRig(const XyViewRig&) = delete;
  XyViewRig& operator=(const XyViewRig&) = delete;
};

// A patch with an element of every kind: g101 "wave" and g102 "table" ("growl") in lane 0, g103
// "fm" in lane 1; lane 0 holds f104 "filter" (band) and f105 "drive", lane 2 f106 "comb"; m107
// "lfo", m108 "env", m109 "rand"; routes m107 to g101.shape and f104.a, m108 to L2.pan (negative).
inline synths::xyS everyKind() {
  synths::xyS s = synths::xyBlank();
  s.Gens.push_back(s.gen("wave", 0, 2, "basic", .5, 0, .5, .2));
  s.Gens.push_back(s.gen("table", 0, 1, "growl", .7, .3, .5, .1));
  s.Gens.push_back(s.gen("fm", 1, 1, "basic", 1, .4, .75, 4.0 / 7));
  s.Lanes[0].Fx.push_back(s.fx("filter", 1, .5, .6));
  s.Lanes[0].Fx.push_back(s.fx("drive", 0, .4, .5));
  s.Lanes[2].Fx.push_back(s.fx("comb", 0, .5, .9));
  s.Mods.push_back(s.mod("lfo", 4, true, .4, .5, .5, .5));
  s.Mods.push_back(s.mod("env", 0, false, 0, .5, .2, .5));
  s.Mods.push_back(s.mod("rand", 0, false, .5, .3, 0, 0));
  s.Routes = {{"m107", "g101.shape", .5}, {"m107", "f104.a", .25}, {"m108", "L2.pan", -.25}};
  return s;
}

}  // namespace qvtest
