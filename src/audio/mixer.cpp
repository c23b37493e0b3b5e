// The strip interface: every mixer strip addressed by kind and channel index, for the mixer view
// and the control surfaces; and the mixer's place among the song's hooks.
#include <cmath>
#include <cstdio>

#include "audio/mixer.h"
#include "base/settings.h"
#include "song/hooks.h"
#include "song/project.h"
#include "ui/timers.h"

namespace audio {

// Resolves a strip kind and channel index to the record behind it and reads or writes level, mute,
// solo and selection there. A "ch" strip goes through the channel's strip device, "grp" through
// the group of the channel at that index, and "master" through the song's one master level. Faders
// share one scale, where 0..1 maps to 66·v − 60 dB. Clearing a project collects the nodes to cut
// first, because the reset that follows at once forgets the mixer's tables.
MixHooks mixHooks;

namespace {

song::Track* chan(int ti) {
  if (ti < 0 || size_t(ti) >= song::tracks.size()) return nullptr;
  return song::tracks[size_t(ti)].get();
}

song::Group* groupOf(int ti) {
  song::Track* t = chan(ti);
  return t && t->grp ? t->grp.get() : nullptr;
}

devices::Inst* stripInst(int ti) {
  song::Track* t = chan(ti);
  return t && t->masterDev && t->masterDev->inst ? t->masterDev->inst.get() : nullptr;
}

// An index outside the song gives false, so callers may probe one step past either end of the
// channel list.
bool sameGroup(int a, int b) {
  song::Track* x = chan(a);
  song::Track* y = chan(b);
  return x && y && x->grp && x->grp == y->grp;
}

}  // namespace

// Walks outwards from ti while the neighbours share its group, so just the adjacent run is found:
// with channels 2, 3 and 4 grouped, ti 3 gives {2, 4}.
std::pair<int, int> grpRange(int ti) {
  int a = ti, b = ti;
  if (!groupOf(ti)) return {ti, ti};
  while (a > 0 && sameGroup(a - 1, ti)) a--;
  while (size_t(b + 1) < song::tracks.size() && sameGroup(b + 1, ti)) b++;
  return {a, b};
}

// A folded group yields one "grp" strip in place of its channels. An open one yields its channels,
// then "grp" carrying the index of its first channel: channels 2 and 3 give ch 2, ch 3, grp 2.
void mixWalk(const std::function<void(const std::string&, int)>& fn) {
  int n = int(song::tracks.size());
  for (int i = 0; i < n; i++) {
    song::Track* t = chan(i);
    if (!t) continue;
    if (t->grp && t->grp->fold) {
      if (grpRange(i).first == i) fn("grp", i);
      continue;
    }
    if (t->ret.empty()) fn("ch", i);
    if (t->grp && !sameGroup(i + 1, i)) fn("grp", grpRange(i).first);
  }
}

// Group and master ignore the key and return their level as a fader position: 0 dB is 60/66, about
// 0.909. A missing channel, device or parameter reads as 0.
double mixGet(const std::string& kind, int ti, const std::string& key) {
  if (kind == "grp") {
    song::Group* g = groupOf(ti);
    return g ? (60 + g->db) / 66 : 0;
  }
  if (kind == "master") {
    double l = base::masterLevel;
    // Written as a negation so that NaN is caught along with zero, before the logarithm.
    if (!(l > 0)) return 0;
    return ui::clampF((20 * std::log10(l) + 60) / 66, 0, 1);
  }
  // A strip's own values are read from its record, building nothing: surfaces read every
  // strip's level and pan on each tick.
  song::Track* t = chan(ti);
  if (t && t->masterDev)
    if (const stripT* s = stripOf(t->masterDev.get()))
      for (const auto& p : s->ps)
        if (p.Name == key) return p.V;
  devices::Inst* in = stripInst(ti);
  if (!in || !in->getParams) return 0;
  auto o = in->getParams();
  if (!o) return 0;
  const base::Value* v = o->find(key);
  auto n = v ? song::numOf(*v) : std::nullopt;
  return n ? *n : 0;
}

void mixSet(const std::string& kind, int ti, const std::string& key, double v) {
  // Not a number means no position on any control: nothing moves.
  if (std::isnan(v)) return;
  v = ui::clampF(v, 0, 1);
  double d = 66 * v - 60;
  if (kind == "grp") {
    song::Group* g = groupOf(ti);
    if (!g) return;
    // Group levels stop at −48 dB, which mixDbText shows as "-inf db": v = 0.1 gives −53.4 and is
    // stored as −48.
    g->db = ui::clampF(d, -48, 6);
    if (mixHooks.grpApply) mixHooks.grpApply(*g);
    return;
  }
  if (kind == "master") {
    // Position 0 must be tested apart, since the formula would leave a gain of 0.001. The cap
    // keeps positions above 60/66 at a gain of 1.
    song::setMaster(v == 0 ? 0 : std::min(1.0, std::pow(10.0, d / 20)));
    return;
  }
  song::Track* t = chan(ti);
  if (!t || !t->masterDev || !t->masterDev->inst || !t->masterDev->inst->setParams) return;
  t->masterDev->held = true;
  base::Obj o;
  o.Set(key, v);
  t->masterDev->inst->setParams(o);
}

std::string mixDbText(const std::string& kind, int ti) {
  if (kind == "grp") {
    song::Group* g = groupOf(ti);
    double db = g ? g->db : -48;
    if (db <= -48) return "-inf db";
    char b[32];
    std::snprintf(b, sizeof b, "%.1f db", db);
    return b;
  }
  if (kind == "master") {
    double l = base::masterLevel;
    return l > 0 ? masterDbText(20 * std::log10(l)) : "-inf db";
  }
  double v = mixGet("ch", ti, "volume");
  return masterDbText(v > 0 ? 66 * v - 60 : -INFINITY);
}

std::pair<bool, bool> mixMuted(const std::string& kind, int ti) {
  if (kind == "master") return {false, false};
  if (kind == "grp") {
    auto [a, b] = grpRange(ti);
    if (!groupOf(ti)) return {false, false};
    bool m = true, s = true;
    // The dereference relies on grpRange having met a live channel at each index of a real group.
    // One unmuted member makes the group count as unmuted.
    for (int i = a; i <= b; i++) m = m && chan(i)->mute, s = s && chan(i)->solo;
    return {m, s};
  }
  song::Track* t = chan(ti);
  return t ? std::pair{t->mute, t->solo} : std::pair{false, false};
}

bool mixSelected(const std::string& kind, int ti) {
  if (kind == "grp") {
    if (!groupOf(ti)) return false;
    auto [a, b] = grpRange(ti);
    return song::selTrack >= a && song::selTrack <= b;
  }
  if (kind == "master") return false;
  song::Track* t = chan(ti);
  if (!t) return false;
  if (mixHooks.chSelected) return mixHooks.chSelected(*t);
  return song::selTrack == ti || song::chanSel.count(t);
}

void mixSelect(const std::string& kind, int ti) {
  if (kind == "grp") {
    if (mixHooks.selectGroup) mixHooks.selectGroup(ti);
    return;
  }
  if (kind == "master" || !chan(ti)) return;
  song::chanSel.clear();
  if (mixHooks.selectTrack)
    mixHooks.selectTrack(ti);
  else
    song::selTrack = ti;
  song::focusChannel(ti);
}

void mixArm(const std::string& kind, int ti) {
  if (kind == "grp" || kind == "master") return;
  song::Track* t = chan(ti);
  if (!t) return;
  if (t->audio) {
    if (mixHooks.audRecToggle) mixHooks.audRecToggle(*t);
    return;
  }
  // An instrument channel has no separate arm flag here: arming it means selecting it.
  if (t->inst && !t->frozen && !t->freezing) {
    song::chanSel.clear();
    if (mixHooks.selectTrack)
      mixHooks.selectTrack(ti);
    else
      song::selTrack = ti;
  }
}

void mixMuteSolo(const std::string& kind, int ti, bool mute) {
  if (kind == "master") return;
  // Switching one flag on clears the other, so this function never leaves a channel both muted and
  // soloed by switching on. Switching off leaves the other flag as it was.
  auto flip = [mute](song::Track& t, bool on) {
    (mute ? t.mute : t.solo) = on;
    if (on) (mute ? t.solo : t.mute) = false;
  };
  if (kind == "grp") {
    if (!groupOf(ti)) return;
    auto [a, b] = grpRange(ti);
    // The whole group is examined before anything is written. Mutes of on, off, on become all on;
    // the next call turns them all off.
    bool all = true;
    for (int i = a; i <= b; i++) all = all && (mute ? chan(i)->mute : chan(i)->solo);
    for (int i = a; i <= b; i++) flip(*chan(i), !all);
  } else {
    song::Track* t = chan(ti);
    if (!t) return;
    flip(*t, !(mute ? t->mute : t->solo));
  }
  song::updateGains();
}

void registerMixer() {
  registerMaster();
  song::hooks.pdcSide = pdcSide;
  song::hooks.multiSet = multiSet;
  song::hooks.mkReturnDev = [](song::Track& t) { return mkReturnDev(t); };
  song::hooks.mkOutDev = [](song::Track& t) { return mkOutDev(t); };
  song::hooks.mkPhone = [](wa::Context& c) -> wa::NodeP { return mkPhone(c); };
  song::hooks.mkMeter = [](wa::Context& c, const wa::NodeP& comp) { buildMeter(c, comp); };
  pdcStart();
}

void mixReset() {
  mixDropTaps({});
  for (auto& s : pdcSides) {
    // The source channel may be gone already, hence the weak lock. Both ends of the delay are cut
    // before the list that holds it is cleared.
    if (auto r = s->ref.lock(); r && r->in) r->in->Disconnect(s->dl);
    s->dl->Disconnect();
  }
  pdcSides.clear();
  outReset();
  mixList.clear();
  mixPins.clear();
  mixHover = {};
  mixDrag.reset();
}

void mixClear() {
  std::vector<song::TrackP> all = song::tracks;
  for (auto& [id, t] : song::buried) all.push_back(t);
  // The channel's own gain is cut once its fade is over; what hangs behind it on the master bus
  // and the returns goes with it, or it would stay connected to the bus for good.
  std::vector<wa::NodeP> cut;
  for (auto& t : all) {
    if (!t) continue;
    if (t->pdc) cut.push_back(t->pdc->pdo);
    for (auto& g : t->send)
      if (g) cut.push_back(g);
  }
  // The lambda owns a copy of the node list, which keeps the nodes alive until the timer fires,
  // even after the song has dropped its channels.
  if (!cut.empty())
    ui::setTimeout([cut] {
      for (auto& n : cut)
        if (n) n->Disconnect();
    }, 100);
  mixReset();
}

}  // namespace audio
