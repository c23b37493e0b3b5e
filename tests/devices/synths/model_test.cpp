// The sound model, presets, randomiser, saved settings and callbacks of the wavetable synth.
#include <gtest/gtest.h>
