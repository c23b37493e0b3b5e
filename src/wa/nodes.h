// The plain nodes: gain, delay line, equal-power stereo panner, channel splitter and merger.
#pragma once
#include <vector>

#include "wa/node.h"
#include "wa/param.h"

namespace wa {

// Scales every sample by Gain; with ForceMono a stereo input is folded to one channel first.
// While Gain is (near) zero and has no audio-rate input, its inputs are not pulled at all (the
// sources behind it keep the context's time all the same: see SourceNode::skipped).
class GainNode final : public AudioNode {
 public:
  Param Gain;
  // Main thread; there is no way back.
  void ForceMono();

 private:
  friend class Context;
  explicit GainNode(Context& c);
  void process() override;
  bool gate() override;
  bool mono = false;
  // What gate found at paramsRun gRun (0: nothing yet): while no parameter was rendered since,
  // it holds, and the gain's memory is left alone.
  uint64_t gRun = 0;
  bool gClosed = false, gConst = false;
  float g0 = 0;
};

// A fractional delay line (linear interpolation) of a settable maximum. Inside a feedback cycle it
// delays by at least one quantum, so a loop through a delay is always defined.
class DelayNode final : public AudioNode {
 public:
  Param DelayTime;
  double MaxDelayTime() const { return maxFrames / sr; }
  // For a line that sits at no delay most of the time (the delay compensation's): while its delay
  // is a steady 0 frames and it is in no cycle, the input is handed on as it is and the ring is
  // not written. The output is the same samples and channel count; what the line remembers is not
  // kept, so a later longer delay begins with silence where the frames at no delay would be.
  // Main thread.
  void KeepNoPastAtZero();
  // A line made bare (Context::CreateDelay's `bare`) keeps no past at zero and has no rings until
  // a delay other than 0 is wanted: a channel's compensation lines sit at 0 in most songs, and
  // their rings (two of up to half a second each) were most of an empty channel's memory. Reserve
  // makes them here, before such a delay is set; until the rendering thread takes them up the
  // line hands its input on as at no delay. Does nothing on a line that has them. Main thread.
  void Reserve();

 private:
  friend class Context;
  friend struct Probe;
  DelayNode(Context& c, double maxSeconds, bool bare);
  // The store of a steady delay of no frames when passAtZero: the output without the ring.
  void handOn(const Buf& m);
  // The ring holds nothing the line remembers (handOn skipped it): cleared before it is read.
  void unstale();
  void process() override;
  void reenter() override;
  void readFirst(bool rest) override;
  // A line without rings (bare, not yet reserved) hands its input on as it comes.
  bool readsFirst() const override { return !ring[0].empty(); }
  void fresh() override;
  void compute(bool inCycle);
  // True when a source is on the pull's way here and has not computed this quantum yet.
  bool inputPending() const;
  void store(const Buf& m);
  void lateStore();

  double sr;
  std::vector<float> ring[2];
  std::vector<float> spare;
  int64_t mask = 0;
  int64_t w = 0;
  double maxFrames = 0;
  int64_t idle = int64_t(1) << 30;
  int chans = 0;
  int64_t cycStamp = 0;
  DelayNode* lateNext = nullptr;
  bool passAtZero = false;
  bool stale = false;
  // The input is stored after the pull (readFirst): the tail rule's count is kept then, and a line
  // that rested (lateRest) stores nothing while its input stays quiet.
  bool lateTail = false, lateRest = false;
  bool reserved = true;  // main side: the rings were made or asked for
};

// Equal-power panning of mono and stereo inputs; the output is always stereo when it sounds.
class StereoPannerNode final : public AudioNode {
 public:
  Param Pan;

 private:
  friend class Context;
  explicit StereoPannerNode(Context& c);
  void process() override;
};

// One mono output per input channel; outputs past the input's channel count are silent.
class ChannelSplitterNode final : public AudioNode {
 private:
  friend class Context;
  ChannelSplitterNode(Context& c, int outputs);
  void process() override;
};

// Inputs 0 and 1 become the left and right channel (a stereo input is averaged to one channel).
class ChannelMergerNode final : public AudioNode {
 private:
  friend class Context;
  ChannelMergerNode(Context& c, int inputs);
  void process() override;
};

}  // namespace wa
