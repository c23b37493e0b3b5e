// The typing keyboard: pitches, held notes and their releases, scene keys.
#include "fix.h"
#include "song/hooks.h"
#include "song/project.h"

using namespace vtest;

namespace {

// Keys go straight to the views' handlers, past the element tree, and each channel's notes land in
// its own log. TearDown lets go of keys a test may have left down while the tracks that sound them
// still exist.
struct Keys : Views {
  Played a, b;
  std::vector<int> scenes;
  void SetUp() override {
    Views::SetUp();
    instTrack("a", &a);
    instTrack("b", &b);
    song::selTrack = 0;
  }
  void TearDown() override {
    for (const char* k : {"a", "w", "s", ";", "p", "'"}) keyUp(k);
    Views::TearDown();
  }
  ui::Ev ev(const std::string& key, bool shift = false, bool ctrl = false, bool repeat = false) {
    ui::Ev e;
    e.Key = key;
    e.Shift = shift;
    e.Ctrl = ctrl;
    e.Repeat = repeat;
    return e;
  }
  void keyDown(const std::string& key, bool shift = false, bool ctrl = false, bool repeat = false) {
    ui::Ev e = ev(key, shift, ctrl, repeat);
    views::dawKeyDown(e);
  }
  void keyUp(const std::string& key) {
    ui::Ev e = ev(key);
    views::dawKeyUp(e);
  }
};

// In twelve steps the pitch is 12 * (oct + 1) plus the key's index, so octave 4 starts at 60 and
// "'" with index 17 gives 77. Other tunings come from the selected clip: key "s" in 19 is 60 + 12
// * 2 / 19 = 61.2632. row adds steps from 0 to edo - 1; outside that, as with 19 or -18 in 19, it
// counts as 0.
TEST_F(Keys, PitchTable) {
  auto& t = *song::tracks[0];
  struct Case {
    int oct, row, edo;
    std::string key;
    double pitch;
  };
  std::vector<Case> cases = {
      {4, 0, 12, "a", 60},      {4, 0, 12, "w", 61},      {4, 0, 12, "s", 62},
      {4, 0, 12, "'", 77},      {0, 0, 12, "a", 12},      {9, 0, 12, "'", 137},
      {4, 0, 19, "a", 60},      {4, 0, 19, "s", 61.2632}, {4, 18, 19, "a", 60 + 12.0 * 18 / 19},
      {4, 19, 19, "a", 60},     {4, -18, 19, "a", 60},    {5, 0, 31, "a", 72},
  };
  for (auto& k : cases) {
    views::kbd.oct = k.oct;
    views::kbd.row = k.row;
    if (k.edo != 12) {
      auto c = clip("k");
      c->edo = k.edo;
      t.slots[0] = c;
      song::selSlot = 0;
    } else {
      song::selSlot = -1;
    }
    auto [ok, p] = views::liveNote(t, views::keyIndex(k.key));
    EXPECT_TRUE(ok);
    // Pitches are rounded to four decimals, so the expected value is rounded the same way.
    EXPECT_NEAR(p, std::floor(k.pitch * 10000 + 0.5) / 10000, 1e-9) << k.key << " " << k.edo << " " << k.row;
  }
  EXPECT_EQ(views::keyIndex("A"), 0);
  EXPECT_EQ(views::keyIndex("'"), 17);
  EXPECT_EQ(views::keyIndex("z"), -1);
  EXPECT_EQ(views::keyIndex("ArrowUp"), -1);
}

// On a drum grid the index counts up from lo and the octave plays no part: "p" is 15, so 36 + 15 =
// 51, the last pad. ";" would be 52, above hi, and makes no sound.
TEST_F(Keys, DrumGridsPlayTheirRangeOnly) {
  auto& t = *song::tracks[0];
  t.grid = true;
  t.inst->notes->lo = 36;
  t.inst->notes->hi = 51;
  views::kbd.oct = 7;
  EXPECT_EQ(views::liveNote(t, views::keyIndex("a")), std::make_pair(true, 36.0));
  EXPECT_EQ(views::liveNote(t, views::keyIndex("p")), std::make_pair(true, 51.0));
  EXPECT_FALSE(views::liveNote(t, views::keyIndex(";")).first);
  keyDown(";");
  EXPECT_TRUE(a.on.empty());
}

// Case does not matter, so a key pressed as "s" and released as "S" is the same key. Shift leaves
// the velocity at 0.9, and neither an auto-repeat nor a key with ctrl starts a note.
TEST_F(Keys, ShiftRepeatsAndCtrl) {
  keyDown("A", true);
  ASSERT_EQ(a.on.size(), 1u);
  EXPECT_EQ(a.on[0].first, 60);
  EXPECT_DOUBLE_EQ(a.on[0].second, 0.9);
  keyDown("A", true, false, true);
  EXPECT_EQ(a.on.size(), 1u) << "auto-repeat";
  keyUp("A");
  EXPECT_EQ(a.off, std::vector<double>{60});
  keyDown("a", false, true);
  EXPECT_EQ(a.on.size(), 1u) << "ctrl";
  keyDown("s");
  keyUp("S");
  EXPECT_EQ(a.off, (std::vector<double>{60, 62}));
  EXPECT_EQ(views::heldKeys(), 0u);
}

// The press remembers its channel and pitch, and the release uses those. Working them out again
// after the channel, octave and tuning changed would leave the first note sounding. The next press
// takes the new state: 12 * (6 + 1) = 84.
TEST_F(Keys, AReleaseReachesThePressesEntryAndPitch) {
  keyDown("a");
  song::selTrack = 1;
  views::kbd.oct = 6;
  auto c = clip("k");
  c->edo = 19;
  song::tracks[1]->slots[0] = c;
  song::selSlot = 0;
  keyUp("a");
  EXPECT_EQ(a.off, std::vector<double>{60});
  EXPECT_TRUE(b.off.empty());
  keyDown("a");
  ASSERT_EQ(b.on.size(), 1u);
  EXPECT_EQ(b.on[0].first, 84);
}

// A second press without the repeat flag means that the release never came. The old note ends at
// its own pitch, 60, before 72 starts, so one key holds one note.
TEST_F(Keys, AKeyWhoseReleaseWasLostReleasesFirst) {
  keyDown("a");
  views::kbd.oct = 5;
  keyDown("a");
  EXPECT_EQ(a.off, std::vector<double>{60});
  ASSERT_EQ(a.on.size(), 2u);
  EXPECT_EQ(a.on[1].first, 72);
  keyUp("a");
  EXPECT_EQ(a.off, (std::vector<double>{60, 72}));
}

TEST_F(Keys, RecordingHearsTypedNotes) {
  std::vector<std::string> log;
  views::hooks.recNoteOn = [&](const std::string& id, song::Track& t, double p, double v, int64_t at) {
    log.push_back("on " + id + " " + t.name + " " + song::numText(p) + " " + song::numText(v) + " at " +
                  std::to_string(at));
  };
  views::hooks.recNoteOff = [&](const std::string& id, int64_t at) { log.push_back("off " + id + " at " + std::to_string(at)); };
  keyDown("W", true);
  keyUp("w");
  // The platform's times of the key events go with the notes.
  ui::Ev d = ev("e");
  // Both times are too large for 32 bits, so they also show that the full 64-bit value reaches the
  // recorder.
  d.At = 5000000000;
  views::dawKeyDown(d);
  ui::Ev u = ev("e");
  u.At = 5250000000;
  views::dawKeyUp(u);
  EXPECT_EQ(log, (std::vector<std::string>{"on kw a 61 0.9 at 0", "off kw at 0", "on ke a 63 0.9 at 5000000000",
                                           "off ke at 5250000000"}));
}

// Digits count rows from 1: "7" finds slot 6 empty and launches nothing, "3" launches slot 2. Slot
// 0 holds a clip so that "1" would launch it if the clip editor did not take the key first.
TEST_F(Keys, SceneKeysAndWhatComesFirst) {
  auto& t = *song::tracks[0];
  t.slots[2] = clip("k");
  t.slots[0] = clip("j");
  keyDown("7");
  EXPECT_FALSE(t.launched);
  views::view = song::View::clip;
  views::hooks.ceKey = [](ui::Ev& e) { return e.Key == "1"; };
  ui::Ev one = ev("1");
  views::dawKeyDown(one);
  EXPECT_TRUE(one.prevented);
  EXPECT_FALSE(t.launched) << "the clip editor took it";
  keyDown("3");
  ASSERT_TRUE(t.launched);
  EXPECT_EQ(t.launched->slot, 2);
  song::stop();
  // The live commands come before notes; the grid's arrows before everything.
  bool live = false;
  views::hooks.liveMove = [&](ui::Ev& e, int edo, bool grid) {
    live = e.Key == "x" && edo == 12 && !grid;
    return e.Key == "x";
  };
  keyDown("x");
  EXPECT_TRUE(live);
  views::hooks.slotFocus = [] { return true; };
  keyDown("ArrowRight");
  EXPECT_EQ(song::selTrack, 1) << "the grid's arrows come first";
}

// The press travels from the body's listener through song to the views. Focus then moves to the
// field, so the release arrives there and reaches the held note through fieldHook.
TEST_F(Keys, ATextFieldsKeyupEndsAHeldNote) {
  song::hooks.dawKeyDown = views::dawKeyDown;
  song::hooks.dawKeyUp = views::dawKeyUp;
  ui::fieldHook.dawKeyUp = song::dawKeyUp;
  ui::ui.body->Listen("keydown", [](ui::Ev& e) { song::dawKeyDown(e); });
  auto in = ui::newInput(false, false, 11, 0, 4);
  in->R = {0, 0, 100, 20};
  ui::ui.body->Add(in);
  ui::ui.key("keydown", "s", false);
  ASSERT_EQ(a.on.size(), 1u);
  ui::ui.setFocus(in);
  ui::ui.key("keyup", "s", false);
  EXPECT_EQ(a.off, std::vector<double>{62});
  // resetViews does not touch this hook, so the test clears it itself.
  ui::fieldHook.dawKeyUp = nullptr;
}

// Frozen, being frozen, and without a head: in each state the press must neither sound nor be kept
// as held.
TEST_F(Keys, FrozenAndAudioChannelsAreSilent) {
  auto& t = *song::tracks[0];
  t.frozen = true;
  keyDown("a");
  t.frozen = false;
  t.freezing = true;
  keyDown("a");
  t.freezing = false;
  t.head.reset();
  keyDown("a");
  EXPECT_TRUE(a.on.empty());
  EXPECT_EQ(views::heldKeys(), 0u);
}

}  // namespace
