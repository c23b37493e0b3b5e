// The block synth device through its create function on an offline context: the bar, the tray
// and the shared sample outline, the tempo timer on a pinned clock, the note path, built-in
// sounds, saved settings and hostile settings, and what it plays.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "base/json.h"
#include "builtin/blocks/blocks.h"
#include "ui/kit.h"
#include "ui/timers.h"
#include "ui/widgets.h"
#include "wa/wa.h"

using namespace blocks;

namespace {

// One device on an offline context with a pinned clock, with records of what it sends and how
// often it reports an edit. The callbacks capture this, so a test changes the tempo by setting
// bpm, and the rig has to stay where it was made.
struct Rig {
  wa::ContextP ac;
  devices::Host h;
  devices::InstP in;
  xwDevP d;
  std::vector<std::string> sent;  // kinds of the messages, with notes and times
  double bpm = 120;
  int edits = 0;
  explicit Rig(base::ObjP preset = nullptr, double secs = 2) {
    // Pinned before the device is made, so that its timer starts from a known time and tick can
    // move on by exact amounts.
    ui::fixedNow = 100000;
    ac = wa::NewOffline(2, int64_t(secs * 48000), 48000);
    h.ac = ac;
    h.out = ac->Destination();
    h.name = "modulo";
    h.preset = std::move(preset);
    h.scale = [] { return 1.0; };
    h.bpm = [this] { return bpm; };
    h.edited = [this] { edits++; };
    ac->Begin(&h);
    in = xw24Create(h);
    ac->End();
    d = xwOf(*in);
    // Set once the device exists, so sent leaves out what it sent while being made.
    d->tap = [this](const xwMsg& m) {
      std::string s = m.t;
      // The note is cut to a whole number and the time printed with six decimals, which is why the
      // tests expect texts like "on 67 @0.000000".
      if (m.t == "on" || m.t == "off") s += " " + std::to_string(int(m.n)) + " @" + std::to_string(m.at);
      if (m.t == "bpm") s += " " + std::to_string(int(m.bpm));
      sent.push_back(s);
    };
  }
  ~Rig() {
    if (in && in->dispose) in->dispose();
    // The timers are kept by ui and not by the rig, so without this a later rig's tick could still
    // run them.
    for (auto id : h.timers) ui::clearInterval(id);
    ui::fixedNow = -1;
  }
  std::vector<float> render() {
    auto b = ac->StartRendering();
    return b && !b->Ch.empty() ? b->Ch[0] : std::vector<float>{};
  }
  void tick(double ms) {
    ui::fixedNow += ms;
    ui::runTimers();
  }
};

double rmsOf(const std::vector<float>& v) {
  double s = 0;
  for (float x : v) s += double(x) * x;
  return v.empty() ? 0 : std::sqrt(s / double(v.size()));
}

// Gives an empty object for text that does not parse or whose top level is not an object, so
// callers can dereference the result without a check.
base::ObjP parse(const std::string& s) {
  auto [v, ok] = base::parseJSON(s);
  return ok && v.obj() ? std::make_shared<base::Obj>(*v.obj()) : base::newObj();
}

TEST(Device, AssemblesItsBarTrayAndOutline) {
  Rig r;
  auto& items = r.d->frame->items;
  ASSERT_EQ(items.size(), 8u) << "title, name, spacer, four slots, spacer";
  auto* title = dynamic_cast<ui::Txt*>(items[0].get());
  ASSERT_TRUE(title);
  EXPECT_EQ(title->S, "vo-24");
  EXPECT_EQ(items[1].get(), static_cast<ui::Wd*>(r.d->label.get()));
  EXPECT_EQ(r.d->label->S, "modulo");
  // Items 3 to 6, behind the title, the name and the first spacer. Comparing pointers shows that
  // the bar holds the very widgets the device keeps in slots.
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(items[size_t(3 + i)].get(), static_cast<ui::Wd*>(r.d->slots[size_t(i)].get()));
    EXPECT_EQ(r.d->slots[size_t(i)]->W, 96);
    EXPECT_EQ(r.d->slotColors[size_t(i)], ui::pal[size_t(i)]);
  }
  ASSERT_TRUE(r.d->frame->rnd);
  EXPECT_TRUE(r.d->frame->rnd->Hidden);
  EXPECT_EQ(r.d->frame->rnd->Title, "randomize: a new instrument. new parts, new order, new values");
  EXPECT_EQ(r.in->bar, r.d->frame);
  EXPECT_EQ(r.in->notes->lo, 12);
  EXPECT_EQ(r.in->notes->hi, 108);
  // The tray: one template per entry but "split", taking no id.
  EXPECT_EQ(r.d->tray.size(), 21u);
  EXPECT_EQ(r.d->tray["partials"]->ID, "tray-partials");
  EXPECT_EQ(r.d->tray["partials"]->Bars.size(), 32u);
  EXPECT_EQ(r.d->tray["steps"]->S.size(), 16u);
  EXPECT_FALSE(r.d->tray.count("split"));
  EXPECT_EQ(r.d->rack.idCounter, 13) << "only the first sound took ids";
  // The bar's slots of a new device: filter cut, wave shape, string decay, verb mix.
  auto& bar = r.d->rack.st.Bar;
  EXPECT_EQ(bar[0]->K, "cut");
  EXPECT_EQ(bar[1]->K, "shape");
  EXPECT_EQ(bar[2]->K, "decay");
  EXPECT_EQ(bar[3]->K, "mix");
  // The sample outline: 112 runs of the tine, made once for the process.
  const auto& o = xwSampleOutline();
  ASSERT_EQ(o.size(), 112u);
  auto tine = xwTine(48000);
  for (size_t k : {0u, 50u, 111u}) {
    float m = 0;
    // Both ends of a run are rounded down, and one run's end is the next one's start, so the runs
    // meet without a gap and run 111 ends at the last sample. An outline value is the largest
    // absolute sample in its run.
    for (size_t i = k * tine.size() / 112; i < (k + 1) * tine.size() / 112; i++) m = std::max(m, std::fabs(tine[i]));
    EXPECT_EQ(o[k], m);
  }
  const float* before = o.data();
  Rig second;
  EXPECT_EQ(xwSampleOutline().data(), before) << "a second instance does not make it again";
}

TEST(Device, TheTempoTimerSendsChangesOnly) {
  Rig r;
  ASSERT_EQ(r.h.timers.size(), 1u);
  // The first tick sends 120 and the second finds no change. 90 goes out once over the three ticks
  // after it is set, and a tempo of 0 is sent as 120.
  r.tick(250);
  r.tick(250);
  r.bpm = 90;
  r.tick(100);
  r.tick(150);
  r.tick(250);
  r.bpm = 0;
  r.tick(250);
  EXPECT_EQ(r.sent, (std::vector<std::string>{"bpm 120", "bpm 90", "bpm 120"}));
}

TEST(Device, ThePlayingPath) {
  Rig r;
  // Ten calls leave four messages. A second press of a held note and the release of one not held
  // send nothing. panic also forgets 62, so its later release is silent. A note that is not a
  // number or far out of range is dropped, and so is a negative velocity.
  r.in->noteOn(60, 0.8);
  r.in->noteOn(60, 0.8);
  r.in->noteOff(60);
  r.in->noteOff(64);
  r.in->noteOn(62, 0.5);
  r.in->panic();
  r.in->noteOff(62);
  r.in->noteOn(std::numeric_limits<double>::quiet_NaN(), 0.5);
  r.in->noteOn(1e9, 0.5);
  r.in->noteOn(61, -1);
  EXPECT_EQ(r.sent, (std::vector<std::string>{"on 60 @0.000000", "off 60 @0.000000", "on 62 @0.000000", "panic"}));
  EXPECT_EQ(r.ac->State(), "running");
  r.sent.clear();
  // A start before the current time is moved up to now, here 0, and the length counts from there:
  // -3 and 0.25 give an off at 0.25, not at -2.75.
  r.in->trigger(67, 0.8, -3, 0.25);
  EXPECT_EQ(r.sent, (std::vector<std::string>{"on 67 @0.000000", "off 67 @0.250000"}));
  // Glide: 0 below 0.01, else half the value in seconds.
  struct {
    double g, want;
  } glides[] = {{0.005, 0}, {0.4, 0.2}, {1, 0.5}, {0, 0}};
  for (auto& g : glides) {
    r.d->rack.st.Keys->put("glide", g.g);
    EXPECT_NEAR(r.in->glide(), g.want, 1e-12) << g.g;
  }
}

TEST(Device, PlaysStringAndSawAtOnce) {
  Rig r;
  // The chord starts at 0.05 s, which is frame 2400 at 48000, so the head measured below ends just
  // before it and has to be exactly silent.
  for (double n : {48.0, 52.0, 55.0}) r.in->trigger(n, 0.8, 0.05, 1.0);
  auto out = r.render();
  ASSERT_FALSE(out.empty());
  std::vector<float> head(out.begin(), out.begin() + 2400);
  EXPECT_EQ(rmsOf(head), 0) << "silent until the notes";
  EXPECT_GT(20 * std::log10(rmsOf(out)), -45);
  for (float x : out) ASSERT_TRUE(std::isfinite(x) && std::fabs(x) < 1);
}

TEST(Device, SavedSettings) {
  Rig r;
  auto p = r.in->getParams();
  ASSERT_GE(p->kv.size(), 5u);
  EXPECT_EQ(p->kv[0].K, "state");
  EXPECT_EQ(p->kv[1].K, "sound");
  EXPECT_EQ(*p->kv[1].V.str(), "string and saw");
  EXPECT_EQ(p->kv[2].K, "n1.voices");
  EXPECT_EQ(p->kv[3].K, "n1.glide");
  EXPECT_EQ(p->kv[4].K, "n4.shape") << "then the voice chain's blocks";
  EXPECT_EQ(*p->kv[0].V.str(), r.d->rack.stateText());
  std::string text = base::toJSON(base::Value(p));
  // Loaded into a new device, the settings come back byte for byte.
  Rig back(parse(text));
  EXPECT_EQ(base::toJSON(base::Value(back.in->getParams())), text);
  EXPECT_EQ(back.d->rack.graphVer, 3) << "the first sound's graph, the loaded rack's, and again after its numbers";
  auto defs = r.in->defaults();
  EXPECT_EQ(defs->kv.size(), 2u);
  EXPECT_EQ(defs->Str("sound").first, "string and saw");
  r.in->preset(3);
  EXPECT_EQ(r.in->defaults()->Str("sound").first, "string and saw");
  EXPECT_EQ(r.in->getParams()->Str("sound").first, "fold bass");
  // An index with no sound behind it is ignored, so sound 3 stays chosen.
  r.in->preset(9);
  EXPECT_EQ(r.d->soundIndex, 3);

  // A single number changes that value, sends its block and resends the graph.
  Rig s;
  s.sent.clear();
  std::string before = s.d->rack.stateText();
  s.in->setParams(*parse("{\"n6.cut\":0.7}"));
  EXPECT_EQ(s.sent, (std::vector<std::string>{"p", "graph"}));
  bool f = false;
  EXPECT_EQ(s.d->rack.st.Voice[1]->get("cut", f), 0.7);
  // A state without "out" keeps the rack and applies the numbers.
  std::string noOut = "{\"keys\":{\"id\":\"n1\",\"t\":\"keys\"},\"mix\":{\"id\":\"n2\",\"t\":\"mix\"}}";
  auto o = base::newObj();
  o->Set("state", noOut);
  o->Set("n6.res", 0.9);
  s.in->setParams(*o);
  EXPECT_EQ(s.d->rack.st.Voice[1]->get("res", f), 0.9);
  EXPECT_EQ(s.d->rack.st.Voice.size(), 4u);
  // "hold" keeps n6.cut through a load of the stored rack; the hold itself leaves the sound.
  auto held = s.in->hold({"n6.cut"});
  EXPECT_EQ(held->kv[2].K, "hold");
  EXPECT_NE(held->Str("state").first.find("\"cut\":0,"), std::string::npos) << "held at 0 in the text";
  EXPECT_EQ(s.d->rack.st.Voice[1]->get("cut", f), 0.7) << "and back afterwards";
  s.d->rack.st.Voice[1]->put("cut", 0.25);
  // With the number gone, the held settings offer n6.cut only as the 0 in the state text. That
  // 0.25 survives the load is therefore due to the hold list.
  held->Del("n6.cut");
  s.in->setParams(*held);
  EXPECT_EQ(s.d->rack.st.Voice[1]->get("cut", f), 0.25);
}

TEST(Device, ANewSoundOrARandomRackGlidesBackToTheTop) {
  Rig r;
  struct Case {
    const char* what;
    std::function<void()> act;
  } cases[] = {{"a built-in sound", [&] { r.in->preset(1); }},
               {"the same sound again", [&] { r.in->preset(1); }},
               {"randomize", [&] {
                  ui::Ev e = ui::ui.ev("click");
                  ui::ui.dispatch(e, r.d->frame->rnd, false);
                }}};
  for (auto& c : cases) {
    // Goal and position both start at 180. A jump would change scrollY at once, while a glide sets
    // only the goal and leaves the position to later frames.
    r.d->view.scrollGoal = r.d->view.scrollY = 180;
    c.act();
    EXPECT_EQ(r.d->view.scrollGoal, 0) << c.what;
    EXPECT_EQ(r.d->view.scrollY, 180) << c.what << ": it glides there, no jump";
  }
}

TEST(Device, HostileSettingsChangeNothingElse) {
  Rig r;
  std::string text = base::toJSON(base::Value(r.in->getParams()));
  struct {
    const char* name;
    std::string json;
  } rows[] = {
      {"state not text", "{\"state\":5}"},
      {"state no rack", "{\"state\":\"[1]\"}"},
      {"unknown sound", "{\"sound\":\"nope\"}"},
      {"NaN", "{\"n6.cut\":null}"},
      {"unknown key", "{\"n99.cut\":0.5,\"n6.nope\":0.4,\"n6\":0.3,\"n6.cut.x\":0.2}"},
      {"hold of non-texts", "{\"hold\":[1,2,{\"a\":1}]}"},
  };
  for (auto& row : rows) {
    // One rig takes all the rows, and the whole saved state is compared after each, so a change to
    // another block would show as well as one to n6.
    r.in->setParams(*parse(row.json));
    EXPECT_EQ(base::toJSON(base::Value(r.in->getParams())), text) << row.name;
  }
  auto big = base::newObj();
  big->Set("n6.cut", 1e300);
  r.in->setParams(*big);
  bool f = false;
  EXPECT_EQ(r.d->rack.st.Voice[1]->get("cut", f), 1.0) << "clamped";
  auto hold = base::newList();
  // Ten thousand copies of one held key have to act like a single one. The state text already
  // carries the clamped cut of 1, so 1 is expected after the load too.
  for (int i = 0; i < 10000; i++) hold->push_back(std::string("n6.cut"));
  auto h = base::newObj();
  h->Set("state", r.d->rack.stateText());
  h->Set("hold", hold);
  r.in->setParams(*h);
  EXPECT_EQ(r.d->rack.st.Voice[1]->get("cut", f), 1.0);
}

TEST(Device, TheKeyRevisionMovesWithTheFlatKeys) {
  Rig r;
  // The revision follows the set of keys and not their values: a new n6.cut keeps it, while
  // another sound brings other blocks and so other keys.
  int k0 = r.in->keyRev();
  EXPECT_EQ(r.in->keyRev(), k0);
  r.in->setParams(*parse("{\"n6.cut\":0.3}"));
  EXPECT_EQ(r.in->keyRev(), k0) << "a value is no new key";
  r.in->preset(2);
  EXPECT_NE(r.in->keyRev(), k0);
}

}  // namespace

namespace {

ui::Ev at(const char* name, double x, double y) {
  ui::Ev e = ui::ui.ev(name);
  e.X = x, e.Y = y;
  return e;
}

TEST(Device, BarSlotsTurnTheirValuesAndReset) {
  Rig r;
  double scale = 1;
  // The lambda reads the local scale by reference, so each row below can set its own, and scaleF
  // is given the same function for the drags.
  r.h.scale = [&] { return scale; };
  r.d->scaleF = r.h.scale;
  r.in->layout();
  auto& s0 = *r.d->slots[0];  // filter "cut" of "string and saw"
  s0.ax = 100, s0.ay = 10, s0.ak = 1;
  bool f = false;
  auto cut = [&] { return r.d->rack.st.Voice[1]->get("cut", f); };
  double before = cut();
  r.sent.clear();
  struct {
    double scale, dx, want;
  } rows[] = {{1, 100, 0.5}, {2, 100, 0.25}, {1, 1e6, 1.0}, {1, -1e6, -1.0}};
  // At scale 1 a drag of 200 px covers the full range, so 100 px move the value by 0.5, and at
  // scale 2 by 0.25. The million-pixel rows run past the ends and stop at 1 and 0. Each row first
  // puts the starting value back, or the moves would add up.
  for (auto& row : rows) {
    r.d->rack.st.Voice[1]->put("cut", before);
    scale = row.scale;
    ui::Ev down = at("pointerdown", 120, 20);
    r.d->slotDown(0, down);
    ui::Ev move = at("pointermove", 120 + row.dx, 20);
    r.d->slotMove(0, move);
    EXPECT_NEAR(cut(), std::clamp(before + row.want, 0.0, 1.0), 1e-12) << row.scale << " " << row.dx;
    r.d->slotUp(0);
  }
  EXPECT_EQ(r.edits, 4) << "each gesture that changed the rack reports once";
  // A release without a press, and a move without one, do nothing.
  int edits = r.edits;
  r.d->slotUp(0);
  ui::Ev move = at("pointermove", 500, 20);
  r.d->slotMove(0, move);
  EXPECT_EQ(r.edits, edits);
  // A click without a move sends no graph and reports nothing.
  r.sent.clear();
  ui::Ev down = at("pointerdown", 120, 20);
  r.d->slotDown(0, down);
  r.d->slotUp(0);
  EXPECT_TRUE(r.sent.empty());
  EXPECT_EQ(r.edits, edits);
  // A double click restores the default.
  r.d->slotReset(0);
  EXPECT_EQ(cut(), 0.5);
  // barSlotAt: inside, 4 px above still counts, 5 px above does not.
  s0.R.W = 96, s0.R.H = 24;
  EXPECT_EQ(r.d->barSlotAt(at("x", 150, 10)), 0);
  EXPECT_EQ(r.d->barSlotAt(at("x", 150, 6)), 0);
  EXPECT_EQ(r.d->barSlotAt(at("x", 150, 5)), -1) << "and the slots not laid out (scale 0) take nothing";
  // A slot whose block is not in the last graph does not react.
  r.d->rack.st.Bar[0] = xwSlotRef{"n99", "cut"};
  ui::Ev d2 = at("pointerdown", 120, 20);
  r.d->slotDown(0, d2);
  EXPECT_TRUE(r.d->slotPress[0].text.empty());
}

}  // namespace
