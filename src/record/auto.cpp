// Automation playback, touch, takeover and touch recording; lanes from the device menus.
#include "record/auto.h"

#include <algorithm>
#include <cmath>

#include "base/jobs.h"
#include "devices/keys.h"
#include "record/expr.h"
#include "record/recording.h"
#include "song/bars.h"
#include "song/channels.h"
#include "song/hooks.h"
#include "song/transport.h"
#include "song/userval.h"
#include "ui/kit.h"
#include "ui/timers.h"
#include "ui/ui.h"

namespace record {

autoStateT au;

namespace {

constexpr double TouchMs = 350;

bool songSide(const song::Track& t) { return song::songTrack && &t == song::songTrack.get(); }

// The value automation holds for a key: clip automation first, the lane while playing.
std::pair<bool, double> heldValue(song::Track& t, int d, const std::string& k, bool playing, double c) {
  auto cv = clipVal(t, d, k);
  if (cv.first) return cv;
  if (!playing) return {false, 0};
  song::Lane* L = laneOf(t, d, k);
  if (L && !L->over && song::hasPts(L->pts)) return {true, song::valAt(L->pts, c)};
  return {false, 0};
}

// The clip a channel plays now and the position in it, in quarters.
std::pair<song::ClipP, double> playingClip(size_t i, song::Track& t) {
  if (!song::isPlaying || i >= song::heardSrc.size() || !song::heardSrc[i]) return {nullptr, 0};
  const song::srcInfo& s = *song::heardSrc[i];
  if (s.slot < 0 || size_t(s.slot) >= t.slots.size() || !t.slots[size_t(s.slot)]) return {nullptr, 0};
  song::ClipP c = t.slots[size_t(s.slot)];
  double part = std::clamp((song::acNow() - song::heardTime) * song::safeBpm() / 60, 0.0, 0.25);
  double q = c->q > 0 ? c->q : 4;
  double b = std::fmod(s.cpos + part, q);
  if (b < 0) b += q;
  return {c, b};
}

// The values a pass writes to its device, kept between passes so that steady passes do not
// allocate.
std::vector<std::pair<std::string, double>>& writes() {
  static std::vector<std::pair<std::string, double>> w;
  return w;
}

// Writes what a pass moved: the plain and bool keys in one settings object, which the device
// applies once; a "p.N" key each in its own, as `setK` writes it.
void writeMoved(devices::Device& d, const std::vector<std::pair<std::string, double>>& kx) {
  if (kx.size() == 1) return devices::setK(d, kx[0].first, kx[0].second);
  if (!d.inst || !d.inst->setParams) return;
  base::Obj o;
  for (const auto& [k, x] : kx) {
    if (k.size() >= 2 && k[0] == 'p' && k[1] == '.') continue;
    auto st = d.ps.find(k);
    if (st != d.ps.end() && st->second.isBool)
      o.kv.push_back({k, base::Value(x >= 0.5)});
    else
      o.kv.push_back({k, base::Value(devices::rawK(&d, k, x))});
  }
  if (!o.kv.empty()) d.inst->setParams(o);
  for (const auto& [k, x] : kx)
    if (k.size() >= 2 && k[0] == 'p' && k[1] == '.') devices::setK(d, k, x);
}

// Whether automation can hold any key of the device at index di now: a lane of the device while
// the song plays, or clip automation playing on the channel. Most devices have neither, and their
// pass then costs no look-up per key.
bool mayHold(const song::Track& t, int di, bool playing) {
  if (auto it = au.ca.find(&t); it != au.ca.end() && it->second.list) return true;
  // A lane holds its key only while the song plays.
  if (!playing) return false;
  for (const auto& l : t.lanes)
    if (l.d == di) return true;
  return false;
}

// Whether a full pass may leave its device unread this frame. Reading builds every value the
// device has (a whole settings object, some devices' patterns with it) for each of the selected
// channel's devices on every frame, which a page moving only a panel paid at the screen rate to
// find nothing changed. With the song stopped nothing is held or written, and a read only notices
// what changed: on a frame that nothing touched, nothing but a plug-in's own window or a device's
// timer can have changed a value, and the read on every eighth frame notices that a few frames
// later, as a change the user made. The skipped frame counts as read (`d.seen`), so that the next
// read compares with the last; a device not read on the frame before, a key still touched or being
// recorded, and a held device are read at once.
bool mayRest(const devices::Device& d, bool playing, int64_t seen, double now) {
  constexpr int64_t readEvery = 8;
  if (!au.spare || playing || d.held || seen != au.frames - 1 || au.frames % readEvery == 0) return false;
  for (const auto& [k, P] : d.ps)
    if (P.active || now - P.touch < TouchMs) return false;
  return true;
}

}  // namespace

bool isExprKey(const std::string& k) {
  return k == "pitch bend" || k == "mod wheel" || k == "sustain" || k == "pressure";
}

devices::Device* laneDev(song::Track& t, const song::Lane& l) {
  if (songSide(t)) return song::songDev().get();
  const auto& ds = song::devsOf(t);
  if (l.d < 0 || size_t(l.d) >= ds.size()) return nullptr;
  return ds[size_t(l.d)].get();
}

int devIdx(song::Track& t, const devices::Device& d) {
  if (songSide(t)) return &d == song::songDev().get() ? -1 : -2;
  const auto& ds = song::devsOf(t);
  for (size_t i = 0; i < ds.size(); i++)
    if (ds[i].get() == &d) return int(i);
  return -2;
}

song::Lane* laneOf(song::Track& t, int d, const std::string& k) {
  for (auto& l : t.lanes)
    if (l.d == d && l.k == k) return &l;
  return nullptr;
}

song::Track* laneOwner(const song::Lane& l) {
  auto holds = [&](song::Track& t) {
    return !t.lanes.empty() && &l >= t.lanes.data() && &l < t.lanes.data() + t.lanes.size();
  };
  if (song::songTrack && holds(*song::songTrack)) return song::songTrack.get();
  for (auto& t : song::tracks)
    if (t && holds(*t)) return t.get();
  return nullptr;
}

std::pair<bool, double> clipVal(const song::Track& t, int d, const std::string& k) {
  auto it = au.ca.find(&t);
  if (it == au.ca.end() || !it->second.list) return {false, 0};
  for (const auto& a : *it->second.list)
    if (a.d == d && a.k == k && song::hasPts(a.pts)) return {true, song::valAt(a.pts, it->second.beat)};
  return {false, 0};
}

void writeAuto(devices::keyState& P, song::Lane& L, bool force, bool changing, double c, double v) {
  if (!P.hasRecT || c < P.recT) {
    P.recT = c;
    P.hasRecT = true;
    P.lastW = -1;
  }
  const double from = P.recT;
  std::erase_if(L.pts, [&](const song::AutoPt& p) { return p.t > from && p.t <= c; });
  if (force || (changing && c - P.lastW >= 1.0 / 32) || (!changing && c - P.lastW >= 1.0 / 8)) {
    L.pts.push_back({c, v, false});
    song::sortPts(L.pts);
    P.lastW = c;
  }
  P.recT = c;
}

void autoRun(song::Track& t, devices::Device& d, bool full, bool playing, double c, double now) {
  const auto& keys = devices::autoKeys(d);
  if (keys.empty()) return;
  const int di = devIdx(t, d);
  if (di == -2) return;
  if (!full) {
    // Another channel's device: only what automation holds, pushed when it changed. Touching
    // (and taking a lane over) is the selected channel's; here a value the user sets stays until
    // automation moves on.
    if (!mayHold(t, di, playing)) return;
    // What moved goes to the device in one write, which it applies once.
    std::vector<std::pair<std::string, double>>& moved = writes();
    base::ObjP vals;
    for (const auto& k : keys) {
      auto [has, r] = heldValue(t, di, k, playing, c);
      if (!has) continue;
      devices::keyState& P = d.ps[k];
      if (!P.hasApplied || r != P.applied) {
        // What the user set stays the song's value while automation moves the key.
        if (!song::userValue(d, k)) {
          if (!vals) vals = devices::curVals(d);
          song::userKeep(d, k, devices::getKD(d, *vals, k));
        }
        moved.push_back({k, r});
        P.applied = r;
        P.hasApplied = true;
        if (song::Lane* L = laneOf(t, di, k)) L->shown = r;
      }
    }
    if (!moved.empty()) writeMoved(d, moved);
    moved.clear();
    return;
  }
  const int64_t s = d.seen;
  d.seen = int(au.frames);
  if (mayRest(d, playing, s, now)) return;
  const bool armed = playing && !song::recMode.empty();
  const bool stripDev = !songSide(t) && t.masterDev && t.masterDev.get() == &d;
  base::ObjP vals = devices::curVals(d);
  // Keys are copied: adding a lane may rebuild nothing, but a write may change the key revision.
  const std::vector<std::string> ks = keys;
  std::vector<std::pair<std::string, double>>& moved = writes();
  for (const auto& k : ks) {
    auto pit = d.ps.find(k);
    if (pit == d.ps.end()) continue;
    devices::keyState& P = pit->second;
    double kd = devices::getKD(d, *vals, k);
    const bool changed = s == au.frames - 1 && P.hasLast && kd != P.last;
    song::Lane* L = laneOf(t, di, k);
    if (changed) {
      P.touch = now;
      song::userForget(d, k);
      if (armed && !(stripDev && isExprKey(k))) {
        if (!L) L = &addLane(t, d, k, {});
        P.active = true;
        L->over = false;
      } else if (playing && L && song::hasPts(L->pts)) {
        L->over = true;
      }
    }
    const bool touching = d.held || now - P.touch < TouchMs;
    if (P.active) {
      if (armed && touching && L) {
        writeAuto(P, *L, false, changed, c, kd);
      } else {
        if (playing && L) writeAuto(P, *L, true, false, c, kd);
        P.active = false;
        P.hasRecT = false;
      }
    }
    bool has = false;
    double r = 0;
    if (!P.active && !touching) std::tie(has, r) = heldValue(t, di, k, playing, c);
    if (has) {
      if (r != kd && (!P.hasApplied || r != P.applied)) {
        song::userKeep(d, k, kd);
        moved.push_back({k, r});
      }
      P.applied = r;
      P.hasApplied = true;
    } else {
      P.hasApplied = false;
    }
    if (L) L->shown = kd;
    P.last = kd;
    P.hasLast = true;
  }
  if (moved.empty()) return;
  // The values automation moved are read back once, after one write: what the device holds then
  // is what the next pass compares with, so a key the write moved is not taken for the user's.
  writeMoved(d, moved);
  moved.clear();
  vals = devices::curVals(d);
  for (const auto& k : ks) {
    auto pit = d.ps.find(k);
    if (pit == d.ps.end()) continue;
    const double kd = devices::getKD(d, *vals, k);
    pit->second.last = kd;
    if (song::Lane* L = laneOf(t, di, k)) L->shown = kd;
  }
}

void autoAll(bool playing, double c, double now) {
  au.frames++;
  au.lastT = now;
  if (song::songTrack) autoRun(*song::songTrack, *song::songDev(), true, playing, c, now);
  for (size_t i = 0; i < song::tracks.size(); i++) {
    song::TrackP tp = song::tracks[i];
    if (!tp) continue;
    song::Track& t = *tp;
    auto [clip, beat] = playingClip(i, t);
    // An automated clip that stopped leaves the channel's expression at rest.
    exprClipSwitch(t, clip);
    if (clip && !clip->autos.empty())
      au.ca[&t] = {&clip->autos, beat};
    else
      au.ca.erase(&t);
    // A pass may replace a plug-in's key set, never the chain; each device is held while its
    // pass runs, and the list is read again for the next one.
    for (size_t k = 0; k < song::devsOf(t).size(); k++) {
      devices::DeviceP d = song::devsOf(t)[k];
      if (d && d->inst && d->inst->getParams) autoRun(t, *d, int(i) == song::selTrack, playing, c, now);
    }
  }
  // The clip automation state points into clips: it lives for the frame only.
  for (auto it = au.ca.begin(); it != au.ca.end();) {
    bool live = false;
    for (auto& t : song::tracks) live = live || t.get() == it->first;
    it = live ? std::next(it) : au.ca.erase(it);
  }
}

song::Lane& addLane(song::Track& t, devices::Device& d, const std::string& k, std::vector<song::AutoPt> pts) {
  base::ObjP vals = devices::curVals(d);
  devices::autoKeys(d);
  if (hooks.lanesOn) hooks.lanesOn();
  song::Lane l;
  l.d = devIdx(t, d);
  if (l.d == -2) l.d = -1;
  l.k = k;
  l.pts = std::move(pts);
  l.w = 112;
  l.shown = devices::getKD(d, *vals, k);
  t.lanes.push_back(std::move(l));
  return t.lanes.back();
}

std::string laneText(const song::Lane& l) {
  song::Track* t = laneOwner(l);
  devices::Device* d = t ? laneDev(*t, l) : nullptr;
  const double v = std::isfinite(l.shown) ? l.shown : 0;
  if (t && songSide(*t) && l.k == "tempo") return std::to_string(int64_t(std::floor(v * 140 + 60 + 0.5)));
  if (d) {
    if (auto st = devices::stepOf(d->code, l.k)) {
      double x = st->lo + (st->hi - st->lo) * v;
      return std::to_string(int64_t(std::round(x)));
    }
    auto it = d->ps.find(l.k);
    if (it != d->ps.end() && it->second.isBool) return v >= 0.5 ? "on" : "off";
  }
  return std::to_string(int64_t(std::floor(v * 100 + 0.5))) + "%";
}

std::vector<song::menuRow> autoItems(devices::Device& d) {
  std::vector<song::menuRow> rows;
  song::Track* t = nullptr;
  if (&d == song::songDev().get()) {
    t = song::songTrack.get();
  } else {
    for (auto& x : song::tracks) {
      if (!x || t) continue;
      for (auto& y : song::devsOf(*x))
        if (y.get() == &d) t = x.get();
    }
  }
  const std::vector<std::string> keys = devices::autoKeys(d);
  for (const auto& k : keys) {
    const bool has = t && laneOf(*t, devIdx(*t, d), k);
    song::menuRow r;
    r.label = (has ? "remove automation: " : "automate ") + devices::keyName(d, k);
    r.act = "auto:" + k;
    rows.push_back(std::move(r));
  }
  return rows;
}

void autoAct(song::Track& t, devices::Device& d, const std::string& action) {
  if (action.size() < 5) return;
  const std::string k = action.substr(5);
  const int di = devIdx(t, d);
  if (di == -2) return;
  if (song::Lane* L = laneOf(t, di, k)) {
    laneForget(t, *L);
    t.lanes.erase(t.lanes.begin() + (L - t.lanes.data()));
    base::changeMark = true;
    return;
  }
  const auto& keys = devices::autoKeys(d);
  if (std::find(keys.begin(), keys.end(), k) == keys.end()) return;
  base::ObjP vals = devices::curVals(d);
  song::Lane& L = addLane(t, d, k, {{0, devices::getKD(d, *vals, k), false}});
  base::changeMark = true;
  if (song::hooks.setView) song::hooks.setView(song::View::arr);
  // Mended: a lane beside a channel at the right of the view was added out of sight.
  if (hooks.laneAdded) hooks.laneAdded(t, L);
}

void focusLane(song::Track& t, song::Lane& l) {
  au.focusT = &t;
  au.focusD = l.d;
  au.focusK = l.k;
  devices::Device* d = laneDev(t, l);
  if (!d) return;
  devices::autoKeys(*d);
  auto it = d->ps.find(l.k);
  const int slot = it != d->ps.end() ? it->second.i % 4 : 0;
  const std::string colour = ui::pal[size_t(std::max(0, slot))];
  const double now = ui::now();
  if (songSide(t)) {
    au.flash[l.k] = {now, colour};
    return;
  }
  int ti = -1;
  for (size_t i = 0; i < song::tracks.size(); i++)
    if (song::tracks[i].get() == &t) ti = int(i);
  if (ti < 0) return;
  song::selectTrack(ti);
  if (!(t.masterDev && t.masterDev.get() == d)) {
    std::weak_ptr<song::Track> wt = t.shared_from_this();
    devices::DeviceP dp;
    for (auto& x : song::devsOf(t))
      if (x.get() == d) dp = x;
    std::weak_ptr<devices::Device> wd = dp;
    ui::raf([wt, wd] {
      ui::raf([wt, wd] {
        auto tt = wt.lock();
        auto dd = wd.lock();
        if (tt && dd && song::hooks.focusDev) song::hooks.focusDev(*tt, *dd);
      });
    });
  }
  d->flashAt = now;
  d->flashC = colour;
}

void laneResume(song::Track& t, song::Lane& l) {
  l.over = false;
  if (devices::Device* d = laneDev(t, l)) {
    auto it = d->ps.find(l.k);
    if (it != d->ps.end()) it->second.hasApplied = false;
  }
}

void laneForget(song::Track& t, song::Lane& l) {
  if (devices::Device* d = laneDev(t, l)) {
    song::userForget(*d, l.k);
    auto it = d->ps.find(l.k);
    if (it != d->ps.end()) {
      it->second.active = false;
      it->second.hasRecT = false;
      it->second.hasApplied = false;
    }
  }
  if (au.focusT == &t && au.focusD == l.d && au.focusK == l.k) {
    au.focusT = nullptr;
    au.focusK.clear();
  }
}

bool laneLive(song::Track& t, song::Lane& l) {
  devices::Device* d = laneDev(t, l);
  if (!d) return false;
  auto it = d->ps.find(l.k);
  return it != d->ps.end() && it->second.active;
}

void keyGone(devices::Device& d, const std::string& k) {
  auto drop = [&](song::Track& t) {
    int di = devIdx(t, d);
    if (di == -2) return false;
    song::Lane* L = laneOf(t, di, k);
    if (!L) return false;
    t.lanes.erase(t.lanes.begin() + (L - t.lanes.data()));
    return true;
  };
  if (song::songTrack && drop(*song::songTrack)) return;
  for (auto& t : song::tracks)
    if (t && drop(*t)) return;
}

void dropInstLanes(song::Track& t) {
  if (!t.instDev) return;
  const int at = devIdx(t, *t.instDev);
  if (at < 0) return;
  // The other entries keep their places: the caller moves them with their devices once the new
  // source stands in the chain.
  std::erase_if(t.lanes, [&](song::Lane& l) {
    if (l.d != at) return false;
    laneForget(t, l);
    return true;
  });
  for (auto& c : t.slots)
    if (c) std::erase_if(c->autos, [at](const song::ClipAuto& a) { return a.d == at; });
}

std::vector<rackParam> rackParams(song::Track& t) {
  std::vector<rackParam> out;
  for (const auto& d : song::devsOf(t)) {
    if (!d || !d->inst || !d->inst->getParams) continue;
    for (const auto& k : devices::autoKeys(*d)) out.push_back({d, k});
  }
  return out;
}

song::menuRow songRow(const std::string& key) {
  devices::autoKeys(*song::songDev());
  song::menuRow r;
  const bool has = song::songTrack && laneOf(*song::songTrack, -1, key);
  r.label = (has ? "remove automation: " : "automate ") + key;
  r.act = "auto:" + key;
  return r;
}

void autoReset() {
  // The song device lives for the run; its keys' touch and recording state go with the project.
  devices::Device& sd = *song::songDev();
  sd.ps.clear();
  sd.keysOK = false;
  sd.held = false;
  au.ca.clear();
  au.flash.clear();
  au.focusT = nullptr;
  au.focusK.clear();
}

std::vector<std::pair<double, double>> sawPts(double from, double to, double period, double v0, double v1) {
  std::vector<std::pair<double, double>> out;
  if (!(period > 0) || !std::isfinite(from) || !std::isfinite(to)) return out;
  for (double s = from; s < to; s += period) {
    out.push_back({s, v0});
    out.push_back({std::min(to, s + period), v1});
    if (out.size() > 1 << 20) break;
  }
  return out;
}

}  // namespace record
