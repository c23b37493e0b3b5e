// Channel operations: inserting, adding, copying, pasting and deleting channels, the deep copy of
// a clip, the channel menu, selecting a channel and the channel meters.
#include <algorithm>
#include <cmath>

#include "base/jobs.h"
#include "base/toast.h"
#include "devices/devices.h"
#include "song/channels.h"
#include "song/follow.h"
#include "song/hooks.h"
#include "song/project.h"
#include "song/transport.h"
#include "ui/timers.h"
#include "ui/ui.h"

namespace song {

chanStateT chanSt;

namespace {

bool inRange(int i) { return i >= 0 && i < int(tracks.size()); }

}  // namespace

int firstClip(const Track& t) {
  for (size_t i = 0; i < t.slots.size(); i++)
    if (t.slots[i]) return int(i);
  return -1;
}

bool hasOuts(const Track& t) {
  if (t.id <= 0) return false;
  for (auto& x : tracks)
    if (x && x->dev == "out" && x->outSrc == t.id) return true;
  return false;
}

bool canFreeze(const Track& t) { return t.inst && !t.audio && !hasOuts(t) && t.dev != "ru-1"; }

std::string slotLetter(int s) {
  if (s < 0) return "";
  // Bijective base 26: a..z, aa..az, ba.., so every row has a name made of letters.
  std::string out;
  for (int n = s + 1; n > 0; n = (n - 1) / 26) out.insert(out.begin(), char('a' + (n - 1) % 26));
  return out;
}

void dropMeter(Track& t) {
  if (!ac || !t.meter) return;
  ac->Drop(&t);
  ac->ForgetOwner(&t);
  t.meter = nullptr;
}

void readMeters() {
  for (auto& t : tracks) {
    auto an = std::dynamic_pointer_cast<wa::AnalyserNode>(t->meter);
    if (!an) continue;
    t->td.resize(size_t(an->FftSize()));
    an->GetFloatTimeDomainData(t->td);
    float p = 0;
    for (float s : t->td) p = std::max(p, std::abs(s));
    t->level = std::max(double(p), 0.9 * t->level);
  }
}

void insertTrack(const TrackP& t, int i, Row r) {
  if (!t) return;
  i = std::clamp(i, 0, int(tracks.size()));
  // A return channel stands outside every group, after the group it would have landed in: inside
  // one its sound passed the group's bus (the group's level and mute on every send) and its column
  // folded away with the group. Mended: a return added from a group's channel joined the group.
  if (!t->ret.empty() || t->dev == "return") {
    t->grp = nullptr;
    while (i > 0 && i < int(tracks.size()) && tracks[size_t(i - 1)]->grp &&
           tracks[size_t(i - 1)]->grp == tracks[size_t(i)]->grp)
      i++;
  }
  buildTrack(*t);
  tracks.insert(tracks.begin() + i, t);
  if (places.size() + 1 < tracks.size()) places.resize(tracks.size() - 1);
  places.insert(places.begin() + i, std::move(r));
  int n = int(tracks.size());
  if (i > 0 && i < n - 1 && tracks[size_t(i - 1)]->grp && tracks[size_t(i - 1)]->grp == tracks[size_t(i + 1)]->grp)
    t->grp = tracks[size_t(i - 1)]->grp;
  chanSel.clear();
  nilSrc();
  selPlace = {};
  selTrack = i;
  selSlot = firstClip(*t);
  relayout();
  if (t->upper) t->upper->SetScroll(t->upper->SX, 0);
  ui::setTimeout([i] { focusChannel(i); }, 0);
  base::changeMark = true;
}

void addChannel(int i, bool audio) {
  auto t = std::make_shared<Track>();
  if (audio) {
    t->name = freeName("audio");
    t->dev = "audio";
  } else {
    t->name = freeName("channel");
  }
  insertTrack(t, i, {});
}

ClipP copyClip(const ClipP& c) {
  if (!c) return nullptr;
  auto k = std::make_shared<Clip>(*c);
  // Notes and automation points are values, so the member-wise copy already owns them; the
  // edit record, the follow action (which the clip dialog edits in place) and the take lists are
  // shared pointers and get copies of their own.
  if (c->a) k->a = std::make_shared<AudioEdit>(*c->a);
  if (c->fa) k->fa = std::make_shared<followT>(*c->fa);
  if (c->tk) k->tk = std::make_shared<takeSet>(*c->tk);
  return k;
}

void copyChannel(int i) {
  if (!inRange(i)) return;
  Track& t = *tracks[size_t(i)];
  boardT b;
  b.name = t.name;
  b.dev = t.dev;
  b.preset = t.preset;
  b.color = t.color;
  for (auto& d : t.fx)
    if (d) b.fx.push_back(d->code);
  for (auto& c : t.slots) b.slots.push_back(copyClip(c));
  if (size_t(i) < places.size())
    for (auto& p : places[size_t(i)])
      if (p) b.places.push_back(std::make_shared<Placement>(*p));
  b.io = base::newObj();
  if (t.audio) {
    if (!t.inCh.empty() && t.inCh != "1") b.io->Set("input", base::Value(t.inCh));
    if (!t.mon.empty() && t.mon != "off") b.io->Set("monitor", base::Value(t.mon));
  }
  chanBoard = std::move(b);
}

void pasteChannel(int i) {
  if (!chanBoard) return;
  const boardT& b = *chanBoard;
  auto t = std::make_shared<Track>();
  t->dev = b.dev;
  if (t->dev == "return") {
    bool a = false, bb = false;
    for (auto& x : tracks) {
      a = a || x->ret == "a";
      bb = bb || x->ret == "b";
    }
    if (a && bb) {
      base::notice("there are 2 return channels already");
      return;
    }
    t->ret = a ? "b" : "a";
  }
  t->name = freeName(b.name);
  t->preset = b.preset;
  t->color = b.color;
  // Every effect comes back in its place, each at its default settings: a chain with two echoes
  // keeps both.
  for (auto& code : b.fx) t->fxSpecs.push_back(fxSpec{code, nullptr, nullptr, ""});
  if (b.io) {
    auto [in, okIn] = b.io->Str("input");
    auto [mon, okMon] = b.io->Str("monitor");
    t->inCh = okIn ? in : "";
    t->mon = okMon ? mon : "";
  }
  for (auto& c : b.slots) t->slots.push_back(copyClip(c));
  Row r;
  for (auto& p : b.places)
    if (p) r.push_back(std::make_shared<Placement>(*p));
  insertTrack(t, i, std::move(r));
}

void deleteChannel(int i) {
  if (tracks.size() < 2 || !inRange(i)) return;
  TrackP t = tracks[size_t(i)];
  bury(*t);
  tracks.erase(tracks.begin() + i);
  if (size_t(i) < places.size()) places.erase(places.begin() + i);
  nilSrc();
  if (selPlace.ti == i)
    selPlace = {};
  else if (selPlace.ti > i)
    selPlace.ti--;
  int s = selTrack;
  if (i < selTrack) s--;
  s = std::clamp(s, 0, int(tracks.size()) - 1);
  selTrack = s;
  selSlot = firstClip(*tracks[size_t(s)]);
  updateGains();
  relayout();
  if (hooks.dropOuts) hooks.dropOuts(*t);
  base::changeMark = true;
}

std::vector<menuRow> channelRows(int i) {
  std::vector<menuRow> rows;
  if (!inRange(i)) return rows;
  const Track& t = *tracks[size_t(i)];
  bool one = tracks.size() < 2;
  bool multi = chSelected(i);
  std::string n = std::to_string(chanSel.size());
  rows.push_back({t.name, "", "", true});
  rows.push_back({"cut channel", "cut", "", false, false, one});
  rows.push_back({"copy channel", "copy"});
  rows.push_back({"paste channel", "paste", "", false, false, !chanBoard});
  rows.push_back({"", "", "", false, true});
  rows.push_back({"rename channel", "ren"});
  rows.push_back({"add channel", "", "addch"});
  rows.push_back({multi ? "color " + n + " channels" : "color", "", "color"});
  std::string frz = t.freezing ? "cancel freeze" : t.frozen ? "unfreeze channel" : "freeze channel";
  rows.push_back({frz, "frz", "", false, false, !canFreeze(t)});
  if (t.inst && t.inst->multi && t.inst->multi->names.size() > 1)
    rows.push_back({hasOuts(t) ? "remove multi out" : "multi out", "multi"});
  rows.push_back({"", "", "", false, true});
  for (auto& r : chanGrpItems(i)) rows.push_back(r);
  rows.push_back({"", "", "", false, true});
  rows.push_back({"delete channel", "del", "", false, false, one});
  return rows;
}

void channelAct(int i, const std::string& act) {
  if (!inRange(i)) return;
  Track& t = *tracks[size_t(i)];
  if (act == "cut") {
    copyChannel(i);
    deleteChannel(i);
  } else if (act == "copy") {
    copyChannel(i);
  } else if (act == "paste") {
    pasteChannel(i + 1);
  } else if (act == "del") {
    deleteChannel(i);
  } else if (act == "ren") {
    if (hooks.startRename) hooks.startRename(i);
  } else if (act == "frz") {
    if (!t.frozen && !t.freezing) {
      if (canFreeze(t) && hooks.freezeTrack) hooks.freezeTrack(t);
    } else if (hooks.unfreezeTrack) {
      hooks.unfreezeTrack(t);
    }
  } else if (act == "multi") {
    if (hooks.multiSet) hooks.multiSet(t, !hasOuts(t));
  } else if (act == "gnext") {
    groupNext(i);
  } else if (act == "gsel") {
    groupSelected();
  } else if (act == "gleave") {
    leaveGroup(i);
  }
}

void channelMenu(int i, double x, double y) {
  if (!inRange(i)) return;
  menuChannel = i;
  if (hooks.channelColorSubs) hooks.channelColorSubs(i);
  auto rows = channelRows(i);
  // The menu acts on the channel itself: after moves its index may have changed.
  std::weak_ptr<Track> w = tracks[size_t(i)];
  if (hooks.openRows)
    hooks.openRows(rows, x, y, [w](const std::string& act) {
      auto t = w.lock();
      int k = t ? indexOf(t.get()) : -1;
      if (k >= 0) channelAct(k, act);
    });
}

void selectTrack(int i) {
  if (!inRange(i)) return;
  if (i != selTrack) {
    selTrack = i;
    selSlot = firstClip(*tracks[size_t(i)]);
  }
  for (size_t k = 0; k < tracks.size(); k++)
    if (tracks[k]->chain) tracks[k]->chain->Hidden = int(k) != i;
  std::weak_ptr<Track> w = tracks[size_t(i)];
  ui::raf([w] {
    auto t = w.lock();
    if (!t) return;
    for (auto& d : devsOf(*t))
      if (d && d->inst && d->inst->resize) d->inst->resize();
  });
}

}  // namespace song
