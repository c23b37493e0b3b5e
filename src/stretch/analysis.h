// Analyses of one mono block for audio-to-MIDI conversion: a decimating low-pass, a YIN pitch
// track with median smoothing, spectral-flux onsets refined on the waveform's envelope, the
// pitch track's segmentation into melody notes, drum hits classified by how the spectrum rises,
// and polyphonic notes from harmonic salience. Pure: samples and rate in, records out; progress
// only through the callback given (which may be empty). Safe on any thread.
#pragma once
#include <functional>
#include <vector>

namespace stretch {

using progressFn = std::function<void(double)>;

// An analysed note: start and duration in seconds, fractional MIDI note, velocity 0..1.
struct anaNote {
  double t = 0, d = 0, n = 0, v = 0;
};

struct pitchFrame {
  double t = 0, hz = 0, n = 0, conf = 0, rms = 0;
  bool voiced = false;
};

struct pitchTrack {
  std::vector<pitchFrame> f;
  double hop = 0, win = 0;  // seconds
};

// ---- helpers ----

// The median of a copy; the mean of the middle two for an even count; 0 for none.
double median(std::vector<double> v);
// 1 + 20 log10(level / ref) / range, within 0.15..1 (0.15 when either is not above 0).
double velDb(double level, double ref, double range);
// The periodic Hann window of n points.
std::vector<double> hann(int n);
double hzToNote(double hz);
// The smallest power of two not below x (1 for x up to 1).
int pow2(double x);

// ---- melody (15.116) ----

struct decimated {
  std::vector<float> x;
  double rate = 0;
};
// Low-passed and kept every c-th sample, c = int(rate / target); unchanged for c below 2.
decimated decimate(const std::vector<float>& x, double rate, double target);
pitchTrack trackPitch(const std::vector<float>& x, const progressFn& progress, double rate, double lo, double hi,
                      double threshold, double maxDiff, double silenceDb);
std::vector<double> fluxOnsets(const std::vector<float>& x, double rate);
double refineOnset(const std::vector<float>& x, double rate, double t);
std::vector<double> noteOnsets(const std::vector<float>& x, double rate);
std::vector<anaNote> segmentPitch(const std::vector<pitchFrame>& f, const std::vector<double>& onsets, double hop,
                                  double win);
std::vector<anaNote> snapOnsets(std::vector<anaNote> notes, const std::vector<double>& onsets, double before,
                                double after);
std::vector<anaNote> melodyNotes(const std::vector<float>& x, const progressFn& progress, double rate, double lo = 50,
                                 double hi = 1600, double threshold = 0.15, double maxDiff = 0.3,
                                 double silenceDb = 40);

// ---- drums and polyphony (15.118) ----

struct drumHit {
  double t = 0;
  int k = 0;  // 0 kick, 1 snare, 2 hi-hat
  double v = 0;
};
struct hitF {
  double t = 0, pk = 0, lo = 0, mi = 0, h = 0, cent = 0;
};
// The features of the onset at t (false when the spectrum does not rise there).
bool hitFeatures(const std::vector<float>& x, double rate, double t, const std::vector<double>& win, hitF& out);
std::vector<drumHit> drumHits(const std::vector<float>& x, const progressFn& progress, double rate);

struct polyPeak {
  double n = 0, a = 0;
};
struct polyFrame {
  double t = 0;
  std::vector<polyPeak> ps;
};
struct polyTrack {
  std::vector<polyFrame> f;
  double hop = 0;
};
polyTrack polyFrames(const std::vector<float>& x, int most, const progressFn& progress, double rate, double lo,
                     double hi, double floorDb);
std::vector<anaNote> polyNotes(const std::vector<float>& x, int most, const progressFn& progress, double rate,
                               double lo, double hi, double shortest, double floorDb);

}  // namespace stretch
