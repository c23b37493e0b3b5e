// Building a channel: its nodes, its devices in order, delay compensation and its wiring.
#include "devices/devices.h"
#include "song/hooks.h"
#include "song/song.h"
#include "ui/ui.h"

namespace song {

namespace {

bool isInstrument(const Track& t) { return !t.dev.empty() && !t.audio && t.ret.empty() && t.dev != "out"; }

void setParamsOf(const devices::DeviceP& d, const base::ObjP& s) {
  if (d && d->inst && d->inst->setParams && s) d->inst->setParams(*s);
}

}  // namespace

void pdcBuild(Track& t) {
  if (!ac || !t.gain) return;
  auto p = std::make_shared<pdcT>();
  p->pdi = ac->CreateDelay(0.5);
  p->pdo = ac->CreateDelay(0.5);
  t.pdc = p;
  p->pdi->Connect(t.gain);
  trackRoute(t);
}

void trackRoute(Track& t) {
  if (!t.gain || !masterGain) return;
  if (t.pdc && t.pdc->pdo) {
    t.gain->Connect(t.pdc->pdo);
    t.pdc->pdo->Disconnect();
    t.pdc->pdo->Connect(masterGain);
  } else {
    t.gain->Connect(masterGain);
  }
}

void buildTrack(Track& t) {
  ensureId(t);
  if (int(t.slots.size()) < gridRows) t.slots.resize(size_t(gridRows));
  t.mute = t.solo = false;
  t.launched.reset();
  t.stopped = false;
  t.level = 0;
  t.cur.reset();
  t.lanes.clear();
  t.queued = -1;
  t.leftAt = -1;

  // The rack: frames go into `upper`, the area under them is `dock`.
  t.chain = ui::newEl("chain");
  t.upper = ui::newEl("upper");
  t.upper->Clip = true;
  t.upper->Scroll = true;
  t.dock = ui::newEl("dock");
  t.chain->Add(t.upper, t.dock);
  if (hooks.devArea)
    if (ui::ElP area = hooks.devArea()) area->Add(t.chain);

  if (!ac) return;
  t.in = ac->CreateGain();
  t.gain = ac->CreateGain();
  // insertion point: the channel meter, an analyser (FFT size 256) fed from `gain`
  t.td.assign(256, 0.f);
  pdcBuild(t);
  for (auto& s : t.send) {
    s = ac->CreateGain();
    s->Gain.SetValue(0);
    t.gain->Connect(s);
  }
  t.sendTo = {};
  t.sendLv = {0, 0};

  t.audio = t.dev == "audio";
  if (t.dev == "return" && t.ret.empty()) t.ret.assign(1, 'a');

  if (t.dev.empty())
    t.instDev = hooks.mkPicker ? hooks.mkPicker(t) : nullptr;
  else if (t.audio)
    t.instDev = hooks.mkAudioDev ? hooks.mkAudioDev(t) : nullptr;
  else if (!t.ret.empty())
    t.instDev = hooks.mkReturnDev ? hooks.mkReturnDev(t) : nullptr;
  else if (t.dev == "out")
    t.instDev = hooks.mkOutDev ? hooks.mkOutDev(t) : nullptr;
  else
    // A damaged project may name a kind that is not registered: the channel then has no
    // instrument rather than failing to build.
    t.instDev = mkDev(t, t.dev, t.preset, t.in);

  t.inst = isInstrument(t) && t.instDev ? t.instDev->inst : nullptr;
  t.grid = t.inst && t.inst->notes && !t.inst->notes->names.empty();

  if (!t.sampleFile.empty()) {
    if (t.inst && t.inst->setSample && hooks.sampleFor) {
      devices::Sample s;
      s.name = t.sampleName;
      if (hooks.sampleFor(t.sampleFile, s.data, s.rate)) t.inst->setSample(s);
    }
    t.sampleFile.clear();
  }
  if (t.inst) setParamsOf(t.instDev, t.instParams);

  t.fx.clear();
  for (auto& fx : t.fxSpecs) {
    if (!devices::findDef(fx.code)) continue;
    auto d = mkDev(t, fx.code, fx.preset, nullptr);
    if (!d) continue;
    setParamsOf(d, fx.params);
    if (!fx.name.empty()) d->name = fx.name;
    t.fx.push_back(d);
  }

  t.masterDev = devices::findDef("master") ? mkDev(t, "master", t.master, nullptr) : nullptr;
  if (t.masterDev && t.masterSet) {
    setParamsOf(t.masterDev, t.masterSet);
    t.masterSet.reset();
  }
  if (t.masterDev && t.masterDev->inst && t.masterDev->inst->output) {
    wa::NodeP next = t.pdc ? wa::NodeP(t.pdc->pdi) : wa::NodeP(t.gain);
    t.masterDev->inst->output->Connect(next);
  }
  t.frozen = false;

  wire(t);
  if (hooks.renderChain) hooks.renderChain(t);
}

}  // namespace song
