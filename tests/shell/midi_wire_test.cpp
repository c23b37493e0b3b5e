// MIDI through the booted program's wiring, on a fake port layer: a key from an input port plays
// the selected channel and leaves through the channel strip's tee, the transport sends clock and
// Stop, the settings dialog reads the ports, the page reads the clock tempo.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <memory>

#include "audio/audio.h"
#include "audio/mixer.h"
#include "base/jobs.h"
#include "base/settings.h"
#include "boot.h"
#include "devices/devices.h"
#include "midi/midi.h"
#include "shell/hooks.h"
#include "shell/shell.h"
#include "song/bars.h"
#include "song/channels.h"
#include "song/hooks.h"
#include "song/song.h"
#include "song/transport.h"

namespace {

using song::tracks;

struct MidiWired : ::testing::Test {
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
    // The scheduler runs on the test's clock: each pass is the test's own.
    midi::out.clock = [this] { return clock; };
    auto p = std::make_unique<midi::FakePorts>();
    fp = p.get();
    fp->ins = {"keys"};
    fp->outs = {"synth", "drum machine"};
    fp->clock = [this] { return clock; };
    midi::usePorts(std::move(p));
    ASSERT_EQ(bootHeadless(), "");
    passSplash(g, in);
    for (int i = int(tracks.size()); i < 1; i++) song::addChannel(i, false);
    song::bSwapSource(*tracks[0], "xz-2");
    song::selTrack = 0;
    pageFrames(g, in, 3);
  }
  void TearDown() override {
    if (song::isPlaying) song::stop();
    plat::headless::stop();
    ui::fixedNow = -1;
    base::drainMain();
    midi::midiReset();
    midi::out.clock = nullptr;
  }
  void frames(int n = 3) { pageFrames(g, in, n); }
  std::vector<std::string> sent() {
    std::vector<std::string> r;
    for (auto& s : fp->take()) {
      std::string h;
      char t[4];
      for (size_t i = 0; i < s.b.size(); i++) {
        std::snprintf(t, sizeof t, "%02x", s.b[i]);
        h += (i ? " " : "") + std::string(t);
      }
      r.push_back(s.port + ": " + h);
    }
    return r;
  }
  // Sends what is due a second from now, with the interface clock live (a pinned clock counts as
  // an offline render, which sends nothing).
  void pass() { midi::moPass(clock + 1'000'000'000); }
};

TEST_F(MidiWired, AKeyFromAnInputPlaysTheSelectedChannelAndLeavesThroughItsTee) {
  EXPECT_EQ(midi::in.label, "midi keys");
  EXPECT_EQ(midi::moPorts(), (std::vector<std::string>{"synth", "drum machine"}));
  song::Track& t = *tracks[0];
  midi::moTeeP tee = midi::teeOf(t);
  ASSERT_TRUE(tee) << "the channel strip carries a tee";
  EXPECT_TRUE(tee->has);
  auto* s = audio::stripOf(t.masterDev.get());
  ASSERT_TRUE(s && s->tee);
  ASSERT_EQ(s->tee->bar.size(), 1u);
  frames();
  EXPECT_FALSE(s->tee->bar[0]->el().Hidden) << "the midi out button shows for an instrument channel";
  // The strip's settings carry the tee's keys both ways.
  auto o = base::newObj();
  o->Set("outPort", base::Value("synth"));
  o->Set("outCh", base::Value("2"));
  s->set(*o);
  EXPECT_EQ(tee->port, "synth");
  auto saved = s->get();
  EXPECT_EQ(saved->Str("outCh").first, "2");
  song::noteChain(t);
  ui::fixedNow = -1;
  ASSERT_TRUE(fp->feed("keys", {0x90, 60, 127}));
  base::drainMain();
  ASSERT_TRUE(fp->feed("keys", {0x80, 60, 0}));
  base::drainMain();
  pass();
  EXPECT_EQ(sent(), (std::vector<std::string>{"synth: 91 3c 7f", "synth: 81 3c 00"}));
}

// A channel deleted while its tee holds a note: the port hears the note end and All Notes Off on
// the tee's channel, as a panic sends them, not a hanging note on the outside synth.
TEST_F(MidiWired, ADeletedChannelEndsTheNotesItsTeeSent) {
  song::addChannel(1, false);
  song::bSwapSource(*tracks[1], "xz-2");
  song::selTrack = 0;
  frames();
  song::Track& t = *tracks[0];
  auto* s = audio::stripOf(t.masterDev.get());
  ASSERT_TRUE(s);
  auto o = base::newObj();
  o->Set("outPort", base::Value("synth"));
  o->Set("outCh", base::Value("3"));
  s->set(*o);
  song::noteChain(t);
  ui::fixedNow = -1;
  ASSERT_TRUE(fp->feed("keys", {0x90, 62, 100}));
  base::drainMain();
  pass();
  EXPECT_EQ(sent(), (std::vector<std::string>{"synth: 92 3e 64"}));
  song::deleteChannel(0);
  pass();
  EXPECT_EQ(sent(), (std::vector<std::string>{"synth: 82 3e 00", "synth: b2 7b 00"}));
}

TEST_F(MidiWired, TheTransportSendsClockAndStop) {
  auto l = base::newList();
  l->push_back(base::Value("drum machine"));
  base::settings->Set("clockOut", base::Value(l));
  base::applySettings();
  EXPECT_EQ(midi::clockPorts(), (std::vector<std::string>{"drum machine"}));
  ui::fixedNow = -1;
  song::play(0, false);
  ASSERT_TRUE(song::isPlaying);
  pass();
  auto got = sent();
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got[0], "drum machine: f2 00 00");
  EXPECT_EQ(got[1], "drum machine: fa");
  EXPECT_EQ(got[2], "drum machine: f8");
  song::stop();
  pass();
  got = sent();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0], "drum machine: fc");
}

// Recording with a count-in: the clock output leads in with 24 clocks a quarter at the song tempo
// over the count-in, before the first step sends its position and Start.
TEST_F(MidiWired, ACountInLeadsTheClockIn) {
  auto l = base::newList();
  l->push_back(base::Value("drum machine"));
  base::settings->Set("clockOut", base::Value(l));
  base::settings->Set("countIn", base::Value(1.0));
  base::applySettings();
  ui::fixedNow = -1;
  song::songNum = song::songDen = 4;
  shell::act("record");
  ASSERT_TRUE(song::isPlaying);
  ASSERT_GT(midi::clk.running.size(), 0u) << "the lead-in counts as started, so a stop sends Stop";
  std::vector<int64_t> due;  // when each queued clock is to leave
  {
    std::lock_guard<std::mutex> lk(midi::out.mu);
    for (auto& e : midi::out.q)
      if (e.n == 1 && e.b[0] == 0xF8) due.push_back(e.wall);
  }
  std::sort(due.begin(), due.end());
  EXPECT_EQ(due.size(), 4u * 24) << "a bar of 4/4 in clocks";
  const double iv = 60 / song::safeBpm() / 24 * 1e9;
  for (size_t k = 1; k < due.size(); k++) EXPECT_NEAR(double(due[k] - due[k - 1]), iv, 1e4) << k;
  midi::moPass(clock + 20'000'000'000);
  fp->take();
  song::stop();
  song::setRec("");
  midi::moPass(clock + 20'000'000'000);
  auto after = sent();
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after[0], "drum machine: fc");
}

TEST_F(MidiWired, TheMidiOutInstrumentPlaysItsChannelOnItsPort) {
  auto def = devices::findDef("ru-1");
  ASSERT_TRUE(def && def->create) << "registered with the built-in families";
  song::Track& t = *tracks[0];
  song::bSwapSource(t, "ru-1");
  frames();
  ASSERT_TRUE(t.inst && t.head);
  ui::fixedNow = -1;
  auto o = base::newObj();
  o->Set("port", base::Value("synth"));
  o->Set("prog", base::Value(5.0));
  t.inst->setParams(*o);
  t.head->noteOn(62, 1);
  t.head->noteOff(62);
  pass();
  EXPECT_EQ(sent(), (std::vector<std::string>{"synth: c0 04", "synth: e0 00 40", "synth: 90 3e 7f", "synth: 80 3e 00"}));
  // The transport's stop silences it with the rest.
  t.head->noteOn(64, 1);
  pass();
  EXPECT_EQ(sent(), (std::vector<std::string>{"synth: 90 40 7f"}));
  song::play(0, false);
  song::stop();
  pass();
  auto got = sent();
  auto off = std::find(got.begin(), got.end(), "synth: 80 40 00");
  ASSERT_NE(off, got.end()) << ::testing::PrintToString(got);
  EXPECT_NE(std::find(off, got.end(), "synth: b0 7b 00"), got.end());
}

TEST_F(MidiWired, PageAndSettingsReadMidi) {
  ASSERT_TRUE(screens::hooks.midiPorts);
  EXPECT_EQ(screens::hooks.midiPorts(), (std::vector<std::string>{"keys"}));
  ASSERT_TRUE(screens::hooks.clockOffsetLabel);
  EXPECT_EQ(screens::hooks.clockOffsetLabel(-5), "5 ms earlier");
  ASSERT_TRUE(screens::hooks.clockOutDrop);
  ASSERT_TRUE(shell::hooks.tempoTitle);
  EXPECT_EQ(shell::hooks.tempoTitle(), "");
  // A tempo typed while the outside clock leads is the one the song returns to.
  ASSERT_TRUE(song::hooks.clockRestore);
  song::clockFollow = true;
  song::setBpm(133);
  song::clockFollow = false;
  EXPECT_EQ(midi::cin.restore, 133);
}

}  // namespace
