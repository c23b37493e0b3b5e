// The per-frame pass: live values, bases, held devices, outside changes, wrapping and the gate.
#include <cmath>

#include "alloc_count.h"
#include "base/home.h"
#include "devices/patches.h"
#include "song/project.h"
#include "mod/fixture.h"

using namespace modtest;

namespace {

using ModRun = ModTest;

TEST_F(ModRun, LiveValuesAndTheBaseThatIsSaved) {
  // Base "cut" 0.5 unless said otherwise; a second LFO joins when its amount is not 0.
  struct {
    const char* what;
    double base, amt1, v1, amt2, v2, macro, lo, hi;
    bool useMacro;
    double live, saved, reachLo, reachHi;
  } cases[] = {
      {"lfo up", 0.5, 0.25, 1, 0, 0, 0, 0, 0, false, 0.75, 0.5, 0.25, 0.75},
      {"lfo down", 0.5, 0.25, -1, 0, 0, 0, 0, 0, false, 0.25, 0.5, 0.25, 0.75},
      {"half amount swings all", 0.5, 0.5, 1, 0, 0, 0, 0, 0, false, 1, 0.5, 0, 1},
      {"two lfos clamp", 0.8, 1, 1, 1, 1, 0, 0, 0, false, 1, 0.8, 0, 1},
      {"macro maps its range", 0.9, 0, 0, 0, 0, 0.3, 0.2, 0.6, true, 0.32, 0.32, 0.32, 0.32},
      {"lfo on top of a macro", 0.9, 0.25, 1, 0, 0, 0.3, 0.2, 0.6, true, 0.57, 0.32, 0.07, 0.57},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    auto q = add("tq-1");
    auto l1 = add("tl-1");
    auto l2 = add("tl-1");
    auto m = strip();
    knobs()[0]->cut = c.base;
    if (c.amt1 != 0) lfos()[0]->src->tg.push_back(tgt(q, "cut", c.amt1));
    if (c.amt2 != 0) lfos()[1]->src->tg.push_back(tgt(q, "cut", c.amt2));
    lfos()[0]->v = c.v1;
    lfos()[1]->v = c.v2;
    if (c.useMacro) {
      auto& p = *strips()[0]->panel;
      p.ps[0].V = c.macro;
      p.src[0]->tg.push_back(range(q, "cut", c.lo, c.hi));
    }
    pass();
    EXPECT_TRUE(mod::state.wrote);
    pass();
    EXPECT_NEAR(knobs()[0]->cut, c.live, 1e-9);
    EXPECT_NEAR(q->inst->getParams()->Num("cut").first, c.saved, 1e-9);
    EXPECT_NEAR(q->inst->vals()->Num("cut").first, c.saved, 1e-9);
    mod::modDev* w = mod::wrapped(*q);
    ASSERT_TRUE(w);
    EXPECT_NEAR(w->slot("cut")->lo, c.reachLo, 1e-9);
    EXPECT_NEAR(w->slot("cut")->hi, c.reachHi, 1e-9);
    TearDown();
  }
}

TEST_F(ModRun, UserChangesMoveTheBase) {
  auto q = modulated();
  ASSERT_NEAR(knobs()[0]->cut, 0.75, 1e-9);

  // A wheel step on the tile changes the device without setParams: the base moves by as much.
  knobs()[0]->cut += 0.1;
  pass();
  EXPECT_NEAR(q->inst->getParams()->Num("cut").first, 0.6, 1e-9);
  EXPECT_NEAR(knobs()[0]->cut, 0.85, 1e-9);

  // Held: nothing is written, and the base follows the control.
  q->held = true;
  int sets = knobs()[0]->sets;
  knobs()[0]->cut = 0.3;
  lfos()[0]->v = -1;
  pass();
  pass();
  EXPECT_EQ(knobs()[0]->sets, sets);
  EXPECT_NEAR(knobs()[0]->cut, 0.3, 1e-9);
  EXPECT_NEAR(q->inst->getParams()->Num("cut").first, 0.3, 1e-9);
  q->held = false;
  pass();
  EXPECT_NEAR(knobs()[0]->cut, 0.05, 1e-9);

  // A patch, an undo step or a project through setParams: the new value is the base, the device
  // gets it with the modulation added, and saving gives the patch's value back.
  auto patch = base::newObj();
  patch->Set("cut", 0.4);
  patch->Set("res", 0.9);
  q->inst->setParams(*patch);
  EXPECT_NEAR(knobs()[0]->cut, 0.15, 1e-9);
  EXPECT_EQ(params(q), R"({"cut":0.4,"res":0.9,"amt":0.5,"on":false})");
}

TEST_F(ModRun, PatchesBackAndSnapshotsSeeBases) {
  tempHome();
  devices::loadPatches();
  auto q = modulated();
  ASSERT_NEAR(knobs()[0]->cut, 0.75, 1e-9);
  // The settings history keeps the base; "back" makes it the base again, modulation added.
  devices::devKeep(*q);
  EXPECT_NEAR(q->undo.back()->Num("cut").first, 0.5, 1e-9);
  auto o = base::newObj();
  o->Set("cut", 0.1);
  q->inst->setParams(*o);
  EXPECT_NEAR(knobs()[0]->cut, 0.35, 1e-9);
  devices::devBack(*q);
  EXPECT_NEAR(knobs()[0]->cut, 0.75, 1e-9);
  EXPECT_NEAR(q->inst->getParams()->Num("cut").first, 0.5, 1e-9);
  // A stored patch holds the base.
  ASSERT_TRUE(devices::storePatch(*q, "mine"));
  base::Obj* rec = devices::codeRec("tq-1");
  ASSERT_TRUE(rec);
  auto [mine, ok] = rec->Rec("mine");
  ASSERT_TRUE(ok);
  EXPECT_NEAR(mine->Num("cut").first, 0.5, 1e-9);
  // An undo snapshot taken after a pass.
  pass();
  std::string snap = song::snapshot();
  EXPECT_NE(snap.find(R"({"cut":0.5,"res":0.5,"amt":0.5,"on":false})"), std::string::npos) << snap;
  EXPECT_EQ(snap.find("0.75"), std::string::npos);
}

// A device with a "p" list ("xo-3" names its four elements) and a plug-in-like device that nests
// its values under "params" in its saved settings.
void registerListKinds() {
  using devices::DevDef;
  using devices::Host;
  devices::registerKind(DevDef{"xo-3", "effect", "list", 900, 300, false, [](Host&) {
    auto i = std::make_shared<devices::Inst>();
    auto p = std::make_shared<std::vector<double>>(std::vector<double>{0.2, 0.4, 0.6, 0.8});
    i->getParams = [p] {
      auto l = base::newList();
      for (double x : *p) l->push_back(base::Value(x));
      auto o = base::newObj();
      o->Set("p", l);
      return o;
    };
    i->setParams = [p](const base::Obj& o) {
      if (auto [l, ok] = o.Arr("p"); ok)
        for (size_t k = 0; k < l->size() && k < p->size(); k++)
          if (auto* x = (*l)[k].num()) (*p)[k] = *x;
    };
    return i;
  }});
  devices::registerKind(DevDef{"tp-1", "effect", "plug", 900, 300, false, [](Host&) {
    auto i = std::make_shared<devices::Inst>();
    auto g = std::make_shared<double>(0.3);
    i->vals = [g] {
      auto o = base::newObj();
      o->Set("gain", *g);
      return o;
    };
    i->getParams = [g] {
      auto ps = base::newObj();
      ps->Set("gain", *g);
      auto o = base::newObj();
      o->Set("state", "");
      o->Set("params", ps);
      return o;
    };
    i->setParams = [g](const base::Obj& o) {
      if (auto [x, ok] = o.Num("gain"); ok) *g = x;
    };
    return i;
  }});
}

TEST_F(ModRun, ListElementsAndNestedParameters) {
  registerListKinds();
  auto x = add("xo-3");
  auto pl = add("tp-1");
  add("tl-1");
  lfos()[0]->src->tg = {tgt(x, "p.1", 0.25), tgt(pl, "gain", 0.5)};
  lfos()[0]->v = 1;
  pass();
  EXPECT_EQ(base::toJSON(base::Value(mod::modRaw(*x))), R"({"p":[0.2,0.65,0.6,0.8]})");
  EXPECT_EQ(params(x), R"({"p":[0.2,0.4,0.6,0.8]})");
  // Automation writes one element with the others null: that element becomes the base.
  devices::setK(*x, "p.1", 0.1);
  EXPECT_EQ(base::toJSON(base::Value(mod::modRaw(*x))), R"({"p":[0.2,0.35,0.6,0.8]})");
  EXPECT_EQ(params(x), R"({"p":[0.2,0.1,0.6,0.8]})");
  // The nested value reports the base, and a top-level copy restores it after the saved state.
  EXPECT_NEAR(mod::modRaw(*pl)->Num("gain").first, 0.8, 1e-9);
  EXPECT_EQ(params(pl), R"({"state":"","params":{"gain":0.3},"gain":0.3})");
}

TEST_F(ModRun, WritesOnlyWhatMovedAndReadsBackOnce) {
  auto q = add("tq-1");
  add("tl-1");
  lfos()[0]->src->tg.push_back(tgt(q, "cut", 0.5));
  lfos()[0]->src->tg.push_back(tgt(q, "res", 0.5));
  lfos()[0]->v = 0.2;
  pass();
  int sets = knobs()[0]->sets, reads = knobs()[0]->reads;
  // Two keys written in one pass, in one write: one read of the values before, one read-back after.
  lfos()[0]->v = 0.4;
  pass();
  EXPECT_EQ(knobs()[0]->sets, sets + 1);
  EXPECT_NEAR(knobs()[0]->cut, 0.7, 1e-9);
  EXPECT_NEAR(knobs()[0]->res, 0.7, 1e-9);
  EXPECT_EQ(knobs()[0]->reads, reads + 2);
  EXPECT_TRUE(mod::state.wrote);
  // A change under 1e-5 is not written, and nothing is read back.
  sets = knobs()[0]->sets;
  reads = knobs()[0]->reads;
  lfos()[0]->v = 0.4 + 1e-5;
  pass();
  EXPECT_EQ(knobs()[0]->sets, sets);
  EXPECT_EQ(knobs()[0]->reads, reads + 1);
  EXPECT_FALSE(mod::state.wrote);
}

TEST_F(ModRun, OffDeleteAndUnwrap) {
  auto q = modulated();
  auto& s = *lfos()[0]->src;
  ASSERT_NEAR(knobs()[0]->cut, 0.75, 1e-9);
  // Off: the device goes back to its base, the target stays and keeps the wrapper.
  s.tg[0].off = true;
  pass();
  EXPECT_NEAR(knobs()[0]->cut, 0.5, 1e-9);
  EXPECT_EQ(s.tg.size(), 1u);
  EXPECT_TRUE(mod::wrapped(*q));
  s.tg[0].off = false;
  pass();
  ASSERT_NEAR(knobs()[0]->cut, 0.75, 1e-9);
  // Deleted: the next pass writes the base back and unwraps.
  s.tg.clear();
  pass();
  EXPECT_NEAR(knobs()[0]->cut, 0.5, 1e-9);
  EXPECT_FALSE(mod::wrapped(*q));
  knobs()[0]->cut = 0.2;
  EXPECT_EQ(params(q), R"({"cut":0.2,"res":0.5,"amt":0.5,"on":false})");
}

TEST_F(ModRun, DisposalPutsTheDeviceBackWithoutWriting) {
  auto q = modulated();
  int sets = knobs()[0]->sets;
  song::disposeDev(q);
  EXPECT_FALSE(mod::wrapped(*q));
  EXPECT_EQ(knobs()[0]->sets, sets);
  // The device's own getParams again: the live value shows.
  EXPECT_NEAR(q->inst->getParams()->Num("cut").first, 0.75, 1e-9);
}

TEST_F(ModRun, TheWrapperKeepsNoDeviceAlive) {
  std::weak_ptr<devices::Device> w;
  {
    auto q = modulated();
    ASSERT_TRUE(mod::wrapped(*q));
    w = q;
    t->fx.erase(t->fx.begin());
    song::devsOf(*t);
  }
  EXPECT_TRUE(w.expired());
  // The next pass drops the target and the wrapper of the freed device without touching it.
  pass();
  EXPECT_TRUE(lfos()[0]->src->tg.empty());
  EXPECT_TRUE(mod::globalMap.ws.empty());
}

TEST_F(ModRun, ResolveDropsWhatCannotBeModulated) {
  auto q = add("tq-1");
  auto l = add("tl-1");
  auto m = strip();
  auto other = qvtest::addTrack("keys");
  auto far = add("tq-1", other.get());
  auto& lfo = *lfos()[0]->src;
  auto& mac = *strips()[0]->panel->src[0];
  auto& wheel = *strips()[0]->ex[0];
  struct {
    const char* what;
    mod::modSrc* s;
    mod::modTgt g;
    bool kept;
  } cases[] = {
      {"index past the devices", &lfo, [] { mod::modTgt g; g.di = 9; g.k = "cut"; return g; }(), false},
      {"index resolves", &lfo, [] { mod::modTgt g; g.di = 0; g.k = "cut"; return g; }(), true},
      {"device of another channel", &lfo, tgt(far, "cut", 0.5), false},
      {"key not automatable", &lfo, tgt(q, "nope", 0.5), false},
      {"lfo on its own device", &lfo, tgt(l, "rate", 0.5), false},
      {"macro on another macro", &mac, tgt(m, "macro 2", 0.5), false},
      {"macro on the strip's volume", &mac, tgt(m, "volume", 0.5), true},
      {"wheel on the strip's volume", &wheel, tgt(m, "volume", 0.5), true},
      {"wheel on its own strip's pressure", &wheel, tgt(m, "pressure", 0.5), false},
      {"wheel on its own strip's sustain", &wheel, tgt(m, "sustain", 0.5), false},
      {"lfo on the strip's pressure", &lfo, tgt(m, "pressure", 0.5), true},
      {"macro on the strip's mod wheel", &mac, tgt(m, "mod wheel", 0.5), true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.s->tg = {c.g};
    pass();
    EXPECT_EQ(c.s->tg.size(), c.kept ? 1u : 0u);
    // Dropped targets are gone from the next saved text.
    std::string js = mod::modTgtJSON(*c.s);
    EXPECT_EQ(js == "[]", !c.kept) << js;
    c.s->tg.clear();
  }
}

TEST_F(ModRun, AReplacedDeviceTakesOverItsTargets) {
  auto q = modulated();
  auto n = song::mkDev(*t, "tq-1", base::newObj(), nullptr);
  mod::modRepoint(*q, *n);
  t->fx[0] = n;
  song::disposeDev(q);
  pass();
  EXPECT_NEAR(knobs()[1]->cut, 0.75, 1e-9);
  EXPECT_EQ(mod::modTgtJSON(*lfos()[0]->src), R"([{"dev":0,"k":"cut","amt":0.25}])");
}

TEST_F(ModRun, AStallAdvancesASourceByATenthOnly) {
  modulated();
  double before = lfos()[0]->ran;
  fakeClock() += 2;
  mod::modFrame();
  EXPECT_NEAR(lfos()[0]->ran - before, 0.1, 1e-12);
  // A clock that goes back gives no negative time.
  before = lfos()[0]->ran;
  fakeClock() -= 1;
  mod::modFrame();
  EXPECT_EQ(lfos()[0]->ran, before);
}

TEST_F(ModRun, APrivateMapLeavesTheGlobalOneAlone) {
  auto q = add("tq-1");
  add("tl-1");
  lfos()[0]->src->tg.push_back(tgt(q, "cut", 0.25));
  lfos()[0]->v = 1;
  {
    mod::modMap mine;
    std::vector<mod::modGroup> gs{{t.get(), &song::devsOf(*t)}};
    EXPECT_TRUE(mod::modRun(mine, 1, gs, 0, 0.1));
    EXPECT_EQ(mine.ws.size(), 1u);
    EXPECT_TRUE(mod::globalMap.ws.empty());
    EXPECT_NEAR(knobs()[0]->cut, 0.75, 1e-9);
    // Its device still reports the base.
    EXPECT_NEAR(q->inst->getParams()->Num("cut").first, 0.5, 1e-9);
  }
  // The map's end gave the device its own callbacks back.
  EXPECT_NEAR(q->inst->getParams()->Num("cut").first, 0.75, 1e-9);
}

TEST_F(ModRun, KeyAccessOnSettings) {
  auto shared = base::newList();
  shared->push_back(base::Value(0.1));
  shared->push_back(base::Value(0.2));
  base::Obj o;
  o.kv.push_back({"p", base::Value(shared)});
  o.kv.push_back({"on", base::Value(true)});
  o.kv.push_back({"n", base::Value(0.5)});
  o.kv.push_back({"s", base::Value("x")});
  struct {
    const char* key;
    bool found;
    double v;
  } reads[] = {{"p.1", true, 0.2}, {"p.2", false, 0}, {"p.-1", false, 0}, {"p.x", false, 0},
               {"p.4000000000", false, 0}, {"on", true, 1}, {"n", true, 0.5}, {"s", false, 0},
               {"none", false, 0}};
  for (auto& r : reads) {
    SCOPED_TRACE(r.key);
    auto [f, v] = mod::modGetK(o, r.key);
    EXPECT_EQ(f, r.found);
    EXPECT_EQ(v, r.v);
  }
  mod::modPutK(o, "p.1", 0.7);
  mod::modPutK(o, "on", 0.2);
  mod::modPutK(o, "s", 0.2);
  mod::modPutK(o, "missing", 0.2);
  mod::modPutK(o, "p.4000000000", 0.2);
  // The list that another holder shares is left as it was.
  EXPECT_EQ(base::toJSON(base::Value(shared)), "[0.1,0.2]");
  EXPECT_EQ(base::toJSON(base::Value(std::make_shared<base::Obj>(o))), R"({"p":[0.1,0.7],"on":false,"n":0.5,"s":"x"})");
}

TEST_F(ModRun, TheGateReportsBothEndsBeforeTheNote) {
  song::setSource(*t, "tr-1");
  add("tl-1");
  song::noteChain(*t);
  ASSERT_TRUE(t->head);
  std::vector<std::string> seen;
  lfos()[0]->src->note = [&](bool on, double at) { seen.push_back((on ? "on " : "off ") + base::jsNum(at)); };
  t->inst->trigger = [&](double, double, double, double) { seen.push_back("trigger"); };
  // The tap reads the instrument's member when it is called, not when it was made.
  t->head->trigger(60, 1, 10.0, 0.5);
  EXPECT_EQ(seen, (std::vector<std::string>{"on 10", "off 10.5", "trigger"}));
  EXPECT_FALSE(mod::modTapFn(nullptr, [](bool, double) {}));
}

TEST_F(ModRun, APassWithoutTargetsAllocatesNothing) {
  for (int i = 0; i < 4; i++) add("tq-1");
  add("tl-1");
  strip();
  pass();
  pass();
  qvtest::allocCountStart();
  pass();
  EXPECT_EQ(qvtest::allocCountStop(), 0);
}

}  // namespace
