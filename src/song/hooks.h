// The services of other subsystems that the song model and transport call.
//
// Each is set by its owner when it starts (recording and automation, MIDI, the audio clip player,
// delay compensation sync, menus, the views). An unset hook is skipped,
// and the song behaves as if that subsystem had nothing to do: no metronome, no MIDI clock, no
// audio clips, no follow actions. Main thread only, like everything they are called from.
#pragma once
#include "seam/seam.h"
#include <functional>
#include <string>
#include <vector>

#include "song/channels.h"
#include "song/song.h"

namespace ui {
struct Ev;
}

namespace song {

// The play plan of an audio clip: the buffer that sounds (`src`, at its sample rate `rate`), the
// beats of the clip [m, e) its audio spans, the seconds into the buffer that sound at beat m, the
// buffer seconds per beat at the tempo the plan was made for, whether the clip follows the tempo
// map (fitted and warped clips), what plays ("raw", a stretch key or a warp render's base) and the
// stretch factor of a stretched buffer (else 0).
struct aPlanT {
  wa::BufferP src;
  double rate = 0, m = 0, e = 0, t0 = 0, sspb = 0;
  bool fit = false;
  std::string key;
  double sf = 0;
};

// The plan of the clip's own audio (reversed when reverse is in effect) at the transposed or
// fitted rate: what every clip plays until a stretch or warp render of it is ready. False
// without audio. Main thread.
bool aPlanRaw(Clip& c, aPlanT& p);
// The clip's plan through `hooks.aPlanOf`, or `aPlanRaw` while nothing fills it.
bool aPlan(Clip& c, aPlanT& p);
// The block of the same channel that starts exactly where this one ends (ends where it starts),
// within 1e-6 quarter, whose slot holds a clip; the first such in the row; null for none.
PlacementP xfNext(int row, const Placement& p);
PlacementP xfPrev(int row, const Placement& p);

struct Hooks {
  // ---- recording, automation and freeze ----
  // One automation frame (the painter once a painted frame, the transport tick after 80 ms without
  // one, the export pump every 16 virtual ms): the automation of every channel, one modulation
  // pass, then the send levels; it sets `lastAutoFrame`.
  base::Seam<void()> autoFrame{"shell", "song.hooks.autoFrame"};
  // The automation pass of the frame over the song lanes and every channel (playing, position in
  // bars, interface ms); unset: nothing is automated.
  base::Seam<void(bool, double, double)> autoRun{"record", "song.hooks.autoRun"};
  // Schedules count-in clicks before the first step time; returns their length in seconds.
  base::Seam<double(double)> countIn{"record", "song.hooks.countIn"};
  base::Seam<void(double)> audRecStep{"record", "song.hooks.audRecStep"}, metroStep{"record", "song.hooks.metroStep"};
  base::Seam<void()> recGrowStep{"record", "song.hooks.recGrowStep"}, metroStop{"record", "song.hooks.metroStop"}, audRecEnd{"record", "song.hooks.audRecEnd"}, recEnd{"record", "song.hooks.recEnd"};
  // The launched clip's position in quarters for arrangement recording.
  base::Seam<double(Track&, const Clip&)> recPhase{"record", "song.hooks.recPhase"};
  base::Seam<bool(int, Track&, const Clip&)> recPhaseHeld{"record", "song.hooks.recPhaseHeld"};
  // A channel is buried: the freeze renders still queued for it are dropped.
  base::Seam<void(Track&)> freezeJobsDrop{"record", "song.hooks.freezeJobsDrop"};
  base::Seam<void(Track&)> exprStop{"midi", "song.hooks.exprStop"};
  // (sustain lane, note end, clip length) -> where the pedal lifts.
  base::Seam<double(const ClipAuto&, double, double)> exprSusEnd{"midi", "song.hooks.exprSusEnd"};
  base::Seam<void(Track&, int, const srcT*, double)> frozenStep{"record", "song.hooks.frozenStep"};
  // The fourth expression value of the channel strip (channel pressure), 0 without one.
  base::Seam<double(Track&)> press{"midi", "song.hooks.press"};
  // Sends the channel strip's non-rest expression values to a new instrument.
  base::Seam<void(Track&)> exprResend{"midi", "song.hooks.exprResend"};
  // Song position in bars while playing (or pinned during offline renders).
  base::Seam<bool(double&)> songPos{"shell", "song.hooks.songPos"};

  // ---- MIDI ----
  base::Seam<void(double)> clockStep{"midi", "song.hooks.clockStep"};
  base::Seam<void()> moStop{"midi", "song.hooks.moStop"};
  // The instrument wrapped by the channel strip's MIDI-out tee, or the instrument itself.
  base::Seam<devices::InstP(Track&)> moTee{"midi", "song.hooks.moTee"};
  // A channel leaves the live graph (deleted): the notes its tee sent are ended at the port.
  base::Seam<void(Track&)> moTeeOff{"midi", "song.hooks.moTeeOff"};
  // A tempo set while the incoming MIDI clock leads: the tempo to return to when it stops.
  base::Seam<void(double)> clockRestore{"midi", "song.hooks.clockRestore"};

  // ---- audio clips ----
  base::Seam<void(Track&, const srcT*, double)> audioStep{"song", "song.hooks.audioStep"};
  base::Seam<void(Track&, double)> stopAudio{"song", "song.hooks.stopAudio"};
  // The play plan of an audio clip at the current tempo; false when it has no source audio. The
  // audio join counts an unset plan as audio still being prepared.
  base::Seam<bool(Clip&, aPlanT&)> aPlanOf{"audioedit", "song.hooks.aPlanOf"};
  // The clip's fade gain at a beat of it, given the sounding range (unset: no fades).
  base::Seam<double(Clip&, double, double, double)> fadeGain{"audioedit", "song.hooks.fadeGain"};
  // Whether the stretched rendering at the current tempo is ready (unset: nothing to stretch).
  base::Seam<bool(Clip&)> stretchReady{"audioedit", "song.hooks.stretchReady"};
  // Whether the warped rendering exists (unset: not yet), and starting to prepare it.
  base::Seam<bool(Clip&)> warpReady{"audioedit", "song.hooks.warpReady"};
  base::Seam<void(Clip&)> warpWarm{"audioedit", "song.hooks.warpWarm"};

  // ---- mixer and routing ----
  // Feeds the source channel's `in` into the node through compensation; returns the undo.
  base::Seam<std::function<void()>(Track&, devices::Device&, Track&, wa::NodeP)> pdcSide{"audio", "song.hooks.pdcSide"};
  base::Seam<void(Track&, bool)> multiSet{"audio", "song.hooks.multiSet"};
  // The master bus's phone-speaker check node, and the master meter's taps on the compressor;
  // called once while the master bus is built.
  base::Seam<wa::NodeP(wa::Context&)> mkPhone{"audio", "song.hooks.mkPhone"};
  base::Seam<void(wa::Context&, const wa::NodeP&)> mkMeter{"audio", "song.hooks.mkMeter"};

  // ---- first devices made by other parts: instrument picker, audio channel device, return
  // device, multi-output device ----
  base::Seam<devices::DeviceP(Track&)> mkPicker{"chan", "song.hooks.mkPicker"}, mkAudioDev{"chan", "song.hooks.mkAudioDev"}, mkReturnDev{"audio", "song.hooks.mkReturnDev"}, mkOutDev{"audio", "song.hooks.mkOutDev"};
  // The first channel of a project media entry decoded as WAV; false when there is none.
  base::Seam<bool(const std::string&, std::vector<float>&, double&)> sampleFor{"shell", "song.hooks.sampleFor"};

  // ---- views and menus ----
  // The page's device area, parent of every channel's rack.
  base::Seam<ui::ElP()> devArea{"shell", "song.hooks.devArea"};
  base::Seam<void(const std::vector<std::string>&, double, double, std::function<void(int)>)> openMenu{"shell", "song.hooks.openMenu"};
  // The channel's device rack changed.
  base::Seam<void(Track&)> renderChain{"chan", "song.hooks.renderChain"};
  // Scroll requests of the rack and the grid.
  base::Seam<void(Track&, devices::Device&)> focusDev{"chan", "song.hooks.focusDev"};
  base::Seam<void(int)> focusChannel{"views", "song.hooks.focusChannel"};
  // The grid header's left and top in interface units (the origin of the group band's rename).
  base::Seam<std::pair<double, double>()> gridHeadAt{"views", "song.hooks.gridHeadAt"};
  // The arranger shows a bar (locator jumps).
  base::Seam<void(int)> arrShowBar{"shell", "song.hooks.arrShowBar"};

  // ---- channel operations, audio clips and groups ----
  // Opens a menu of rows at x, y; the chosen row's action goes to the callback.
  base::Seam<void(const std::vector<menuRow>&, double, double, std::function<void(const std::string&)>)> openRows{"shell", "song.hooks.openRows"};
  // Fills the channel menu's colour sub-menu for the channel index.
  base::Seam<void(int)> channelColorSubs{"shell", "song.hooks.channelColorSubs"};
  // Opens the rename field over a channel's grid header, or over a group's band (x, y, width,
  // text, commit).
  base::Seam<void(int)> startRename{"shell", "song.hooks.startRename"};
  base::Seam<void(const std::string&, double, double, double, std::function<void(bool, const std::string&)>)> showRename{"shell", "song.hooks.showRename"};
  // Deletes the multi-output channels taking their sound from the channel.
  base::Seam<void(Track&)> dropOuts{"shell", "song.hooks.dropOuts"};
  // The view switch ("arr", "clip", "mix").
  base::Seam<void(View)> setView{"shell", "song.hooks.setView"};
  // The width of a channel's automation lane columns in the grid, and the fixed left margin of the
  // grid's columns (36 plus the video lane and the song's lanes).
  base::Seam<double(const Track&)> lanesW{"shell", "song.hooks.lanesW"};
  base::Seam<double()> gridLeft{"shell", "song.hooks.gridLeft"};
  // The panel a frozen channel shows in its rack.
  base::Seam<ui::ElP(Track&)> frozenPanel{"record", "song.hooks.frozenPanel"};
  // The rack's context menu (a press anywhere on the channel's `chain`).
  base::Seam<void(Track&, ui::Ev&)> rackMenu{"chan", "song.hooks.rackMenu"};
  // The rack's scroll listener and over-painter of its `upper` element.
  base::Seam<void(Track&)> rackShade{"chan", "song.hooks.rackShade"};
  // The effect chain bar of a channel, made when it is built.
  base::Seam<void(Track&)> mkFxBar{"chan", "song.hooks.mkFxBar"};
  // Freezing: the state text, start, and stop (which also cancels a freeze in progress).
  base::Seam<void(Track&)> freezeTrack{"shell", "song.hooks.freezeTrack"}, unfreezeTrack{"shell", "song.hooks.unfreezeTrack"};
  // The background-analysis progress: a job of a weight and byte count, and a finished one.
  base::Seam<void(double, double)> anaAdd{"audioedit", "song.hooks.anaAdd"};
  base::Seam<void()> anaDone{"audioedit", "song.hooks.anaDone"};
  // The spectral colours of a decoded buffer, computed on the loading task that calls it as the
  // file's registered work units; and the name of the file that task is loading (any thread).
  base::Seam<void(const wa::BufferP&, double)> waveColors{"audioedit", "song.hooks.waveColors"};
  base::Seam<void(const std::string&)> anaFile{"audioedit", "song.hooks.anaFile"};
  // Stretch preparation of a clip (audio clip editing).
  base::Seam<void(Clip&)> stretchWarm{"audioedit", "song.hooks.stretchWarm"};
  // The tempo follower of a playing clip (the tempo map).
  base::Seam<void(Track&, double)> fitFollow{"audioedit", "song.hooks.fitFollow"};
  // Removes the channel's lanes and clip automation that belong to its instrument.
  base::Seam<void(Track&)> dropInstLanes{"record", "song.hooks.dropInstLanes"};
  // Whether an audio recording runs into the channel.
  base::Seam<bool(const Track&)> recordingInto{"record", "song.hooks.recordingInto"};
  // The window's key press and release for the grid and the typing keyboard.
  base::Seam<void(ui::Ev&)> dawKeyDown{"shell", "song.hooks.dawKeyDown"}, dawKeyUp{"shell", "song.hooks.dawKeyUp"};
  // The device column and grid pane sizes for the window (`layout`).
  base::Seam<void()> layout{"shell", "song.hooks.layout"};
};

extern Hooks hooks;

}  // namespace song
