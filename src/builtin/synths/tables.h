// The wavetables, the FFT they are built with, the LFO shapes and the tempo-sync divisions that
// both synthesisers share.
//
// A table is 64 frames of one cycle each (2048 samples), stored at eleven band limits ("levels"):
// level L keeps harmonics 1 .. min(1024 >> L, 1023), so an oscillator picks the level whose top
// harmonic stays below half the sample rate and never aliases. Tables are built on first use on
// the main thread, cached for the life of the process and never written again, so audio threads
// read their samples without locks.
#pragma once
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace synths {

constexpr int xzFrames = 64, xzLen = 2048, xzLevels = 11;
constexpr size_t xzSize = size_t(xzLevels) * xzFrames * xzLen;  // 1,441,792 samples

// A table generator: exactly one of the two is set.
struct xzTabDef {
  // The sample at phase 0..1 of the frame at position 0..1.
  std::function<double(double, double)> wave;
  // Sine amplitudes by harmonic number (index 0 unused), at least 1024 entries.
  std::function<std::vector<double>(double)> spec;
};

struct xzTab {
  std::vector<float> data;  // ((level * 64) + frame) * 2048 + sample
  std::vector<std::array<float, 128>> disp;  // level 3 of each frame, every 16th sample
  const float* at(int level, int frame) const { return data.data() + (size_t(level) * xzFrames + size_t(frame)) * xzLen; }
};

// In-place complex FFT of re.size() points (a power of two; im at least as long). The forward
// transform is unscaled; the inverse divides by n. Any thread.
void xzFFT(std::vector<double>& re, std::vector<double>& im, bool inverse);

// The table of a name, built and cached on first request; an unknown name plays "basic" but is
// cached under its own name. Main thread only.
const xzTab& xzTable(const std::string& name);
// The eight table names in offer order.
const std::vector<std::string>& xzTableNames();
// The generator of a name, or null.
const xzTabDef* xzGenerator(const std::string& name);

// LFO value 0..1 at phase 0..1: 0 sine, 1 tri, 2 saw (falling), 3 ramp, 4 square, any other shape
// the held value. Pure; any thread.
double xzLfoV(int shape, double phase, double held);
extern const char* const xzShapeNames[6];

// The tempo-sync divisions: a synced LFO runs at (tempo / 60) / beats Hz.
struct xzDiv {
  const char* label;
  double beats;
};
extern const xzDiv xzSync[11];
// The division row of a synced rate 0..1, limited to the table.
int xzSyncRow(double rate);

}  // namespace synths
