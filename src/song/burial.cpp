// Channel burial: a deleted channel keeps its devices and nodes so that undo can bring it back.
#include "devices/devices.h"
#include "song/hooks.h"
#include "song/project.h"
#include "song/transport.h"
#include "ui/timers.h"
#include "ui/ui.h"

namespace song {

base::Seam<ui::ElP()> devsEl{"tests", "song.devsEl"};

namespace {

void sleepAll(Track& t, bool asleep) {
  if (!ac) return;
  for (auto& d : devsOf(t))
    if (d) {
      ac->Sleep(d.get(), asleep);
      if (!asleep) ac->WakeOwner(d.get());
    }
}

}  // namespace

// The channel must be owned by a shared_ptr, as shared_from_this requires. Its entries in tracks
// and places are left to the callers.
void bury(Track& t) {
  double now = ac ? ac->CurrentTime() : 0;
  if (hooks.stopAudio) hooks.stopAudio(t, now);
  panicTrack(t);
  hooks.moTeeOff(t);
  hooks.freezeJobsDrop(t);
  t.freezing = false;
  // With a time constant of 10 ms, the 100 ms before the disconnect leave about e^-10, or 0.005 %,
  // of the level.
  if (t.gain) t.gain->Gain.SetTargetAtTime(0, now, 0.01);
  TrackP self = t.shared_from_this();
  std::weak_ptr<Track> w = self;
  ensureId(t);
  int64_t id = t.id;
  // The fade needs the connections for a moment; a channel resurrected meanwhile keeps them.
  ui::setTimeout(
      [w, id] {
        // The timer holds only a weak pointer, so a pending fade does not keep a dropped channel
        // alive.
        TrackP x = w.lock();
        if (!x) return;
        auto it = buried.find(id);
        if (it != buried.end() && it->second == x && x->gain) x->gain->Disconnect();
      },
      100);
  t.routed = nullptr;
  if (t.chain) {
    if (t.chain->Parent) t.chain->Parent->Remove(t.chain.get());
    t.chain->Parent = nullptr;
  }
  sleepAll(t, true);
  chanSel.erase(&t);
  buried[id] = self;
}

// The caller must hold its own reference, since the erase may release the last one kept here. The
// gain is still where the fade left it; reconcileTracks calls updateGains afterwards.
void resurrect(Track& t) {
  buried.erase(t.id);
  if (t.gain) {
    // Old connections may still exist if the timer has not fired, so they are cleared before the
    // meter, route and sends are joined again.
    t.gain->Disconnect();
    if (t.meter) t.gain->Connect(t.meter);
    trackRoute(t);
    for (auto& s : t.send)
      if (s) t.gain->Connect(s);
  }
  t.routed = nullptr;
  if (t.chain) {
    ui::ElP host = devsEl ? devsEl() : (hooks.devArea ? hooks.devArea() : nullptr);
    if (host)
      host->Add(t.chain);
    else if (t.chain->Parent)
      t.chain->Parent->Remove(t.chain.get());
  }
  if (ac) {
    auto wake = [](const devices::DeviceP& d) {
      if (!d) return;
      ac->Sleep(d.get(), false);
      ac->WakeOwner(d.get());
    };
    wake(t.masterDev);
    // A frozen channel's instrument and effects stay asleep; only its master device wakes.
    if (!t.frozen) {
      wake(t.instDev);
      for (auto& d : t.fx) wake(d);
    }
  }
  t.launched.reset();
  t.queued = -1;
  t.stopped = false;
}

// The whole list is resolved before anything is buried or revived, so a non-number, an unknown id
// or an empty list returns false with the channels as they were. With channels 1, 2, 3, the list
// 1, 3 buries 2, and a later 1, 2, 3 revives it.
bool reconcileTracks(const base::List& ids) {
  std::map<int64_t, TrackP> live;
  for (auto& t : tracks) {
    ensureId(*t);
    live[t->id] = t;
  }
  std::vector<TrackP> next;
  for (const auto& e : ids) {
    auto n = e.num();
    if (!n) return false;
    int64_t id = int64_t(*n);
    auto a = live.find(id);
    if (a != live.end()) {
      next.push_back(a->second);
      continue;
    }
    auto b = buried.find(id);
    if (b == buried.end()) return false;
    next.push_back(b->second);
  }
  if (next.empty()) return false;
  bool changed = next.size() != tracks.size();
  std::vector<TrackP> old = tracks;
  for (size_t i = 0; i < old.size(); i++) {
    bool kept = false;
    for (auto& x : next) kept = kept || x == old[i];
    if (!kept) {
      bury(*old[i]);
      changed = true;
    } else if (i >= next.size() || next[i] != old[i]) {
      changed = true;
    }
  }
  for (auto& x : next)
    if (auto it = buried.find(x->id); it != buried.end() && it->second == x) resurrect(*x);
  if (!changed) return true;
  tracks = std::move(next);
  // Every arrangement row is emptied, even for channels that stayed, so the caller has to fill
  // them again. An unchanged list returns earlier and keeps them.
  places.assign(tracks.size(), Row{});
  nilSrc();
  visQueue.clear();
  if (selTrack >= int(tracks.size())) selTrack = int(tracks.size()) - 1;
  updateGains();
  relayout();
  return true;
}

}  // namespace song
