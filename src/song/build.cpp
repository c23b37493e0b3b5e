// Building a channel: its nodes, its devices in order, delay compensation and its wiring.
#include <algorithm>

#include "devices/devices.h"
#include "song/channels.h"
#include "song/hooks.h"
#include "song/project.h"
#include "song/song.h"
#include "ui/ui.h"
#include "ui/widgets.h"

namespace song {

namespace {

bool isInstrument(const Track& t) { return !t.dev.empty() && !t.audio && t.ret.empty() && t.dev != "out"; }

void setParamsOf(const devices::DeviceP& d, const base::ObjP& s) {
  if (d && d->inst && d->inst->setParams && s) d->inst->setParams(*s);
}

// A device of the channel made with what `settings` gives it at once (weighed with it), else a
// stand-in that keeps `kept` as saved; null, counted as left out of the song, when memory ran out
// for even that.
devices::DeviceP devOrKept(Track& t, const std::string& code, const base::ObjP& preset, const base::ObjP& kept,
                           const wa::NodeP& out, bool instrument, const std::function<void(devices::Device&)>& settings) {
  if (devices::DeviceP d = mkDev(t, code, preset, out, settings)) return d;
  try {
    return mkStandIn(t, code, kept, out, instrument);
  } catch (const std::bad_alloc&) {
    leftUnmade(1);
  }
  return nullptr;
}

}  // namespace

void pdcBuild(Track& t) {
  if (!ac || !t.gain) return;
  auto p = std::make_shared<pdcT>();
  // Bare: most channels never need compensation, and the lines' rings are made when one does.
  p->pdi = ac->CreateDelay(0.5, true);
  p->pdo = ac->CreateDelay(0.5, true);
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

namespace {

// The rows the grid should have, and whether any channel holds fewer.
int rowsWanted(bool& shorter) {
  int used = 0;
  for (auto& t : tracks)
    for (size_t i = t->slots.size(); i-- > 0;)
      if (t->slots[i]) {
        used = std::max(used, int(i) + 1);
        break;
      }
  const int rows = std::max(gridRows, used + 8);
  shorter = rows != gridRows;
  for (auto& t : tracks) shorter = shorter || t->slots.size() < size_t(rows);
  return rows;
}

}  // namespace

bool padRows() {
  bool shorter = false;
  const int rows = rowsWanted(shorter);
  if (!shorter) return false;
  gridRows = rows;
  for (auto& t : tracks)
    if (t->slots.size() < size_t(rows)) t->slots.resize(size_t(rows));
  return true;
}

void padRowsQuiet() {
  bool shorter = false;
  rowsWanted(shorter);
  if (shorter) histQuiet([] { padRows(); });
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
  if (hooks.rackShade) hooks.rackShade(t);
  if (hooks.devArea)
    if (ui::ElP area = hooks.devArea()) area->Add(t.chain);

  if (!ac) return;
  t.in = ac->CreateGain();
  t.gain = ac->CreateGain();
  // The meter belongs to the channel, so that scrapping the channel takes its analyser off the
  // list of nodes the audio thread runs every quantum.
  dropMeter(t);
  ac->Begin(&t);
  auto meter = ac->CreateAnalyser(256);
  ac->End();
  meter->SetFftSize(256);
  t.meter = meter;
  t.td.assign(256, 0.f);
  t.gain->Connect(t.meter);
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
  else {
    // A kind that is not registered (a later version's, or a damaged project's), that fails to
    // build or that does not fit in memory becomes a silent stand-in that keeps its settings for
    // saving. The sample and the settings go in as part of the making, so they count in its cost.
    const bool played = isInstrument(t);
    bool tookSample = false;
    t.instDev = devOrKept(t, t.dev, t.preset, t.instParams, t.in, true, [&](devices::Device& d) {
      if (!played) return;
      if (!t.sampleFile.empty() && d.inst->setSample) {
        if (hooks.sampleFor) {
          devices::Sample s;
          s.name = t.sampleName;
          if (hooks.sampleFor(t.sampleFile, s.data, s.rate)) d.inst->setSample(s);
        }
        tookSample = true;
      }
      if (d.inst->setParams && t.instParams) d.inst->setParams(*t.instParams);
    });
    // A sample no instrument took stays as loaded, so that saving keeps it.
    if (tookSample && t.instDev && !isStandIn(*t.instDev)) t.sampleFile.clear();
  }

  bool kept = t.instDev && isStandIn(*t.instDev);
  t.inst = isInstrument(t) && t.instDev && !kept ? t.instDev->inst : nullptr;
  t.grid = t.inst && t.inst->notes && !t.inst->notes->names.empty();

  t.fx.clear();
  for (auto& fx : t.fxSpecs) {
    auto d = devOrKept(t, fx.code, fx.preset, fx.params, nullptr, false, [&fx](devices::Device& x) {
      if (x.inst->setParams && fx.params) x.inst->setParams(*fx.params);
    });
    if (!d) continue;
    if (!fx.name.empty()) {
      d->name = fx.name;
      if (d->inst && d->inst->label) {
        d->inst->label->Fn = nullptr;
        d->inst->label->S = fx.name;
      }
    }
    t.fx.push_back(d);
  }
  if (hooks.mkFxBar) hooks.mkFxBar(t);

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
  t.frzEl = hooks.frozenPanel ? hooks.frozenPanel(t) : nullptr;

  std::weak_ptr<Track> w = t.weak_from_this();
  t.chain->Listen("contextmenu", [w](ui::Ev& e) {
    if (auto tp = w.lock(); tp && hooks.rackMenu) hooks.rackMenu(*tp, e);
  });

  wire(t);
  if (hooks.renderChain) hooks.renderChain(t);
  if (t.frzEl) t.chain->Add(t.frzEl);

  if (t.audio)
    for (auto& c : t.slots)
      if (c && !c->audio && c->riser) renderRiser(*c);
}

}  // namespace song
