// Saving the links with the project: by channel index, device index and key or element path.
#include <algorithm>
#include <cmath>

#include "base/toast.h"
#include "midi/maps.h"
#include "song/song.h"

namespace midi {

namespace {

// A number of a file entry: 0 when missing or of another type.
double numAt(const base::Obj& o, const char* k) {
  const base::Value* v = o.find(k);
  const double* d = v ? v->num() : nullptr;
  return d ? *d : 0;
}

std::string strAt(const base::Obj& o, const char* k) {
  const base::Value* v = o.find(k);
  const std::string* s = v ? v->str() : nullptr;
  return s ? *s : std::string();
}

bool trueAt(const base::Obj& o, const char* k) {
  const base::Value* v = o.find(k);
  const bool* b = v ? v->boolean() : nullptr;
  return b && *b;
}

// An index read from a file: the truncated number when it is finite and in 0..n-1, else -1.
long indexIn(double x, size_t n) {
  if (!std::isfinite(x) || x < 0 || x >= double(n)) return -1;
  return long(x);
}

// A controller or key number: truncated when finite and within the range a link can hold (no
// undefined conversion for a huge or NaN value); anything else is none.
std::optional<int> smallInt(double x, double lo, double hi) {
  if (!std::isfinite(x) || x < lo || x >= hi + 1) return std::nullopt;
  return int(std::trunc(x));
}

double finite(double x) { return std::isfinite(x) ? x : 0; }

}  // namespace

base::Value bindsJSON(const std::vector<bindP>& list) {
  base::ListP out = base::newList();
  for (auto& bp : list) {
    if (!bp || !bindOK(*bp)) continue;
    const midiBind& b = *bp;
    double ti = -1, dev = -1;
    if (b.g.empty()) {
      auto t = b.t.lock();
      ti = t ? double(song::indexOf(t.get())) : -1;
      if (bindDev(b) != song::songDev().get() && t && ti >= 0) {
        const auto& ds = song::devsOf(*t);
        for (size_t i = 0; i < ds.size(); i++)
          if (ds[i].get() == b.d) dev = double(i);
      }
    }
    auto o = base::newObj();
    o->kv = {{"cc", double(b.cc)},  {"ch", double(b.ch)},   {"note", b.note},  {"key", b.key},
             {"hold", b.hold},      {"ti", ti},             {"dev", dev},      {"k", b.k},
             {"path", b.path},      {"point", b.point},     {"x", b.lx},       {"y", b.ly},
             {"g", b.g},            {"lo", b.lo},           {"hi", b.hi},      {"inv", b.inv},
             {"pickup", b.pickup}};
    out->push_back(o);
  }
  return out;
}

std::vector<bindP> bindsLoad(const base::List& list) {
  std::vector<bindP> out;
  for (const base::Value& v : list) {
    const base::Obj* o = v.obj();
    if (!o) continue;
    const double dev = numAt(*o, "dev"), ti = numAt(*o, "ti"), cc = numAt(*o, "cc");
    const std::string g = strAt(*o, "g");
    midiBind b;
    if (g.empty()) {
      if (std::isnan(dev)) continue;
      if (dev < 0) {
        b.t = song::songTrack;
        setDev(b, song::songDev().get());
      } else {
        long t = indexIn(ti, song::tracks.size());
        if (t < 0 || !song::tracks[size_t(t)]) continue;
        song::TrackP tp = song::tracks[size_t(t)];
        const auto& ds = song::devsOf(*tp);
        long di = indexIn(dev, ds.size());
        if (di < 0 || !ds[size_t(di)]) continue;
        b.t = tp;
        b.d = ds[size_t(di)].get();
        b.dw = ds[size_t(di)];
      }
    }
    // A controller or key number outside a MIDI data byte drives nothing: out of range is none.
    auto num = smallInt(cc, 0, 127);
    if (!num) continue;
    b.cc = *num;
    auto ch = smallInt(numAt(*o, "ch"), -1e15, 1e15);
    b.ch = ch ? (*ch & 15) : 0;
    b.g = g;
    b.note = trueAt(*o, "note");
    b.key = strAt(*o, "key");
    b.hold = trueAt(*o, "hold");
    b.k = strAt(*o, "k");
    b.path = strAt(*o, "path");
    b.point = trueAt(*o, "point");
    b.lx = finite(numAt(*o, "x"));
    b.ly = finite(numAt(*o, "y"));
    b.lo = finite(numAt(*o, "lo"));
    b.hi = finite(numAt(*o, "hi"));
    b.inv = trueAt(*o, "inv");
    b.pickup = trueAt(*o, "pickup");
    bool keep = !g.empty();
    if (!keep && !b.k.empty()) {
      const auto& keys = devices::autoKeys(*b.d);
      keep = std::find(keys.begin(), keys.end(), b.k) != keys.end();
    } else if (!keep) {
      keep = !b.path.empty();
    }
    if (keep) out.push_back(newBind(b));
  }
  return out;
}

void bindsLoadProject(const base::Obj& rec) {
  bool broken = false;
  for (auto [key, list] : {std::pair{"midi", &maps.midi}, std::pair{"keys", &maps.keys}}) {
    const base::Value* v = rec.find(key);
    if (!v) continue;
    const base::List* l = v->list();
    if (!l) {
      broken = true;
      continue;
    }
    std::vector<bindP> got = bindsLoad(*l);
    if (got.size() < l->size()) broken = true;
    for (auto& b : got) list->push_back(std::move(b));
  }
  if (broken) base::notice("some midi and key mappings in this project could not be restored");
}

}  // namespace midi
