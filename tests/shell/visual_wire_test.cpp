// The visual effects in the running program: lumen added from the picker's "look" section of a
// channel playing a WAV file, painting from its sound on the shown page, passing the sound
// untouched through the export engine, keeping the page awake, and back from a saved project.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "audio/audio.h"
#include "builtin/visual/lumen.h"
#include "builtin/visual/pet.h"
#include "shell/demo_boot.h"
#include "shell/painter.h"
#include "song/channels.h"
#include "song/project.h"
#include "song/hooks.h"
#include "song/song.h"
#include "views/geom.h"
#include "wa/wa.h"

namespace {

// The frame where two renders first differ by more than a rounding residue (a filter's tail of
// 1e-14 that a chain rebuilt between two renders keeps), or the length when they agree.
size_t firstApart(const std::vector<float>& a, const std::vector<float>& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; i++)
    if (std::fabs(a[i] - b[i]) > 1e-9f) return i;
  return n;
}

// A kick and hat loop of `seconds` at `rate` as a mono 16-bit WAV file's bytes.
song::byteList loopWav(int rate, int seconds) {
  const int n = rate * seconds;
  song::byteList b;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
  };
  auto u16 = [&](uint16_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); };
  b.insert(b.end(), {'R', 'I', 'F', 'F'});
  u32(36 + uint32_t(n * 2));
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  u32(16), u16(1), u16(1), u32(uint32_t(rate)), u32(uint32_t(rate * 2)), u16(2), u16(16);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  u32(uint32_t(n * 2));
  uint32_t s = 1;
  for (int k = 0; k < n; k++) {
    const double t0 = double(k % (rate / 2)) / rate, t1 = double(k % (rate / 8)) / rate;
    s = s * 1664525u + 1013904223u;
    const double kick = 0.8 * std::sin(2 * M_PI * 55 * t0) * std::exp(-t0 * 18);
    const double hat = 0.15 * (double(s >> 8) / 16777216.0 - 0.5) * std::exp(-t1 * 90);
    u16(uint16_t(int16_t(std::lround(32767 * std::clamp(kick + hat, -1.0, 1.0)))));
  }
  return b;
}

struct Booted : DemoBoot {
  // An audio channel at the end of the song, named "loop", playing from bar 2 of the arrangement
  // a generated kick and hat loop: a WAV file on disk, read and decoded as the open dialog's
  // choice is.
  song::TrackP loopChannel() {
    const int i = int(song::tracks.size());
    song::addChannel(i, false);
    song::TrackP t = song::tracks[size_t(i)];
    song::bSwapSource(*t, "audio");
    t->name = "loop";
    const std::string file = tempHome() + "/kick and hat.wav";
    {
      const auto bytes = loopWav(48000, 4);
      std::ofstream out(file, std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    std::ifstream f(file, std::ios::binary);
    const song::byteList bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const song::View shown = views::curView();
    song::loadAudio("kick and hat.wav", bytes, i, 0);
    song::hooks.setView(shown);
    if (t->slots.empty() || !t->slots[0] || !t->slots[0]->audio) return nullptr;
    if (t->slots[0]->audio->Length() != 48000 * 4) return nullptr;
    song::places.resize(song::tracks.size());
    auto p = std::make_shared<song::Placement>();
    p->bar = 2;
    song::places[size_t(i)] = {p};
    pageFrames(g, in, 2);
    return t;
  }
};

TEST_F(Booted, LumenIsPickedPaintsFromTheSoundPassesItAndReturns) {
  auto t = loopChannel();
  ASSERT_TRUE(t);
  song::selectTrack(channel("loop"));
  const auto dry = stem(t, 2, 3, 0.2);
  ASSERT_GT(rms(dry), 1e-3) << "the channel is heard";
  const auto dry2 = stem(t, 2, 3, 0.2);
  ASSERT_EQ(dry2.size(), dry.size());
  EXPECT_EQ(firstApart(dry2, dry), dry.size()) << "the stem renders the same twice";
  // The picker's "look" section offers lumen.
  auto d = addFromPicker(*t, "xm-2", "look");
  ASSERT_TRUE(d && d->inst);
  EXPECT_EQ(d->code, "xm-2");
  auto L = visual::xm2Of(*d->inst);
  ASSERT_TRUE(L);
  // The stem through the export engine is the stem without it, sample for sample.
  const auto wet = stem(t, 2, 3, 0.2);
  ASSERT_EQ(wet.size(), dry.size());
  EXPECT_EQ(firstApart(wet, dry), wet.size()) << "lumen passes its sound untouched";
  EXPECT_EQ(L->frames, 0) << "an export paints nothing";

  // Played with its panel shown: the stage lights up, the analysis hears the channel.
  song::play(2, true);
  std::vector<float> buf(2 * 768);
  double loudest = 0, lastBeat = L->audio.lastBeat;
  int beats = 0;
  // The page's clock goes with the sound it renders (16 ms a frame), however slow the machine.
  ui::fixedNow = ui::now();
  for (int i = 0; i < 240; i++) {
    ui::fixedNow += 1000.0 * 768 / 48000;
    pageFrames(g, in, 1);
    audio::outRender(buf.data(), buf.size());
    loudest = std::max(loudest, L->audio.lvl);
    if (L->audio.lastBeat != lastBeat) beats++, lastBeat = L->audio.lastBeat;
  }
  ui::fixedNow = -1;
  song::stop();
  EXPECT_GT(L->frames, 100) << "the page painter ran the picture step";
  EXPECT_EQ(L->pw, int(std::lround(864 * L->canvas->ak)));
  EXPECT_GT(loudest, 0) << "lvl follows the channel";
  EXPECT_GT(beats, 0) << "beats are counted";
  auto* screen = plat::headless::screen();
  ASSERT_TRUE(screen);
  std::vector<uint8_t> px(size_t(screen->width()) * size_t(screen->height()) * 4);
  screen->readPixels(px.data());
  int lit = 0;
  const int x0 = int(L->canvas->ax), y0 = int(L->canvas->ay);
  for (int y = y0; y < y0 + L->ph && y < screen->height(); y++)
    for (int x = x0; x < x0 + L->pw && x < screen->width(); x++) {
      const uint8_t* p = &px[(size_t(y) * size_t(screen->width()) + size_t(x)) * 4];
      lit += p[0] + p[1] + p[2] > 90;
    }
  EXPECT_GT(lit, 200) << "lit pixels on the stage";

  // A page showing lumen never goes calm.
  pageFrames(g, in, 120);
  EXPECT_FALSE(shell::paint.calm);
  const int before = L->frames;
  pageFrames(g, in, 10);
  EXPECT_EQ(L->frames, before + 10);

  // Saved and reopened: values, look and name come back.
  d->inst->setParams(objOf(R"({"react":0.31,"look":{"fa":12,"seeds":[6,16],"pal":"gold"},"patch":"nova 42","auto":true})"));
  t = reopened("loop", "xm-2", "lumen.quorvane");
  ASSERT_TRUE(t);
  auto R = visual::xm2Of(*t->fx.back()->inst);
  ASSERT_TRUE(R);
  EXPECT_EQ(R->look.fa, 12);
  EXPECT_EQ(R->look.pal, "gold");
  EXPECT_EQ(R->name, "nova 42");
  EXPECT_TRUE(R->autoOn);
  addedAndRemovedLeaveNothing(*t, "xm-2");
}

}  // namespace

namespace {

TEST_F(Booted, PetRoomLivesOnAPlayingChannelWithoutUndoStepsAndComesBack) {
  auto t = loopChannel();
  ASSERT_TRUE(t);
  song::selectTrack(channel("loop"));
  const auto dry = stem(t, 2, 3, 0.2);
  // The picker's "look" section lists lumen, then pet.
  {
    ui::Ev e = ui::ui.ev("click");
    ui::ui.dispatch(e, t->fxbar->add, false);
    std::string head;
    std::vector<std::string> look;
    for (auto& it : devices::fxPick.items) {
      if (!it.head.empty())
        head = it.head;
      else if (head == "look")
        look.push_back(it.code);
    }
    devices::fxPick.close();
    EXPECT_EQ(look, (std::vector<std::string>{"xm-2", "xm-3"}));
  }
  auto d = addFromPicker(*t, "xm-3", "look");
  ASSERT_TRUE(d && d->inst);
  auto P = visual::xm3Of(*d->inst);
  ASSERT_TRUE(P);
  EXPECT_TRUE(P->listed);
  const auto wet = stem(t, 2, 3, 0.2);
  ASSERT_EQ(wet.size(), dry.size());
  EXPECT_EQ(firstApart(wet, dry), wet.size()) << "the pet room passes its sound untouched";
  EXPECT_TRUE(visual::xm3Rooms.size() == 1) << "the export's copy joins no room list";

  // The shown page steps the world: the room seeds the adult of "audio loop".
  pageFrames(g, in, 5);
  std::vector<visual::xm3PetP> mine;
  for (auto& p : visual::xm3Pets)
    if (p->home == P->room) mine.push_back(p);
  ASSERT_EQ(mine.size(), 1u);
  auto r = visual::xm3Rng(visual::xm3Hash("audio loop"));
  EXPECT_EQ(mine[0]->g, visual::xm3Genome(r));
  EXPECT_EQ(mine[0]->name, visual::xm3Name(r));

  // Ten seconds of life with the song playing add no undo step.
  song::histStart();
  pageFrames(g, in, 5);
  const size_t steps0 = song::hist.undo.size();
  song::play(2, true);
  std::vector<float> buf(2 * 768);
  for (int i = 0; i < 625; i++) {
    pageFrames(g, in, 1);
    audio::outRender(buf.data(), buf.size());
    if (i % 16 == 0) song::histTick(false);
  }
  song::stop();
  pageFrames(g, in, 20);
  song::histTick(true);
  EXPECT_EQ(song::hist.undo.size(), steps0) << "pet life is no edit";
  EXPECT_GT(mine[0]->t, 9) << "the pet lived while the page was painted";

  // Saved and reopened, the pets come back with uid, name, genes and needs.
  P->newEgg();
  std::string before;
  {
    std::vector<visual::xm3PetP> now;
    for (auto& p : visual::xm3Pets)
      if (p->home == P->room) now.push_back(p);
    ASSERT_EQ(now.size(), 2u);
  }
  t = reopened("loop", "xm-3", "pets.quorvane");
  ASSERT_TRUE(t);
  auto Q = visual::xm3Of(*t->fx.back()->inst);
  ASSERT_TRUE(Q);
  song::selectTrack(channel("loop"));
  pageFrames(g, in, 5);
  std::vector<visual::xm3PetP> back;
  for (auto& p : visual::xm3Pets)
    if (p->home == Q->room) back.push_back(p);
  ASSERT_EQ(back.size(), 2u);
  // uids travel as 64-bit floats: a large one comes back with its low bits rounded.
  EXPECT_EQ(double(back[0]->uid), double(mine[0]->uid));
  EXPECT_EQ(back[0]->name, mine[0]->name);
  EXPECT_EQ(back[0]->g, mine[0]->g);
  EXPECT_EQ(back[1]->stage, 0);
  addedAndRemovedLeaveNothing(*t, "xm-3");
}

}  // namespace
