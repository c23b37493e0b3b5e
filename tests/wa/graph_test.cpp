// The node graph: connections, sleep and wake of idle chains, ending, cycles, failures, mixing,
// creation order and the freeing of nodes nothing can reach.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "probe.h"

using namespace wa;
using namespace wa::test;

namespace {

// Reads one sample of a rendered buffer; channel and frame are taken as in range, with no check.
float at(const BufferP& b, int ch, int64_t k) { return b->Ch[size_t(ch)][size_t(k)]; }

// The second Connect of the same pair must add neither an edge nor a port entry, or the source
// would be mixed in twice. A node that has been ended refuses new connections, so its edge count
// stays at 0 after Connect.
TEST(Connect, DuplicatesGiveOneEdgeAndDeadNodesConnectNothing) {
  auto c = NewOffline(2, 128, 48000);
  auto src = Dc(*c, 1);
  auto g = c->CreateGain();
  src->Connect(g);
  src->Connect(g);
  EXPECT_EQ(Probe::outEdges(*src), 1u);
  EXPECT_EQ(Probe::inputEntries(*g, 0), 1);
  auto h = c->CreateGain();
  Probe::end(*c, *h);
  EXPECT_TRUE(Probe::dead(*h));
  h->Connect(g);
  EXPECT_EQ(Probe::outEdges(*h), 0u);
}

TEST(Connect, BadPortsAndForeignContextsAreHarmless) {
  auto c = NewOffline(2, 256, 48000);
  auto other = NewOffline(2, 256, 48000);
  auto src = Dc(*c, 1);
  auto g = c->CreateGain();
  src->Connect(g, 5, 0);  // this node has no output 5
  EXPECT_EQ(Probe::outEdges(*src), 0u);
  src->Connect(g, 0, 3);  // the gain has no input 3: recorded, feeds nothing
  EXPECT_EQ(Probe::outEdges(*src), 1u);
  EXPECT_EQ(Probe::inputEntries(*g, 0), 0);
  // A node and a parameter of another context are both refused without an edge, so the count stays
  // at the one recorded above for the missing input 3.
  auto foreign = other->CreateGain();
  src->Connect(foreign);
  src->ConnectParam(foreign->Gain);
  EXPECT_EQ(Probe::outEdges(*src), 1u);
  g->Connect(c->Destination());
  auto b = c->StartRendering();
  // That one recorded edge feeds no port, so the gain has nothing to pass on and the destination
  // renders zeros.
  EXPECT_EQ(at(b, 0, 100), 0.0f);
}

TEST(Sleep, AnUnfedChainStaysOutOfItsConsumerUntilASourceWakesIt) {
  auto c = NewOffline(2, 256, 48000);
  auto g1 = c->CreateGain();
  auto g2 = c->CreateGain();
  g1->Connect(g2);
  g2->Connect(c->Destination());
  EXPECT_TRUE(Probe::asleep(*g1));
  EXPECT_TRUE(Probe::asleep(*g2));
  // The edge to the destination exists on g2's side, but a sleeping node is not entered in the
  // port it would feed.
  EXPECT_EQ(Probe::inputEntries(*c->Destination(), 0), 0);
  auto src = Dc(*c, 0.25f);
  // Waking happens inside Connect and runs down the chain: both gains and the destination's port
  // are checked before anything is rendered.
  src->Connect(g1);
  EXPECT_FALSE(Probe::asleep(*g1));
  EXPECT_FALSE(Probe::asleep(*g2));
  EXPECT_EQ(Probe::inputEntries(*c->Destination(), 0), 1);
  auto b = c->StartRendering();
  EXPECT_EQ(at(b, 0, 10), 0.25f);
  // Taking the last input away detaches the whole chain again.
  src->Disconnect(g1);
  EXPECT_TRUE(Probe::asleep(*g1));
  EXPECT_TRUE(Probe::asleep(*g2));
  EXPECT_EQ(Probe::inputEntries(*c->Destination(), 0), 0);
  EXPECT_EQ(Probe::outEdges(*g2), 1u);  // kept for the next wake
}

// Port connections and parameter connections are kept and counted apart, though both start from
// the same node. Disconnect with a node takes away the audio connection alone; without one it
// clears both kinds, leaving no outgoing edge.
TEST(Disconnect, WithANodeKeepsParameterConnectionsWithoutOneRemovesAll) {
  auto c = NewOffline(2, 256, 48000);
  auto lfo = Dc(*c, 0.5f);
  auto g = c->CreateGain();
  lfo->Connect(g);
  lfo->ConnectParam(g->Gain);
  EXPECT_EQ(Probe::paramInputs(g->Gain), 1);
  lfo->Disconnect(g);
  EXPECT_EQ(Probe::inputEntries(*g, 0), 0);
  EXPECT_EQ(Probe::paramInputs(g->Gain), 1);
  lfo->Connect(g);
  lfo->Disconnect();
  EXPECT_EQ(Probe::inputEntries(*g, 0), 0);
  EXPECT_EQ(Probe::paramInputs(g->Gain), 0);
  EXPECT_EQ(Probe::outEdges(*lfo), 0u);
}

// Ending a node cuts its outgoing edges and the feeds of its parameters, the latter on both sides:
// mod loses its edge as well as Gain losing its input. The audio input from src keeps its entry.
TEST(End, RemovesTheNodesOutputsAndItsParameterFeeds) {
  auto c = NewOffline(2, 256, 48000);
  auto src = Dc(*c, 1);
  auto mod = Dc(*c, 0.5f);
  auto g = c->CreateGain();
  src->Connect(g);
  mod->ConnectParam(g->Gain);
  g->Connect(c->Destination());
  Probe::end(*c, *g);
  EXPECT_EQ(Probe::outEdges(*g), 0u);
  EXPECT_EQ(Probe::outEdges(*mod), 0u);
  EXPECT_EQ(Probe::paramInputs(g->Gain), 0);
  EXPECT_EQ(Probe::inputEntries(*g, 0), 1);  // what fed it is left as it was
  EXPECT_EQ(Probe::inputEntries(*c->Destination(), 0), 0);
}

TEST(Cycle, ANodeReachedAgainWithoutADelayGivesItsPreviousQuantum) {
  // src -> a -> b -> a, b -> destination. The pull reaches a again from b: b's last quantum.
  auto c = NewOffline(1, 512, 48000);
  auto src = Dc(*c, 1);
  auto a = c->CreateGain();
  auto b = c->CreateGain();
  b->Gain.SetValue(0.5);
  src->Connect(a);
  a->Connect(b);
  b->Connect(a);
  b->Connect(c->Destination());
  auto o = c->StartRendering();
  // Each quantum b gives 0.5 * (1 + its previous quantum), starting from silence: 0.5, then 0.5 *
  // 1.5 = 0.75, 0.5 * 1.75 = 0.875 and 0.5 * 1.875 = 0.9375. Frames 127 and 128 are looked at
  // together because the value may change only at the border between quanta.
  EXPECT_FLOAT_EQ(at(o, 0, 0), 0.5f);
  EXPECT_FLOAT_EQ(at(o, 0, 127), 0.5f);
  EXPECT_FLOAT_EQ(at(o, 0, 128), 0.75f);
  EXPECT_FLOAT_EQ(at(o, 0, 256), 0.875f);
  EXPECT_FLOAT_EQ(at(o, 0, 384), 0.9375f);
}

// Six quanta are rendered, but the thrower may run in the first three at most. Its own counter
// shows that it is not called again, and the upstream counter shows that the node feeding it is
// not pulled for it either.
TEST(Failures, ThreeFailuresSilenceANodeForGoodAndItsInputsAreNoLongerPulled) {
  auto c = NewOffline(2, 128 * 6, 48000);
  auto upstream = std::make_shared<int>(0);
  auto src = Dc(*c, 1);
  auto fx = c->CreateProcessor(std::make_shared<FnProc>([upstream](auto in, auto out, double) {
                                 (*upstream)++;
                                 for (int j = 0; j < Quantum; j++) out[0][0][j] = in[0][0][j];
                               }),
                               1, {1});
  auto bad = std::make_shared<int>(0);
  auto thrower = c->CreateProcessor(std::make_shared<FnProc>([bad](auto, auto out, double) {
                                      // One sample is written before the throw, so the zero check
                                      // at the end also covers output that a failing call had
                                      // already begun.
                                      out[0][0][0] = 1;
                                      // The processor is ready to throw four times; a count of
                                      // exactly 3 therefore comes from the graph giving up on it,
                                      // not from the processor recovering.
                                      if (++*bad <= 4) throw std::runtime_error("boom");
                                    }),
                                    1, {1});
  src->Connect(fx);
  fx->Connect(thrower);
  thrower->Connect(c->Destination());
  // Capture has to begin before rendering, since the errors are printed while the graph runs. One
  // line per failure is expected, and the loop below counts them by their full text.
  testing::internal::CaptureStderr();
  auto o = c->StartRendering();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Probe::fails(*thrower), 3);
  EXPECT_EQ(*bad, 3);
  EXPECT_EQ(*upstream, 3);
  size_t lines = 0;
  for (size_t p = err.find("audio error: boom\n"); p != std::string::npos; p = err.find("audio error: boom\n", p + 1)) lines++;
  EXPECT_EQ(lines, 3u);
  for (float v : o->Ch[0]) ASSERT_EQ(v, 0.0f);
}

// The stereo source sits between two mono ones, so the mix has to widen a mono sum already begun
// and then add mono to a stereo sum. Left is 1 + 10 + 100 = 111 and right is 1 + 20 + 100 = 121.
TEST(Mix, MonoStereoMonoSumsMonoIntoBothSides) {
  auto c = NewOffline(2, 128, 48000);
  auto m1 = Dc(*c, 1);
  auto st = Source(*c, 2, [](int64_t, int ch) { return ch == 0 ? 10.0f : 20.0f; });
  auto m2 = Dc(*c, 100);
  auto g = c->CreateGain();
  m1->Connect(g);
  st->Connect(g);
  m2->Connect(g);
  g->Connect(c->Destination());
  auto o = c->StartRendering();
  EXPECT_EQ(at(o, 0, 3), 111.0f);
  EXPECT_EQ(at(o, 1, 3), 121.0f);
}

TEST(Mix, APortWhoseSourcesAreAllSilentIsSilent) {
  auto c = NewOffline(2, 128, 48000);
  // The callback writes nothing to its two declared channels. Such an output counts as silent, and
  // N stays 0 through the gain to the destination instead of turning into channels of zeros.
  auto quiet = c->CreateProcessor(std::make_shared<FnProc>([](auto, auto, double) {}), 0, {2});
  auto g = c->CreateGain();
  quiet->Connect(g);
  g->Connect(c->Destination());
  c->StartRendering();
  EXPECT_EQ(Probe::out(*g).N, 0);
  EXPECT_EQ(Probe::out(*c->Destination()).N, 0);
}

// The same graph built with its nodes created and connected in any order renders the same.
TEST(Order, CreationAndConnectionOrderDoNotChangeTheOutput) {
  // The names index the node list, so wires can refer to a node whatever its place in the creation
  // order; N, the last, is their count.
  enum { SrcA, SrcB, G1, G2, Pan, Del, Fb, Split, Merge, N };
  struct Built {
    std::vector<NodeP> n = std::vector<NodeP>(N);
  };
  // The generator comes in by reference and moves on with every call, so each build draws new
  // orders for nodes and wires while the fixed seed keeps the whole test repeatable.
  auto build = [](std::mt19937& rng) {
    auto c = NewOffline(2, 4096, 48000);
    Built b;
    std::vector<int> order(N);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), rng);
    for (int k : order) {
      switch (k) {
        case SrcA: b.n[k] = Source(*c, 1, [](int64_t f, int) { return float((f % 97) - 48) / 48; }); break;
        case SrcB: b.n[k] = Source(*c, 2, [](int64_t f, int ch) { return ch ? 0.3f : float((f % 31) > 15); }); break;
        case G1: {
          auto g = c->CreateGain();
          g->Gain.SetValueAtTime(0.1, 0);
          // The ramp ends at 0.05 s, frame 2400 of 4096, so the render covers both the moving gain
          // and the level held after it.
          g->Gain.LinearRampToValueAtTime(0.9, 0.05);
          b.n[k] = g;
          break;
        }
        case G2: b.n[k] = c->CreateGain(); break;
        case Pan: {
          auto p = c->CreateStereoPanner();
          p->Pan.SetValue(0.3);
          b.n[k] = p;
          break;
        }
        case Del: {
          auto d = c->CreateDelay(0.05);
          // 0.004 s is 192 frames, more than a quantum of 128, so what the feedback through Fb
          // reads was always written in an earlier quantum.
          d->DelayTime.SetValue(0.004);
          b.n[k] = d;
          break;
        }
        case Fb: {
          auto g = c->CreateGain();
          g->Gain.SetValue(0.4);
          b.n[k] = g;
          break;
        }
        case Split: b.n[k] = c->CreateChannelSplitter(2); break;
        case Merge: b.n[k] = c->CreateChannelMerger(2); break;
      }
    }
    // Each port gets at most one connection, so no sum depends on the order either.
    std::vector<std::function<void()>> wires = {
        [&] { b.n[SrcA]->Connect(b.n[G1]); },
        [&] { b.n[G1]->Connect(b.n[Del]); },
        [&] { b.n[Del]->Connect(b.n[Fb]); },
        [&] { b.n[Fb]->Connect(b.n[Del]); },
        [&] { b.n[Del]->Connect(b.n[Pan]); },
        [&] { b.n[Pan]->Connect(b.n[Merge], 0, 0); },
        [&] { b.n[SrcB]->Connect(b.n[Split]); },
        [&] { b.n[Split]->Connect(b.n[G2], 1, 0); },
        [&] { b.n[G2]->Connect(b.n[Merge], 0, 1); },
        [&] { b.n[Merge]->Connect(c->Destination()); },
    };
    // Wires run only after every node exists, because each one looks its nodes up in the list at
    // the moment it is called.
    std::shuffle(wires.begin(), wires.end(), rng);
    for (auto& w : wires) w();
    return c->StartRendering();
  };
  std::mt19937 rng(7);
  auto ref = build(rng);
  float energy = 0;
  for (float v : ref->Ch[0]) energy += std::fabs(v);
  // Silent renders would all be equal, so the reference must first be shown to carry sound.
  ASSERT_GT(energy, 1.0f);
  for (int round = 0; round < 6; round++) {
    auto o = build(rng);
    // This is an exact comparison of every sample in every channel, with no tolerance.
    ASSERT_EQ(o->Ch, ref->Ch) << "round " << round;
  }
}

// ---- freeing ----

TEST(Collect, UnreachableNodesAreFreedOnDrainAndConnectedOnesLive) {
  auto c = NewContext(48000);
  // Weak pointers let the test see whether a node was freed without keeping it alive. Once the
  // block below ends, keep is the only node the test still holds.
  std::weak_ptr<AudioNode> loose, cycA, cycB, heard, held;
  auto keep = c->CreateGain();
  {
    auto a = c->CreateGain();
    a->Connect(c->CreateGain());  // a chain nobody hears or holds
    loose = a;
    auto x = c->CreateGain();
    auto y = c->CreateGain();
    x->Connect(y);
    y->Connect(x);
    // These two feed each other, but no path leads from them to the destination and nothing
    // outside holds them, so having an input must not be enough to survive.
    cycA = x;
    cycB = y;
    auto src = Dc(*c, 1);
    auto g = c->CreateGain();
    src->Connect(g);
    g->Connect(c->Destination());
    heard = g;
    auto h = c->CreateGain();
    keep->Connect(h);
    held = h;
  }
  const size_t before = c->NodeCount();
  c->Drain(false);  // leaves freeing to a later drain
  EXPECT_FALSE(loose.expired());
  EXPECT_EQ(c->NodeCount(), before);
  c->Drain();
  EXPECT_TRUE(loose.expired());
  EXPECT_TRUE(cycA.expired());
  EXPECT_TRUE(cycB.expired());
  EXPECT_FALSE(heard.expired());
  EXPECT_FALSE(held.expired());  // fed by a node the program holds
  // The four are the two gains of the loose chain and the two of the cycle.
  EXPECT_EQ(c->NodeCount(), before - 4);
  c->Resume();
  float b[256];
  c->Render(b, 256);
  // A constant 1 through a gain of 1 still arrives, so freeing the others has left the heard chain
  // intact.
  EXPECT_EQ(b[0], 1.0f);
}

TEST(Collect, NodesOutliveTheirContextHarmlessly) {
  GainP g;
  {
    auto c = NewContext(48000);
    g = c->CreateGain();
    g->Connect(c->Destination());
  }
  auto other = NewContext(48000);
  // With its own context gone, the node can neither join another one nor take a new parameter
  // value: the gain still reads 1, not the 0.5 set after it.
  g->Connect(other->Destination());
  g->Gain.SetValue(0.5);
  g->Disconnect();
  EXPECT_EQ(g->Gain.Value(), 1.0);
}

}  // namespace
