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

#include "song/song.h"

namespace ui {
struct Ev;
}

namespace song {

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

  // ---- audio clips ----
  std::function<void(Track&, const srcT*, double)> audioStep;
  std::function<void(Track&, double)> stopAudio;

  // ---- mixer and routing ----
  // Feeds the source channel's `in` into the node through compensation; returns the undo.
  std::function<std::function<void()>(Track&, devices::Device&, Track&, wa::NodeP)> pdcSide;
  std::function<void(Track&, bool)> multiSet;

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
  // The channel builder's selection of a channel (its rack, its first clip); `pickTrack` has
  // already made it the selected channel.
  std::function<void(int)> selectTrack;
  // The window's key press and release for the grid and the typing keyboard.
  std::function<void(ui::Ev&)> dawKeyDown, dawKeyUp;
  // The device column and grid pane sizes for the window (`layout`).
  std::function<void()> layout;
};

extern Hooks hooks;

}  // namespace song
