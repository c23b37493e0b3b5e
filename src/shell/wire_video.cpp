// The shell's wiring of the video: the window's building and placing, the wanted time per
// painted frame from the heard step, the File menu's rows, the arranger's lane and menu, the
// project entry, the undo entry, the change signature and clearing.
#include "media/video_player.h"
#include "shell/hooks.h"
#include "shell/menu.h"
#include "shell/page.h"
#include "shell/painter.h"
#include "shell/safe.h"
#include "shell/shell.h"
#include "song/project.h"
#include "song/song.h"
#include "song/transport.h"
#include "video/video.h"
#include "views/hooks.h"

namespace shell {

void wireVideo() {
  video::init();
  video::hooks.openMenu = [](std::vector<video::vRow> rows, std::function<void(const std::string&)> act, double x, double y) {
    openMenu(itemsOf(rows), std::move(act), x, y);
  };
  video::hooks.wake = [] { wake(); };

  hooks.vidBuild = [] { video::vidBuild(pg.app); };
  hooks.vidDockCut = video::vidDockCut;
  hooks.vidPlace = video::vidPlace;
  hooks.vidFrameTick = [] {
    // The step on screen: the delayed display step once one is due, else the heard one.
    video::visStep s;
    if (showValid) {
      s = {true, showNow.time, showNow.step, showNow.arrBar};
    } else if (song::heardHas) {
      s = {true, song::heardCur.time, song::heardCur.step, song::heardCur.arrBar};
    }
    double lat = 0;
    if (song::ac && hooks.outLatency && song::ac->SampleRate > 0) lat = hooks.outLatency() / song::ac->SampleRate;
    video::vidFrameTick(s, song::acNow(), lat);
  };
  hooks.vidFileItems = [] { return itemsOf(video::vidFileItems()); };

  views::hooks.videoOn = [] { return bool(video::vid); };
  views::hooks.drawVidLane = video::drawVidLane;
  views::hooks.vidLaneDown = video::vidLaneDown;
  views::hooks.vidLaneMove = video::vidLaneMove;
  views::hooks.vidLaneHover = video::vidLaneHover;
  views::hooks.vidLaneUp = video::vidLaneUp;
  views::hooks.vidMenu = video::vidMenu;
  views::hooks.vidShow = [] { video::win.shown = true; };

  song::projHooks.video = video::vidSave;
  song::projHooks.vidLoad = [](const base::Obj& o) { video::vidLoad(&o); };
  song::projHooks.vidSnap = video::vidSnap;
  song::projHooks.vidRestore = video::vidRestore;
  song::projHooks.clearOthers.add("video", [] {
    video::vidClose();
    video::winReset();
    video::scrubQ = -1;
    video::vidPosQ = 0;
  });
  safeHooks.vidSig = video::vidSig;
}

// At quit, once the loop has ended: the video's tasks are told to stop and waited for (a decode
// in progress finishes first), so none still works on a file while the program takes itself
// apart. True when every task ended within the wait.
bool quitVideo() {
  video::vidClose();
  return media::vidWaitTasks(2000);
}

}  // namespace shell
