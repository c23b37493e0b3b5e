// Whole-state undo on the pinned clock, restore onto the live song, and channel burial.
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>

#include "base/jobs.h"
#include "devices/budget.h"
#include "devices/keys.h"
#include "projfix.h"
#include "song/bars.h"
#include "song/transport.h"

using namespace song;
using namespace qvtest;

namespace {

struct UndoTest : ProjTest {
  double t = 1e6;
  // History ticks every 250 ms up to `ms` from now.
  void ticks(double ms) {
    double end = t + ms;
    while (t + 250 <= end) {
      t += 250;
      ui::fixedNow = t;
      histTick(false);
    }
  }
  void start() {
    ui::fixedNow = t;
    base::changeMark = true;
    histTick(false);
    ASSERT_TRUE(hist.hasBase);
  }
  TrackP built(const std::string& name, const std::string& dev, std::vector<std::string> fx = {}) {
    auto tr = addTrack(name, dev);
    for (auto& c : fx) tr->fxSpecs.push_back({c, nullptr, nullptr, ""});
    buildTrack(*tr);
    return tr;
  }
};

TEST_F(UndoTest, AStepSettlesSevenHundredMillisecondsAfterTheLastChange) {
  addTrack("a");
  start();
  t += 100;  // the change comes between two ticks
  tracks[0]->name = "b";
  base::changeMark = true;
  double changed = t;
  double recordedAt = 0;
  for (int i = 0; i < 8 && !recordedAt; i++) {
    ticks(250);
    if (hist.undo.size() == 1) recordedAt = t;
  }
  ASSERT_GT(recordedAt, 0);
  EXPECT_GE(recordedAt - changed, 750);
  EXPECT_LE(recordedAt - changed, 1000);
  undo();
  EXPECT_EQ(tracks[0]->name, "a");
  redo();
  EXPECT_EQ(tracks[0]->name, "b");
}

TEST_F(UndoTest, DiscreteEditsMakeStepsByTicks) {
  addTrack("a");
  start();
  // Two edits with a tick between them: two steps.
  tracks[0]->name = "b";
  base::changeMark = true;
  ticks(250);
  tracks[0]->name = "c";
  base::changeMark = true;
  ticks(250);
  ticks(1000);
  EXPECT_EQ(hist.undo.size(), 2u);
  // Two edits before the same tick: one step.
  tracks[0]->name = "d";
  tracks[0]->name = "e";
  base::changeMark = true;
  ticks(1250);
  EXPECT_EQ(hist.undo.size(), 3u);
  // A new step after an undo empties the redo list.
  undo();
  EXPECT_EQ(hist.redo.size(), 1u);
  tracks[0]->name = "f";
  base::changeMark = true;
  ticks(1250);
  EXPECT_TRUE(hist.redo.empty());
}

TEST_F(UndoTest, APointerDownClosesThePendingStepAtOnce) {
  addTrack("a");
  start();
  histClose();  // nothing pending: nothing recorded
  EXPECT_TRUE(hist.undo.empty());
  tracks[0]->name = "dragged";
  base::changeMark = true;
  ticks(250);
  ASSERT_FALSE(hist.pending.empty());
  histClose();
  EXPECT_EQ(hist.undo.size(), 1u);
  EXPECT_TRUE(hist.pending.empty());
  // An undo with nothing recorded first records what is pending, which the next undo takes back.
  tracks[0]->name = "typed";
  base::changeMark = true;
  ticks(250);
  undo();
  EXPECT_EQ(tracks[0]->name, "dragged");
}

TEST_F(UndoTest, TwoHundredStepsAreKept) {
  addTrack("a");
  start();
  for (int i = 0; i < 201; i++) {
    tracks[0]->name = "n" + std::to_string(i);
    base::changeMark = true;
    ticks(1000);
  }
  EXPECT_EQ(hist.undo.size(), undoMax);
  while (canUndo()) {
    size_t n = hist.undo.size();
    undo();
    if (hist.undo.size() == n) break;
  }
  EXPECT_EQ(tracks[0]->name, "n0");  // "a" is out of reach
}

TEST_F(UndoTest, NothingIsRecordedWhileRecording) {
  addTrack("a");
  start();
  bool rec = false;
  projHooks.recording = [&] { return rec; };
  tracks[0]->name = "pending";
  base::changeMark = true;
  ticks(250);
  rec = true;
  tracks[0]->name = "during";
  ticks(250);
  EXPECT_EQ(hist.undo.size(), 1u);  // the pending change became its own step
  ticks(10000);
  EXPECT_EQ(hist.undo.size(), 1u);
  rec = false;
  ticks(1000);
  EXPECT_EQ(hist.undo.size(), 2u);
}

TEST_F(UndoTest, GesturesMakeTheHistoryWait) {
  addTrack("a");
  start();
  bool held = true;
  projHooks.busy = [&] { return held; };
  tracks[0]->name = "dragged";
  base::changeMark = true;
  ticks(5000);
  EXPECT_TRUE(hist.undo.empty());
  held = false;
  ticks(1000);
  EXPECT_EQ(hist.undo.size(), 1u);
}

TEST_F(UndoTest, RestoreKeepsWhatDidNotChange) {
  auto a = built("a", "tr-1", {"te-1"});
  auto b = built("b", "tr-1", {"te-1", "te-1"});
  start();
  auto aFx = a->fx[0];
  auto bInst = b->instDev;
  std::string before = snapshot();
  a->name = "renamed";
  a->slots[0] = clipOfLen(8, {note(0, 1)});
  loopA = 3;
  loopB = 7;
  ASSERT_TRUE(restore(before));
  EXPECT_EQ(tracks[0], a);
  EXPECT_EQ(tracks[1], b);
  EXPECT_EQ(a->fx[0], aFx);
  EXPECT_EQ(b->instDev, bInst);
  EXPECT_EQ(a->name, "a");
  EXPECT_FALSE(a->slots[0]);
  EXPECT_EQ(loopA, 0);
  EXPECT_EQ(snapshot(), before);
}

TEST_F(UndoTest, ARefusedSnapshotChangesNothingAndKeepsTheLists) {
  addTrack("a");
  start();
  tracks[0]->name = "b";
  base::changeMark = true;
  ticks(1250);
  ASSERT_EQ(hist.undo.size(), 1u);
  std::string good = hist.undo.back();
  struct Case {
    std::string what, text;
  } cases[] = {{"not json", "{"},
               {"text id", R"({"n":1,"ids":["x"],"nm":["zz"]})"},
               {"unknown id", R"({"n":1,"ids":[999],"nm":["zz"]})"},
               {"empty ids", R"({"n":0,"ids":[],"nm":["zz"]})"},
               {"wrong n", R"({"n":2,"ids":[1],"nm":["zz"]})"}};
  for (auto& c : cases) {
    EXPECT_FALSE(restore(c.text)) << c.what;
    EXPECT_EQ(tracks[0]->name, "b") << c.what;
    ASSERT_EQ(tracks.size(), 1u);
  }
  // An undo whose snapshot fails to apply leaves both lists where they were.
  hist.undo.back() = R"({"n":5,"ids":[1]})";
  undo();
  EXPECT_EQ(hist.undo.size(), 1u);
  EXPECT_TRUE(hist.redo.empty());
  EXPECT_EQ(tracks[0]->name, "b");
}

TEST_F(UndoTest, SignaturesRestoreOnlyWhenValid) {
  addTrack("a");
  setSig(7, 8);
  std::string s78 = snapshot();
  setSig(4, 4);
  ASSERT_TRUE(restore(s78));
  EXPECT_EQ(songNum, 7);
  EXPECT_EQ(songDen, 8);
  for (const char* bad : {R"("num":4,"den":3)", R"("num":17,"den":8)"}) {
    std::string s = s78;
    size_t at = s.find(R"("num":7,"den":8)");
    ASSERT_NE(at, std::string::npos);
    s.replace(at, std::strlen(R"("num":7,"den":8)"), bad);
    ASSERT_TRUE(restore(s));
    EXPECT_EQ(songNum, 7) << bad;
  }
}

// The loop range comes back as the snapshot holds it, a missing end as bar 0.
TEST_F(UndoTest, TheLoopRangeComesBackAsStored) {
  addTrack("a");
  struct Case {
    const char* la;
    const char* lb;
    int a, b;
  } cases[] = {{"2.9", "6.2", 2, 6}, {"5", nullptr, 5, 0}, {nullptr, "7", 0, 7}, {"\"x\"", "3", 0, 3}};
  for (auto& c : cases) {
    auto [v, ok] = base::parseJSON(snapshot());
    ASSERT_TRUE(ok);
    base::Obj& S = *v.obj();
    S.Del("la");
    S.Del("lb");
    if (c.la) S.Set("la", base::parseJSON(c.la).first);
    if (c.lb) S.Set("lb", base::parseJSON(c.lb).first);
    loopA = 1;
    loopB = 9;
    ASSERT_TRUE(restore(base::toJSON(v)));
    EXPECT_EQ(loopA, c.a) << (c.la ? c.la : "-") << " " << (c.lb ? c.lb : "-");
    EXPECT_EQ(loopB, c.b) << (c.la ? c.la : "-") << " " << (c.lb ? c.lb : "-");
  }
}

TEST_F(UndoTest, ChangedInstrumentAndEffectsComeBack) {
  auto a = built("a", "tp-1", {"tq-1"});
  a->instDev->inst->setParams(*base::parseJSON(R"({"cut":0.3})").first.obj());
  a->fx[0]->inst->setParams(*base::parseJSON(R"({"mix":0.9})").first.obj());
  auto fx = a->fx[0];
  std::string before = snapshot();
  a->fx[0]->inst->setParams(*base::parseJSON(R"({"mix":0.1})").first.obj());
  ASSERT_TRUE(restore(before));
  EXPECT_EQ(a->fx[0], fx);  // same chain: the device stays and takes its old settings
  EXPECT_EQ(base::toJSON(fx->inst->getParams()), R"({"mix":0.9})");
  registerDc();
  setSource(*a, "td-1");
  a->name = "a";
  for (auto& d : a->fx) disposeDev(d);
  a->fx.clear();
  a->devs.clear();
  wire(*a);
  ASSERT_TRUE(restore(before));
  EXPECT_EQ(a->dev, "tp-1");
  EXPECT_EQ(base::toJSON(a->instDev->inst->getParams()), R"({"cut":0.3})");
  ASSERT_EQ(a->fx.size(), 1u);
  EXPECT_EQ(a->fx[0]->code, "tq-1");
  EXPECT_EQ(base::toJSON(a->fx[0]->inst->getParams()), R"({"mix":0.9})");
  EXPECT_EQ(a->name, "a");
  EXPECT_EQ(snapshot(), before);
}

// The master bus level of a DC channel, sample by sample, from `from` for n frames.
std::vector<float> dcLevel(int64_t from, int64_t n) { return renderLeft(from, n); }

TEST_F(UndoTest, ABuriedChannelFadesOutAndComesBackWhole) {
  registerDc();
  auto a = built("dc", "td-1", {"te-1"});
  auto keep = built("other", "tr-1");
  updateGains();
  const double sr = ac->SampleRate;
  auto pre = dcLevel(0, 9600);
  ASSERT_NEAR(pre.back(), 0.7, 1e-3);
  start();
  auto inst = a->instDev;
  auto fx = a->fx[0];
  double at = ac->CurrentTime();
  base::List ids{base::Value(double(keep->id))};
  ASSERT_TRUE(reconcileTracks(ids));
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_TRUE(buried.count(a->id));
  auto fall = dcLevel(int64_t(at * sr), int64_t(0.09 * sr));
  // exp(-t / 10 ms): about 37 % after one time constant, under -60 dB by 70 ms.
  EXPECT_NEAR(fall[size_t(0.010 * sr)] / 0.7, std::exp(-1.0), 0.06);
  EXPECT_NEAR(fall[size_t(0.030 * sr)] / 0.7, std::exp(-3.0), 0.02);
  EXPECT_LT(std::fabs(fall[size_t(0.070 * sr)]), 0.7 * 1e-3);
  advance(150);  // the late disconnect
  // Undone later: the same devices, routed again and sounding.
  base::List back{base::Value(double(a->id)), base::Value(double(keep->id))};
  ASSERT_TRUE(reconcileTracks(back));
  EXPECT_FALSE(buried.count(a->id));
  EXPECT_EQ(tracks[0], a);
  EXPECT_EQ(a->instDev, inst);
  EXPECT_EQ(a->fx[0], fx);
  int64_t now = int64_t(ac->CurrentTime() * sr) + 128;
  auto again = dcLevel(now, int64_t(0.5 * sr));
  EXPECT_NEAR(again.back(), 0.7, 1e-2);
  // The same ids in the same order change nothing.
  base::List same{base::Value(double(a->id)), base::Value(double(keep->id))};
  places[0].push_back(std::make_shared<Placement>());
  ASSERT_TRUE(reconcileTracks(same));
  EXPECT_EQ(places[0].size(), 1u);
}

TEST_F(UndoTest, AFrozenChannelComesBackWithOnlyItsStripAwake) {
  devices::registerKind(devices::DevDef{"master", "effect", "strip", 900, 300, false, [](devices::Host& h) {
                                          auto i = std::make_shared<devices::Inst>();
                                          auto g = h.ac->CreateGain();
                                          i->input = g;
                                          i->output = g;
                                          return i;
                                        }});
  auto a = built("a", "tr-1", {"te-1"});
  auto keep = built("b", "tr-1");
  ASSERT_TRUE(a->masterDev);
  a->frozen = true;
  base::List one{base::Value(double(keep->id))};
  ASSERT_TRUE(reconcileTracks(one));
  for (auto& d : devsOf(*a)) EXPECT_TRUE(ac->Asleep(d.get())) << d->code;
  base::List both{base::Value(double(a->id)), base::Value(double(keep->id))};
  ASSERT_TRUE(reconcileTracks(both));
  EXPECT_FALSE(ac->Asleep(a->masterDev.get()));
  EXPECT_TRUE(ac->Asleep(a->instDev.get()));
  EXPECT_TRUE(ac->Asleep(a->fx[0].get()));
  devices::devByCode.erase("master");
  std::erase_if(devices::devDefs, [](const devices::DevDefP& d) { return d->code == "master"; });
}

TEST_F(UndoTest, DeleteAndUndoWithinTheFadeKeepsTheConnections) {
  registerDc();
  auto a = built("dc", "td-1");
  auto keep = built("other", "tr-1");
  updateGains();
  dcLevel(0, 9600);
  base::List one{base::Value(double(keep->id))};
  ASSERT_TRUE(reconcileTracks(one));
  advance(50);
  base::List both{base::Value(double(a->id)), base::Value(double(keep->id))};
  ASSERT_TRUE(reconcileTracks(both));
  advance(200);  // the disconnect comes too late to cut it off
  updateGains();
  int64_t now = int64_t(ac->CurrentTime() * ac->SampleRate) + 128;
  EXPECT_NEAR(dcLevel(now, 24000).back(), 0.7, 1e-2);
}

// A channel playing "tp-1" with an automatable "cut", and a clip in slot 0 whose automation moves it.
TrackP automated() {
  auto tr = addTrack("auto", "tp-1");
  tr->preset = base::newObj();
  tr->preset->Set("cut", 0.5);
  tr->preset->Set("name", base::Value(std::string("kept")));
  buildTrack(*tr);
  tr->slots.resize(1);
  tr->slots[0] = clipOfLen(4, {note(0, 1)});
  ClipAuto a;
  a.d = 0;
  a.k = "cut";
  a.pts = {{0, 0, false}, {4, 1, false}};
  tr->slots[0]->autos.push_back(a);
  return tr;
}

TEST_F(UndoTest, ClipAutomationPlaysOnAfterUndoAndRedoAndMakesNoStepOfItsOwn) {
  auto tr = automated();
  start();
  tr->name = "renamed";
  histFlush();
  ASSERT_EQ(hist.undo.size(), 1u);
  for (int step = 0; step < 2; step++) {
    if (step == 0)
      undo();
    else
      redo();
    ASSERT_EQ(tracks[0]->name, step == 0 ? "auto" : "renamed");
    const Clip& c = *tracks[0]->slots[0];
    ASSERT_EQ(c.autos.size(), 1u) << "the clip's automation is bound again";
    EXPECT_TRUE(c.autoSpec.empty());
    EXPECT_EQ(c.autos[0].d, 0);
    EXPECT_EQ(c.autos[0].k, "cut");
    EXPECT_DOUBLE_EQ(valAt(c.autos[0].pts, 2), 0.5);
    // The automated key stays out of the snapshot, so nothing reads as a new edit.
    EXPECT_EQ(snapshot(), hist.base);
    ticks(3000);
    EXPECT_EQ(hist.undo.size(), step == 0 ? 0u : 1u);
    EXPECT_EQ(hist.redo.size(), step == 0 ? 1u : 0u);
  }
}

TEST_F(UndoTest, RestoredLanesFollowTheirDevicesKeys) {
  auto tr = built("l", "tp-1");
  tr->instDev->inst->setParams(*base::parseJSON(R"({"cut":0.25,"res":0.5})").first.obj());
  devices::autoKeys(*tr->instDev);
  start();
  std::string snap = snapshot();
  auto [v, ok] = base::parseJSON(snap);
  ASSERT_TRUE(ok);
  base::Obj& S = *v.obj();
  // Lane records as a hand-edited or older snapshot may hold them.
  auto lanes = base::parseJSON(R"([[{"k":"cut","pts":[{"t":0,"v":0.5}],"w":90,"fold":1},
                                     {"dev":0,"k":"nope","pts":[]},
                                     {"dev":5,"k":"res","pts":[]},
                                     {"dev":0,"k":"res","pts":[],"w":0}]])").first;
  S.Set("au", lanes);
  S.Set("sa", base::parseJSON(R"([{"dev":3,"k":"tempo","pts":[{"t":0,"v":0.5}]},{"k":"bogus","pts":[]}])").first);
  S.Del("la");
  S.Del("lb");
  loopA = 3;
  loopB = 9;
  ASSERT_TRUE(restore(base::toJSON(v)));
  struct want {
    std::string k;
    double w;
    bool fold;
  };
  const std::vector<want> kept = {{"cut", 90, true}, {"res", 0, false}};
  ASSERT_EQ(tr->lanes.size(), kept.size());
  for (size_t i = 0; i < kept.size(); i++) {
    EXPECT_EQ(tr->lanes[i].d, 0) << "a record without a device index is the first device's";
    EXPECT_EQ(tr->lanes[i].k, kept[i].k);
    EXPECT_EQ(tr->lanes[i].w, kept[i].w);
    EXPECT_EQ(tr->lanes[i].fold, kept[i].fold);
  }
  EXPECT_DOUBLE_EQ(tr->lanes[0].shown, 0.25);
  ASSERT_TRUE(songTrack);
  ASSERT_EQ(songTrack->lanes.size(), 1u) << "only a key of the song device";
  EXPECT_EQ(songTrack->lanes[0].k, "tempo");
  EXPECT_EQ(songTrack->lanes[0].d, -1);
  EXPECT_EQ(loopA, 0);
  EXPECT_EQ(loopB, 0) << "a missing loop end is bar 0";
  songTrack->lanes.clear();
}

}  // namespace

namespace {

// Each step of the history held the whole of an edited clip's notes again: twenty edits of a
// clip of 200,000 notes took twenty copies of it. A step now holds what the edit changed and
// shares the rest, wherever in the clip a note was added, moved or taken away; every step still
// comes back exactly.
TEST_F(UndoTest, StepsOfALargeClipShareItsUnchangedNotes) {
  auto tr = addTrack("a");
  auto c = clipOfLen(400, {});
  for (int i = 0; i < 200000; i++) c->notes.push_back(note((i % 1600) * 0.25, 0.25, 36 + i % 60, 0.3 + (i % 7) / 10.0));
  sortNotes(c->notes);
  c->notes.reserve(c->notes.size() + 100);  // the clip's own growth is no step's
  tr->slots = {c};
  start();
  const uint64_t before = devices::heapInUse();
  std::vector<std::vector<Note>> states{c->notes};
  states.reserve(30);
  struct Row {
    const char* what;
    std::function<void(std::vector<Note>&, int)> edit;
  } rows[] = {
      {"a note added near the start", [](std::vector<Note>& v, int i) { v.insert(v.begin() + 10 + i, note(0.01 * i, 1, 90)); }},
      {"a note taken away in the middle", [](std::vector<Note>& v, int i) { v.erase(v.begin() + 100000 + 7 * i); }},
      {"a note moved at the end", [](std::vector<Note>& v, int i) { v[v.size() - 1 - size_t(i)].v = 0.125; }},
  };
  for (const Row& r : rows)
    for (int i = 0; i < 7; i++) {
      r.edit(slotClip(*tr, 0)->notes, i);
      base::changeMark = true;
      histFlush();
      states.push_back(slotClip(*tr, 0)->notes);
    }
  ASSERT_EQ(hist.undo.size(), states.size() - 1);
  size_t kept = 0;  // the test's own copies
  for (const auto& v : states) kept += v.capacity() * sizeof(Note);
  const uint64_t now = devices::heapInUse() - kept;
  const double grew = double(now - std::min(now, before)) / (1 << 20);
  std::printf("%zu steps of a clip of 200,000 notes: %.1f MB\n", hist.undo.size(), grew);
  // One copy of the clip's notes is 12 MB; all the steps together take less than two.
  EXPECT_LT(grew, 2 * 200000.0 * sizeof(Note) / (1 << 20));
  auto same = [](const std::vector<Note>& a, const std::vector<Note>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
      if (std::memcmp(&a[i], &b[i], offsetof(Note, id)) != 0) return false;
    return true;
  };
  for (size_t k = states.size() - 1; k-- > 0;) {
    undo();
    ASSERT_TRUE(same(slotClip(*tr, 0)->notes, states[k])) << "undone to step " << k;
  }
  for (size_t k = 1; k < states.size(); k++) {
    redo();
    ASSERT_TRUE(same(slotClip(*tr, 0)->notes, states[k])) << "redone to step " << k;
  }
}

}  // namespace
