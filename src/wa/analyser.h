// The analyser node: a ring of the newest input frames that the main thread reads safely while the
// audio thread writes it, and a smoothed, windowed spectrum in dB.
#pragma once
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "wa/node.h"

namespace wa {

class AnalyserNode final : public AudioNode {
 public:
  static constexpr int Ring = 32768;

  // ---- main thread ----
  // Window length N of both reads: a power of two from 2 to the longest window the analyser was
  // made for (32768 unless its maker asked for less); any other size is refused (the text says
  // why) and nothing changes. Smoothing restarts.
  std::string SetFftSize(int n);
  int FftSize() const { return fftSize; }
  void SetSmoothing(double tau);
  double Smoothing() const { return smoothing; }
  int FrequencyBinCount() const { return fftSize / 2; }
  // The newest N samples of the input's mono mix, oldest first; min(dst size, N) are written.
  // Marks the analyser read. Main thread, no lock; never waits for the audio thread.
  void GetFloatTimeDomainData(std::span<float> dst);
  // Magnitudes in dB of the Blackman-windowed newest N samples, smoothed from read to read
  // (once per quantum); min(N/2, dst size) values. Marks the analyser read. Main thread only.
  void GetFloatFrequencyData(std::span<float> dst);

 private:
  friend class Context;
  friend struct NodesProbe;
  AnalyserNode(Context& c, int ringLen);
  void process() override;
  // Copies the newest n-sample window's first dst.size() samples, retrying while it is written.
  void snap(std::span<float> dst, int n);
  void markRead();

  int fftSize = 2048;
  double smoothing = 0.8;
  std::vector<float> ring;  // written with relaxed atomic stores, read the same way (seqlock)
  int len;                  // the ring's length: a power of two, a whole number of quanta
  int w = 0;
  int zeros;
  // seq: odd while the audio side writes the ring. The writer's release fence after making it
  // odd and its release store when even again, with the reader's acquire load and acquire fence,
  // make a reader that saw the same even value twice hold a consistent window.
  std::atomic<uint64_t> seq{0};
  std::atomic<int> head{0};  // write position after the last completed quantum (inside seq)
  // The reader's own spectrum state.
  std::vector<double> prev;
  int64_t fdStamp = -1;
  std::vector<float> fd, re, im, win;
};

}  // namespace wa
