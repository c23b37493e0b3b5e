// The block synth's catalogue texts, oscillator shapes and tables against numpy, the compile
// (wiring, scales, classes, order, fade, states kept by id and type), voices and timing, the
// allocation-free audio side and bad input to the engine.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <numbers>

#include "alloc_count.h"
#include "builtin/time/model.h"
#include "builtin/blocks/procs.h"
#include "rig.h"

using namespace blockrig;

namespace {

const double nan_ = std::numeric_limits<double>::quiet_NaN();

// ---- the catalogue ----

TEST(Catalogue, HoldsTheTwentyFourTypesWithTheirInputsAndParameters) {
  EXPECT_EQ(xwDefs().size(), 24u);
  struct {
    const char* t;
    const char* g;
    size_t ins, ps;
  } rows[] = {{"keys", "control", 0, 2},    {"env", "control", 1, 4},     {"lfo", "control", 1, 3},
              {"steps", "control", 0, 1},   {"wave", "sources", 2, 3},    {"sample", "sources", 2, 4},
              {"string", "bodies", 3, 4},   {"comb", "bodies", 3, 3},     {"filter", "shapers", 3, 4},
              {"ring", "shapers", 2, 2},    {"mix", "space and glue", 4, 2}, {"delay", "space and glue", 2, 4},
              {"out", "space and glue", 1, 1}};
  for (auto& r : rows) {
    const xwDef* d = xwFind(r.t);
    ASSERT_TRUE(d) << r.t;
    EXPECT_EQ(d->g, r.g) << r.t;
    EXPECT_EQ(d->ins.size(), r.ins) << r.t;
    EXPECT_EQ(d->ps.size(), r.ps) << r.t;
  }
  EXPECT_FALSE(xwFind("split"));
  // Which input moves which parameter.
  EXPECT_EQ(xwFind("string")->ins[2].m, "decay");
  EXPECT_TRUE(xwFind("string")->ins[1].audio);
  EXPECT_EQ(xwFind("amp")->ins[1].m, "");
  EXPECT_EQ(xwFamily("comb"), "");
  EXPECT_EQ(xwFamily("plate"), "body");
  EXPECT_EQ(xwFamily("sample"), "gen");
}

std::string show(const char* t, const char* k, double v, std::vector<std::pair<std::string, double>> others = {}) {
  const xwDef* d = xwFind(t);
  std::vector<double> all;
  for (auto& p : d->ps) {
    double x = p.d;
    for (auto& [kk, y] : others)
      if (kk == p.k) x = y;
    if (p.k == k) x = v;
    all.push_back(x);
  }
  return xwShow(*d, size_t(d->pm(k)), all);
}

TEST(Catalogue, ShowsEveryRuleAsItsText) {
  struct {
    const char* t;
    const char* k;
    double v;
    std::vector<std::pair<std::string, double>> others;
    const char* want;
  } rows[] = {
      {"keys", "voices", 0.75, {}, "6 voices"}, {"keys", "voices", 0, {}, "mono"},
      {"keys", "voices", 1, {}, "8 voices"},    {"keys", "voices", 0.4, {}, "4 voices"},
      {"keys", "glide", 0.005, {}, "off"},      {"keys", "glide", 1, {}, "500ms"},
      {"env", "a", 1, {}, "4.0s"},              {"env", "a", 0, {}, "1ms"},
      {"filter", "cut", 0.5, {}, "632"},        {"filter", "cut", 1, {}, "20k"},
      {"filter", "cut", 0.9, {}, "10k"},        {"filter", "cut", 0.7, {}, "2.5k"},
      {"wave", "tune", 0.5, {}, "0 st"},        {"wave", "tune", 1, {}, "+24 st"},
      {"wave", "tune", 0, {}, "-24 st"},        {"wave", "tune", 23.5 / 48, {}, "-1 st"},
      {"partials", "tilt", 0.5, {}, "+0%"},     {"partials", "tilt", 0, {}, "-100%"},
      {"wave", "shape", 0.66, {}, "saw 66%"},   {"lfo", "shape", 0.5, {}, "saw"},
      {"filter", "mode", 0.5, {}, "bp"},        {"filter", "mode", 1, {}, "hp"},
      {"lfo", "rate", 0.4, {}, "0.55hz"},       {"lfo", "rate", 0.4, {{"sync", 1}}, "1 bar"},
      {"ring", "ratio", 0.1, {}, "1.25x"},      {"width", "width", 0.6, {}, "120%"},
      {"noise", "color", 0.25, {}, "pink"},     {"noise", "color", 0.75, {}, "brown"},
      {"noise", "color", 0.1, {}, "white"},     {"sample", "loop", 0.5, {}, "once"},
      {"lfo", "sync", 0.5, {}, "free"},         {"sample", "loop", 0.6, {}, "loop"},
      {"wave", "unison", 0.01, {}, "off"},      {"wave", "unison", 0.3, {}, "12 ct"},
      {"string", "decay", 0, {}, "80ms"},       {"string", "decay", 1, {}, "8.0s"},
      {"plate", "kind", 0, {}, "membrane 0%"},  {"plate", "kind", 1, {}, "bell 100%"},
      {"plate", "decay", 1, {}, "6.0s"},        {"fold", "fold", 1, {}, "12.0x"},
      {"drive", "tone", 0, {}, "1.0k"},         {"random", "rate", 1, {}, "20.00hz"},
      {"steps", "rate", 0.33, {}, "1/16"},      {"delay", "time", 0.5, {}, "1/4"},
      {"delay", "time", 1, {}, "1/2"},          {"chorus", "rate", 1, {}, "3.00hz"},
      {"env", "s", 0.5, {}, "50%"},
  };
  for (auto& r : rows) EXPECT_EQ(show(r.t, r.k, r.v, r.others), r.want) << r.t << "." << r.k << " at " << r.v;
  EXPECT_EQ(xwIdx(4, 1), 3);
  EXPECT_EQ(xwIdx(4, -5), 0);
  EXPECT_EQ(xwIdx(7, nan_), 0);
}

// ---- shapes and tables against numpy ----

TEST(Oscillators, ShapesEdgesAndMorphAsStated) {
  struct {
    int s;
    double t, dt, want;
  } rows[] = {{2, 0, 0, -1}, {2, 0.999, 0, 0.998}, {3, 0.2, 0, 1}, {3, 0.5, 0, -1},
              {1, 0, 0, -1}, {1, 0.5, 0, 1},      {0, 0.25, 0, 1}, {7, 0.7, 0, -1}};
  for (auto& r : rows) EXPECT_NEAR(xwW1(r.s, r.t, r.dt), r.want, 1e-12) << r.s << " " << r.t;
  EXPECT_NEAR(xwBlep(0.005, 0.01), -0.25, 1e-12);
  EXPECT_NEAR(xwW1(2, 0.005, 0.01), (2 * 0.005 - 1) + 0.25, 1e-12);
  for (double t : {0.1, 0.3, 0.6, 0.9}) {
    EXPECT_EQ(xwWv(t, 0.001, 3), xwW1(3, t, 0.001));
    EXPECT_NEAR(xwWv(t, 0, 1.5), (xwW1(1, t, 0) + xwW1(2, t, 0)) / 2, 1e-12);
  }
}

// The render loop's own exponential, tangent and tanh against the library's, over the ranges the
// blocks use them in: an error here moves every filter and shaper off its model.
TEST(Oscillators, InlineFunctionsFollowTheLibrary) {
  struct {
    const char* name;
    double (*f)(double);
    double (*ref)(double);
    double lo, hi, tol;  // relative, or absolute near zero
  } rows[] = {
      {"expE", expE, [](double x) { return std::exp(x); }, -700, 700, 5e-16},
      {"expE small", expE, [](double x) { return std::exp(x); }, -0.01, 0.01, 5e-16},
      {"expm1E", expm1E, [](double x) { return std::expm1(x); }, 0, 40, 8e-16},
      {"expm1E small", expm1E, [](double x) { return std::expm1(x); }, 0, 1e-3, 8e-16},
      {"tanE", tanE, [](double x) { return std::tan(x); }, 0, 0.45 * std::numbers::pi, 8e-15},
      {"tanhE", tanhE, [](double x) { return std::tanh(x); }, -25, 25, 8e-16},
      {"tanhE small", tanhE, [](double x) { return std::tanh(x); }, -0.07, 0.07, 8e-16},
  };
  for (auto& r : rows) {
    double worst = 0;
    for (int i = 0; i <= 20000; i++) {
      double x = r.lo + (r.hi - r.lo) * i / 20000.0;
      double want = r.ref(x), got = r.f(x);
      double err = std::fabs(got - want) / std::max(std::fabs(want), 1e-300);
      if (want == 0) err = std::fabs(got);
      worst = std::max(worst, err);
    }
    EXPECT_LE(worst, r.tol) << r.name;
  }
  // The edges: tanh's sign and saturation, a non-finite argument passed through, the tangent's
  // parts giving its ratio.
  EXPECT_EQ(tanhE(0.0), 0.0);
  EXPECT_TRUE(std::signbit(tanhE(-0.0)));
  EXPECT_EQ(tanhE(30), 1.0);
  EXPECT_EQ(tanhE(-1e300), -1.0);
  EXPECT_TRUE(std::isnan(tanhE(nan_)));
  for (double x : {0.0, 0.3, 1.2, 1.5}) {
    double num, den;
    tanParts(x, num, den);
    EXPECT_NEAR(num / den, std::tan(x), 1e-14 * std::max(1.0, std::tan(x))) << x;
  }
}

TEST(Oscillators, ShapesTablesAndTineAgreeWithNumpy) {
  QV_NEED_MODELS();
  std::vector<double> w1, wv;
  for (int s = 0; s < 4; s++)
    for (double dt : {0.0, 0.01, 0.2})
      for (int i = 0; i < 200; i++) w1.push_back(xwW1(s, i / 200.0, dt));
  for (double c : {0.0, 0.5, 1.0, 1.5, 2.25, 2.99995, 3.0})
    for (int i = 0; i < 200; i++) wv.push_back(xwWv(i / 200.0, 0.01, c));
  EXPECT_TRUE(qvtest::runModel("shapes.py", {"shapes", qvtest::writeF64(w1), qvtest::writeF64(wv)}));
  struct {
    std::vector<double> bars;
    double tilt, r;
  } tabs[] = {{xwDefaultBars(), 0.5, 48000}, {xwDefaultBars(), 0.9, 44100}, {xwDefaultBars(), 0.1, 96000},
              {std::vector<double>(32, 0.0), 0.5, 48000}, {{1.0, 0.0, 0.5}, 0.5, 48000}};
  for (auto& t : tabs) {
    auto tb = xwTabs(t.bars, t.tilt, t.r);
    ASSERT_EQ(tb.size(), 10240u);
    EXPECT_TRUE(qvtest::runModel("shapes.py", {"tabs", qvtest::writeF64(tb), qvtest::writeF64(t.bars), qvtest::num(t.tilt),
                                               qvtest::num(t.r)}));
  }
  auto tine = xwTine(48000);
  EXPECT_EQ(tine.size(), 76800u);
  EXPECT_EQ(tine, xwTine(48000)) << "the same on every call";
  EXPECT_NEAR(peak(tine), 0.8, 1e-6);
  EXPECT_TRUE(qvtest::runModel("shapes.py", {"tine", qvtest::writeF64(tine), "48000"}));
}

// ---- compile ----

std::vector<node> sawChain() { return {{"keys", {}}, {"wave", {{"unison", 0.0}}}, {"mix", {}}, {"out", {}}}; }
std::vector<wire> sawWires() { return {{1, 2, "in1"}, {2, 3, "in"}}; }

TEST(Compile, WiresScalesClassesOrderAndFade) {
  // Two audio wires into one input are scaled by 1/sqrt 2, two control wires are not; a wire
  // past the inputs, to or from a missing node, is dropped.
  auto g = graphOf({{"keys", {}}, {"wave", {}}, {"noise", {}}, {"filter", {}}, {"lfo", {}}, {"env", {}}, {"mix", {}}, {"out", {}}},
                   {{1, 3, "in"}, {2, 3, "in"}, {4, 3, "cut"}, {5, 3, "cut"}, {3, 6, "in1"}, {6, 7, "in"}});
  g.wires.push_back({"n2", "n4", 7, 1});
  g.wires.push_back({"n2", "n99", 0, 1});
  g.wires.push_back({"x", "n4", 0, 1});
  g.wires.push_back({"n2", "n4", -1, 1});
  auto p = xwCompile(g, {}, 48000);
  const xwN& f = p->nodes[3];
  EXPECT_EQ(f.ins[0].size(), 2u);
  EXPECT_NEAR(f.sc[0], 1 / std::sqrt(2.0), 1e-15);
  EXPECT_EQ(f.ins[1].size(), 2u);
  EXPECT_EQ(f.sc[1], 1);
  EXPECT_EQ(f.nc, 2);
  EXPECT_EQ(f.mi[0], 1);
  EXPECT_EQ(f.mi[1], 2);
  EXPECT_EQ(p->nodes[1].pi, 0);
  EXPECT_EQ(p->nodes[4].cls, cGlobal);
  EXPECT_EQ(p->nodes[3].cls, cVoice);
  EXPECT_EQ(p->nodes[6].cls, cShared);
  EXPECT_EQ(p->exp, std::vector<int>{12});
  EXPECT_TRUE(p->fade);

  struct {
    const char* name;
    std::vector<node> ns;
    std::vector<wire> ws;
    bool fade;
  } fades[] = {
      {"env into amp", {{"keys", {}}, {"wave", {}}, {"amp", {}}, {"env", {}}}, {{1, 2, "in"}, {3, 2, "amt"}}, false},
      {"no wire", {{"keys", {}}, {"wave", {}}, {"amp", {}}, {"env", {}}}, {{1, 2, "in"}}, true},
      {"lfo into amp", {{"keys", {}}, {"wave", {}}, {"amp", {}}, {"lfo", {}}}, {{1, 2, "in"}, {3, 2, "amt"}}, true},
      {"string", {{"keys", {}}, {"string", {}}}, {}, false},
      {"sample", {{"keys", {}}, {"sample", {}}}, {}, false},
      {"plate", {{"plate", {}}}, {}, false},
      {"tube", {{"tube", {}}}, {}, false},
  };
  for (auto& c : fades) EXPECT_EQ(xwCompile(graphOf(c.ns, c.ws), {}, 48000)->fade, c.fade) << c.name;

  // A feedback pair: the earlier in graph order runs first and reads the other a sample late.
  auto loop = xwCompile(graphOf({{"keys", {}}, {"filter", {}}, {"comb", {}}, {"mix", {}}, {"out", {}}},
                                {{1, 2, "in"}, {2, 1, "in"}, {2, 3, "in1"}, {3, 4, "in"}}),
                        {}, 48000);
  ASSERT_EQ(loop->vOrder.size(), 3u);
  EXPECT_EQ(loop->vOrder[1], 1);
  EXPECT_EQ(loop->vOrder[2], 2);

  // Nodes after mix and out are shared, and so is what they feed.
  auto sh = xwCompile(graphOf({{"keys", {}}, {"wave", {}}, {"mix", {}}, {"filter", {}}, {"delay", {}}, {"out", {}}},
                              {{1, 2, "in1"}, {2, 3, "in"}, {3, 4, "in"}, {4, 5, "in"}}),
                      {}, 48000);
  EXPECT_EQ(sh->sOrder, (std::vector<int>{2, 3, 4, 5}));
  EXPECT_EQ(sh->vOrder, (std::vector<int>{0, 1}));
}

TEST(Compile, StatesAreMadeOnlyForThePassThatRunsANode) {
  auto p = xwCompile(graphOf({{"keys", {}}, {"delay", {}}, {"mix", {}}, {"delay", {}}, {"out", {}}, {"lfo", {}}},
                             {{1, 2, "in1"}, {2, 3, "in"}, {3, 4, "in"}}),
                     {}, 48000);
  // The voice delay has eight voice states and no shared ones; the shared one a single state.
  EXPECT_EQ(p->vst[0][1].L.size(), 131072u);
  EXPECT_EQ(p->vst[7][1].L.size(), 131072u);
  EXPECT_TRUE(p->ss0[1].L.empty());
  EXPECT_EQ(p->ss0[3].L.size(), 131072u);
  EXPECT_TRUE(p->ss1[3].L.empty()) << "a stereo block keeps both sides in its first state";
  EXPECT_TRUE(p->vst[0][3].L.empty());
  EXPECT_TRUE(p->gs[5].ok && !p->ss0[5].ok && !p->vst[0][5].ok);
  // A second compile that keeps every id and type makes no state at all.
  auto q = xwCompile(graphOf({{"keys", {}}, {"delay", {}}, {"mix", {}}, {"delay", {}}, {"out", {}}, {"lfo", {}}},
                             {{1, 2, "in1"}, {2, 3, "in"}, {3, 4, "in"}}),
                     p->shape(), 48000);
  for (size_t i = 0; i < q->nodes.size(); i++) {
    EXPECT_EQ(q->from[i], int(i));
    EXPECT_FALSE(q->gs[i].ok || q->ss0[i].ok || q->vst[0][i].ok);
  }
  // The verb's rings grow with the rate.
  EXPECT_EQ(xwFresh(tVerb, 48000).vbN, 4096);
  EXPECT_EQ(xwFresh(tVerb, 96000).vbN, 8192);
  EXPECT_EQ(xwFresh(tVerb, 96000).aN, 2048);
}

std::vector<node> pluckRack(double cut) {
  return {{"keys", {}}, {"string", {}}, {"filter", {{"cut", cut}}}, {"mix", {}}, {"delay", {{"mix", 0.5}}}, {"out", {}}};
}
std::vector<wire> pluckWires() { return {{1, 2, "in"}, {2, 3, "in1"}, {3, 4, "in"}, {4, 5, "in"}}; }

TEST(Compile, ARecompileKeepsSoundingVoicesAndStatesByIdAndType) {
  auto render = [](int changeAt, double cut, const char* retype) {
    bench b(48000, 9);
    b.graph(graphOf(pluckRack(0.5), pluckWires(), 1));
    b.on(60);
    b.on(64);
    std::vector<float> L;
    b.run(size_t(changeAt), &L);
    auto ns = pluckRack(cut);
    if (retype) {
      ns[4].t = retype;
      ns[4].p.clear();
    }
    b.graph(graphOf(ns, pluckWires(), 2));
    b.run(size_t(8192 - changeAt), &L);
    return L;
  };
  auto straight = render(8192, 0.5, nullptr);
  auto same = render(2048, 0.5, nullptr);
  EXPECT_EQ(same, straight) << "a recompile with the same values changes nothing at all";
  auto changed = render(2048, 0.7, nullptr);
  EXPECT_TRUE(std::equal(straight.begin(), straight.begin() + 2048, changed.begin()));
  EXPECT_NE(changed, straight);
  // The strings keep ringing through the change: the level after it stays near the level before.
  std::vector<float> before(changed.begin() + 1024, changed.begin() + 2048), after(changed.begin() + 2048, changed.begin() + 3072);
  EXPECT_GT(rms(after), 0.3 * rms(before));

  // The delay retyped under its id and back starts with empty lines, as a delay of a new id
  // does: the echo of the note played before is gone.
  auto afterRetype = [](bool sameId) {
    bench b(48000, 9);
    xwMsg bm;
    bm.t = "bpm";
    bm.bpm = 600;  // a sixteenth is 1200 frames
    b.send(std::move(bm));
    auto ns = pluckRack(0.5);
    ns[4].p = {{"time", 0.0}, {"mix", 1.0}, {"fb", 0.0}};
    b.graph(graphOf(ns, pluckWires(), 1));
    b.on(60);
    b.run(640, nullptr);
    b.send(xwMsg{.t = "panic"});
    auto g = graphOf(ns, pluckWires(), 2);
    if (sameId) {
      auto ns2 = ns;
      ns2[4] = {"chorus", {}};
      b.graph(graphOf(ns2, pluckWires(), 2));
    } else {
      g.nodes[4].id = "n55";
      for (auto& w : g.wires) {
        if (w.a == "n5") w.a = "n55";
        if (w.b == "n5") w.b = "n55";
      }
    }
    g.ver = 3;
    b.graph(g);
    std::vector<float> L;
    b.run(2400, &L);
    return L;
  };
  auto kept = [] {
    bench b(48000, 9);
    xwMsg bm;
    bm.t = "bpm";
    bm.bpm = 600;
    b.send(std::move(bm));
    auto ns = pluckRack(0.5);
    ns[4].p = {{"time", 0.0}, {"mix", 1.0}, {"fb", 0.0}};
    b.graph(graphOf(ns, pluckWires(), 1));
    b.on(60);
    b.run(640, nullptr);
    b.send(xwMsg{.t = "panic"});
    b.graph(graphOf(ns, pluckWires(), 2));
    std::vector<float> L;
    b.run(2400, &L);
    return L;
  }();
  auto fresh = afterRetype(false);
  EXPECT_EQ(afterRetype(true), fresh);
  EXPECT_GT(peak(kept), 10 * peak(fresh)) << "a delay kept under its id and type echoes what it held";
}

TEST(Compile, TablesAndSamplesStayById) {
  bench b(48000);
  xwMsg t;
  t.t = "tab";
  t.id = "n2";
  t.d = xwTabs(xwDefaultBars(), 0.5, 48000);
  b.send(std::move(t));
  std::vector<node> with = {{"keys", {}}, {"partials", {}}, {"mix", {}}, {"out", {}}};
  b.graph(graphOf(with, sawWires(), 1));
  b.graph(graphOf({{"keys", {}}, {"wave", {}}, {"mix", {}}, {"out", {}}}, sawWires(), 2));
  b.graph(graphOf(with, sawWires(), 3));
  b.on(60);
  std::vector<float> tap;
  b.run(1024, nullptr, nullptr, &tap, 1);
  EXPECT_GT(rms(tap), 0.1) << "the table came back with its id";
  // Fifteen step values give 0; sixteen give the steps.
  for (size_t n : {15u, 16u, 17u}) {
    bench s(48000);
    std::vector<double> st(n, 0.7);
    s.graph(graphOf({{"keys", {}}, {"steps", {}, st}}, {}));
    std::vector<float> tp;
    s.run(256, nullptr, nullptr, &tp, 1);
    EXPECT_NEAR(peak(tp), n == 16 ? 0.7 : 0.0, 1e-6) << n;
  }
}

// ---- voices and timing ----

TEST(Voices, AllocationStealingGlideAndPan) {
  {
    bench b(48000);
    b.graph(graphOf(sawChain(), sawWires()));
    for (int k = 0; k < 6; k++) b.on(60 + k);
    b.run(128, nullptr);
    b.on(70);
    int idle = 0;
    for (auto& v : b.eng.voices) idle += !v.on;
    EXPECT_EQ(idle, 2) << "voices 7 and 8 stay idle";
    EXPECT_EQ(b.eng.voices[0].note, 70) << "the oldest start is stolen";
    EXPECT_EQ(b.eng.voices[0].age, 7);
    // Releasing a key releases every voice playing it.
    b.off(61);
    EXPECT_FALSE(b.eng.voices[1].gate);
    EXPECT_TRUE(b.eng.voices[2].gate);
  }
  {
    // Mono with glide 0.5: the second key slides with a time constant of 0.075 s and keeps the
    // blocks running; releasing it glides back to the first key.
    bench b(48000);
    auto ns = sawChain();
    ns[0].p = {{"voices", 0.0}, {"glide", 0.5}};
    b.graph(graphOf(ns, sawWires()));
    b.on(60);
    b.run(128, nullptr);
    double f1 = 440 * std::pow(2.0, -9.0 / 12), f2 = 440 * std::pow(2.0, -5.0 / 12);
    EXPECT_NEAR(b.eng.voices[0].f, f1, 1e-9);
    b.on(64);
    EXPECT_FALSE(b.eng.voices[0].trig);
    b.run(3584, nullptr);
    double want = f2 + (f1 - f2) * std::exp(-3584 / 3600.0);
    EXPECT_NEAR(b.eng.voices[0].f, want, 1e-6 * f2) << "a time constant is 0.075 s, 3600 frames";
    b.off(64);
    EXPECT_EQ(b.eng.voices[0].tf, f1);
    EXPECT_FALSE(b.eng.voices[0].trig);
    EXPECT_TRUE(b.eng.voices[0].gate);
    b.off(60);
    EXPECT_FALSE(b.eng.voices[0].gate);
  }
  {
    // Mono without glide: a second key restarts and jumps; releasing the earlier key restarts
    // on the note that sounds.
    bench b(48000);
    auto ns = sawChain();
    ns[0].p = {{"voices", 0.0}};
    b.graph(graphOf(ns, sawWires()));
    b.on(60);
    b.run(128, nullptr);
    b.on(67);
    EXPECT_TRUE(b.eng.voices[0].trig);
    b.run(128, nullptr);
    EXPECT_NEAR(b.eng.voices[0].f, 440 * std::pow(2.0, -2.0 / 12), 1e-9) << "the pitch jumps";
    b.off(60);
    EXPECT_TRUE(b.eng.voices[0].trig);
    EXPECT_EQ(b.eng.voices[0].note, 67);
  }
  {
    // Poly with glide: the new note starts from the previous note's pitch.
    bench b(48000);
    auto ns = sawChain();
    ns[0].p = {{"glide", 0.4}};
    b.graph(graphOf(ns, sawWires()));
    b.on(60);
    b.on(72);
    EXPECT_NEAR(b.eng.voices[1].f, 440 * std::pow(2.0, -9.0 / 12), 1e-9);
    EXPECT_NEAR(b.eng.voices[1].tf, 440 * std::pow(2.0, 3.0 / 12), 1e-9);
  }
  {
    // Spread 0 sits every voice in the centre; spread 1 alternates sides.
    bench b(48000);
    auto ns = sawChain();
    ns[2].p = {{"spread", 0.0}};
    b.graph(graphOf(ns, sawWires()));
    b.on(60);
    EXPECT_NEAR(b.eng.voices[0].gl, 1.2 * std::cos(M_PI / 4), 1e-15);
    EXPECT_NEAR(b.eng.voices[0].gr, 1.2 * std::cos(M_PI / 4), 1e-15);
    ns[2].p = {{"spread", 1.0}};
    b.graph(graphOf(ns, sawWires(), 2));
    b.on(62);
    b.on(64);
    EXPECT_GT(b.eng.voices[1].gl, b.eng.voices[1].gr) << "age 2 goes left";
    EXPECT_GT(b.eng.voices[2].gr, b.eng.voices[2].gl) << "age 3 goes right";
  }
}

TEST(Voices, MonoKeysStruckTogetherStillStrike) {
  // Two keys on one instant with mono glide: the second is legato, and the restart the first
  // asked for is kept, so the string is plucked.
  for (double glide : {0.0, 0.3}) {
    bench b(48000);
    b.graph(graphOf({{"keys", {{"voices", 0.0}, {"glide", glide}}}, {"string", {}}, {"mix", {}}, {"out", {}}}, sawWires()));
    b.on(57);
    b.on(64);
    std::vector<float> L;
    b.run(4800, &L);
    EXPECT_GT(rms(L), 0.01) << glide;
  }
}

// Frames from a release until the voice stops.
int64_t stopsAfter(const std::vector<node>& ns, const std::vector<wire>& ws, double sr, int64_t limit) {
  bench b(sr);
  b.graph(graphOf(ns, ws));
  if (std::any_of(ns.begin(), ns.end(), [](const node& n) { return n.t == "sample"; })) {
    xwMsg m;
    m.t = "buf";
    m.id = "n2";
    m.d = xwTine(sr);
    m.sr = sr;
    b.send(std::move(m));
    b.graph(graphOf(ns, ws, 2));
  }
  b.on(60);
  b.run(1280, nullptr);
  b.off(60);
  for (int64_t f = 0; f < limit; f += 128) {
    b.run(128, nullptr);
    if (!b.eng.voices[0].on) return b.eng.voices[0].rel;
  }
  return -1;
}

TEST(Voices, ReleasedVoicesEndByFadeQuietOrTime) {
  // The 20 ms fade falls below 0.0001 after 0.02 ln(10000) s = 184.2 ms.
  int64_t fade = stopsAfter(sawChain(), sawWires(), 48000, 48000);
  EXPECT_NEAR(double(fade) / 48000, 0.02 * std::log(10000.0), 1.0 / 48000 + 1e-9);
  EXPECT_LT(double(fade) / 48000, 0.185);
  // Nothing of the voice reaches the shared chain: quiet for 2400 samples, it stops at 2401.
  EXPECT_EQ(stopsAfter({{"keys", {}}, {"wave", {}}, {"mix", {}}, {"out", {}}}, {{2, 3, "in"}}, 48000, 48000), 2401);
  // A looping sample with no envelope keeps sounding: it stops 20 s after the release.
  int64_t loop = stopsAfter({{"keys", {}}, {"sample", {{"loop", 1.0}, {"len", 0.05}}}, {"mix", {}}, {"out", {}}}, sawWires(),
                            8000, 8000 * 21);
  EXPECT_EQ(loop, 20 * 8000 + 1);
}

TEST(Voices, TimedMessagesLandOnTheirSample) {
  bench b(48000);
  b.graph(graphOf(sawChain(), sawWires()));
  b.run(256, nullptr);
  double x = b.t;
  b.on(60, 0.8, x + 37 / 48000.0);
  std::vector<float> L;
  b.run(128, &L);
  for (int i = 0; i < 37; i++) EXPECT_EQ(L[size_t(i)], 0.0f) << i;
  EXPECT_NE(L[37], 0.0f);
  // Equal times keep their order: an "off" then an "on" at one time leave the note on.
  b.off(60, b.t + 0.01);
  b.on(60, 0.8, b.t + 0.01);
  b.run(1024, nullptr);
  EXPECT_TRUE(b.eng.voices[0].gate || b.eng.voices[1].gate);
  // A panic drops the queued off: the next note is not cut by it.
  b.off(62, b.t + 0.005);
  b.send(xwMsg{.t = "panic"});
  EXPECT_TRUE(b.eng.q.empty());
  b.on(62);
  b.run(1024, nullptr);
  EXPECT_TRUE(b.eng.voices[0].gate);
  // A message due before the quantum is handled at its start.
  b.off(62, 0.001);
  EXPECT_FALSE(b.eng.voices[0].gate);
}

// Held voices run node by node over the frames between messages, across voices two at a time
// where the program allows. The output is the one of a frame at a time to the bit: every
// built-in sound, a rack with two strings (which draw from the generator on their strikes) and
// a feedback pair (which keeps to a frame at a time), through chords, releases, a mono line and
// timed notes inside quanta.
TEST(Voices, NodeByNodeRunsMatchFrameByFrame) {
  struct rig {
    xwEng eng;
    std::vector<xwShape> shape;
    xwRack rack;
    bool frames;
    rig(bool byFrame) : eng(48000), frames(byFrame) {
      eng.rng.s = 77;
      rack.rate = 48000;
      rack.sample = std::make_shared<const std::vector<float>>(xwTine(48000));
      rack.out = [this](xwMsg&& m) {
        if (!xwPrepare(m, shape, 48000)) return;
        eng.send(m, t);
        if (frames && eng.g) eng.g->blk = eng.g->across = false;
      };
    }
    double t = 0;
    std::vector<float> play() {
      std::vector<float> out;
      std::vector<float> L(128), R(128);
      auto quanta = [&](int n) {
        for (int k = 0; k < n; k++) {
          eng.render(L.data(), R.data(), t);
          t += 128 / 48000.0;
          out.insert(out.end(), L.begin(), L.end());
          out.insert(out.end(), R.begin(), R.end());
        }
      };
      auto msg = [&](const char* k, double n, double at) {
        xwMsg m;
        m.t = k;
        m.n = n;
        m.vel = 0.7;
        m.at = at;
        rack.out(std::move(m));
      };
      for (double n : {48.0, 55.0, 60.0, 64.0, 67.0}) msg("on", n, 0);
      quanta(40);
      msg("off", 55, t + 37 / 48000.0);
      msg("on", 72, t + 90 / 48000.0);
      quanta(30);
      for (double n : {48.0, 60.0, 64.0}) msg("off", n, 0);
      quanta(20);
      msg("on", 50, t + 5 / 48000.0);
      msg("on", 53, t + 5 / 48000.0);
      quanta(60);
      return out;
    }
  };
  auto twoStrings = [](xwRack& r) {
    xwState s = r.freshRack();
    s.Voice = {r.mkBlock("string"), r.mkBlock("string", {{"tune", 0.75}}), r.mkBlock("filter"), r.mkBlock("amp")};
    s.Mods = {r.mkBlock("env")};
    s.Plugs = {xwRack::mkPlug(s.Mods[0], s.Voice[3], "amt", 1)};
    return s;
  };
  std::vector<std::pair<std::string, std::function<xwState(xwRack&)>>> racks;
  for (auto& snd : xwSounds) racks.push_back({snd.name, snd.make});
  racks.push_back({"two strings", twoStrings});
  for (auto& [name, make] : racks) {
    SCOPED_TRACE(name);
    std::vector<float> out[2];
    bool blk = false, across = false;
    for (int k = 0; k < 2; k++) {
      rig r(k == 1);
      r.rack.st = make(r.rack);
      r.rack.sendGraph();
      ASSERT_TRUE(r.eng.g);
      if (k == 0) blk = r.eng.g->blk, across = r.eng.g->across;
      out[k] = r.play();
    }
    if (name == "string and saw" || name == "steps") EXPECT_TRUE(across) << "runs across voices";
    if (name == "two strings") EXPECT_TRUE(blk && !across) << "two strings: voice by voice";
    if (name == "reed" || name == "glass plate") EXPECT_FALSE(blk) << "a block drawing every frame";
    ASSERT_EQ(out[0].size(), out[1].size());
    size_t diff = 0;
    double peak = 0;
    for (size_t i = 0; i < out[0].size(); i++) {
      diff += out[0][i] != out[1][i];
      peak = std::max(peak, double(std::fabs(out[0][i])));
    }
    EXPECT_EQ(diff, 0u);
    EXPECT_GT(peak, 0.001) << "it sounds";
  }
  // A voice node fed from a node after it reads that node's previous frame: frame by frame.
  bench fb(48000);
  fb.graph(graphOf({{"keys", {}}, {"wave", {}}, {"comb", {}}, {"filter", {}}, {"mix", {}}, {"out", {}}},
                   {{1, 2, "in"}, {2, 3, "in"}, {3, 2, "in"}, {3, 4, "in1"}, {4, 5, "in"}}));
  ASSERT_TRUE(fb.eng.g);
  EXPECT_FALSE(fb.eng.g->blk);
}

TEST(Voices, TheTempoClockRunsPastThirtyOneBits) {
  bench b(48000);
  b.graph(graphOf({{"keys", {}}, {"lfo", {{"sync", 1.0}, {"rate", 0.4}}}}, {}));
  b.eng.gt = (int64_t(1) << 31) + 1000;
  b.run(128, nullptr);
  double gt = double(b.eng.gt);
  double x = 120 * (gt / 48000) / 60 / 4;
  EXPECT_NEAR(b.eng.g->nodes[1].gph, x - std::floor(x), 1e-9);
  EXPECT_GT(b.eng.gt, int64_t(1) << 31);
}

TEST(Voices, VisualRecordsCoverTheirFramesAndCarryTheVersion) {
  auto ac = wa::NewOffline(2, 6144, 48000);
  auto eng = std::make_shared<xwEng>(48000);
  auto node = ac->CreateProcessor(eng, 0, {2});
  node->Connect(ac->Destination());
  std::vector<xwVis> got;
  eng->mail.Init(*node, [&](const xwVis& v) { got.push_back(v); });
  std::vector<xwShape> shape;
  auto send = [&](xwMsg m) {
    ASSERT_TRUE(xwPrepare(m, shape, 48000));
    auto h = std::make_shared<xwMsg>(std::move(m));
    xwEng* e = eng.get();
    ac->Send([h, e, ac = ac.get()] { e->send(*h, ac->CurrentTime()); });
  };
  xwMsg g;
  g.t = "graph";
  g.g = std::make_shared<xwGraph>(graphOf(sawChain(), sawWires(), 7));
  send(std::move(g));
  // The note starts on the first frame of the second record.
  xwMsg on;
  on.t = "on";
  on.n = 60;
  on.vel = 1;
  on.at = 2048 / 48000.0;
  send(std::move(on));
  ac->StartRendering();
  ac->Drain();
  ASSERT_EQ(got.size(), 3u);
  for (auto& v : got) EXPECT_EQ(v.ver, 7);
  EXPECT_EQ(got[0].pk[1], 0.0f) << "the first record covers frames 0..2047 only";
  EXPECT_GT(got[1].pk[1], 0.4f);
  EXPECT_EQ(got[1].nv, 1);
  EXPECT_EQ(got[1].nh, 1);
  EXPECT_EQ(got[1].held[0], 60);
}

// ---- the audio side allocates nothing ----

TEST(RealTime, NothingAllocatesAfterTheFirstQuantum) {
  bench b(48000);
  std::vector<xwMsg> msgs;
  auto prep = [&](xwMsg m) {
    ASSERT_TRUE(xwPrepare(m, b.shape, 48000));
    msgs.push_back(std::move(m));
  };
  std::vector<node> ns = {{"keys", {}}, {"wave", {}}, {"string", {}}, {"partials", {}}, {"sample", {}}, {"filter", {}},
                          {"mix", {}}, {"delay", {}}, {"verb", {}}, {"chorus", {}}, {"out", {}}, {"lfo", {}}, {"random", {}},
                          {"steps", {}, xwDefaultSteps()}, {"env", {}}};
  std::vector<wire> ws = {{1, 2, "exc"}, {2, 5, "in"}, {3, 5, "in"}, {4, 5, "in"}, {5, 6, "in1"}, {6, 7, "in"},
                          {7, 8, "in"}, {8, 9, "in"}, {9, 10, "in"}, {11, 5, "cut", 0.3}, {14, 5, "res", 0.2}};
  b.graph(graphOf(ns, ws, 1));
  b.on(60);
  b.run(128, nullptr);
  auto ns2 = ns;
  ns2[5].p = {{"cut", 0.8}};
  ns2[1] = {"noise", {}};
  prep(xwMsg{.t = "graph", .g = std::make_shared<xwGraph>(graphOf(ns2, ws, 2))});
  xwMsg tab;
  tab.t = "tab";
  tab.id = "n4";
  tab.d = xwTabs(xwDefaultBars(), 0.5, 48000);
  prep(std::move(tab));
  xwMsg buf;
  buf.t = "buf";
  buf.id = "n5";
  buf.d = xwTine(48000);
  buf.sr = 48000;
  prep(std::move(buf));
  prep(xwMsg{.t = "p", .id = "n6", .p = {0.3, 0.9, 0.5, 0.5}});
  prep(xwMsg{.t = "p", .id = "n14", .p = {0.1}, .s = std::vector<double>(16, 0.5)});
  prep(xwMsg{.t = "bpm", .bpm = 90});
  for (int k = 0; k < 40; k++) {
    prep(xwMsg{.t = "on", .at = b.t + 0.001 * k, .n = 40.0 + k, .vel = 0.7});
    prep(xwMsg{.t = "off", .at = b.t + 0.001 * k + 0.02, .n = 40.0 + k});
  }
  prep(xwMsg{.t = "panic"});
  prep(xwMsg{.t = "on", .n = 64, .vel = 1});
  prep(xwMsg{.t = "graph", .g = std::make_shared<xwGraph>(graphOf(ns, ws, 3))});
  std::vector<float> l(128), r(128);
  qvtest::allocCountStart();
  long del0 = qvtest::allocDelete.load();
  size_t half = msgs.size() / 2;
  for (size_t i = 0; i < msgs.size(); i++) {
    b.eng.send(msgs[i], b.t);
    if (i == half || i + 1 == msgs.size())
      for (int k = 0; k < 20; k++) {
        b.eng.render(l.data(), r.data(), b.t);
        b.t += 128 / 48000.0;
      }
  }
  int made = qvtest::allocCountStop();
  EXPECT_EQ(made, 0);
  EXPECT_EQ(qvtest::allocDelete.load() - del0, 0) << "what the engine lets go of leaves with the messages";
  EXPECT_TRUE(msgs.front().prog) << "the replaced program came back in the message";
}

// ---- bad input ----

TEST(BadInput, TheEngineSkipsOrClampsAndNeverOutputsNaN) {
  bench b(48000);
  xwGraph g = graphOf(sawChain(), sawWires());
  g.nodes.insert(g.nodes.begin() + 1, xwGNode{"z", "nonsense", {0.5}, {}});
  g.nodes.push_back({"n9", "filter", {nan_}, {}});
  g.nodes.push_back({"n10", "wave", {1e300, -5}, {}});
  g.wires.push_back({"n10", "n9", 0, nan_});
  g.wires.push_back({"n2", "n9", 99, 1});
  g.wires.push_back({"n9", "n3", 0, 1});
  b.graph(g);
  ASSERT_TRUE(b.eng.g);
  EXPECT_EQ(b.eng.g->nodes.size(), 6u) << "the unknown type is left out";
  EXPECT_EQ(b.eng.g->nodes[4].p[0], 0.5) << "a NaN value takes the default";
  EXPECT_EQ(b.eng.g->nodes[5].p[0], 1.0);
  EXPECT_EQ(b.eng.g->nodes[5].p[1], 0.0);
  EXPECT_EQ(b.eng.g->nodes[5].p[2], 0.3) << "a short list takes the defaults";
  struct {
    const char* name;
    xwMsg m;
    bool kept;
  } rows[] = {
      {"note NaN", {.t = "on", .n = nan_, .vel = 0.5}, false},
      {"note 1e9", {.t = "on", .n = 1e9, .vel = 0.5}, false},
      {"note -1e9", {.t = "on", .n = -1e9, .vel = 0.5}, false},
      {"velocity -1", {.t = "on", .n = 60, .vel = -1}, true},
      {"bpm 0", {.t = "bpm", .bpm = 0}, false},
      {"bpm NaN", {.t = "bpm", .bpm = nan_}, false},
      {"bpm 1e9", {.t = "bpm", .bpm = 1e9}, true},
      {"short table", {.t = "tab", .id = "n2", .d = std::vector<float>(10239, 1.0f)}, false},
      {"empty sample", {.t = "buf", .id = "n2", .d = {}, .sr = 48000}, false},
      {"rateless sample", {.t = "buf", .id = "n2", .d = {0.5f, 0.5f}, .sr = 0}, false},
      {"NaN rate", {.t = "buf", .id = "n2", .d = {0.5f, 0.5f}, .sr = nan_}, false},
      {"unknown kind", {.t = "what"}, false},
      {"p with NaN", {.t = "p", .id = "n2", .p = {nan_, 2, -3}}, true},
  };
  for (auto& r : rows) {
    xwMsg m = std::move(r.m);
    EXPECT_EQ(xwPrepare(m, b.shape, 48000), r.kept) << r.name;
    // The engine itself copes with what preparation lets through and with what it refuses.
    b.eng.send(m, b.t);
  }
  EXPECT_EQ(b.eng.bpm, 1000);
  b.on(108);
  std::vector<float> L, R;
  b.run(48000, &L, &R);
  EXPECT_TRUE(finite(L) && finite(R));
  EXPECT_LT(peak(L), 1.0f);
}

TEST(BadInput, HighNotesAndPitchWiresKeepPhasesInRange) {
  // Note 108 with tune +24 st and a pitch wire of +24 st asks 67 kHz: the phase wraps by its
  // whole part and the saw stays within its range.
  bench b(48000);
  b.graph(graphOf({{"keys", {}}, {"lfo", {{"shape", 1.0}, {"rate", 0.0}}}, {"wave", {{"tune", 1.0}, {"unison", 0.0}, {"shape", 0.67}}},
                   {"mix", {}}, {"out", {}}},
                  {{1, 2, "pitch", 1}, {2, 3, "in1"}, {3, 4, "in"}}));
  b.eng.rng.s = 3;
  b.on(108);
  std::vector<float> tap;
  b.run(24000, nullptr, nullptr, &tap, 2);
  EXPECT_TRUE(finite(tap));
  EXPECT_LE(peak(tap), 1.0f);
}

}  // namespace
