// The sampler family: the multisample instrument "xm-128" with its SFZ import, and the 12-pad
// slicing sampler "xs-12".
//
// | code | device | files |
// |---|---|---|
// | "xm-128" | multisample instrument | multisample.h, multisample_voice.cpp, sample_map.cpp, sfz.cpp, sample_load.cpp, multisample.cpp, street_map.cpp, sound_panel.cpp, flat_editor.cpp |
// | "xs-12" | slicing sampler | slicer.h, slicer_voice.cpp, slice_analysis.cpp, slice_sounds.cpp, slice_load.cpp, slice_play.cpp, slicer_state.cpp, slicer.cpp, slicer_panel.cpp |
// |  | the family's registry rows | registry.cpp |
//
// Design note. A multisample instrument is a list of zones ("flats": a recording over a range of
// keys and velocities) over one process-wide table of decoded samples. The device keeps the zones
// and the global sound settings on the main thread and hands its processor whole message records
// (notes, a runtime zone list, a patch) through the audio context's Send; the processor keeps
// later messages sorted by time and acts on each at its exact frame. What the panels show of the
// voices comes back through a small view the audio thread writes under a lock it only tries.
// Loading (files picked, dropped, or one SFZ with its samples) decodes on a background thread
// and applies the result on the main thread.
#pragma once

namespace samplers {

// Registers "xm-128" and "xs-12" with the device registry. Main thread, once at start.
void registerSamplers();

}  // namespace samplers
