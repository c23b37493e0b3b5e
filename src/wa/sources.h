// Scheduled sound sources: the start and stop record, the oscillator and the buffer source.
#pragma once
#include <functional>
#include <limits>
#include <string>
#include <string_view>

#include "wa/buffer.h"
#include "wa/node.h"
#include "wa/param.h"
#include "wa/wave.h"

namespace wa {

// What the oscillator and the buffer source share: a start and a stop time, the end, and the
// callback the main thread gets once the node has finished.
class SourceNode : public AudioNode {
 public:
  // Set by the user before Start; queued to the main thread (Drain) once, when the node finishes.
  std::function<void()> OnEnded;

  // Main thread: whether the node has finished (a finished node never plays again).
  bool Ended();

 protected:
  SourceNode(Context& c, Kind k);
  // Render side (through EditLock::run). A time that is not a number counts as 0 (now);
  // negative times as 0.
  bool start(double when);
  void stop(double when);
  // Audio side: marks the node finished, hands it to the quantum's end list and queues OnEnded.
  void finish();
  // The first frame at or after context time t (frame-exact for times that are k / rate).
  int64_t frameAt(double t) const;
  // The quantum's first frame.
  int64_t quantumFrame() const;
  // For fresh(): a source that sounds now, or started and is to stop, is one a render from here
  // would not have started: it ends. True when it goes on (a free-running source: an LFO, a
  // loop started for good), which then starts over from the frame of the fresh start.
  bool freshGoesOn();
  // The frames of this source's play time that went by unrendered (nothing pulled it: a closed
  // gain downstream stops the pull) since its last render, its start (sF) or a fresh start, up to
  // F0, the frame of the quantum it renders now: the source moves on by them, as the context's
  // time did. Audio side, once in each quantum the source plays in.
  int64_t skipped(int64_t F0, int64_t sF);

  double sr;
  double startAt = std::numeric_limits<double>::infinity();
  double stopAt = std::numeric_limits<double>::infinity();
  bool started = false;
  bool ended = false;
  // The frame after the last quantum rendered, or of a fresh start (none: the start's).
  int64_t nextF = std::numeric_limits<int64_t>::min();
  // startCalled: main side, whether Start was called (a second one changes nothing). over: ended,
  // for the main thread (release by finish, acquire by Ended).
  bool startCalled = false;
  std::atomic<bool> over{false};
};

// A tone from band-limited tables, crossfading between the two that suit its frequency.
class OscillatorNode final : public SourceNode {
 public:
  Param Frequency;  // Hz, 440, per sample
  Param Detune;     // cents, 0, per sample

  // Main thread. "sine" (default), "square", "sawtooth", "triangle"; any other name plays a sine.
  // The wave is fetched (and built on first use) outside the graph lock.
  void SetType(std::string_view name);
  // Main thread; Type becomes "custom". A null wave is refused (nothing
  // changes): building one on the audio thread would allocate there.
  void SetPeriodicWave(PeriodicWaveP w);
  std::string Type();
  // Main thread. A second Start changes nothing; Stop may be moved and may
  // come before Start. No time means 0: the next quantum.
  void Start(double when = 0);
  void Stop(double when = 0);

 private:
  friend class Context;
  friend struct NodesProbe;
  OscillatorNode(Context& c, PeriodicWaveP w);
  void process() override;
  void fresh() override;

  std::string type = "sine";
  PeriodicWaveP wave;
  double phase = 0;
  // The tables of the last steady frequency of this wave (pickOk: pick belongs to the wave now
  // playing; a new wave clears it).
  PeriodicWave::Pick pick{};
  double pickF = 0;
  bool pickOk = false;
  // The paramsRun at which the frequency was last found steady, and its increment then.
  uint64_t pickRun = 0;
  double pickInc = 0;
};

// Plays an AudioBuffer once or looped, from an offset, for a duration, at a rate, resampled by
// linear interpolation from the buffer's rate.
class BufferSourceNode final : public SourceNode {
 public:
  Param PlaybackRate;  // speed factor, 1, once per quantum
  Param Detune;        // cents, 0, once per quantum: the rate is multiplied by 2^(detune/1200)

  // Main thread; the node plays the new buffer from the next quantum.
  void SetBuffer(BufferP b);
  BufferP Buffer();
  void SetLoop(bool on);
  // Each argument optional: when (0 = next quantum), offset in seconds into the buffer, and a
  // duration in seconds (ignored while looping). An offset that is negative or not finite counts
  // as 0; a duration that is not a number counts as none. A negative rate plays backwards. A
  // second Start changes nothing.
  void Start(double when = 0);
  void Start(double when, double offset);
  void Start(double when, double offset, double duration);
  void Stop(double when = 0);

 private:
  friend class Context;
  friend struct NodesProbe;
  explicit BufferSourceNode(Context& c);
  void start3(double when, double offset, double duration, bool hasDuration);
  void process() override;
  void fresh() override;

  BufferP buf;       // the render side's
  BufferP bufShown;  // the main side's, for Buffer()
  bool loop = false;
  double pos = 0, endPos = 0;
  double offset = 0, duration = 0;
  bool hasDur = false;
  bool playing = false;
};

}  // namespace wa
