// What the song views call of the subsystems above or beside them: the shell's menus and key
// labels, the channel builder's menus and channel clipboard, groups, recording and automation,
// freezing, audio clips, video, MIDI mapping, the clip editor and the arranger.
//
// Each member is filled by its owner (the shell, in its wiring of the neighbours). An unset member
// is skipped: painting leaves its part out, a menu row whose action has no owner shows inactive,
// a query answers as if the subsystem had nothing to say. Tests fake the ones they need.
// Main thread only.
#pragma once
#include "seam/seam.h"
#include <any>
#include <functional>
#include <string>
#include <vector>

#include "song/song.h"
#include "song/transport.h"
#include "ui/ui.h"

namespace song {
struct hdrDragT;
}

namespace views {

// A menu row as the shell's shared menu shows it.
struct MItem {
  std::string label, act, right;
  bool rightMono = false, two = false;
  std::string sub;
  bool header = false, sep = false, disabled = false;
  std::string swatch;
  std::function<void()> run;
};
using MRows = std::vector<MItem>;
using Act = std::function<void(const std::string&)>;

struct Hooks {
  // ---- the shell ----
  base::Seam<void(MRows, Act, double, double)> openMenu{"shell", "views.hooks.openMenu"};  // at a window position
  base::Seam<void(const std::string&, MRows)> setSub{"shell", "views.hooks.setSub"};     // a named submenu's rows
  base::Seam<std::string(const std::string&)> keyLabel{"shell", "views.hooks.keyLabel"};   // of a command id
  base::Seam<bool()> lanes{"shell", "views.hooks.lanes"};                               // the header's lanes switch
  // The page's own record of the current view, read and written in place of `view`.
  base::Seam<song::View()> view{"shell", "views.hooks.view"};
  base::Seam<void(song::View)> viewSet{"shell", "views.hooks.viewSet"};
  base::Seam<bool()> slotFocus{"shell", "views.hooks.slotFocus"}, headFocus{"shell", "views.hooks.headFocus"};  // the last press was on the slots, the headers
  base::Seam<void(bool, bool)> setFocus{"shell", "views.hooks.setFocus"};     // moves the grid's keyboard target (slots, headers)
  base::Seam<bool()> modalOpen{"shell", "views.hooks.modalOpen"};
  base::Seam<void()> arrTouched{"shell", "views.hooks.arrTouched"};  // the arranger's last manual scroll time becomes now
  base::Seam<void(ui::El&)> gBind{"midi", "views.hooks.gBind"};  // mapping learn's press capture and zones on a canvas
  base::Seam<void(ui::Ctx&, const song::Clip&, const std::string&, double, double)> followMark{"shell", "views.hooks.followMark"};

  // ---- channels and groups ----
  base::Seam<void(int, double, double)> channelMenu{"shell", "views.hooks.channelMenu"}, groupMenu{"shell", "views.hooks.groupMenu"};
  base::Seam<void(int)> copyChannel{"shell", "views.hooks.copyChannel"}, pasteChannel{"shell", "views.hooks.pasteChannel"}, deleteChannel{"shell", "views.hooks.deleteChannel"}, shiftSelect{"shell", "views.hooks.shiftSelect"}, selectGroup{"shell", "views.hooks.selectGroup"};
  base::Seam<std::any()> chanBoard{"shell", "views.hooks.chanBoard"};  // the channel clipboard, kept and put back
  base::Seam<void(std::any)> chanBoardSet{"shell", "views.hooks.chanBoardSet"};
  base::Seam<void(ui::Ctx&)> drawGrpBand{"shell", "views.hooks.drawGrpBand"};
  base::Seam<void(ui::Ctx&, int, double)> drawGrpHead{"shell", "views.hooks.drawGrpHead"}, drawGrpFoot{"shell", "views.hooks.drawGrpFoot"};
  base::Seam<void(ui::Ctx&, int, double, int)> drawGrpSlots{"shell", "views.hooks.drawGrpSlots"};
  base::Seam<void(ui::Ctx&, double)> drawGrpRails{"shell", "views.hooks.drawGrpRails"};
  base::Seam<std::string(int, int)> hdrDragName{"shell", "views.hooks.hdrDragName"};  // channels a..b
  base::Seam<void(int, int, double)> hdrDrop{"shell", "views.hooks.hdrDrop"};     // moves channels a..b for a drop at x
  base::Seam<void(int, int)> hdrTap{"shell", "views.hooks.hdrTap"};              // a header drag of a..b released unmoved
  base::Seam<int(double)> bandAt{"shell", "views.hooks.bandAt"};
  base::Seam<void(ui::Ev&, double)> bandDown{"shell", "views.hooks.bandDown"};
  base::Seam<void(double)> bandDbl{"shell", "views.hooks.bandDbl"};
  base::Seam<bool(double)> bandScrubMove{"shell", "views.hooks.bandScrubMove"};  // true while a band scrub runs
  base::Seam<void()> bandScrubEnd{"shell", "views.hooks.bandScrubEnd"};
  base::Seam<void(int, double)> grpFootDown{"shell", "views.hooks.grpFootDown"};
  base::Seam<bool(int, int)> grpRow{"shell", "views.hooks.grpRow"};
  base::Seam<void(int, int)> grpLaunchRow{"shell", "views.hooks.grpLaunchRow"}, grpUnfold{"shell", "views.hooks.grpUnfold"};
  base::Seam<std::string(const std::string&)> plugShort{"plugins", "views.hooks.plugShort"};
  base::Seam<void(song::Track&)> sizeFrames{"shell", "views.hooks.sizeFrames"};  // the channel's device frames at the scale

  // ---- the mixer ----
  base::Seam<void(int)> mixReveal{"audio", "views.hooks.mixReveal"};  // channel i's strip into the mixer's view

  // ---- browser ----
  base::Seam<double()> browserW{"shell", "views.hooks.browserW"};  // the browser pane's width while shown, else 0

  // ---- recording, automation, freeze ----
  base::Seam<std::string(song::Track&)> frzLabel{"record", "views.hooks.frzLabel"};
  base::Seam<void(song::Track&)> freezeTrack{"record", "views.hooks.freezeTrack"}, unfreezeTrack{"record", "views.hooks.unfreezeTrack"};
  base::Seam<void(int, int)> bounceClip{"record", "views.hooks.bounceClip"};
  base::Seam<bool(song::Track&, song::Lane&)> laneLive{"record", "views.hooks.laneLive"}; // being written
  base::Seam<bool()> recOn{"record", "views.hooks.recOn"};
  base::Seam<std::string(song::Lane&)> laneText{"record", "views.hooks.laneText"};
  base::Seam<void(song::Track&, song::Lane&)> focusLane{"record", "views.hooks.focusLane"}, laneResume{"record", "views.hooks.laneResume"}, laneForget{"record", "views.hooks.laneForget"};
  // A typed note's press and release; at: the key event's platform time (monotonic ns, 0: none).
  base::Seam<void(const std::string&, song::Track&, double, double, int64_t)> recNoteOn{"record", "views.hooks.recNoteOn"};
  base::Seam<void(const std::string&, int64_t)> recNoteOff{"record", "views.hooks.recNoteOff"};

  // ---- audio clips, stems, MIDI ----
  base::Seam<double(const song::Clip&, double)> aPeak{"audioedit", "views.hooks.aPeak"};
  base::Seam<std::string(const song::Clip&, const std::string&, double)> aHue{"audioedit", "views.hooks.aHue"};
  base::Seam<void(std::vector<ui::Drop>, int, int)> loadAudios{"shell", "views.hooks.loadAudios"};
  base::Seam<void(std::string, std::string, int, int)> loadAudio{"shell", "views.hooks.loadAudio"};
  base::Seam<MRows(int, int, song::PlacementP)> toMidiItems{"audioedit", "views.hooks.toMidiItems"};
  base::Seam<bool()> stemBusy{"audioedit", "views.hooks.stemBusy"};
  base::Seam<void()> stemCancel{"audioedit", "views.hooks.stemCancel"};
  base::Seam<void(int, int, song::PlacementP)> splitStems{"audioedit", "views.hooks.splitStems"};
  base::Seam<void(int, int)> exportMidiClip{"midi", "views.hooks.exportMidiClip"};

  // ---- video ----
  base::Seam<bool()> videoOn{"video", "views.hooks.videoOn"};

  // ---- clip editor and arranger ----
  base::Seam<void()> ceCenter{"shell", "views.hooks.ceCenter"};
  base::Seam<bool(ui::Ev&)> ceKey{"shell", "views.hooks.ceKey"};
  base::Seam<bool(ui::Ev&, int, bool)> liveMove{"shell", "views.hooks.liveMove"};  // the live commands (tuning, drum grid)
  // The tracker's octave, key base and typing velocity, which the typing keyboard plays with;
  // unset: the keyboard's own `kbd`.
  struct keysT {
    int oct = 4, keyBase = 0;
    double vel = 0.9;
  };
  base::Seam<keysT()> trkKeys{"shell", "views.hooks.trkKeys"};
  base::Seam<bool(const std::string&)> ceCommand{"shell", "views.hooks.ceCommand"};
  base::Seam<void(bool)> copyRange{"record", "views.hooks.copyRange"};
  base::Seam<void()> pasteRange{"record", "views.hooks.pasteRange"};
  // The start of a duplicated block snapped up to the arranger's grid.
  base::Seam<std::string(double)> qLabel{"song", "views.hooks.qLabel"};
  base::Seam<void(int, song::PlacementP, double)> splitPlace{"song", "views.hooks.splitPlace"};
  base::Seam<MRows(int, song::PlacementP)> xfItems{"audioedit", "views.hooks.xfItems"};

  // ---- the arranger's neighbours ----
  // The scheduled steps the audio clock has reached, oldest first (the page's heard log); unset,
  // the song's heard bar stands for the heard step.
  base::Seam<const std::vector<song::visEntry>*()> stepLog{"shell", "views.hooks.stepLog"};
  base::Seam<bool()> followOn{"shell", "views.hooks.followOn"};     // the page's follow switch (unset: on)
  base::Seam<double()> touchedAt{"shell", "views.hooks.touchedAt"};  // the arranger's last manual scroll, interface ms
  base::Seam<void(ui::Ctx&, int, double)> drawGrpArr{"shell", "views.hooks.drawGrpArr"};  // a folded group's merged column at x
  base::Seam<void(ui::Ctx&, int, double)> punchDraw{"record", "views.hooks.punchDraw"};   // a bar row's punch mark, row top y
  // A block's crossfade mark in its rectangle.
  base::Seam<void(ui::Ctx&, int, const song::Placement&, double, double, double, double)> xfDraw{"audioedit", "views.hooks.xfDraw"};
  // The lane's current value 0..1 (unset: its points at the playhead).
  base::Seam<double(song::Track&, song::Lane&)> laneValue{"record", "views.hooks.laneValue"};
  // The video lane in the arranger: painting, a press, move and hover (true when taken), the
  // release (true when it moved something), its menu and the video window.
  base::Seam<void(ui::Ctx&)> drawVidLane{"video", "views.hooks.drawVidLane"};
  base::Seam<bool(ui::Ev&, double, double)> vidLaneDown{"video", "views.hooks.vidLaneDown"}, vidLaneMove{"video", "views.hooks.vidLaneMove"}, vidLaneHover{"video", "views.hooks.vidLaneHover"};
  base::Seam<bool()> vidLaneUp{"video", "views.hooks.vidLaneUp"};
  base::Seam<void(double, double)> vidMenu{"video", "views.hooks.vidMenu"};
  base::Seam<void()> vidShow{"video", "views.hooks.vidShow"};
  // A song-lane point's menu (lane owner, lane, point index) at a window position.
  base::Seam<void(song::Track&, song::Lane&, int, double, double)> lanePtMenu{"record", "views.hooks.lanePtMenu"};
  // The ruler menu's "tempo" row: adds or removes the tempo lane.
  base::Seam<void()> tempoAuto{"record", "views.hooks.tempoAuto"};
};
extern Hooks hooks;

// The arranger block whose clip menu is being built; `ti` -1 when none.
struct arrCtxT {
  int ti = -1;
  song::PlacementP p;
  int row = 0;
  double q = 0;
};
extern arrCtxT arrCtx;

// The project is cleared: every gesture of the grid and the arranger ends, the clip menu's block
// and the typing keyboard's held keys are forgotten (cleared.cpp).
void projectCleared();

// A lane's position in its device's automation keys (its colour slot) and its key's display name
// (focus.cpp). Song lanes have no device: slot 0 and the key itself.
int laneIdx(song::Track& t, song::Lane& l);
std::string laneKeyName(song::Track& t, song::Lane& l);
// The song's scroll requests, the rack's scroll listener and shadows, and the window's keys for the
// typing keyboard: the seams of the song this library fills.
void focusChannel(int i);
// Brings a lane just added into the grid's (and so the arranger's) view.
void revealLane(const song::Track& t, const song::Lane& l);
void rackShade(song::Track& t);
void install();
// A header drag as the group model sees it: the band's own record when the drag of these channels
// began on a band, else a drag of channels a..b from a's header; and its drop marker.
song::hdrDragT groupDrag(int a, int b, double x);
void hdrDragDraw(ui::Ctx& c);

}  // namespace views
