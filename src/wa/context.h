// The audio graph as a whole: sample rate, clock, running state, owners and the two queues.
//
// Design note. A Context owns one graph of nodes that one output (or one offline render) pulls in
// quanta of 128 frames. Data flows like this:
//
//   main thread ──Send / Param setters──▶ send queue ──runSends (quantum start)──▶ audio side
//   main thread ──Connect, Create*, setters──▶ main side lists ──publish: a swap in the send
//                 queue──▶ the render side's lists (rin, autoRun) at the next quantum start
//   main thread ──Drain──▶ builds the parallel plan ──one exchange──▶ taken up at quantum start
//   output thread ──Render──▶ quantum(): runSends, takePlan, pull Destination and always-run nodes
//   audio side ──Post, Mail──▶ post queue ──Drain (main tick)──▶ main thread
//
// The graph exists twice over: the main side's lists (a node's ins and outs, the always-run list),
// which edits change under the editors' part of the graph lock, and the render side's (rin,
// autoRun), which only the rendering thread changes, at the start of a quantum, by swapping in the
// copies an edit queued (Context::EditLock, publish). So an edit of a playing graph never holds
// what a quantum needs, and a quantum never sees an edit half done. Setters of a node's render
// state (a buffer, a curve, a start time) queue their change the same way and keep what the main
// thread reads back on the main side. While nothing renders (suspended, offline) an edit takes
// the quanta's part of the lock too and applies at once; a render that then finds it taken spins
// and at last waits, and counts that in LateQuanta. The collector's pass and the planner read the
// main side under the editors' part; the collector frees a node only once every queued edit has
// been taken up, so no quantum can reach it. Every other lock the render path meets it only tries:
// the send lock (operations wait for the next quantum), the post lock (posts are held and queued in
// order later), the mailbox locks (a value is dropped). Finished sources are listed without a lock,
// and the parallel plan is built off the audio thread and handed over with one exchange.
// Everything the render path touches is sized before the first quantum: node quanta at creation,
// parameter event storage by the sending thread, queues swap with kept spare lists. Closures the
// audio side has run are handed back and destroyed off the audio thread, and nodes that nothing can
// reach any more are freed by Drain on the main thread, never by the audio thread.
//
// Nodes (wa/node.h) pull their inputs recursively (AudioNode::render); parameters (wa/param.h) are
// rendered by the node that owns them. The planner (wa/plan.cpp) gives nodes with heavy
// independent input branches parallel regions that the worker pool renders (wa/sched.h).
#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "wa/buffer.h"

namespace wa {

constexpr int Quantum = 128;

// One quantum of one node port: N channels (0 = silent, samples not read), at most two.
struct Buf {
  int N = 0;
  alignas(64) float C[2][Quantum] = {};
};

class AudioNode;
class Param;
class DestinationNode;
class GainNode;
class DelayNode;
class StereoPannerNode;
class ChannelSplitterNode;
class ChannelMergerNode;
class Processor;
class Proc;
struct MailCore;
struct Probe;  // test access to internals
class BiquadNode;
class OscillatorNode;
class BufferSourceNode;
class WaveShaperNode;
class AnalyserNode;
class ConvolverNode;
class CompressorNode;
class SourceNode;
struct PeriodicWave;
struct Planner;
struct Plan;
struct Sched;

// The rendering thread's judgement of whether a context's plan pays on the render pool (see
// wa/sched.h, judgeQuantum): solo, its regions render here for `gap` rounds; the rest counts.
struct PlanJudge {
  bool solo = false, lost = false, measuring = false;
  bool probe = false;  // this round here is a look at what a quantum here costs now (see kProbe)
  uint32_t runs = 0, gap = 1, probeGap = 8, soloN = 0;
  uint32_t warm = 0;  // quanta of this round on the pool so far that were not weighed (see kWarm)
  int probeIn = 8;
  int64_t wall = 0, soloMean = 0, poolMean = 0;  // ns
  // What the quanta with regions came to, for benchmarks: how many rendered on the pool and how
  // many here, their ns, and the quanta on the pool that took longer than four here once a
  // quantum here is known (stalls: a task held by a thread that lost its processor).
  uint64_t pooledQ = 0, hereQ = 0, stalls = 0;
  int64_t pooledNs = 0, hereNs = 0;
};

// The graph lock, in two parts taken in this order: `edit`, which every thread that changes or
// reads the main side of the graph holds (edits, the collector's pass, the planner), and `audio`,
// which a quantum holds while it renders and an edit takes only while nothing renders (see
// Context::EditLock). lock() and unlock() take and give both (for std::lock_guard).
struct GraphLock {
  std::mutex edit, audio;
  void lock() {
    edit.lock();
    audio.lock();
  }
  void unlock() {
    audio.unlock();
    edit.unlock();
  }
};

class Context;

// The clock a thread renders by while it renders a region's task several quanta ahead of the
// context (see runRegion): the quantum, its first frame and time, for that thread alone. c is
// null while the thread renders by the context's own clock. stop: something happened in the
// quantum being rendered that the quanta after it must not be rendered ahead of (a source ended,
// a node failed). late: the delays of a feedback cycle that store their input once the task's
// quantum is over (Context::addLate).
struct AheadClock {
  const Context* c = nullptr;
  int64_t q = 0, frame = 0;
  double t0 = 0;
  bool stop = false;
  DelayNode* late = nullptr;
};
extern thread_local AheadClock aheadClock;
// How often this thread has read a context's clock (CurrentTime): the window tells a view that
// moves on the audio clock, which stands while the context is suspended, by its drawing's reads.
inline thread_local uint64_t clockReads = 0;

using ContextP = std::shared_ptr<Context>;
using NodeP = std::shared_ptr<AudioNode>;
using GainP = std::shared_ptr<GainNode>;
using DelayP = std::shared_ptr<DelayNode>;
using StereoPannerP = std::shared_ptr<StereoPannerNode>;
using ChannelSplitterP = std::shared_ptr<ChannelSplitterNode>;
using ChannelMergerP = std::shared_ptr<ChannelMergerNode>;
using ProcessorP = std::shared_ptr<Processor>;
using BiquadP = std::shared_ptr<BiquadNode>;
using OscillatorP = std::shared_ptr<OscillatorNode>;
using BufferSourceP = std::shared_ptr<BufferSourceNode>;
using WaveShaperP = std::shared_ptr<WaveShaperNode>;
using AnalyserP = std::shared_ptr<AnalyserNode>;
using ConvolverP = std::shared_ptr<ConvolverNode>;
using CompressorP = std::shared_ptr<CompressorNode>;
using PeriodicWaveP = std::shared_ptr<const PeriodicWave>;

class Context {
 public:
  explicit Context(double sampleRate);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  double SampleRate;

  // ---- clock and state: safe from any thread, never block ----
  // Frames rendered so far over the rate, in seconds; moves in steps of 128 frames.
  double CurrentTime() const;
  // "running" or "suspended".
  std::string State() const;
  // Set the running flag; no other effect.
  void Resume();
  void Suspend();
  bool Offline() const { return offline; }
  // Whether an output's thread pulls this context (calls Render as it plays). While one does,
  // edits of the running context reach the render path through the send queue and never hold
  // what a quantum needs; without one they apply at once under the whole graph lock, so that a
  // context nobody renders still takes them up (and frees what they let go). The output layer
  // sets it before its thread may call Render and clears it once that thread has ended. Main
  // thread; waits for an edit in progress.
  void SetPulled(bool on);
  bool IsOffline() const { return offline; }
  // The final node every audible path ends in. Any thread.
  NodeP Destination() const;
  // While on, nodes with background work (the convolver's long blocks, a response still being
  // built) wait for it as offline renders do instead of playing without it: for a render that
  // drives this real-time context faster than real time (an export), where a late block would
  // otherwise be dropped. Any thread; nodes read it at the start of each quantum. Never set it
  // while an output plays: the wait is unbounded by the quantum's budget.
  void SetWaitForWork(bool on) { waitWork.store(on, std::memory_order_relaxed); }
  bool WaitsForWork() const { return waitWork.load(std::memory_order_relaxed); }

  // ---- rendering ----
  // Output thread: fills n floats with interleaved stereo frames. Allocates nothing; a call that
  // the leftover of the last quantum covers takes no lock.
  void Render(float* out, size_t n);
  // The same frames as Render, for a thread that drives this real-time context itself in place of
  // an output (an export's pump, on the main thread), rendered as an offline render renders its
  // quanta: under the whole graph lock for the call, the sources that finished ended at the end
  // of their quantum (Render leaves that to Drain), the parallel plan of a changed graph built at
  // the start of the next quantum (Render waits for Drain to build it), and the regions left
  // published from one run to the next until the call ends. So a call may cover many quanta with
  // no Drain between them and render what an offline context renders. Not while an output may
  // call Render (the caller keeps it off the graph); not from audio-side code.
  void RenderHere(float* out, size_t n);
  // Moves the frame clock to frame f, and every time the graph holds with it (the sources' start
  // and stop times, the parameters' scheduled events), so what is scheduled keeps its distance
  // from now. For a render that must not depend on where the clock stood (an export starts every
  // render at one frame), moved back by the same distance after. Main thread, while nothing
  // renders (the output held off the graph); takes the graph lock. A real-time context only: an
  // offline render indexes its buffer by frame.
  void Rebase(int64_t f);
  // Offline contexts, on the thread that drives the render: a buffer of `channels` x `length`
  // frames rendered from frame 0. A real-time context gives a buffer without samples.
  BufferP StartRendering();
  // Renders quanta for frames [from, min(to, length)) into buf, indexed by absolute frame number;
  // takes the graph lock once per quantum so other threads can edit between quanta (once for the
  // quanta a region's tasks render ahead, up to eight).
  void RenderRange(AudioBuffer& buf, int64_t from, int64_t to);

  // ---- owners: main thread (any thread not holding the graph lock) ----
  // Every node created until End is tagged with the owner; a second Begin replaces the first.
  void Begin(const void* owner);
  void End();
  // Marks an owner asleep (its always-run nodes are not rendered) or awake.
  void Sleep(const void* owner, bool asleep);
  bool Asleep(const void* owner);
  // Zeroes the quiet counters of the owner's nodes so the tail rule does not skip them.
  void WakeOwner(const void* owner);
  // Forgets the owner's node list and sleep mark; the nodes themselves stay as they are.
  void ForgetOwner(const void* owner);
  // Takes the owner's nodes out of the always-run list; they stay connected.
  void Drop(const void* owner);

  // ---- queues (wa/queue.cpp) ----
  // Runs fn under the whole graph lock on the calling thread after the queued operations; a
  // failure in fn releases the lock and reaches the caller. A render waits for it: for renders
  // the caller drives itself (an export), not while an output plays. Not from audio-side code.
  void Do(const std::function<void()>& fn);
  // Queues fn for the start of the next quantum (running) or runs it at once under the graph
  // lock (suspended or offline). A failing fn writes "audio error: " and is skipped. Not from
  // audio-side code.
  void Send(std::function<void()> fn);
  // Queues a closure for the main thread; audio side or any thread. The audio side never waits
  // (a post made while Drain swaps the list is held and queued in order right after); another
  // thread waits at most for that swap. False only on the audio side when the queue is full
  // (see LostPosts).
  bool Post(std::function<void()> fn, bool quiet = false);
  // Main thread: runs everything posted so far in order and returns how many were not quiet.
  // A failing closure propagates and the rest of that batch is lost. Also, for a real-time
  // context, disconnects the sources that finished (until then they play silence), frees nodes
  // that nothing can reach any more, and after a change of the graph builds the parallel plan
  // the next quantum takes up (until then the changed graph renders serially). free: whether it
  // looks for nodes to free; a caller that drains after every quantum (the export's pump) leaves
  // that to one drain in a while, as the look goes over the whole graph.
  int Drain(bool free = true);

  // Every node forgets the signal it holds from quanta already rendered: delay lines, filter and
  // detector memories, free-running phases, tails a convolver still owes, parameter moves under
  // way or scheduled (they arrive at their end values at once), sources that sound from before
  // (loops start again from their offset, others end). What renders next then depends only on
  // the graph, the values set and what is scheduled from now on, not on what played before, so
  // two renders of the same song from here give the same samples. A custom Proc is not reached:
  // the device owning it forgets its own state (devices::Inst::fresh). Main thread, for a render
  // the caller drives (an export), never while an output plays: it holds the whole graph lock as
  // Do does, and convolvers build their response again (off the audio thread; a render that
  // waits for work waits for it).
  void Fresh();
  // The frame of the last Fresh (0 before any). Blocked work that spreads itself over the frame
  // clock (a convolver's long blocks) counts from here, so a render started fresh lays its blocks
  // over the song the same way wherever the clock stood. Under the graph lock.
  int64_t FreshFrame() const { return freshAt; }
  // The same for one node alone (not a convolver: its response is not built again), leaving what
  // was sent to run where it would have. Main thread, between two renders the caller drives.
  void Fresh(const NodeP& n);

  // ---- node creation (main thread; each takes the graph lock) ----
  GainP CreateGain();
  // Maximum delay in seconds; not finite gives 1 s, at most 180 s, at least one quantum.
  // bare: a line that keeps no past at zero and makes its rings only when asked (DelayNode::Reserve).
  DelayP CreateDelay(double maxSeconds = 1, bool bare = false);
  StereoPannerP CreateStereoPanner();
  ChannelSplitterP CreateChannelSplitter(int outputs = 2);
  ChannelMergerP CreateChannelMerger(int inputs = 2);
  // A node running proc with `inputs` input ports and one output port per channel count (0..2).
  ProcessorP CreateProcessor(std::shared_ptr<Proc> proc, int inputs, std::vector<int> outChannels);
  BiquadP CreateBiquadFilter();
  OscillatorP CreateOscillator();
  BufferSourceP CreateBufferSource();
  WaveShaperP CreateWaveShaper();
  // window: the longest window (fft size) it will be asked for, up to AnalyserNode::Ring.
  AnalyserP CreateAnalyser(int window = 32768);
  // The first call in the program starts the convolution workers.
  ConvolverP CreateConvolver();
  CompressorP CreateDynamicsCompressor();

  // ---- periodic waves (wa/wave.h): any thread but the audio thread ----
  // A normalised wave from Fourier coefficients at this context's wave size; not cached.
  PeriodicWaveP CreatePeriodicWave(std::span<const float> real, std::span<const float> imag);
  // The shared wave of a basic type ("sine", "square", "sawtooth", "triangle"; any other name is a
  // sine), built on first use.
  PeriodicWaveP waveFor(std::string_view name);

  // Number of nodes the context holds (live and not yet collected). Any thread.
  size_t NodeCount() const { return nodeCount.load(std::memory_order_relaxed); }
  // Posts the audio side dropped because the post queue was full (the main thread had not
  // drained for a long time); the queue never grows on the audio side. Any thread.
  uint64_t LostPosts() const { return postLost.load(std::memory_order_relaxed); }
  // Render calls in which the rendering thread found the graph lock's quanta part taken and had
  // to wait: only Do, or an edit made while the context was suspended, takes it. Every other lock
  // the render path meets it only tries. Any thread.
  uint64_t LateQuanta() const { return lateQ.load(std::memory_order_relaxed); }

 private:
  friend class AudioNode;
  friend class Param;
  friend class DestinationNode;
  friend class Processor;
  friend struct MailCore;
  friend struct Probe;
  friend struct Sched;
  friend struct Planner;
  friend class SourceNode;
  friend class AnalyserNode;
  friend class DelayNode;

  struct SendOp {
    std::function<void()> fn;
    Param* p = nullptr;
    int8_t kind = 0;  // 1 set now, 2 set at, 3 linear, 4 exponential, 5 target, 6 cancel
    bool sync = false;  // an edit for the render side: counted in structPending until it ran
    double v = 0, t = 0, tc = 0;
  };

  // The editors' hold on the graph: the editors' part of the graph lock always, and the quanta's
  // part too while nothing renders (suspended or offline), where a change applies at once. While
  // the context runs, an edit changes only the main side's lists (ins, outs, autoList), and what
  // the render path reads follows through the send queue when the hold ends (publish): so an edit
  // never holds anything a quantum waits for. Any thread not holding the graph lock.
  class EditLock {
   public:
    explicit EditLock(Context& c);
    ~EditLock();
    EditLock(const EditLock&) = delete;
    EditLock& operator=(const EditLock&) = delete;
    // Runs fn where the render path's state may change: here and now while nothing renders,
    // else on the rendering thread at the start of the next quantum, in order with the other
    // edits; fn is destroyed off the audio thread either way (what it swapped out goes with it).
    void run(std::function<void()> fn);
    bool direct;

   private:
    Context& c;
    const void* prevEditing = nullptr;
  };
  // Whether this thread holds this context's EditLock.
  bool editingHere() const;
  struct PostT {
    std::function<void()> fn;
    std::shared_ptr<MailCore> mail;  // a mailbox flush; copying it never allocates
    bool quiet = false;
  };

  // The clock of the quantum this thread renders: the context's, or the one of a task rendered
  // ahead (AheadClock). Audio side.
  int64_t qHere() const { return aheadClock.c == this ? aheadClock.q : q; }
  double t0Here() const { return aheadClock.c == this ? aheadClock.t0 : t0; }
  int64_t frameHere() const {
    return aheadClock.c == this ? aheadClock.frame : frame.load(std::memory_order_relaxed);
  }
  // A delay of a cycle stores its input after the quantum's pull (runLate), or after the task's
  // quantum where the task renders ahead.
  void addLate(DelayNode* d);
  void lateAhead();  // the late stores of the task's quantum rendered ahead on this thread

  // quantum and render helpers (context.cpp)
  const Buf& quantum();
  void lockAudio();
  // Renders quanta into out[w, m) (m even), the leftover of the last one kept; mu.audio held.
  void renderInto(float* out, size_t w, size_t m);
  void endFinished();
  // publish: at the end of every edit, brings the render side's lists up to the main side's (at
  // once when direct, else by one queued swap). touch: lists a node whose inputs changed.
  void publish(bool direct);
  void touch(AudioNode* n);
  void fillAuto(std::vector<AudioNode*>& into) const;
  // After the queued operations ran (under mu.audio): the plan for the graph they brought, and
  // the count of edits still on their way.
  void afterSends();
  void adopt(const NodeP& n, bool alwaysRun);
  void joinAuto(AudioNode* n);
  // queues (queue.cpp)
  void send(SendOp&& op);
  void queueOp(SendOp&& op);  // into the send queue, whatever the state
  bool renderStalled();        // under sendMu, with the send queue past its bound
  void runSends(bool audioSide);
  void runOp(SendOp& op);
  void reclaimSends();
  bool postCore(PostT&& p);
  void collect(bool force);
  // Feedback cycles (loops.cpp), main side, under the editors' part: an attach that may close a
  // cycle (loopMayClose) or a detach inside one (loopMayOpen) sets loopsDirty, and the publish
  // that follows finds the cycles again (findLoops), listing the delays whose loopBack changed.
  bool loopsDirty = false;
  uint64_t loopSeq = 0, loopIds = 0;
  void loopMayClose(const AudioNode* src, AudioNode* dst);
  void loopMayOpen(const AudioNode* src, const AudioNode* dst);
  using LoopList = std::vector<std::pair<AudioNode*, std::vector<AudioNode*>>>;
  void findLoops(LoopList& changed);
  struct LoopFrame {
    AudioNode* n;
    size_t begin, cur, end;  // the node's sources in loopSucc, and the next one to look at
  };
  std::vector<AudioNode*> loopStack, loopSucc;
  std::vector<LoopFrame> loopFrames;
  // the planner (plan.cpp). buildPlan: under the editors' part, off the audio thread; takePlan and
  // retirePlan: the rendering thread at the start of a quantum (or anyone under the graph lock).
  void buildPlan();
  void takePlan();
  void retirePlan();

  // mu: the graph lock (see GraphLock). Its audio part is held while a quantum renders; edits
  // hold its edit part, and the audio part only while nothing renders (EditLock).
  // parts while any thread edits the graph.
  GraphLock mu;
  // frame: written by the rendering thread under mu, read anywhere; relaxed is enough for a clock
  // reading, nothing else is published through it.
  std::atomic<int64_t> frame{0};
  int64_t q = 0;
  int64_t freshAt = 0;  // see FreshFrame
  // Delays of a feedback cycle whose input was not ready when they were reached (the pull entered
  // the cycle elsewhere): their output came from the ring, and they store their input once the
  // quantum's pull is over. A lock-free list: workers of a parallel region may add to it.
  std::atomic<DelayNode*> lateHead{nullptr};
  void runLate();
  // qNow: copy of q for readers outside the lock (analysers); relaxed, a stamp only.
  std::atomic<int64_t> qNow{0};
  double t0 = 0;
  // running: a lone flag; what it guards (the send queue) has its own lock, so relaxed suffices.
  std::atomic<bool> running{false};
  bool offline = false;
  bool pulled = false;  // under mu.edit (see SetPulled)
  bool editDirect = false;  // an EditLock holds the audio side too (under mu.edit)
  // waitWork: a lone switch, relaxed; waitNow: its value (or offline) for the quantum being
  // rendered, so every node of one quantum sees the same.
  std::atomic<bool> waitWork{false};
  bool waitNow = false;
  // here: a RenderHere call is rendering (its thread holds the whole graph lock). Rendering
  // thread only.
  bool here = false;
  // Rendering ahead (see runRegion): aheadLeft, the quanta the render call has left to render,
  // this one included (0: none may be rendered ahead, as in an output's render; set by
  // RenderHere and RenderRange); aheadTo, the
  // last quantum some node has been rendered ahead to; the judgement's share of an ahead run,
  // shareNs a quantum up to shareTo, and shareAdj taken off the quantum that rendered it.
  // failures: nodes that failed (a failing node stops pulling its inputs, which the planner's
  // proof that rendering ahead changes nothing does not cover). Rendering thread, but failures,
  // counted wherever nodes render.
  int aheadLeft = 0;
  int64_t aheadTo = 0, shareNs = 0, shareTo = 0, shareAdj = 0;
  std::atomic<int> failures{0};
  std::shared_ptr<DestinationNode> dest;
  // autoList: the always-run nodes as edited (main side); autoRun: those the quantum renders
  // (owner awake), brought up by publish like the nodes' input lists.
  std::vector<AudioNode*> autoList, autoRun;
  bool autoDirty = false;
  // autoMark: counts the render side's changes of autoRun; the nodes then listed carry it in
  // autoAt, so that a node rendered outside the always-run loop (a parallel task's sink, see
  // Task::sinks) can tell whether the loop would render it this quantum. Rendering thread, or
  // with both parts of the lock held.
  uint64_t autoMark = 0;
  void markAuto();
  // Whether the always-run loop renders n this quantum, n being on its list: an analyser nobody
  // has read for half a second rests.
  bool autoDue(const AudioNode& n) const;
  bool listedDue(const AudioNode& n) const;
  const int64_t unreadQ;  // quanta (half a second) after which an unread analyser rests
  std::vector<AudioNode*> dirtyList;  // nodes touched since the last publish (main side)
  // structPending: edits queued for the render side and not yet taken up (incremented by the
  // editor, decremented with release by the rendering thread once the quantum's plan follows
  // them; the collector's acquire load then sees a render side equal to the main side and frees
  // only what neither reaches). syncRan: such edits run since the last afterSends, under mu.audio.
  std::atomic<int64_t> structPending{0};
  int64_t syncRan = 0;
  // endHead: sources that finished, a lock-free list linked through AudioNode::endNext. Sources
  // finish on any rendering thread (push: compare-and-set with release); the main thread (Drain)
  // or an offline render takes the whole list with one acquire exchange and ends them.
  std::atomic<AudioNode*> endHead{nullptr};
  void addEnding(AudioNode* n);
  // gen: changed only under mu; atomic so Drain can check it without the lock (relaxed: a hint).
  std::atomic<uint64_t> gen{0};
  // agen: the generation of the graph the render path sees (the rin lists), set by the publish
  // that brought it; under mu.audio. pubGen: the last generation published (main side).
  uint64_t agen = 0, pubGen = 0;
  // planGen: the generation the rendering thread last planned for; builtGen: the builder's.
  // builtGen is atomic (relaxed) so that Drain can look at it before taking the lock.
  uint64_t planGen = 0;
  std::atomic<uint64_t> builtGen{~uint64_t(0)};
  bool serial = false;
  bool pinned = false;  // regions stay on the pool (Sched::setPinned)
  // Whether handing the plan's regions to the pool pays, judged by the rendering thread from the
  // time of whole quanta (the sum after a region reads outputs made on other processors, and a
  // serial quantum keeps the pull's prefetch trail, so the regions' own times would not say):
  // parNow, this quantum runs its regions on the pool; the rest is the judgement (Sched::turn,
  // Sched::judged). Rendering thread only; workers read parNow after the publish of a region.
  bool parNow = false;
  // aheadN: workers to wake as the next real-time render call begins (this quantum's regions ran
  // on the pool: the next most likely does too), 0 for none. Rendering thread only.
  int aheadN = 0;
  PlanJudge judge;
  std::shared_ptr<Planner> plan;  // the planner, made by the first build
  // planNext: a built plan on its way to the rendering thread; exchanged, never locked.
  std::atomic<Plan*> planNext{nullptr};
  Plan* planLive = nullptr;  // the rendering thread's (touched elsewhere only under the lock)
  // The pull's trail: the nodes in the order the last quantum began rendering them, with the
  // input lists each reads first. A quantum on one thread follows the same order while the graph
  // stands, so each node fetches the records a few places ahead into the cache before the pull
  // reaches them (a quantum over many nodes leaves few of them cached). Only a hint: a stale step
  // fetches memory nobody reads, and no result depends on it. Kept only while no parallel region
  // renders (trailOn); room is made only while the audio side is held, and steps past it are
  // not kept.
  struct Step {
    const void* n;
    const void* a;
    const void* b;
  };
  std::vector<Step> trail, trailLast;
  size_t trailN = 0, trailLastN = 0;
  bool trailOn = false;

  // basic waves by type name (waveFor)
  std::map<std::string, PeriodicWaveP, std::less<>> waves;
  std::mutex wavesMu;

  // post queue: room for kPostRoom posts between drains at least, more after a busy drain
  static constexpr size_t kPostRoom = 1024;
  std::vector<PostT> posts, postSpare;
  int postLoud = 0;
  std::mutex postMu;  // the audio side only tries it
  // held: posts the audio side made while postMu was taken (Drain swapping the list), in order,
  // moved into posts by the next audio-side post or quantum that gets the lock. Guarded by
  // heldBusy, a flag only rendering threads spin on, each for a few moves at most.
  std::vector<PostT> held;
  std::atomic_flag heldBusy = ATOMIC_FLAG_INIT;
  std::atomic<int> heldN{0};
  bool postLocked(PostT&& p);  // under postMu
  void flushHeld();            // under postMu, audio side
  // postLost, lateQ: diagnostic counts; relaxed, nothing is published through them.
  std::atomic<uint64_t> postLost{0};
  std::atomic<uint64_t> lateQ{0};
  // send queue: sends (pending) and sendSpare (clean) and sendDone (run by the audio side, to be
  // destroyed elsewhere) under sendMu; sendRun (the batch being run) under mu.
  std::vector<SendOp> sends, sendSpare, sendDone, sendRun;
  std::mutex sendMu;
  // sendN: 1 when sends may hold operations. Release on store / acquire on load is not needed:
  // the list itself is read under sendMu; the flag only saves the try-lock when nothing was sent.
  std::atomic<int> sendN{0};
  // The render side seen at work by a sender whose send queue passed its bound: the frame it had
  // reached and when a sender saw it there (under sendMu; see queueOp).
  int64_t stallFrame = -1;
  std::chrono::steady_clock::time_point stallSince{};

  const void* owner = nullptr;
  std::array<float, 2 * Quantum> left{};
  int leftPos = 2 * Quantum;
  int64_t length = 0;
  int channels = 2;
  std::set<const void*> sleep;
  std::unordered_map<const void*, std::vector<AudioNode*>> byOwner;

  // Every node of the context; freed by collect once nothing can reach it.
  std::vector<NodeP> nodes;
  // nodeCount: changed under mu, read anywhere (relaxed: a count for display and a GC hint).
  std::atomic<size_t> nodeCount{0};
  uint64_t gcEpoch = 0, gcGen = ~uint64_t(0);
  size_t gcCount = 0;
  unsigned gcTick = 0;
  std::vector<AudioNode*> gcStack;

  friend ContextP NewOffline(int channels, int64_t length, double sampleRate);
};

// Sample rates a context accepts: MinRate to MaxRate Hz. NaN, infinite, negative or tiny rates
// would turn every frame count the nodes derive from the rate into garbage.
constexpr double MinRate = 3000, MaxRate = 768000;
// "" for a rate a context accepts, else why not.
const char* RateProblem(double sampleRate);
// A real-time context with its Destination, suspended, at frame 0, without owner; null when
// RateProblem refuses the rate.
ContextP NewContext(double sampleRate);
// An offline context of `channels` (1 or 2) and `length` frames, running from creation; null when
// RateProblem refuses the rate.
ContextP NewOffline(int channels, int64_t length, double sampleRate);

}  // namespace wa
