// Pure signal functions shared by the audio clip editor's automatic warp and the stretch modes:
// onset detection with a beat-period estimate, the five stretch modes and their cut finders, and
// the short-time transform the phase vocoder and formant keeping rest on. They know no song:
// channels of samples in, channels or times out. Safe on any thread; they allocate only their
// own results and scratch. Every renderer reads the first channel's length as the length of all
// channels (a shorter channel reads as silence past its end) and non-finite samples as 0, so a
// broken buffer gives finite audio, never a hang.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace stretch {

using chans = std::vector<std::vector<float>>;

struct onsetList {
  std::vector<double> t;  // onset times, seconds
  std::vector<double> s;  // their strengths 0..1
  double period = 0;      // beat period in seconds; 0 when none was found
};

// Onsets of the channels (all as long as the first, or shorter) at sample rate R, in hops of 256
// frames, with the beat period from the flux's autocorrelation weighted towards 120 bpm.
onsetList onsets(const std::vector<std::vector<float>>& ch, double R);

// Stretch modes, in the code order the project file keeps.
enum { mTones = 0, mBeats = 1, mTexture = 2, mComplex = 3, mRepitch = 4 };

// The settings of one rendering. `cuts` and `anch` (frames) are given by warp renders; empty
// lets the beats mode find its own slices.
struct stOpt {
  int mode = mRepitch;
  int gran = 0;
  bool fade = false;
  double grain = 80;
  double flux = 0;
  bool fk = false;
  double pitch = 1;
  double g0 = 0, gl = 0;
  std::vector<int64_t> cuts, anch;

  // Formant keeping applies: tones or complex, formants on and the pitch moved.
  bool formants() const;
  // The cache key of the settings ("t", "c|f1.1225", "b2|false|0.0000|0.2143", "x80.0|0.000", "r").
  std::string key() const;
};

// Slice starts and the frame of each slice that lands on the stretched time line.
struct cutList {
  std::vector<int64_t> c, a;
};

// Every channel linearly resampled to exactly n frames (none below 0).
chans resampleTo(const chans& x, int64_t n);
// Slices at the detected hits: cut 5 ms before each hit, anchored on the hit.
cutList onsetCuts(const chans& x, double sr);
// Slices on the grid of gl seconds aligned to g0, or at the hits when no grid applies.
cutList beatCuts(const chans& x, int gran, double sr, double g0, double gl);

// Tones: waveform-similarity overlap-add; ratio is output over input length (0.25..4).
chans wsola(const chans& x, double r, double sr);
// Beats: slices placed unstretched at their stretched places, gaps looped or faded.
chans beatsStretch(const chans& x, const std::vector<int64_t>& cuts, const std::vector<int64_t>& anch, bool fade,
                   double r, double sr);
// Texture: windowed grains of grainMs near their stretched place, wandering by flux (0..1).
chans grainStretch(const chans& x, double r, double sr, double grainMs, double flux);
// Complex: a phase vocoder with phase resets at onsets and identity phase locking.
chans pvStretch(const chans& x, double r, double sr);
// The spectral envelope moved back so that the rendering, played at pitch ratio p, keeps it.
chans formantKeep(const chans& x, double sr, double p);
// The mode dispatcher: the ratio clamped to 0.25..4, formants kept where the settings say.
chans stretchMode(const chans& x, const stOpt& o, double ratio, double sr);

// The engine's double FFT at one power-of-two size, unscaled forward, scaled by 1/n inverse.
struct fftPlan {
  size_t n = 0;
  explicit fftPlan(size_t size) : n(size) {}
  void run(double* re, double* im, bool inverse) const;
};

// Short-time analysis and resynthesis of two channels per complex transform.
struct stft {
  size_t N;
  std::vector<double> w, re, im;
  fftPlan plan;
  explicit stft(size_t n);
  // Frame [a, a + N) of every channel into per-channel spectra of N/2 + 1 bins.
  void forward(const chans& x, int64_t a, std::vector<std::vector<double>>& R,
               std::vector<std::vector<double>>& I);
  // One frame overlap-added into out at a, w² into ws.
  void inverse(const std::vector<std::vector<double>>& R, const std::vector<std::vector<double>>& I,
               std::vector<std::vector<double>>& out, std::vector<double>& ws, int64_t a);
};

size_t stftSize(double sr);
double princarg(double x);
void olaNorm(std::vector<std::vector<double>>& x, const std::vector<double>& ws);

}  // namespace stretch
