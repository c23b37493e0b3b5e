// The life of the open project: clearing it, replacing it, and the file-name base.
#include <cctype>

#include "base/settings.h"
#include "devices/devices.h"
#include "song/arrange.h"
#include "song/hooks.h"
#include "song/channels.h"
#include "song/project.h"
#include "song/transport.h"
#include "ui/timers.h"

namespace song {

void scrapTrack(Track& t) {
  auto it = buried.find(t.id);
  if (it == buried.end() || it->second.get() != &t) bury(t);
  // Burial's own disconnect waits for a channel that is still buried; a scrapped one leaves the
  // buried set at once, so it is cut off here once its fade is over.
  wa::GainP g = t.gain;
  if (g) ui::setTimeout([g] { g->Disconnect(); }, 100);
  for (auto& d : std::vector<devices::DeviceP>(devsOf(t)))
    if (d) disposeDev(d);
  // The meter leaves the audio thread's always-run list with its channel.
  dropMeter(t);
}

void clearProject() {
  if (isPlaying) stop();
  setRec("");
  startBar = 0;
  posText = "1.1.1";
  projHooks.clearOthers();
  std::vector<TrackP> all = tracks;
  for (auto& [id, t] : buried) all.push_back(t);
  for (auto& t : all) scrapTrack(*t);
  buried.clear();
  tracks.clear();
  places.clear();
  if (songTrack) songTrack->lanes.clear();
  chanSel.clear();
  selPlace = {};
  selTrack = 0;
  selSlot = 0;
  nilSrc();
  audStore.clear();
  entries.clear();
  wavCache.clear();
  gridRows = 16;
  loopA = 0;
  loopB = Bars - 1;
  rangeClip.clear();
  swing = 0.2;
  launchQ = "1b";
  base::setMaster(0.7);
  projRec = nullptr;
  projPath.clear();
  loadedVer = {};
  loaded = {};
  projNamed = false;
  releaseClaim();
  histReset();
  if (projHooks.cleared) projHooks.cleared();
}

void replaceProject(const std::string& what) {
  clearProject();
  loadProject(what);
  if (!projRec) loadProject("#new");
  nilSrc();
  for (auto& t : tracks) buildTrack(*t);
  if (projHooks.loadAuto) projHooks.loadAuto();
  for (auto& t : tracks) {
    t->mute = t->loadMute;
    t->solo = t->loadSolo;
  }
  updateGains();
  for (auto& t : tracks)
    if (t->wantFreeze) {
      t->wantFreeze = false;
      if (projHooks.freeze) projHooks.freeze(*t);
    }
  relayout();
  if (loaded.hasMaster) base::setMaster(loaded.master);
  projInit();
  projHooks.toTopLeft();
  histStart();
  if (projHooks.wake) projHooks.wake();
}

std::string fileBase() {
  std::string out;
  bool gap = false;
  const std::string& n = projectName;
  size_t a = n.find_first_not_of(" \t\r\n\f\v");
  size_t b = n.find_last_not_of(" \t\r\n\f\v");
  if (a == std::string::npos) return "project";
  for (size_t i = a; i <= b; i++) {
    unsigned char c = static_cast<unsigned char>(n[i]);
    if (std::isspace(c)) {
      gap = true;
      continue;
    }
    if (!((c < 128 && std::isalnum(c)) || c == '_' || c == '-')) continue;
    if (gap && !out.empty()) out += '-';
    gap = false;
    out += char(c);
  }
  return out.empty() ? "project" : out;
}

}  // namespace song
