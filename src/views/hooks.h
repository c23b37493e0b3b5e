// What the song views call of the subsystems above or beside them: the shell's menus and key
// labels, the channel builder's menus and channel clipboard, groups, recording and automation,
// freezing, audio clips, video, MIDI mapping, the clip editor and the arranger.
//
// Each member is filled by its owner (the shell, in its wiring of the neighbours). An unset member
// is skipped: painting leaves its part out, a menu row whose action has no owner shows inactive,
// a query answers as if the subsystem had nothing to say. Tests fake the ones they need.
// Main thread only.
#pragma once
#include <any>
#include <functional>
#include <string>
#include <vector>

#include "song/song.h"
#include "song/transport.h"
#include "ui/ui.h"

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
  std::function<void(MRows, Act, double, double)> openMenu;  // at a window position
  std::function<void(const std::string&, MRows)> setSub;     // a named submenu's rows
  std::function<std::string(const std::string&)> keyLabel;   // of a command id
  std::function<bool()> lanes;                               // the header's lanes switch
  // The page's own record of the current view, read and written in place of `view`.
  std::function<std::string()> view;
  std::function<void(const std::string&)> viewSet;
  std::function<bool()> slotFocus, headFocus;  // the last press was on the slots, the headers
  std::function<void(bool, bool)> setFocus;     // moves the grid's keyboard target (slots, headers)
  std::function<bool()> modalOpen;
  std::function<void()> arrTouched;  // the arranger's last manual scroll time becomes now
  std::function<void(ui::El&)> gBind;  // mapping learn's press capture and zones on a canvas
  std::function<void(ui::Ctx&, const song::Clip&, const std::string&, double, double)> followMark;

  // ---- channels and groups ----
  std::function<void(int, double, double)> channelMenu, groupMenu;
  std::function<void(int)> copyChannel, pasteChannel, deleteChannel, shiftSelect, selectGroup;
  std::function<std::any()> chanBoard;  // the channel clipboard, kept and put back
  std::function<void(std::any)> chanBoardSet;
  std::function<void(ui::Ctx&)> drawGrpBand, hdrDragDraw;
  std::function<void(ui::Ctx&, int, double)> drawGrpHead, drawGrpFoot;
  std::function<void(ui::Ctx&, int, double, int)> drawGrpSlots;
  std::function<void(ui::Ctx&, double)> drawGrpRails;
  std::function<std::string(int, int)> hdrDragName;  // channels a..b
  std::function<void(int, int, double)> hdrDrop;     // moves channels a..b for a drop at x
  std::function<void(int, int)> hdrTap;              // a header drag of a..b released unmoved
  std::function<int(double)> bandAt;
  std::function<void(ui::Ev&, double)> bandDown;
  std::function<void(double)> bandDbl;
  std::function<bool(double)> bandScrubMove;  // true while a band scrub runs
  std::function<void()> bandScrubEnd;
  std::function<void(int, double)> grpFootDown;
  std::function<bool(int, int)> grpRow;
  std::function<void(int, int)> grpLaunchRow, grpUnfold;
  std::function<std::string(const std::string&)> plugShort;
  std::function<void(song::Track&)> sizeFrames;  // the channel's device frames at the scale

  // ---- browser ----
  std::function<double()> browserW;  // the browser pane's width while shown, else 0

  // ---- recording, automation, freeze ----
  std::function<std::string(song::Track&)> frzLabel;
  std::function<void(song::Track&)> freezeTrack, unfreezeTrack;
  std::function<void(int, int)> bounceClip;
  std::function<int(song::Track&, song::Lane&)> laneIdx;   // automation index of the lane
  std::function<bool(song::Track&, song::Lane&)> laneLive; // being written
  std::function<bool()> recOn;
  std::function<std::string(song::Track&, song::Lane&)> keyName;
  std::function<std::string(song::Lane&)> laneText;
  std::function<void(song::Track&, song::Lane&)> focusLane, laneResume, laneForget;
  std::function<void(const std::string&, song::Track&, double, double)> recNoteOn;
  std::function<void(const std::string&)> recNoteOff;

  // ---- audio clips, stems, MIDI ----
  std::function<double(const song::Clip&, double)> aPeak;
  std::function<std::string(const song::Clip&, const std::string&, double)> aHue;
  std::function<void(std::vector<ui::Drop>, int, int)> loadAudios;
  std::function<void(std::string, std::string, int, int)> loadAudio;
  std::function<MRows(int, int, song::PlacementP)> toMidiItems;
  std::function<bool()> stemBusy;
  std::function<void()> stemCancel;
  std::function<void(int, int, song::PlacementP)> splitStems;
  std::function<void(int, int)> exportMidiClip;

  // ---- video ----
  std::function<bool()> videoOn;

  // ---- clip editor and arranger ----
  std::function<void()> ceCenter;
  std::function<bool(ui::Ev&)> ceKey;
  std::function<bool(ui::Ev&, int, bool)> liveMove;  // the live commands (tuning, drum grid)
  // The tracker's octave, key base and typing velocity, which the typing keyboard plays with;
  // unset: the keyboard's own `kbd`.
  struct keysT {
    int oct = 4, keyBase = 0;
    double vel = 0.9;
  };
  std::function<keysT()> trkKeys;
  std::function<bool(const std::string&)> ceCommand;
  std::function<void(bool)> copyRange;
  std::function<void()> pasteRange;
  // The start of a duplicated block snapped up to the arranger's grid.
  std::function<double(double)> snapUp;
  std::function<std::string(double)> qLabel;
  std::function<void(int, song::PlacementP, double)> splitPlace;
  std::function<MRows(int, song::PlacementP)> xfItems;

  // ---- the arranger's neighbours ----
  // The scheduled steps the audio clock has reached, oldest first (the page's heard log); unset,
  // the song's heard bar stands for the heard step.
  std::function<const std::vector<song::visEntry>*()> stepLog;
  std::function<bool()> followOn;     // the page's follow switch (unset: on)
  std::function<double()> touchedAt;  // the arranger's last manual scroll, interface ms
  std::function<void(ui::Ctx&, int, double)> drawGrpArr;  // a folded group's merged column at x
  std::function<void(ui::Ctx&, int, double)> punchDraw;   // a bar row's punch mark, row top y
  // A block's crossfade mark in its rectangle.
  std::function<void(ui::Ctx&, int, const song::Placement&, double, double, double, double)> xfDraw;
  // The lane's current value 0..1 (unset: its points at the playhead).
  std::function<double(song::Track&, song::Lane&)> laneValue;
  // The video lane in the arranger: painting, a press, move and hover (true when taken), the
  // release (true when it moved something), its menu and the video window.
  std::function<void(ui::Ctx&)> drawVidLane;
  std::function<bool(ui::Ev&, double, double)> vidLaneDown, vidLaneMove, vidLaneHover;
  std::function<bool()> vidLaneUp;
  std::function<void(double, double)> vidMenu;
  std::function<void()> vidShow;
  // A song-lane point's menu (lane owner, lane, point index) at a window position.
  std::function<void(song::Track&, song::Lane&, int, double, double)> lanePtMenu;
  // The ruler menu's "tempo" row: adds or removes the tempo lane.
  std::function<void()> tempoAuto;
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

}  // namespace views
