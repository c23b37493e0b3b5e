// The shared effects tail, key lights and back button of the synthesisers' devices.
#include "builtin/synths/synthkit.h"

#include <cmath>

#include "builtin/synths/wavetable_device.h"
#include "ui/kit.h"

namespace synths {

echoNodes pingPong(wa::Context& ac, const wa::NodeP& from, const wa::NodeP& to, double secs) {
  echoNodes e;
  // The merger hears each delay as one channel, so the loop runs on one: a stereo source is
  // folded as the merger would fold it, before the filters and delays rather than after.
  auto fold = ac.CreateGain();
  fold->ForceMono();
  auto hp = ac.CreateBiquadFilter();
  hp->SetType("highpass");
  hp->Frequency.SetValue(150);
  e.l = ac.CreateDelay(2);
  e.r = ac.CreateDelay(2);
  auto merger = ac.CreateChannelMerger(2);
  from->Connect(fold);
  fold->Connect(hp);
  hp->Connect(e.l);
  e.l->Connect(merger, 0, 0);
  auto g1 = ac.CreateGain();
  g1->Gain.SetValue(.45);
  e.l->Connect(g1);
  g1->Connect(e.r);
  e.r->Connect(merger, 0, 1);
  auto lp = ac.CreateBiquadFilter();
  lp->SetType("lowpass");
  lp->Frequency.SetValue(3500);
  auto g2 = ac.CreateGain();
  g2->Gain.SetValue(.45);
  e.r->Connect(lp);
  lp->Connect(g2);
  g2->Connect(e.l);
  e.l->DelayTime.SetValue(secs);
  e.r->DelayTime.SetValue(secs);
  e.ret = ac.CreateGain();
  merger->Connect(e.ret);
  e.ret->Connect(to);
  return e;
}

outNodes verbOut(wa::Context& ac, const wa::NodeP& in, const wa::NodeP& dest) {
  outNodes o;
  o.bus = ac.CreateGain();
  in->Connect(o.bus);
  o.conv = ac.CreateConvolver();
  // The room is shared by every instance. The convolver only reads a response (into its own
  // spectra, when it builds them) and hands it out through Buffer() for looking at; nothing in
  // the program writes into a convolver's buffer.
  o.conv->SetBuffer(std::const_pointer_cast<wa::AudioBuffer>(xzImpulse(ac.SampleRate)));
  o.rev = ac.CreateGain();
  in->Connect(o.conv);
  o.conv->Connect(o.rev);
  o.rev->Connect(o.bus);
  o.comp = ac.CreateDynamicsCompressor();
  o.comp->Threshold.SetValue(-10);
  o.comp->Knee.SetValue(8);
  o.comp->Ratio.SetValue(4);
  o.comp->Attack.SetValue(.004);
  o.comp->Release.SetValue(.18);
  o.out = ac.CreateGain();
  o.out->Gain.SetValue(.85);
  o.an = ac.CreateAnalyser();
  o.an->SetFftSize(2048);
  o.bus->Connect(o.comp);
  o.comp->Connect(o.out);
  o.out->Connect(o.an);
  if (dest) o.an->Connect(dest);
  return o;
}

void keyLight(std::map<double, int>& lights, devices::instShell* sh, double base, bool on, double n) {
  int& c = lights[n];
  if (on) c++;
  else if (c > 0) c--;
  double k = n - base;
  if (sh && sh->keys && k == std::floor(k) && k >= 0 && k <= 12) sh->keys->dn[size_t(k)] = c > 0;
}

ui::BtnP backButton(devices::instShell& sh, const std::string& title) {
  ui::BtnP b = ui::tb(sh.d->bar, "back", devices::labelFont);
  b->Glyph = ui::gUndo;
  b->HoverLine = true;
  b->Title = title;
  ui::devAdd(*sh.d, b);
  return b;
}

void keysForget(std::set<double>& held, std::map<double, int>& lights, devices::instShell* sh) {
  held.clear();
  lights.clear();
  if (sh && sh->keys) sh->keys->dn.fill(false);
}

}  // namespace synths
