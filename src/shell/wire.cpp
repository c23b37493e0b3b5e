// The index of the shell's wiring: the device families' registration and the order in which the
// subjects' files (wire_*.cpp) fill the hooks of the neighbouring libraries that only the shell can
// fill.
#include "shell/wire.h"

#include "shell/wire_parts.h"

#include "builtin/additive/additive.h"
#include "builtin/chip/chip.h"
#include "builtin/blocks/blocks.h"
#include "builtin/distortion/distortion.h"
#include "builtin/drums/drums.h"
#include "builtin/fm/fm.h"
#include "builtin/granular/granular.h"
#include "builtin/terrain/terrain.h"
#include "builtin/dynamics/dynamics.h"
#include "builtin/motion/motion.h"
#include "builtin/keyboards/keyboards.h"
#include "builtin/notes/notes.h"
#include "builtin/pitch/pitch.h"
#include "builtin/samplers/multisample.h"
#include "builtin/samplers/samplers.h"
#include "builtin/time/time.h"
#include "builtin/visual/visual.h"
#include "builtin/midi/midi_out.h"
#include "builtin/synths/synths.h"

namespace shell {

void autoFrame() {
  const double now = ui::now();
  song::lastAutoFrame = now;
  double c = 0;
  const bool playing = song::hooks.songPos ? song::hooks.songPos(c) : song::songPosNow(c);
  song::hooks.autoRun(playing, c, now);
  mod::modFrame();
  audio::sendSync();
}

void applyNeighbours() {
  if (base::settings) exporter::exApplySettings(*base::settings);
}

void registerFamilies() {
  dyn::registerDynamics();
  timefx::registerTime();
  notes::registerNotes();
  // The synthesisers: the wavetable synth.
  synths::registerSynths();
  additive::registerAdditive();
  drums::registerDrums();
  fm::registerFm();
  granular::registerGranular();
  // The samplers: the multisample instrument.
  samplers::registerSamplers();
  // The wave-terrain synth.
  terrain::registerTerrain();
  // The MIDI family: the MIDI-out instrument.
  midiout::registerMidiOut();
  motion::registerMotion();
  distortion::registerDistortion();
  // The pitch effects: tuner, retune, vocoder.
  pitch::registerPitch();
  keyboards::registerKeyboards();
  // The string machine and the modelled piano.
  keyboards::registerStringAndPiano();
  // The tonewheel organ.
  keyboards::registerOrgan();
  // The console chip synth.
  chip::registerChip();
  // The block synth.
  blocks::registerBlocks();
  // The visual effects: lumen and the pet room.
  visual::registerVisual();
}

void wireNeighbours() {
  // Named actions of menus and keys, through the one registry: each subject registers its own; an
  // action without an owner yet does nothing.
  hooks.act = [](const std::string& name) { actions.run(name); };
  wireProjects();
  wireDevices();
  wireExport();
  wireModulation();
  wireMixer();
  wireChannels();
  wireViews();
  wireSettings();
  wireEditor();
  wireArranger();
  wireChannelOps();
  wireTour();
  wireRecord();
  wirePlugins();
  wireBrowse();
  wireAuto();
  wireAclip();
  wireVideo();
}

}  // namespace shell
