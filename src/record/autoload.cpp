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

// A saved truth value: a bool as it is, a number when non-zero, a text when non-empty.
bool truthOf(const Value* v) {
  if (!v) return false;
  if (auto b = v->boolean()) return *b;
  if (auto n = v->num()) return *n != 0 && !std::isnan(*n);
  if (auto s = v->str()) return !s->empty();
  return !v->isNull() && !v->isUndef();
}

double numOf(const Obj& o, const char* k) {
  auto [x, ok] = o.Num(k);
  return ok && std::isfinite(x) ? x : 0;
}

std::vector<song::AutoPt> ptsFrom(const Value* v) {
  std::vector<song::AutoPt> out;
  const base::List* l = v ? v->list() : nullptr;
  if (!l) return out;
  for (const auto& e : *l)
    if (const Obj* p = e.obj()) {
      song::AutoPt a;
      // A missing time or value is 0; one that is not a finite number drops the point.
      auto [t, ht] = p->Num("t");
      auto [x, hv] = p->Num("v");
      if ((ht && !std::isfinite(t)) || (hv && !std::isfinite(x))) continue;
      a.t = ht ? t : 0;
      a.v = hv ? x : 0;
      a.h = truthOf(p->find("s"));
      out.push_back(a);
    }
  song::cleanPts(out);
  return out;
}

song::Lane laneFrom(const Obj& o, int d, const std::string& k) {
  song::Lane l;
  l.d = d;
  l.k = k;
  l.pts = ptsFrom(o.find("pts"));
  double w = numOf(o, "w");
  l.w = w != 0 ? w : 112;
  l.fold = truthOf(o.find("fold"));
  return l;
}

bool has(const std::vector<std::string>& keys, const std::string& k) {
  for (const auto& x : keys)
    if (x == k) return true;
  return false;
}

// The device at a saved index and whether the key is one its lanes may hold: an automatable key
// of a live device, any key of a stand-in (whose keys this version does not know, so that its
// lanes are kept for the version that does).
devices::Device* laneDev(song::Track& t, const Obj& o, std::string& k) {
  const auto& devs = song::devsOf(t);
  double di = std::trunc(numOf(o, "dev"));
  k = o.Str("k").first;
  if (k.empty() || di < 0 || di >= double(devs.size()) || !devs[size_t(di)]) return nullptr;
  devices::Device& d = *devs[size_t(di)];
  if (song::isStandIn(d) || has(devices::autoKeys(d), k)) return &d;
  return nullptr;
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
    const auto& devs = song::devsOf(t);
    t.lanes.clear();
    for (const auto& o : t.autoSpec) {
      std::string k;
      devices::Device* d = o ? laneDev(t, *o, k) : nullptr;
      if (!d) continue;
      song::Lane l = laneFrom(*o, int(std::trunc(numOf(*o, "dev"))), k);
      base::ObjP vals = devices::curVals(*d);
      l.shown = devices::getKD(*d, *vals, k);
      t.lanes.push_back(std::move(l));
    }
    t.autoSpec.clear();
    for (auto& c : t.slots) {
      if (!c || c->autoSpec.empty()) continue;
      c->autos.clear();
      for (const auto& o : c->autoSpec) {
        if (!o) continue;
        double di = std::trunc(numOf(*o, "dev"));
        if (di < 0 || di >= double(devs.size())) continue;
        song::ClipAuto a;
        a.d = int(di);
        a.k = o->Str("k").first;
        a.pts = ptsFrom(o->find("pts"));
        c->autos.push_back(std::move(a));
      }
      c->autoSpec.clear();
    }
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
        song::Lane l = laneFrom(*o, -1, k);
        base::ObjP vals = devices::curVals(sd);
        l.shown = devices::getKD(sd, *vals, k);
        song::songTrack->lanes.push_back(std::move(l));
      }
  }
}

}  // namespace record
