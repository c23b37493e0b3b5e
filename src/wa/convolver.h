// The convolver node: zero-latency partitioned convolution with long tails on background workers.
//
// Design note. A response channel is cut into stages whose block sizes grow by four: the first
// 512 samples in 128-sample blocks, convolved whole in every quantum (no latency); up to 4096 in
// 512-sample blocks, convolved whole in the quantum that ends each block (its first output is due
// in the next quantum, so it starts at one block); up to 16384 in
// 2048-sample blocks whose work is spread over six quanta after each block; the rest in blocks of
// 8192 (and, for a long response, 32768 from 65536 on and 131072 from 262144 on) that the
// convolution workers compute while the audio thread goes on (each block's first output is due
// one block after its last input; the workers never need waking from a real-time audio thread,
// see convolver.cpp). Every stage after the first two starts at twice its block size, so each of
// its blocks has one block's time before its first output is due. The layout comes from counting the
// work per frame (see tailCost): a stage of P partitions costs P complex multiply-adds per bin
// per block, streamed from memory (the spectra of many long responses far exceed the caches), and
// two transforms of twice its block. Stages of a few partitions each make the cost per frame grow
// with the logarithm of the response; a larger block is added only where its longer transforms
// cost less than the partitions it saves (a 2.8 s response at 48 kHz stays at 8192), and the
// render thread's share stays small when the middle stages move to the workers (below). Every
// stage is uniformly partitioned, frequency domain, overlap-save, with a delay line of input
// spectra.
//
// The middle stage of 2048 goes to the workers too while a render on one thread (Sched::setSerial)
// may wait for them (offline, or an export driving a real-time context, see
// Context::SetWaitForWork); a parallel render keeps it, its own workers having the processors
// (handing it out there measured slower). Each block is handed out as the long stage's are, and
// when its output is due the render takes a block that is not ready itself, so the output is the
// same whoever computed it. Without waiting the audio thread convolves it itself, spread over six
// quanta, and puts the result into the same job slot, so the output sums the stages in one order
// either way (a render on one thread and the parallel renderer give the same bits). A stage changes hands only at a block's end and only once the other
// side has finished with it: to the workers (the render may wait) under the stage's lock, back
// to the audio side when a try of the lock finds every handed-out block in the delay line.
//
// Worker hand-over. The audio side and the workers share, per background stage, two job slots
// (block k uses slot k AND 1): an input window, a result block and the atomics `want` (the block
// whose window the slot holds) and `ready` (the block whose result it holds). The audio thread
// never waits: it fills a slot's window only after taking the slot's `claim` with one
// compare-and-set, and if a worker holds the claim at that moment it does not hand the block out.
// A worker takes the claim (spinning: the audio side holds it only while it copies 2·b floats),
// copies the window into its own buffer if `want` still names its block, and lets go; so a late
// worker never reads a window the audio thread is overwriting. Where the worker already took the
// block before (`taken`), the slot gets only the block's own frames, and the worker moves the
// window it holds on by one block. The stage's lock, held by workers,
// by a render that may wait, and by a real-time audio side only when a try of it succeeds (a
// middle stage coming back, see above), serialises the blocks of one stage, and the
// worker keeps a count of the blocks already in its delay line: a job carries out every block from
// that count up to its own, in order, so jobs that run out of order, twice, or not at all (queue
// full) never shift the delay line. A block whose window is gone (dropped or overwritten by block
// k + 2) goes into the delay line as silence, which keeps every later block in place. The audio
// thread reads a result only after seeing `ready` equal to the block it needs (acquire against the
// worker's release) and otherwise leaves it out. Offline renders, which may wait, compute a block
// that is not ready themselves, so their output never depends on the workers' timing.
//
// Stages are shared between the engine and queued jobs, so a replaced engine is freed by the last
// of them, never by the audio thread; a new engine is built off the audio thread (a background
// task for real-time contexts) and taken over by the audio thread at the start of a quantum
// through a try-locked hand-over box that also carries the old engine back.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "wa/buffer.h"
#include "wa/fft.h"
#include "wa/node.h"

namespace wa {

// The spectra of one stage's response partitions. Immutable once built, and shared by every stage
// whose response samples and layout are equal (the synths' output stages all carry the same
// response): see stageSpectra. The samples they came from are kept to confirm a match.
struct ConvSpectra {
  int b = 0, start = 0, parts = 0;
  std::vector<float> re, im;  // parts × (b + 1)
  std::vector<float> src;     // the response's samples [start, start + src.size())
};
using ConvSpectraP = std::shared_ptr<const ConvSpectra>;

// The spectra of n response samples x, the response's from `start` on, in partitions of b
// (2b-point transforms by `fft`): a block already made for equal samples and layout if one is
// alive, else a new one, kept in the cache while anything holds it. A match is confirmed sample
// by sample (the bits), so a hash that collides only costs a comparison. Any thread but the audio
// thread.
ConvSpectraP stageSpectra(const float* x, size_t n, int b, int start, Rfft& fft);
// The hash that keys the cache; tests replace it to force collisions. Main thread, while no
// response is being built.
extern uint64_t (*spectraHash)(const float* x, size_t n);
// Blocks the cache holds that are still in use. Any thread but the audio thread.
size_t spectraAlive();

struct ConvStage {
  ConvStage(int b, int off, int parts, bool async);
  // The fields are in three groups of their own cache lines, by who writes them: the audio
  // side's block bookkeeping (read every quantum), the delay line and its transforms (the audio
  // side's for the first stages, a worker's for background ones), and what both sides write (the
  // job slots' atomics and the lock). A worker's write into the last group then never takes the
  // line the audio side reads each quantum from its processor.
  // (alignas on a list of names would give each name a line of its own.)
  alignas(64) int b;
  int off, parts;
  // Where the stage's blocks end on the context's frame clock: at frames f with (f + stagger) a
  // multiple of b. Set from the response and the channel (see newConvChan), so the heavy quanta
  // of different responses and of the two channels fall apart, while the output still depends
  // only on the response and the input (the block boundaries change the last bits of the sums).
  int stagger = 0;
  bool async;
  // Middle stages: the workers take the blocks while the render may wait (see the design note);
  // onWorkers says who holds the delay line now. Audio side.
  bool handoff = false;
  bool onWorkers = false;
  // spread stages: one block's work over six quanta
  bool spread = false;
  bool busy = false;
  // Per job slot: the audio side has seen `ready` name the slot's block (job), so the rest of
  // the block's frames need not read the atomic again: its line is on the worker's processor,
  // which writes the slot's claim beside it. Audio side.
  bool got[2] = {false, false};
  int fill = 0;  // frames of the block being filled (the window itself is the channel's `hist`)
  int64_t seq = 0;  // audio side: the number of the block being filled
  // background stages: block k's result serves the frames whose d = pos + lead − off lies in
  // [k·b, (k + 1)·b)
  int64_t lead = 0;
  // Per job slot, the block last handed out through it (−1: none); only such blocks' results are
  // read. Audio side. (Everything from b to here is what each quantum reads of every stage: one
  // line.)
  int64_t job[2] = {-1, -1};
  int per = 0, next = 0, step = 0;
  int64_t at = 0;
  // background stages: the job slots (see the design note)
  std::vector<float> res[2];     // b each
  std::vector<float> inCopy[2];  // 2b each
  // The slot's window is all zeros (inCopy then left as it was); written by the audio side and
  // read by a worker, each only while holding the slot's claim.
  bool inZero[2] = {false, false};
  // The slot holds only the block's own b frames (its window's second half): the worker took the
  // block before, so the window's first half is already in wwin. Same rules as inZero.
  bool inHalf[2] = {false, false};

  alignas(64) ConvSpectraP spec;    // the response partitions' spectra, perhaps shared
  const float* hRe = nullptr;       // spec's arrays, parts × (b + 1)
  const float* hIm = nullptr;
  std::vector<float> fdlRe, fdlIm;  // parts × (b + 1): spectra of the last `parts` input windows
  // parts: 1 where the delay line's spectrum is known to be all +0 (a silent window went in), so
  // the product sums can leave it out: what it would add is ±0, which changes no sum that started
  // at +0. Audio side, or the worker holding `mu` for a background stage.
  std::vector<uint8_t> quiet;
  bool winQuiet = false;  // spread stages: the window being transformed is all zeros
  // A stage convolved whole in the quantum that ends its block on the rendering thread (the
  // first two): its transform's scratch and its result are the thread's own (see convolver.cpp),
  // used in turn by every such stage the thread renders.
  bool local = false;
  int head = 0;
  Rfft fft;
  std::vector<float> accRe, accIm;  // b + 1
  std::vector<float> tmp;           // 2b
  int64_t pushed = 0;         // under mu: blocks already in the delay line
  // Under mu: the worker's copy of a window, as two halves of b, the first at wlo (0 or b) and
  // the second in the other half, so that moving on by one block copies only the new block.
  std::vector<float> wwin;
  size_t wlo = 0;

  // taken: the last block whose sounding window the worker (or a waiting render) copied into
  // wwin, whose second half (the one not at wlo) then holds that block's frames until the next
  // block is taken.
  // Relaxed: the audio side only decides from it how much to copy, and whoever holds `mu` takes
  // the blocks in order, so the block after `taken` finds wwin as the value promised.
  alignas(64) std::atomic<int64_t> taken{-1};
  // ready: release by the worker after writing res, acquire by the audio side before reading it.
  // want: release by the audio side after filling inCopy (inside the claim), acquire by the
  // worker. claim: taken with acquire, given back with release, by whichever side copies a window
  // in or out; 0 free, 1 a worker copies, 2 the audio side fills.
  std::atomic<int64_t> ready[2];
  std::atomic<int64_t> want[2];
  std::atomic<int> claim[2];
  std::mutex mu;              // workers, waiting renders, and the audio side only by trying it
  // Transforms run so far, forward and inverse each counting one (a spread stage's two halves
  // too); any thread, relaxed: a measure of the stage's work, read by tests.
  std::atomic<int64_t> ffts{0};

  // Puts the block boundaries on the frame clock, the channel's position being `pos` at frame
  // `now` (a quantum's first frame); only while everything the stage holds is silence.
  void align(int64_t pos, int64_t now);

  // Overlap-save of one window: the delay line takes its spectrum, the product sum is transformed
  // back, and dst receives the b valid samples.
  void run(const float* window, float* dst);
  // The same for a window known to be all zeros or not (`zero`): the b valid samples in `tmp`
  // (for a `local` stage in the thread's scratch, valid until the thread's next such call), or
  // null when the delay line holds only silence. `window` may be `tmp` itself.
  const float* runIn(const float* window, bool zero);
  // The same into dst (b samples); false, leaving dst alone, when the delay line holds only
  // silence.
  bool runInto(const float* window, bool zero, float* dst);
  // The same for a window whose halves lie apart (lo: its first b samples, hi: the other b).
  bool runInto(const float* lo, const float* hi, bool zero, float* dst);
  // The window's spectrum into the delay line, and the sums back to zero.
  void push(const float* window);
  void push(const float* window, bool zero);
  // The same, leaving the sums as they are (the next mac starts them fresh).
  void take(const float* window, bool zero);
  void take(const float* lo, const float* hi, bool zero);
  void pushSilence();
  // Adds partitions [first, end) of the product sum to accRe/accIm, or with `fresh` sets them to
  // it (as if they had been zeroed first, without the pass over them).
  void mac(int first, int end, bool fresh = false);
  // The same sums one partition at a time in plain arithmetic: what mac's vector form must equal.
  void macReference(int first, int end, bool fresh = false);
  // Worker side (or a waiting offline render): every block up to k that is not yet done.
  void compute(int64_t k);
  // The same with `mu` already held by the caller.
  void computeHeld(int64_t k);
  // Middle stages, at a block's end: whether the workers take this block (late: the render may
  // wait for them). Audio side; waits only when late, for a worker's short hold of `mu`.
  bool toWorkers(bool late);
};

using ConvStageP = std::shared_ptr<ConvStage>;

struct ConvChan {
  std::vector<ConvStageP> stages;
  std::vector<float> out;  // output ring
  int64_t mask = 0;
  // The input's last frames (twice the longest block, frame f at f & hmask), written once a
  // quantum; each stage reads its window, the block before and the block just ended, from here.
  std::vector<float> hist;
  int64_t hmask = 0;
  int64_t pos = 0;
  int64_t silent = int64_t(1) << 30;
  int64_t length = 0;
  // Silent frames beyond the response before the channel stops: three of its longest blocks, so
  // that every block handed out has been taken in.
  int64_t stopAfter = 3 * 8192;
  bool offline = false;
  // One quantum starting at frame `now` of the context: 128 input samples (sounded or not) into
  // 128 output slots; false when the channel has been silent long enough to stop (from then on
  // no transform runs until sound comes again). Samples that are all exactly 0 count as
  // silence. A channel that starts, or starts again after a stop, puts its block boundaries on
  // the frame clock, so the same response fed the same input gives the same output whenever its
  // engine was installed.
  // Audio side, allocates nothing.
  // wait: late background blocks are computed in place, as `offline` does (a render driven faster
  // than real time, see Context::SetWaitForWork).
  // hand: while waiting, the middle stages may go to the workers too. A render on one thread
  // gains their processors; a parallel render has its own workers on them, and the hand-over
  // then only adds waits.
  bool process(const float* in, bool sounded, float* outp, int64_t now, bool wait = false, bool hand = true);
};

struct ConvEngine {
  std::vector<ConvChan> ch;
  float scale = 1;
};
using ConvEngineP = std::shared_ptr<ConvEngine>;

// The Web Audio normalisation scale of a response (−58 dB at unit power, rate-corrected).
float normScale(const AudioBuffer& b);
// The stages of one response channel (channel `index` of its response); `offline` makes late
// background blocks computed in place.
ConvChan newConvChan(const std::vector<float>& h, bool offline, int index = 0);
ConvStageP newStage(const std::vector<float>& h, int b, int start, int end, bool async);

// Convolution workers in the program (0 before the first convolver): min(max(cpus − 2, 1), 6).
int convWorkers();
// Whether the workers' lookout sleeps until the next job (it does after a few seconds without
// one), and how many times it has gone to such a sleep. Any thread.
bool convLookoutNapping();
int64_t convLookoutNaps();

// Responses being built off the audio thread now (SetBuffer on a real-time context), in every
// context. Any thread.
int convBuilding();
// Waits until none is, at most `ms`; true when none is. What a response costs (its engine, and
// what it replaced given back) is then all in the heap. Any thread but the audio thread.
bool convSettle(double ms);

class ConvolverNode final : public AudioNode {
 public:
  ~ConvolverNode() override;
  // Scale the response by normScale; true at creation. Set before SetBuffer; main thread.
  bool Normalize = true;
  // Main thread. None silences the node at once. A response builds off the audio thread for a
  // real-time context (SetBuffer returns at once and the previous response plays until the new
  // one is ready) and before returning for an offline one; only the newest call is installed.
  // Of a response with more channels only the first two are used.
  void SetBuffer(BufferP b);
  BufferP Buffer();

 private:
  friend class Context;
  friend struct NodesProbe;
  explicit ConvolverNode(Context& c);
  void process() override;
  void fresh() override;

  // The hand-over box between the builder and the audio side.
  struct Box {
    std::mutex mu;  // the audio side only tries it
    bool alive = true;
    uint64_t gen = 0;        // SetBuffer calls so far
    ConvEngineP slot;        // a built engine waiting, or (after the swap) the old one
    uint64_t slotGen = 0;
    std::atomic<bool> full{false};  // release by the depositor, acquire by the audio side
    // want: the call whose response is being built off the audio thread, 0 when none; release
    // by SetBuffer, acquire by a render that waits for it.
    std::atomic<uint64_t> want{0};
  };
  uint64_t have = 0;  // the call whose engine plays; audio side
  std::shared_ptr<Box> box = std::make_shared<Box>();
  ConvEngineP eng;
  BufferP buf;
  float fold[Quantum] = {};
};

}  // namespace wa
