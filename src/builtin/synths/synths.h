// The synthesiser family: the wavetable synth "xz-2" and the modular synth "xy-3", which shares
// its tables, LFO shapes and sync divisions (tables.h).
//
// | code | device | files |
// |---|---|---|
// | "xz-2" | wavetable synth | wavetable.h, wavetable_device.h/.cpp, wavetable_engine.cpp, wavetable_sound.cpp, wavetable_panel.cpp |
// | "xy-3" | modular synth | modular_patch.h/.cpp, modular_engine.h/.cpp, modular_generators.cpp, modular_sounds.cpp, modular_device.h/.cpp, modular_view.h/.cpp |
// |  | shared tables, LFO shapes, effects tail | tables.h/.cpp, synthkit.h/.cpp |
#pragma once

namespace synths {

// Registers the family's kinds in the device registry. Main thread, once at start.
void registerSynths();

}  // namespace synths
