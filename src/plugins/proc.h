// The audio side of a plug-in device: the event and transport records, the processor node and the
// small helpers the back-ends share.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <array>
#include <span>
#include <string>

#include "wa/processor.h"

namespace plugins {

struct plugBack;
struct plugHost;

// One event; the layout is also the one the host exchange carries, so it is pinned below.
struct plugEv {
  double at = 0;    // audio-context seconds; 0 or a past time: offset 0 of the block that takes it
  double vel = 0;   // note velocity 0..1
  double val = 0;   // parameter or expression value 0..1
  float tune = 0;   // note: semitone fraction above key; bend: the bend in semitones
  int32_t off = 0;  // offset inside the block, set when the event joins one
  int32_t pi = 0;   // parameter index
  int16_t key = 0;  // note or controller number
  uint8_t kind = 0; // 1 note on, 2 note off, 3 parameter, 4 bend, 5 controller, 6 pressure, 7 poly
  uint8_t ch = 0;   // MIDI channel 0..15
};
static_assert(sizeof(plugEv) == 40, "the exchange carries 40-byte events");
static_assert(offsetof(plugEv, at) == 0 && offsetof(plugEv, vel) == 8 && offsetof(plugEv, val) == 16 &&
                  offsetof(plugEv, tune) == 24 && offsetof(plugEv, off) == 28 && offsetof(plugEv, pi) == 32 &&
                  offsetof(plugEv, key) == 36 && offsetof(plugEv, kind) == 38 && offsetof(plugEv, ch) == 39,
              "event fields sit where the exchange expects them");

// The transport of a block: the song position is beat0 + (t - t0) * bpm / 60 while play is set.
struct plugTr {
  double bpm = 120;
  double beat0 = 0;
  double t0 = 0;
  uint8_t play = 0;
  uint8_t pad[7] = {};
  int64_t num = 4, den = 4;
};
static_assert(sizeof(plugTr) == 48, "the exchange carries a 48-byte transport");
static_assert(offsetof(plugTr, bpm) == 0 && offsetof(plugTr, beat0) == 8 && offsetof(plugTr, t0) == 16 &&
                  offsetof(plugTr, play) == 24 && offsetof(plugTr, num) == 32 && offsetof(plugTr, den) == 40,
              "transport fields sit where the exchange expects them");

// One value the plug-in reported.
struct plugOut {
  int32_t pi = 0;
  double v = 0;
};

constexpr int pendCap = 1024, blockCap = 512, quantum = 128;

// The processing node's code. Process, collect, queue and takeParams run on the audio side, one at
// a time per node (takeParams inside a back-end's flush, which runs under the graph lock).
struct plugProc final : wa::Proc {
  plugHost* h = nullptr;
  plugBack* b = nullptr;  // set and cleared only on the audio side or under the graph lock
  double sr = 48000;
  bool ready = false, bypass = false, fx = false;
  double t = 0;
  int64_t steady = 0;
  plugEv pend[pendCap];
  int np = 0;
  plugEv blk[blockCap];
  int nb = 0;
  float in[2 * quantum] = {};
  float out[2 * quantum] = {};
  plugTr tr;
  wa::Mail<plugOut> mail;
  // Read by other threads: whether process runs (isAudio), blocks done (the pump's stall watch) and
  // whether parameter events wait (the pump's flush). Each is a flag or a counter on its own, read
  // for a decision that tolerates a stale value by one pump pass, so relaxed order is enough.
  std::atomic<bool> inProc{false};
  std::atomic<int64_t> ticks{0};
  std::atomic<bool> pendParams{false};
  // Parameter events the plug-in has taken (or that were dropped): while fewer than the host sent,
  // a state read from the plug-in may miss a value. Released after the block that carried them.
  // blkParams counts the ones taken from the queue since: `settle` adds them, unless a back-end
  // that hands them on elsewhere (the sandbox's proxy) took them over and counts them itself.
  std::atomic<uint64_t> paramsDone{0};
  int blkParams = 0;
  // Inside a host child: receives reported values in place of the mail.
  std::function<void(int, double)> outFn;

  // Audio side: appends an event; dropped when 1024 wait.
  void queue(const plugEv& e);
  void collect(int n, double time);
  void takeParams();
  // Audio side: the events in blk were handed to the plug-in (or dropped).
  void settle();
  // Audio thread or a reader task: a value the plug-in reported.
  void outParam(int pi, double v);
  void Process(std::span<const wa::Port> inputs, std::span<const wa::Port> outputs, double time) override;
};

// ---- helpers for the back-ends ----

struct midiBytes {
  uint8_t s = 0, d1 = 0, d2 = 0;
};
// The three MIDI bytes of a bend, controller, channel pressure or poly pressure event.
midiBytes midi3(const plugEv& e);
// Fills a port of any width from the host's stereo block laid out like plugProc::in.
void plugMono(std::span<float*> port, const float* src, int n);
// Fills the host's stereo block (2 x quantum, laid out like plugProc::in) from a plug-in's first
// output port: its first two channels, a mono port on both sides, silence without a channel.
void plugStereo(std::span<const std::array<float, quantum>> port, float* out, int n);
// A value's text when the plug-in gives none.
std::string plugNum(double x);
// A rate limit: false before `next` (ms of the steady clock); else moves it ms on and says true.
bool plugTimerDue(double& next, double ms);
// The text of a zero-terminated UTF-16 array; a lone surrogate gives U+FFFD.
std::string u16Str(const uint16_t* s, size_t n);

}  // namespace plugins
