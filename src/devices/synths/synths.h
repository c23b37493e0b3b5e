// The synthesiser family: the wavetable synth "xz-2" and the modular synth "xy-3", which shares
// its tables, LFO shapes and sync divisions (tables.h).
#pragma once

namespace synths {

// Registers the family's kinds in the device registry. Main thread, once at start.
void registerSynths();

}  // namespace synths
