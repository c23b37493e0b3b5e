// Test access to the internals of the filter, source, analysis and convolution nodes, and the
// small helpers their tests share.
#pragma once
#include <cmath>
#include <mutex>
#include <vector>

#include "probe.h"
#include "wa/wa.h"

namespace wa {

struct NodesProbe {
  static double y1(BiquadNode& b, int c) { return b.y1[c]; }
  static double y2(BiquadNode& b, int c) { return b.y2[c]; }
  static const PeriodicWave* wave(OscillatorNode& o) { return o.wave.get(); }
  static int lastDelay(CompressorNode& c) { return c.lastDelay; }
  static double knee(CompressorNode& c) { return c.cv.k; }
  static bool& compressorWide() { return CompressorNode::wide; }
  static bool& compressorResting() { return CompressorNode::resting; }
  static bool atRest(CompressorNode& c) { return c.rest.ok; }
  static ConvEngine* engine(ConvolverNode& n) { return n.eng.get(); }
  // A built response waits for the audio side to take it over.
  static bool pending(ConvolverNode& n) {
    std::lock_guard<std::mutex> g(n.box->mu);
    return n.box->full.load() && n.box->slotGen == n.box->gen;
  }
};

}  // namespace wa

namespace wa::test {

constexpr double Pi = 3.14159265358979323846;

// A sine of amplitude a at f Hz, the same on every channel.
inline ProcessorP Sine(Context& c, double f, float a = 1, int channels = 1) {
  const double sr = c.SampleRate;
  return Source(c, channels, [=](int64_t k, int) { return float(a * std::sin(2 * Pi * f * double(k) / sr)); });
}

// Renders an offline context and returns channel i.
inline std::vector<float> RunCh(const ContextP& c, int i = 0) { return c->StartRendering()->Ch.at(size_t(i)); }

// Amplitude of the f Hz component of x[from, from + n) by least squares against sin and cos.
inline double AmplitudeAt(const std::vector<float>& x, size_t from, size_t n, double f, double sr) {
  double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
  for (size_t i = from; i < from + n; i++) {
    const double w = 2 * Pi * f * double(i) / sr, s = std::sin(w), co = std::cos(w);
    ss += s * s;
    cc += co * co;
    sc += s * co;
    ys += x[i] * s;
    yc += x[i] * co;
  }
  const double det = ss * cc - sc * sc;
  const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
  return std::hypot(a, b);
}

}  // namespace wa::test
