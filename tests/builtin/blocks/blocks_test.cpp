// Every block type rendered in a small graph against the reference model in ref/blocks.py (the
// sources, bodies, shapers and controls in a voice, the stereo set in the shared chain too), at
// three rates; then the outside checks of the filters and the DC blocker against scipy, and the
// delay's lengths.
#include <gtest/gtest.h>

#include <fstream>

#include "builtin/time/model.h"
#include "rig.h"

using namespace blockrig;

namespace {

// One graph to render and compare. Wires and tap refer to nodes by index, and tap picks the node
// whose output is checked. The default 2400 frames last 50 ms at 48000.
struct refCase {
  const char* name;
  std::vector<node> nodes;
  std::vector<wire> wires;
  int tap;
  double note = 60;
  double bpm = 120;
  size_t frames = 2400;
};

// Describes for the Python model the same run that renderCase performs. Velocity 0.8 and the
// default bars are written in both functions, so a change in one has to be made in the other or
// the two renders part.
std::string graphJSON(const refCase& c, double sr, uint32_t seed) {
  auto o = base::newObj();
  o->Set("name", std::string(c.name) + " at " + std::to_string(int(sr)));
  o->Set("sr", sr);
  o->Set("seed", double(seed));
  o->Set("note", c.note);
  o->Set("vel", 0.8);
  o->Set("bpm", c.bpm);
  o->Set("tap", double(c.tap));
  o->Set("audible", true);
  auto ns = base::newList();
  for (auto& n : c.nodes) {
    auto x = base::newObj();
    x->Set("t", n.t);
    auto p = base::newList();
    for (double v : values(n)) p->push_back(v);
    x->Set("p", p);
    auto s = base::newList();
    for (double v : n.s) s->push_back(v);
    x->Set("s", s);
    ns->push_back(x);
    if (n.t == "partials") {
      auto b = base::newList();
      for (double v : xwDefaultBars()) b->push_back(v);
      o->Set("bars", b);
      // Taken from values(n) and not from the case's own settings, because a case may leave tilt
      // out: "partials low" sets only tune.
      o->Set("tilt", values(n)[0]);
    }
    if (n.t == "sample") o->Set("sample", true);
  }
  o->Set("nodes", ns);
  auto ws = base::newList();
  for (auto& w : c.wires) {
    auto x = base::newList();
    x->push_back(double(w.a));
    x->push_back(double(w.b));
    // A wire names its input by key, but the model is given a number. The key is looked up among
    // the inputs of the node the wire ends at, so it has to exist on that node's type.
    x->push_back(double(xwFind(c.nodes[size_t(w.b)].t)->in(w.key)));
    x->push_back(w.amt);
    ws->push_back(x);
  }
  o->Set("wires", ws);
  return base::toJSON(base::Value(o));
}

// Plays the case on a fresh bench and returns the tapped node's samples. Tables and sample go
// first, then tempo, graph and note, so the blocks have their data and tempo before the first
// frame is made.
std::vector<float> renderCase(const refCase& c, double sr, uint32_t seed) {
  bench b(sr, seed);
  auto g = graphOf(c.nodes, c.wires);
  for (size_t i = 0; i < c.nodes.size(); i++) {
    if (c.nodes[i].t == "partials") {
      xwMsg m;
      m.t = "tab";
      // The nodes of g stand in the same order as c.nodes, so index i finds the id this message
      // has to carry.
      m.id = g.nodes[i].id;
      m.d = xwTabs(xwDefaultBars(), values(c.nodes[i])[0], sr);
      b.send(std::move(m));
    }
    if (c.nodes[i].t == "sample") {
      xwMsg m;
      m.t = "buf";
      m.id = g.nodes[i].id;
      m.d = xwTine(sr);
      m.sr = sr;
      b.send(std::move(m));
    }
  }
  xwMsg bm;
  bm.t = "bpm";
  bm.bpm = c.bpm;
  b.send(std::move(bm));
  b.graph(g);
  b.on(c.note, 0.8);
  std::vector<float> tap;
  b.run(c.frames, nullptr, nullptr, &tap, c.tap);
  return tap;
}

// A voice graph: keys, the nodes given, then mix and out; the last voice node feeds the mix.
refCase voiceCase(const char* name, std::vector<node> mid, std::vector<wire> ws, int tap, double note = 60) {
  // tap counts within mid, and keys goes in front, so it moves up by one; -1 therefore taps keys
  // itself, as the "keys" case does.
  refCase c{name, {{"keys", {}}}, {}, tap + 1, note};
  for (auto& n : mid) c.nodes.push_back(n);
  int mix = int(c.nodes.size());
  c.nodes.push_back({"mix", {{"spread", 0.3}}});
  c.nodes.push_back({"out", {}});
  for (auto& w : ws) c.wires.push_back({w.a + 1, w.b + 1, w.key, w.amt});
  // mid.size() is the last given node's index once keys is in front: two nodes sit at 1 and 2, mix
  // at 3 and out at 4. That node feeds the mix even where the case taps another one.
  c.wires.push_back({int(mid.size()), mix, "in1"});
  c.wires.push_back({mix, mix + 1, "in"});
  return c;
}

// A shared graph: keys, a saw in the voice, mix, the block, out.
refCase sharedCase(const char* name, node blk, double bpm = 120) {
  // The block stands at index 3, behind the mix, which puts it in the shared chain; tap 3 reads
  // its output.
  refCase c{name, {{"keys", {}}, {"wave", {{"unison", 0.0}, {"shape", 0.7}}}, {"mix", {{"spread", 0.8}}}, blk, {"out", {}}},
            {{1, 2, "in1"}, {2, 3, "in"}, {3, 4, "in"}}, 3, 57, bpm};
  return c;
}

// The names are more than labels: the loop at the end picks cases by them, "keys" in full and
// "random" as a prefix. A random case renamed without that prefix would fall back to 2400 frames.
std::vector<refCase> cases() {
  node saw{"wave", {{"unison", 0.0}, {"shape", 0.67}}};
  node lfo{"lfo", {{"rate", 0.8}}};
  node env{"env", {{"a", 0.1}, {"d", 0.3}}};
  node noise{"noise", {{"color", 0.2}}};
  std::vector<refCase> v = {
      voiceCase("wave unison", {{"wave", {}}}, {}, 0),
      voiceCase("wave single", {{"wave", {{"unison", 0.0}, {"shape", 0.4}, {"tune", 0.7}}}}, {}, 0),
      voiceCase("wave moved", {lfo, {"wave", {{"unison", 0.5}}}}, {{0, 1, "shape", 0.5}, {0, 1, "pitch", 0.1}}, 1),
      voiceCase("wave high", {{"wave", {{"tune", 1.0}, {"unison", 0.0}}}}, {}, 0, 108),
      voiceCase("partials", {{"partials", {{"tilt", 0.7}}}}, {}, 0),
      voiceCase("partials low", {{"partials", {{"tune", 0.0}}}}, {}, 0, 30),
      voiceCase("noise white", {noise}, {}, 0),
      voiceCase("noise pink", {{"noise", {{"color", 0.6}}}}, {}, 0),
      voiceCase("noise brown", {{"noise", {{"color", 0.95}}}, lfo}, {{1, 0, "level", 0.4}}, 0),
      voiceCase("sample", {{"sample", {}}}, {}, 0),
      voiceCase("sample loop", {{"sample", {{"len", 0.01}, {"loop", 1.0}, {"tune", 0.6}}}}, {}, 0),
      voiceCase("sample start", {{"sample", {{"start", 1.0}, {"len", 0.02}}}}, {}, 0),
      voiceCase("string", {{"string", {}}}, {}, 0),
      voiceCase("string excited", {noise, {"string", {{"pos", 0.8}, {"bright", 0.2}}}, env},
                {{0, 1, "exc"}, {2, 1, "damp", -0.3}}, 1),
      voiceCase("string low", {{"string", {{"tune", 0.0}}}}, {}, 0, 12),
      voiceCase("tube", {{"tube", {}}}, {}, 0),
      voiceCase("tube blown", {env, noise, {"tube", {{"reed", 0.9}}}}, {{0, 2, "breath"}, {1, 2, "exc"}}, 2),
      voiceCase("plate", {{"plate", {{"kind", 0.3}}}}, {}, 0),
      voiceCase("plate bell", {noise, {"plate", {{"kind", 0.9}, {"bright", 0.8}}}, lfo},
                {{0, 1, "exc"}, {2, 1, "damp", 0.2}}, 1),
      voiceCase("comb", {saw, {"comb", {{"fb", 0.2}}}}, {{0, 1, "in"}}, 1),
      voiceCase("comb moved", {saw, {"comb", {{"fb", 0.95}, {"damp", 0.7}}}, lfo}, {{0, 1, "in"}, {2, 1, "fb", -0.3}}, 1),
      voiceCase("filter ladder", {saw, {"filter", {{"res", 0.9}}}, env}, {{0, 1, "in"}, {2, 1, "cut", 0.4}}, 1),
      voiceCase("filter lp", {saw, {"filter", {{"mode", 0.3}, {"track", 1.0}}}}, {{0, 1, "in"}}, 1, 72),
      voiceCase("filter bp", {saw, {"filter", {{"mode", 0.6}, {"res", 1.0}}}, lfo}, {{0, 1, "in"}, {2, 1, "res", -0.5}}, 1),
      voiceCase("filter hp", {saw, {"filter", {{"mode", 1.0}, {"cut", 0.95}}}}, {{0, 1, "in"}}, 1, 100),
      voiceCase("fold", {saw, {"fold", {{"fold", 0.6}, {"bias", 0.3}}}, env}, {{0, 1, "in"}, {2, 1, "amt", 0.3}}, 1),
      voiceCase("drive", {saw, {"drive", {{"drive", 0.8}, {"tone", 0.1}}}}, {{0, 1, "in"}}, 1),
      voiceCase("ring", {saw, {"ring", {{"ratio", 0.3}}}}, {{0, 1, "in"}}, 1),
      voiceCase("ring fed", {saw, noise, {"ring", {{"mix", 0.9}}}}, {{0, 2, "in"}, {1, 2, "mod"}}, 2),
      voiceCase("amp", {saw, env, {"amp", {{"vel", 1.0}}}}, {{0, 2, "in"}, {1, 2, "amt"}}, 2),
      voiceCase("env", {env, {"amp", {}}, saw}, {{2, 1, "in"}, {0, 1, "amt"}}, 0),
      voiceCase("env gated", {lfo, {"env", {{"a", 0.0}, {"r", 0.2}}}, {"amp", {}}, saw},
                {{0, 1, "gate"}, {3, 2, "in"}, {1, 2, "amt"}}, 1),
      voiceCase("keys", {saw}, {}, -1),
      voiceCase("lfo shapes", {{"lfo", {{"shape", 0.5}, {"rate", 0.95}}}, saw}, {{0, 1, "pitch", 0.2}}, 0),
      voiceCase("lfo sync", {{"lfo", {{"sync", 1.0}, {"rate", 1.0}, {"shape", 1.0}}}, saw}, {{0, 1, "shape", 0.3}}, 0),
      voiceCase("lfo moved", {lfo, {"lfo", {{"shape", 0.2}}}, saw}, {{0, 1, "rate", 0.5}, {1, 2, "shape", 0.3}}, 1),
      voiceCase("random steps", {{"random", {{"rate", 1.0}, {"smooth", 0.0}}}, saw}, {{0, 1, "pitch", 0.1}}, 0),
      voiceCase("random smooth", {{"random", {{"rate", 0.9}}}, noise}, {{0, 1, "level", 0.5}}, 0),
      voiceCase("steps", {{"steps", {{"rate", 0.0}}, xwDefaultSteps()}, saw}, {{0, 1, "shape", 0.3}}, 0),
      voiceCase("delay in a voice", {saw, {"delay", {{"time", 0.0}, {"fb", 0.8}, {"mix", 0.7}}}}, {{0, 1, "in"}}, 1),
      voiceCase("verb in a voice", {saw, {"verb", {{"mix", 0.8}}}}, {{0, 1, "in"}}, 1),
      sharedCase("mix", {"width", {{"width", 0.5}}}),
      sharedCase("delay", {"delay", {{"time", 0.0}, {"fb", 0.9}, {"mix", 0.6}, {"tone", 0.3}}}, 600),
      sharedCase("chorus", {"chorus", {{"rate", 0.9}, {"depth", 0.9}, {"mix", 0.8}}}),
      sharedCase("verb", {"verb", {{"size", 1.0}, {"mix", 1.0}, {"damp", 0.2}}}),
      sharedCase("width", {"width", {{"width", 0.9}}}),
      sharedCase("drive shared", {"drive", {{"drive", 0.9}}}),
  };
  // The mix itself and the out at the end of a shared chain.
  refCase mix = sharedCase("mix sum", {"width", {}});
  // Index 2 is the mix, in front of the width block; the case below taps index 4, the out behind
  // it.
  mix.tap = 2;
  v.push_back(mix);
  refCase out = sharedCase("out", {"width", {}});
  out.tap = 4;
  v.push_back(out);
  for (auto& c : v) {
    std::string n = c.name;
    if (n == "keys") c.tap = 0;
    // A random block draws its first value when its phase first wraps.
    if (n.rfind("random", 0) == 0) c.frames = 12000;
  }
  return v;
}

TEST(BlockModel, EveryTypeMatchesTheReferenceAtThreeRates) {
  QV_NEED_MODELS();
  for (double sr : {44100.0, 48000.0, 96000.0})
    for (auto& c : cases()) {
      // The seed depends only on the rate: 1441 at 44100, 1480 at 48000 and 1960 at 96000. The
      // bench and the model get the same one, so that blocks drawing random numbers can agree.
      uint32_t seed = 1000 + uint32_t(sr) / 100;
      auto tap = renderCase(c, sr, seed);
      std::string j = qvtest::tmpFile("graph") + ".json";
      // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
      // file before the model opens it.
      std::ofstream(j) << graphJSON(c, sr, seed);
      EXPECT_TRUE(qvtest::runModel("blocks.py", {j, qvtest::writeF64(tap)})) << c.name << " at " << sr;
    }
}

}  // namespace

namespace {

// The gain of one render's tapped node over another's, on the last half.
double gainOf(const std::vector<float>& out, const std::vector<float>& in) {
  // Leaves out the first half, where the note starts and the filter settles: of 48000 frames,
  // those from 24000 on are measured.
  std::vector<float> a(out.begin() + long(out.size() / 2), out.end()), b(in.begin() + long(in.size() / 2), in.end());
  return rms(a) / rms(b);
}

// Each call plays the note on a new bench, so two taps of one graph come from two separate
// renders. They can be compared because graph, note and length are the same.
std::vector<float> tapOf(const std::vector<node>& ns, const std::vector<wire>& ws, int tap, double note, size_t frames,
                         double sr = 48000) {
  bench b(sr);
  b.graph(graphOf(ns, ws));
  b.on(note, 0.8);
  std::vector<float> t;
  b.run(frames, nullptr, nullptr, &t, tap);
  return t;
}

TEST(BlockOutside, StateVariableFiltersFollowTheirAnalogPrototypes) {
  QV_NEED_MODELS();
  // A sine at -60 dBFS through each mode; the gain at each note's frequency.
  std::vector<double> rows;
  for (double mode : {0.3, 0.6, 1.0})
    for (double res : {0.3, 0.9})
      for (double note : {36.0, 55.0, 67.0, 75.0, 84.0, 96.0}) {
        // The amp at index 2 feeds the filter at index 3, so these two taps give the gain. Level
        // 0.0016 brings the sine to a peak near 0.001, checked below for each note. With track at
        // 0 the cutoff stays put while the notes move across it.
        std::vector<node> ns = {{"keys", {}},
                                {"wave", {{"shape", 0.0}, {"unison", 0.0}}},
                                {"amp", {{"level", 0.0016}, {"vel", 0.0}}},
                                {"filter", {{"mode", mode}, {"res", res}, {"cut", 0.5}, {"track", 0.0}}},
                                {"mix", {}},
                                {"out", {}}};
        std::vector<wire> ws = {{1, 2, "in"}, {2, 3, "in"}, {3, 4, "in1"}, {4, 5, "in"}};
        size_t frames = 48000;
        auto in = tapOf(ns, ws, 2, note, frames), out = tapOf(ns, ws, 3, note, frames);
        EXPECT_NEAR(peak(in), 0.001, 1e-5);
        // Four numbers per render, in a fixed order because the list is written flat: mode,
        // resonance, frequency, gain. Note 69 gives 440 Hz and note 36 about 65.4 Hz. The loops
        // make 36 such rows.
        rows.insert(rows.end(), {mode, res, 440 * std::pow(2.0, (note - 69) / 12), gainOf(out, in)});
      }
  EXPECT_TRUE(qvtest::runModel("filters.py", {"svf", qvtest::writeF64(rows)}));
}

TEST(BlockOutside, TheOutBlocksDcBlockerIsAFirstOrderHighPass) {
  QV_NEED_MODELS();
  std::vector<node> ns = {{"keys", {}}, {"wave", {{"shape", 0.5}, {"unison", 0.0}}}, {"mix", {}}, {"out", {{"level", 0.1}}}};
  std::vector<wire> ws = {{1, 2, "in1"}, {2, 3, "in"}};
  auto in = tapOf(ns, ws, 2, 45, 9600), out = tapOf(ns, ws, 3, 45, 9600);
  // The last argument repeats the level given to the out block above; the two have to be changed
  // together.
  EXPECT_TRUE(qvtest::runModel("filters.py", {"dc", qvtest::writeF64(in), qvtest::writeF64(out), "0.1"}));
}

TEST(BlockOutside, DelayLengthsFollowTheTempo) {
  // In beats at 48000, time 0 is a quarter of a beat (6000 frames at 120 bpm), 0.5 is one beat
  // (24000) and 1 is two beats (9600 at 600 bpm). At 30 bpm two beats would be 192000 frames, so
  // that row checks the upper limit of 131067.
  struct {
    double bpm, time;
    double frames;
  } rows[] = {{120, 0.5, 24000}, {30, 1.0, 131067}, {120, 0.0, 6000}, {600, 1.0, 9600}};
  for (auto& r : rows) {
    bench b(48000);
    xwMsg m;
    m.t = "bpm";
    m.bpm = r.bpm;
    b.send(std::move(m));
    b.graph(graphOf({{"keys", {}}, {"mix", {}}, {"delay", {{"time", r.time}}}, {"out", {}}}, {{1, 2, "in"}, {2, 3, "in"}}));
    b.run(128, nullptr);
    // Index 2 is the delay in the graph above. It stands in the shared chain, so no note is
    // needed, and the 128 frames just run are enough for its length to be set.
    EXPECT_EQ(b.eng.g->ss0[2].dt, r.frames) << r.bpm << " bpm, time " << r.time;
  }
}

}  // namespace
