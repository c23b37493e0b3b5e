// Saved automation bound to a channel's live devices: lane records and a clip's automation, read
// the same way when a project loads and when undo puts a snapshot back.
#include <cmath>
#include <string>
#include <vector>

#include "devices/keys.h"
#include "song/project.h"

namespace song {

using base::Obj;
using base::Value;

namespace {

double numOf(const Obj& o, const char* k) {
  auto [x, ok] = o.Num(k);
  return ok && std::isfinite(x) ? x : 0;
}

bool has(const std::vector<std::string>& keys, const std::string& k) {
  for (const auto& x : keys)
    if (x == k) return true;
  return false;
}

}  // namespace

bool truthOf(const Value* v) {
  if (!v) return false;
  if (auto b = v->boolean()) return *b;
  if (auto n = v->num()) return *n != 0 && !std::isnan(*n);
  if (auto s = v->str()) return !s->empty();
  return !v->isNull() && !v->isUndef();
}

std::vector<AutoPt> ptsFrom(const Value* v) {
  std::vector<AutoPt> out;
  const base::List* l = v ? v->list() : nullptr;
  if (!l) return out;
  for (const auto& e : *l)
    if (const Obj* p = e.obj()) {
      AutoPt a;
      // A missing time or value is 0; one that is not a finite number drops the point.
      auto [t, ht] = p->Num("t");
      auto [x, hv] = p->Num("v");
      if ((ht && !std::isfinite(t)) || (hv && !std::isfinite(x))) continue;
      a.t = ht ? t : 0;
      a.v = hv ? x : 0;
      a.h = truthOf(p->find("s"));
      out.push_back(a);
    }
  // A lane's points ascend in time and hold values 0..1, which every reader of them counts on
  // (the value search, the editors, the recorder's overwrite): a hand-edited file out of order
  // or out of range is put in order and in range, not played as whatever it spells.
  cleanPts(out);
  return out;
}

int laneIdx(const Obj& o) {
  double di = std::trunc(numOf(o, "dev"));
  return di >= 0 && di < double(1 << 20) ? int(di) : -1;
}

devices::Device* laneDevOf(Track& t, const Obj& o, std::string& k) {
  const auto& devs = devsOf(t);
  const int di = laneIdx(o);
  k = o.Str("k").first;
  if (k.empty() || di < 0 || size_t(di) >= devs.size() || !devs[size_t(di)]) return nullptr;
  devices::Device& d = *devs[size_t(di)];
  if (isStandIn(d) || has(devices::autoKeys(d), k)) return &d;
  return nullptr;
}

bool songLaneKey(const std::string& k) {
  devices::DeviceP sd = songDev();
  return sd && !k.empty() && has(devices::autoKeys(*sd), k);
}

Lane laneRec(const Obj& o, int d, const std::string& k, devices::Device* dev) {
  Lane l;
  l.d = d;
  l.k = k;
  l.pts = ptsFrom(o.find("pts"));
  l.w = numOf(o, "w");
  l.fold = truthOf(o.find("fold"));
  if (dev) {
    base::ObjP vals = devices::curVals(*dev);
    l.shown = devices::getKD(*dev, *vals, k);
  }
  return l;
}

void resolveClipAuto(Track& t, Clip& c) {
  if (c.autoSpec.empty()) return;
  const auto& devs = devsOf(t);
  c.autos.clear();
  for (const auto& o : c.autoSpec) {
    if (!o) continue;
    const int di = laneIdx(*o);
    if (di < 0 || size_t(di) >= devs.size()) continue;
    ClipAuto a;
    a.d = di;
    a.k = o->Str("k").first;
    a.pts = ptsFrom(o->find("pts"));
    c.autos.push_back(std::move(a));
  }
  c.autoSpec.clear();
}

}  // namespace song
