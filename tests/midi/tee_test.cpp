// The per-channel MIDI-out tee on the fake ports: pitch bends for pitches between keys, note
// lengths, channel changes, renders that send nothing, frozen channels, labels, menu and bad input.
#include <gtest/gtest.h>

#include "midi/fixture.h"

namespace {

using qvtest::MidiFix;
using V = std::vector<std::string>;

// A track whose instrument only logs its calls in played, wrapped by teeWrap. A call on x
// therefore shows up twice, in played and as MIDI bytes on the fake port, and the tests compare
// the two.
struct Tee : MidiFix {
  song::TrackP t;
  midi::moTeeP c;
  devices::InstP x;
  std::vector<std::string> played;

  void SetUp() override {
    MidiFix::SetUp();
    outputs({"synth", "box"});
    t = std::make_shared<song::Track>();
    auto inst = std::make_shared<devices::Inst>();
    // Only the whole part of the pitch is logged, so 60.5 appears as "trigger 60".
    inst->trigger = [this](double p, double, double, double) { played.push_back("trigger " + std::to_string(int(p))); };
    inst->noteOn = [this](double p, double) { played.push_back("on " + std::to_string(int(p))); };
    inst->noteOff = [this](double p) { played.push_back("off " + std::to_string(int(p))); };
    t->inst = inst;
    c = std::make_shared<midi::moTeeCfg>();
    c->ac = song::ac;
    c->port = "synth";
    // The wrap comes last, once the track has its instrument and the settings have their port and
    // audio context.
    x = midi::teeWrap(c, *t);
  }
  std::vector<std::pair<double, std::string>> wallsAfter(double secs) {
    auto q = queued();
    advance(secs);
    return q;
  }
};

TEST_F(Tee, APitchBetweenKeysIsCarriedByABendOnce) {
  x->trigger(60.5, 0.8, 1.0, 0.5);
  x->trigger(60.5, 0.8, 2.0, 0.5);
  auto q = queued();
  ASSERT_EQ(q.size(), 5u);
  // 60.5 is played as key 61 bent down by half a semitone. 00 30 is 48 * 128 = 6144, which is 2048
  // below the centre 8192, a quarter of the way down, so the bend range is two semitones. The
  // second note finds the bend already set and sends none.
  EXPECT_EQ(q[0].second, "e0 00 30");
  EXPECT_EQ(q[1].second, "90 3d 66");
  EXPECT_NEAR(q[1].first, 1000, 1e-3);
  EXPECT_EQ(q[2].second, "80 3d 00");
  EXPECT_NEAR(q[2].first, 1500, 1e-3);
  EXPECT_EQ(q[3].second, "90 3d 66");
  EXPECT_EQ(played, (V{"trigger 60", "trigger 60"})) << "the channel's own instrument plays too";
}

TEST_F(Tee, ShortAndLateNotes) {
  x->trigger(60, 1, 1.0, 0);
  auto q = queued();
  ASSERT_EQ(q.size(), 2u);
  // A length of 0 is stretched to 5 ms, so that the note-off stays apart from its note-on.
  EXPECT_NEAR(q[1].first - q[0].first, 5, 1e-3);
  midi::moDrop([](const midi::moEv&) { return false; });
  x->trigger(60, 1, -3.0, NAN);  // in the past: at the context's current time
  q = queued();
  ASSERT_EQ(q.size(), 2u);
  EXPECT_NEAR(q[0].first, 0, 1e-3);
}

TEST_F(Tee, LiveNotesGoAtOnce) {
  x->noteOn(61, 0.5);
  x->noteOff(61);
  advance(0.001);
  EXPECT_EQ(sent(), (V{"90 3d 40", "80 3d 00"}));
  EXPECT_EQ(played, (V{"on 61", "off 61"}));
}

TEST_F(Tee, AnotherChannelEndsTheOldChannelsNotesFirst) {
  x->noteOn(60, 1);
  advance(0.001);
  // Takes the first note-on out of the log, so the check below sees only what the channel change
  // causes.
  sent();
  auto o = base::newObj();
  o->Set("outCh", base::Value("3"));
  c->load(*o);
  x->noteOn(62, 1);
  advance(0.001);
  // The saved "3" counts from 1 and becomes channel nibble 2. The old channel gets its note-off
  // and controller 7B, all notes off, before the new note starts.
  EXPECT_EQ(sent(), (V{"80 3c 00", "b0 7b 00", "92 3e 7f"}));
  EXPECT_EQ(c->bend, 8192);
}

TEST_F(Tee, RendersSendNothingAndFrozenChannelsStillSend) {
  media::exporting = true;
  x->trigger(60, 1, 1.0, 0.1);
  media::exporting = false;
  ui::fixedNow = 10;
  x->trigger(60, 1, 1.0, 0.1);
  ui::fixedNow = -1;
  // A copy of the channel inside an offline render has its own context.
  c->ac = wa::NewOffline(2, 128, 48000);
  // Each of the three conditions is set alone and the earlier ones are put back first, so each
  // must silence the port by itself.
  x->trigger(60, 1, 1.0, 0.1);
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(played.size(), 3u) << "the instrument still plays";
  c->ac = song::ac;
  t->frozen = true;
  x = midi::teeWrap(c, *t);
  played.clear();
  x->trigger(60, 1, 1.0, 0.1);
  EXPECT_EQ(queued().size(), 2u);
  EXPECT_TRUE(played.empty());
}

TEST_F(Tee, NoInstrumentNoNotePath) {
  t->inst = nullptr;
  EXPECT_EQ(midi::teeWrap(c, *t), nullptr);
  EXPECT_FALSE(c->has);
  EXPECT_EQ(midi::teeWrap(nullptr, *t), nullptr);
}

TEST_F(Tee, SavedKeysAndBadValues) {
  c->ch = 4;
  auto o = c->obj();
  EXPECT_EQ(o->Str("outPort").first, "synth");
  EXPECT_EQ(o->Str("outCh").first, "5");
  // 0 and 17 lie outside 1 to 16, 1.5 is not whole, 3.0 is a number where a string is expected,
  // and the last is empty. Each leaves the channel as it was.
  for (auto bad : {base::Value("0"), base::Value("17"), base::Value("1.5"), base::Value(3.0), base::Value("")}) {
    auto b = base::newObj();
    b->Set("outCh", bad);
    c->load(*b);
    EXPECT_EQ(c->ch, 4);
  }
  auto p = base::newObj();
  p->Set("outPort", base::Value(7.0));
  c->load(*p);
  EXPECT_EQ(c->port, "synth");
}

TEST_F(Tee, LabelTooltipAndMenu) {
  EXPECT_EQ(midi::teeLabel(*c), "midi out ch 1");
  EXPECT_EQ(midi::teeTitle(*c),
            "midi out: also send the notes of this channel to a midi port, next to its own instrument. click to pick "
            "the port and channel. now synth, channel 1");
  auto rows = midi::teeItems(*c, midi::moPorts());
  // A heading, the row for no port, two ports, two rows between the lists and sixteen channels
  // make 22.
  ASSERT_EQ(rows.size(), 2u + 2 + 2 + 16);
  EXPECT_TRUE(rows[0].header);
  EXPECT_EQ(rows[0].label, "send notes to midi out");
  EXPECT_EQ(rows[1].right, "");
  EXPECT_EQ(rows[2].label, "synth");
  EXPECT_EQ(rows[2].right, "on");
  EXPECT_EQ(rows[3].act, "p1");
  EXPECT_TRUE(rows[4].sep);
  EXPECT_EQ(rows[6].label, "channel 1");
  EXPECT_EQ(rows[6].right, "on");
  // Actions count from 0, so c15 is channel 16, the last one; c16 and p9 below are out of range
  // and change nothing.
  midi::teePick(*c, midi::moPorts(), "c15");
  EXPECT_EQ(c->ch, 15);
  midi::teePick(*c, midi::moPorts(), "p1");
  EXPECT_EQ(c->port, "box");
  midi::teePick(*c, midi::moPorts(), "p9");
  midi::teePick(*c, midi::moPorts(), "c16");
  midi::teePick(*c, midi::moPorts(), "x");
  EXPECT_EQ(c->port, "box");
  EXPECT_EQ(c->ch, 15);
  c->port = "gone";
  rows = midi::teeItems(*c, midi::moPorts());
  // A chosen port that is missing keeps a disabled row after the real ports, so the setting stays
  // visible.
  EXPECT_EQ(rows[4].label, "gone (not connected)");
  EXPECT_TRUE(rows[4].disabled);
  rows = midi::teeItems(*c, {});
  EXPECT_EQ(rows[2].label, "no midi outputs found");
  midi::teePick(*c, {}, "-");
  EXPECT_EQ(c->port, "");
  EXPECT_EQ(midi::teeLabel(*c), "midi out");
}

}  // namespace
