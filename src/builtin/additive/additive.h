// The additive family: the additive bass "du-2" and the three-curtain synth "xo-3".
//
// | code | device | files |
// |---|---|---|
// | "du-2" | additive bass | additive_bass.h, additive_bass_voice.cpp, additive_bass_render.cpp, additive_bass_device.cpp, additive_bass_panel.cpp |
// | "xo-3" | three-curtain synth | curtain_synth.h, curtain_synth_engine.cpp, curtain_synth_device.cpp, curtain_synth_panel.cpp |
// |  | the family's registry rows | registry.cpp |
//
// Design note. Both instruments keep their settings on the main thread and reach their one
// processor only through closures queued with the context's Send; each closure carries a whole
// message record by value (no pointer the main thread writes later). The processors keep their
// voices in pools sized when they are made, keep pending messages in arrival order and act on
// every message due within a quantum at its first frame. What the panels show comes back through
// a Mail: the bass posts a visual record of its voices and its kick follower, the curtain synth
// the sum of its voice envelopes.
#pragma once

namespace additive {

// Registers "du-2" and "xo-3" with the device registry. Main thread, once at start.
void registerAdditive();

}  // namespace additive
