// The multisample device through its create function on an offline context: the first messages,
// the saved "state" (key order, any key case, a text read back to the same bytes, repaired bad
// states), held keys, notes, trigger, preview, the demo chord, the morph, randomize, init and
// bypass, and the recordings a project carries.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "base/jobs.h"
#include "base/random.h"
#include "base/settings.h"
#include "builtin/time/model.h"
#include "rig.h"
#include "song/project.h"
#include "ui/timers.h"

using namespace samplers;
using namespace xmtest;

namespace {

struct Dev : ::testing::Test {
  wa::ContextP ac;
  devices::Host h;
  devices::InstP in;
  xmDevP d;
  std::vector<xmMsg> sent;
  bool playing = false;
  void make(base::ObjP preset = nullptr) {
    ac = wa::NewOffline(2, 48000 * 4, 48000);
    h = {};
    h.ac = ac;
    h.out = ac->Destination();
    h.scale = [] { return 1.0; };
    h.playing = [this] { return playing; };
    h.name = "keys";
    h.preset = preset;
    ac->Begin(&h);
    in = xm128Create(h);
    ac->End();
    d = xmDevOf(*in);
    ASSERT_TRUE(d);
    d->tap = [this](const xmMsg& m) { sent.push_back(m); };
  }
  void SetUp() override {
    ui::fixedNow = 100000;
    make();
  }
  void TearDown() override { ui::fixedNow = -1; }
  std::string state() { return in->getParams()->Str("state").first; }
  // A chord through whatever the device now holds, rendered offline.
  std::vector<float> renderOut() {
    for (double n : {36.0, 60.0, 90.0}) d->trigger(n, 0.9, 0.01, 0.5);
    auto b = ac->StartRendering();
    return b ? b->Ch[0] : std::vector<float>{};
  }
  std::vector<xmKind> kinds() {
    std::vector<xmKind> k;
    for (auto& m : sent) k.push_back(m.t);
    return k;
  }
};

TEST_F(Dev, ANewDeviceSendsZonesThenPatchAndShowsTheFirstFlat) {
  // The messages of creation went before the tap: a fresh device with the tap from the start.
  std::vector<xmKind> first;
  ac = wa::NewOffline(2, 48000, 48000);
  h.ac = ac;
  h.out = ac->Destination();
  ac->Begin(&h);
  auto in2 = xm128Create(h);
  ac->End();
  auto d2 = xmDevOf(*in2);
  // The processor got exactly zones and patch: its zone list and patch are set.
  EXPECT_EQ(d2->proc->zones.size(), 22u);
  EXPECT_EQ(d2->proc->pt.Voices, 16);
  EXPECT_EQ(d2->tuneT->S, "tune 0 ct");
  EXPECT_EQ(d2->xfT->S, "xfade 30 ms");
  EXPECT_EQ(d2->gainT->S, "gain +0.0 db");
  EXPECT_EQ(d2->startT->S, "start 0 ms");
  EXPECT_EQ(in2->notes->lo, 21);
  EXPECT_EQ(in2->notes->hi, 108);
  // Several edits in a frame reach the processor as one zones and one patch message.
  d->zones[0].Tune = 12;
  d->zonesDirty = true;
  d->g.Cut = 900;
  d->patchDirty = true;
  d->zones[1].Gain = -3;
  d->draw();
  d->draw();
  EXPECT_EQ(kinds(), (std::vector<xmKind>{xmKind::zones, xmKind::patch}));
  EXPECT_EQ(d->tuneT->S, "tune +12 ct");
}

TEST_F(Dev, TheStateTextItsKeyOrderAndItsRoundTrip) {
  QV_NEED_MODELS();
  auto p = in->getParams();
  std::vector<std::string> keys;
  for (auto& e : p->kv) keys.push_back(e.K);
  EXPECT_EQ(keys, (std::vector<std::string>{"state", "bright", "soft", "long", "drift"}));
  std::string s = state();
  std::string f = (qvtest::tmpDir() / "state.json").string();
  std::filesystem::create_directories(qvtest::tmpDir());
  std::ofstream(f) << s;
  EXPECT_TRUE(qvtest::runModel("state_keys.py", {f}));
  // Written, read and written again: the same bytes.
  d->zones[3].Pan = 0.125;
  d->zones[4].Tune = -7;
  d->rep = "3 files";
  d->tip = "read 3 files into 3 flats";
  std::string a = state();
  make();
  auto o = base::newObj();
  o->Set("state", a);
  in->setParams(*o);
  EXPECT_EQ(state(), a);
  // Keys in another case read the same.
  std::string low = a;
  for (const char* k : {"\"G\"", "\"Z\"", "\"Sel\"", "\"Byp\"", "\"Rep\""}) {
    std::string lk = k;
    for (char& c : lk) c = char(std::tolower(c));
    low.replace(low.find(k), lk.size(), lk);
  }
  make();
  o->Set("state", low);
  in->setParams(*o);
  EXPECT_EQ(state(), a);
  EXPECT_EQ(in->defaults()->kv.size(), 1u);
}

TEST_F(Dev, RestoringEdgeCasesAndBadStates) {
  auto set = [&](const std::string& s) {
    auto o = base::newObj();
    o->Set("state", s);
    in->setParams(*o);
  };
  // "Z": null: an empty map, no selection, labels "-", saved as an empty list.
  set(R"({"G":{},"Z":null,"Sel":1,"Byp":false,"Rep":"","Tip":""})");
  EXPECT_TRUE(d->zones.empty());
  EXPECT_EQ(d->tuneT->S + d->xfT->S + d->gainT->S + d->startT->S, "tune -xfade -gain -start -");
  EXPECT_NE(state().find("\"Z\":[]"), std::string::npos);
  // A Sel naming no zone selects the first and stores its Id.
  make();
  xmSave sv;
  sv.Z = xmDemo();
  sv.Sel = 999;
  set(xmWriteState(sv));
  EXPECT_EQ(d->sel, 1);
  // Bad states: nothing changes, or a repaired state.
  make();
  std::string before = state();
  for (const std::string& bad : {std::string("not json"), std::string("[1,2]"), std::string(5 << 20, '{')}) {
    set(bad);
    EXPECT_EQ(state(), before);
  }
  std::string wild = R"({"G":{"Voices":0,"Drift":null,"Cut":1e300,"A":-5},"Z":[{"Id":1,"Smp":"x","Lo":1e9,"Hi":-3,)"
                     R"("Root":-5,"Tune":1e300,"Start":7,"Loop":9,"Seq":-2}],"Sel":1})";
  set(wild);
  ASSERT_EQ(d->zones.size(), 1u);
  const xmZone& z = d->zones[0];
  EXPECT_EQ(std::vector<int>({z.Lo, z.Hi, z.Root, z.Loop, z.Seq}), std::vector<int>({0, 127, 0, 2, 0}));
  EXPECT_EQ(z.Tune, 9600);
  EXPECT_EQ(z.Start, 1);
  EXPECT_EQ(d->g.Voices, 1);
  EXPECT_EQ(d->g.Drift, 0);
  EXPECT_EQ(d->g.Cut, 20000);
  EXPECT_EQ(d->g.A, 0.001);
  set(R"({"G":{"Voices":1e300}})");
  EXPECT_EQ(d->g.Voices, 32);
  std::string many = R"({"Z":[)";
  for (int i = 0; i < 10000; i++) many += std::string(i ? "," : "") + R"({"Id":)" + std::to_string(i + 1) + "}";
  set(many + "]}");
  EXPECT_EQ(d->zones.size(), xmMaxZones);
  // "files" naming entries the project lacks, or that are no audio: the zones stay missing.
  song::entries.clear();
  song::entries["samples/01-bad.wav"] = std::make_shared<const song::bytes>(song::bytes{'n', 'o'});
  auto o = base::parseJSON(R"({"files":[{"id":"xgone","file":"samples/00-none.wav"},{"id":"xbad","file":"samples/01-bad.wav"},7,null]})");
  in->setParams(*o.first.obj());
  EXPECT_FALSE(xmTable().count("xgone"));
  EXPECT_FALSE(xmTable().count("xbad"));
  song::entries.clear();
  for (float x : renderOut()) ASSERT_TRUE(std::isfinite(x));
}

TEST_F(Dev, HeldKeysAndMacros) {
  d->g.Bright = 0.8;
  auto o = in->hold({"bright"});
  std::vector<std::string> keys;
  for (auto& e : o->kv) keys.push_back(e.K);
  EXPECT_EQ(keys, (std::vector<std::string>{"state", "hold", "bright", "soft", "long", "drift"}));
  EXPECT_NE(o->Str("state").first.find("\"Bright\":0,"), std::string::npos);
  EXPECT_EQ(o->Num("bright").first, 0.8);
  EXPECT_EQ(d->g.Bright, 0.8);
  // Restored with "hold", the held key keeps its live value.
  d->g.Bright = 0.3;
  in->setParams(*o);
  EXPECT_EQ(d->g.Bright, 0.8) << "the loose value writes after the state";
  auto p = base::cloneObj(o);
  p->Del("bright");
  d->g.Bright = 0.3;
  in->setParams(*p);
  EXPECT_EQ(d->g.Bright, 0.3);
  auto q = base::newObj();
  q->Set("drift", 7.0);
  in->setParams(*q);
  EXPECT_EQ(d->g.Drift, 1);
}

TEST_F(Dev, NotesTriggerPreviewAndTheDemoChord) {
  d->noteOn(60, 0.8);
  d->noteOn(60, 0.8);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].t, xmKind::off);
  EXPECT_EQ(sent[1].id, sent[0].id);
  EXPECT_EQ(sent[2].t, xmKind::on);
  EXPECT_NE(sent[2].id, sent[0].id);
  EXPECT_EQ(d->lit.at(60), 1);
  d->noteOff(61);
  EXPECT_EQ(sent.size(), 3u);
  d->panic();
  EXPECT_TRUE(d->lit.empty());
  EXPECT_TRUE(d->held.empty());
  for (double bad : {std::nan(""), double(INFINITY), 1e9, 1e19}) d->noteOn(bad, 1);
  d->trigger(1e19, 1, 0, 1);
  EXPECT_EQ(sent.back().t, xmKind::panic);
  sent.clear();
  d->trigger(64, 0.5, -3, 0);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].at, 0);
  EXPECT_DOUBLE_EQ(sent[1].at, 0.005);
  // The preview: 350 ms apart on the interface clock, not while playing, not with it off.
  sent.clear();
  d->preview();
  d->preview();
  EXPECT_EQ(sent.size(), 2u);
  ui::fixedNow += 351;
  d->preview();
  EXPECT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[2].n, 36);
  EXPECT_DOUBLE_EQ(sent[2].vel, 39.5 / 127);
  EXPECT_DOUBLE_EQ(sent[3].at - sent[2].at, 0.45);
  playing = true;
  ui::fixedNow += 400;
  d->preview();
  EXPECT_EQ(sent.size(), 4u);
  playing = false;
  base::Obj saved;
  if (!base::settings) base::settings = base::newObj();
  base::settings->Set("autoPreview", false);
  d->preview();
  EXPECT_EQ(sent.size(), 4u);
  base::settings->Del("autoPreview");
  // The demo chord.
  sent.clear();
  d->demoChord();
  ASSERT_EQ(sent.size(), 8u);
  const double ns[4] = {60, 64, 67, 72}, vs[4] = {0.45, 0.45, 0.85, 0.85};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(sent[size_t(2 * i)].n, ns[i]);
    EXPECT_EQ(sent[size_t(2 * i)].vel, vs[i]);
    EXPECT_NEAR(sent[size_t(2 * i)].at, 0.17 + 0.14 * i, 1e-12);
    EXPECT_NEAR(sent[size_t(2 * i + 1)].at - sent[size_t(2 * i)].at, 0.32, 1e-12);
  }
  playing = true;
  sent.clear();
  d->demoChord();
  EXPECT_TRUE(sent.empty());
}

TEST_F(Dev, MorphRandomizeInitAndBypass) {
  base::rndSeed(7);
  std::vector<xmZone> z0 = d->zones;
  for (int i = 0; i < 1000; i++) {
    d->randomize();
    d->morphDone();
    for (size_t k = 0; k < z0.size(); k++) {
      const xmZone &a = z0[k], &b = d->zones[k];
      ASSERT_EQ(std::make_tuple(a.Id, a.Smp, a.Lo, a.Hi, a.VLo, a.VHi, a.Root, a.Tune, a.Gain, a.LS, a.LE, a.Seq, a.Pos),
                std::make_tuple(b.Id, b.Smp, b.Lo, b.Hi, b.VLo, b.VHi, b.Root, b.Tune, b.Gain, b.LS, b.LE, b.Seq, b.Pos));
      ASSERT_GE(b.Pan, -1);
      ASSERT_LE(b.Pan, 1);
      ASSERT_LE(b.Start, 0.03);
    }
  }
  // The morph: 150 ms, times geometric.
  xmGlob a = d->g;
  d->randomize();
  xmGlob b = d->morph->g1;
  ui::fixedNow += 75;
  d->morphStep();
  EXPECT_NEAR(d->g.A, std::sqrt(a.A * b.A), 1e-12);
  EXPECT_NEAR(d->g.S, (a.S + b.S) / 2, 1e-12);
  EXPECT_EQ(d->g.Voices, b.Voices);
  ui::fixedNow += 80;
  d->morphStep();
  EXPECT_FALSE(d->morph);
  EXPECT_EQ(d->g.A, b.A);
  // Randomize during a morph starts the new one from the running one's target.
  d->randomize();
  xmGlob t1 = d->morph->g1;
  d->randomize();
  EXPECT_EQ(d->morph->g0.A, t1.A);
  // Init: the demo map and the defaults at once, no morph.
  d->init();
  EXPECT_FALSE(d->morph);
  EXPECT_EQ(d->zones.size(), 22u);
  EXPECT_EQ(d->g.Cut, 16000);
  // Bypass flips and sends a patch that plays plainly.
  sent.clear();
  d->toggleBypass();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].pt.Byp);
  EXPECT_TRUE(d->bypB->On);
}

TEST_F(Dev, TheRecordingsAProjectCarries) {
  auto raw = wavBytes(sine(4000, 300, 44100), 44100);
  auto s = xmDecode("Take One.wav", std::make_shared<const std::vector<uint8_t>>(raw));
  ASSERT_TRUE(s);
  xmEnter(s);
  d->zones.resize(3);
  d->zones[1] = zoneOf(s->id, 23);
  d->zones[2] = zoneOf(s->id, 24);
  song::pack p;
  auto o = in->packFiles(p, *in->getParams());
  ASSERT_EQ(p.files.size(), 1u) << "one entry per recording, none for the demo's";
  EXPECT_EQ(*p.files[0].data, raw) << "the file as it was read";
  auto [files, ok] = o->Arr("files");
  ASSERT_TRUE(ok);
  ASSERT_EQ(files->size(), 1u);
  const base::Obj& e = *(*files)[0].obj();
  EXPECT_EQ(e.Str("id").first, s->id);
  EXPECT_EQ(e.Str("file").first, p.files[0].path);
  EXPECT_EQ(e.Str("name").first, "take one");
  // Only demo recordings: no "files" entry.
  d->init();
  song::pack q;
  EXPECT_FALSE(in->packFiles(q, *in->getParams())->Has("files"));
  // Read back into a fresh table entry from the project's entries.
  xmTable().erase(s->id);
  song::entries[p.files[0].path] = p.files[0].data;
  make();
  in->setParams(*o);
  ASSERT_TRUE(xmTable().count(s->id));
  EXPECT_EQ(xmTable()[s->id]->name, "take one");
  EXPECT_EQ(d->zones.size(), 3u);
  song::entries.clear();
}

// Files dropped on the device decode on a thread of their own. A fresh start (an export's, which
// renders faster than real time) while they still decode waits for them and starts with the new
// flats: the export would otherwise play the old ones and change to the new ones at whatever frame
// the decode finished. The load's own job, coming later, changes nothing, and the demo chord that
// follows a load stays out of the export.
TEST_F(Dev, AFreshStartWaitsForALoadUnderWay) {
  std::vector<std::thread> late;
  d->runLoad = [&late](std::function<void()> job) {
    late.emplace_back([job = std::move(job)] {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      job();
    });
  };
  std::vector<xmIn> files;
  for (auto [name, hz] : std::vector<std::pair<std::string, double>>{{"piano_c3.wav", 130.81}, {"piano_c4.wav", 261.63}}) {
    xmIn f;
    f.name = name;
    f.data = std::make_shared<const std::vector<uint8_t>>(xmtest::wavBytes(xmtest::sine(44100, hz, 44100), 44100));
    files.push_back(std::move(f));
  }
  d->loadStart(std::move(files), "");
  ASSERT_TRUE(d->loading);
  ac->Do(nullptr);
  in->fresh(3);
  EXPECT_FALSE(d->loading);
  EXPECT_EQ(d->zones.size(), 2u) << "the fresh start began with the old flats";
  ac->Do(nullptr);
  EXPECT_EQ(d->proc->zones.size(), 2u);
  for (auto& t : late) t.join();
  sent.clear();
  base::drainMain();
  EXPECT_EQ(d->zones.size(), 2u);
  EXPECT_TRUE(sent.empty()) << "the load's own job applied it again";
}

}  // namespace

