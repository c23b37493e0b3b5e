// The pets' world: the rooms and pets of every "xm-3" device, the step's clock, finding each
// room's channel, seeding first pets, each room's sound, beats, snacks and floating effects.
#include <algorithm>
#include <cmath>
#include <limits>

#include "base/random.h"
#include "builtin/visual/pet.h"
#include "song/song.h"
#include "wa/analyser.h"

namespace visual {

// A tick measures the time since the last one, runs the rooms' part and then hands the same step
// to xm3Life. The rooms' part has a fixed order: find channels and drop lost rooms, clear dead
// links, sort, seed, listen, then move snacks and effects. Seeding needs the channel found before
// it, and the link clearing must follow the drops, which erase pets others may point to. Random
// draws go through xm3U, so setting xm3St.draw replaces the source for all of them.
xm3StateT xm3St;

double xm3U() { return xm3St.draw ? xm3St.draw() : base::rnd(); }
int64_t xm3Below(int64_t n) {
  if (n <= 0) return 0;
  // A draw of 0.99 with n 6 gives 5; the clamp keeps the result in range even if a replaced source
  // returns 1 or more.
  double x = xm3U() * double(n);
  return std::clamp<int64_t>(int64_t(x), 0, n - 1);
}
int64_t xm3U63() {
  // Two draws: 31 high bits and 32 low bits.
  uint64_t hi = uint64_t(xm3Below(int64_t(1) << 31)), lo = uint64_t(xm3Below(int64_t(1) << 32));
  // The high part stays below 2^31, so the sign bit is clear and the result is never negative.
  return int64_t((hi << 32) | lo);
}
int64_t xm3Uid() {
  // Saved as a float: a uid in the top 512 below 2^63 would round up to 2^63, which no int64
  // holds, and read back as no uid.
  int64_t u = xm3U63();
  while (double(u) >= 9223372036854775808.0) u = xm3U63();
  return u;
}
uint32_t xm3U32() { return uint32_t(xm3Below(int64_t(1) << 32)); }

void xm3Reset() {
  xm3Rooms.clear();
  xm3Pets.clear();
  xm3W = 0, xm3H = 226, xm3Last = 0;
}

size_t xm3Index(const xm3Room* r) {
  for (size_t i = 0; i < xm3Rooms.size(); i++)
    if (xm3Rooms[i].get() == r) return i;
  // An unknown room also gives 0, so a caller cannot tell it from the first room.
  return 0;
}

size_t xm3Count(const xm3Room* r) {
  size_t n = 0;
  for (const auto& p : xm3Pets) n += p->room.get() == r;
  return n;
}

void xm3AddFx(xm3Room& r, int k, double x, double y, const std::string& c) {
  // Effects last 1.6 s; a room that somehow piles them up keeps the newest.
  if (r.fx.size() >= 512) r.fx.erase(r.fx.begin());
  r.fx.push_back({x, y, 0, k, c});
}

void xm3Locate(xm3Room& r) {
  // Cleared first, so a failed search leaves the track expired while idx, chanName and code keep
  // their last values.
  r.track.reset();
  const auto me = r.instW.lock();
  if (!me) return;
  for (size_t i = 0; i < song::tracks.size(); i++) {
    const auto& t = song::tracks[i];
    if (!t) continue;
    for (const auto& d : t->fx)
      if (d && d->inst == me) {
        r.track = t;
        r.found = true;
        r.lost = 0;
        r.idx = int64_t(i);
        r.chanName = t->name;
        // An audio channel has no instrument: its name stands for it.
        r.code = t->dev.empty() || t->dev == "audio" ? "audio " + t->name : t->dev;
        return;
      }
  }
}

void xm3Has() {
  auto alive = [](const std::weak_ptr<xm3Pet>& w) {
    auto p = w.lock();
    // A live pointer is not enough: something may still hold a pet that has left the list.
    return p && std::find(xm3Pets.begin(), xm3Pets.end(), p) != xm3Pets.end();
  };
  for (auto& p : xm3Pets) {
    if (!alive(p->mate)) p->mate.reset();
    if (!alive(p->fight)) p->fight.reset();
    if (!alive(p->feed)) p->feed.reset(), p->carry = false;
  }
}

namespace {

void dropRoom(const xm3RoomP& r) {
  // The room's own pets go first, so the pets still standing here afterwards have another home to
  // be sent to.
  std::erase_if(xm3Pets, [&](const xm3PetP& p) { return p->home == r; });
  for (auto& p : xm3Pets)
    if (p->room == r) {
      p->room = p->home;
      p->st = "idle";
      p->x = xm3W / 2;
    }
}

void seed(const xm3RoomP& r) {
  r->seeded = true;
  if (r->pending && !r->pendingObj.empty()) {
    size_t n = 0;
    for (const auto& e : r->pendingObj) {
      if (n >= 256) break;
      const auto* o = e.obj();
      if (!o) continue;
      if (auto p = xm3FromObj(*o, r)) {
        xm3Fresh(*p, xm3Pets);
        xm3Pets.push_back(p);
        n++;
      }
    }
  } else {
    // Seeded from the channel's code, so the same code draws the same genes and name.
    auto rnd = xm3Rng(xm3Hash(r->code));
    xm3Gene g = xm3Genome(rnd);
    std::string name = xm3Name(rnd);
    xm3Pets.push_back(xm3NewPet(g, std::move(name), r, 2, {}));
  }
  r->pendingObj.clear();
  r->pending = false;
}

void hear(xm3Room& r, double now, double dt) {
  if (auto an = r.an.lock()) an->GetFloatFrequencyData(r.spec);
  const double K = 16000.0 / 30, N = 1024, half = r.rate / 2;
  for (int J = 0; J < 32; J++) {
    // 32 bands spaced evenly in pitch from 30 Hz to 16 kHz, as bin numbers. At 48000 Hz band 0
    // starts at 1.28 and ends at 1.56, both bin 1; the max below still gives it one bin.
    double lo = half > 0 ? std::trunc(30 * std::pow(K, J / 32.0) / half * N) : 0;
    double hi = half > 0 ? std::floor(30 * std::pow(K, (J + 1) / 32.0) / half * N) : 0;
    lo = std::clamp(lo, 0.0, 4096.0), hi = std::clamp(hi, 0.0, 4096.0);
    const size_t l = size_t(lo), h = std::max(l + 1, size_t(hi));
    double peak = -140;
    for (size_t k = l; k < h && k < r.spec.size(); k++)
      if (r.spec[k] > peak) peak = r.spec[k];
    // Maps -90 dB to 0 and -30 dB to 1, so -60 dB is 0.5. A band jumps up at once and falls by at
    // most 2 per second.
    const double level = std::clamp((peak + 90) / 60, 0.0, 1.0);
    r.bands[size_t(J)] = std::max(level, r.bands[size_t(J)] - 2 * dt);
  }
  double s = 0;
  for (double b : r.bands) s += b;
  r.e = s / 32;
  r.avg += (r.e - r.avg) * 0.05;
  r.lvl += (r.e - r.lvl) * 0.1;
  r.beat = std::max(0.0, r.beat - 4 * dt);
  // A beat needs energy clearly above its slow average: with avg 0.2, more than 0.28. The 0.22 s
  // gap keeps one hit from counting twice.
  if (r.e > 1.2 * r.avg + 0.04 && now - r.beatT > 0.22) {
    r.beat = 1;
    r.beatT = now;
    if (xm3U() < 0.35 && r.snacks.size() < 6) {
      auto sn = std::make_shared<xm3Snack>();
      sn->x = 60 + xm3U() * (xm3W - 120);
      sn->y = -10;
      r.snacks.push_back(sn);
    }
  }
}

void snacksAndFx(xm3Room& r, double dt) {
  const double gy = xm3Ground();
  for (auto& s : r.snacks) {
    if (s->land) {
      s->t += dt;
    } else {
      s->vy += 300 * dt;
      s->y += s->vy * dt;
      // Landing starts the snack's age, so the 12 s limit below counts only time on the ground.
      if (s->y >= gy - 6) s->y = gy - 6, s->land = true;
    }
  }
  std::erase_if(r.snacks, [](const xm3SnackP& s) { return s->t >= 12 || s->gone; });
  for (auto& f : r.fx) f.t += dt;
  std::erase_if(r.fx, [](const xm3Fx& f) { return f.t >= 1.6; });
}

}  // namespace

void xm3Rooms1(double now, double dt) {
  for (size_t i = 0; i < xm3Rooms.size();) {
    // The copied pointer keeps the room alive through its removal; i moves on only when the room
    // stays.
    auto r = xm3Rooms[i];
    xm3Locate(*r);
    // A room never found whose device is already gone can never be found: it has no pets and
    // would wait for ever.
    if (!r->found && r->instW.expired()) {
      xm3Rooms.erase(xm3Rooms.begin() + long(i));
      continue;
    }
    if (r->track.expired() && r->found) {
      r->lost += dt;
      // The lost time adds up and is reset when the channel is found, so a track missing for a
      // moment keeps its pets.
      if (r->lost > 1.5) {
        dropRoom(r);
        xm3Rooms.erase(xm3Rooms.begin() + long(i));
        continue;
      }
    }
    i++;
  }
  xm3Has();
  std::stable_sort(xm3Rooms.begin(), xm3Rooms.end(), [](const xm3RoomP& a, const xm3RoomP& b) { return a->idx < b->idx; });
  for (auto& r : xm3Rooms)
    if (!r->track.expired() && !r->seeded) seed(r);
  for (auto& r : xm3Rooms) hear(*r, now, dt);
  for (auto& r : xm3Rooms) snacksAndFx(*r, dt);
}

void xm3Tick(double now) {
  // Several devices may paint in one frame; the first steps the world and the others, within 4 ms,
  // return here.
  if (!std::isfinite(now) || now - xm3Last < 0.004) return;
  // The first tick has no earlier time and steps by 0; after a pause the step is capped at 0.1 s
  // so nothing leaps.
  const double dt = xm3Last == 0 ? 0 : std::min(0.1, now - xm3Last);
  xm3Last = now;
  xm3Rooms1(now, dt);
  xm3Life(now, dt);
}

}  // namespace visual
