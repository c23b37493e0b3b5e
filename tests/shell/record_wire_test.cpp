// Recording's parts of the booted program: the audio editor's "takes" button, on while the
// selected clip holds takes, and its menu putting the newest take everywhere or flattening the
// comp; the take lanes painted in the takes' own colours.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include "audio/audio.h"
#include "base/settings.h"
#include "boot.h"
#include "record/recording.h"
#include "shell/hooks.h"
#include "shell/menu.h"
#include "shell/page.h"
#include "song/bars.h"
#include "song/channels.h"
#include "song/transport.h"
#include "song/project.h"
#include "shell/safe.h"

namespace {

using song::tracks;

struct RecordWired : ::testing::Test {
  shell::game g;
  plat::headless::Input in;
  void SetUp() override {
    shell::hooks = {};
    shell::ps = {};
    ASSERT_EQ(bootHeadless(), "");
    passSplash(g, in);
    pageFrames(g, in, 3);
  }
  void TearDown() override {
    if (song::isPlaying) song::stop();
    if (shell::mainMenu) shell::mainMenu->close();
    plat::headless::stop();
    ui::fixedNow = -1;
  }
  ui::BtnP takesBtn() {
    if (!shell::pg.audioTools) return nullptr;
    for (auto& w : shell::pg.audioTools->Items)
      if (auto b = std::dynamic_pointer_cast<ui::Btn>(w); b && b->S == "takes") return b;
    return nullptr;
  }
  void click(const ui::BtnP& b) {
    ui::Ev e = ui::ui.ev("click");
    ui::ui.dispatch(e, b, true);
  }
  // An audio clip of two takes over 2 s, the second over its second half.
  song::ClipP takesClip() {
    auto c = std::make_shared<song::Clip>();
    c->q = 4;
    c->isAudio = true;
    c->tk = std::make_shared<song::takeSet>();
    for (float v : {0.25f, 0.5f}) {
      auto b = wa::CreateBuffer(1, 96000, 48000);
      std::fill(b->Ch[0].begin(), b->Ch[0].end(), v);
      c->tk->list.push_back(record::newTake(b, 0, 2));
    }
    record::compDefault(*c->tk);
    record::compSet(*c->tk, 0, 0, 1);
    record::compRender(*c);
    return c;
  }
};

TEST_F(RecordWired, TheTakesButtonFollowsTheSelectedClipAndItsMenuActs) {
  ui::BtnP b = takesBtn();
  ASSERT_TRUE(b) << "the audio editor's toolbar carries the takes button";
  EXPECT_FALSE(b->Title.empty());
  const int i = int(tracks.size());
  song::addChannel(i, true);
  song::Track& t = *tracks[size_t(i)];
  ASSERT_TRUE(t.audio);
  t.slots.resize(2);
  t.slots[0] = takesClip();
  // A plain audio clip beside it.
  auto plain = std::make_shared<song::Clip>();
  plain->q = 4;
  plain->isAudio = true;
  plain->audio = wa::CreateBuffer(1, 4800, 48000);
  plain->peaks = song::peaksOf(*plain->audio);
  t.slots[1] = plain;
  song::selectTrack(i);
  song::selSlot = 1;
  shell::setView(song::View::clip);
  pageFrames(g, in, 3);
  EXPECT_FALSE(b->On);
  EXPECT_TRUE(b->Disabled) << "a clip without takes";
  song::selSlot = 0;
  pageFrames(g, in, 3);
  EXPECT_TRUE(b->On);
  EXPECT_FALSE(b->Disabled);
  click(b);
  ASSERT_TRUE(shell::mainMenu && shell::mainMenu->open);
  std::vector<std::string> rows;
  for (auto& it : shell::mainMenu->items) rows.push_back(it.label + "=" + it.act);
  EXPECT_EQ(rows, (std::vector<std::string>{"newest take everywhere=reset", "flatten comp=flat"}));
  // The newest take everywhere: the second take's level throughout.
  shell::mainMenu->act("reset");
  song::ClipP c = t.slots[0];
  ASSERT_EQ(c->tk->comp.size(), 1u);
  EXPECT_FLOAT_EQ(c->audio->Ch[0][1000], 0.5f);
  shell::mainMenu->close();
  click(b);
  ASSERT_TRUE(shell::mainMenu && shell::mainMenu->open);
  shell::mainMenu->act("flat");
  EXPECT_FALSE(c->tk) << "flattened: plain audio";
  EXPECT_EQ(record::takeCount(*c), 0);
  pageFrames(g, in, 2);
  EXPECT_FALSE(b->On);
}

TEST_F(RecordWired, TakeLanesAskTheEditorForTheTakesColours) {
  ASSERT_TRUE(record::hooks.waveColor) << "the program fills the takes' colour";
  auto buf = wa::CreateBuffer(1, 4800, 48000);
  EXPECT_EQ(record::hooks.waveColor(buf, "#123456", 0.5), "#123456") << "no colours computed yet: the fallback";
}

}  // namespace

namespace {

// The program with an instrument channel selected and its sound output on a real clock (the
// audio tests' dummy device): the transport's steps are heard as time passes, as in the window.
struct RecordPlaying : RecordWired {
  void SetUp() override {
    RecordWired::SetUp();
    if (HasFatalFailure()) return;
    for (int i = int(tracks.size()); i < 1; i++) song::addChannel(i, false);
    song::bSwapSource(*tracks[0], "xz-2");
    song::selTrack = 0;
    pageFrames(g, in, 3);
    ASSERT_TRUE(tracks[0]->inst && tracks[0]->head);
    ASSERT_NE(audio::outNow.driver, "") << "no sound output: " << audio::outNow.note;
    base::mirror.metro = false;
    base::mirror.countIn = 0;
    // The grid off, as the editor's snap menu sets it (each frame copies it to the recorder).
    shell::noteSnap = {"off", 0, "off"};
    edit::noteGrid = {0, "off"};
  }
  void TearDown() override {
    song::setRec("");
    shell::noteSnap = {"", 0.25, "1/16"};
    edit::noteGrid = {};
    base::mirror.metro = false;
    base::mirror.countIn = 0;
    RecordWired::TearDown();
  }
  // Frames of the page on the real clock until done() holds or the limit passes.
  template <class F>
  bool framesUntil(F done, std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      pageFrames(g, in, 1);
    }
    return true;
  }
};

// Record pressed while stopped with a bar of count-in in 4/4: the position display counts the
// bar down, "in 4" to "in 1", then shows the song's position.
TEST_F(RecordPlaying, TheCountInShowsInThePositionDisplay) {
  base::mirror.metro = true;
  base::mirror.countIn = 1;
  shell::act("record");
  ASSERT_TRUE(song::isPlaying);
  std::vector<std::string> seen;
  // The longest wait between two frames while the count showed.
  auto last = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration gap{};
  ASSERT_TRUE(framesUntil([&] {
    const auto now = std::chrono::steady_clock::now();
    if (song::posText.rfind("in ", 0) == 0) gap = std::max(gap, now - last);
    last = now;
    if (seen.empty() || seen.back() != song::posText) seen.push_back(song::posText);
    return song::heardHas && record::countText().empty();
  })) << "the count-in never ended";
  std::vector<std::string> counted;
  for (auto& s : seen)
    if (s.rfind("in ", 0) == 0) counted.push_back(s);
  // Each beat shows for half a second. Frames no more than 0.4 s apart see every beat; a busy
  // machine that held a frame back longer may miss one, but the count only ever goes down, from
  // at most 4.
  ASSERT_FALSE(counted.empty());
  if (gap < std::chrono::milliseconds(400))
    EXPECT_EQ(counted, (std::vector<std::string>{"in 4", "in 3", "in 2", "in 1"}));
  for (size_t i = 0; i < counted.size(); i++) {
    EXPECT_TRUE(counted[i].size() == 4 && counted[i][3] >= '1' && counted[i][3] <= '4') << counted[i];
    if (i > 0) EXPECT_LT(counted[i][3], counted[i - 1][3]) << ::testing::PrintToString(counted);
  }
  pageFrames(g, in, 1);
  EXPECT_EQ(song::posText.rfind("in ", 0), std::string::npos) << song::posText;
}

// Typed notes are placed where the platform says the keys went down and up, not where the frame
// that handled them happened to fall: a key struck `before` ms before the frame that saw it, a
// second one 150 ms after it and both let go 40 ms later, handled in three frames in a row, keep
// those times. Heard time reads the sound output's callbacks, and
// the dummy device calls back once per 40 ms buffer with its wall clock off by up to that, so each
// comparison allows 50 ms; frames that ignored the stamps would put the notes a frame apart. The
// grid is off. However late its frame comes (a busy machine adds its own delay to `before`), a
// key is placed from the callback before its stamp.
void typedNotesKeepTheirStamps(RecordPlaying& r, int64_t before) {
  shell::act("record");
  ASSERT_TRUE(song::isPlaying);
  ASSERT_TRUE(r.framesUntil([&] { return song::heardHas && song::heardCur.g >= 8; }));
  const int64_t t0 = audio::wallNs() - before * 1000000;
  auto frameAt = [&](int64_t at, std::vector<plat::Key> held) {
    r.in.at = at;
    r.in.held = std::move(held);
    pageFrames(r.g, r.in, 1);
  };
  frameAt(t0, {plat::Key::A});
  frameAt(t0 + 150000000, {plat::Key::A, plat::Key::S});
  frameAt(t0 + 190000000, {});
  r.in.at = 0;
  song::ClipP c = tracks[0]->slots.empty() ? nullptr : tracks[0]->slots[0];
  ASSERT_TRUE(c) << "a clip was recorded";
  ASSERT_EQ(c->notes.size(), 2u);
  const song::Note *a = &c->notes[0], *b = &c->notes[1];
  if (a->n > b->n) std::swap(a, b);
  const double q = song::safeBpm() / 60, slack = 0.05 * q;  // 50 ms
  EXPECT_NEAR(a->d, 0.19 * q, slack) << "the first key was held 190 ms";
  EXPECT_NEAR(b->d, 0.04 * q, slack) << "the second key was held 40 ms";
  // Where the notes start follows the heard steps. A main thread held back past the scheduler's
  // look-ahead starts the steps afresh from the clock (the song itself stutters), and a press in
  // that stall has no one place in the song: then only the lengths, which follow the stamps
  // alone, are checked.
  const double step = 15 / song::safeBpm();
  const double from = record::heardAt(t0) - step, to = record::heardAt(t0 + 190000000) + step;
  bool even = true;
  for (size_t i = 1; i < song::heardLog.size(); i++)
    if (song::heardLog[i].time >= from && song::heardLog[i - 1].time <= to)
      even = even && std::fabs(song::heardLog[i].time - song::heardLog[i - 1].time - step) < 1e-6;
  if (!even) {
    std::printf("the transport stalled while the keys were typed: their places are not checked\n");
    return;
  }
  EXPECT_NEAR(b->t - a->t, 0.15 * q, slack) << "the second key came 150 ms after the first";
  // Both let go in one event time: they end together.
  EXPECT_NEAR(a->t + a->d, b->t + b->d, 2e-4);
}

// Recording across the loop's end in the booted program, the transport on its real clock: two
// passes, two takes, each holding what its pass recorded (not the loop's length each), the comp on
// the loop's time line; the saved project names each take's entry as a WAV file.
TEST_F(RecordPlaying, TakesAcrossTheLoopsEndHoldWhatWasRecorded) {
  song::addChannel(int(tracks.size()), true);
  const int ch = int(tracks.size()) - 1;
  song::TrackP t = tracks[size_t(ch)];
  ASSERT_TRUE(t->audio);
  song::selTrack = ch;
  song::loopOn = true;
  song::loopA = 0;
  song::loopB = 3;  // 8 s at 120 bpm
  song::bpm = song::baseBpm = 120;
  pageFrames(g, in, 2);
  // The input: frame i heard at context time i / 48000, a tone throughout.
  record::audIn.start = [](const song::Track&) {
    audio::micN.store(0);
    audio::micT.store(0);
    audio::micSet.store(true);
    std::pair<record::recTakeFn, std::string> r;
    r.first = [] {
      std::vector<float> x(size_t(song::ac->CurrentTime() * 48000));
      for (size_t i = 0; i < x.size(); i++) x[i] = float(0.5 * std::sin(2 * M_PI * 220 * double(i) / 48000));
      std::vector<std::vector<float>> chs;
      chs.push_back(std::move(x));
      return std::pair<std::vector<std::vector<float>>, double>{std::move(chs), 48000.0};
    };
    return r;
  };
  song::play(0, true);
  ASSERT_TRUE(framesUntil([] { return song::heardHas && song::heardCur.arrBar >= 2; }));
  record::audRecToggle(*t);
  // Into the next pass of the loop, a bar on.
  ASSERT_TRUE(framesUntil([] { return song::heardHas && song::heardCur.arrBar == 1; }, std::chrono::milliseconds(30000)));
  record::audRecToggle(*t);
  song::stop();
  pageFrames(g, in, 3);
  record::audIn = {};
  song::ClipP c;
  for (auto& k : t->slots)
    if (k) c = k;
  ASSERT_TRUE(c);
  ASSERT_EQ(record::takeCount(*c), 2);
  double held = 0;
  for (const auto& tk : c->tk->list) {
    EXPECT_NEAR(tk->b->Length() / 48000.0, tk->a1 - tk->a0, 1e-3) << "the take holds its pass";
    held += tk->b->Length() / 48000.0;
  }
  EXPECT_LT(held, 8) << "two passes of a part of the loop hold less than the loop twice: " << held << " s";
  EXPECT_NEAR(c->audio->Length() / 48000.0, 8, 0.01) << "the comp spans the loop";
  const std::string path = tempHome() + "/takes.quorvane";
  ASSERT_TRUE(shell::saveTo(path));
  std::ifstream f(path, std::ios::binary);
  song::bytes data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto p = song::readPack(data);
  ASSERT_TRUE(p);
  // The clip's own audio and its takes ("<clip>-take-1.wav", "<clip>-take-2.wav").
  std::string pre = c->name + " take ";
  std::replace(pre.begin(), pre.end(), ' ', '-');
  int takes = 0;
  for (auto& [name, b] : p->entries) {
    if (name.rfind("audio/", 0) != 0) continue;
    EXPECT_EQ(name.substr(name.size() - 4), ".wav") << name;
    if (name.find(pre) != std::string::npos) takes++;
  }
  EXPECT_EQ(takes, 2);
}

// As on a calm machine: the first key 120 ms before its frame.
TEST_F(RecordPlaying, TypedNotesLandWhereThePlatformStampedTheKeys) { typedNotesKeepTheirStamps(*this, 120); }

// As when a busy machine held the frames back: the first key 600 ms before its frame, past the
// quarter second in which the output's latest callback places an instant.
TEST_F(RecordPlaying, TypedNotesKeepTheirStampsWhenTheirFramesComeLate) { typedNotesKeepTheirStamps(*this, 600); }

}  // namespace
