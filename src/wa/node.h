// The common node record: connections, quanta, parameters, sleep, tails and the pull renderer.
#pragma once
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "wa/context.h"

namespace wa {

// Node kinds the engine tells apart: for the always-run rules and the scheduler's cost classes.
enum class Kind : uint8_t {
  Destination,
  Gain,
  Delay,
  StereoPanner,
  ChannelSplitter,
  ChannelMerger,
  Processor,
  Biquad,
  WaveShaper,
  Compressor,
  Convolver,
  Oscillator,
  BufferSource,
  Analyser,
};

// Upstream cost of one node for the parallel scheduler.
int KindCost(Kind k);

// One connection into a port or a parameter. `seq` is the connection's number (see OutEdge).
struct Edge {
  AudioNode* src;
  int out;
  uint64_t seq = 0;
};

// One connection this node made: to a node's input port, or (param set, dst null) to a parameter.
// `seq` numbers the connections in the order they were made; a port's (or parameter's) list keeps
// that order, so a node that sleeps (it leaves the ports it feeds while it has no input) takes its
// old place again when it wakes, and the port's mix adds the same sources in the same order
// whatever slept before. Two connections are the same whatever their numbers.
struct OutEdge {
  AudioNode* dst;
  int in;
  int out;
  Param* param;
  uint64_t seq = 0;
  bool operator==(const OutEdge& o) const { return dst == o.dst && in == o.in && out == o.out && param == o.param; }
};

// A port with more connections than this mixes them in runs of this many, in entry order: each
// run summed on its own, then the runs' sums added in order. The grouping depends on nothing but
// the port's connections, so that a render with the parallel scheduler, which has a run summed
// by the thread that rendered its sources (where their outputs are cached), and one without it
// add the same numbers in the same order.
constexpr int MixRun = 4;

// The outputs of a node rendered ahead of the context (see runRegion) that some node outside the
// task that renders it reads: one quantum in each slot, by quantum number modulo Slots, with its
// loudness. Made by the planner (off the audio side) and kept as long as the node.
struct Keep {
  static constexpr int Slots = 8;  // the most quanta a task renders ahead
  std::vector<Buf> b;              // Slots x outputs
  int64_t q[Slots] = {};
  bool loud[Slots] = {};
};

struct Region;  // a parallel region of the scheduler
// Renders the sources of a parallel region on the pool and this thread (wa/sched.cpp).
void runRegion(Region& r);

class AudioNode {
 public:
  virtual ~AudioNode();
  AudioNode(const AudioNode&) = delete;
  AudioNode& operator=(const AudioNode&) = delete;

  // ---- public graph operations: main thread (any thread not holding the graph lock) ----
  // Connects output port `out` of this node to input port `in` of dst. Ignored when this node is
  // dead, when dst belongs to another context, when `out` is not a port of this node, or when the
  // same connection exists. A missing input port is recorded but feeds nothing.
  void Connect(AudioNode& dst, int out = 0, int in = 0);
  void Connect(const NodeP& dst, int out = 0, int in = 0) {
    if (dst) Connect(*dst, out, in);
  }
  // Adds output port `out` to the audio-rate inputs of p.
  void ConnectParam(Param& p, int out = 0);
  // Removes every connection of this node, audio and parameter.
  void Disconnect();
  // Removes every audio connection from this node to each given node; parameter connections stay.
  void Disconnect(const AudioNode& n) { Disconnect({&n}); }
  void Disconnect(const NodeP& n) {
    if (n) Disconnect({n.get()});
  }
  void Disconnect(std::initializer_list<const AudioNode*> ns);
  AudioNode* base() { return this; }

  Kind kind() const { return kind_; }
  int NumberOfInputs() const { return int(ins.size()); }
  int NumberOfOutputs() const { return int(out.size()); }
  const void* Owner() const { return owner; }

 protected:
  AudioNode(Context& c, Kind k, int inputs, int outputs);

  // The kind's processing of one quantum: reads mix(p), writes out[i]. Audio side.
  virtual void process() = 0;
  // True: closed for this quantum (inputs are not pulled). Asked only when hasGate is set.
  virtual bool gate() { return false; }
  // Called when the pull reaches this node again inside its own render. Only with hasReenter.
  virtual void reenter() {}
  // Called instead of the pull when it reaches this node from inside a feedback cycle that this
  // node closes (loopBack) and that the pull entered at another node: computes the output from
  // what came in before this quantum, after the parameters rendered, and leaves the input for
  // after the pull (Context::addLate). rest: the tail rule finds nothing sounding in the node,
  // whose output is then silent. Only with hasReenter, and while readsFirst.
  virtual void readFirst(bool rest) { (void)rest; }
  virtual bool readsFirst() const { return false; }
  // Forgets what the kind carries over from quanta already rendered (a delay line, a filter's
  // memory, a free-running phase), so that what follows depends only on what comes in from here
  // on (Context::Fresh). Under the whole graph lock; stateless kinds keep the default.
  virtual void fresh() {}

  // The mix of input port p: silent sources skipped, mono added to both sides of a stereo sum, no
  // gain change. Read-only: it may be a source's own output.
  const Buf& mix(int p);
  // The same mix, always in in[p], for a node that writes into it.
  Buf& mixInto(int p);
  // Sums n connections into m, in order, by the mix's rules (silent sources skipped, mono added
  // to both sides of a stereo sum).
  static void sumEdges(const Edge* e, size_t n, Buf& m);
  static void addInto(Buf& m, const Buf& s);  // one more source into a mix, by the same rules
  void addParam(Param& p) { params.push_back(&p); }
  // Renders this node's parameters for the quantum (once; later calls do nothing).
  void renderParams();
  int64_t quantumNumber() const;
  double quantumTime() const;  // context time of the quantum's first frame
  // Background work this node depends on is waited for this quantum (offline, or the context's
  // SetWaitForWork switch). Audio side.
  bool waitForWork() const { return ctx && ctx->waitNow; }
  // The context renders on this thread alone (Sched::setSerial). Audio side.
  bool rendersAlone() const { return ctx && ctx->serial; }
  GraphLock& graphLock() const;
  // The editors' hold for a setter of this node (Context::EditLock): state the render path reads
  // is changed through run() on it. Main thread.
  Context::EditLock edit() const { return Context::EditLock(*ctx); }

  Context* ctx;

 private:
  // What the pull reads of every node every quantum, kept together at the front (the first three
  // cache lines, with the protected flags below) so that a quantum over a few hundred nodes
  // touches little memory.
  // rin: the input lists the render path reads, brought up to ins by a swap the rendering thread
  // makes at the start of a quantum (Context::publish), so that no edit ever writes what a
  // quantum reads.
  int64_t stamp = 0;
  Region* par = nullptr;  // scheduler: the parallel region this node pulls, if any
  std::vector<std::vector<Edge>> rin;
  std::vector<Param*> params;
  int64_t quietIn = 0;
  int64_t quietOut = 0;
  // Some output sample reached the quiet level last time this node ran: all the tail rule asks
  // of an output.
  bool loud = false;
  int fails = 0;
  bool visiting = false;
  bool looped = false;  // loopBack is not empty (render side, with it)
  Kind kind_;  // here for the always-run loop, which asks it of nodes the pull may not reach

 protected:
  std::vector<Buf> out;
  std::vector<Buf> in;
  bool canSleep = false;
  bool asleep = false;
  bool hasGate = false;
  bool hasReenter = false;
  // Every parameter is steady (Param::render): renderParams has nothing to do. Render side,
  // cleared by Param::moved.
  bool paramsSteady = false;
  // Counts the renderParams that rendered parameters: while it stands, no parameter's values
  // changed, so a process that saw this count may keep what it made of them.
  uint64_t paramsRun = 0;
  int64_t tailQ = -1;

 private:
  friend class Context;
  friend class Param;
  friend struct Probe;
  friend struct Sched;        // the parallel scheduler renders nodes on its workers
  friend struct Planner;      // the planner keeps its scratch in the nodes
  friend class AnalyserNode;  // a read marks readQ
  friend class DelayNode;     // a delay in a cycle looks at its sources' progress

  void connect(const OutEdge& e);
  void attach(const OutEdge& e);
  void detach(const OutEdge& e);
  void maybeSleep();
  void wake();
  void disconnectAllLocked();
  void end();
  void render();
  bool pullInputs();  // true: no source sounds (inputsQuiet)
  void ahead();
  void run();
  void measure();
  bool outputLoud() const;
  void silence();
  int inputCount() const;
  bool inputsQuiet() const;
  void unvisit();
  void orphan();
  // The pull reached this node from inside a cycle it closes while the cycle's entry waits.
  bool loopEntered() const;
  // Renders this node as its read side breaks the cycle (readFirst) when the pull came into the
  // cycle elsewhere; false, having done nothing, when it did not.
  bool renderLoopEntered(int64_t qn);
  // fresh() with the tail rule's counters and the parameters' past events (Context::Fresh).
  void freshAll();

  // ins and outs: the graph as the main thread edits it (under the editors' part of the graph
  // lock); the render path reads rin.
  std::vector<std::vector<Edge>> ins;
  std::vector<OutEdge> outs;
  bool dirty = false;  // listed for the next publish (main side)
  // endNext: the link of the context's list of finished sources (see Context::addEnding).
  AudioNode* endNext = nullptr;
  bool dead = false;
  // Cached "owner marked asleep", kept in step with the context's sleep set (main side; the
  // render side's always-run list leaves such nodes out).
  bool ownerAsleep = false;
  const void* owner = nullptr;
  // readQ: written by readers on the main thread, read by the quantum; relaxed, a stamp only.
  std::atomic<int64_t> readQ{0};

  // autoAt: the context's autoMark when the render side's always-run list last listed this node
  // (render side; see Context::markAuto).
  uint64_t autoAt = 0;

  // Feedback cycles (Context::findLoops), kept for kinds with hasReenter: loopBack, the nodes this
  // one feeds that feed it again, directly or further on (render side, brought up by publish like
  // rin); loopBackM, the main side's; cyc, the number of the strongly connected part of the main
  // side's graph this node lies in with others or with itself (0: none), and its search's scratch.
  std::vector<AudioNode*> loopBack, loopBackM;
  uint64_t cyc = 0, cycMark = 0;
  int cycIdx = 0, cycLow = 0;
  bool cycOn = false;

  // scheduler scratch
  uint64_t mark = 0;
  int idx = 0, low = 0, scc = 0;
  bool onStack = false;

  uint64_t gcMark = 0;

  // Rendering ahead: the last quantum a task has rendered this node for ahead of the context
  // (written by that task's thread, read by whoever renders it later, ordered by the region's
  // hand-overs); the outputs kept for readers outside that task; the quantum of a source's end
  // (it ends once the context reaches it, see Context::endFinished).
  int64_t aheadTo = 0;
  std::unique_ptr<Keep> keep;
  int64_t endQ = 0;
  void serveAhead(int64_t qn);
  void keepAhead(int64_t qn);
};

// The final node: mixes its one input and hands it on; never asleep, no tail.
class DestinationNode final : public AudioNode {
 public:
  explicit DestinationNode(Context& c);

 protected:
  void process() override;
};

}  // namespace wa
