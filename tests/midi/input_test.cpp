// MIDI input: the scan and status text, the port thread's hand-over, and the routing table.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "base/toast.h"
#include "midi/fixture.h"
#include "midi/surface.h"
#include "ui/timers.h"

namespace {

using qvtest::MidiFix;
using V = std::vector<std::string>;

// Feeds hand-made messages to the midi code and compares the resulting calls as one text log. The
// fixture puts a selected track with a stub instrument into a fresh song, and its note callbacks
// and the midi hooks append to the same log, so a test checks the order of sound and recording as
// well as their content. Most tests call midiMessage directly. Those that start at the fake ports
// must run base::drainMain before a note reaches the log, because the input side only posts it.
struct In : MidiFix {
  std::vector<std::string> log;
  song::TrackP t;

  void SetUp() override {
    // The base set-up comes first because it resets the song and empties midi::hooks; run later,
    // it would wipe the track and hooks installed below.
    MidiFix::SetUp();
    t = std::make_shared<song::Track>();
    auto inst = std::make_shared<devices::Inst>();
    inst->noteOn = [this](double p, double v) { log.push_back("on " + num(p) + " " + num(v)); };
    inst->noteOff = [this](double p) { log.push_back("off " + num(p)); };
    inst->notes = std::make_shared<devices::NoteRange>();
    t->inst = inst;
    t->head = inst;
    song::tracks.push_back(t);
    song::selTrack = 0;
    auto& h = midi::hooks;
    // Returning false passes the message on to the routing; a hook that returns true takes it.
    h.surfMessage = [this](const std::string& p, int st, int, int) {
      log.push_back("surf " + p + " " + std::to_string(st));
      return false;
    };
    h.midiExpr = [this](const std::string&, int st, int d1, int) {
      log.push_back("expr " + std::to_string(st) + " " + std::to_string(d1));
    };
    // A message's arrival instant, when it has one, goes to recording with it.
    auto when = [](int64_t at) { return at ? " at " + std::to_string(at) : std::string(); };
    // The first argument identifies the physical key, as "m" plus port, channel and key number,
    // while p is the pitch that sounds. Status 0x92 on port "j" with key 60 gives "mj/2/60", and
    // on the drum grid the log reads "mk/0/36 40".
    h.recNoteOn = [this, when](const std::string& k, song::Track&, double p, double, int64_t at) {
      log.push_back("rec " + k + " " + num(p) + when(at));
    };
    h.recNoteOff = [this, when](const std::string& k, int64_t at) { log.push_back("recoff " + k + when(at)); };
  }
  static std::string num(double x) {
    char b[32];
    // Three decimals and %g keep the texts short: velocity 127 of 127 prints as "1" and a quarter
    // tone as "60.5".
    std::snprintf(b, sizeof b, "%g", std::round(x * 1000) / 1000);
    return b;
  }
  // The log without the surface checks, which every message makes.
  V played() {
    V r;
    for (auto& l : log)
      if (l.rfind("surf", 0) != 0) r.push_back(l);
    // Reading empties the log, so the next call reports only newer events. The input thread test
    // relies on this when it looks at log.front() after its last message.
    log.clear();
    return r;
  }
};

struct Msg {
  const char* port;
  // The status byte holds the kind in its high half and the channel in its low half, so 0x92 is a
  // note-on on channel index 2.
  int st, d1, d2;
};

TEST_F(In, RoutingTable) {
  struct Case {
    const char* name;
    std::function<void(In&)> setup;
    std::vector<Msg> msgs;
    V want;
  };
  // The wanted logs fix the order too: a note sounds before its start is recorded, and its end is
  // recorded before the sound stops.
  std::vector<Case> cases = {
      {"a note-on of velocity 0 ends the held note", {}, {{"k", 0x90, 60, 127}, {"k", 0x90, 60, 0}},
       {"on 60 1", "rec mk/0/60 60", "recoff mk/0/60", "off 60"}},
      {"a repeated note-on ends the first before the new one starts", {}, {{"k", 0x90, 60, 127}, {"k", 0x90, 60, 127}},
       {"on 60 1", "rec mk/0/60 60", "recoff mk/0/60", "off 60", "on 60 1", "rec mk/0/60 60"}},
      {"one key on two ports are two notes", {}, {{"k", 0x90, 60, 127}, {"j", 0x92, 60, 127}},
       {"on 60 1", "rec mk/0/60 60", "on 60 1", "rec mj/2/60 60"}},
      {"a note-off whose note is not held goes to key mappings and plays nothing",
       [](In& x) {
         // The hook hears the release with on = false. It returns false, so the key counts as
         // unmapped, and still no "off" follows because no note was held.
         midi::hooks.mapNote = [&x](int k, bool on) {
           x.log.push_back("map " + std::to_string(k) + (on ? " on" : " off"));
           return false;
         };
       },
       {{"k", 0x80, 61, 0}},
       {"map 61 off"}},
      {"a mapped key plays nothing",
       [](In&) { midi::hooks.mapNote = [](int k, bool) { return k == 61; }; },
       {{"k", 0x90, 61, 100}, {"k", 0x90, 62, 127}},
       {"on 62 1", "rec mk/0/62 62"}},
      {"a mapped controller reaches no expression",
       [](In&) { midi::hooks.mapCC = [](int cc, int) { return cc == 1; }; },
       {{"k", 0xB0, 1, 64}, {"k", 0xB0, 2, 64}, {"k", 0xE0, 0, 64}, {"k", 0xD0, 5, 0}},
       {"expr 176 2", "expr 224 0", "expr 208 5"}},
      {"with one input chosen, other ports reach the surface check only",
       [](In& x) { x.setting("midiIn", base::Value("k")); },
       {{"j", 0x90, 60, 127}, {"k", 0x90, 62, 127}},
       {"on 62 1", "rec mk/0/62 62"}},
      {"with the pedal down a note-off records the end but the sound goes on",
       [](In& x) {
         midi::hooks.pedalDown = [](song::Track&) { return true; };
         // With the pedal down the hold is handed to this hook in place of the instrument's
         // noteOff, so "off 60" is missing from the wanted log.
         midi::hooks.susKeep = [&x](const midi::midiHold& h) { x.log.push_back("sustained " + num(h.k)); };
       },
       {{"k", 0x90, 60, 127}, {"k", 0x80, 60, 0}},
       {"on 60 1", "rec mk/0/60 60", "recoff mk/0/60", "sustained 60"}},
      {"on a drum grid of range 40..55, key 36 plays 40 and key 52 nothing",
       [](In& x) {
         x.t->grid = true;
         // Key 36 lands on lo, here 40. Key 52 is 16 keys higher and would be 56, one past hi, so
         // it stays silent.
         x.t->inst->notes->lo = 40;
         x.t->inst->notes->hi = 55;
       },
       {{"k", 0x90, 36, 127}, {"k", 0x90, 52, 127}},
       {"on 40 1", "rec mk/0/36 40"}},
      {"in a 24-EDO clip key 61 plays 60.5",
       [](In& x) {
         // The clip in the selected slot sets the tuning: with 24 steps to the octave, one key
         // above 60 is 12/24 of a semitone, hence 60.5.
         auto c = std::make_shared<song::Clip>();
         c->edo = 24;
         x.t->slots.resize(4);
         x.t->slots[2] = c;
         song::selSlot = 2;
       },
       {{"k", 0x90, 61, 127}},
       {"on 60.5 1", "rec mk/0/61 60.5"}},
      {"a frozen channel plays no live notes", [](In&) { midi::hooks.locked = [](song::Track&) { return true; }; },
       {{"k", 0x90, 60, 127}}, {}},
      {"program changes have no effect", {}, {{"k", 0xC0, 5, 0}}, {}},
      {"a note held by the pedal alone ends before the same pitch starts again",
       [](In& x) {
         midi::hooks.susDrop = [&x](const devices::InstP&, double p) { x.log.push_back("susdrop " + num(p)); };
       },
       {{"k", 0x90, 60, 127}},
       {"susdrop 60", "on 60 1", "rec mk/0/60 60"}},
      {"no recording while a dialog is open", [](In&) { midi::hooks.modalOpen = [] { return true; }; },
       {{"k", 0x90, 60, 127}, {"k", 0x80, 60, 0}}, {"on 60 1", "recoff mk/0/60", "off 60"}},
  };
  for (auto& c : cases) {
    // Each case needs its own song and hooks, so the fixture is set up and torn down by hand, in
    // addition to the calls gtest makes around the test. SetUp does not clear the log; played()
    // does that at the end of each round.
    SetUp();
    if (c.setup) c.setup(*this);
    for (auto& m : c.msgs) midi::midiMessage(m.port, m.st, m.d1, m.d2);
    EXPECT_EQ(played(), c.want) << c.name;
    TearDown();
  }
}

TEST_F(In, EverySurfaceCheckComesFirstAndItCanTakeTheMessage) {
  midi::hooks.surfMessage = [this](const std::string& p, int, int, int) {
    log.push_back("surf");
    return p == "surface";
  };
  midi::midiMessage("surface", 0x90, 60, 127);
  midi::midiMessage("k", 0x90, 60, 127);
  // The raw log is compared because played() would hide the surface lines. The taken message
  // leaves nothing but its first "surf".
  EXPECT_EQ(log, (V{"surf", "surf", "on 60 1", "rec mk/0/60 60"}));
  EXPECT_EQ(midi::in.lastDev, "k");
}

// The surface tick's 40 ms timer runs only while a surface is chosen: with none, its first tick
// settles the status and stops it.
TEST_F(In, TheSurfaceTickRunsOnlyWhileASurfaceIsChosen) {
  auto live = [] {
    // A stopped timer can still be in the list marked dead, and id 0 stands for no timer, so both
    // are ruled out before the ids count as a match.
    for (auto& t : ui::timers)
      if (!t.dead && midi::surf.timer != 0 && t.id == midi::surf.timer) return true;
    return false;
  };
  auto choose = [](const char* kind) {
    base::settings->Set("surface", base::Value(kind));
    base::syncSET();
    // The new choice has to be synced into the settings before surfSync acts on it.
    midi::surfSync();
  };
  midi::initSurface();
  midi::surfTick();
  EXPECT_FALSE(live()) << "no surface";
  choose("mackie");
  EXPECT_TRUE(live()) << "a surface is chosen";
  midi::surfTick();
  EXPECT_TRUE(live()) << "a surface keeps ticking";
  choose("none");
  midi::surfTick();
  EXPECT_FALSE(live()) << "the surface is gone";
}

// For velocity 64, x = 64/127 is about 0.504: "linear" keeps it, "soft" takes the root (0.710),
// "hard" the square (0.254). "fixed" gives 1 whatever the velocity, and an unknown name acts as
// "linear".
TEST_F(In, VelocityCurves) {
  struct Case {
    const char* curve;
    int d2;
    double want;
  } cases[] = {{"linear", 64, 64 / 127.0}, {"soft", 64, std::sqrt(64 / 127.0)}, {"hard", 64, 64.0 * 64 / 127 / 127},
               {"fixed", 5, 1},           {"odd", 64, 64 / 127.0}};
  for (auto& c : cases) {
    setting("velocity", base::Value(c.curve));
    double got = -1;
    t->head->noteOn = [&](double, double v) { got = v; };
    midi::midiMessage("k", 0x90, 60, c.d2);
    // Without the release the next round would begin on a held key and take the repeated-note
    // path.
    midi::midiRelease("k", 0, 60);
    EXPECT_NEAR(got, c.want, 1e-12) << c.curve;
  }
}

TEST_F(In, PitchOfKeys) {
  EXPECT_EQ(midi::edoPitch(60, 24), 60);
  EXPECT_EQ(midi::edoPitch(61, 24), 60.5);
  // The pitch is 60 + (key - 60) * 12 / edo, rounded to four decimals: 12/19 = 0.63158 becomes
  // 0.6316. An edo of 0 leaves the key number as it is.
  EXPECT_EQ(midi::edoPitch(61, 19), 60.6316);
  EXPECT_EQ(midi::edoPitch(61, 0), 61);
  // "clipEdo" below 5 means 12.
  setting("clipEdo", base::Value(3.0));
  double p = 0;
  // This track has no clip in a selected slot, so the pitch follows the "clipEdo" setting.
  ASSERT_TRUE(midi::midiPitch(*t, 61, p));
  EXPECT_EQ(p, 61);
  setting("clipEdo", base::Value(24.0));
  ASSERT_TRUE(midi::midiPitch(*t, 61, p));
  EXPECT_EQ(p, 60.5);
}

TEST_F(In, ScanOpensEveryInputAndNamesTheStatus) {
  midi::initMidi();
  EXPECT_EQ(midi::in.label, "midi none");
  fp->ins = {"Keystation Mini 32 MIDI 1", "Pads"};
  midi::midiScan();
  // The label takes the first input's name in lower case, cut to 16 characters, which here leaves
  // a trailing space.
  EXPECT_EQ(midi::in.label, "midi keystation mini ");
  EXPECT_EQ(fp->openedIn, (std::vector<int>{0, 1}));
  EXPECT_EQ(midi::midiNames(), (V{"Keystation Mini 32 MIDI 1", "Pads"}));
  // An unchanged list leaves the open inputs alone; a change reopens them all.
  fp->openedIn = {7};
  // The 7 is a marker that two ports cannot produce, so it survives only if the scan opens
  // nothing.
  midi::midiScan();
  EXPECT_EQ(fp->openedIn, (std::vector<int>{7}));
  fp->ins = {"Pads"};
  midi::midiScan();
  EXPECT_EQ(fp->openedIn, (std::vector<int>{0}));
  EXPECT_EQ(midi::in.label, "midi pads");
}

TEST_F(In, WithoutPortsMidiStaysOff) {
  // The fake was handed over to midi as a unique_ptr, so fp must not be used after it is replaced.
  // No port layer reads "midi off", while a layer without inputs reads "midi none".
  midi::usePorts(nullptr);
  midi::initMidi();
  EXPECT_EQ(midi::in.label, "midi off");
}

TEST_F(In, TheInputThreadPostsChannelMessagesAndHandsClockOver) {
  fp->ins = {"k"};
  midi::initMidi();
  // Clock bytes are kept from the chosen port, so this must be set before the 0xF8 is fed.
  setting("clockIn", base::Value("k"));
  ASSERT_TRUE(fp->feed("k", {0x90, 60, 127}, 7000));
  ASSERT_TRUE(fp->feed("k", {0xF8}, clock));
  ASSERT_TRUE(fp->feed("k", {0xF0}));  // system common: dropped
  ASSERT_TRUE(fp->feed("k", {0x80, 60, 0}, 9000));
  {
    // The clock instant is there before any drain, since it bypasses the main-thread queue; the
    // lock guards the list shared with the input side.
    std::lock_guard<std::mutex> l(midi::cin.mu);
    EXPECT_EQ(midi::cin.times.size(), 1u);
  }
  EXPECT_TRUE(played().empty());
  base::drainMain();
  // Recording hears the notes when they arrived, not when the main thread came to them.
  EXPECT_EQ(played(), (V{"on 60 1", "rec mk/0/60 60 at 7000", "recoff mk/0/60 at 9000", "off 60"}));
  // Messages from an index the names do not cover come as port "".
  midi::midiIn(5, std::vector<uint8_t>{0x90, 62, 127}.data(), 3, 0);
  base::drainMain();
  // The two spaces in the text enclose the empty port name, and 144 is 0x90.
  EXPECT_EQ(log.front(), "surf  144");
}

TEST_F(In, AFloodingPeerIsBoundedAndCounted) {
  fp->ins = {"k"};
  midi::initMidi();
  // Nothing drains during the loop, so exactly the 500 messages beyond the limit are dropped. The
  // mask keeps the note number within 0 to 127.
  for (int i = 0; i < midi::InPendingMax + 500; i++) fp->feed("k", {0x90, uint8_t(i & 0x7F), 100});
  EXPECT_EQ(midi::in.pending.load(), midi::InPendingMax);
  EXPECT_EQ(midi::in.dropped.load(), 500);
  base::drainMain();
  EXPECT_EQ(midi::in.pending.load(), 0);
}

}  // namespace
