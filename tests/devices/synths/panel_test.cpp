// The wavetable synth panel, painted headless.
#include <gtest/gtest.h>
