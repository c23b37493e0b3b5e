// Pure signal functions shared by the audio clip editor's automatic warp and the stretch modes:
// onset detection with a beat-period estimate. They know no song: channels of samples in, times
// out. Safe on any thread; they allocate only their own results and scratch.
#pragma once
#include <vector>

namespace stretch {

struct onsetList {
  std::vector<double> t;  // onset times, seconds
  std::vector<double> s;  // their strengths 0..1
  double period = 0;      // beat period in seconds; 0 when none was found
};

// Onsets of the channels (all as long as the first, or shorter) at sample rate R, in hops of 256
// frames, with the beat period from the flux's autocorrelation weighted towards 120 bpm.
onsetList onsets(const std::vector<std::vector<float>>& ch, double R);

}  // namespace stretch
