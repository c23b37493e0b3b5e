// Mappings and control surfaces through the booted program on a fake port layer: learning a
// controller, a note and a key by pointing at a control, a song value or a transport button,
// driving them, the menus, saving the links with the project, controller feedback to the paired
// output, and a Mackie Control, a HUI and a Launchpad playing against the mixer and clip grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>

#include "audio/mixer.h"
#include "base/home.h"
#include "base/jobs.h"
#include "base/settings.h"
#include "base/toast.h"
#include "alloc_count.h"
#include "boot.h"
#include "devices/devices.h"
#include "devices/keys.h"
#include "midi/maps.h"
#include "midi/midi.h"
#include "midi/surface.h"
#include "shell/hooks.h"
#include "shell/page.h"
#include "song/channels.h"
#include "song/project.h"
#include "song/song.h"
#include "song/transport.h"
#include "ui/widgets.h"

namespace {

using song::tracks;

struct MapsWired : ::testing::Test {
  shell::game g;
  plat::headless::Input in;
  midi::FakePorts* fp = nullptr;
  // An hour past the real monotonic clock: the stamps the headless output takes with that clock
  // read as stale, so the scheduler's times are the test's own whatever the machine's uptime.
  int64_t clock = [] {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec + 3600) * 1'000'000'000 + ts.tv_nsec;
  }();

  void SetUp() override {
    shell::hooks = {};
    shell::ps = {};
    midi::midiReset();
    midi::out.clock = [this] { return clock; };
    auto p = std::make_unique<midi::FakePorts>();
    fp = p.get();
    fp->ins = {"Pad MIDI In", "X-Touch", "HUI port", "LPX MIDI"};
    fp->outs = {"synth", "Pad MIDI Out", "X-Touch", "HUI port", "LPX MIDI"};
    fp->clock = [this] { return clock; };
    midi::usePorts(std::move(p));
    ASSERT_EQ(bootHeadless(), "");
    passSplash(g, in);
    for (int i = int(tracks.size()); i < 2; i++) song::addChannel(i, false);
    song::bSwapSource(*tracks[0], "xz-2");
    song::selTrack = 0;
    frames();
    midi::maps.midi.clear();
    midi::maps.keys.clear();
    midi::mapOff();
  }
  void TearDown() override {
    if (song::isPlaying) song::stop();
    base::settings->Set("surface", base::Value("none"));
    midi::surfSync();
    plat::headless::stop();
    ui::fixedNow = -1;
    base::drainMain();
    midi::midiReset();
    midi::out.clock = nullptr;
  }
  void frames(int n = 3) { pageFrames(g, in, n); }
  void feed(const std::string& port, std::vector<uint8_t> b) {
    ASSERT_TRUE(fp->feed(port, std::move(b)));
    base::drainMain();
  }
  // What left for a port since the last call, as hex texts.
  std::vector<std::string> sent(const std::string& port) {
    midi::moPass(clock + 1'000'000'000);
    std::vector<std::string> r;
    for (auto& s : fp->take()) {
      if (s.port != port) continue;
      std::string h;
      char t[4];
      for (size_t i = 0; i < s.b.size(); i++) {
        std::snprintf(t, sizeof t, "%02x", s.b[i]);
        h += (i ? " " : "") + std::string(t);
      }
      r.push_back(h);
    }
    return r;
  }
  // The first value zone (a control with a value pair) of the channel's instrument, and its
  // centre in window units.
  bool valueZone(devices::Device& d, devices::liveZone& out, double& X, double& Y) {
    for (auto& z : devices::zonesOf(d)) {
      if (z.point || z.r.W < 4 || z.r.H < 4) continue;
      midi::midiBind b = midi::fromTarget(z.b);
      b.t = tracks[0];
      if (!midi::bindValue(b)) continue;
      out = z;
      X = d.fr->ax + (z.r.X + z.r.W / 2) * d.fr->ak;
      Y = d.fr->ay + (z.r.Y + z.r.H / 2) * d.fr->ak;
      return true;
    }
    return false;
  }
  void act(const std::string& a) { shell::hooks.act(a); }
  static ui::Ev key(const std::string& k, bool ctrl = false, bool shift = false, bool repeat = false) {
    ui::Ev e = ui::ui.ev("keydown");
    e.Key = k;
    e.Ctrl = ctrl;
    e.Shift = shift;
    e.Repeat = repeat;
    return e;
  }
};

TEST_F(MapsWired, PointingAndMovingAControllerMakesALinkThatDrivesTheControl) {
  for (bool set : {bool(midi::hooks.mapCC), bool(midi::hooks.mapNote), bool(midi::hooks.surfMessage),
                   bool(devices::hooks.learnPick), bool(devices::hooks.drawMaps), bool(song::projHooks.bindsLoad),
                   bool(shell::hooks.mapPill), bool(shell::hooks.gBind)})
    EXPECT_TRUE(set);
  devices::Device& d = *tracks[0]->instDev;
  devices::liveZone z;
  double X = 0, Y = 0;
  ASSERT_TRUE(valueZone(d, z, X, Y)) << "the instrument has a value control";
  act("midiMap");
  EXPECT_TRUE(midi::maps.on);
  EXPECT_EQ(midi::maps.kind, "midi");
  frames();
  pointerDown(X, Y);
  pointerUp();
  ASSERT_TRUE(midi::maps.pick) << "the press picked the control";
  EXPECT_EQ(midi::maps.pick->path, z.b.path);
  const std::string name = midi::bindName(*midi::maps.pick);
  EXPECT_EQ(midi::mapPillText(), name + ": move a midi control");
  // A controller on channel 4 learns; the link remembers the channel for feedback only.
  feed("Pad MIDI In", {0xB3, 7, 100});
  ASSERT_EQ(midi::maps.midi.size(), 1u);
  EXPECT_EQ(midi::maps.midi[0]->cc, 7);
  EXPECT_EQ(midi::maps.midi[0]->ch, 3);
  EXPECT_TRUE(midi::maps.on) << "map mode stays on after a learn from the pick";
  EXPECT_EQ(midi::maps.status, "cc 7 = " + name);
  EXPECT_EQ(midi::mapPillText(), "cc 7 = " + name);
  frames();  // the overlay paints with its link
  act("midiMap");
  EXPECT_FALSE(midi::maps.on);
  auto gs = midi::bindValue(*midi::maps.midi[0]);
  ASSERT_TRUE(gs);
  feed("Pad MIDI In", {0xB0, 7, 0});
  EXPECT_NEAR(gs->get(), 0, 0.01) << "controller 7 on any channel drives it";
  feed("Pad MIDI In", {0xB0, 7, 127});
  EXPECT_NEAR(gs->get(), 1, 0.01);
  // Another controller goes on to expression; the mapped one is consumed.
  EXPECT_FALSE(midi::mapCC(8, 1));
  EXPECT_TRUE(midi::mapCC(7, 64));

  // The control's menu: range rows on the link, inversion, and removal.
  auto rows = midi::mapItems(*midi::maps.midi[0]);
  std::vector<std::string> acts;
  for (auto& r : rows) acts.push_back(r.act);
  EXPECT_EQ(acts, (std::vector<std::string>{"map:midi", "opt:inv", "opt:pickup", "unmap:midi", "map:key", "opt:min",
                                            "opt:max", "opt:full"}));
  EXPECT_EQ(rows[0].right, "cc 7");
  gs->set(0.75);
  EXPECT_TRUE(midi::mapAct("opt:max"));
  EXPECT_EQ(midi::maps.midi[0]->lo, 0);
  EXPECT_NEAR(midi::maps.midi[0]->hi, gs->get(), 1e-9);
  gs->set(0.25);
  EXPECT_TRUE(midi::mapAct("opt:min"));
  EXPECT_TRUE(midi::mapAct("opt:inv"));
  const double lo = midi::maps.midi[0]->lo, hi = midi::maps.midi[0]->hi;
  feed("Pad MIDI In", {0xB0, 7, 0});
  EXPECT_NEAR(gs->get(), hi, 0.01) << "inverted: 0 gives the range's top";
  feed("Pad MIDI In", {0xB0, 7, 127});
  EXPECT_NEAR(gs->get(), lo, 0.01);
  EXPECT_TRUE(midi::mapAct("opt:full"));
  EXPECT_EQ(midi::maps.midi[0]->hi, 0);
  EXPECT_FALSE(midi::mapAct("nothing"));
  EXPECT_FALSE(midi::mapAct("opt:a:b"));

  // Learning controller 7 again for a song value drops the first link; the tempo follows.
  const double bpm = song::bpm;
  midi::mapItems(midi::songTarget("tempo"));
  EXPECT_TRUE(midi::mapAct("map:midi"));
  EXPECT_TRUE(midi::maps.on && midi::maps.once);
  feed("Pad MIDI In", {0xB1, 7, 5});
  ASSERT_EQ(midi::maps.midi.size(), 1u) << "one controller drives one target";
  EXPECT_EQ(midi::maps.midi[0]->k, "tempo");
  EXPECT_FALSE(midi::maps.on) << "a one-shot learn ends map mode";
  feed("Pad MIDI In", {0xB1, 7, 127});
  EXPECT_NE(song::bpm, bpm);
  EXPECT_TRUE(midi::bindOK(*midi::maps.midi[0])) << "the song device is in no channel and stays valid";
}

TEST_F(MapsWired, TransportButtonsNotesAndKeys) {
  ASSERT_TRUE(shell::pg.playBtn);
  ui::El& play = *shell::pg.playBtn;
  act("midiMap");
  frames();
  const double X = play.ax + play.R.W * play.ak / 2, Y = play.ay + play.R.H * play.ak / 2;
  pointerDown(X, Y);
  pointerUp();
  ASSERT_TRUE(midi::maps.pick);
  EXPECT_EQ(midi::maps.pick->g, "play");
  EXPECT_FALSE(song::isPlaying) << "the press in map mode only picks";
  feed("Pad MIDI In", {0x90, 36, 100});
  ASSERT_EQ(midi::maps.midi.size(), 1u);
  EXPECT_TRUE(midi::maps.midi[0]->note);
  frames();
  act("mapOff");
  EXPECT_FALSE(midi::maps.on);
  feed("Pad MIDI In", {0x90, 36, 100});
  EXPECT_TRUE(song::isPlaying) << "the pad presses play";
  feed("Pad MIDI In", {0x80, 36, 0});
  song::stop();

  // Key map: a key learns on the pointed target, a control key is refused, modifiers alone pass.
  act("keyMap");
  EXPECT_EQ(midi::maps.kind, "key");
  midi::maps.pick = midi::songTarget("swing");
  ui::Ev shift = key("Shift", false, true);
  EXPECT_FALSE(midi::mapKeyDown(shift));
  ui::Ev ctrlA = key("y", true);
  EXPECT_TRUE(midi::mapKeyDown(ctrlA));
  EXPECT_TRUE(midi::maps.keys.empty());
  EXPECT_EQ(base::noticeText, "use a key without ctrl");
  ui::Ev a = key("a", false, true);
  EXPECT_TRUE(midi::mapKeyDown(a));
  ASSERT_EQ(midi::maps.keys.size(), 1u);
  EXPECT_EQ(midi::maps.keys[0]->key, "shift a");
  act("keyMap");
  // A toggle key on a value at exactly the middle sets the top; its release after shift came up
  // is found by the key alone.
  auto gs = midi::bindValue(*midi::maps.keys[0]);
  ASSERT_TRUE(gs);
  gs->set(0.5);
  ui::Ev again = key("a", false, true);
  EXPECT_TRUE(midi::mapKeyDown(again));
  EXPECT_NEAR(gs->get(), 1, 1e-6);
  ui::Ev rep = key("a", false, true, true);
  EXPECT_TRUE(midi::mapKeyDown(rep)) << "a repeat of a bound key is swallowed";
  EXPECT_NEAR(gs->get(), 1, 1e-6);
  midi::maps.keys[0]->hold = true;
  ui::Ev down = key("a", false, true);
  midi::mapKeyDown(down);
  ui::Ev up = ui::ui.ev("keyup");
  up.Key = "a";
  midi::mapKeyUp(up);
  EXPECT_NEAR(gs->get(), 0, 1e-6) << "a hold key sets the bottom on release";

  // The map menu lists both links; removal by index.
  auto rows = midi::mapMenuRows();
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_TRUE(rows[3].sep);
  EXPECT_EQ(rows[4].act, "m:0");
  EXPECT_EQ(rows[5].label, "remove key shift a: " + midi::bindWhere(*midi::maps.keys[0]));
  midi::mapMenuAct("k:0");
  EXPECT_TRUE(midi::maps.keys.empty());
  midi::mapMenuAct("m:7");
  EXPECT_EQ(midi::maps.midi.size(), 1u);
  // Escape ends map mode; so does a cleared project, which also drops the links.
  act("midiMap");
  act("mapOff");
  EXPECT_FALSE(midi::maps.on);
  act("midiMap");
  song::clearProject();
  EXPECT_FALSE(midi::maps.on);
  EXPECT_TRUE(midi::maps.midi.empty());
}

TEST_F(MapsWired, LinksAreSavedWithTheProjectAndComeBack) {
  devices::Device& d = *tracks[0]->instDev;
  devices::liveZone z;
  double X = 0, Y = 0;
  ASSERT_TRUE(valueZone(d, z, X, Y));
  midi::midiBind a = midi::fromTarget(z.b);
  a.t = tracks[0];
  a.cc = 20;
  a.ch = 2;
  a.lo = 0.25;
  a.hi = 0.75;
  midi::maps.midi.push_back(midi::newBind(a));
  midi::midiBind t = midi::songTarget("tempo");
  t.cc = 21;
  t.inv = true;
  midi::maps.midi.push_back(midi::newBind(t));
  midi::midiBind g;
  g.g = "solo:1";
  g.key = "q";
  g.hold = true;
  midi::maps.keys.push_back(midi::newBind(g));
  auto [kv, p] = song::projectPack(true);
  std::vector<std::string> top;
  for (auto& e : kv) top.push_back(e.K);
  auto at = [&](const char* k) { return std::find(top.begin(), top.end(), k) - top.begin(); };
  EXPECT_EQ(at("midi"), at("trackGroups") + 1);
  EXPECT_EQ(at("keys"), at("midi") + 1);
  EXPECT_EQ(at("grooves"), at("keys") + 1);
  auto rec = base::newObj();
  rec->kv = kv;
  const base::List& ml = *rec->find("midi")->list();
  ASSERT_EQ(ml.size(), 2u);
  std::vector<std::string> keys;
  for (auto& e : ml[0].obj()->kv) keys.push_back(e.K);
  EXPECT_EQ(keys, (std::vector<std::string>{"cc", "ch", "note", "key", "hold", "ti", "dev", "k", "path", "point", "x",
                                            "y", "g", "lo", "hi", "inv", "pickup"}));
  EXPECT_EQ(ml[1].obj()->Num("ti").first, -1);
  EXPECT_EQ(ml[1].obj()->Num("dev").first, -1);

  std::string dir = tempHome() + "/maps";
  std::filesystem::create_directories(dir);
  std::string path = dir + "/links.quorvane";
  song::bytes b = song::projectBytes();
  ASSERT_FALSE(b.empty());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  const std::string saved = song::recordText(rec, 0);
  song::replaceProject(path);
  frames();
  ASSERT_EQ(midi::maps.midi.size(), 2u);
  ASSERT_EQ(midi::maps.keys.size(), 1u);
  EXPECT_EQ(midi::maps.midi[0]->d, tracks[0]->instDev.get()) << "the device by its place";
  EXPECT_EQ(midi::maps.midi[0]->ch, 2);
  EXPECT_EQ(midi::maps.midi[1]->d, song::songDev().get());
  EXPECT_TRUE(midi::maps.midi[1]->inv);
  EXPECT_EQ(midi::maps.keys[0]->g, "solo:1");
  EXPECT_TRUE(midi::maps.keys[0]->hold);
  auto [kv2, p2] = song::projectPack(true);
  auto rec2 = base::newObj();
  rec2->kv = kv2;
  EXPECT_EQ(base::toJSON(*rec2->find("midi")) + base::toJSON(*rec2->find("keys")),
            base::toJSON(*rec->find("midi")) + base::toJSON(*rec->find("keys")))
      << "save, load, save keeps the bytes";

  // A link whose device left its channel is not written and stays only in the map menu.
  midi::maps.midi[0]->d = reinterpret_cast<devices::Device*>(&midi::maps);
  EXPECT_FALSE(midi::bindOK(*midi::maps.midi[0]));
  EXPECT_EQ(midi::bindsJSON(midi::maps.midi).list()->size(), 1u);
  EXPECT_EQ(midi::mapMenuRows().size(), 7u);

  // The saved text as another reader takes it: Python's json, pairs kept in their order.
  const std::string jp = dir + "/links.json";
  std::ofstream(jp) << saved;
  const std::string cmd = "/usr/bin/python3 -c \"import json,sys\n"
                          "r=json.load(open(sys.argv[1]),object_pairs_hook=lambda p:p)\n"
                          "print(' '.join(k for k,v in r))\n"
                          "for n,l in r:\n"
                          " if n in('midi','keys'):\n"
                          "  for o in l: print(n,' '.join('%s:%s=%r'%((k,'num',float(v)) if type(v) in(int,float) else (k,type(v).__name__,v)) for k,v in o))\n"
                          "\" " + jp;
  std::vector<std::string> lines;
  if (FILE* f = popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (std::fgets(buf, sizeof buf, f)) {
      std::string l = buf;
      if (!l.empty() && l.back() == '\n') l.pop_back();
      lines.push_back(l);
    }
    EXPECT_EQ(pclose(f), 0);
  }
  ASSERT_EQ(lines.size(), 4u) << "the top keys and three links";
  EXPECT_NE(lines[0].find(" trackGroups midi keys grooves "), std::string::npos) << lines[0];
  // The instrument's link names the first of the channel's devices.
  EXPECT_EQ(lines[1], "midi cc:num=20.0 ch:num=2.0 note:bool=False key:str='' hold:bool=False ti:num=0.0 dev:num=0.0 "
                          "k:str='" + a.k + "' path:str='" + a.path +
                          "' point:bool=False x:num=0.0 y:num=0.0 g:str='' lo:num=0.25 hi:num=0.75 "
                          "inv:bool=False pickup:bool=False");
  EXPECT_EQ(lines[2], "midi cc:num=21.0 ch:num=0.0 note:bool=False key:str='' hold:bool=False ti:num=-1.0 "
                      "dev:num=-1.0 k:str='tempo' path:str='' point:bool=False x:num=0.0 y:num=0.0 g:str='' "
                      "lo:num=0.0 hi:num=0.0 inv:bool=True pickup:bool=False");
  EXPECT_EQ(lines[3], "keys cc:num=0.0 ch:num=0.0 note:bool=False key:str='q' hold:bool=True ti:num=-1.0 "
                      "dev:num=-1.0 k:str='' path:str='' point:bool=False x:num=0.0 y:num=0.0 g:str='solo:1' "
                      "lo:num=0.0 hi:num=0.0 inv:bool=False pickup:bool=False");
}

TEST_F(MapsWired, AProjectWithBrokenMappingsLoadsTheRestWithANotice) {
  std::string dir = tempHome() + "/maps";
  std::filesystem::create_directories(dir);
  std::string path = dir + "/broken.quorvane";
  auto [kv, p] = song::projectPack(true);
  for (auto& e : kv)
    if (e.K == "midi") e.V = base::Value("not a list");
  for (auto& e : kv)
    if (e.K == "keys") {
      auto l = base::newList();
      auto o = base::newObj();
      o->Set("g", base::Value("play"));
      o->Set("key", base::Value("p"));
      l->push_back(o);
      l->push_back(base::Value(1e300));
      e.V = l;
    }
  auto rec = base::newObj();
  rec->kv = kv;
  song::bytes bytes = song::finish(*p, base::toJSON(rec));
  ASSERT_FALSE(bytes.empty());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  const size_t n = tracks.size();
  song::replaceProject(path);
  frames();
  EXPECT_EQ(tracks.size(), n) << "the channels load";
  ASSERT_EQ(midi::maps.keys.size(), 1u);
  EXPECT_EQ(midi::maps.keys[0]->g, "play");
  EXPECT_EQ(base::noticeText, "some midi and key mappings in this project could not be restored");
}

TEST_F(MapsWired, FeedbackGoesToThePairedOutputAndEchoesNothing) {
  devices::Device& d = *tracks[0]->instDev;
  devices::liveZone z;
  double X = 0, Y = 0;
  ASSERT_TRUE(valueZone(d, z, X, Y));
  midi::midiBind a = midi::fromTarget(z.b);
  a.t = tracks[0];
  a.cc = 20;
  midi::maps.midi.push_back(midi::newBind(a));
  midi::midiBind pb;
  pb.g = "play";
  pb.note = true;
  pb.cc = 40;
  midi::maps.midi.push_back(midi::newBind(pb));
  midi::fb.src.clear();
  midi::fbTick();
  EXPECT_TRUE(sent("Pad MIDI Out").empty()) << "no source port yet: nothing is sent";
  feed("Pad MIDI In", {0xB5, 20, 64});
  EXPECT_EQ(midi::fb.src, "Pad MIDI In");
  EXPECT_EQ(base::storeGet("fbsrc").first, "\"Pad MIDI In\"");
  EXPECT_EQ(midi::fbPort(), "Pad MIDI Out");
  midi::fbTick();
  // The first tick on a new port sends every value; the play state goes out on its note.
  EXPECT_EQ(sent("Pad MIDI Out"), (std::vector<std::string>{"b5 14 40", "90 28 00"}));
  // A moved knob is not echoed.
  feed("Pad MIDI In", {0xB5, 20, 90});
  midi::fbTick();
  EXPECT_TRUE(sent("Pad MIDI Out").empty());
  midi::fbTick();
  EXPECT_TRUE(sent("Pad MIDI Out").empty()) << "an unchanged tick sends nothing";
  auto gs = midi::bindValue(*midi::maps.midi[0]);
  gs->set(1);
  midi::fbTick();
  EXPECT_EQ(sent("Pad MIDI Out"), (std::vector<std::string>{"b5 14 7f"})) << "a mouse change goes out on the link's channel";
  // A note toggle resends its state next tick even when the controller lit it itself.
  feed("Pad MIDI In", {0x90, 40, 127});
  EXPECT_TRUE(song::isPlaying);
  midi::fbTick();
  EXPECT_EQ(sent("Pad MIDI Out"), (std::vector<std::string>{"90 28 7f"}));
  song::stop();
  // A range of 0.25..0.75 on 0.5 sends 64.
  midi::maps.midi[0]->lo = 0.25;
  midi::maps.midi[0]->hi = 0.75;
  gs->set(0.5);
  EXPECT_EQ(midi::fbValue(*midi::maps.midi[0]), 64);
  // A new output gets everything; the feedback choices list it.
  base::settings->Set("fbOut", base::Value("synth"));
  midi::fbTick();
  EXPECT_EQ(sent("synth").size(), 2u);
  auto opts = midi::fbOpts();
  ASSERT_GE(opts.size(), 3u);
  EXPECT_EQ(opts[0].second, "same device as the input");
  EXPECT_EQ(opts[1].second, "off");
  base::settings->Set("fbOut", base::Value("Gone"));
  EXPECT_EQ(midi::fbOpts().back().second, "gone (not connected)");
  EXPECT_EQ(midi::fbPort(), "");
  base::settings->Set("fbOut", base::Value("auto"));
  // A restart reads the source port back.
  midi::fb.src.clear();
  midi::initFeedback();
  EXPECT_EQ(midi::fb.src, "Pad MIDI In");
}

TEST_F(MapsWired, AMackieControlMirrorsAndDrivesTheMixer) {
  base::settings->Set("surface", base::Value("mackie"));
  base::applySettings();
  EXPECT_EQ(midi::surf.kindID, "mackie");
  midi::surf.portsAt = 0;
  midi::surfTick();
  EXPECT_EQ(midi::surf.in, "X-Touch");
  EXPECT_EQ(midi::surf.out, "X-Touch");
  ASSERT_TRUE(midi::surf.on);
  auto got = sent("X-Touch");
  ASSERT_GE(got.size(), 119u);
  for (int n = 0; n <= 118; n++) {
    char want[16];
    std::snprintf(want, sizeof want, "90 %02x 00", n);
    EXPECT_EQ(got[size_t(n)], want);
  }
  EXPECT_EQ(midi::surfStatus(), "found. move a fader or press a button to check that it talks");
  // The first tick (in the same pass as the start) sends everything: faders, rings, the 16
  // display cells, the master.
  got.erase(got.begin(), got.begin() + 119);
  int cells = 0;
  bool master = false;
  for (auto& s : got) {
    if (s.rfind("f0 00 00 66 14 12", 0) == 0) cells++;
    if (s.rfind("e8 ", 0) == 0) master = true;
  }
  EXPECT_EQ(cells, 16);
  EXPECT_TRUE(master);
  midi::surfTick();
  for (auto& m : sent("X-Touch")) EXPECT_EQ(m.substr(0, 2), "d0") << "an unchanged tick sends meters at most";
  // A moved fader sets the volume and is not echoed back; a touch holds the motor.
  feed("X-Touch", {0x90, 0x68, 0x7F});
  EXPECT_EQ(midi::surf.touches, 1);
  EXPECT_TRUE(midi::surfBusy());
  EXPECT_EQ(midi::surfStatus(), "found and talking");
  feed("X-Touch", {0xE0, 0x00, 0x40});
  const double v = audio::mixGet("ch", 0, "volume");
  EXPECT_NEAR(v, 0.5, 0.01);
  midi::surfTick();
  for (auto& s : sent("X-Touch")) EXPECT_NE(s.substr(0, 2), "e0") << "no motor move against the hand";
  audio::mixSet("ch", 0, "volume", 0.8);
  midi::surfTick();
  for (auto& s : sent("X-Touch")) EXPECT_NE(s.substr(0, 2), "e0") << "still touched";
  feed("X-Touch", {0x90, 0x68, 0x00});
  midi::surfTick();
  auto [lo, hi] = midi::fader14(audio::mixGet("ch", 0, "volume"));
  char want[16];
  std::snprintf(want, sizeof want, "e0 %02x %02x", lo, hi);
  got = sent("X-Touch");
  EXPECT_NE(std::find(got.begin(), got.end(), want), got.end()) << "released: the motor goes to the value";
  // Encoders pan by 0.01 a step.
  const double pan = audio::mixGet("ch", 0, "pan");
  feed("X-Touch", {0xB0, 0x10, 0x41});
  EXPECT_NEAR(audio::mixGet("ch", 0, "pan"), pan - 0.01, 1e-6);
  feed("X-Touch", {0xB0, 0x10, 0x05});
  EXPECT_NEAR(audio::mixGet("ch", 0, "pan"), pan + 0.04, 1e-6);
  // Strips out of range and random messages do nothing bad.
  feed("X-Touch", {0xB0, 0x17, 0x05});
  feed("X-Touch", {0xEF, 0x7F, 0x7F});
  feed("X-Touch", {0x90, 0x07, 0x7F});
  // Play from the surface; its messages reach no mapping or instrument.
  feed("X-Touch", {0x90, 0x5E, 0x7F});
  EXPECT_TRUE(song::isPlaying);
  song::stop();
  // Quitting leaves the surface at rest, flushed out.
  midi::surfQuit();
  got = sent("X-Touch");
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().substr(0, 20), "f0 00 00 66 14 12 00");
}

TEST_F(MapsWired, AHuiPingsAndALaunchpadShowsTheGrid) {
  base::settings->Set("surface", base::Value("hui"));
  base::applySettings();
  midi::surf.portsAt = 0;
  midi::surfTick();
  ASSERT_TRUE(midi::surf.on);
  auto got = sent("HUI port");
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0], "90 00 00") << "a ping at start";
  EXPECT_EQ(midi::surfStatus(), "found, waiting for the answer to the ping");
  feed("HUI port", {0x90, 0x00, 0x7F});
  EXPECT_EQ(midi::surfStatus(), "found and talking");
  // Zone then port: strip 1's mute.
  feed("HUI port", {0xB0, 0x0F, 0x00});
  feed("HUI port", {0xB0, 0x2F, 0x42});
  EXPECT_TRUE(tracks[0]->mute);
  // A high fader part alone changes nothing; the low part applies it.
  const double v = audio::mixGet("ch", 0, "volume");
  feed("HUI port", {0xB0, 0x00, 0x20});
  EXPECT_EQ(audio::mixGet("ch", 0, "volume"), v);
  feed("HUI port", {0xB0, 0x20, 0x00});
  EXPECT_NEAR(audio::mixGet("ch", 0, "volume"), 0.25, 0.01);
  const double pan = audio::mixGet("ch", 0, "pan");
  feed("HUI port", {0xB0, 0x40, 0x4C});
  EXPECT_NEAR(audio::mixGet("ch", 0, "pan"), std::min(1.0, pan + 0.08), 1e-6);
  feed("HUI port", {0xB0, 0x0F, 127});
  feed("HUI port", {0xB0, 0x2F, 0x7F});

  base::settings->Set("surface", base::Value("launchpad"));
  base::applySettings();
  EXPECT_EQ(midi::surf.kindID, "launchpad");
  midi::surf.portsAt = 0;
  midi::surfTick();
  ASSERT_TRUE(midi::surf.on);
  got = sent("LPX MIDI");
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0], "f0 00 20 29 02 0c 0e 01 f7") << "programmer mode on an X";
  EXPECT_GT(got.size(), 64u) << "the first tick lights every pad and button";
  midi::surfTick();
  EXPECT_TRUE(sent("LPX MIDI").empty()) << "an unchanged tick sends nothing";
  // A pad press of an empty slot stops the channel; velocity 0 does nothing.
  if (song::isPlaying) song::stop();
  tracks[0]->stopped = false;
  // The top-left pad is slot 0 of the first channel: empty here, so its press stops the channel.
  if (!tracks[0]->slots.empty()) tracks[0]->slots[0] = nullptr;
  feed("LPX MIDI", {0x90, 81, 0});
  EXPECT_FALSE(tracks[0]->stopped);
  feed("LPX MIDI", {0x90, 81, 100});
  EXPECT_TRUE(tracks[0]->stopped);
  feed("LPX MIDI", {0x90, 99, 100});
  feed("LPX MIDI", {0xB0, 98, 100});
  midi::surfTick();
  sent("LPX MIDI");
  midi::surfQuit();
  got = sent("LPX MIDI");
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), "f0 00 20 29 02 0c 0e 00 f7") << "programmer mode off at exit";
}

}  // namespace

namespace {

// The ticks that run all the time while nothing changes: controller feedback over many links,
// and each surface kind over a full bank of channels, neither sending nor allocating.
TEST_F(MapsWired, UnchangedTicksAllocateNothing) {
  for (int i = int(tracks.size()); i < 24; i++) song::addChannel(i, false);
  frames();
  // Links to every channel's mute, solo and stop, and to the transport.
  for (int i = 0; i < int(tracks.size()); i++) {
    for (const char* g : {"mute:", "solo:", "stoptrack:"}) {
      midi::midiBind b;
      b.g = g + std::to_string(i);
      b.note = true;
      b.cc = i % 128;
      midi::maps.midi.push_back(midi::newBind(b));
    }
  }
  devices::Device& d = *tracks[0]->instDev;
  devices::liveZone z;
  double X = 0, Y = 0;
  ASSERT_TRUE(valueZone(d, z, X, Y));
  midi::midiBind a = midi::fromTarget(z.b);
  a.t = tracks[0];
  a.cc = 20;
  ASSERT_FALSE(a.path.empty()) << "a control reached through its element";
  midi::maps.midi.push_back(midi::newBind(a));
  midi::midiBind pb;
  pb.g = "play";
  pb.note = true;
  pb.cc = 40;
  midi::maps.midi.push_back(midi::newBind(pb));
  feed("Pad MIDI In", {0xB0, 20, 64});
  ASSERT_EQ(midi::fbPort(), "Pad MIDI Out");
  auto unchanged = [&] {
    midi::fbTick();
    midi::fbTick();
    sent("Pad MIDI Out");
    qvtest::allocCountStart();
    midi::fbTick();
    const int n = qvtest::allocCountStop();
    EXPECT_TRUE(sent("Pad MIDI Out").empty());
    return n;
  };
  EXPECT_EQ(unchanged(), 0) << "global targets and element controls";
  // A parameter key is read from its device's values object, which the device builds fresh: once
  // a tick for the device, however many links read it.
  midi::midiBind t = midi::songTarget("tempo");
  t.cc = 21;
  midi::maps.midi.push_back(midi::newBind(t));
  const int one = unchanged();
  for (int i = 0; i < 30; i++) {
    midi::midiBind k = midi::songTarget(i % 2 ? "swing" : "level");
    k.cc = 50 + i;
    midi::maps.midi.push_back(midi::newBind(k));
  }
  EXPECT_EQ(unchanged(), one) << "31 links to one device's keys cost what one does";

  // The strip kinds read every level, pan and mute through the mixer's strip interface on each
  // tick; the grid's kind reads every slot's state.
  struct Kind {
    const char* id;
    const char* port;
    std::vector<uint8_t> hello;  // makes it talk
  } kinds[] = {
      {"mackie", "X-Touch", {0x90, 0x68, 0x00}},
      {"hui", "HUI port", {0x90, 0x00, 0x7F}},
      {"launchpad", "LPX MIDI", {0xB0, 0x5B, 0x00}},
  };
  // The clock stands still, so that no port scan falls into the counted tick.
  ui::fixedNow = ui::now();
  for (auto& k : kinds) {
    base::settings->Set("surface", base::Value(k.id));
    base::applySettings();
    midi::surf.portsAt = 0;
    midi::surfTick();
    ASSERT_TRUE(midi::surf.on) << k.id;
    feed(k.port, k.hello);
    for (int i = 0; i < 3; i++) {
      ui::fixedNow += 40;
      midi::surfTick();
    }
    ui::fixedNow += 40;
    sent(k.port);
    qvtest::allocCountStart();
    midi::surfTick();
    const int n = qvtest::allocCountStop();
    EXPECT_EQ(n, 0) << k.id;
    for (auto& m : sent(k.port)) EXPECT_EQ(m.substr(0, 1), "d") << k.id << ": an unchanged tick sends meters at most";
  }
}

}  // namespace
