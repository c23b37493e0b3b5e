// The pets' world and the pet room device: the step's clock, rooms found and lost with their
// channels, seeding, sound and snacks, the lives of pets through music, silence, pats and
// snacks, the status line, the buttons and the saved pets; the panel painted headless.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

#include "base/random.h"
#include "builtin/visual/pet.h"
#include "builtin/visual/visual.h"
#include "devices/devices.h"
#include "builtin/visual/ref_run.h"
#include "song/song.h"
#include "ui/paint.h"
#include "wa/wa.h"

using namespace visual;

namespace {

base::ObjP parse(const std::string& s) {
  auto [v, ok] = base::parseJSON(s);
  return ok ? v.objP() : nullptr;
}
std::string text(const base::ObjP& o) { return base::toJSON(base::Value(o)); }

struct World : PaintFixture {
  wa::ContextP ac;
  struct Chan {
    song::TrackP t;
    devices::Host h;
    devices::InstP in;
    std::shared_ptr<xm3Dev> d;
    int edits = 0;
  };
  std::vector<std::unique_ptr<Chan>> chans;

  void SetUp() override {
    PaintFixture::SetUp();
    static bool reg = [] {
      registerVisual();
      return true;
    }();
    (void)reg;
    xm3Reset();
    song::tracks.clear();
    base::rndSeed(21);
    ac = wa::NewContext(48000);
  }
  void TearDown() override {
    for (auto& c : chans)
      if (c->in && c->in->el && c->in->el->Parent) c->in->el->Parent->Remove(c->in->el.get());
    chans.clear();
    song::tracks.clear();
    xm3Reset();
    PaintFixture::TearDown();
  }
  // A channel of the instrument code with a pet room in its effect chain.
  // A bass channel's room as its panel shows it, 900 x 300 in a window of 900 x 600.
  Chan& shownRoom() {
    ui::hooks.winSize.replace([](double& w, double& h) {
      w = 900;
      h = 600;
    });
    auto& a = add("du-2", "bass");
    a.in->el->R = {0, 0, 900, 300};
    ui::ui.body->Add(a.in->el);
    a.in->layout();
    return a;
  }
  Chan& add(const std::string& code, const std::string& name, base::ObjP preset = nullptr) {
    auto c = std::make_unique<Chan>();
    c->t = std::make_shared<song::Track>();
    c->t->dev = code;
    c->t->name = name;
    c->h.ac = ac;
    c->h.scale = [] { return 1.0; };
    c->h.preset = std::move(preset);
    Chan* me = c.get();
    c->h.edited = [me] { me->edits++; };
    c->in = devices::findDef("xm-3")->create(c->h);
    c->d = xm3Of(*c->in);
    auto dev = std::make_shared<devices::Device>();
    dev->code = "xm-3";
    dev->inst = c->in;
    c->t->fx.push_back(dev);
    song::tracks.push_back(c->t);
    chans.push_back(std::move(c));
    return *chans.back();
  }
  // The world stepped on its own clock, 60 steps a second.
  double now = 1;
  void steps(int n) {
    for (int i = 0; i < n; i++) xm3Tick(now += 1.0 / 60);
  }
  static void loud(xm3Room& r, float db) { r.an.reset(), std::fill(r.spec.begin(), r.spec.end(), db); }
  std::vector<xm3PetP> petsOf(const Chan& c) const {
    std::vector<xm3PetP> v;
    for (auto& p : xm3Pets)
      if (p->home == c.d->room) v.push_back(p);
    return v;
  }
};

TEST_F(World, FirstStepSeedsTheChannelsOwnAdult) {
  auto& a = add("du-2", "bass");
  auto& b = add("du-2", "bass two");
  auto& c = add("", "drums loop");
  EXPECT_EQ(xm3Pets.size(), 0u);
  steps(1);
  ASSERT_EQ(xm3Pets.size(), 3u);
  auto pa = petsOf(a), pb = petsOf(b), pc = petsOf(c);
  ASSERT_EQ(pa.size(), 1u);
  EXPECT_EQ(pa[0]->name, "wamo");
  EXPECT_EQ(pa[0]->stage, 2);
  EXPECT_EQ(pb[0]->name, "wamo");
  EXPECT_EQ(pb[0]->g, pa[0]->g);
  EXPECT_NE(pb[0]->uid, pa[0]->uid);
  auto r = xm3Rng(xm3Hash("audio drums loop"));
  xm3Gene g = xm3Genome(r);
  EXPECT_EQ(pc[0]->g, g);
  EXPECT_EQ(pc[0]->name, xm3Name(r));
  EXPECT_EQ(a.d->statusText(), "wamo");
}

TEST_F(World, ClockStepsOnceAFrameAndCapsPauses) {
  auto& a = add("du-2", "bass");
  xm3Tick(5);
  auto p = petsOf(a)[0];
  const double t0 = p->t;
  xm3Tick(5.002);  // a second stage in the same frame
  EXPECT_EQ(p->t, t0);
  xm3Tick(15.5);
  EXPECT_NEAR(p->t - t0, 0.1, 1e-12);
  xm3Tick(3);  // a clock pinned back does nothing
  EXPECT_NEAR(p->t - t0, 0.1, 1e-12);
}

TEST_F(World, RemovedRoomsGoAfterTheirGrace) {
  auto& a = add("du-2", "bass");
  auto& b = add("xz-2", "lead");
  steps(2);
  auto pa = petsOf(a)[0], pb = petsOf(b)[0];
  // a's pet visits b's room and falls for b's pet.
  pa->room = b.d->room;
  pa->st = "guest";
  pa->mate = pb;
  pb->mate = pa;
  // b's device leaves its channel: its room stays 1.5 s, then its pets go and guests go home.
  b.t->fx.clear();
  steps(60);
  EXPECT_EQ(xm3Rooms.size(), 2u);
  EXPECT_EQ(petsOf(b).size(), 1u);
  steps(40);
  EXPECT_EQ(xm3Rooms.size(), 1u);
  EXPECT_TRUE(petsOf(b).empty());
  EXPECT_EQ(pa->room, a.d->room);
  EXPECT_EQ(pa->st, "idle");
  EXPECT_TRUE(pa->mate.expired()) << "the link to the removed pet is gone";
  EXPECT_EQ(a.d->petStatus(*pa), "adult");
}

TEST_F(World, SoundBeatsAndSnacks) {
  auto& a = add("du-2", "bass");
  steps(1);
  auto& R = *a.d->room;
  loud(R, -140);
  steps(30);
  // A steady tone: no beats.
  loud(R, -60);
  steps(120);
  const double t = R.beatT;
  steps(120);
  EXPECT_EQ(R.beatT, t) << "a steady level is no beat";
  // Hits every half second: beats, at most one per 0.22 s, and snacks that stop at six.
  int beats = 0;
  for (int k = 0; k < 200; k++) {
    loud(R, k % 30 == 0 ? -30.f : -80.f);
    double b0 = R.beatT;
    steps(1);
    if (R.beatT != b0) {
      beats++;
      ASSERT_LE(R.snacks.size(), 6u);
    }
  }
  EXPECT_GE(beats, 5);
  // Six snacks on the floor stop beats from dropping more; one lies 12 s, then goes.
  R.snacks.clear();
  for (int i = 0; i < 6; i++) a.d->snack();
  for (auto& p : xm3Pets) p->sleep = true, p->en = 0;  // nobody eats
  for (int k = 0; k < 600; k++) {
    loud(R, k % 30 == 0 ? -30.f : -80.f);
    steps(1);
    for (auto& p : xm3Pets) p->sleep = true, p->en = 0;
  }
  EXPECT_LE(R.snacks.size(), 6u);
  ASSERT_FALSE(R.snacks.empty());
  EXPECT_TRUE(R.snacks[0]->land);
  EXPECT_NEAR(R.snacks[0]->y, xm3Ground() - 6, 1e-12);
  steps(60 * 12);
  EXPECT_TRUE(R.snacks.empty());
}

TEST_F(World, PetsSleepInSilenceWakeToMusicAndEat) {
  auto& a = add("du-2", "bass");
  steps(1);
  auto& R = *a.d->room;
  auto p = petsOf(a)[0];
  loud(R, -140);
  steps(60 * 7);
  EXPECT_TRUE(p->sleep) << "six quiet seconds put a pet to sleep";
  const double x = p->x;
  a.d->snack();
  steps(120);
  EXPECT_EQ(p->x, x) << "a sleeping pet stays put";
  // Music with rest above 0.4 wakes it; it goes for the snack, without a rival it eats.
  loud(R, -40);
  p->food = 0.5;
  steps(60 * 20);
  EXPECT_FALSE(p->sleep);
  EXPECT_GT(p->food, 0.6);
  EXPECT_TRUE(R.snacks.empty());
}

TEST_F(World, PattingWakesAndCheers) {
  auto& a = add("du-2", "bass");
  steps(1);
  auto p = petsOf(a)[0];
  p->sleep = true, p->joy = 0.2, p->x = 300;
  a.d->pat(300, xm3Ground() - 50);
  EXPECT_FALSE(p->sleep);
  EXPECT_NEAR(p->joy, 0.5, 1e-12);
  EXPECT_EQ(a.d->room->fx.size(), 1u);
  // Two overlapping pets both get patted; a miss pats none.
  auto q = xm3NewPet(p->g, "twin", a.d->room, 2, {});
  q->x = 310;
  xm3Pets.push_back(q);
  a.d->pat(305, xm3Ground() - 20);
  EXPECT_EQ(a.d->room->fx.size(), 3u);
  a.d->pat(700, xm3Ground() - 20);
  EXPECT_EQ(a.d->room->fx.size(), 3u);
}

TEST_F(World, NewEggsAndTheirLimit) {
  auto& a = add("du-2", "bass");
  steps(1);
  EXPECT_TRUE(a.d->newEgg());
  EXPECT_TRUE(a.d->newEgg());
  EXPECT_TRUE(a.d->newEgg());
  EXPECT_EQ(a.edits, 3);
  EXPECT_EQ(xm3Count(a.d->room.get()), 4u);
  EXPECT_FALSE(a.d->newEgg()) << "four in the room";
  EXPECT_EQ(a.edits, 3);
  // An egg hatches by time and sound: in silence after 50 s.
  auto eggs = petsOf(a);
  auto e = eggs.back();
  EXPECT_EQ(e->st, "egg");
  EXPECT_EQ(a.d->petStatus(*e), "egg 0%");
  loud(*a.d->room, -140);
  steps(60 * 30);
  EXPECT_EQ(a.d->petStatus(*e), "egg " + std::to_string(int(std::floor(100 * e->hatch + 0.5))) + "%");
  steps(60 * 21);
  EXPECT_EQ(e->stage, 1);
  EXPECT_EQ(a.d->petStatus(*e), "baby");
}

TEST_F(World, StatusTexts) {
  auto& a = add("du-2", "bass");
  auto& b = add("xz-2", "lead");
  steps(1);
  auto pa = petsOf(a)[0], pb = petsOf(b)[0];
  struct C {
    std::function<void()> set;
    std::string want;
  };
  const C cases[] = {
      {[&] { pa->sleep = true; }, "asleep"},
      {[&] { pa->sleep = false, pa->fight = pb; }, "fighting zubo"},
      {[&] { pa->fight.reset(), pa->mate = pb; }, "in love"},
      {[&] { pa->mate.reset(), pa->st = "visit"; }, "leaving"},
      {[&] { pa->st = "home"; }, "going home"},
      {[&] { pa->st = "guest", pa->room = b.d->room; }, "visiting \xC2\xB7 from bass"},
  };
  for (const auto& c : cases) {
    c.set();
    EXPECT_EQ(xm3Dev::petStatus(*pa), c.want);
  }
  EXPECT_EQ(a.d->statusText(), "nobody home");
  EXPECT_EQ(b.d->statusText(), "wamo, zubo") << "in world order: the guest came first";
  // A long list is cut at 48 bytes on a character boundary, then "…".
  for (int i = 0; i < 6; i++) {
    auto q = xm3NewPet(pa->g, i == 2 ? "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9" : "abcdefg", b.d->room, 2, {});
    xm3Pets.push_back(q);
  }
  std::string s = b.d->statusText();
  ASSERT_GE(s.size(), 3u);
  EXPECT_EQ(s.substr(s.size() - 3), "\xE2\x80\xA6");
  EXPECT_LE(s.size(), 48u + 3);
}

TEST_F(World, SavedPets) {
  auto& a = add("du-2", "bass");
  auto& b = add("xz-2", "lead");
  steps(1);
  auto pa = petsOf(a)[0];
  // A pet away on a visit is saved with its home room.
  pa->room = b.d->room, pa->st = "guest";
  auto sa = a.in->getParams(), sb = b.in->getParams();
  EXPECT_EQ(sa->Arr("pets").first->size(), 1u);
  EXPECT_EQ(sb->Arr("pets").first->size(), 1u);
  // Read back into a seeded room: the old pets go, the saved ones come (uids kept unique).
  const std::string t = text(sa);
  a.in->setParams(*parse(t));
  ASSERT_EQ(petsOf(a).size(), 1u);
  EXPECT_EQ(text(a.in->getParams()), t);
  // An empty list empties a seeded room; no "pets" changes nothing.
  a.in->setParams(*parse(R"({"other":1})"));
  EXPECT_EQ(petsOf(a).size(), 1u);
  a.in->setParams(*parse(R"({"pets":[]})"));
  EXPECT_TRUE(petsOf(a).empty());
  EXPECT_EQ(a.d->statusText(), "nobody home");
}

TEST_F(World, SavedPetsBeforeTheFirstStep) {
  // A device made from saved pets returns them unchanged until its room is seeded.
  const std::string saved =
      R"({"pets":[{"uid":5,"name":"kapo","stage":2,"grow":1,"food":0.5,"joy":0.7,"en":0.9,"hatch":1,"parents":[],"gene":[10,0.7,90,80,3,0.1,10,0.4,20,0.5,0.5,0.4,2,3,2,1,1,2,4242]},{"gene":[1]},3]})";
  auto& a = add("du-2", "bass", parse(saved));
  EXPECT_EQ(text(a.in->getParams()), saved);
  steps(1);
  auto pa = petsOf(a);
  ASSERT_EQ(pa.size(), 1u);
  EXPECT_EQ(pa[0]->name, "kapo");
  EXPECT_EQ(pa[0]->uid, 5);
  // Saved lists with no usable pet leave the room empty; an empty list seeds the adult.
  auto& b = add("xz-2", "lead", parse(R"({"pets":[{"gene":[1,2]}]})"));
  auto& c = add("xz-2", "lead two", parse(R"({"pets":[]})"));
  steps(1);
  EXPECT_TRUE(petsOf(b).empty());
  ASSERT_EQ(petsOf(c).size(), 1u);
  EXPECT_EQ(petsOf(c)[0]->name, "zubo");
  // 10,000 records: the first 256 load.
  auto big = base::newObj();
  auto l = base::newList();
  for (int i = 0; i < 10000; i++) l->push_back(base::Value(pa[0]->obj()));
  big->Set("pets", l);
  a.in->setParams(*big);
  EXPECT_EQ(petsOf(a).size(), 256u);
  steps(10);
}

TEST_F(World, OfflineCopiesJoinNoRoomList) {
  auto off = wa::NewOffline(2, 128, 48000);
  devices::Host h;
  h.ac = off;
  h.scale = [] { return 1.0; };
  auto in = devices::findDef("xm-3")->create(h);
  EXPECT_TRUE(xm3Rooms.empty());
  auto d = xm3Of(*in);
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->listed);
}

TEST_F(World, AMinuteOfLifeStaysSane) {
  // Four rooms through music, silence, pats and snacks: every pet stays on its floor with its
  // needs in range, links only to living pets.
  for (int i = 0; i < 4; i++) add(i % 2 ? "xz-2" : "du-2", "ch" + std::to_string(i));
  steps(1);
  for (auto& c : chans) {
    c->d->newEgg();
    c->d->newEgg();
  }
  for (int k = 0; k < 60 * 60; k++) {
    for (size_t i = 0; i < chans.size(); i++) {
      auto& R = *chans[i]->d->room;
      const bool music = (k / 600 + i) % 2 == 0;
      loud(R, music ? (k % 28 == 0 ? -30.f : -70.f) : -140.f);
      if (k % 300 == 7) chans[i]->d->snack();
      if (k % 500 == 11) chans[i]->d->pat(433, xm3Ground() - 20);
    }
    steps(1);
    for (auto& p : xm3Pets) {
      ASSERT_TRUE(std::isfinite(p->x));
      ASSERT_TRUE(p->food >= 0 && p->food <= 1 && p->joy >= 0 && p->joy <= 1 && p->en >= 0 && p->en <= 1);
      for (auto* w : {&p->mate, &p->fight, &p->feed})
        if (auto q = w->lock()) ASSERT_NE(std::find(xm3Pets.begin(), xm3Pets.end(), q), xm3Pets.end());
    }
  }
  EXPECT_GE(xm3Pets.size(), 4u);
}

TEST_F(World, PanelPaintsTheRoom) {
  auto& a = shownRoom();
  EXPECT_EQ(a.d->canvas->R.W, 864);
  EXPECT_EQ(a.d->canvas->R.H, 224);
  auto first = paint(900, 300);
  EXPECT_EQ(xm3W, 864);
  EXPECT_EQ(xm3H, 224);
  ASSERT_EQ(petsOf(a).size(), 1u) << "the first paint steps the world and seeds the room";
  ui::fixedNow += 100;
  auto px = paint(900, 300);
  // The floor at gy + 0.5 across the canvas (window: canvas at 18, 58).
  const int gy = 58 + 224 - 20;
  int floor = 0;
  for (int x = 30; x < 870; x++) floor += px.at(x, gy)[3] > 0;
  EXPECT_GT(floor, 800);
  // The spectrum's frames at w - 148 + 4 i, the pet's name row at y 18.
  EXPECT_GT(px.inked(18 + 864 - 148, 58 + 14, 18 + 864 - 20, 58 + 34), 100);
  EXPECT_GT(px.inked(18 + 14, 58 + 12, 18 + 60, 58 + 30), 5);
  // Bars at 240, 284 and 328.
  for (int bx : {240, 284, 328}) EXPECT_GT(px.inked(18 + bx, 58 + 18, 18 + bx + 40, 58 + 21), 60) << bx;
  (void)first;
}

// The pets move over silence as they live, but a room with nobody in it shows nothing that
// moves: its painting signs the same a second later and claims no drawing the signature cannot
// see, so the page may rest. A tone raises the spectrum and changes the picture; once it ends
// and the bands have fallen the room is still again.
TEST_F(World, AnEmptyRoomStandsStillOverSilence) {
  auto& a = shownRoom();
  paint(900, 300);
  ASSERT_EQ(petsOf(a).size(), 1u);
  auto& R = *a.d->room;
  auto shot = [&] { return signedPaint(900, 300); };
  // Frames of 16 ms for the given seconds.
  auto run = [&](double secs) {
    for (int i = 0; i < int(secs * 62.5); i++) {
      ui::fixedNow += 16;
      paint(900, 300);
    }
  };
  auto still = [&](const char* when) {
    const Shot s0 = shot();
    run(1);
    const Shot s1 = shot();
    EXPECT_FALSE(s0.live) << when;
    EXPECT_FALSE(s1.live) << when;
    EXPECT_EQ(s0.sig, s1.sig) << when;
    EXPECT_TRUE(s0.px == s1.px) << when;
  };
  // The channel's adult lives on over silence: it wanders, falls asleep and dreams its "z".
  loud(R, -140);
  run(8);
  ASSERT_TRUE(petsOf(a)[0]->sleep);
  const Shot asleep = shot();
  run(1);
  EXPECT_NE(shot().sig, asleep.sig);
  a.in->setParams(*parse(R"({"pets": []})"));
  ASSERT_TRUE(petsOf(a).empty());
  run(0.5);
  still("before any sound");
  const Shot quiet = shot();
  loud(R, -40);
  run(0.2);
  const Shot tone = shot();
  EXPECT_NE(tone.sig, quiet.sig) << "a tone raises the spectrum";
  EXPECT_FALSE(tone.px == quiet.px);
  loud(R, -140);
  run(2);
  for (double b : R.bands) EXPECT_EQ(b, 0);
  still("after the tone");
}

}  // namespace

namespace {

// The program's state after a step, in the layout the model writes.
void dumpState(std::vector<double>& out) {
  auto idx = [](const xm3RoomP& r) { return double(xm3Index(r.get())); };
  auto uid = [](const std::weak_ptr<xm3Pet>& w) {
    auto q = w.lock();
    return q ? double(q->uid) : -1.0;
  };
  auto stOf = [](const std::string& s) {
    return s == "egg" ? 0.0 : s == "idle" ? 1.0 : s == "visit" ? 2.0 : s == "guest" ? 3.0 : 4.0;
  };
  out.push_back(double(xm3Pets.size()));
  out.push_back(double(xm3Rooms.size()));
  for (const auto& p : xm3Pets) {
    const double v[] = {double(p->uid), p->x, p->vx, p->dir, double(p->stage), p->grow, p->food, p->joy, p->en, stOf(p->st),
                        p->hatch, p->t, p->blink, p->quiet, double(p->sleep), p->loveCd, p->fightCd, p->visitT, p->chomp,
                        p->pulse, p->look, p->love, p->wander, p->fightT, double(p->carry), idx(p->room), idx(p->home),
                        uid(p->mate), uid(p->fight), uid(p->feed)};
    out.insert(out.end(), std::begin(v), std::end(v));
  }
  for (const auto& r : xm3Rooms) {
    const double v[] = {r->e, r->avg, r->lvl, r->beat, r->beatT, double(r->snacks.size()), double(r->fx.size())};
    out.insert(out.end(), std::begin(v), std::end(v));
    for (const auto& s : r->snacks) out.insert(out.end(), {s->x, s->y, s->vy, s->t});
  }
}

TEST_F(World, ThreeRoomsFollowTheModel) {
  if (!qvtest::havePython()) GTEST_SKIP() << "no /usr/bin/python3";
  std::vector<double> draws;
  std::mt19937_64 g(99);
  xm3St.draw = [&] {
    double u = double(g() >> 11) * 0x1.0p-53;
    draws.push_back(u);
    return u;
  };
  add("du-2", "bass");
  add("xz-2", "lead");
  add("", "loop");
  xm3W = 864, xm3H = 224;
  // Twenty minutes at 60 steps a second; the third room's device goes midway.
  const int steps = 60 * 60 * 20, removeAt = steps / 2;
  std::string dir = qvtest::refDir("life");
  std::ofstream stateFile(dir + "/states.f64", std::ios::binary);
  std::vector<double> states;
  bool sawGuest = false, sawFight = false, sawMate = false, sawSleep = false, sawBaby = false;
  std::ostringstream js;
  js << "{\"w\":864,\"h\":224,\"rooms\":[{\"code\":\"du-2\",\"name\":\"bass\"},{\"code\":\"xz-2\",\"name\":\"lead\"},"
        "{\"code\":\"audio loop\",\"name\":\"loop\"}],\"steps\":[";
  for (int k = 0; k < steps; k++) {
    const double t = 1 + k / 60.0;
    std::vector<std::string> ev;
    float db[3];
    for (int i = 0; i < 3; i++) {
      // Phases of music (hits on a loop of its own per room) and silence.
      const bool music = ((k / 900) + i) % 3 != 0;
      const int period = 25 + 5 * i;
      db[i] = music ? (k % period == 0 ? -25.f : -60.f - 5.f * float(i)) : -140.f;
      auto& R = *chans[size_t(i)]->d->room;
      R.an.reset();
      std::fill(R.spec.begin(), R.spec.end(), db[i]);
      const bool alive = i != 2 || k < removeAt;
      if (alive && k % (420 + 60 * i) == 200) {
        chans[size_t(i)]->d->snack();
        ev.push_back("{\"k\":\"snack\",\"room\":" + std::to_string(i) + "}");
      }
      if (alive && k % 660 == 330 + 40 * i) {
        chans[size_t(i)]->d->pat(432, xm3Ground() - 30);
        ev.push_back("{\"k\":\"pat\",\"room\":" + std::to_string(i) + ",\"x\":432,\"y\":" + qvtest::jnum(xm3Ground() - 30) + "}");
      }
    }
    if (k == removeAt) {
      chans[2]->t->fx.clear();
      ev.push_back("{\"k\":\"remove\",\"room\":2}");
    }
    xm3Tick(t);
    states.clear();
    dumpState(states);
    stateFile.write(reinterpret_cast<const char*>(states.data()), std::streamsize(states.size() * sizeof(double)));
    for (const auto& p : xm3Pets) {
      sawGuest = sawGuest || p->st == "guest";
      sawFight = sawFight || !p->fight.expired();
      sawMate = sawMate || !p->mate.expired();
      sawSleep = sawSleep || p->sleep;
      sawBaby = sawBaby || p->stage == 1;
    }
    js << (k ? "," : "") << "{\"now\":" << qvtest::jnum(t) << ",\"db\":[" << db[0] << "," << db[1] << "," << db[2] << "]";
    if (!ev.empty()) {
      js << ",\"ev\":[";
      for (size_t e = 0; e < ev.size(); e++) js << (e ? "," : "") << ev[e];
      js << "]";
    }
    js << "}";
  }
  xm3St.draw = nullptr;
  js << "],\"draws\":[";
  for (size_t i = 0; i < draws.size(); i++) js << (i ? "," : "") << qvtest::jnum(draws[i]);
  js << "]}";
  stateFile.close();
  std::ofstream(dir + "/scenario.json") << js.str();
  std::string cmd = std::string(qvtest::python) + " " + QV_VISUAL_REF + "/pet_life.py " + dir + "/scenario.json " + dir +
                    "/states.f64 > " + dir + "/answer.txt";
  const int rc = std::system(cmd.c_str());
  std::stringstream ss;
  ss << std::ifstream(dir + "/answer.txt").rdbuf();
  EXPECT_EQ(rc, 0) << ss.str();
  EXPECT_EQ(ss.str(), "ok\n");
  EXPECT_EQ(xm3Rooms.size(), 2u);
  // The scenario reaches the lives it is meant to check.
  EXPECT_TRUE(sawGuest && sawSleep) << "visits and sleep";
  EXPECT_TRUE(sawMate || sawFight) << "love or a fight";
  RecordProperty("babies", sawBaby ? 1 : 0);
  std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

TEST_F(World, ARoomWhoseDeviceWentBeforeItWasFoundLeaves) {
  devices::Host h;
  h.ac = ac;
  h.scale = [] { return 1.0; };
  auto in = devices::findDef("xm-3")->create(h);
  ASSERT_EQ(xm3Rooms.size(), 1u);
  steps(2);
  EXPECT_EQ(xm3Rooms.size(), 1u) << "a room not yet found waits for its channel";
  in.reset();
  steps(1);
  EXPECT_TRUE(xm3Rooms.empty());
  EXPECT_TRUE(xm3Pets.empty());
}

}  // namespace
