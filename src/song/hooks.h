// The services of other subsystems that the song model and transport call.
//
// Each is set by its owner when it starts (recording and automation, MIDI, the audio clip player,
// delay compensation sync, menus, the views). An unset hook is skipped,
// and the song behaves as if that subsystem had nothing to do: no metronome, no MIDI clock, no
// audio clips, no follow actions. Main thread only, like everything they are called from.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "song/channels.h"
#include "song/song.h"

namespace ui {
struct Ev;
}

namespace song {

// How an audio clip sounds, for rendering it outside the player: the source audio, its rate, the
// beat range [m, e) of the clip that sounds, the source time in seconds at m, and the source
// seconds per beat.
struct aPlanT {
  wa::BufferP src;
  double rate = 0, m = 0, e = 0, t0 = 0, sspb = 0;
};

struct Hooks {
  // ---- recording, automation and freeze ----
  std::function<void()> autoFrame;
  // Schedules count-in clicks before the first step time; returns their length in seconds.
  std::function<double(double)> countIn;
  std::function<void(double)> audRecStep, metroStep;
  std::function<void()> recGrowStep, metroStop, audRecEnd, recEnd;
  // The launched clip's position in quarters for arrangement recording.
  std::function<double(Track&, const Clip&)> recPhase;
  std::function<bool(int, Track&, const Clip&)> recPhaseHeld;
  std::function<void(Track&)> exprStop;
  // (sustain lane, note end, clip length) -> where the pedal lifts.
  std::function<double(const ClipAuto&, double, double)> exprSusEnd;
  std::function<void(Track&, int, const srcT*, double)> frozenStep;
  // The fourth expression value of the channel strip (channel pressure), 0 without one.
  std::function<double(Track&)> press;
  // Sends the channel strip's non-rest expression values to a new instrument.
  std::function<void(Track&)> exprResend;
  // Song position in bars while playing (or pinned during offline renders).
  std::function<bool(double&)> songPos;

  // ---- MIDI ----
  std::function<void(double)> clockStep;
  std::function<void()> moStop;
  // The instrument wrapped by the channel strip's MIDI-out tee, or the instrument itself.
  std::function<devices::InstP(Track&)> moTee;
  // A tempo set while the incoming MIDI clock leads: the tempo to return to when it stops.
  std::function<void(double)> clockRestore;

  // ---- audio clips ----
  std::function<void(Track&, const srcT*, double)> audioStep;
  std::function<void(Track&, double)> stopAudio;
  // The play plan of an audio clip at the current tempo; false when it has no source audio. The
  // audio join counts an unset plan as audio still being prepared.
  std::function<bool(Clip&, aPlanT&)> aPlanOf;
  // The clip's fade gain at a beat of it, given the sounding range (unset: no fades).
  std::function<double(Clip&, double, double, double)> fadeGain;
  // Whether the stretched rendering at the current tempo is ready (unset: nothing to stretch).
  std::function<bool(Clip&)> stretchReady;
  // Whether the warped rendering exists (unset: not yet), and starting to prepare it.
  std::function<bool(Clip&)> warpReady;
  std::function<void(Clip&)> warpWarm;

  // ---- mixer and routing ----
  // Feeds the source channel's `in` into the node through compensation; returns the undo.
  std::function<std::function<void()>(Track&, devices::Device&, Track&, wa::NodeP)> pdcSide;
  std::function<void(Track&, bool)> multiSet;
  // The master bus's phone-speaker check node, and the master meter's taps on the compressor;
  // called once while the master bus is built.
  std::function<wa::NodeP(wa::Context&)> mkPhone;
  std::function<void(wa::Context&, const wa::NodeP&)> mkMeter;

  // ---- first devices made by other parts: instrument picker, audio channel device, return
  // device, multi-output device ----
  std::function<devices::DeviceP(Track&)> mkPicker, mkAudioDev, mkReturnDev, mkOutDev;
  // The first channel of a project media entry decoded as WAV; false when there is none.
  std::function<bool(const std::string&, std::vector<float>&, double&)> sampleFor;

  // ---- views and menus ----
  // The page's device area, parent of every channel's rack.
  std::function<ui::ElP()> devArea;
  std::function<void(const std::vector<std::string>&, double, double, std::function<void(int)>)>
      openMenu;
  // The channel's device rack changed.
  std::function<void(Track&)> renderChain;
  // Scroll requests of the rack and the grid.
  std::function<void(Track&, devices::Device&)> focusDev;
  std::function<void(int)> focusChannel;
  // The arranger shows a bar (locator jumps).
  std::function<void(int)> arrShowBar;

  // ---- channel operations, audio clips and groups ----
  // Opens a menu of rows at x, y; the chosen row's action goes to the callback.
  std::function<void(const std::vector<menuRow>&, double, double, std::function<void(const std::string&)>)>
      openRows;
  // Fills the channel menu's colour sub-menu for the channel index.
  std::function<void(int)> channelColorSubs;
  // Opens the rename field over a channel's grid header, or over a group's band (x, y, width,
  // text, commit).
  std::function<void(int)> startRename;
  std::function<void(const std::string&, double, double, double, std::function<void(bool, const std::string&)>)>
      showRename;
  // Deletes the multi-output channels taking their sound from the channel.
  std::function<void(Track&)> dropOuts;
  // The view switch ("arr", "clip", "mix").
  std::function<void(const std::string&)> setView;
  // The width of a channel's automation lane columns in the grid, and the fixed left margin of the
  // grid's columns (36 plus the video lane and the song's lanes).
  std::function<double(const Track&)> lanesW;
  std::function<double()> gridLeft;
  // The panel a frozen channel shows in its rack.
  std::function<ui::ElP(Track&)> frozenPanel;
  // The rack's context menu (a press anywhere on the channel's `chain`).
  std::function<void(Track&, ui::Ev&)> rackMenu;
  // The rack's scroll listener and over-painter of its `upper` element.
  std::function<void(Track&)> rackShade;
  // The effect chain bar of a channel, made when it is built.
  std::function<void(Track&)> mkFxBar;
  // Freezing: the state text, start, and stop (which also cancels a freeze in progress).
  std::function<void(Track&)> freezeTrack, unfreezeTrack;
  // The background-analysis progress: a job of a weight and byte count, and a finished one.
  std::function<void(double, double)> anaAdd;
  std::function<void()> anaDone;
  // The spectral colours of a decoded buffer (any thread).
  std::function<void(const wa::BufferP&)> waveColors;
  // Stretch preparation of a clip (audio clip editing).
  std::function<void(Clip&)> stretchWarm;
  // The tempo follower of a playing clip (the tempo map).
  std::function<void(Track&, double)> fitFollow;
  // Removes the channel's lanes and clip automation that belong to its instrument.
  std::function<void(Track&)> dropInstLanes;
  // Whether an audio recording runs into the channel.
  std::function<bool(const Track&)> recordingInto;
  // The window's key press and release for the grid and the typing keyboard.
  std::function<void(ui::Ev&)> dawKeyDown, dawKeyUp;
  // The device column and grid pane sizes for the window (`layout`).
  std::function<void()> layout;
};

extern Hooks hooks;

}  // namespace song
