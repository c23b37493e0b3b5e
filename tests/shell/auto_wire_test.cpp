// Automation and freezing through the booted program: the device menus' automation rows, the
// song controls' menu, lanes playing into their devices each painted frame, a channel frozen
// from its menu and played from its renders, its arranged blocks rendered with its lanes, and
// MIDI expression from an input port.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "audio/audio.h"
#include "audio/mixer.h"
#include "base/jobs.h"
#include "base/settings.h"
#include "boot.h"
#include "browse/browse.h"
#include "chan/chan.h"
#include "devices/keys.h"
#include "record/auto.h"
#include "midi/midi.h"
#include "plugins/plugins.h"
#include "record/expr.h"
#include "record/freeze.h"
#include "record/recording.h"
#include "shell/hooks.h"
#include "shell/menu.h"
#include "shell/page.h"
#include "song/channels.h"
#include "song/hooks.h"
#include "song/project.h"
#include "song/transport.h"
#include "views/hooks.h"

namespace {

using song::tracks;

struct AutoWired : ::testing::Test {
  shell::game g;
  plat::headless::Input in;
  void SetUp() override {
    shell::hooks = {};
    shell::ps = {};
    ASSERT_EQ(bootHeadless(), "");
    passSplash(g, in);
    for (int i = int(tracks.size()); i < 2; i++) song::addChannel(i, false);
    tracks[0]->name = "bass";
    song::bSwapSource(*tracks[0], "xz-2");
    frames();
    ASSERT_TRUE(tracks[0]->inst && tracks[0]->instDev);
  }
  void TearDown() override {
    if (song::isPlaying) song::stop();
    if (shell::mainMenu) shell::mainMenu->close();
    shell::closeSub();
    plat::headless::stop();
    ui::fixedNow = -1;
  }
  void frames(int n = 3) { pageFrames(g, in, n); }
  static int rowOf(const shell::Menu& m, const std::string& label) {
    for (size_t i = 0; i < m.items.size(); i++)
      if (m.items[i].label == label) return int(i);
    return -1;
  }
};

TEST_F(AutoWired, DeviceMenusAddALaneThatPlaysIntoTheDevice) {
  song::Track& t = *tracks[0];
  devices::Device& d = *t.instDev;
  ASSERT_TRUE(chan::hooks.autoItems && chan::hooks.autoAct && chan::hooks.autoKeys);
  auto keys = chan::hooks.autoKeys(d);
  ASSERT_FALSE(keys.empty()) << "the synth has automatable keys";
  const std::string k = keys[0];
  auto rows = chan::hooks.autoItems(d);
  ASSERT_EQ(rows.size(), keys.size());
  EXPECT_EQ(rows[0].act, "auto:" + k);
  chan::hooks.autoAct(t, d, rows[0].act);
  ASSERT_EQ(t.lanes.size(), 1u);
  EXPECT_EQ(shell::curView(), song::View::arr);
  EXPECT_TRUE(shell::ps.lanes) << "the lane columns show";
  // A ramp from 0 to 1 over bar 0, heard at the middle of the bar while playing.
  t.lanes[0].pts = {{0, 0, false}, {1, 1, false}};
  song::hooks.songPos = [](double& p) {
    p = 0.5;
    return true;
  };
  frames(2);
  base::ObjP v = devices::curVals(d);
  EXPECT_NEAR(devices::getKD(d, *v, k), 0.5, 0.02);
  EXPECT_NEAR(t.lanes[0].shown, 0.5, 0.02);
  EXPECT_FALSE(views::hooks.laneText(t.lanes[0]).empty());
  chan::hooks.autoAct(t, d, rows[0].act);
  EXPECT_TRUE(t.lanes.empty());
}

TEST_F(AutoWired, TheSongControlsMenuAutomatesTheTempo) {
  ASSERT_TRUE(shell::hooks.songMenu);
  shell::hooks.songMenu("tempo", 100, 40);
  ASSERT_TRUE(shell::mainMenu && shell::mainMenu->open);
  int i = rowOf(*shell::mainMenu, "automate tempo");
  ASSERT_GE(i, 0);
  auto act = shell::mainMenu->act;
  shell::mainMenu->close();
  act(shell::mainMenu->items[size_t(i)].act);
  ASSERT_EQ(song::songTrack->lanes.size(), 1u);
  EXPECT_EQ(song::songTrack->lanes[0].k, "tempo");
  EXPECT_EQ(song::songTrack->lanes[0].d, -1);
  // The ruler's row removes it again.
  views::hooks.tempoAuto();
  EXPECT_TRUE(song::songTrack->lanes.empty());
  // A press on a song control holds the song device until the window's release.
  shell::act("hold:tempo");
  EXPECT_TRUE(song::songDev()->held);
}

TEST_F(AutoWired, AChannelFrozenFromItsMenuPlaysItsRenders) {
  song::Track& t = *tracks[0];
  auto c = std::make_shared<song::Clip>();
  c->q = 2;
  song::Note n;
  n.t = 0;
  n.d = 0.5;
  n.n = 60;
  n.v = 0.8;
  c->notes = {n};
  t.slots[0] = c;
  song::selectTrack(0);
  song::channelAct(0, "frz");
  EXPECT_TRUE(t.freezing);
  EXPECT_EQ(views::hooks.frzLabel(t), "freezing 0/2");
  for (int k = 0; k < 3000 && !t.frozen; k++) frames(1);
  ASSERT_TRUE(t.frozen) << views::hooks.frzLabel(t);
  EXPECT_EQ(audio::mixHooks.frzLabel(t), "frozen");
  frames(2);
  ASSERT_TRUE(t.frzEl);
  EXPECT_FALSE(t.frzEl->Hidden) << "the panel covers the rack";
  auto& S = record::frzOf(t);
  ASSERT_EQ(S.frz.count(0), 1u);
  double peak = 0;
  for (float x : S.frz[0].head->Ch[0]) peak = std::max(peak, double(std::fabs(x)));
  EXPECT_GT(peak, 1e-3) << "the render holds the synth's note";
  // The panel's button unfreezes.
  song::channelAct(0, "frz");
  EXPECT_FALSE(t.frozen);
}

TEST_F(AutoWired, AnArrangedChannelWithALaneFreezesItsBlocks) {
  song::Track& t = *tracks[0];
  auto c = std::make_shared<song::Clip>();
  c->q = 4;
  song::Note n;
  n.d = 0.5;
  c->notes = {n};
  t.slots[0] = c;
  auto b = std::make_shared<song::Placement>();
  b->bar = 1;
  song::places[0].push_back(b);
  const auto& keys = devices::autoKeys(*t.instDev);
  ASSERT_FALSE(keys.empty());
  record::addLane(t, *t.instDev, keys[0], {{0, 0.2, false}, {4, 0.8, false}});
  song::selectTrack(0);
  song::channelAct(0, "frz");
  EXPECT_EQ(views::hooks.frzLabel(t), "freezing 0/3") << "two slot renders and the block";
  for (int k = 0; k < 3000 && !t.frozen; k++) frames(1);
  ASSERT_TRUE(t.frozen) << views::hooks.frzLabel(t);
  auto& S = record::frzOf(t);
  ASSERT_EQ(S.frzP.size(), 1u);
  EXPECT_EQ(S.frzP.begin()->second.key, "p:1:0:0:0.0000:4.0000");
  ASSERT_TRUE(S.frzP.begin()->second.buf);
  song::channelAct(0, "frz");
  EXPECT_FALSE(t.frozen);
}

// Lanes and clip automation name their device by its place in the channel, so every change of the
// chain moves the places behind it: an effect added at either end (the picker's two buttons, a
// device dropped from the browser), duplicated, dragged in the effect bar or the mixer, deleted or
// revived in its place, another instrument loaded, an empty channel given its source. Each lane
// and clip entry must still drive the device it was drawn for, in the session, in the saved file
// and after undo and redo; it goes only with its device (an instrument replaced takes its own, the
// instrument loaded again keeps them).
TEST_F(AutoWired, EveryChainChangeKeepsTheLanesOnTheirDevices) {
  using repl = std::map<const devices::Device*, const devices::Device*>;
  struct Case {
    const char* what;
    bool empty;  // starts from an empty channel (its picker first in the chain)
    std::function<void(song::Track&, repl&)> act;
    bool same = false;  // the chain stays as it was
  };
  auto at = [](song::Track& t) {
    return int(std::find_if(tracks.begin(), tracks.end(), [&](auto& x) { return x.get() == &t; }) - tracks.begin());
  };
  auto dragMix = [at](song::Track& t, int row, int to) {
    audio::mixHit h;
    h.s = {"ch", at(t), 0};
    h.zone = "dev";
    h.i = row;
    h.ok = true;
    audio::mixDown(h, 40, 48 + 16 * row, 2000);
    audio::mixMove(false, 40, 48 + 16 * to, false, 2000);
    audio::mixUp();
  };
  const std::vector<Case> cases = {
      {"effect added at the end", false, [](song::Track& t, repl&) { chan::fxAdd(t, "xq-1", false); }},
      {"effect added at the start", false, [](song::Track& t, repl&) { chan::fxAdd(t, "xq-1", true); }},
      {"effect from the browser", false, [at](song::Track& t, repl&) { browse::bPutDev("xq-1", at(t), -1, -1); }},
      {"effect duplicated", false, [](song::Track& t, repl&) { chan::fxAct(t, 0, "dup"); }},
      {"effect deleted", false, [](song::Track& t, repl&) { chan::fxAct(t, 0, "del"); }},
      {"effect dragged in the bar", false,
       [](song::Track& t, repl&) {
         const ui::Btn& last = *t.fxbar->pills.back();
         chan::pillDown(t, 0, t.fxbar->pills[0]->ax + 1);
         chan::pillMove(t, 0, last.ax + last.R.W * last.ak + 10);
         chan::pillUp(t, 0);
       }},
      {"effect dragged in the mixer", false, [dragMix](song::Track& t, repl&) { dragMix(t, 1, 3); }},
      {"effect revived in its place", false,
       [](song::Track& t, repl& r) {
         devices::DeviceP old = t.fx[0];
         devices::DeviceP nd = plugins::plugSwap(t, old, nullptr);
         ASSERT_TRUE(nd);
         t.fx[0] = nd;
         r[old.get()] = nd.get();
         song::wire(t);
         chan::renderChain(t);
       }},
      {"instrument from the browser", false, [at](song::Track& t, repl&) { browse::bPutDev("xk-88", at(t), -1, -1); }},
      {"the channel's own instrument from the browser", false,
       [at](song::Track& t, repl&) { browse::bPutDev("xz-2", at(t), -1, -1); }, true},
      {"instrument from the picker's card", true, [](song::Track& t, repl&) { chan::pickSource(t, "xk-88"); }},
      {"instrument from the browser on an empty channel", true,
       [at](song::Track& t, repl&) { browse::bPutDev("xk-88", at(t), -1, -1); }},
      {"clips from the browser on an empty channel", true,
       [at](song::Track& t, repl&) { browse::bPutDev("audio", at(t), -1, -1); }},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.what);
    song::addChannel(int(tracks.size()), false);
    song::Track& t = *tracks.back();
    if (!cs.empty) song::bSwapSource(t, "xz-2");
    chan::fxAdd(t, "xv-1", false);
    chan::fxAdd(t, "xe-1", false);
    frames();
    ASSERT_EQ(t.fx.size(), 2u);
    ASSERT_TRUE(t.masterDev && t.instDev);
    // A lane and a clip entry on every device that has keys, the instrument's included.
    auto c = std::make_shared<song::Clip>();
    c->q = 4;
    // An empty channel takes clips only while it holds no note clips.
    c->isAudio = cs.empty;
    t.slots[0] = c;
    const std::vector<devices::DeviceP> chain = song::devsOf(t);
    for (size_t i = 0; i < chain.size(); i++) {
      const auto& keys = devices::autoKeys(*chain[i]);
      if (keys.empty()) continue;
      const std::string k = chain[i] == t.masterDev ? "volume" : keys[0];
      record::addLane(t, *chain[i], k, {{0, 0.2, false}, {4, 0.8, false}});
      c->autos.push_back({int(i), k, {{0, 0.5, false}}});
    }
    ASSERT_EQ(t.lanes.size(), cs.empty ? 3u : 4u);
    auto devAt = [&t](int d) -> const devices::Device* {
      const auto& now = song::devsOf(t);
      return d >= 0 && size_t(d) < now.size() ? now[size_t(d)].get() : nullptr;
    };
    using row = std::pair<const devices::Device*, std::string>;
    auto rows = [&]() {
      std::vector<row> r;
      for (const auto& l : t.lanes) r.push_back({devAt(l.d), l.k});
      for (const auto& a : c->autos) r.push_back({devAt(a.d), "clip " + a.k});
      return r;
    };
    // By code, for the chain undo and redo build anew.
    auto codes = [&]() {
      std::vector<std::string> r;
      for (const auto& [d, k] : rows()) r.push_back((d ? d->code : "none") + " " + k);
      return r;
    };
    const std::vector<row> drawn = rows();
    const std::vector<std::string> drawnCodes = codes();
    song::histFlush();

    repl replaced;
    cs.act(t, replaced);
    frames();
    if (cs.same)
      ASSERT_EQ(song::devsOf(t), chain);
    else
      ASSERT_NE(song::devsOf(t), chain) << "the chain changed";

    std::vector<row> want;
    const auto& now = song::devsOf(t);
    for (const auto& [d, k] : drawn) {
      const devices::Device* to = replaced.count(d) ? replaced[d] : d;
      if (std::any_of(now.begin(), now.end(), [to](const devices::DeviceP& x) { return x.get() == to; }))
        want.push_back({to, k});
    }
    auto named = [](const std::vector<row>& r) {
      std::string s;
      for (const auto& [d, k] : r) s += (d ? d->code : "none") + " " + k + "; ";
      return s;
    };
    EXPECT_EQ(rows(), want) << "now " << named(rows()) << "\nwant " << named(want);
    // The saved lanes name the same places, and a reopened file finds the devices there.
    for (size_t i = 0; i < t.lanes.size(); i++) {
      std::string k;
      base::ObjP rec = song::laneSer(t.lanes[i], false);
      EXPECT_EQ(song::laneDevOf(t, *rec, k), devAt(t.lanes[i].d)) << "saved lane " << i;
    }
    if (cs.same) continue;
    const std::vector<std::string> done = codes();
    song::histFlush();
    song::undo();
    frames();
    c = t.slots[0];
    ASSERT_TRUE(c);
    EXPECT_EQ(codes(), drawnCodes) << "after undo";
    song::redo();
    frames();
    c = t.slots[0];
    ASSERT_TRUE(c);
    EXPECT_EQ(codes(), done) << "after redo";
  }
}

// A pasted channel gets no lanes, but its clips' automation comes along: each entry drives the
// copy of the device it drove, also where the chain holds two devices of one kind.
TEST_F(AutoWired, APastedChannelsClipAutomationDrivesTheCopiesOfItsDevices) {
  song::Track& t = *tracks[0];
  for (const char* code : {"xe-1", "xe-1", "xv-1"}) chan::fxAdd(t, code, false);
  frames();
  auto c = std::make_shared<song::Clip>();
  c->q = 4;
  t.slots[0] = c;
  const std::vector<devices::DeviceP> chain = song::devsOf(t);
  for (size_t i = 1; i < chain.size(); i++) {
    const auto& keys = devices::autoKeys(*chain[i]);
    ASSERT_FALSE(keys.empty());
    c->autos.push_back({int(i), keys[0], {{0, 0.1 * double(i), false}}});
  }
  record::addLane(t, *chain[2], c->autos[1].k, {{0, 0.5, false}});
  song::channelAct(0, "copy");
  song::channelAct(0, "paste");
  frames();
  ASSERT_EQ(tracks[1]->name.rfind(t.name, 0), 0u) << "the copy stands after its channel";
  song::Track& u = *tracks[1];
  const auto& copies = song::devsOf(u);
  ASSERT_EQ(copies.size(), chain.size());
  ASSERT_TRUE(u.slots.at(0));
  const auto& pasted = u.slots[0]->autos;
  ASSERT_EQ(pasted.size(), c->autos.size());
  for (size_t i = 0; i < pasted.size(); i++) {
    SCOPED_TRACE(i);
    ASSERT_GE(pasted[i].d, 0);
    ASSERT_LT(size_t(pasted[i].d), copies.size());
    EXPECT_EQ(pasted[i].d, c->autos[i].d) << "the copy at the same place";
    EXPECT_EQ(copies[size_t(pasted[i].d)]->code, chain[size_t(c->autos[i].d)]->code);
    EXPECT_NE(copies[size_t(pasted[i].d)].get(), chain[size_t(c->autos[i].d)].get())
        << "its own device, not the source's";
  }
  EXPECT_TRUE(u.lanes.empty());
  ASSERT_EQ(t.lanes.size(), 1u);
  EXPECT_EQ(song::devsOf(t)[size_t(t.lanes[0].d)].get(), chain[2].get())
      << "the source's lane stays on its echo";
}

// MIDI expression through the booted program's routing, from a fake input port.
struct ExprWired : ::testing::Test {
  shell::game g;
  plat::headless::Input in;
  midi::FakePorts* fp = nullptr;
  void SetUp() override {
    shell::hooks = {};
    shell::ps = {};
    midi::midiReset();
    auto p = std::make_unique<midi::FakePorts>();
    fp = p.get();
    fp->ins = {"keys"};
    midi::usePorts(std::move(p));
    ASSERT_EQ(bootHeadless(), "");
    passSplash(g, in);
    for (int i = int(tracks.size()); i < 1; i++) song::addChannel(i, false);
    song::bSwapSource(*tracks[0], "xz-2");
    song::selTrack = 0;
    pageFrames(g, in, 3);
    ui::fixedNow = -1;
  }
  void TearDown() override {
    if (song::isPlaying) song::stop();
    plat::headless::stop();
    ui::fixedNow = -1;
    base::drainMain();
    midi::midiReset();
  }
  void send(std::vector<uint8_t> b) {
    ASSERT_TRUE(fp->feed("keys", b));
    base::drainMain();
  }
};

TEST_F(ExprWired, BendWheelPedalAndPressureReachTheSelectedChannel) {
  song::Track& t = *tracks[0];
  record::exprState* ex = record::exprOf(t);
  ASSERT_TRUE(ex) << "the channel strip holds the expression state";
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int i;
    double v;
  };
  const Case cases[] = {
      {"bend up a quarter", {0xe0, 0, 0x60}, 0, 0.75},
      {"mod wheel", {0xb0, 1, 127}, 1, 1},
      {"pedal down", {0xb0, 64, 127}, 2, 1},
      {"channel pressure", {0xd0, 64}, 3, 64 / 127.0},
  };
  for (const auto& c : cases) {
    send(c.bytes);
    EXPECT_NEAR(ex->v[size_t(c.i)], c.v, 1e-9) << c.name;
  }
  // With no key held, the transport's stop returns everything to rest.
  song::play(0, false);
  song::stop();
  base::drainMain();
  for (int i = 0; i < 4; i++) EXPECT_DOUBLE_EQ(ex->v[size_t(i)], record::exprRest[size_t(i)]) << i;
}

// The sustain pedal from the same input keeps a released key sounding on the channel's own
// instrument until the pedal lifts, the same key is struck again, or the transport stops with no
// key of the channel held; the keys the player still holds are not ended by the pedal.
TEST_F(ExprWired, ThePedalHoldsReleasedKeysUntilItLifts) {
  song::Track& t = *tracks[0];
  ASSERT_TRUE(t.head && record::exprOf(t));
  std::vector<std::string> log;
  devices::InstP head = t.head;
  auto on = head->noteOn;
  auto off = head->noteOff;
  head->noteOn = [&log, on](double p, double v) {
    log.push_back("on " + std::to_string(int(p)));
    if (on) on(p, v);
  };
  head->noteOff = [&log, off](double p) {
    log.push_back("off " + std::to_string(int(p)));
    if (off) off(p);
  };
  using V = std::vector<std::string>;
  struct Step {
    const char* what;
    std::vector<uint8_t> bytes;
    V heard;
    size_t sustained;
  };
  const Step steps[] = {
      {"pedal down", {0xb0, 64, 127}, {}, 0},
      {"key 60 struck", {0x90, 60, 100}, {"on 60"}, 0},
      {"key 60 released under the pedal", {0x80, 60, 0}, {}, 1},
      {"key 64 struck", {0x90, 64, 100}, {"on 64"}, 1},
      {"key 60 struck again: the ringing one ends first", {0x90, 60, 100}, {"off 60", "on 60"}, 0},
      {"key 60 released again", {0x90, 60, 0}, {}, 1},
      {"a half-way pedal still holds", {0xb0, 64, 64}, {}, 1},
      {"pedal up: only the released key ends", {0xb0, 64, 63}, {"off 60"}, 0},
      {"key 64 released with the pedal up", {0x80, 64, 0}, {"off 64"}, 0},
      {"pedal down again", {0xb0, 64, 127}, {}, 0},
      {"key 67 struck", {0x90, 67, 100}, {"on 67"}, 0},
      {"key 67 released under the pedal", {0x80, 67, 0}, {}, 1},
  };
  for (const auto& s : steps) {
    log.clear();
    send(s.bytes);
    EXPECT_EQ(log, s.heard) << s.what;
    EXPECT_EQ(midi::sustained.size(), s.sustained) << s.what;
  }
  // No key of the channel is held: a stop lifts the pedal and ends the note it held.
  log.clear();
  song::play(0, false);
  song::stop();
  base::drainMain();
  EXPECT_EQ(log, V{"off 67"}) << "the stop ends the pedal's note";
  EXPECT_TRUE(midi::sustained.empty());
  EXPECT_DOUBLE_EQ(record::exprOf(t)->v[2], 0);
  head->noteOn = on;
  head->noteOff = off;
}

// The pedal lifted after another channel was picked still ends the notes it held on the first:
// with no key down, a pedal going up belongs to the channel its ringing notes came from. The
// pedal going down again is the newly picked channel's.
TEST_F(ExprWired, ThePedalLiftedAfterPickingAnotherChannelEndsItsNotes) {
  song::addChannel(1, false);
  song::bSwapSource(*tracks[1], "xz-2");
  pageFrames(g, in, 3);
  song::Track& a = *tracks[0];
  song::Track& b = *tracks[1];
  ASSERT_TRUE(a.head && b.head && record::exprOf(a) && record::exprOf(b));
  std::vector<std::string> log;
  devices::InstP head = a.head;
  auto off = head->noteOff;
  head->noteOff = [&log, off](double p) {
    log.push_back("off " + std::to_string(int(p)));
    if (off) off(p);
  };
  song::selTrack = 0;
  send({0xb0, 64, 127});
  send({0x90, 60, 100});
  send({0x80, 60, 0});
  ASSERT_EQ(midi::sustained.size(), 1u);
  song::selTrack = 1;
  send({0xb0, 64, 0});
  EXPECT_EQ(log, std::vector<std::string>{"off 60"}) << "the ringing note ends";
  EXPECT_TRUE(midi::sustained.empty());
  EXPECT_DOUBLE_EQ(record::exprOf(a)->v[2], 0);
  send({0xb0, 64, 127});
  EXPECT_DOUBLE_EQ(record::exprOf(b)->v[2], 1) << "the next press is the picked channel's";
  EXPECT_DOUBLE_EQ(record::exprOf(a)->v[2], 0);
  send({0xb0, 64, 0});
  head->noteOff = off;
}

// Recording while the transport plays on the sound output's real clock: mod wheel and pedal sent
// as MIDI bytes land in the new clip's automation at the heard position, the wheel after a
// lead-in holding its old value 1/128 of a quarter before, the pedal as steps. Between the moves
// the test waits for the heard time to move on, not for the wall's: on a busy machine the output
// may call back late or restart with a larger buffer, and the song stands still meanwhile.
TEST_F(ExprWired, RecordedWhilePlayingLandsInTheClipsAutomation) {
  ASSERT_NE(audio::outNow.driver, "") << "no sound output: " << audio::outNow.note;
  auto frames = [&](int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
      shell::wake();
      plat::headless::step(g, in);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < end);
  };
  base::mirror.countIn = 0;
  shell::act("record");
  ASSERT_TRUE(song::isPlaying);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!(song::heardHas && song::heardCur.g >= 4) && std::chrono::steady_clock::now() < end) frames(5);
  ASSERT_TRUE(song::heardHas) << "the transport was never heard";
  // Frames until the listener has heard 0.12 s more since the last move; the bound only ends a
  // broken run.
  double movedAt = 0;
  auto move = [&](std::vector<uint8_t> b) {
    send(std::move(b));
    movedAt = record::heardNow();
  };
  auto heardOn = [&] {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (record::heardNow() < movedAt + 0.12 && std::chrono::steady_clock::now() < until) frames(5);
    ASSERT_GE(record::heardNow(), movedAt + 0.12) << "the heard time stood still";
  };
  move({0xb0, 1, 64});
  heardOn();
  move({0xb0, 1, 127});
  move({0xb0, 64, 127});
  heardOn();
  move({0xb0, 64, 0});
  frames(20);
  song::stop();
  song::setRec("");
  song::Track& t = *tracks[0];
  song::ClipP c;
  for (auto& s : t.slots)
    if (s && !s->autos.empty()) c = s;
  ASSERT_TRUE(c) << "a clip holds the recorded expression";
  const song::ClipAuto *wheel = nullptr, *pedal = nullptr;
  for (auto& a : c->autos) {
    if (a.k == "mod wheel") wheel = &a;
    if (a.k == "sustain") pedal = &a;
  }
  ASSERT_TRUE(wheel && pedal);
  ASSERT_GE(wheel->pts.size(), 3u);
  EXPECT_DOUBLE_EQ(wheel->pts[0].v, 0) << "the lead-in holds the rest value";
  EXPECT_NEAR(wheel->pts[1].t - wheel->pts[0].t, 1.0 / 128, 1e-9);
  EXPECT_NEAR(wheel->pts[1].v, 64 / 127.0, 1e-9);
  EXPECT_DOUBLE_EQ(wheel->pts.back().v, 1);
  EXPECT_GT(wheel->pts.back().t, wheel->pts[1].t) << "the second move was heard later";
  ASSERT_GE(pedal->pts.size(), 2u);
  for (auto& p : pedal->pts) EXPECT_TRUE(p.h) << "the pedal writes steps";
  EXPECT_DOUBLE_EQ(pedal->pts.back().v, 0);
  EXPECT_GT(pedal->pts.back().t, wheel->pts.back().t);
}

}  // namespace
