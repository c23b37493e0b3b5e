// The slicing sampler device "xs-12": its audio graph (input gain for the sidechain, the
// processor, the main and per-pad gains), the Inst members, the start-up sequence with the
// built-in "break" cut by role, the two timers and disposal. Main thread only.
#include <algorithm>
#include <cmath>

#include "builtin/samplers/slicer.h"
#include "devices/made.h"
#include "ui/timers.h"

namespace samplers {

xsDevP xsDevOf(const devices::Inst& in) {
  return devices::madeOf<xsDev>().of(in);
}

devices::InstP xs12Create(devices::Host& h) {
  auto D = std::make_shared<xsDev>();
  xsDev* d = D.get();
  d->self = D;
  d->ac = h.ac;
  d->chanName = h.name;
  d->bpmF = h.bpm;
  d->edoF = h.edo;
  d->editedF = h.edited;
  d->addClipF = h.addClip;
  d->multiOnF = h.multiOn;
  d->multiSetF = h.multiSet;
  d->scaleF = h.scale ? h.scale : std::function<double()>([] { return 1.0; });
  std::weak_ptr<xsDev> W = D;

  d->buildFrame();
  if (d->ac) {
    wa::Context& ac = *d->ac;
    d->proc = std::make_shared<xsProc>(ac.SampleRate);
    d->inGain = ac.CreateGain();
    d->node = ac.CreateProcessor(d->proc, 1, std::vector<int>(13, 2));
    // Its one input is the sidechain for grabs, quiet unless a channel is linked: the graph would
    // stop running it 4 s into that quiet, and the pads played after that would never sound.
    d->node->KeepAlive();
    d->proc->node = d->node.get();
    d->proc->vis.Init(*d->node, [W](const xsVisMsg& m) {
      if (auto x = W.lock()) x->vis = m;
    });
    d->proc->grab.Init(*d->node, [W](const xsGrabMsg& m) {
      if (auto x = W.lock()) x->onGrab(m);
    });
    d->inGain->Connect(d->node);
    d->mainGain = ac.CreateGain();
    d->mainGain->Gain.SetValue(0.9);
    d->node->Connect(d->mainGain, 0, 0);
    if (h.out) d->mainGain->Connect(h.out);
    for (int k = 0; k < 12; k++) {
      d->padGains[size_t(k)] = ac.CreateGain();
      d->padGains[size_t(k)]->Gain.SetValue(0.9);
      d->node->Connect(d->padGains[size_t(k)], k + 1, 0);
    }
    d->sc = devices::newScLink(h, d->inGain, [W] {
      if (auto x = W.lock()) x->sendPads();
    });
  }
  h.timers.push_back(ui::setIntervalQuiet([W] {
    if (auto x = W.lock()) x->tick();
  }, 25));

  auto in = std::make_shared<devices::Inst>();
  in->el = d->frame->el;
  in->label = d->nameT;
  in->bar = d->frame;
  in->layout = [d] { d->layout(); };
  in->draw = [d] { d->draw(); };
  in->resize = [] {};
  auto names = std::vector<std::string>();
  for (int i = 1; i <= 12; i++) names.push_back(std::to_string(i));
  in->notes = std::make_shared<devices::NoteRange>(devices::NoteRange{0, 11, names});
  auto mo = std::make_shared<devices::MultiOut>();
  for (int i = 1; i <= 12; i++) mo->names.push_back("pad " + std::to_string(i));
  mo->node = [W](int i) -> wa::NodeP {
    auto x = W.lock();
    if (!x || i < 0 || i > 11) return nullptr;
    return x->padGains[size_t(i)];
  };
  mo->sep = [W](uint32_t mask) {
    auto x = W.lock();
    if (!x) return;
    xsMsg m;
    m.t = xsKind::sep;
    m.sep = mask;
    x->post(m);
  };
  in->multi = mo;
  in->trigger = [d](double n, double v, double t, double dur) { d->trigger(n, v, t, dur); };
  in->noteOn = [d](double n, double v) { d->noteOn(n, v); };
  in->noteOff = [d](double n) { d->noteOff(n); };
  in->fresh = [d](uint64_t) {
    if (d->proc) d->proc->fresh();
    // The pads of a role take the notes in turn from the first again: where the turn stood after
    // live play decided which pad an export's notes struck.
    d->rr = 0;
    // The tuned copy renders off this thread; an export that renders faster than real time
    // would play its first notes from the untuned sound (or the last tuning) until it came. An
    // edo the watch has not seen yet would change the copy somewhere in the export.
    d->edoWatch();
    d->tuneNow();
  };
  in->expr = [d](const devices::exprMsg& m) {
    if (m.kind == 3) d->noteExpr(m.n, 1, m.v);
  };
  in->noteExpr = [d](double n, int kind, double v) { d->noteExpr(n, kind, v); };
  in->panic = [d] { d->panic(); };
  in->getParams = [d] { return d->getParams(); };
  in->defaults = [d] { return d->defaults(); };
  in->setParams = [d](const base::Obj& o) { d->setParams(o); };
  in->getSample = [d] { return d->getSample(); };
  in->setSample = [d](const devices::Sample& s) { d->setSample(s); };
  // The Inst holds the device; its other callbacks use a plain pointer to it.
  auto keep = D;
  in->dispose = [keep] {
    keep->micEnd();
    keep->playing = false;
  };
  h.timers.push_back(ui::setIntervalQuiet([W] {
    if (auto x = W.lock()) x->edoWatch();
  }, 500));
  devices::madeOf<xsDev>().add(in.get(), D);

  d->pickBuiltin("break");
  d->slice("role");
  if (h.preset && !h.preset->kv.empty()) d->setParams(*h.preset);
  d->sendPads();
  d->refreshBar();
  return in;
}

}  // namespace samplers
