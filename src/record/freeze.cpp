// Freezing, bouncing and the job queue that renders for them.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "audio/mixer.h"
#include "base/jobs.h"
#include "base/json.h"
#include "devices/keys.h"
#include "record/auto.h"
#include "record/freeze.h"
#include "record/recording.h"
#include "song/bars.h"
#include "song/arrange.h"
#include "song/channels.h"
#include "song/groove.h"
#include "song/hooks.h"
#include "song/transport.h"
#include "ui/timers.h"

namespace record {

// Renders a channel's clips offline to stand in for its live instrument and effects, and bounces
// single clips to new audio channels. Requests become entries in the shared jobs list, which
// runFreezeJobs works through from the front in slices of about 8 ms; it has to be called again
// and again for work to advance. Finished renders are stored by their job's callback in the
// channel's frzState. Signature texts of tempo, lanes and other settings let maintainFreeze see
// when renders are stale, and unfreezeTrack keeps current ones so that an unchanged channel can be
// frozen again at once.
freezeStateT fz;

namespace {

double wallMs() {
  using namespace std::chrono;
  // A steady clock does not jump when the system time is set, so the time budget of runFreezeJobs
  // holds.
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

int indexOf(const song::Track& t) {
  for (size_t i = 0; i < song::tracks.size(); i++)
    if (song::tracks[i].get() == &t) return int(i);
  return -1;
}
bool inSong(const song::Track& t) { return indexOf(t) >= 0; }

bool noteClip(const song::ClipP& c) { return c && !c->isAudio; }

std::string fixed(double x, int digits) {
  char b[64];
  // A fixed number of digits keeps tiny rounding differences out of keys and signatures; a value
  // that is not finite reads as 0.
  std::snprintf(b, sizeof b, "%.*f", digits, std::isfinite(x) ? x : 0.0);
  return b;
}

void notice(const std::string& s) {
  if (hooks.notice) hooks.notice(s);
}

// A lane whose automation the rendered chain follows: any device but the strip, and on the strip
// its macros and expression keys.
bool counts(song::Track& t, const song::Lane& l) {
  const auto& ds = song::devsOf(t);
  if (l.d < 0 || size_t(l.d) >= ds.size()) return false;
  // Lanes on other strip settings are left out, so editing them makes no render stale.
  if (t.masterDev && ds[size_t(l.d)] == t.masterDev) return l.k.rfind("macro ", 0) == 0 || isExprKey(l.k);
  return true;
}

void queueRender(song::Track& t, const std::string& key, bool count, std::function<rendererP()> make,
                 std::function<void(renderer&)> then) {
  // A second request with the same key is ignored while the first waits. This comes before
  // frzTotal is raised, so the progress total matches the jobs really queued.
  for (auto& j : jobs)
    if (j.key == key && j.t.lock().get() == &t) return;
  if (count) t.frzTotal++;
  frzJob j;
  j.t = t.shared_from_this();
  j.key = key;
  j.count = count;
  j.make = std::move(make);
  j.then = std::move(then);
  jobs.push_back(std::move(j));
}

// Both renders of a slot clip: from silence, and as the pass that follows itself. The second
// stores the pair when both came out at one tempo and the slot still holds that clip.
void queueSlot(song::Track& t, int row, bool count) {
  if (row < 0 || size_t(row) >= t.slots.size() || !noteClip(t.slots[size_t(row)])) return;
  song::ClipP c = t.slots[size_t(row)];
  // Carries the first render to the second job's callback. The queue runs from the front, so s1
  // has filled it by the time s2 ends, unless s1 failed.
  auto cell = std::make_shared<std::optional<std::pair<wa::BufferP, double>>>();
  std::weak_ptr<song::Track> wt = t.shared_from_this();
  const std::string n = std::to_string(row);
  queueRender(t, "s1:" + n, count, [wt, c] {
    auto tp = wt.lock();
    return tp ? newRenderer(*tp, c, 1) : nullptr;
  }, [cell](renderer& r) { *cell = std::make_pair(r.out, r.bpm); });
  queueRender(t, "s2:" + n, count, [wt, c] {
    auto tp = wt.lock();
    return tp ? newRenderer(*tp, c, 2) : nullptr;
  }, [cell, wt, c, row](renderer& r) {
    auto tp = wt.lock();
    if (!tp || !*cell || !(*cell)->first || !r.out || (*cell)->second != r.bpm) return;
    if (size_t(row) >= tp->slots.size() || tp->slots[size_t(row)] != c) return;
    // A clip without a length counts as 4 beats, and a long one is cut at MaxRenderQ.
    const double q = c->q > 0 ? std::min(c->q, MaxRenderQ) : 4;
    // The samples of one pass: at 48000 samples a second, 0.5 seconds a beat and 4 beats, p is
    // 96000. What lies after p is the repeat, which already contains the ringing tail of the pass
    // before it.
    int64_t p = std::min<int64_t>(r.out->Length(), int64_t(std::llround(r.sr * r.spb * q)));
    auto loop = wa::CreateBuffer(2, int(r.out->Length() - p), r.sr);
    for (int ch = 0; ch < 2 && ch < r.out->NumberOfChannels(); ch++)
      std::copy(r.out->Ch[size_t(ch)].begin() + long(p), r.out->Ch[size_t(ch)].end(), loop->Ch[size_t(ch)].begin());
    frzOf(*tp).frz[row] = {(*cell)->first, loop, r.bpm};
  });
}

// The row a channel has in the arrangement, or -1.
song::Row* rowOf(const song::Track& t) {
  const int i = indexOf(t);
  // Null when the channel is not in the song or has no row yet. The pointer goes into song::places
  // and must not be kept across changes to it.
  if (i < 0 || size_t(i) >= song::places.size()) return nullptr;
  return &song::places[size_t(i)];
}

// A block's start as a bar position.
double blockBar(const song::Placement& p) {
  const double in = std::isfinite(p.in) ? p.in : 0;
  // The offset is in the unit of barQ, not in bars, so the sum is made there and then turned back
  // into a bar position.
  return song::qBar(song::barQ(p.bar) + in);
}

// A block render of the block at its place on the song timeline, with the channel's lanes.
void queuePlace(song::Track& t, const song::Placement& b, bool count) {
  const int i = indexOf(t);
  if (i < 0 || b.slot < 0 || size_t(b.slot) >= t.slots.size() || !noteClip(t.slots[size_t(b.slot)])) return;
  song::ClipP c = t.slots[size_t(b.slot)];
  const std::string key = pfKey(i, b);
  const placeK pk = placeKey(b);
  const int slot = b.slot;
  // Copied now, so the render does not follow later moves of the block. matchBlocks notices such a
  // move by the changed key.
  const double bar = blockBar(b), off = b.off, ln = song::plen(i, b);
  std::weak_ptr<song::Track> wt = t.shared_from_this();
  queueRender(t, key, count, [wt, c, bar, off, ln] {
    auto tp = wt.lock();
    return tp ? newBlockRenderer(*tp, c, bar, off, ln) : nullptr;
  }, [wt, pk, slot, key](renderer& r) {
    auto tp = wt.lock();
    if (!tp || !r.out) return;
    // A tempo of 0 marks a render made along a tempo map, with the map kept beside it. The key is
    // stored for matchBlocks to compare.
    frzOf(*tp).frzP[pk] = {slot, r.out, r.mapAt.empty() ? r.bpm : 0, key, r.ln, r.mapAt};
  });
}

// Every block of the channel that starts before the arrangement's end.
std::vector<song::PlacementP> blocksOf(const song::Track& t) {
  std::vector<song::PlacementP> v;
  if (song::Row* row = rowOf(t))
    for (auto& p : *row)
      if (p && p->bar < 104) v.push_back(p);
  return v;
}

// The frozen channel's instrument and effects sleep and its input hears nothing.
void goQuiet(song::Track& t) {
  // Both callers set t.frozen before calling, so wire below already finds the channel frozen.
  if (song::ac) {
    if (t.instDev) song::ac->Sleep(t.instDev.get(), true);
    for (auto& d : t.fx)
      if (d) song::ac->Sleep(d.get(), true);
  }
  song::stopAudio(t, song::acNow());
  song::wire(t);
}

// The separators matter: without them, values such as 1 and 23 would read the same as 12 and 3.
std::string notesText(const song::Clip& c) {
  std::string s;
  for (auto& n : c.notes)
    s += base::jsNum(n.t) + "," + base::jsNum(n.d) + "," + base::jsNum(n.n) + "," + base::jsNum(n.v) + "," +
         std::to_string(n.m) + ";";
  return s;
}

std::string autosText(const song::Clip& c) {
  std::string s;
  for (auto& a : c.autos) {
    s += std::to_string(a.d) + ":" + a.k + "=";
    for (auto& p : a.pts) s += base::jsNum(p.t) + "/" + base::jsNum(p.v) + (p.h ? "h" : "") + ",";
    s += ";";
  }
  return s;
}

// The whole state the renders were made from.
std::string freezeSig(song::Track& t) {
  // Goes further than the signatures maintainFreeze compares: it adds the settings of the
  // instrument and effects and the clips' notes and automation, since a live channel can be edited
  // freely before it is frozen again.
  std::string s = tempoSig() + "|" + laneSig(t) + "|" + extSig(t) + "|";
  std::vector<devices::DeviceP> chain;
  if (t.instDev) chain.push_back(t.instDev);
  for (auto& d : t.fx) chain.push_back(d);
  for (auto& d : chain) {
    if (!d) continue;
    s += d->code + "{";
    if (d->inst && d->inst->getParams)
      if (base::ObjP p = d->inst->getParams()) base::writeJSON(s, base::Value(p));
    s += "}";
  }
  if (t.masterDev && t.masterDev->inst && t.masterDev->inst->getParams)
    if (base::ObjP p = t.masterDev->inst->getParams())
      for (auto& e : p->kv)
        if (e.K.rfind("macro", 0) == 0 || e.K == "bend range") {
          s += e.K + "=";
          base::writeJSON(s, e.V);
        }
  for (auto& c : t.slots) {
    if (!c) {
      // An empty slot leaves a mark, so moving a clip to another row changes the text.
      s += "|-";
      continue;
    }
    s += "|" + base::jsNum(c->q) + "#" + notesText(*c) + "#" + autosText(*c) + "#" + c->gv.id + base::jsNum(c->gv.t) +
         base::jsNum(c->gv.v);
  }
  return s;
}

// New renders for what went stale; the old ones play until their replacements are stored.
void refreshFreeze(song::Track& t, bool all) {
  // Waiting jobs must go first: queueRender would take them for duplicates by their keys, and the
  // new requests would be ignored.
  cancelJobs(t);
  frzState& S = frzOf(t);
  S.frzL.clear();
  // When only lanes changed, the slot renders are kept and just the block renders are made again.
  if (all)
    for (size_t r = 0; r < t.slots.size(); r++) queueSlot(t, int(r), false);
  if (inSong(t) && hasLanes(t))
    for (auto& b : blocksOf(t)) queuePlace(t, *b, false);
  else
    S.frzP.clear();
}

// The block renders matched to the arrangement: a moved, cut or new block is rendered again, the
// renders of blocks that are gone are let go.
void matchBlocks(song::Track& t) {
  frzState& S = frzOf(t);
  const int i = indexOf(t);
  if (i < 0) return;
  std::vector<placeK> held;
  for (auto& b : blocksOf(t)) {
    const placeK pk = placeKey(*b);
    held.push_back(pk);
    const std::string key = pfKey(i, *b);
    auto it = S.frzP.find(pk);
    // The place alone is not enough: a trimmed block keeps its bar and offset but has a new length
    // and so a new key. Its old render stays until the new one overwrites it.
    if (it != S.frzP.end() && it->second.key == key) continue;
    bool queued = false;
    for (auto& j : jobs)
      if (j.key == key && j.t.lock().get() == &t) queued = true;
    if (!queued) queuePlace(t, *b, false);
  }
  // Goes by place, not by key, so blocks that are still waiting for a new render keep their old
  // one.
  std::erase_if(S.frzP, [&](const auto& e) { return std::find(held.begin(), held.end(), e.first) == held.end(); });
}

// The entries of a device's settings that no lane of the channel and no clip of its column
// automates (numbers only; other entries always stay).
base::ObjP steadyVals(song::Track& t, const devices::Device* d, const base::Obj& o) {
  const auto& devs = song::devsOf(t);
  int di = -1;
  for (size_t i = 0; i < devs.size(); i++)
    if (devs[i].get() == d) di = int(i);
  // An automated number moves while the song plays; left in a signature, it would make the renders
  // look stale over and over.
  auto automated = [&](const std::string& k) {
    for (auto& l : t.lanes)
      if (l.d == di && l.k == k && song::hasPts(l.pts)) return true;
    for (auto& c : t.slots)
      if (c)
        for (auto& a : c->autos)
          if (a.d == di && a.k == k && song::hasPts(a.pts)) return true;
    return false;
  };
  auto out = base::newObj();
  for (auto& e : o.kv)
    if (!(e.V.num() && automated(e.K))) out->kv.push_back(e);
  return out;
}

}  // namespace

frzState& frzOf(const song::Track& t) {
  auto& states = fz.states;
  std::weak_ptr<const song::Track> self = t.weak_from_this();
  // A weak pointer is expired both for a dead channel and for one never held by a shared pointer,
  // so this flag records which case applied when the entry was made.
  const bool owned = !self.expired();
  auto it = states.find(&t);
  // A live owner at this address is this channel; a gone one means another channel was made
  // where a freed one lay. A channel no shared pointer holds (a test's own) cannot tell.
  if (it != states.end() && (it->second.owned ? !it->second.owner.expired() : !owned)) return it->second.s;
  // States of dead channels are swept out only here, when a new entry is needed.
  std::erase_if(states, [](const auto& e) { return e.second.owned && e.second.owner.expired(); });
  auto& e = states[&t];
  e = {self, owned, {}};
  return e.s;
}

bool freezable(const song::Track& t) {
  if (!t.inst || t.audio || t.dev == "audio" || t.dev == "ru-1" || t.dev.empty()) return false;
  // A channel whose instrument also feeds an "out" channel is refused, which is looked up by the
  // id that channel names as its source.
  if (t.id != 0)
    for (auto& x : song::tracks)
      if (x && x->dev == "out" && x->outSrc == t.id) return false;
  return true;
}

std::string tempoSig() {
  const double sw = std::isfinite(song::swing) ? song::swing : 0;
  // A tempo lane puts its whole map in the text in place of the single tempo. Without one, 120
  // with no swing gives "120.000/0.0000".
  if (song::tempoLane()) return song::tempoMapSig() + "/" + fixed(sw, 4);
  return fixed(song::safeBpm(), 3) + "/" + fixed(sw, 4);
}

std::string laneSig(song::Track& t) {
  double sum = 0;
  int64_t n = 0;
  for (auto& l : t.lanes) {
    if (l.over || !counts(t, l)) continue;
    for (auto& p : l.pts) {
      n++;
      // The running count weights each value, so swapping two points changes the sum. A first
      // point of value 0.5 at time 0 gives 1 * 0.5 * 3.14159 = 1.570795, and alone the signature
      // "1.570795/1".
      sum += double(n) * p.v * 3.14159 + 1.618 * p.t;
    }
  }
  if (n == 0) return "0/0";
  char b[64];
  std::snprintf(b, sizeof b, "%.12g", sum);
  return std::string(b) + "/" + std::to_string(n);
}

placeK placeKey(const song::Placement& p) {
  // The offset is kept in sixteenths of its unit, so 0.25 becomes 4. The clamp keeps the rounded
  // number within range for a wild value.
  const double in = std::isfinite(p.in) ? std::clamp(p.in, -1e6, 1e6) : 0;
  return {p.bar, int64_t(std::llround(16 * in))};
}

std::string pfKey(int row, const song::Placement& p) {
  // Adds the slot, the clip offset and the length to the place, so a change to any of them asks
  // for a new render.
  const placeK k = placeKey(p);
  return "p:" + std::to_string(k.first) + ":" + std::to_string(k.second) + ":" + std::to_string(p.slot) + ":" +
         fixed(p.off, 4) + ":" + fixed(song::plen(row, p), 4);
}

// Slot 1 launched at bar 8 gives "l:1:8.000"; the bar is part of the key because the render starts
// from that place.
std::string launchKey(int slot, double bar) { return "l:" + std::to_string(slot) + ":" + fixed(bar, 3); }

std::string extSig(song::Track& t) {
  base::ListP a = base::newList();
  base::ObjP m = macroObj(t);
  // Holds what can change the sound from outside the frozen devices: the strip's macros, the
  // clips' grooves and the channels that key the sidechains.
  a->push_back(base::Value(steadyVals(t, t.masterDev.get(), *m)));
  for (auto& c : t.slots) {
    base::ObjP g = c ? song::grooveSig(*c) : nullptr;
    a->push_back(g ? base::Value(g) : base::Value());
  }
  // The channels keying the chain's sidechains, as far as a render plays them.
  std::vector<const song::Track*> seen;
  for (auto& d : t.fx) {
    if (!d) continue;
    for (auto& l : d->host.scs) {
      song::TrackP k = l ? l->ref.lock() : nullptr;
      if (!k || k.get() == &t || !keyRendered(*k) || std::find(seen.begin(), seen.end(), k.get()) != seen.end())
        continue;
      seen.push_back(k.get());
      base::ListP e = base::newList();
      e->push_back(base::Value(int64_t(song::ensureId(*k))));
      e->push_back(base::Value(k->dev));
      for (auto& kd : song::devsOf(*k)) {
        if (!kd) continue;
        // A key channel's strip counts with its macros only, its other devices with all their
        // settings that are not automated.
        if (kd == k->masterDev) {
          e->push_back(base::Value(steadyVals(*k, kd.get(), *macroObj(*k))));
        } else {
          e->push_back(base::Value(kd->code));
          e->push_back(base::Value(steadyVals(*k, kd.get(), *devices::curVals(*kd))));
        }
      }
      for (auto& c : k->slots) {
        if (!c) {
          // Empty slots are written too, so a clip that changes rows alters the signature.
          e->push_back(base::Value());
          continue;
        }
        e->push_back(base::Value(c->q));
        e->push_back(base::Value(notesText(*c)));
        base::ObjP g = song::grooveSig(*c);
        e->push_back(g ? base::Value(g) : base::Value());
      }
      if (song::Row* row = rowOf(*k))
        for (auto& p : *row)
          if (p)
            for (double x : {double(p->bar), double(p->slot), p->in, p->off, p->ln}) e->push_back(base::Value(x));
      a->push_back(base::Value(e));
    }
  }
  std::string s;
  base::writeJSON(s, base::Value(a));
  return s;
}

namespace {

// Why a key channel's sound cannot be made offline, or "".
std::string keyFault(const song::Track& src) {
  if (src.audio || src.dev == "audio") return "the key channel " + src.name + " is audio";
  if (src.inst && src.id != 0)
    for (auto& x : song::tracks)
      if (x && x->dev == "out" && x->outSrc == src.id) return "the key channel " + src.name + " uses multi out";
  return "";
}

}  // namespace

std::string freezeBlock(song::Track& t) {
  // The first effect with a key that cannot be rendered gives the message; an empty result means
  // the channel may be frozen.
  for (auto& d : t.fx) {
    if (!d) continue;
    std::string why;
    // The device's sidechain links whose source is in the song, then the source its settings
    // name (a device keyed by name keeps no link of its own).
    for (auto& l : d->host.scs) {
      song::TrackP src = l ? l->ref.lock() : nullptr;
      if (src && src.get() != &t && inSong(*src)) why = keyFault(*src);
      if (!why.empty()) break;
    }
    if (why.empty() && d->inst && d->inst->getParams) {
      base::ObjP p = d->inst->getParams();
      const base::Value* sc = p ? p->find("sc") : nullptr;
      const base::Value* id = p ? p->find("scid") : nullptr;
      const std::string* name = sc ? sc->str() : nullptr;
      const double* num = id ? id->num() : nullptr;
      song::TrackP src;
      for (auto& x : song::tracks) {
        if (!x || x.get() == &t) continue;
        // A numeric scid settles the source by itself: if no channel has that id, the name is not
        // tried.
        if (num && std::isfinite(*num) && *num >= 1 && x->id == int64_t(*num)) src = x;
        if (!src && !num && name && !name->empty() && x->name == *name) src = x;
        if (src) break;
      }
      if (src) why = keyFault(*src);
    }
    if (why.empty()) continue;
    const std::string dn = !d->name.empty() ? d->name : d->D ? d->D->label : d->code;
    return "can't freeze " + t.name + ": " + dn + " is keyed by a sidechain and " + why +
           ", so the key can't be rendered";
  }
  return "";
}

bool hasLanes(song::Track& t) {
  // A tempo lane alone is enough, since a block then sounds different depending on where it lies.
  if (song::tempoLane()) return true;
  for (auto& l : t.lanes)
    if (!l.over && song::hasPts(l.pts) && counts(t, l)) return true;
  return false;
}

void freezeTrack(song::Track& t) {
  if (t.frozen || t.freezing || !freezable(t)) return;
  if (std::string why = freezeBlock(t); !why.empty()) {
    notice(why);
    return;
  }
  frzState& S = frzOf(t);
  // Both are set together, so the first maintainFreeze sees no difference and does not render
  // everything again.
  S.frzExt = S.extNow = extSig(t);
  S.extAt = ui::now();
  // The kept renders fit only when the full state is the same text; the channel then freezes at
  // once without any job.
  if (S.cache && S.cache->sig == freezeSig(t)) {
    S.frz = S.cache->frz;
    S.frzP = S.cache->frzP;
    S.frzL.clear();
    S.frzTempo = tempoSig();
    S.frzLane = laneSig(t);
    S.sigWant.clear();
    t.frozen = true;
    goQuiet(t);
    return;
  }
  t.freezing = true;
  t.frzDone = t.frzTotal = 0;
  S.frz.clear();
  S.frzP.clear();
  S.frzL.clear();
  // Signatures are taken before the renders run. An edit made meanwhile then differs from them,
  // and maintainFreeze picks it up once the channel is frozen.
  S.frzTempo = tempoSig();
  S.frzLane = laneSig(t);
  S.sigWant.clear();
  S.sigAt = 0;
  for (size_t r = 0; r < t.slots.size(); r++) queueSlot(t, int(r), true);
  if (inSong(t) && hasLanes(t))
    for (auto& b : blocksOf(t)) queuePlace(t, *b, true);
  // Queued behind all the renders, so it runs last and turns the channel from freezing to frozen.
  // It has neither make nor then, which is how runFreezeJobs knows to call fn.
  frzJob fin;
  fin.t = t.shared_from_this();
  fin.key = "fin";
  std::weak_ptr<song::Track> wt = t.shared_from_this();
  fin.fn = [wt] {
    auto tp = wt.lock();
    // Nothing is switched if the freeze was called off in the meantime.
    if (!tp || !tp->freezing) return;
    tp->freezing = false;
    tp->frozen = true;
    goQuiet(*tp);
  };
  jobs.push_back(std::move(fin));
}

void cancelJobs(song::Track& t) {
  std::vector<frzJob> keep;
  for (auto& j : jobs) {
    auto tp = j.t.lock();
    // Bounces survive, as they belong to the clip and not to the freeze. Jobs of channels that no
    // longer exist are cleared out along the way.
    if (j.key != "bounce" && (!tp || tp.get() == &t)) {
      if (j.r) ui::safely([&] { drop(*j.r); });
      continue;
    }
    keep.push_back(std::move(j));
  }
  // The list is replaced as a whole, so no reference into jobs outlives a call to this method.
  jobs = std::move(keep);
}

void unfreezeTrack(song::Track& t) {
  if (t.freezing) {
    // A channel still being frozen was never put to sleep, so dropping its jobs is all there is to
    // undo.
    cancelJobs(t);
    t.freezing = false;
    return;
  }
  if (!t.frozen) return;
  frzState& S = frzOf(t);
  song::stopAudio(t, song::acNow());
  S.cache.reset();
  bool pending = false;
  for (auto& j : jobs)
    if (j.key != "bounce" && j.t.lock().get() == &t) pending = true;
  // Kept only if the renders are current: no change waiting, no job left and all three signatures
  // equal. Otherwise an old sound would be stored under the signature of the new state.
  if (S.sigWant.empty() && !pending && tempoSig() == S.frzTempo && laneSig(t) == S.frzLane && extSig(t) == S.frzExt)
    S.cache = frzState::kept{freezeSig(t), S.frz, S.frzP};
  cancelJobs(t);
  t.frozen = false;
  S.frz.clear();
  S.frzP.clear();
  S.frzL.clear();
  if (song::ac) {
    if (t.instDev) song::ac->Sleep(t.instDev.get(), false);
    for (auto& d : t.fx)
      if (d) song::ac->Sleep(d.get(), false);
  }
  song::wire(t);
}

void runFreezeJobs() {
  maintainFreeze();
  const double began = wallMs();
  // The budget is shared by all jobs of one call; several short ones may finish in it, while a
  // long one spreads over many calls.
  while (!jobs.empty() && wallMs() - began < 8) {
    frzJob& j = jobs.front();
    auto tp = j.t.lock();
    const bool bounce = j.key == "bounce";
    // A job of a channel that left the song is dropped at its turn, a bounce too: nothing
    // would take its render.
    if (!(tp && inSong(*tp) && (bounce || tp->frozen || tp->freezing))) {
      frzJob gone = std::move(j);
      jobs.erase(jobs.begin());
      if (gone.r) ui::safely([&] { drop(*gone.r); });
      if (bounce && tp) tp->bouncing = std::max(0, tp->bouncing - 1);
      continue;
    }
    if (!j.make && !j.then) {
      frzJob gone = std::move(j);
      jobs.erase(jobs.begin());
      if (gone.fn) ui::safely(gone.fn);
      continue;
    }
    bool ok = true, fin = false;
    try {
      // The renderer is made at the job's turn, not when it was queued, so it takes the channel as
      // it is then. A bounce brings its own.
      if (!j.r && j.make) j.r = j.make();
      if (!j.r) throw std::runtime_error("nothing to render");
      // Gets only what is left of the 8 ms, and never a negative time.
      fin = run(*j.r, std::max(0.0, 8 - (wallMs() - began)));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "error: render of %s failed: %s\n", tp ? tp->name.c_str() : "?", e.what());
      ok = false;
    } catch (...) {
      ok = false;
    }
    // An unfinished render stays at the front with its progress, and the next call goes on from
    // there.
    if (ok && !fin) return;
    // The job leaves the list before its callback or cancelJobs runs, since either may change jobs
    // and leave the reference j dangling.
    frzJob done = std::move(jobs.front());
    jobs.erase(jobs.begin());
    if (!ok) {
      if (done.r) ui::safely([&] { drop(*done.r); });
      if (bounce && tp) {
        tp->bouncing = std::max(0, tp->bouncing - 1);
        notice("can't bounce " + tp->name + ": the render failed");
      }
      if (done.count && tp) {
        tp->frzDone++;
        // A freeze whose render failed would play that clip silent: it stays live instead.
        if (tp->freezing) {
          notice("can't freeze " + tp->name + ": a clip could not be rendered");
          // Removes the remaining renders and the closing job too, so the channel cannot turn
          // frozen with a clip missing.
          cancelJobs(*tp);
          tp->freezing = false;
        }
      }
      continue;
    }
    if (done.then) ui::safely([&] { done.then(*done.r); });
    if (done.count && tp) tp->frzDone++;
  }
}

void maintainFreeze() {
  const double now = ui::now();
  for (auto& tp : song::tracks) {
    // Channels still freezing are passed over; their changes are seen after the closing job has
    // run.
    if (!tp || !tp->frozen) continue;
    song::Track& t = *tp;
    frzState& S = frzOf(t);
    const std::string tempo = tempoSig(), lane = laneSig(t);
    // The outside settings are gathered at most about every 400 ms, while tempo and lanes are
    // compared on each call.
    if (now - S.extAt > 400) {
      S.extNow = extSig(t);
      S.extAt = now;
    }
    if (tempo == S.frzTempo && lane == S.frzLane && S.extNow == S.frzExt) {
      S.sigWant.clear();
      // Moving a block changes none of the signatures, so blocks are compared separately here.
      if (hasLanes(t)) matchBlocks(t);
      continue;
    }
    const std::string want = tempo + "|" + lane + "|" + S.extNow;
    // Each new change starts the wait again: a tempo dragged for 3 seconds is rendered once, after
    // it has stood still for more than 800 ms. Going back to the old value in time cancels the
    // refresh.
    if (want != S.sigWant) {
      S.sigWant = want;
      S.sigAt = now;
    } else if (now - S.sigAt > 800) {
      refreshFreeze(t, tempo != S.frzTempo || S.extNow != S.frzExt);
      // Stored when the renders are queued, not when they finish, or the next calls would queue
      // them again and again.
      S.frzTempo = tempo;
      S.frzLane = lane;
      S.frzExt = S.extNow;
      S.sigWant.clear();
    }
  }
}

void queueLaunch(song::Track& t, int row, double bar) {
  if (row < 0 || size_t(row) >= t.slots.size() || !noteClip(t.slots[size_t(row)]) || !std::isfinite(bar)) return;
  const std::string key = launchKey(row, bar);
  // A launch already rendered for this slot and bar is reused; one still waiting is caught by
  // queueRender.
  if (frzOf(t).frzL.count(key)) return;
  song::ClipP c = t.slots[size_t(row)];
  std::weak_ptr<song::Track> wt = t.shared_from_this();
  queueRender(t, key, false, [wt, c, bar] {
    auto tp = wt.lock();
    return tp ? newRenderer(*tp, c, 1, bar) : nullptr;
  }, [wt, row, key](renderer& r) {
    auto tp = wt.lock();
    if (!tp || !r.out) return;
    auto& L = frzOf(*tp).frzL;
    // Limits what launches can pile up: once there are more than 24 the whole table is emptied,
    // and the new render is its first entry.
    if (L.size() > 24) L.clear();
    L[key] = {row, r.out, r.bpm, "", 0, {}};
  });
}

void bounceClip(int ti, int row) {
  if (ti < 0 || size_t(ti) >= song::tracks.size()) return;
  song::TrackP tp = song::tracks[size_t(ti)];
  if (!tp || row < 0 || size_t(row) >= tp->slots.size()) return;
  song::ClipP c = tp->slots[size_t(row)];
  if (!noteClip(c) || !freezable(*tp)) return;
  if (std::string why = freezeBlock(*tp); !why.empty()) {
    // Swaps the start of the message: "can't freeze Bass: ..." becomes "can't bounce Bass: ...".
    // It relies on the wording in freezeBlock.
    notice("can't bounce" + why.substr(std::string("can't freeze").size()));
    return;
  }
  // Raised once for each bounce and lowered when it is stored, fails or is dropped, so several can
  // run at once for a channel.
  tp->bouncing++;
  frzJob j;
  j.t = tp;
  j.key = "bounce";
  // Made right away, unlike the renderers of a freeze. The job also skips queueRender, so the same
  // clip can be bounced twice.
  j.r = newRenderer(*tp, c, 2);
  std::weak_ptr<song::Track> wt = tp;
  j.then = [wt, c, row](renderer& r) {
    auto t = wt.lock();
    if (!t) return;
    t->bouncing = std::max(0, t->bouncing - 1);
    // The index is looked up again, since channels may have been added or moved while the render
    // ran.
    const int at = indexOf(*t);
    if (at < 0 || !r.out) return;
    const double q = c->q > 0 ? std::min(c->q, MaxRenderQ) : 4;
    // One pass in samples: 4 beats at 120 and 48000 samples a second are 60 * 4 / 120 * 48000 =
    // 96000. The clip gets samples 96000 to 192000, the second pass, which carries the tail of the
    // first and so loops smoothly.
    const int64_t n1 = std::llround(60 * q / r.bpm * r.sr);
    const int64_t n = std::min<int64_t>(r.out->Length(), 2 * n1);
    // A render shorter than two passes gives a shorter copy, never a read past its end.
    const int64_t a = std::min(n, n1);
    auto buf = wa::CreateBuffer(2, int(n - a), r.sr);
    for (int ch = 0; ch < 2 && ch < r.out->NumberOfChannels(); ch++)
      std::copy(r.out->Ch[size_t(ch)].begin() + long(a), r.out->Ch[size_t(ch)].begin() + long(n),
                buf->Ch[size_t(ch)].begin());
    song::Row blocks;
    if (size_t(at) < song::places.size())
      for (auto& p : song::places[size_t(at)])
        if (p && p->slot == row) blocks.push_back(std::make_shared<song::Placement>(*p));
    auto nt = std::make_shared<song::Track>();
    nt->name = song::freeName(t->name + " audio");
    nt->dev = "audio";
    nt->color = t->color;
    auto ac = std::make_shared<song::Clip>();
    ac->name = c->name;
    ac->q = c->q;
    ac->color = c->color;
    ac->isAudio = true;
    ac->audio = buf;
    ac->peaks = song::peaksOf(*buf);
    // If the song tempo changed since the render, the clip is marked to fit the present one.
    if (std::fabs(r.bpm - song::safeBpm()) > 1e-9) {
      if (!ac->a) ac->a = std::make_shared<song::AudioEdit>();
      ac->a->fit = true;
    }
    // The clip goes in the same row as its source, because the copied blocks still name that slot
    // number.
    nt->slots.resize(size_t(row) + 1);
    nt->slots[size_t(row)] = ac;
    song::insertTrack(nt, at + 1, std::move(blocks));
    if (t->grp) nt->grp = t->grp;
    // The new channel and the row are selected, with only its device chain shown.
    song::selTrack = at + 1;
    song::selSlot = row;
    song::selectTrack(at + 1);
  };
  jobs.push_back(std::move(j));
}

std::string frzLabel(const song::Track& t) {
  // A bounce shows only on a channel that is live; freezing and frozen take its place.
  if (t.bouncing > 0 && !t.frozen && !t.freezing) return "bouncing";
  if (t.freezing) return "freezing " + std::to_string(t.frzDone) + "/" + std::to_string(t.frzTotal);
  if (t.frozen) return "frozen";
  if (hooks.toMidiOf && hooks.toMidiOf(t)) return "to midi";
  return "";
}

void freezeReset() {
  // Renderers already started are dropped one by one before the state is cleared, and a failure in
  // one does not stop the others.
  for (auto& j : jobs)
    if (j.r) ui::safely([&] { drop(*j.r); });
  fz = {};
}

}  // namespace record
