// Audio start and the master bus; each channel's audio path and note path; mute and solo.
#include <algorithm>
#include <cmath>

#include "base/hooks.h"
#include "base/settings.h"
#include "base/store.h"
#include "devices/devices.h"
#include "song/hooks.h"
#include "song/song.h"
#include "song/transport.h"
#include "ui/input.h"

namespace song {

wa::GainP masterGain;
wa::NodeP busComp, busAnalyser, phoneNode;

void setMaster(double level) {
  base::setMaster(level);
  // Undo, loading and clearing the project store the level through base::setMaster alone: the
  // master bus follows through the hook where the shell sets one.
  if (!base::hooks.master) glideMaster();
}

int masterLat() {
  // masterGain passes its input on in the same frame; the compressor delays it by its look-ahead.
  auto comp = std::dynamic_pointer_cast<wa::CompressorNode>(busComp);
  return comp ? std::max(0, comp->Latency()) : 0;
}

void glideMaster() {
  if (masterGain && ac) masterGain->Gain.SetTargetAtTime(base::masterLevel, ac->CurrentTime(), 0.02);
}

namespace {

constexpr double MinRate = 8000, MaxRate = 192000;

// The master bus, in signal order:
//   masterGain (0.7) → busComp → busAnalyser → phoneNode → destination.
//   busComp: dynamics compressor, threshold -14 dB, ratio 3, the compressor's other defaults;
//   busAnalyser: analyser, FFT size 512;
//   phoneNode: the phone-speaker check processor (2 channels, renders every quantum), an
//   insertion point until the check is built.
// The master meter taps busComp: a 2-way splitter into two peak analysers (FFT 2048, smoothing 0)
// and a high shelf (1500 Hz, +4 dB) → high-pass (38 Hz) → splitter into two loudness analysers.
// Whoever adds a kind creates its node here; the chain below connects whatever is present.
void buildMaster(wa::Context& c) {
  masterGain = c.CreateGain();
  masterGain->Gain.SetValue(base::masterLevel);
  auto comp = c.CreateDynamicsCompressor();
  comp->Threshold.SetValue(-14);
  comp->Ratio.SetValue(3);
  busComp = comp;
  auto an = c.CreateAnalyser(512);
  an->SetFftSize(512);
  busAnalyser = an;
  phoneNode = hooks.mkPhone ? hooks.mkPhone(c) : nullptr;
  wa::NodeP cur = masterGain;
  for (const wa::NodeP& n : {busComp, busAnalyser, phoneNode})
    if (n) {
      cur->Connect(n);
      cur = n;
    }
  cur->Connect(c.Destination());
  if (hooks.mkMeter) hooks.mkMeter(c, busComp);
}

// "channel" alone or followed by a blank and a number: the names new channels get.
bool defaultName(const std::string& n) {
  const std::string base = "channel";
  if (n.compare(0, base.size(), base) != 0) return false;
  if (n.size() == base.size()) return true;
  if (n.size() < base.size() + 2 || n[base.size()] != ' ') return false;
  for (size_t i = base.size() + 1; i < n.size(); i++)
    if (n[i] < '0' || n[i] > '9') return false;
  return true;
}

}  // namespace

double sampleRateOf(const base::Value& v) {
  auto r = numOf(v);
  if (!r || !(*r > 0) || !std::isfinite(*r)) return 48000;
  return std::round(std::clamp(*r, MinRate, MaxRate));
}

void startAudio(wa::ContextP c) {
  ac = std::move(c);
  if (ac) buildMaster(*ac);
}

void initAudio() {
  double rate = 48000;
  // Start-up reads the stored settings itself: the settings model is loaded after the audio.
  auto [text, ok] = base::storeGet("settings");
  if (ok) {
    auto [v, good] = base::parseJSON(text);
    if (good)
      if (base::Obj* o = v.obj())
        if (const base::Value* r = o->find("sampleRate")) rate = sampleRateOf(*r);
  }
  startAudio(wa::NewContext(rate));
}

void resume() {
  if (ac && ac->State() != "running") ac->Resume();
}

void wire(Track& t) {
  for (auto& [src, dst] : t.links)
    if (src && dst) src->Disconnect(dst);
  t.links.clear();
  if (t.in && !t.frozen) {
    wa::NodeP cur = t.in;
    auto hop = [&](const wa::NodeP& to) {
      cur->Connect(to);
      t.links.push_back({cur, to});
    };
    for (auto& d : t.fx) {
      if (!d || devices::isNote(*d) || !d->inst || !d->inst->input || !d->inst->output) continue;
      hop(d->inst->input);
      cur = d->inst->output;
    }
    if (t.masterDev && t.masterDev->inst && t.masterDev->inst->input) {
      hop(t.masterDev->inst->input);
    } else {
      // No channel strip: the chain goes on to where the strip's output would.
      wa::NodeP next = t.pdc && t.pdc->pdi ? wa::NodeP(t.pdc->pdi) : wa::NodeP(t.gain);
      if (next) hop(next);
    }
  }
  noteChain(t);
}

devices::InstP listenTap(const std::vector<devices::DeviceP>& devs, devices::InstP i) {
  if (!i) return nullptr;
  std::vector<devices::InstP> ears;
  for (auto& d : devs)
    if (d && !devices::isNote(*d) && d->inst && d->inst->listen) ears.push_back(d->inst);
  if (ears.empty()) return i;
  auto tap = std::make_shared<devices::Inst>();
  tap->notes = i->notes;
  // The members are read at call time: modulation may wrap them after the tap was made.
  tap->trigger = [ears, i](double p, double v, double t, double d) {
    for (auto& e : ears)
      if (e->listen) {
        e->listen(p, v, t, true);
        e->listen(p, v, t + d, false);
      }
    if (i->trigger) i->trigger(p, v, t, d);
  };
  tap->noteOn = [ears, i](double p, double v) {
    for (auto& e : ears)
      if (e->listen) e->listen(p, v, -1, true);
    if (i->noteOn) i->noteOn(p, v);
  };
  tap->noteOff = [ears, i](double p) {
    for (auto& e : ears)
      if (e->listen) e->listen(p, 0, -1, false);
    if (i->noteOff) i->noteOff(p);
  };
  return tap;
}

void noteChain(Track& t) {
  devices::InstP x = hooks.moTee ? hooks.moTee(t) : t.inst;
  x = listenTap(t.fx, x);
  for (auto it = t.fx.rbegin(); it != t.fx.rend(); ++it) {
    auto& d = *it;
    if (!d || !devices::isNote(*d) || !d->inst) continue;
    if (d->inst->setNext) d->inst->setNext(x);
    x = d->inst;
  }
  if (!t.inst) {
    t.head = nullptr;
    return;
  }
  if (devices::hooks.modTap) {
    std::weak_ptr<Track> w = t.weak_from_this();
    x = devices::hooks.modTap(x, [w](bool on, double time) {
      auto tp = w.lock();
      if (tp && devices::hooks.modNoteDevs) devices::hooks.modNoteDevs(devsOf(*tp), on, time);
    });
  }
  t.head = x;
}

void setSource(Track& t, const std::string& code, base::ObjP kept) {
  if (defaultName(t.name)) {
    auto it = nicknames.find(code);
    t.name = freeName(it == nicknames.end() ? std::string() : it->second);
  }
  t.dev = code;
  t.audio = code == "audio";
  if (t.audio) {
    t.instDev = hooks.mkAudioDev ? hooks.mkAudioDev(t) : nullptr;
    t.inst = nullptr;
  } else {
    t.instDev = devices::findDef(code) ? mkDev(t, code, base::newObj(), t.in) : nullptr;
    if (!t.instDev) t.instDev = mkStandIn(t, code, std::move(kept), t.in, true);
    t.inst = t.instDev && !isStandIn(*t.instDev) ? t.instDev->inst : nullptr;
  }
  t.grid = t.inst && t.inst->notes && !t.inst->notes->names.empty();
  // The channel strip shows the name the new instrument gave the channel.
  if (t.masterDev && t.masterDev->inst && t.masterDev->inst->label) ui::followName(t.masterDev->inst->label.get(), t.name);
  noteChain(t);
  if (hooks.renderChain) hooks.renderChain(t);
  // A held bend or pedal survives the change of instrument.
  if (hooks.exprResend) hooks.exprResend(t);
}

bool audible(const Track& t) {
  auto byId = [](int64_t id) -> const Track* {
    if (id <= 0) return nullptr;
    for (auto& x : tracks)
      if (x && x->id == id) return x.get();
    return nullptr;
  };
  if (t.mute) return false;
  const Track* src = t.dev == "out" ? byId(t.outSrc) : nullptr;
  if (src && src->mute) return false;
  bool anySolo = false;
  for (auto& x : tracks)
    if (x && x->solo) anySolo = true;
  if (!anySolo || t.solo || !t.ret.empty()) return true;
  return src && src->solo;
}

void updateGains() {
  double now = acNow();
  for (auto& t : tracks)
    if (t && t->gain) t->gain->Gain.SetTargetAtTime(audible(*t) ? 1 : 0, now, 0.01);
}

void panicTrack(Track& t) {
  for (auto& d : devsOf(t))
    if (d && d->inst && d->inst->panic) d->inst->panic();
}

}  // namespace song
