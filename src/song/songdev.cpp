// The song's own device: tempo, swing and master level as automatable keys.
#include <algorithm>
#include <cmath>

#include "base/settings.h"
#include "devices/contract.h"
#include "song/bars.h"
#include "song/song.h"
#include "song/transport.h"

namespace song {

namespace {

// Whether the tempo lane plays the tempo now (song play with a lane, see songStep).
bool laneDrives() { return isPlaying && songMode && tempoLane(); }

double tempoKey() {
  // While the tempo lane drives the live tempo in song play, the user's own tempo is the one the
  // key stands for; otherwise the live tempo, which the base then follows.
  double t = bpm;
  if (clockFollow && baseBpm > 0) {
    t = baseBpm;
  } else if (laneDrives() && baseBpm > 0) {
    t = baseBpm;
  } else {
    baseBpm = bpm;
  }
  if (!std::isfinite(t)) t = 140;
  return std::clamp((t - 60) / 140, 0.0, 1.0);
}

}  // namespace

void setSwing(double x) {
  if (!std::isfinite(x)) return;
  swing = std::clamp(x, 0.0, 1.0);
}

void followDevs(Track& t, const std::vector<devices::DeviceP>& before) {
  const auto& now = devsOf(t);
  auto moved = [&](int d) {
    if (d < 0 || size_t(d) >= before.size()) return d;
    for (size_t i = 0; i < now.size(); i++)
      if (now[i] == before[size_t(d)]) return int(i);
    return d;
  };
  for (auto& l : t.lanes) l.d = moved(l.d);
  for (auto& c : t.slots)
    if (c)
      for (auto& a : c->autos) a.d = moved(a.d);
}

devices::DeviceP songDev() {
  static devices::DeviceP d;
  if (d) return d;
  d = std::make_shared<devices::Device>();
  d->code = "song";
  d->name = "song";
  d->inst = std::make_shared<devices::Inst>();
  d->inst->getParams = [] {
    auto o = std::make_shared<base::Obj>();
    o->Set("tempo", tempoKey());
    o->Set("swing", std::clamp(std::isfinite(swing) ? swing : 0.0, 0.0, 1.0));
    o->Set("level", std::clamp(std::isfinite(base::masterLevel) ? base::masterLevel : 0.0, 0.0, 1.0));
    return o;
  };
  d->inst->setParams = [](const base::Obj& o) {
    bool t = false, s = false, l = false;
    for (const auto& e : o.kv) {
      const double* v = e.V.num();
      if (!v) continue;
      if (e.K == "tempo" && !t) {
        t = true;
        // The lane's own values reach the key as automation: the transport plays them itself,
        // and they must not become the song's tempo, which it returns to when it stops.
        if (!laneDrives()) setBpm(60 + 140 * *v);
      } else if (e.K == "swing" && !s) {
        s = true;
        setSwing(*v);
      } else if (e.K == "level" && !l) {
        l = true;
        if (std::isfinite(*v)) setMaster(std::clamp(*v, 0.0, 1.0));
      }
    }
  };
  return d;
}

}  // namespace song
