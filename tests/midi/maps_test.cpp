// The mapping and surface helpers that need no window: port pairing, surface port scores, global
// ids, link loading from broken files, the strip helpers, display texts and the Launchpad's
// nearest colour against an independent Python search of its palette.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <unistd.h>

#include "ui/widgets.h"

#include "base/json.h"
#include "midi/launchpad.h"
#include "midi/maps.h"
#include "midi/surface.h"
#include "song/fixture.h"

namespace {

// Checks the mapping helpers mostly through tables of an input and its wanted result. The first
// tests need no song; those on the Ids fixture share the global song::tracks, which it resets
// before and after each test. The global-target test is one sequence in which later checks depend
// on the channel state left by earlier steps. The last test hands its colours to an external
// Python script through a temporary file and compares the answers in order.
TEST(PortPairing, KeysAndPairs) {
  struct Case {
    // The key is the name in lower case with punctuation turned into spaces and the direction
    // removed, so "MIDIIN2 (X)" and "MIDIOUT2 (X)" both become "midi2 x". The digit stays, which
    // keeps a device's second port apart from its first.
    std::string name, key;
  } keys[] = {
      {"Pad MIDI In", "pad midi"},
      {"Pad MIDI Out", "pad midi"},
      {"MIDIIN2 (X)", "midi2 x"},
      {"MIDIOUT2 (X)", "midi2 x"},
      {"Launchpad X:Launchpad X MIDI 1 20:0", "launchpad x launchpad x midi 1 20 0"},
      {"In", ""},
      {"", ""},
  };
  for (auto& c : keys) EXPECT_EQ(midi::portKey(c.name), c.key) << c.name;

  struct Pair {
    const char* what;
    std::string in;
    // The candidate outputs in the order they are tried, then the names that may not be chosen.
    std::vector<std::string> outs, ex;
    std::string want;
  } pairs[] = {
      {"the same name wins", "keys", {"Keys Out", "keys"}, {}, "keys"},
      {"the key pairs in and out", "Pad MIDI In", {"synth", "Pad MIDI Out"}, {}, "Pad MIDI Out"},
      {"first of equal keys", "Pad In", {"Pad Out", "pad"}, {}, "Pad Out"},
      {"an excluded exact name falls to the key", "pad", {"pad", "Pad Out"}, {"pad"}, "Pad Out"},
      {"the surface's output is never chosen", "Pad In", {"Pad Out"}, {"Pad Out"}, ""},
      {"an empty exclusion excludes nothing", "Pad In", {"Pad Out"}, {""}, "Pad Out"},
      {"no input, no port", "", {"x"}, {}, ""},
      {"a key of nothing pairs nothing", "in", {"out"}, {}, ""},
  };
  // An exact name beats an earlier output with an equal key: for "keys", "Keys Out" comes first in
  // the list but "keys" wins. Two empty keys do not count as equal, so "in" and "out" stay
  // unpaired.
  for (auto& p : pairs) EXPECT_EQ(midi::pairPort(p.in, p.outs, p.ex), p.want) << p.what;
}

TEST(SurfacePorts, ScoresAndPicks) {
  // surfKindOf gives null for an unknown id, as "none" shows, so these dereferences need all three
  // ids to exist.
  const midi::surfKind& lp = *midi::surfKindOf("launchpad");
  const midi::surfKind& mc = *midi::surfKindOf("mackie");
  const midi::surfKind& hui = *midi::surfKindOf("hui");
  EXPECT_EQ(midi::surfKindOf("none"), nullptr);
  struct Case {
    const midi::surfKind* k;
    std::string port;
    // The higher score wins, and a negative one rules the port out even when it is the sole
    // candidate.
    int score;
  } cases[] = {
      {&lp, "LPX MIDI", 2},
      {&lp, "MIDIIN2 (LPX MIDI)", 3},
      {&lp, "LPMiniMK3 DAW", -2},
      {&lp, "Launchpad X:Launchpad X MIDI 1", 2},
      {&lp, "Launchpad X:Launchpad X MIDI 2", 2},
      {&lp, "synth", 0},
      {&mc, "X-Touch Ext", -2},
      {&mc, "X-Touch", 1},
      {&mc, "mackie hui", -2},
      {&hui, "HUI port", 1},
  };
  for (auto& c : cases) EXPECT_EQ(midi::surfScore(*c.k, c.port), c.score) << c.k->id << " " << c.port;
  EXPECT_EQ(midi::surfPick(lp, "auto", {"LPX MIDI", "MIDIIN2 (LPX MIDI)"}), "MIDIIN2 (LPX MIDI)");
  EXPECT_EQ(midi::surfPick(lp, "", {"LPMiniMK3 DAW"}), "") << "a negative score is never picked";
  EXPECT_EQ(midi::surfPick(mc, "auto", {"X-Touch Ext", "X-Touch"}), "X-Touch");
  EXPECT_EQ(midi::surfPick(mc, "auto", {"mcu a", "mcu b"}), "mcu a") << "the first of equal scores";
  // A port chosen by name is used without regard to order: "auto" takes "mcu a" from the same
  // list.
  EXPECT_EQ(midi::surfPick(mc, "mcu b", {"mcu a", "mcu b"}), "mcu b");
  EXPECT_EQ(midi::surfPick(mc, "gone", {"mcu a"}), "") << "a picked port that is absent is no port";
  // ALSA names a USB device's two ports "... MIDI 1" and "... MIDI 2": the programmer port is
  // the second (the first is the DAW port on these models, named as such by its jack name).
  EXPECT_EQ(midi::surfPick(lp, "auto", {"Launchpad Mini MK3:Launchpad Mini MK3 LPMiniMK3 DAW", "Launchpad Mini MK3:Launchpad Mini MK3 LPMiniMK3 MIDI"}),
            "Launchpad Mini MK3:Launchpad Mini MK3 LPMiniMK3 MIDI");
}

TEST(SurfaceStrips, Helpers) {
  // The value is scaled to 14 bits and returned as low seven bits, then high seven. 0.5 becomes
  // 8192 = 64 * 128, hence {0, 64}; 1 becomes 16383, hence {127, 127}. Input above 1 is clamped
  // and NaN gives 0.
  EXPECT_EQ(midi::fader14(1), (std::pair<int, int>{127, 127}));
  EXPECT_EQ(midi::fader14(0.5), (std::pair<int, int>{0, 64}));
  EXPECT_EQ(midi::fader14(0), (std::pair<int, int>{0, 0}));
  EXPECT_EQ(midi::fader14(7), (std::pair<int, int>{127, 127}));
  EXPECT_EQ(midi::fader14(NAN), (std::pair<int, int>{0, 0}));
  struct M {
    double level;
    int want;
  } meters[] = {{1.0, 12}, {0.001, 0}, {0.0178, 5}, {0, 0}, {-1, 0}, {100, 12}, {NAN, 0}, {INFINITY, 12}};
  for (auto& m : meters) EXPECT_EQ(midi::meterOf(m.level), m.want) << m.level;
  EXPECT_EQ(midi::panText(0.5), "c");
  EXPECT_EQ(midi::panText(0), "l100");
  // The distance from the centre is shown in percent of one side: (0.675 - 0.5) * 200 = 35, to the
  // right.
  EXPECT_EQ(midi::panText(0.675), "r35");
  // The result has exactly the asked width, padded with spaces or cut.
  EXPECT_EQ(midi::lcdText("drums", 6), "drums ");
  EXPECT_EQ(midi::lcdText("longer name", 6), "longer");
  EXPECT_EQ(midi::lcdText("\xC3\xA9t\xC3\xA9", 6), "?t?   ") << "one ? per character, not per byte";
  // A three-byte and a four-byte character take one cell each, so "x" lands in the third and one
  // space fills the fourth.
  EXPECT_EQ(midi::lcdText("\xE2\x82\xAC\xF0\x9F\x8E\xB9x", 4), "??x ");
  EXPECT_EQ(midi::lcdText("l100", 4), "l100");
}

struct Ids : ::testing::Test {
  void SetUp() override {
    qvtest::resetSong();
    for (int i = 0; i < 3; i++) {
      auto t = std::make_shared<song::Track>();
      t->name = "ch" + std::to_string(i + 1);
      // All rows must exist before slot 4 is filled below.
      t->slots.resize(size_t(song::gridRows));
      song::tracks.push_back(t);
    }
    auto c = std::make_shared<song::Clip>();
    c->name = "riff";
    // Indexes count from 0 while shown names count from 1, so this clip answers to "clip:2:4" on
    // the channel named "ch3".
    song::tracks[2]->slots[4] = c;
  }
  void TearDown() override { qvtest::resetSong(); }
};

TEST_F(Ids, GlobalTargets) {
  struct Case {
    std::string id;
    bool ok;
    // An invalid id still gets a text to show. An index that is not a plain whole number reads as
    // 0, so "mute:x" means ch1 and "scene:1e9" means scene 1, but -1 stays negative and is
    // refused. "clip:2:5" is refused because that slot is empty.
    std::string name;
  } cases[] = {
      {"rec", true, "record"},
      {"play", true, "play"},
      {"stop", true, "stop"},
      {"stopall", true, "stop all clips"},
      {"scene:3", true, "scene 4"},
      {"scene:-1", false, "scene:-1"},
      {"scene:1e9", true, "scene 1"},
      {"scene:16", false, "scene:16"},
      {"clip:2:4", true, "ch3 riff"},
      {"clip:2:5", false, "ch3 clip 6"},
      {"clip:9:5", false, "clip 6"},
      {"clip:99999999999:5", false, "clip 6"},
      {"mute:x", true, "mute ch1"},
      {"solo:1", true, "solo ch2"},
      {"stoptrack:2", true, "stop ch3"},
      {"mute:3", false, "mute:3"},
      {"other", false, "other"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(midi::gOK(c.id), c.ok) << c.id;
    EXPECT_EQ(midi::gName(c.id), c.name) << c.id;
  }
  // The name and the first two numbers are kept; the extra "7" does not disturb them.
  auto p = midi::gParts("clip:2:5:7");
  EXPECT_EQ(p.name, "clip");
  EXPECT_EQ(p.a, 2);
  EXPECT_EQ(p.b, 5);
  // Mute of a soloed channel mutes it and clears its solo; solo clears mute the same way.
  song::tracks[1]->solo = true;
  midi::gRun("mute:1");
  EXPECT_TRUE(song::tracks[1]->mute);
  EXPECT_FALSE(song::tracks[1]->solo);
  midi::gRun("solo:1");
  EXPECT_TRUE(song::tracks[1]->solo);
  EXPECT_FALSE(song::tracks[1]->mute);
  // States are 127 for on, 64 for waiting and 0 for off; an id without a state gives nullopt,
  // which differs from off.
  EXPECT_EQ(midi::gState("solo:1"), 127);
  EXPECT_EQ(midi::gState("mute:1"), 0);
  EXPECT_EQ(midi::gState("stop"), 127);
  EXPECT_EQ(midi::gState("nothing"), std::nullopt);
  // Slot states: a queued slot that also plays reports queued.
  song::tracks[2]->launched = song::Launched{4};
  // Slot state 2 means playing, 3 queued to start and 4 playing with a stop queued. An empty slot
  // reads 0.
  EXPECT_EQ(midi::slotState(2, 4), 2);
  EXPECT_EQ(midi::gState("clip:2:4"), 127);
  EXPECT_EQ(midi::gState("scene:4"), 127);
  song::tracks[2]->queued = 4;
  EXPECT_EQ(midi::slotState(2, 4), 3);
  EXPECT_EQ(midi::gState("scene:4"), 64);
  // In queued, -2 stands for a waiting stop and -1 for nothing waiting; values from 0 up name a
  // slot.
  song::tracks[2]->queued = -2;
  EXPECT_EQ(midi::slotState(2, 4), 4);
  EXPECT_EQ(midi::gState("stoptrack:2"), 64);
  EXPECT_EQ(midi::slotState(2, 3), 0);
  // A channel or row outside the song reads as empty, so callers can pass any index.
  EXPECT_EQ(midi::slotState(7, 0), 0);
  EXPECT_EQ(midi::slotState(2, -1), 0);
  EXPECT_EQ(midi::slotState(2, 999), 0);
  // Channel stop while stopped is at once.
  song::tracks[2]->queued = -1;
  // Running a clip's id toggles: slot 4 is the launched one, so the channel stops.
  midi::gRun("clip:2:4");
  EXPECT_FALSE(song::tracks[2]->launched) << "the playing slot's id stops its channel";
  EXPECT_TRUE(song::tracks[2]->stopped);
}

TEST_F(Ids, BrokenLinkListsLoadNothingBad) {
  // Every entry below is dropped; the last two are kept. No entry may crash or convert a huge or
  // NaN number (the sanitizer would stop the test).
  const char* text = R"([
    5, "x", null, [1],
    {"cc": 1e300, "g": "play"}, {"cc": -0.5, "g": "play"}, {"cc": "3", "g": "play", "ti": 0},
    {"cc": 7, "ti": 1e300, "dev": 0, "path": "0"}, {"cc": 7, "ti": -0.5, "dev": 0, "path": "0"},
    {"cc": 7, "ti": 0, "dev": 1e300, "path": "0"}, {"cc": 7, "ti": 0, "dev": 0.5, "path": "0"},
    {"cc": 7, "ti": "0", "dev": "0", "path": "0/-1/x"},
    {"cc": 200, "g": "stop"},
    {"cc": 7, "ch": 18, "g": "play", "note": 1},
    {"cc": 9, "ch": 1e300, "g": "clip:99999999999:5", "note": true, "hold": "yes", "x": 1e308, "lo": 0.25}
  ])";
  auto [v, ok] = base::parseJSON(text);
  // Numbers such as 1e300 are valid JSON, so the text parses and the bad values reach bindsLoad,
  // which has to sort them out.
  ASSERT_TRUE(ok);
  auto got = midi::bindsLoad(*v.list());
  // Three entries survive, in list order: the one whose cc is text, the one on channel 18 and the
  // one with the huge channel.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0]->cc, 0) << "a text controller number reads as 0";
  EXPECT_EQ(got[1]->ch, 2) << "channel 18 loads as 2";
  EXPECT_FALSE(got[1]->note) << "the number 1 is not true";
  EXPECT_EQ(got[2]->g, "clip:99999999999:5");
  EXPECT_TRUE(got[2]->note);
  EXPECT_FALSE(got[2]->hold);
  // A channel too large for an integer falls back to 0 and does not cost the entry.
  EXPECT_EQ(got[2]->ch, 0);
  EXPECT_EQ(got[2]->lo, 0.25);
  // Loading does not check that the target exists, so a loaded link has to pass bindOK before it
  // counts as usable.
  EXPECT_FALSE(midi::bindOK(*got[2])) << "a clip of no channel is no valid target";
  // A huge list loads in one pass.
  auto big = base::newList();
  // None of the numbers is an object, so each is skipped.
  for (int i = 0; i < 1000000; i++) big->push_back(base::Value(double(i)));
  EXPECT_TRUE(midi::bindsLoad(*big).empty());
}

TEST(MapText, TintAndLabels) {
  // Each pair of hex digits becomes a decimal (0x10 is 16), in either letter case, and the opacity
  // is printed with three decimals.
  EXPECT_EQ(midi::tint("#102030", 0.5), "rgba(16,32,48,0.500)");
  EXPECT_EQ(midi::tint("#FFffFF", 0.07), "rgba(255,255,255,0.070)");
  midi::midiBind b;
  b.cc = 7;
  EXPECT_EQ(midi::mapLabel(b), "cc 7");
  // The cc field also carries the note number when note is set. A key text outranks both, as the
  // last check shows with note still set.
  b.note = true;
  b.cc = 60;
  EXPECT_EQ(midi::mapLabel(b), "note " + ui::noteName(60));
  b.key = "shift a";
  EXPECT_EQ(midi::mapLabel(b), "shift a");
}

TEST(Launchpad, PaletteCasesAndModels) {
  struct Case {
    int r, g, b, want;
  } cases[] = {{255, 0, 0, 5}, {0, 255, 0, 21}, {127, 127, 127, 2}, {0, 0, 0, 0}, {255, 255, 255, 3}};
  for (auto& c : cases) EXPECT_EQ(midi::lpNearest(c.r, c.g, c.b), c.want) << c.r << "," << c.g << "," << c.b;
  // The flag is true for the Pro and false for the other models listed; a short port name and a
  // long one give the same pair for the same model.
  EXPECT_EQ(midi::lpModel("Launchpad Pro MK3 MIDI 2"), (std::pair<uint8_t, bool>{0x0E, true}));
  EXPECT_EQ(midi::lpModel("LPX MIDI"), (std::pair<uint8_t, bool>{0x0C, false}));
  EXPECT_EQ(midi::lpModel("Launchpad X:Launchpad X MIDI 2"), (std::pair<uint8_t, bool>{0x0C, false}));
  EXPECT_EQ(midi::lpModel("LPMiniMK3 MIDI"), (std::pair<uint8_t, bool>{0x0D, false}));
}

// The nearest colour of 4096 random colours equals a search written separately in Python from the
// palette table as the device documents it.
TEST(Launchpad, NearestMatchesAnIndependentSearch) {
  // The fixed seed repeats the same colours on each run, so a mismatch can be reproduced.
  std::mt19937 rng(58);
  std::uniform_int_distribution<int> d(0, 255);
  std::ostringstream in;
  std::vector<std::array<int, 3>> cols;
  for (int i = 0; i < 4096; i++) {
    std::array<int, 3> c = {d(rng), d(rng), d(rng)};
    if (i % 16 == 0) c[1] = c[2] = c[0];  // greys take the first four entries too
    // One colour in sixteen is close to black, with each part at most 13, a corner that uniform
    // picks would rarely reach.
    if (i % 16 == 1) c = {d(rng) % 14, d(rng) % 14, d(rng) % 14};
    cols.push_back(c);
    in << c[0] << " " << c[1] << " " << c[2] << "\n";
  }
  // mkstemp overwrites the X's with the real name, so the path must be a writable array.
  char path[] = "/tmp/qv_lp_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::string s = in.str();
  ASSERT_EQ(write(fd, s.data(), s.size()), ssize_t(s.size()));
  // The file is written and closed before the script starts, so the script sees all of it.
  close(fd);
  std::string cmd = std::string("python3 ") + QV_LP_ORACLE + " < " + path;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  std::vector<int> want;
  int k = 0;
  while (std::fscanf(p, "%d", &k) == 1) want.push_back(k);
  pclose(p);
  // The file can go only now, since pclose has waited for the script that reads it.
  unlink(path);
  // A script that fails or stops early prints too few numbers, and this ends the test before the
  // loop reads past the end of want.
  ASSERT_EQ(want.size(), cols.size());
  // The counter rises on each mismatch, but only the first five are printed, so a broken search
  // does not flood the output.
  int bad = 0;
  for (size_t i = 0; i < cols.size(); i++)
    if (midi::lpNearest(cols[i][0], cols[i][1], cols[i][2]) != want[i] && bad++ < 5)
      ADD_FAILURE() << cols[i][0] << "," << cols[i][1] << "," << cols[i][2] << " gives "
                    << midi::lpNearest(cols[i][0], cols[i][1], cols[i][2]) << ", the search " << want[i];
  EXPECT_EQ(bad, 0);
}

}  // namespace
