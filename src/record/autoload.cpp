// Reading a loaded project's automation: channel lanes, clip automation and the song's lanes.
#include <cmath>
#include <string>
#include <vector>

#include "devices/devices.h"
#include "devices/keys.h"
#include "record/auto.h"
#include "record/record.h"
#include "song/project.h"

namespace record {

namespace {

using base::Obj;
using base::Value;

bool has(const std::vector<std::string>& keys, const std::string& k) {
  for (const auto& x : keys)
    if (x == k) return true;
  return false;
}

// A loaded lane: a width of 0 or none is the new lane's 112.
song::Lane laneFrom(const Obj& o, int d, const std::string& k, devices::Device* dev) {
  song::Lane l = song::laneRec(o, d, k, dev);
  if (l.w == 0) l.w = 112;
  return l;
}

}  // namespace

base::Value clipAutoJSON(song::Track& t, song::Clip& c) {
  auto l = base::newList();
  if (c.autos.empty()) {
    // Not resolved yet (the channel's devices are still being built): written back as read.
    for (const auto& a : c.autoSpec)
      if (a) l->push_back(base::Value(a));
    return l;
  }
  const size_t n = song::devsOf(t).size();
  for (const auto& a : c.autos) {
    if (a.d < 0 || size_t(a.d) >= n) continue;
    auto o = base::newObj();
    o->Set("dev", double(a.d));
    o->Set("k", base::Value(a.k));
    auto pts = base::newList();
    for (const auto& p : a.pts) {
      if (!std::isfinite(p.t) || !std::isfinite(p.v)) continue;
      auto q = base::newObj();
      q->Set("t", p.t);
      q->Set("v", p.v);
      if (p.h) q->Set("s", true);
      pts->push_back(base::Value(q));
    }
    o->Set("pts", base::Value(pts));
    l->push_back(base::Value(o));
  }
  return l;
}

void loadAuto() {
  autoReset();
  const Obj* rec = song::projRec.get();
  // Without a loaded record the demo song stands; the start-up finish installs its rows.
  if (!rec) return;
  for (auto& tp : song::tracks) {
    if (!tp) continue;
    song::Track& t = *tp;
    t.lanes.clear();
    for (const auto& o : t.autoSpec) {
      std::string k;
      devices::Device* d = o ? song::laneDevOf(t, *o, k) : nullptr;
      if (d) t.lanes.push_back(laneFrom(*o, song::laneIdx(*o), k, d));
    }
    t.autoSpec.clear();
    for (auto& c : t.slots)
      if (c) song::resolveClipAuto(t, *c);
  }
  if (song::projHooks.bindsLoad) song::projHooks.bindsLoad(*rec);
  if (song::songTrack) {
    song::songTrack->lanes.clear();
    devices::Device& sd = *song::songDev();
    const std::vector<std::string> keys = devices::autoKeys(sd);
    if (const Value* sa = rec->find("songAuto"); sa && sa->list())
      for (const auto& e : *sa->list()) {
        const Obj* o = e.obj();
        if (!o) continue;
        std::string k = o->Str("k").first;
        if (!has(keys, k) || laneOf(*song::songTrack, -1, k)) continue;
        song::songTrack->lanes.push_back(laneFrom(*o, -1, k, &sd));
      }
  }
}

}  // namespace record
