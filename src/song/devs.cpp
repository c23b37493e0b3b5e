// The device contract from the channel's side: making a device, its host, frame and disposal.
#include <algorithm>
#include <cstdio>

#include "base/jobs.h"
#include "base/toast.h"
#include "devices/budget.h"
#include "devices/devices.h"
#include "song/bars.h"
#include "song/hooks.h"
#include "song/song.h"
#include "song/transport.h"
#include "wa/convolver.h"
#include "ui/timers.h"

namespace song {

namespace {

using devices::Device;
using devices::DeviceP;

// The channel a host is bound to, while it is still alive.
TrackP alive(const std::weak_ptr<Track>& w) { return w.lock(); }

void bindHost(devices::Host& h, Track& t, Device* dev) {
  std::weak_ptr<Track> w = t.weak_from_this();
  h.scale = [] { return devScale; };
  h.bpm = [] { return safeBpm(); };
  h.sig = [] { return SIG(); };
  h.playing = [w] {
    auto t = alive(w);
    if (!t || !isPlaying) return false;
    int i = indexOf(t.get());
    return i >= 0 && i < int(heardSrc.size()) && heardSrc[size_t(i)].has_value();
  };
  h.beat = [w] {
    auto t = alive(w);
    return t ? trackBeat(indexOf(t.get())) : 0.0;
  };
  h.beatHeld = [w] {
    auto t = alive(w);
    return t && trackBeatHeld(indexOf(t.get()));
  };
  h.steps = [w] {
    std::vector<devices::playStep> out;
    auto t = alive(w);
    const int i = t && isPlaying ? indexOf(t.get()) : -1;
    if (i < 0) return out;
    auto add = [&out, i](double at, const SrcList& src) {
      devices::playStep s;
      s.at = at;
      if (size_t(i) < src.size() && src[size_t(i)]) s.on = true, s.beat = src[size_t(i)]->cpos;
      out.push_back(s);
    };
    if (heardAny) add(heardTime, heardSrc);
    for (const visEntry& e : visQueue) add(e.time, e.src);
    return out;
  };
  h.clip = [w]() -> ClipP {
    auto t = alive(w);
    return t ? clipOf(*t) : nullptr;
  };
  // Settings changes reach the undo history through its periodic snapshots.
  h.edited = [] { base::changeMark = true; };
  // The device's settings history lives in its Device record, which holds this host; a copy
  // that outlives the record does nothing.
  h.keep = [dev, life = std::weak_ptr<char>(dev->life)] {
    if (!life.expired()) devices::devKeep(*dev);
  };
  h.pitched = [w] {
    auto t = alive(w);
    return t && t->inst && !t->grid;
  };
  h.edo = [w] {
    auto t = alive(w);
    return t ? inEdo(*t) : 12;
  };
  h.sidechain.list = [w] {
    std::vector<devices::scItem> out;
    auto self = alive(w);
    for (auto& x : tracks)
      if (x && x != self && x->in) out.push_back({x, x->name});
    return out;
  };
  h.sidechain.connect = [w, dev](Track& src, wa::NodeP dst) -> std::function<void()> {
    auto t = alive(w);
    if (!t || !hooks.pdcSide) return [] {};
    return hooks.pdcSide(*t, *dev, src, std::move(dst));
  };
  h.sidechain.alive = [](const Track& x) { return indexOf(&x) >= 0; };
  h.sends = [w]() -> std::array<bool, 2> {
    auto t = alive(w);
    std::array<bool, 2> r{false, false};
    if (!t || !t->ret.empty()) return r;
    for (auto& x : tracks) {
      if (!x) continue;
      if (x->ret == "a") r[0] = true;
      if (x->ret == "b") r[1] = true;
    }
    return r;
  };
  h.multiOn = [w] {
    auto t = alive(w);
    if (!t || t->id <= 0) return false;
    for (auto& x : tracks)
      if (x && x->dev == "out" && x->outSrc == t->id) return true;
    return false;
  };
  h.multiSet = [w](bool on) {
    auto t = alive(w);
    if (t && hooks.multiSet) hooks.multiSet(*t, on);
  };
  h.menu = [](const std::vector<std::string>& labels, double x, double y, std::function<void(int)> pick) {
    if (hooks.openMenu) hooks.openMenu(labels, x, y, std::move(pick));
  };
  h.exprTo = [w]() -> devices::InstP {
    auto t = alive(w);
    return t ? t->inst : nullptr;
  };
  h.addClip = [w](ClipP k) {
    auto t = alive(w);
    return t && addClip(*t, std::move(k));
  };
  h.press = [w] {
    auto t = alive(w);
    return t && hooks.press ? hooks.press(*t) : 0.0;
  };
}

// One notice for everything refused in a row (a whole load's worth), shown once the load or the
// command is through.
void refusedNotice() {
  static bool pending = false;
  if (pending) return;
  pending = true;
  ui::setTimeout(
      [] {
        pending = false;
        const std::string what = devices::budgetRefusedText();
        if (!what.empty())
          base::notice("left out " + what + ": the song's devices take all the memory a project may use. " +
                       "a loaded device keeps its settings");
      },
      0);
}

// The kind mkDev last turned away for want of memory (past the budget, or an allocation that
// failed while it was made), for the stand-in made in its place.
std::string turnedAway;

const std::string noRoom = "the song's devices take all the memory a project may use";

// How long making a device waits for the responses its settings asked for to be built, so that
// they count in its cost. Far longer than any build takes.
constexpr double settleMs = 30000;

}  // namespace

DeviceP mkDev(Track& t, const std::string& code, base::ObjP saved, wa::NodeP out,
              const std::function<void(Device&)>& settings) {
  turnedAway.clear();
  devices::DevDefP d = devices::findDef(code);
  if (!d || !d->create) return nullptr;
  // A channel's strip is part of the channel itself and always made.
  const bool strip = code == "master";
  auto refuse = [&] {
    turnedAway = code;
    devices::budgetRefuse(d->label.empty() ? code : d->label);
    refusedNotice();
  };
  // Past the memory the song's devices may take in all, a kind is not made: the caller keeps its
  // settings in a stand-in (a loaded song) or adds nothing, and one notice says what was left out.
  if (!strip && !devices::budgetRoom(code)) {
    refuse();
    return nullptr;
  }
  DeviceP dev;
  bool memory = false, begun = false;
  try {
    const uint64_t heapBefore = devices::heapInUse();
    dev = std::make_shared<Device>();
    dev->D = d;
    dev->h = d->h;
    dev->code = code;
    devices::Host& h = dev->host;
    h.ac = ac;
    h.out = std::move(out);
    h.name = t.name;
    h.preset = saved ? saved : base::newObj();
    bindHost(h, t, dev.get());
    // Every node created until the scope ends belongs to the device, so that sleeping, waking and
    // dropping act on its nodes as a whole.
    if (ac) {
      ac->Begin(dev.get());
      begun = true;
    }
    try {
      dev->inst = d->create(h);
      // What the device is given at once (a loaded song's settings) is part of what it costs.
      if (dev->inst && settings) settings(*dev);
    } catch (const std::bad_alloc&) {
      memory = true;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "error: %s: %s\n", code.c_str(), e.what());
      dev->inst = nullptr;
    } catch (...) {
      std::fprintf(stderr, "error: %s: create failed\n", code.c_str());
      dev->inst = nullptr;
    }
    if (begun) {
      ac->End();
      begun = false;
    }
    if (dev->inst && !memory) {
      frameOf(dev);
      if (devices::hooks.topline) devices::hooks.topline(*dev);
      // The responses its settings asked for are built on the convolvers' threads.
      wa::convSettle(settleMs);
      dev->cost = devices::budgetWeigh(code, heapBefore);
      if (!strip && !devices::budgetFits(dev->cost)) {
        devices::budgetFull(code);
        dev->cost = 0;
        memory = true;
      }
    }
  } catch (const std::bad_alloc&) {
    memory = true;
  }
  if (!dev || !dev->inst || memory) {
    // A kind that fails to build, or did not fit, leaves nothing behind in the graph.
    if (begun) ac->End();
    if (dev) disposeDev(dev);
    dev.reset();
    if (memory && !strip) refuse();
    return nullptr;
  }
  devices::track(dev);
  devices::budgetTake(dev->cost);
  return dev;
}

bool isStandIn(const Device& d) { return !d.absent.empty(); }

DeviceP mkStandIn(Track& t, const std::string& code, base::ObjP params, wa::NodeP out, bool instrument) {
  if (code.empty()) return nullptr;
  devices::DevDefP def = devices::findDef(code);
  const bool away = turnedAway == code;
  turnedAway.clear();
  auto dev = std::make_shared<Device>();
  dev->D = def;
  dev->code = code;
  dev->absent = !def                                    ? "this kind of device is not part of this version"
                : away || !devices::budgetRoom(code) ? noRoom
                                                       : "it failed to start";
  devices::Host& h = dev->host;
  h.ac = ac;
  h.out = std::move(out);
  h.name = t.name;
  h.preset = base::newObj();
  bindHost(h, t, dev.get());
  if (ac) ac->Begin(dev.get());
  try {
    dev->inst = devices::standIn(h, code, instrument, params, dev->absent);
  } catch (...) {
    if (ac) ac->End();
    disposeDev(dev);
    throw;
  }
  if (ac) ac->End();
  frameOf(dev);
  devices::track(dev);
  return dev;
}

void frameOf(const DeviceP& dev) {
  if (!dev) return;
  Device& d = *dev;
  auto fr = ui::newEl("frame");
  fr->Scale = 1;
  fr->Clip = true;
  fr->Data = &d;
  if (d.inst && d.inst->el) {
    if (d.inst->el->Parent) d.inst->el->Parent->Remove(d.inst->el.get());
    fr->Add(d.inst->el);
  }
  std::weak_ptr<Device> w = dev;
  fr->Capture("pointerdown", [w](ui::Ev& e) {
    auto dp = w.lock();
    if (!dp) return;
    if (devices::hooks.modPickDown && devices::hooks.modPickDown(*dp, e)) return;
    bool learn = devices::hooks.learnOn && devices::hooks.learnOn();
    bool byMap = devices::hooks.mapPress && devices::hooks.mapPress();
    if (!learn || byMap || e.Button != 0)
      dp->held = true;
    else if (devices::hooks.learnPick)
      devices::hooks.learnPick(*dp, e);
  });
  fr->Over = [w](ui::Ctx& c, ui::El& el) {
    auto dp = w.lock();
    if (!dp) return;
    if (devices::hooks.drawFlash) devices::hooks.drawFlash(c, *dp, el.R.W, el.R.H);
    if (devices::hooks.learnOn && devices::hooks.learnOn() && devices::hooks.drawMaps)
      devices::hooks.drawMaps(c, *dp, el.R.W, el.R.H);
    if (devices::hooks.modOver) devices::hooks.modOver(c, *dp, el.R.W, el.R.H);
  };
  d.fr = fr;
}

void disposeDev(const DeviceP& d) {
  if (!d) return;
  for (int64_t id : d->host.timers) ui::clearInterval(id);
  d->host.timers.clear();
  if (d->inst && d->inst->dispose) d->inst->dispose();
  if (devices::hooks.modForget) devices::hooks.modForget(*d);
  if (auto& c = d->host.ac) {
    c->Drop(d.get());
    c->Sleep(d.get(), false);
    c->ForgetOwner(d.get());
  }
  devices::untrack(d.get());
}

const std::vector<DeviceP>& devsOf(Track& t) {
  size_t want = (t.instDev ? 1 : 0) + t.fx.size() + (t.masterDev ? 1 : 0);
  bool same = t.devs.size() == want;
  if (same) {
    size_t k = 0;
    if (t.instDev) same = t.devs[k++] == t.instDev;
    for (size_t i = 0; same && i < t.fx.size(); i++) same = t.devs[k++] == t.fx[i];
    if (same && t.masterDev) same = t.devs[k] == t.masterDev;
  }
  if (!same) {
    t.devs.clear();
    if (t.instDev) t.devs.push_back(t.instDev);
    for (auto& d : t.fx) t.devs.push_back(d);
    if (t.masterDev) t.devs.push_back(t.masterDev);
  }
  return t.devs;
}

void focusDev(Track& t, Device& d) {
  if (hooks.focusDev) hooks.focusDev(t, d);
}

void focusChannel(int i) {
  if (hooks.focusChannel) hooks.focusChannel(i);
}

bool addClip(Track& t, ClipP k) {
  if (!k || t.frozen || t.freezing || indexOf(&t) < 0) return false;
  int row = -1;
  for (size_t i = 0; i < t.slots.size(); i++)
    if (!t.slots[i]) {
      row = int(i);
      break;
    }
  if (row < 0) return false;
  sortNotes(k->notes);
  t.slots[size_t(row)] = std::move(k);
  if (indexOf(&t) == selTrack) selSlot = row;
  base::changeMark = true;
  return true;
}

}  // namespace song
