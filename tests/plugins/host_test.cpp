// Plug-in codes and the registry, parameter keys, the instance host on an in-process back-end, the
// plug-in main thread and its pump, and the saved-state codec.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <thread>

#include "base/home.h"
#include "base/jobs.h"
#include "base/store.h"
#include "devices/contract.h"
#include "mod/mod.h"
#include "plugins/host.h"
#include "plugins/plugins.h"
#include "song/song.h"
#include "testback.h"

namespace {

using namespace plugins;
using qvtest::fnBack;

plugInfo info(const std::string& code, const std::string& name, const std::string& format = "clap") {
  plugInfo p;
  p.code = code;
  p.format = format;
  auto c = plugParse(code);
  p.kind = c.kind;
  p.id = c.id;
  p.name = name;
  return p;
}

TEST(Codes, ParseTable) {
  struct row {
    const char* code;
    bool ok;
    const char *format, *kind, *id;
  };
  const row rows[] = {
      {"clap.i:com.acme.organ", true, "clap", "instrument", "com.acme.organ"},
      {"vst3.e:ABCD:EF:01", true, "vst3", "effect", "ABCD:EF:01"},
      {"au.e:aufx:dly", true, "au", "effect", "aufx:dly"},
      {"clap.i:", true, "clap", "instrument", ""},
      {"CLAP.i:x", false, "", "", ""},
      {"clap.ie:x", false, "", "", ""},
      {"clap.:x", false, "", "", ""},
      {"vst.e:x", false, "", "", ""},
      {"clap-i:x", false, "", "", ""},
      {"clap.x:y", false, "", "", ""},
      {"du-2", false, "", "", ""},
      {"", false, "", "", ""},
      {"clap.i", false, "", "", ""},
      {".i:x", false, "", "", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.code);
    codeParts c = plugParse(r.code);
    EXPECT_EQ(c.ok, r.ok);
    if (!r.ok) {
      EXPECT_EQ(mod::plugShort(r.code), r.code);
      continue;
    }
    EXPECT_EQ(c.format, r.format);
    EXPECT_EQ(c.kind, r.kind);
    EXPECT_EQ(c.id, r.id);
  }
}

TEST(Codes, LabelsAndShortLabels) {
  plugInfo p;
  p.name = "   ";
  EXPECT_EQ(plugLabel(p), "plugin");
  p.name = "  Big Organ ";
  EXPECT_EQ(plugLabel(p), "big organ");
  plugAdopt({info("clap.i:twelve", "Twelve Chars"), info("clap.i:thirteen", "Thirteen Char")});
  EXPECT_EQ(mod::plugShort("clap.i:twelve"), "twelve chars");
  EXPECT_EQ(mod::plugShort("clap.i:thirteen"), "thirteen ch\xE2\x80\xA6");
  ui::Font f;
  EXPECT_EQ(plugFit("short", f, 1000), "short");
  std::string cut = plugFit("a rather long parameter name", f, 60);
  EXPECT_LT(cut.size(), std::string("a rather long parameter name").size());
  EXPECT_EQ(cut.substr(cut.size() - 3), "\xE2\x80\xA6");
  EXPECT_EQ(plugFit("wide", f, 1), "w\xE2\x80\xA6");
}

TEST(Registry, EnsureAdoptAndSizes) {
  EXPECT_FALSE(plugEnsure("CLAP.i:x"));
  EXPECT_FALSE(plugEnsure(""));
  devices::registerKind(devices::DevDef{"zz-1", "effect", "zz", 900, 300, false, {}});
  EXPECT_TRUE(plugEnsure("zz-1"));
  ASSERT_TRUE(plugEnsure("vst3.e:My.Delay"));
  auto d = devices::findDef("vst3.e:My.Delay");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->label, "my.delay");
  EXPECT_EQ(d->h, 300);
  EXPECT_EQ(d->w, 900);
  EXPECT_TRUE(plugFind("vst3.e:My.Delay")->missing);
  EXPECT_EQ(song::nicknames["vst3.e:My.Delay"], "my.delay");
  ASSERT_TRUE(plugEnsure("clap.i:"));
  EXPECT_EQ(devices::findDef("clap.i:")->label, "plugin");
  EXPECT_EQ(devices::findDef("clap.i:")->h, 600);

  std::vector<plugInfo> seen;
  reg.browserList = [&seen](const std::vector<plugInfo>& l) { seen = l; };
  auto delay = info("vst3.e:My.Delay", "Space Delay", "vst3");
  delay.vendor = "Acme";
  plugAdopt({info("clap.i:p", "piano"), info("vst3.i:o2", "organ", "vst3"), delay, info("clap.i:o1", "Organ"),
             info("clap.i:o3", "organ")});
  reg.browserList = nullptr;
  std::vector<std::string> order;
  for (auto& p : reg.list) order.push_back(p.code);
  EXPECT_EQ(order, (std::vector<std::string>{"clap.i:o1", "clap.i:o3", "vst3.i:o2", "clap.i:p", "vst3.e:My.Delay"}));
  EXPECT_EQ(seen.size(), 5u);
  EXPECT_FALSE(plugFind("vst3.e:My.Delay")->missing);
  EXPECT_EQ(devices::findDef("vst3.e:My.Delay")->label, "space delay");
  // A later list without it keeps the record: a device already in a project still finds it.
  plugAdopt({});
  EXPECT_TRUE(plugFind("vst3.e:My.Delay"));
  EXPECT_TRUE(reg.list.empty());
}

TEST(Keys, UniqueAndClearOfReserved) {
  struct row {
    std::vector<std::string> names;
    std::vector<std::string> keys;
  };
  const row rows[] = {
      {{"Cutoff", " cutoff "}, {"cutoff", "cutoff 2"}},
      {{"Plugin", "NAME", "state", "Mode"}, {"plugin 2", "name 2", "state 2", "mode 2"}},
      {{"a", "b", ""}, {"a", "b", "param 3"}},
      {{"param 3", "b", ""}, {"param 3", "b", "param 3 2"}},
  };
  for (const row& r : rows) {
    std::vector<plugPI> l;
    for (auto& n : r.names) l.push_back({n, "", 0, 0, 0, 0});
    auto ks = plugKeys(l);
    std::vector<std::string> got;
    for (auto& k : ks) got.push_back(k.key);
    EXPECT_EQ(got, r.keys);
    for (auto& k : ks) EXPECT_FALSE(k.hasTxt);
  }
}

struct HostTest : ::testing::Test {
  qvtest::testFactory fac;
  wa::ContextP ac;
  double fake = 1000;
  void SetUp() override {
    tempHome();
    hst.pumpTask = false;
    hst.clock = [this] { return fake; };
    fac.install();
    ac = std::make_shared<wa::Context>(48000);
  }
  void TearDown() override {
    hst.openApart = false;
    hst.factory = nullptr;
    hst.clock = nullptr;
    hst.uiNow = nullptr;
  }
  // Opens a host over a prepared back-end, with a processor as a device gives it.
  plugHostP open(std::unique_ptr<fnBack> b, bool proc = true, wa::ContextP c = nullptr) {
    fac.next.push_back(std::move(b));
    auto [h, err] = plugOpen(info("clap.e:fx", "Fx"), c ? c : ac);
    EXPECT_EQ(err, "");
    if (h && proc) {
      h->proc = std::make_shared<plugProc>();
      h->proc->h = h.get();
      h->proc->b = h->b.get();
      h->proc->ready = true;
      h->proc->fx = true;
    }
    return h;
  }
  fnBack* back(const plugHostP& h) { return static_cast<fnBack*>(h->b.get()); }
  void pump(const plugHostP& h) {
    plugCall([&] { h->pump(); });
  }
};

TEST_F(HostTest, OpenWritesTheMarkerAndClosesWhatDidNotStart) {
  std::string during;
  fac.during = [&during] { during = base::storeGet("plugload").first; };
  auto b = std::make_unique<fnBack>();
  b->activateOK = false;
  auto closed = std::make_shared<int>(0);
  b->closedTo = closed;
  fac.next.push_back(std::move(b));
  auto [h, err] = plugOpen(info("clap.i:x", "X"), ac);
  EXPECT_FALSE(h);
  EXPECT_EQ(err, "the plugin did not start");
  EXPECT_EQ(during, "\"clap.i:x\"");
  EXPECT_FALSE(base::storeGet("plugload").second);
  EXPECT_EQ(*closed, 1);
  // No back-end at all: the factory's text, or the preset one.
  fac.err = "no host child";
  EXPECT_EQ(plugOpen(info("clap.i:x", "X"), ac).second, "no host child");
  fac.err = "";
  EXPECT_EQ(plugOpen(info("clap.i:x", "X"), ac).second, "the plugin did not load");
}

TEST_F(HostTest, SetRoundsClampsAndReachesTheBackEndOnce) {
  auto b = std::make_unique<fnBack>();
  b->params = qvtest::someParams(3);
  b->params[1].steps = 4;
  b->params[2].flags = 2;
  auto h = open(std::move(b));
  ASSERT_TRUE(h);
  struct row {
    int i;
    double in, want;
  };
  for (const row& r : {row{1, 0.74, 0.75}, row{0, 1.7, 1}, row{0, -3, 0}, row{0, NAN, 0}, row{2, 0.9, 0.5}}) {
    h->set(r.i, r.in);
    EXPECT_DOUBLE_EQ(h->ps[size_t(r.i)].v, r.want) << r.i << " " << r.in;
  }
  pump(h);
  back(h)->setMains.clear();
  int before = h->proc->np;
  for (double v : {0.1, 0.2, 0.3, 0.4}) h->set(0, v);
  EXPECT_EQ(h->proc->np - before, 4);  // each change is its own audio event
  pump(h);
  ASSERT_EQ(back(h)->setMains.size(), 1u);
  EXPECT_EQ(back(h)->setMains[0].first, 0);
  EXPECT_DOUBLE_EQ(back(h)->setMains[0].second, 0.4);
  h->close();
}

TEST_F(HostTest, NotesAndExpressionBecomeEvents) {
  auto h = open(std::make_unique<fnBack>());
  h->note(1, 60.3, 1.4, 0);
  ASSERT_EQ(h->proc->np, 1);
  EXPECT_EQ(h->proc->pend[0].key, 60);
  EXPECT_NEAR(h->proc->pend[0].tune, 0.3, 1e-6);
  EXPECT_EQ(h->proc->pend[0].vel, 1);
  h->note(1, 127.6, 1, 0);
  h->note(1, -0.6, 1, 0);
  EXPECT_EQ(h->proc->np, 1);
  h->expr(0, 0, 17, 0, 0.75, 2);
  h->expr(1, 200, 0, 0, 0.5, 0);
  h->expr(3, 0, 0, 64.4, 0.2, 0);
  h->expr(9, 0, 0, 0, 0, 0);
  ASSERT_EQ(h->proc->np, 3);
  EXPECT_EQ(h->proc->pend[1].kind, 4);
  EXPECT_EQ(h->proc->pend[1].ch, 1);
  EXPECT_EQ(h->proc->pend[1].tune, 2);
  EXPECT_EQ(h->proc->pend[2].kind, 7);
  EXPECT_EQ(h->proc->pend[2].key, 64);
  h->close();
}

TEST_F(HostTest, SavedStateSurvivesFailingSavesAndBackAfterRandom) {
  auto b = std::make_unique<fnBack>();
  b->params = qvtest::someParams(2);
  auto h = open(std::move(b));
  EXPECT_EQ(h->saveState(), b64enc("state-0"));
  // A throwing or failing save keeps the state on hand and asks again next time.
  h->set(0, 0.9);
  back(h)->saveThrows = true;
  testing::internal::CaptureStderr();
  EXPECT_EQ(h->saveState(), b64enc("state-0"));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "plugin error: save broke\n");
  EXPECT_TRUE(h->dirty.load());
  back(h)->saveThrows = false;
  back(h)->saveFails = true;
  EXPECT_EQ(h->saveState(), b64enc("state-0"));
  EXPECT_TRUE(h->dirty.load());
  back(h)->saveFails = false;
  h->proc->takeParams();  // the processor took the set
  h->proc->settle();
  back(h)->stateBytes = "state-1";
  EXPECT_EQ(h->saveState(), b64enc("state-1"));
  EXPECT_FALSE(h->dirty.load());
  // The cached text is not loaded again: unchanged since the fetch, nor with the plug-in changed
  // since (the parameter set, and the plug-in's own change of its state).
  back(h)->loaded.clear();
  h->loadState(b64enc("state-1"));
  EXPECT_EQ(back(h)->loaded, "");
  h->set(1, 0.1);
  back(h)->stateBytes = "state-2";
  back(h)->vals = {0.3, 0.6};
  h->loadState(b64enc("state-1"));
  EXPECT_EQ(back(h)->loaded, "");
  EXPECT_DOUBLE_EQ(h->ps[1].v, 0.1);
  EXPECT_TRUE(h->dirty.load());
  EXPECT_EQ(h->state, b64enc("state-1"));
  // Once the changed state was fetched ("back" after a random draw, with the history's snapshot
  // between), the text kept before is loaded again.
  h->proc->takeParams();
  h->proc->settle();
  EXPECT_EQ(h->saveState(), b64enc("state-2"));
  h->loadState(b64enc("state-1"));
  EXPECT_EQ(back(h)->loaded, "state-1");
  EXPECT_DOUBLE_EQ(h->ps[1].v, 0.6);
  EXPECT_FALSE(h->dirty.load());
  // Not base64: nothing happens.
  back(h)->loaded.clear();
  h->loadState("not base64!");
  h->loadState("QUJD=");
  EXPECT_EQ(back(h)->loaded, "");
  h->close();
}

TEST_F(HostTest, AdoptKeepsKeysUnlessANameChanged) {
  auto b = std::make_unique<fnBack>();
  b->params = qvtest::someParams(2);
  auto h = open(std::move(b));
  int infos = 0;
  h->onInfo = [&infos] { infos++; };
  auto l = qvtest::someParams(2);
  l[0].steps = 8;
  h->adopt(l);
  EXPECT_EQ(h->keyRev, 0);
  EXPECT_EQ(h->ps[0].steps, 8);
  EXPECT_EQ(infos, 0);
  l[1].name = "Other";
  h->adopt(l);
  EXPECT_EQ(h->keyRev, 1);
  EXPECT_EQ(h->ps[1].key, "other");
  EXPECT_EQ(infos, 1);
  h->adoptVals({0.1});  // wrong count
  EXPECT_DOUBLE_EQ(h->ps[0].v, 0.5);
  h->close();
}

// A values report read on the plug-in thread reaches main later: a set made in between is newer
// and stays; and a state saved while a set is still on its way to the processor is asked again.
TEST_F(HostTest, ReportsAndSavesDoNotUndoASetStillInFlight) {
  auto b = std::make_unique<fnBack>();
  b->params = qvtest::someParams(2);
  auto h = open(std::move(b));
  back(h)->vals = {0.1, 0.2};
  h->req(4);
  pump(h);  // the report of 0.1, 0.2 is read and posted
  h->set(0, 0.9);
  base::drainMain();
  EXPECT_DOUBLE_EQ(h->ps[0].v, 0.9);
  EXPECT_DOUBLE_EQ(h->ps[1].v, 0.2);
  // Read after the set went in: the plug-in's own answer holds.
  h->req(4);
  pump(h);
  base::drainMain();
  EXPECT_DOUBLE_EQ(h->ps[0].v, 0.1);

  h->set(1, 0.7);
  ASSERT_TRUE(h->proc->pendParams.load());
  back(h)->stateBytes = "before";
  EXPECT_EQ(h->saveState(), b64enc("before"));
  back(h)->stateBytes = "after";
  EXPECT_EQ(h->saveState(), b64enc("after"));
  // The processor took the value: the state on hand holds from now on.
  h->proc->takeParams();
  h->proc->settle();
  EXPECT_EQ(h->saveState(), b64enc("after"));
  back(h)->stateBytes = "later";
  EXPECT_EQ(h->saveState(), b64enc("after"));
  h->close();
}

TEST_F(HostTest, TextsAndEditor) {
  auto b = std::make_unique<fnBack>();
  b->params = qvtest::someParams(3);
  auto h = open(std::move(b));
  EXPECT_TRUE(h->refreshText({0, 2, 7}));
  EXPECT_EQ(h->ps[0].text, "v0=50");
  EXPECT_TRUE(h->ps[2].hasTxt);
  EXPECT_FALSE(h->refreshText({0, 2}));
  h->set(0, 0.8);
  EXPECT_FALSE(h->ps[0].hasTxt);
  EXPECT_TRUE(h->openGui("x"));
  EXPECT_TRUE(h->guiOn.load());
  h->closeGui();
  EXPECT_FALSE(h->guiOn.load());
  EXPECT_EQ(back(h)->guiCloses, 1);
  h->close();
  auto off = wa::NewOffline(2, 128, 48000);
  auto h2 = open(std::make_unique<fnBack>(), true, off);
  EXPECT_EQ(back(h2)->offlines, 1);
  EXPECT_FALSE(h2->openGui("x"));
  h2->close();
}

TEST_F(HostTest, PumpSteps) {
  struct row {
    const char* what;
    uint32_t bits;
    bool guiOpen, infoAnswers;
    int restarts, infos, values, guiCloses;
  };
  const row rows[] = {
      {"restart and values: the list is fetched, not the values", 2 | 4, false, true, 1, 1, 0, 0},
      {"values alone", 4, false, true, 0, 0, 1, 0},
      {"editor closed while closed", 64, false, true, 0, 0, 0, 0},
      {"editor closed while open", 64, true, true, 0, 0, 0, 1},
      {"list unanswered", 8, false, false, 0, 1, 0, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    auto b = std::make_unique<fnBack>();
    b->params = qvtest::someParams(2);
    auto h = open(std::move(b));
    fnBack* k = back(h);
    k->infoAnswers = r.infoAnswers;
    int act0 = k->activates, info0 = k->infos;
    if (r.guiOpen) h->openGui("t");
    bool guiCalled = false;
    h->onGui = [&guiCalled](bool on) { guiCalled = !on; };
    int adopted = 0;
    h->onInfo = [&adopted] { adopted++; };
    h->ps[0].name = "renamed";  // so that an adopted list counts as a new one
    h->req(r.bits);
    pump(h);
    base::drainMain();
    EXPECT_EQ(k->activates - act0, r.restarts);
    EXPECT_EQ(k->infos - info0, r.infos);
    EXPECT_EQ(k->valueCalls, r.values);
    EXPECT_EQ(k->guiCloses, r.guiCloses);
    EXPECT_EQ(guiCalled, r.guiCloses > 0);
    // An unanswered list is not an empty one: the keys stay.
    EXPECT_EQ(adopted, r.infos > 0 && r.infoAnswers ? 1 : 0);
    EXPECT_EQ(h->ps.size(), 2u);
    EXPECT_EQ(h->flags.load(), 0u);
    h->close();
  }
}

TEST_F(HostTest, StalledProcessorIsFlushedOnlyWhileNotRendering) {
  auto b = std::make_unique<fnBack>();
  b->params = qvtest::someParams(2);
  auto h = open(std::move(b));
  fnBack* k = back(h);
  h->set(0, 0.9);
  pump(h);  // the processor ran no block yet: the stall watch starts now
  EXPECT_EQ(k->flushes, 0);
  fake += 100;
  pump(h);
  EXPECT_EQ(k->flushes, 0);
  fake += 30;
  pump(h);
  EXPECT_EQ(k->flushes, 1);
  EXPECT_EQ(h->proc->np, 0);
  // Rendering: no flush however long the wait, even when asked.
  h->set(1, 0.2);
  for (int i = 0; i < 4; i++) {
    h->proc->ticks++;
    fake += 500;
    h->req(16);
    pump(h);
  }
  EXPECT_EQ(k->flushes, 1);
  h->close();
}

TEST_F(HostTest, OfflineChangesReachThePlugInAtOnce) {
  auto off = wa::NewOffline(2, 128, 48000);
  auto b = std::make_unique<fnBack>();
  b->params = qvtest::someParams(1);
  auto h = open(std::move(b), true, off);
  h->set(0, 0.1);
  ASSERT_EQ(back(h)->setMains.size(), 1u);
  h->close();
}

TEST_F(HostTest, CloseStopsTheAudioSideFirst) {
  auto h = open(std::make_unique<fnBack>());
  fnBack* k = back(h);
  h->close();
  EXPECT_FALSE(h->proc->ready);
  EXPECT_EQ(h->proc->b, nullptr);
  EXPECT_EQ(k->stops, 1);
  EXPECT_EQ(k->deactivates, 1);
  EXPECT_EQ(k->closes, 1);
  h->set(0, 1);
  h->close();
  EXPECT_EQ(k->closes, 1);
  EXPECT_TRUE(openHosts().empty());
}

// Where calls are made apart, a plug-in stuck in a state save or load costs the window one
// bounded wait: the state on hand is given (and said to be late), later calls queue behind without
// a wait, the save's round names it, and what the plug-in answers at last is taken then.
TEST_F(HostTest, AStuckPlugInCostsTheWindowOneBoundedWait) {
  struct gateT {
    std::mutex mu;
    std::condition_variable cv;
    bool shut = false;
    void pass() {
      std::unique_lock<std::mutex> g(mu);
      cv.wait(g, [this] { return !shut; });
    }
    void set(bool s) {
      {
        std::lock_guard<std::mutex> g(mu);
        shut = s;
      }
      cv.notify_all();
    }
  };
  auto gate = std::make_shared<gateT>();
  auto b = std::make_unique<fnBack>();
  b->params = qvtest::someParams(2);
  b->gate = [gate](const char*) { gate->pass(); };
  auto h = open(std::move(b));
  hst.openApart = true;
  // What the plug-in answers is waited for by the clock, not a count of turns: a loaded machine
  // may run the plug-in's thread seldom. The bound only ends a broken run.
  auto settle = [&](const std::function<bool()>& f) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!f() && std::chrono::steady_clock::now() < end) {
      base::drainMain();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return f();
  };
  // A plug-in that answers is given all the time it takes here (the window's own bounded wait is
  // for a stuck one and may run out on a busy machine before its thread is even scheduled).
  constexpr double kAnswers = 60000;
  EXPECT_EQ(h->saveState(kAnswers), b64enc("state-0"));
  EXPECT_FALSE(h->stateLate);
  gate->set(true);
  h->set(0, 0.9);
  h->proc->takeParams();
  h->proc->settle();
  back(h)->stateBytes = "state-1";
  // The save is stuck: the state on hand, said to be late, and the lane marked.
  EXPECT_EQ(h->saveState(), b64enc("state-0"));
  EXPECT_TRUE(h->stateLate);
  EXPECT_TRUE(h->stuck());
  // Behind it, a value text is asked without a wait and comes later; the save's round names it.
  EXPECT_FALSE(h->refreshText({0}));
  EXPECT_TRUE(h->textsOut);
  plugFetchStates(1);
  EXPECT_EQ(plugStatesBehind(), std::vector<std::string>{"fx"});
  // The plug-in answers at last: its state and the text are taken when they come.
  gate->set(false);
  EXPECT_TRUE(settle([&] { return h->state == b64enc("state-1") && !h->textsOut; })) << h->state;
  EXPECT_FALSE(h->stateLate);
  EXPECT_FALSE(h->stuck());
  EXPECT_TRUE(plugStatesBehind().empty());
  EXPECT_TRUE(h->ps[0].hasTxt);
  // A stuck load keeps the text it was given as the state, and its values come with its answer.
  gate->set(true);
  back(h)->vals = {0.125, 0.375};
  h->loadState(b64enc("state-2"));
  EXPECT_EQ(h->state, b64enc("state-2"));
  EXPECT_EQ(h->saveState(), b64enc("state-2"));
  EXPECT_NE(h->ps[1].v, 0.375);
  gate->set(false);
  EXPECT_TRUE(settle([&] { return h->ps[1].v == 0.375; }));
  EXPECT_EQ(back(h)->loaded, "state-2");
  EXPECT_FALSE(h->dirty.load());
  h->close();
  hst.openApart = false;
}

// Where calls are made apart, a save runs on the plug-in's own lane while the pump hands the
// plug-in the host's sets: a save that overtook a set does not hold it, and the next one asks again.
TEST_F(HostTest, ASaveThatOvertookASetIsAskedAgain) {
  auto b = std::make_unique<fnBack>();
  b->params = qvtest::someParams(2);
  fnBack* k = b.get();
  // The plug-in saves the last value it was handed.
  b->gate = [k](const char* what) {
    if (std::string(what) == "save")
      k->stateBytes = k->setMains.empty() ? "none" : "v=" + std::to_string(k->setMains.back().second);
  };
  auto h = open(std::move(b), false);
  hst.openApart = true;
  constexpr double kAnswers = 60000;
  EXPECT_EQ(h->saveState(kAnswers), b64enc("none"));
  h->set(0, 0.75);
  EXPECT_EQ(h->saveState(kAnswers), b64enc("none")) << "the pump has not handed the value over yet";
  h->pump();
  EXPECT_EQ(h->saveState(kAnswers), b64enc("v=0.750000"));
  EXPECT_EQ(h->saveState(kAnswers), b64enc("v=0.750000"));
  h->close();
  hst.openApart = false;
}

TEST_F(HostTest, ReviveLoadsTheLastState) {
  auto b = std::make_unique<fnBack>();
  b->params = qvtest::someParams(2);
  auto h = open(std::move(b));
  fnBack* k = back(h);
  h->saveState();
  k->why_ = 1;
  EXPECT_TRUE(h->isCrashed());
  k->relaunchErr = "no child";
  EXPECT_EQ(h->revive(), "no child");
  k->relaunchErr = "";
  k->stateBytes = "changed";
  EXPECT_EQ(h->revive(), "the plugin crashed again");
  k->why_ = 0;
  EXPECT_EQ(h->revive(), "");
  EXPECT_EQ(k->loaded, "state-0");
  h->close();
}

TEST(Thread, CallRunsOnOneThreadAndGuardsFailures) {
  int a = 0, b = 0;
  plugCall([&] { a = 1; });
  EXPECT_EQ(a, 1);
  bool onMain = false, nested = false;
  plugCall([&] {
    onMain = plugOnMain();
    plugCall([&] { nested = true; });  // inline on the thread itself
  });
  EXPECT_TRUE(onMain);
  EXPECT_TRUE(nested);
  EXPECT_FALSE(plugOnMain());
  testing::internal::CaptureStderr();
  plugCall([] { throw std::runtime_error("boom"); });
  plugCall([&] { b = 2; });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "plugin error: boom\n");
  EXPECT_EQ(b, 2);
#ifdef NDEBUG
  // Under the graph lock the plug-in main thread might be waiting for that lock: refused.
  auto ac = wa::NewOffline(2, 128, 48000);
  int ran = 0;
  testing::internal::CaptureStderr();
  underLock(*ac, [&] { plugCall([&] { ran++; }); });
  std::string e = testing::internal::GetCapturedStderr();
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(e.rfind("plugin error: ", 0), 0u);
#endif
}

// Python's base64 reads what the codec writes and refuses what it refuses.
TEST(Codec, AgreesWithPython) {
  std::string bytes;
  for (int i = 0; i < 300; i++) bytes += char((i * 37 + 11) & 255);
  for (size_t n : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(299)}) {
    std::string enc = b64enc(bytes.substr(0, n));
    std::string dec;
    ASSERT_TRUE(b64dec(enc, dec));
    EXPECT_EQ(dec, bytes.substr(0, n));
    std::string cmd = "python3 -c \"import base64,sys; sys.stdout.write(base64.b64decode('" + enc +
                      "', validate=True).hex())\"";
    FILE* f = popen(cmd.c_str(), "r");
    ASSERT_TRUE(f);
    std::string hex;
    char buf[256];
    while (size_t k = fread(buf, 1, sizeof buf, f)) hex.append(buf, k);
    EXPECT_EQ(pclose(f), 0);
    std::string want;
    for (size_t i = 0; i < n; i++) {
      char h[3];
      std::snprintf(h, sizeof h, "%02x", (unsigned char)bytes[i]);
      want += h;
    }
    EXPECT_EQ(hex, want);
  }
  std::string d0;
  EXPECT_FALSE(b64dec("QUJD=", d0));  // stray padding: Python lets it pass, the codec does not
  for (const char* bad : {"QU=D", "QUJ*", "QUJDQ", "====", "QQ==QQ=="}) {
    std::string d;
    EXPECT_FALSE(b64dec(bad, d)) << bad;
    std::string cmd = std::string("python3 -c \"import base64; base64.b64decode('") + bad + "', validate=True)\" 2>/dev/null";
    EXPECT_NE(std::system(cmd.c_str()), 0) << bad;
  }
}

}  // namespace
