// Every built-in kind lets the page rest: a channel of its own holding the kind (an effect or a
// note device behind the wavetable synth), selected so that its panel shows, the song stopped and
// nothing touched. Soon after the last touch the painter turns calm and paints at most a few
// frames a second. A panel that moves on its own clock while its device is silent keeps the page
// painting at the full frame rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "boot.h"
#include "rest_frames.h"
#include "chan/chan.h"
#include "devices/devices.h"
#include "devices/keys.h"
#include "record/auto.h"
#include "shell/hooks.h"
#include "shell/painter.h"
#include "shell/wire.h"
#include "song/channels.h"
#include "song/song.h"
#include "song/transport.h"

namespace {

// The kinds are dealt out over this many groups, each a test of its own (and ctest's shards run
// them side by side): every kind in one would outlast a test's time under the sanitizers.
constexpr int Groups = 8;

struct RestKinds : ::testing::TestWithParam<int> {
  shell::game g;
  plat::headless::Input in;
  void boot() {
    // The painter starts as a started program's does: marks kept under the last boot's panels'
    // addresses could pass to new ones, and its hush and caches were that boot's.
    shell::paint = {};
    ASSERT_EQ(bootHeadless(), "");
    passSplash(g, in, false);
  }
  void halt() {
    if (song::isPlaying) song::stop();
    song::releaseClaim();
    plat::headless::stop();
    ui::fixedNow = -1;
  }
  void TearDown() override { halt(); }
  int restFrames(int n, bool& calm) { return ::restFrames(g, in, n, calm); }
  // n frames as restFrames, the context running (as the boot leaves it suspended) and the output
  // pulling each frame's 16 ms of sound before it, as the output thread would: the audio clock
  // moves on while the context runs and stands while it is suspended.
  int heardFrames(int n, bool& calm) {
    std::vector<float> out(2 * size_t(song::ac->SampleRate * 0.016));
    int painted = 0;
    calm = true;
    for (int i = 0; i < n; i++) {
      song::ac->Render(out.data(), out.size());
      bool c = false;
      painted += restFrames(1, c);
      calm = calm && c;
    }
    return painted;
  }
  // A channel of its own holding the kind (an effect behind the wavetable synth), selected so that
  // its panel shows.
  song::Track& shown(const std::string& code, bool instrument) {
    const int i = int(song::tracks.size());
    song::addChannel(i, false);
    song::Track& t = *song::tracks[size_t(i)];
    t.name = code;
    if (instrument) {
      chan::pickSource(t, code);
    } else {
      chan::pickSource(t, "xz-2");
      chan::fxAdd(t, code, false);
    }
    song::selectTrack(i);
    shell::wake();
    return t;
  }
  static devices::InstP instOf(song::Track& t, const std::string& code) {
    for (const auto& d : song::devsOf(t))
      if (d && d->code == code) return d->inst;
    return nullptr;
  }
  // Eight seconds for the start to settle, then six in which the page must stay calm.
  void expectRests() {
    bool calm = false;
    restFrames(500, calm);
    auto was = restChanges();
    int painted = restFrames(375, calm);
    EXPECT_TRUE(calm) << "still changing:" << restChangedSince(was);
    EXPECT_LE(painted, 25);
  }
};

TEST_P(RestKinds, EachPanelLetsThePageRest) {
  // Views that move by themselves while they are shown, silent or not: the landscape turns, the
  // flock flies, the string machine's dividers toggle, its machine wave runs, its ensemble's crank
  // wheel turns and its idle bow travels up and down the string, the chord device plays its idle
  // demo phrase into its wheel and roll while nothing is played, the width panel runs its own test
  // sound through its scope and field while the channel is silent, the mallets' island lives (its
  // sea rolls and its chickens wander between notes), the modular synth's view runs its LFOs and
  // random sources on its own while no voice sounds, their traces moving (its first sound has an
  // LFO), the crush plays its test tone through its scope and spectrum while its input is silent,
  // lumen's default look draws its oscilloscope line, flat over silence, into a picture that
  // flows, zooms and turns on its own clock, the pets live on (they wander in a quiet room, then
  // sleep with a rising "z", eggs rock), and the chip synth's frame counter runs at its tick rate,
  // stepping the tick strip, the lane markers, the frame number and the noise pictures. So do the
  // curtains, which drift under twinkling stars, the FM synth's helix, which spins, the FM keys'
  // scene (its film grain flickers, its glyphs turn, its zigzags crawl), the piano's unison
  // strings, which drift against each other, the fattener's satellites, the chorus's wheels, which
  // turn while its delay markers swing, the tape's reels, which turn while its tape wobbles, the
  // dust's record, which turns with its dust, the vapor tape's haze, which drifts while its reels
  // stand with the song, and the LFO's wave, which runs free while the song stands. They are run
  // too: only the page's layer, which holds the panel, and the panel's own marks may change, and
  // no frame is painted busy for them.
  const std::set<std::string> moving = movingKinds();
  boot();
  std::vector<devices::DevDefP> defs;
  for (size_t k = 0; k < devices::devDefs.size(); k++)
    if (int(k % Groups) == GetParam()) defs.push_back(devices::devDefs[k]);
  bool first = true;
  for (const auto& def : defs) {
    const std::string code = def->code;
    if (code == "master") continue;
    const bool moves = moving.count(code) > 0;
    // A fresh program for each kind, so that nothing another kind left behind keeps it busy.
    if (!first) {
      halt();
      boot();
    }
    first = false;
    shown(code, def->kind == "instrument");
    ASSERT_FALSE(song::isPlaying);
    bool calm = false;
    // Eight seconds for the start to settle, then six in which the page stays calm: a signature
    // frame every 250 ms at most.
    restFrames(500, calm);
    auto was = restChanges();
    const int64_t busy0 = shell::paint.busyFrames;
    int painted = restFrames(375, calm);
    if (moves) {
      // The panel paints in the page's layer, or over it while it moves: the meters, the levels
      // and what lies in front of the page stay as they were.
      std::string other;
      for (auto& [name, n] : restChanges())
        if (name != "page" && name != code && (!was.count(name) || was[name] != n)) other += " " + name;
      EXPECT_EQ(other, "") << code << ": more than its own moving panel changes";
      EXPECT_EQ(shell::paint.busyFrames, busy0) << code << ": frames painted busy";
      continue;
    }
    EXPECT_TRUE(calm) << code << ": still changing:" << restChangedSince(was);
    EXPECT_LE(painted, 25) << code;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, RestKinds, ::testing::Range(0, Groups));

// The still-window benchmark judges the kinds that move by themselves against their own target:
// its list is the one the families register.
TEST(RestMovers, TheBenchmarkKnowsTheKindsThatMove) {
  devices::registerAll();
  shell::registerFamilies();
  std::ifstream f(std::string(QV_SOURCE_DIR) + "/bench/ui/kind_still_cpu.sh");
  ASSERT_TRUE(f.good());
  std::string line;
  std::set<std::string> listed;
  while (std::getline(f, line))
    if (line.rfind("movers=\"", 0) == 0) {
      std::istringstream words(line.substr(8, line.find('"', 8) - 8));
      for (std::string w; words >> w;) listed.insert(w);
    }
  EXPECT_EQ(listed, movingKinds());
}

using RestPets = RestKinds;
using RestLumen = RestKinds;

// Lumen's picture flows on its own clock, but a look that shows nothing over silence keeps a
// still picture, and then the page rests around it.
TEST_F(RestLumen, AStillLumenPictureLetsThePageRest) {
  boot();
  song::Track& t = shown("xm-2", false);
  devices::InstP lumen = instOf(t, "xm-2");
  ASSERT_TRUE(lumen && lumen->presets && lumen->preset);
  const auto names = lumen->presets();
  const auto it = std::find(names.begin(), names.end(), "kaleido");
  ASSERT_NE(it, names.end());
  lumen->preset(int(it - names.begin()));
  shell::wake();
  expectRests();
}

// The pets live on while they are shown, but a room with nobody in it has nothing that moves: once
// its spectrum has fallen the page rests around it.
TEST_F(RestPets, AnEmptyPetRoomLetsThePageRest) {
  boot();
  song::Track& t = shown("xm-3", false);
  bool calm = false;
  restFrames(60, calm);  // the first paints find the channel and seed its adult
  devices::InstP room = instOf(t, "xm-3");
  ASSERT_TRUE(room && room->setParams);
  auto [v, ok] = base::parseJSON(R"({"pets": []})");
  ASSERT_TRUE(ok && v.objP());
  room->setParams(*v.objP());
  shell::wake();
  expectRests();
}

using RestHush = RestKinds;
using RestReads = RestKinds;

// Two seconds after the last touch the output is hushed (the audio context suspended), but a panel
// that moves by itself keeps moving, on a clock of its own while the context is suspended (the
// LFO's wave, which the modulation pass runs on the interface clock then, the tape's reels, the
// pets, the flock, which the panel flies on from its engine's last report once no report comes).
// Where nothing moves the hush comes as before.
TEST_F(RestHush, APanelThatMovesByItselfOutlastsTheHush) {
  struct Case {
    const char* code;
    bool instrument, moves, hushed;
  };
  const Case cases[] = {{"xl-6", false, true, true},
                        {"xb-24", true, true, true},
                        {"xc-60", false, true, true},
                        {"xm-3", false, true, true},
                        {"xe-1", false, false, true}};
  bool first = true;
  for (const Case& k : cases) {
    if (!first) halt();
    first = false;
    boot();
    ASSERT_TRUE(song::ac);
    song::ac->Resume();
    shown(k.code, k.instrument);
    bool calm = false;
    heardFrames(500, calm);  // eight seconds untouched: well past the hush's two
    const int64_t was = restChanges()[k.code];
    heardFrames(120, calm);
    const int64_t moved = restChanges()[k.code] - was;
    EXPECT_EQ(shell::paint.idleSuspended, k.hushed) << k.code;
    EXPECT_EQ(song::ac->State() == "running", !k.hushed) << k.code;
    if (k.moves)
      EXPECT_GT(moved, 4) << k.code << ": its panel stood after the hush";
    else
      EXPECT_EQ(moved, 0) << k.code;
  }
}

// A page where only a panel moves reads the selected channel's values on few of its frames: a
// read builds every value of every device there and finds nothing changed. A value that changes
// without input (a plug-in's own window, a device's timer) still reaches its lane soon after.
TEST_F(RestReads, AMovingPanelAloneLeavesTheValuesUnread) {
  boot();
  song::ac->Resume();
  song::Track& t = shown("xm-3", false);
  bool calm = false;
  heardFrames(500, calm);
  std::map<std::string, int> reads;
  for (const auto& d : song::devsOf(t)) {
    if (!d || !d->inst) continue;
    for (auto* f : {&d->inst->getParams, &d->inst->vals}) {
      if (!*f) continue;
      *f = [was = *f, &n = reads[d->code]] {
        n++;
        return was();
      };
    }
  }
  ASSERT_FALSE(reads.empty());
  const int frames = 64;
  const int64_t painted0 = shell::paint.painted;
  heardFrames(frames, calm);
  ASSERT_GT(shell::paint.painted - painted0, frames / 2) << "the moving panel keeps the page painting";
  // The synth and the channel's strip: the room's values are also read by the chain's tab bar,
  // for its bypass, whenever the page layer paints.
  for (const char* code : {"xz-2", "master"}) EXPECT_LE(reads[code], frames / 8 + 1) << code;

  // The channel's synth: the room has no automatable values.
  devices::Device* synth = nullptr;
  for (const auto& d : song::devsOf(t))
    if (d && d->code == "xz-2") synth = d.get();
  ASSERT_TRUE(synth);
  const auto& keys = devices::autoKeys(*synth);
  ASSERT_FALSE(keys.empty());
  const std::string key = keys[0];
  song::Lane& lane = record::addLane(t, *synth, key, {});
  heardFrames(16, calm);
  const double before = devices::getKD(*synth, *devices::curVals(*synth), key);
  ASSERT_EQ(lane.shown, before);
  devices::setK(*synth, key, before < 0.5 ? 0.9 : 0.1);
  const double after = devices::getKD(*synth, *devices::curVals(*synth), key);
  ASSERT_NE(after, before);
  heardFrames(9, calm);
  EXPECT_EQ(lane.shown, after) << key;
}

}  // namespace
