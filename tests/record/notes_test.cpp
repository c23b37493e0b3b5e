// Note recording, capture after the fact and the punch range.
#include <cmath>

#include "base/jobs.h"
#include "record/auto.h"
#include "rec_fixture.h"

using namespace qvtest;

namespace {

struct Notes : RecTest {
  song::TrackP t;
  void SetUp() override {
    RecTest::SetUp();
    t = chan("keys");
  }
  // The transport plays launched clips; the listener hears step g at `time`.
  void hearing(int64_t g, double time) {
    song::isPlaying = true;
    song::visEntry e;
    e.time = time;
    e.g = g;
    e.step = int(g % 16);
    e.src.resize(song::tracks.size());
    song::heardCur = e;
    song::heardHas = true;
    song::heardLog = {e};
    song::visQueue.clear();
  }
  song::ClipP launched(double q) {
    auto c = clipOfLen(q);
    t->slots[0] = c;
    song::Launched l;
    l.slot = 0;
    l.start = 0;
    t->launched = l;
    return c;
  }
};

// A quarter lasts 0.5 s at 120 bpm.
constexpr double Qs = 0.5;

TEST_F(Notes, QuantiseTable) {
  struct Case {
    double q;
    std::string word;
    double after, held, t, d;
  };
  for (const Case& k : std::vector<Case>{{0, "off", 0.1234, 0.3, 1.1234, 0.3},
                                         {0.25, "", 0.1, 0.3, 1.0, 0.25},
                                         {1.0 / 6, "", 0.1, 0.3, 1.1667, 0.3333},
                                         {1.0 / 3, "", 0.1, 0.3, 1.0, 0.3333},
                                         {0, "beat", 0.6, 0.3, 2.0, 1},
                                         {0, "bar", 0.6, 0.3, 0, 4}}) {
    song::recMode = "add";
    edit::noteGrid = {k.q, k.word};
    auto c = launched(4);
    hearing(4, 10);
    record::recNoteOn("ka", *t, 60, 0.8, 10 + k.after * Qs);
    record::recNoteOff("ka", 10 + (k.after + k.held) * Qs);
    ASSERT_EQ(c->notes.size(), 1u) << k.word << k.q;
    EXPECT_NEAR(c->notes[0].t, k.t, 1e-9) << k.word << k.q;
    EXPECT_NEAR(c->notes[0].d, k.d, 1e-9) << k.word << k.q;
    song::isPlaying = false;
    song::recMode.clear();
  }
}

TEST_F(Notes, PitchVelocityAndRepeats) {
  song::recMode = "add";
  auto c = launched(4);
  c->edo = 19;
  hearing(0, 10);
  base::changeMark = false;
  record::recNoteOn("k1", *t, 61.3, 0, 10);
  record::recNoteOff("k1", 10.2);
  ASSERT_EQ(c->notes.size(), 1u);
  EXPECT_TRUE(base::changeMark) << "a recorded note is an edit of the song";
  EXPECT_DOUBLE_EQ(c->notes[0].n, 61.2632);
  EXPECT_DOUBLE_EQ(c->notes[0].v, 0.01);
  // The same key again at the same quantised place leaves one note; the guard skips its replay.
  record::recNoteOn("k1", *t, 61.3, 0.5, 10.01);
  record::recNoteOff("k1", 10.2);
  ASSERT_EQ(c->notes.size(), 1u);
  EXPECT_DOUBLE_EQ(c->notes[0].v, 0.5);
  EXPECT_EQ(song::liveNoteEnd.count(c->notes[0].id), 1u);
  // A release without a press, and a press on a channel without an instrument, change nothing.
  record::recNoteOff("nothing", 11);
  auto audio = addTrack("voice");
  audio->audio = true;
  record::recNoteOn("k2", *audio, 60, 1, 10);
  EXPECT_TRUE(record::rec.hold.empty());
  c->edo = 0;
  // A note that crosses the clip end is cut there; one whose start rounds to the end moves to 0.
  hearing(15, 10);
  record::recNoteOn("k3", *t, 64, 1, 10);
  record::recNoteOff("k3", 12);
  hearing(15, 20);
  record::recNoteOn("k4", *t, 65, 1, 20 + 0.2 * Qs);
  record::recNoteOff("k4", 20 + 0.4 * Qs);
  bool cut = false, wrapped = false;
  for (auto& n : c->notes) {
    if (n.n == 64) cut = std::fabs(n.t - 3.75) < 1e-9 && std::fabs(n.d - 0.25) < 1e-9;
    if (n.n == 65) wrapped = n.t == 0;
  }
  EXPECT_TRUE(cut);
  EXPECT_TRUE(wrapped);
}

// Nothing playing in a loop over bars 4..7 during song play at bar 5: the new clip starts at the
// loop start, two bars at once, and is placed there as a recorded block.
TEST_F(Notes, NewClipStartsAtTheLoop) {
  song::recMode = "add";
  song::songMode = true;
  song::loopOn = true;
  song::loopA = 4;
  song::loopB = 7;
  song::visEntry e;
  e.time = 10;
  e.g = 16;
  e.step = 0;
  e.arrBar = 5;
  e.src.resize(1);
  song::isPlaying = true;
  song::heardCur = e;
  song::heardHas = true;
  record::recNoteOn("k", *t, 60, 1, 10);
  ASSERT_TRUE(t->recNew);
  EXPECT_EQ(t->recNew->name, "take 1");
  EXPECT_DOUBLE_EQ(t->recNew->q, 8);
  ASSERT_TRUE(t->recPlace);
  EXPECT_EQ(t->recPlace->bar, 4);
  EXPECT_TRUE(t->recPlace->recd);
  EXPECT_EQ(t->launched->start, 0);
  record::recNoteOff("k", 10.5);
  ASSERT_EQ(t->recNew->notes.size(), 1u);
  EXPECT_DOUBLE_EQ(t->recNew->notes[0].t, 4);
  // Punch bars 0..3: a note heard at bar 5 is not recorded.
  song::punchOn = true;
  song::punchA = 0;
  song::punchB = 3;
  record::recNoteOn("k2", *t, 62, 1, 10);
  EXPECT_TRUE(record::rec.hold.empty());
}

// Overwrite on a loop: the first note of a later pass clears the pass before, notes and the four
// expression lanes, and marks the song changed; the first pass clears nothing.
TEST_F(Notes, OverwriteClearsThePassBefore) {
  song::recMode = "replace";
  song::isPlaying = true;
  song::songMode = true;
  song::loopOn = true;
  song::loopA = 0;
  song::loopB = 3;
  auto c = clipOfLen(4);
  c->notes.push_back(note(0, 1));
  c->autos.push_back({0, "sustain", {{0, 1, true}}, 0});
  c->autos.push_back({0, "cut", {{0, 0.5, false}}, 0});
  base::changeMark = false;
  record::recLoopPass(*c);
  EXPECT_EQ(c->notes.size(), 1u) << "the first pass clears nothing";
  EXPECT_FALSE(base::changeMark);
  song::jumpCount++;
  record::recLoopPass(*c);
  EXPECT_TRUE(c->notes.empty());
  ASSERT_EQ(c->autos.size(), 1u);
  EXPECT_EQ(c->autos[0].k, "cut");
  EXPECT_TRUE(base::changeMark);
  song::isPlaying = false;
}

TEST_F(Notes, RecordButtonAndTitles) {
  EXPECT_EQ(record::recTitle(), "record: click for add, again for overwrite, again for off");
  base::mirror.countIn = 2;
  record::recClick();
  EXPECT_EQ(song::recMode, "add");
  EXPECT_TRUE(song::isPlaying);
  EXPECT_TRUE(song::songMode);
  EXPECT_NEAR(song::nextStepTime, 0.06 + 2 * 4 * Qs, 1e-9);
  EXPECT_EQ(record::recTitle().rfind("record: add. notes you play", 0), 0u);
  record::recClick();
  EXPECT_EQ(song::recMode, "replace");
  EXPECT_EQ(record::recTitle().rfind("record: overwrite.", 0), 0u);
  record::recClick();
  EXPECT_EQ(song::recMode, "");
}

// When recording stops a growing clip is cut to the bars its notes reach.
TEST_F(Notes, EndTrimsTheNewClip) {
  auto c = clipOfLen(16);
  t->slots[0] = c;
  c->notes.push_back(note(8.5, 0.5));
  t->recNew = c;
  t->recGrow = true;
  song::recMode = "add";
  record::recEnd();
  EXPECT_DOUBLE_EQ(c->q, 12);
  EXPECT_FALSE(t->recNew);
}

TEST_F(Notes, TempoEstimate) {
  auto [ok, T] = record::capTempo({0, 0.5, 1, 1.5}, 100);
  EXPECT_TRUE(ok);
  EXPECT_DOUBLE_EQ(T, 120);
  auto three = record::capTempo({0, 0.5, 1}, 100);
  EXPECT_FALSE(three.first);
  EXPECT_DOUBLE_EQ(three.second, 100);
  auto close = record::capTempo({0, 0.03, 0.5, 1}, 100);
  EXPECT_FALSE(close.first);
}

TEST_F(Notes, CaptureWhileStopped) {
  std::vector<std::string> said;
  record::hooks.notice = [&](const std::string& s) { said.push_back(s); };
  std::vector<std::string> menu;
  record::hooks.menu = [&](const std::string& h, const std::vector<std::pair<std::string, std::string>>& rows,
                           std::function<void(const std::string&)> act) {
    menu.push_back(h);
    for (auto& r : rows) menu.push_back(r.first);
    act("keep");
  };
  song::bpm = 100;
  song::selTrack = 0;
  record::captureMidi();
  EXPECT_EQ(said.back(), "nothing played into keys to capture");
  for (int i = 0; i < 4; i++) {
    record::recNoteOn("k", *t, 60 + i, 0.8, 1 + 0.5 * i);
    record::recNoteOff("k", 1 + 0.5 * i + 0.2);
  }
  // Another clip in the song: the tempo is offered, not set.
  addTrack("other")->slots.push_back(clipOfLen(4));
  record::captureMidi();
  EXPECT_EQ(menu, (std::vector<std::string>{"capture", "set the tempo to 120 bpm", "keep 100 bpm"}));
  ASSERT_TRUE(t->slots[0]);
  EXPECT_EQ(t->slots[0]->name, "capture 1");
  EXPECT_EQ(t->slots[0]->notes.size(), 4u);
  EXPECT_EQ(said.back(), "captured 4 notes into keys");
  // The buffer was emptied by the capture.
  record::captureMidi();
  EXPECT_EQ(said.back(), "nothing played into keys to capture");
}

// A phrase played along with song play keeps its song positions: from bar 12 to bar 14.5 it
// becomes a 3-bar clip placed at bar 12 in the arranger. Sustain pressed before the phrase and
// released in it becomes a sustain lane of the channel strip starting at 1 with a held step to 0.
TEST_F(Notes, CaptureWhileTheSongPlays) {
  devices::registerKind(devices::DevDef{"tm-7", "effect", "strip", 300, 200, false, [](devices::Host& h) {
    auto i = std::make_shared<devices::Inst>();
    auto g = h.ac->CreateGain();
    i->input = g;
    i->output = g;
    i->getParams = [] { return std::make_shared<base::Obj>(); };
    i->setParams = [](const base::Obj&) {};
    return i;
  }});
  t->masterDev = song::mkDev(*t, "tm-7", nullptr, nullptr);
  std::vector<std::string> said;
  record::hooks.notice = [&](const std::string& s) { said.push_back(s); };
  record::hooks.view = [] { return song::View::arr; };
  song::selTrack = 0;
  song::songMode = true;
  // Bar 12's first sixteenth is heard at 10 s; at 120 bpm a quarter lasts half a second.
  song::isPlaying = true;
  song::visEntry e;
  e.time = 10;
  e.g = 0;
  e.step = 0;
  e.arrBar = 12;
  e.src.resize(song::tracks.size());
  song::heardCur = e;
  song::heardHas = true;
  song::heardLog = {e};
  song::visQueue.clear();
  record::capExpr(*t, 2, 1, 9.9);  // sustain down before the phrase
  record::recNoteOn("a", *t, 60, 0.8, 10);
  record::recNoteOff("a", 10 + 1 * Qs);
  record::capExpr(*t, 2, 0, 10 + 4 * Qs);  // sustain up at bar 13
  record::recNoteOn("b", *t, 64, 0.7, 10 + 8 * Qs);  // bar 14
  record::recNoteOff("b", 10 + 10 * Qs);              // bar 14.5
  base::changeMark = false;
  record::captureMidi();
  ASSERT_TRUE(t->slots[0]) << (said.empty() ? "" : said.back());
  song::Clip& c = *t->slots[0];
  EXPECT_EQ(c.name, "capture 1");
  EXPECT_DOUBLE_EQ(c.q, 12) << "three bars";
  ASSERT_EQ(c.notes.size(), 2u);
  EXPECT_DOUBLE_EQ(c.notes[0].t, 0);
  EXPECT_DOUBLE_EQ(c.notes[0].d, 1);
  EXPECT_DOUBLE_EQ(c.notes[1].t, 8);
  EXPECT_DOUBLE_EQ(c.notes[1].d, 2);
  ASSERT_EQ(song::places[0].size(), 1u);
  EXPECT_EQ(song::places[0][0]->bar, 12);
  EXPECT_EQ(song::places[0][0]->slot, 0);
  EXPECT_EQ(said.back(), "captured 2 notes into keys");
  EXPECT_TRUE(base::changeMark) << "the capture is an edit of the song";
  const song::ClipAuto* sus = nullptr;
  for (const auto& a : c.autos)
    if (a.k == "sustain") sus = &a;
  ASSERT_TRUE(sus) << "a sustain lane";
  EXPECT_EQ(sus->d, record::devIdx(*t, *t->masterDev));
  ASSERT_EQ(sus->pts.size(), 2u);
  EXPECT_DOUBLE_EQ(sus->pts[0].t, 0);
  EXPECT_DOUBLE_EQ(sus->pts[0].v, 1);
  EXPECT_TRUE(sus->pts[0].h);
  EXPECT_DOUBLE_EQ(sus->pts[1].t, 4);
  EXPECT_DOUBLE_EQ(sus->pts[1].v, 0);
  EXPECT_TRUE(sus->pts[1].h);
  EXPECT_EQ(c.autos.size(), 1u) << "the other values stayed at rest";
  song::isPlaying = false;
}

TEST_F(Notes, PhraseBreaksAfterEightSeconds) {
  record::capBuf b;
  auto add = [&](double on, double off) {
    record::capNote n;
    n.on = on;
    n.off = off;
    b.notes.push_back(n);
  };
  add(0, 1);
  add(9, 9.5);  // exactly 8 s after the release before
  add(17.6, 18);
  EXPECT_EQ(b.phrase(20).size(), 1u);
  b.notes.pop_back();
  EXPECT_EQ(b.phrase(20).size(), 2u);
  // The 2001st note drops the oldest; a note 601 s old is dropped at the next event.
  record::capBuf c;
  for (int i = 0; i < 2001; i++) {
    record::capNote n;
    n.on = i * 0.01;
    c.notes.push_back(n);
  }
  c.trim(30);
  EXPECT_EQ(c.notes.size(), 2000u);
  c.trim(600.015);
  EXPECT_EQ(c.notes.size(), 1999u);
}

TEST_F(Notes, PunchRange) {
  struct Case {
    std::string json;
    bool on;
    int a, b;
  };
  for (const Case& k : std::vector<Case>{{"[true, 2.7, 5]", true, 2, 5},
                                         {"[true, 1, 2, 3]", false, 0, -1},
                                         {"\"x\"", false, 0, -1},
                                         {"[true, 1e300, -1e300]", true, 103, -1},
                                         {"[1, 2, 3]", false, 2, 3}}) {
    auto [v, ok] = base::parseJSON(k.json);
    ASSERT_TRUE(ok) << k.json;
    song::punchFrom(&v);
    EXPECT_EQ(song::punchOn, k.on) << k.json;
    EXPECT_EQ(song::punchA, k.a) << k.json;
    EXPECT_EQ(song::punchB, k.b) << k.json;
  }
  song::punchFrom(nullptr);
  song::loopA = 8;
  song::loopB = 11;
  base::changeMark = false;
  record::punchToggle();
  EXPECT_TRUE(song::punchSet());
  EXPECT_EQ(song::punchA, 8);
  EXPECT_EQ(song::punchB, 11);
  EXPECT_TRUE(base::changeMark) << "turning punch on is an edit of the song";
  base::changeMark = false;
  record::punchToggle();
  EXPECT_TRUE(base::changeMark) << "so is turning it off";
  song::punchA = 6;
  song::punchB = 9;
  record::punchToggle();
  EXPECT_EQ(song::punchA, 6);
  EXPECT_EQ(song::punchB, 9);
}

}  // namespace
