// The mixer: the channel strip kind and its macros, the view and its scroll bars, the meters.
#include "shell/wire_parts.h"

namespace shell {

void wireMixer() {
  // ---- the mixer: the channel strip kind, the song's routing hooks, the view and its meters ----
  audio::registerMixer();
  // The channel strip's eight macros with their "macros" and "matrix" tabs: modulation's panel as a
  // part of the strip, its knobs saved beside the strip's own keys and its sources on the strip.
  audio::seams.macros = [](devices::Host& h, ui::Dev& d) -> audio::stripPartP {
    mod::macroPanelP m = mod::newMacros(h, d);
    auto p = std::make_shared<audio::stripPart>();
    p->self = m;
    mod::macroPanel* mp = m.get();
    p->keys = [mp](base::Obj& o) {
      for (auto& kv : mp->obj()) o.kv.push_back(kv);
    };
    p->defaults = [mp](base::Obj& o) {
      for (auto& x : mp->ps) o.Set(x.Name, x.Def);
    };
    p->load = [mp](const base::Obj& o) { mp->set(o); };
    p->layout = [mp](double x, double y, double w, double hh) { return mp->layout(x, y, w, hh); };
    p->attach = [mp](devices::Inst* in) {
      for (auto& s : mp->src) mod::modRegister(in, s);
    };
    return p;
  };
  base::hooks.master = song::glideMaster;
  audio::mixHooks.view = curView;
  audio::mixHooks.setView = setView;
  views::hooks.mixReveal = audio::mixReveal;
  audio::mixHooks.playing = [] { return song::isPlaying; };
  // The mixer's strips scroll sideways under a bar like the other panes'.
  static ui::cbarsP mixBars;
  hooks.mixBuild = [] {
    audio::mixBuild(pg.lowerPane);
    mixBars = audio::mixScroll ? ui::customBars(audio::mixScroll) : nullptr;
  };
  hooks.mixPlace = [] {
    bool on = curView() == song::View::mix;
    // Every layout outside the mixer notes the view: the mixer, however it was reached (its
    // command or its tab), is left for the view that was last shown before it.
    if (!on) audio::mixPrev = curView();
    pg.lowerScroll->Hidden = on;
    auto& r = pg.lowerScroll->R;
    audio::mixPlace(r.X, r.Y, r.W, r.H, on);
    if (mixBars) mixBars->upd();
  };
  hooks.drawMixer = audio::drawMixer;
  hooks.drawMixMeters = audio::drawMixMeters;
  hooks.drawMeter = audio::drawMeter;
  hooks.drawOutNum = audio::drawOutNum;
  hooks.outSync = audio::outSync;
  // The output's delay compensation in samples, for the master's tooltip and the position display.
  hooks.outLatency = [] { return double(std::max(0, song::pdcTotal)); };
  song::projHooks.clearOthers.add("mixer", audio::mixClear);
  hooks.meterLevel = [] { return std::max(audio::masterMeter.disp[0], audio::masterMeter.disp[1]); };
  actions.add("mixer", "mixer", audio::toggleMixer);
  // The output numbers' click: the peak holds and the running maximum start again.
  actions.add("meterReset", "mixer", [] {
    auto& m = audio::masterMeter;
    m.hold[0] = m.hold[1] = 0;
    m.max = 0;
  });
}

}  // namespace shell
