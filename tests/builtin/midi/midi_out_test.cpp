// The MIDI-out instrument "ru-1" on the fake ports: notes, bends, expression, controllers, program,
// channel and port changes, the re-send, panic, randomize, saved settings and bad ones, and the
// panel's menu, texts, key strip and value controls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>

#include "base/random.h"
#include "builtin/midi/midi_out.h"
#include "midi/fixture.h"
#include "ui/widgets.h"

namespace {

using qvtest::MidiFix;
using V = std::vector<std::string>;

// Each test gets a fresh instrument on two fake outputs, with no port chosen yet. Tests act
// through the public handle `in` or directly on the state `d`, then compare the bytes the fake
// ports received.
struct Ru1 : MidiFix {
  devices::Host h;
  devices::InstP in;
  midiout::xm1P d;

  void SetUp() override {
    MidiFix::SetUp();
    outputs({"synth", "box"});
    h = {};
    h.ac = song::ac;
    h.scale = [] { return 1.0; };
    h.name = "keys";
    in = midiout::xm1Create(h);
    d = midiout::xm1Of(*in);
    ASSERT_TRUE(d);
  }
  void TearDown() override {
    // gtest runs this even when the assertion in SetUp failed, hence the null checks. The timers
    // go first, so none can fire into a disposed instrument.
    for (auto id : h.timers) ui::clearInterval(id);
    if (in && in->dispose) in->dispose();
    in.reset();
    d.reset();
    MidiFix::TearDown();
  }
  // Sets the port through the saved-settings path. Keys missing from the object keep their values,
  // so tests can set the port and the channel in separate calls.
  void port(const std::string& p) {
    auto o = base::newObj();
    o->Set("port", base::Value(p));
    in->setParams(*o);
  }
  // Moves the fake clock on so that due messages go out, then returns them.
  V flush() {
    advance(5);
    return sent();
  }
};

TEST_F(Ru1, ScheduledNotesCarryTheirFractionByBend) {
  port("synth");
  auto o = base::newObj();
  o->Set("ch", base::Value(3.0));
  in->setParams(*o);
  // Time and length are in seconds, the queue in milliseconds: a start at 1.0 lasting 0.5 gives a
  // note-on at 1000 and a note-off at 1500. Saved channel 3 is 2 on the wire, so the status bytes
  // end in 2.
  in->trigger(60.25, 1, 1.0, 0.5);
  auto q = queued();
  ASSERT_EQ(q.size(), 3u);
  EXPECT_EQ(q[0].second, "e2 00 48");  // a quarter semitone on a 2-semitone range: 8192 + 1024
  EXPECT_NEAR(q[0].first, 1000, 1e-3);
  EXPECT_EQ(q[1].second, "92 3c 7f");
  EXPECT_EQ(q[2].second, "82 3c 00");
  EXPECT_NEAR(q[2].first, 1500, 1e-3);
  in->trigger(60.25, 1, 2.0, 0);  // the same bend is not sent again; 5 ms at least
  q = queued();
  // The queue still holds the first three messages, so the second note added just its on and off.
  ASSERT_EQ(q.size(), 5u);
  EXPECT_NEAR(q[4].first - q[3].first, 5, 1e-3);
  ASSERT_EQ(d->log.size(), 2u);
  EXPECT_EQ(d->lastNote, ui::noteName(60.25) + " 127");
}

TEST_F(Ru1, LiveNotesAndTheirLog) {
  port("synth");
  // Velocity 0.5 becomes 63.5 of 127 and rounds to 64, hex 40.
  in->noteOn(64, 0.5);
  in->noteOff(64);
  EXPECT_EQ(flush(), (V{"e0 00 40", "90 40 40", "80 40 00"})) << "a new port is centred first";
  ASSERT_EQ(d->log.size(), 1u);
  EXPECT_FALSE(d->log[0].open);
  // The clock does not move between on and off, yet the note is logged with a length of 0.02, not
  // zero.
  EXPECT_EQ(d->log[0].d, 0.02);
  // With the live note above, 301 notes have been logged, more than the 256 the log keeps.
  for (int i = 0; i < 300; i++) in->trigger(60, 1, 1.0 + i, 0.1);
  EXPECT_EQ(d->log.size(), 256u);
}

TEST_F(Ru1, Expression) {
  port("synth");
  struct Case {
    devices::exprMsg m;
    V want;
  } cases[] = {
      {{0, 0, 0, 0, 1.0}, {"e0 00 60"}},  // one semitone up on 2
      {{0, 0, 0, 0, 1.0}, {}},            // unchanged
      {{1, 74, 0, 0.5}, {"b0 4a 40"}},
      {{1, 200, 0, 0.5}, {}},
      {{2, 0, 0, 2.0}, {"d0 7f"}},
      {{3, 0, 61.4, 0.25}, {"a0 3d 20"}},
      {{9, 0, 0, 1}, {}},
  };
  // The cases share one instrument and their order matters: the second is silent because the first
  // already sent that bend. Controller 200 and kind 9 send nothing, pressure 2.0 is clamped to
  // 127, and note 61.4 is rounded to 61, hex 3d.
  for (auto& c : cases) {
    in->expr(c.m);
    EXPECT_EQ(flush(), c.want) << c.m.kind;
  }
}

TEST_F(Ru1, ControllersProgramChannelAndTheResend) {
  port("synth");
  d->ps[1].V = 0.5;
  d->moved(1);
  d->moved(1);  // unchanged: sent once
  d->setProg(4);
  d->setProg(4);
  // No centring bend is expected here, as no note has been played yet.
  EXPECT_EQ(flush(), (V{"b0 07 40", "c0 04"}));
  in->noteOn(60, 1);
  flush();
  // The note is still sounding, so its note-off and controller 123 (all notes off) must go to the
  // old channel. The new channel then gets the program, the one controller in use and a centred
  // bend.
  d->setCh(2);
  d->tick();
  EXPECT_EQ(flush(), (V{"80 3c 00", "b0 7b 00", "c2 04", "b2 07 40", "e2 00 40"}));
}

TEST_F(Ru1, APortPluggedInLaterGetsTheState) {
  auto o = base::newObj();
  o->Set("volume", base::Value(0.25));
  // Saved programs count from 1, with 0 for none, so 10 goes out as 09.
  o->Set("prog", base::Value(10.0));
  o->Set("port", base::Value("later"));
  in->setParams(*o);
  EXPECT_FALSE(d->connected);
  d->tick();
  EXPECT_TRUE(flush().empty());
  fp->outs.push_back("later");
  midi::moScan();
  d->tick();
  EXPECT_TRUE(d->connected);
  EXPECT_EQ(flush(), (V{"c0 09", "b0 07 20", "e0 00 40"}));
  // The state is sent once per connection, so a further tick stays silent.
  d->tick();
  EXPECT_TRUE(flush().empty());
}

TEST_F(Ru1, PanicSilencesTheChannelAndEndsTheLog) {
  port("synth");
  in->noteOn(60, 1);
  in->trigger(62, 1, 50.0, 1);
  // Lets the first note go out and drops its messages, so that the flush below shows just what
  // panic sent.
  advance(0.001);
  sent();
  const uint64_t e = midi::moEpoch();
  in->panic();
  EXPECT_EQ(midi::moEpoch(), e + 1);
  EXPECT_EQ(flush(), (V{"80 3c 00", "b0 7b 00", "e0 00 40"}));
  ASSERT_EQ(d->log.size(), 1u) << "the future note is gone";
  EXPECT_FALSE(d->log[0].open);
}

TEST_F(Ru1, NothingIsSentDuringAnExportButTheStateMoves) {
  port("synth");
  media::exporting = true;
  d->setProg(7);
  in->trigger(60, 1, 1, 1);
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(d->prog, 7);
  // The note is logged although nothing was queued for the port.
  EXPECT_EQ(d->log.size(), 1u);
  // The tick during the export uses up the request. The flag is cleared before the second tick, so
  // the silence there comes from the spent request and not from the export.
  d->resend = true;
  d->tick();
  media::exporting = false;
  d->tick();
  EXPECT_TRUE(flush().empty()) << "a re-send due during an export is not repeated";
}

TEST_F(Ru1, SavedSettingsInOrderAndDefaults) {
  port("synth");
  auto p = in->getParams();
  V keys;
  for (auto& kv : p->kv) keys.push_back(kv.K);
  EXPECT_EQ(keys, (V{"mod", "volume", "pan", "expr", "cutoff", "reso", "attack", "release", "port", "ch", "prog", "bend", "act"}));
  // Controller defaults are whole MIDI values divided by 127: 100/127 is 0.787…, 64/127 is 0.503….
  // Channel 1 is `ch` 0 inside, and program 0 is `prog` -1, none.
  EXPECT_EQ(base::toJSON(base::Value(p)),
            R"({"mod":0,"volume":0.7874015748031497,"pan":0.5039370078740157,"expr":1,"cutoff":0.5039370078740157,)"
            R"("reso":0.5039370078740157,"attack":0.5039370078740157,"release":0.5039370078740157,"port":"synth",)"
            R"("ch":1,"prog":0,"bend":2,"act":[false,false,false,false,false,false,false,false]})");
  // An outside reader sees the same keys in the same order.
  {
    const std::string path = ::testing::TempDir() + "ru1_params.json";
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_TRUE(f);
    const std::string text = base::toJSON(base::Value(p));
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    // The pairs hook hands back the keys as they stand in the text, so the order is checked on the
    // written JSON itself and not on a map built from it.
    const std::string cmd = "/usr/bin/python3 -c \"import json,sys; "
                            "print(' '.join(k for k, _ in json.load(open(sys.argv[1]), object_pairs_hook=list)))\" " +
                            path;
    std::string got;
    if (std::FILE* pp = popen(cmd.c_str(), "r")) {
      char b[512];
      while (std::fgets(b, sizeof b, pp)) got += b;
      pclose(pp);
    }
    EXPECT_EQ(got, "mod volume pan expr cutoff reso attack release port ch prog bend act\n");
    std::remove(path.c_str());
  }
  auto def = in->defaults();
  // Port and channel are left out, so applying the defaults does not move the instrument to
  // another output.
  EXPECT_FALSE(def->Has("port"));
  EXPECT_FALSE(def->Has("ch"));
  EXPECT_EQ(def->Num("bend").first, 2);
  EXPECT_EQ(in->vals()->kv.size(), 8u);
}

// Numbers out of range are clamped: channel 1e300 ends at 15, program 1e9 at 127. A value of the
// wrong type is ignored, a bend range of 5 leaves the default 2, and 12.7 is cut to 12. In `act`,
// an object does not count as true.
TEST_F(Ru1, BadSavedValues) {
  struct Case {
    const char* json;
    int ch, prog, range;
    bool act0;
  } cases[] = {
      {R"({"ch":1e300})", 15, -1, 2, false},
      {R"({"ch":-5})", 0, -1, 2, false},
      {R"({"ch":"3"})", 0, -1, 2, false},
      {R"({"prog":1e9})", 0, 127, 2, false},
      {R"({"prog":-1e300})", 0, -1, 2, false},
      {R"({"bend":5})", 0, -1, 2, false},
      {R"({"bend":12.7})", 0, -1, 12, false},
      {R"({"act":[{},{"a":1},true]})", 0, -1, 2, false},
      {R"({"act":[true]})", 0, -1, 2, true},
      {R"({"mod":"x","volume":null})", 0, -1, 2, false},
  };
  for (auto& c : cases) {
    // Each case needs untouched defaults, so the fixture is rebuilt by hand around it.
    SetUp();
    auto [v, ok] = base::parseJSON(c.json);
    ASSERT_TRUE(ok && v.obj()) << c.json;
    in->setParams(*v.obj());
    EXPECT_EQ(d->ch, c.ch) << c.json;
    EXPECT_EQ(d->prog, c.prog) << c.json;
    EXPECT_EQ(d->range, c.range) << c.json;
    EXPECT_EQ(d->act[0], c.act0) << c.json;
    TearDown();
  }
  // The loop ended with a teardown, so the last check needs a new instrument, which gtest's own
  // TearDown then disposes.
  SetUp();
  auto o = base::newObj();
  o->Set("port", base::Value(std::string(10240, 'p')));
  in->setParams(*o);
  // The name is stored whole, and just the label is cut, to 23 characters and a dot.
  EXPECT_EQ(d->port.size(), 10240u);
  EXPECT_EQ(midiout::portLabel(*d), std::string(23, 'p') + ".");
}

TEST_F(Ru1, OneControllerKeyMovesActivatesAndSendsIt) {
  port("synth");
  auto o = base::newObj();
  o->Set("cutoff", base::Value(1.0));
  in->setParams(*o);
  // Index 4 is cutoff, sent as controller 74, hex 4a. The controllers not named stay inactive and
  // unsent.
  EXPECT_TRUE(d->act[4]);
  EXPECT_FALSE(d->act[0]);
  EXPECT_EQ(flush(), (V{"b0 4a 7f"}));
}

TEST_F(Ru1, RandomizeDrawsAProgramAndEveryController) {
  port("synth");
  base::rndSeed(42);
  // An empty object must not draw from the generator, or the sequence below would be shifted.
  in->setParams(*base::newObj());
  d->randomize();
  // The same draws from the same generator: a program, eight values, then volume, pan and expr.
  std::mt19937_64 g(42);
  // The top 53 bits scaled by 2^-53 give a double from 0 up to but not including 1.
  auto u = [&] { return double(g() >> 11) * 0x1.0p-53; };
  int prog = int(u() * 128);
  std::array<double, 8> want{};
  // All eight are drawn before three are replaced, so a press takes 1 + 8 + 3 = 12 draws. Skipping
  // the replaced ones would shift the later numbers.
  for (auto& x : want) x = u();
  // Volume falls in 0.5 to 0.9, pan in 0.3 to 0.7 and expression in 0.6 to 1.
  want[1] = 0.5 + 0.4 * u();
  want[2] = 0.3 + 0.4 * u();
  want[3] = 0.6 + 0.4 * u();
  EXPECT_EQ(d->prog, prog);
  for (size_t i = 0; i < 8; i++) {
    EXPECT_EQ(d->ps[i].V, want[i]) << i;
    EXPECT_TRUE(d->act[i]);
  }
  auto s = flush();
  // Eight controllers and, last, the program.
  ASSERT_EQ(s.size(), 9u);
  EXPECT_EQ(s.back().substr(0, 2), "c0");
}

// Randomize pressed again and again after seeding the process's generator, against a Python model
// that draws the same numbers from its own copy of the generator: every press's messages, byte for
// byte, a controller or the program only when its value changed.
TEST_F(Ru1, SeededRandomizeMatchesAPythonModel) {
  // The last two seeds have the top bit set, so they must pass through the text file as unsigned
  // 64-bit numbers.
  struct Case {
    uint64_t seed;
    int presses;
  } cases[] = {{0, 30}, {1, 30}, {42, 30}, {5489, 30}, {0x8000000000003039ull, 30}, {~0ull, 30}};
  std::string input;
  for (auto& c : cases) input += std::to_string(c.seed) + " " + std::to_string(c.presses) + "\n";
  const std::string file = ::testing::TempDir() + "ru1_seeds.txt";
  {
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs(input.c_str(), f);
    std::fclose(f);
  }
  std::vector<V> model;
  if (FILE* f = popen(("/usr/bin/python3 " QV_RANDOMIZE_MODEL " < " + file).c_str(), "r")) {
    V press;
    char buf[64];
    while (std::fgets(buf, sizeof buf, f)) {
      std::string l = buf;
      while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
      // A blank line ends a press, so a press that changed nothing would come back as an empty
      // list, not vanish.
      if (l.empty()) {
        model.push_back(press);
        press.clear();
      } else {
        press.push_back(l);
      }
    }
    ASSERT_EQ(pclose(f), 0);
  }
  size_t at = 0;
  // Six seeds of 30 presses. Stopping here on a short model keeps `model[at]` below within bounds,
  // also when the script could not be started.
  ASSERT_EQ(model.size(), size_t(6 * 30));
  for (auto& c : cases) {
    // A fresh device on its port, every controller unsent.
    for (auto id : h.timers) ui::clearInterval(id);
    if (in && in->dispose) in->dispose();
    h = {};
    h.ac = song::ac;
    h.scale = [] { return 1.0; };
    h.name = "keys";
    in = midiout::xm1Create(h);
    d = midiout::xm1Of(*in);
    ASSERT_TRUE(d);
    port("synth");
    flush();
    // Seeded after the setup and the flush, so the first press starts at the generator's first
    // number. Later presses depend on the values left by earlier ones, since unchanged values are
    // not sent.
    base::rndSeed(c.seed);
    for (int i = 0; i < c.presses; i++, at++) {
      d->randomize();
      EXPECT_EQ(flush(), model[at]) << "seed " << c.seed << " press " << i;
    }
  }
}

TEST(Ru1Panel, PortMenu) {
  auto rows = midiout::portItems("midi out port", "", {});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_TRUE(rows[0].header);
  EXPECT_EQ(rows[1].label, "none");
  EXPECT_EQ(rows[1].right, "on");
  EXPECT_EQ(rows[2].label, "no midi outputs found");
  EXPECT_TRUE(rows[2].disabled);
  std::string long30(30, 'Q');
  rows = midiout::portItems("midi out port", long30, {"Synth"});
  // Header, none, the one output, a separator, and the chosen port that is not in the list. Labels
  // are lower-cased, and `act` holds the index in the list of outputs.
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[2].label, "synth");
  EXPECT_EQ(rows[2].act, "0");
  EXPECT_TRUE(rows[3].sep);
  EXPECT_EQ(rows[4].label, std::string(23, 'q') + ". (not connected)");
  rows = midiout::portItems("midi out port", long30, {long30});
  EXPECT_EQ(rows[2].label, std::string(30, 'q')) << "whole in the menu, which cuts only above 32";
  EXPECT_EQ(rows[2].right, "on");
}

TEST(Ru1Panel, TileTextsAndKeyHits) {
  // Pan is shown relative to 64: 0 is 64 to the left, 127 is 63 to the right. An inactive
  // controller reads "off" whatever its value.
  EXPECT_EQ(midiout::tileText(2, 64.0 / 127, true), "c");
  EXPECT_EQ(midiout::tileText(2, 0, true), "l64");
  EXPECT_EQ(midiout::tileText(2, 1, true), "r63");
  EXPECT_EQ(midiout::tileText(1, 0.5, true), "64");
  EXPECT_EQ(midiout::tileText(1, 0.5, false), "off");
  // The 128 keys include 75 white ones, so a strip 750 wide gives each 10. A y of 50 lies below
  // the black keys, a y of 10 among them.
  const double w = 750, h = 60, u = 10;
  EXPECT_EQ(midiout::keyAt(0.5 * u, 50, w, h), 0);
  EXPECT_EQ(midiout::keyAt(1 * u, 10, w, h), 1);          // c#-1 over the edge of c and d
  EXPECT_EQ(midiout::keyAt(3 * u, 10, w, h), 5);          // between e and f no black key: f
  EXPECT_EQ(midiout::keyAt(2.5 * u, 10, w, h), 4);        // upper part between d# and (none): e
  EXPECT_EQ(midiout::keyAt(74.5 * u, 50, w, h), 127);
  EXPECT_EQ(midiout::keyAt(-1, 10, w, h), -1);
  EXPECT_EQ(midiout::keyAt(751, 10, w, h), -1);
}

TEST(Ru1Panel, CutoffCurve) {
  // At the cutoff itself the gain is Q² in dB (10 log10 Q²), clamped at 18.
  double fc = 30 * std::pow(500.0, 0.5);
  // The display axis is logarithmic, from 20 Hz at 0 to 20 kHz at 1. Cutoff 0.5 is 30 · √500,
  // about 671 Hz.
  double x = std::log(fc / 20) / std::log(1000.0);
  EXPECT_NEAR(midiout::filterGain(0.5, 0, x), 10 * std::log10(0.25), 1e-9);
  EXPECT_NEAR(midiout::filterGain(0.5, 1, x), 18, 1e-9);
  EXPECT_NEAR(midiout::filterGain(0.5, 0.5, 0), -10 * std::log10(std::pow(1 - std::pow(20 / fc, 2), 2) + std::pow(20 / fc / 4.5, 2)), 1e-9);
  // Cutoff 0 is 30 Hz, and at 20 kHz the curve would be near -113 dB, so the floor of -30 applies.
  EXPECT_EQ(midiout::filterGain(0, 0, 1), -30);
}

TEST_F(Ru1, DisplaySpanAndValueControls) {
  auto [lo, hi] = midiout::pitchSpan(*d, 0);
  // With an empty log the span is 48 to 72, and notes outside it widen it.
  EXPECT_EQ(lo, 48);
  EXPECT_EQ(hi, 72);
  in->trigger(30, 1, 0, 0.1);
  in->trigger(90, 1, 0, 0.1);
  std::tie(lo, hi) = midiout::pitchSpan(*d, 0);
  EXPECT_EQ(lo, 30);
  EXPECT_EQ(hi, 90);
  // The bar's value controls, through their tags as the kit's drag, wheel and double click use them.
  std::map<std::string, const ui::ctlTag*> tags;
  // Controls are found by the first four letters of their title.
  for (auto& wd : in->bar->items)
    if (const ui::ctlTag* t = ui::tagOf(wd->el())) tags[wd->el().Title.substr(0, 4)] = t;
  // Looking up a missing key in the map would yield a null tag, so the three are checked before
  // use.
  ASSERT_TRUE(tags.count("prog") && tags.count("chan") && tags.count("bend"));
  // Controls take a position from 0 to 1. For the program, the bottom end means none, -1.
  tags["prog"]->set(1);
  EXPECT_EQ(d->prog, 127);
  tags["prog"]->set(0);
  EXPECT_EQ(d->prog, -1);
  tags["bend"]->set(1);
  EXPECT_EQ(d->range, 48);
  tags["bend"]->set(1.0 / 7);
  EXPECT_EQ(d->range, 2);
  tags["chan"]->set(1);
  EXPECT_EQ(d->ch, 15);
  EXPECT_FALSE(in->bar->rnd == nullptr) << "the randomize button is the frame's";
}

}  // namespace
