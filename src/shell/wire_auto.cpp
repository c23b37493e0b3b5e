// The shell's wiring of automation: the frame's pass, the device menus' automation rows, the lane
// columns of the grid and the arranger, the lane under the notes, the song controls' menus and
// holds, and vanished keys.
#include <memory>

#include "base/jobs.h"
#include "chan/chan.h"
#include "devices/keys.h"
#include "edit/edit.h"
#include "audio/mixer.h"
#include "record/auto.h"
#include "record/expr.h"
#include "record/freeze.h"
#include "record/recording.h"
#include "shell/hooks.h"
#include "shell/menu.h"
#include "shell/page.h"
#include "shell/wire.h"
#include "screens/screens.h"
#include "song/arrange.h"
#include "song/bars.h"
#include "song/hooks.h"
#include "song/project.h"
#include "ui/ui.h"
#include "views/arr.h"
#include "views/geom.h"
#include "views/hooks.h"

namespace shell {

namespace {

void songAuto(const std::string& act) {
  if (song::songTrack) record::autoAct(*song::songTrack, *song::songDev(), act);
}

// A song lane's point menu: ramp, step or delete the point.
void pointMenu(song::Track& t, song::Lane& l, int pt, double x, double y) {
  if (l.fold || pt < 0 || size_t(pt) >= l.pts.size()) return;
  std::vector<MItem> rows;
  MItem& h = rows.emplace_back();
  h.label = "point";
  h.header = true;
  MItem& ramp = rows.emplace_back();
  ramp.label = "ramp to the next point";
  ramp.act = "ramp";
  ramp.right = l.pts[size_t(pt)].h ? "" : "on";
  MItem& step = rows.emplace_back();
  step.label = "step at the next point";
  step.act = "step";
  step.right = l.pts[size_t(pt)].h ? "on" : "";
  rows.emplace_back().sep = true;
  MItem& del = rows.emplace_back();
  del.label = "delete point";
  del.act = "del";
  // The lane is found again by owner, device and key when the choice comes: the list may move.
  std::weak_ptr<song::Track> wt = t.shared_from_this();
  const int d = l.d;
  const std::string k = l.k;
  const song::AutoPt at = l.pts[size_t(pt)];
  openMenu(std::move(rows), [wt, d, k, at](const std::string& a) {
    auto tp = wt.lock();
    song::Lane* L = tp ? record::laneOf(*tp, d, k) : nullptr;
    if (!L) return;
    for (size_t i = 0; i < L->pts.size(); i++) {
      song::AutoPt& p = L->pts[i];
      if (p.t != at.t || p.v != at.v) continue;
      if (a == "del") {
        L->pts.erase(L->pts.begin() + long(i));
        views::hoverPt = {};
      } else if (a == "ramp") {
        p.h = false;
      } else if (a == "step") {
        p.h = true;
      }
      base::changeMark = true;
      return;
    }
  }, x, y);
}

}  // namespace

void wireAuto() {
  // One pass a frame over the song device and every channel; the frame itself (modulation and
  // sends after it) is the shell's.
  song::hooks.autoRun = record::autoAll;
  devices::hooks.keyGone = record::keyGone;
  song::hooks.dropInstLanes = record::dropInstLanes;
  record::hooks.lanesOn = [] { ps.lanes = true; };
  record::hooks.laneAdded = views::revealLane;
  song::projHooks.clearOthers.add("automation", record::autoReset);
  song::projHooks.clipAuto = record::clipAutoJSON;
  // A channel's lanes and the song's lanes as the project saves them; lanes not resolved yet (a
  // channel still being built) are written back as they were read.
  song::projHooks.lanes = [](song::Track& t) {
    auto l = base::newList();
    if (t.lanes.empty()) {
      for (const auto& a : t.autoSpec)
        if (a) l->push_back(base::Value(a));
    } else {
      for (const auto& x : t.lanes) l->push_back(base::Value(song::laneSer(x, false)));
    }
    return base::Value(l);
  };
  song::projHooks.songAuto = [] {
    auto l = base::newList();
    if (song::songTrack)
      for (const auto& x : song::songTrack->lanes) l->push_back(base::Value(song::laneSer(x, true)));
    return base::Value(l);
  };
  // A project being read forgets the focused lane, the highlights and the clip state of the last.
  song::projHooks.songLoad = [](const base::Obj&) { record::autoReset(); };

  // The device menus' rows.
  chan::hooks.autoKeys = [](devices::Device& d) { return devices::autoKeys(d); };
  chan::hooks.autoItems = record::autoItems;
  chan::hooks.autoAct = record::autoAct;

  // The lane columns.
  views::hooks.laneLive = record::laneLive;
  views::hooks.laneText = [](song::Lane& l) { return record::laneText(l); };
  views::hooks.focusLane = record::focusLane;
  views::hooks.laneResume = record::laneResume;
  views::hooks.laneForget = record::laneForget;
  views::hooks.laneValue = [](song::Track&, song::Lane& l) { return l.shown; };
  views::hooks.lanePtMenu = pointMenu;
  views::hooks.tempoAuto = [] { songAuto("auto:tempo"); };
  views::hooks.copyRange = song::copyRange;
  views::hooks.pasteRange = song::pasteRange;

  // The lane under the notes and the tracker list the rack's automatable keys.
  edit::hooks.rackParams = [](song::Track& t) {
    std::vector<edit::laneMode> out;
    for (auto& p : record::rackParams(t)) out.push_back({"auto", p.d, p.k});
    return out;
  };

  // The channel strip's expression values as its keys report them (rest values without a strip).
  record::hooks.exprNow = [](song::Track& t, int i) {
    static const char* keys[4] = {"pitch bend", "mod wheel", "sustain", "pressure"};
    static const double rest[4] = {0.5, 0, 0, 0};
    if (i < 0 || i > 3) return 0.0;
    if (!t.masterDev) return rest[i];
    base::ObjP v = devices::curVals(*t.masterDev);
    if (!v->find(keys[i])) return rest[i];
    return devices::getK(*v, keys[i]);
  };

  // A focused lane flashes its device's frame.
  devices::hooks.drawFlash = [](ui::Ctx& c, devices::Device& d, double w, double h) {
    record::drawFlash(c, d.flashC, w, h, 8 * song::devScale, d.flashAt);
  };
  // The song controls: a press holds the song device until the window's release; their menu
  // offers the mappings and the key's automation.
  for (const char* k : {"tempo", "swing", "level"})
    actions.add(std::string("hold:") + k, "record", [] { song::songDev()->held = true; });
  hooks.songMenu = [](const std::string& key, double x, double y) {
    std::vector<MItem> rows(1);
    rows[0].label = "song";
    rows[0].header = true;
    if (hooks.mapItems)
      for (auto& r : hooks.mapItems(key)) rows.push_back(std::move(r));
    rows.emplace_back().sep = true;
    song::menuRow r = record::songRow(key);
    MItem& a = rows.emplace_back();
    a.label = r.label;
    a.act = r.act;
    openMenu(std::move(rows), [](const std::string& a) {
      if (hooks.mapAct && hooks.mapAct(a)) return;
      songAuto(a);
    }, x, y);
  };
  // Expression: nothing is recorded or captured under a modal dialog; a new project forgets the
  // clips that automated expression and the MPE keyboards.
  record::hooks.modalOpen = [] { return !screens::modalKind.empty(); };
  song::projHooks.clearOthers.add("expression", record::exprReset);

  // Freezing and bouncing: the menus, the panel, the painter's job work and the step scheduler's
  // frozen channels.
  views::hooks.freezeTrack = record::freezeTrack;
  views::hooks.unfreezeTrack = record::unfreezeTrack;
  views::hooks.bounceClip = record::bounceClip;
  views::hooks.frzLabel = [](song::Track& t) { return record::frzLabel(t); };
  audio::mixHooks.frzLabel = [](const song::Track& t) { return record::frzLabel(t); };
  song::projHooks.freeze = record::freezeTrack;
  song::projHooks.unfreeze = record::unfreezeTrack;
  song::hooks.frozenStep = record::frozenStep;
  song::hooks.frozenPanel = record::frozenPanel;
  hooks.runFreezeJobs = record::runFreezeJobs;
  song::projHooks.clearOthers.add("freeze", record::freezeReset);

}

}  // namespace shell
