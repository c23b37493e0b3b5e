// The "xl-3" panel: the shift layer's texts and drawn path, the bar values, randomize and evolve,
// files dropped on the stage, the freeze to a wavetable file, the notes and preview chord, and the
// land view painted headless and edited by injected pointer events.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>

#include "../screen_frames.h"
#include "base/random.h"
#include "base/json.h"
#include "base/settings.h"
#include "base/toast.h"
#include "builtin/terrain/terrain.h"
#include "builtin/time/model.h"
#include "media/codec.h"
#include "ui/kit.h"
#include "ui/paint.h"
#include "wa/wa.h"

using namespace terrain;

namespace {

struct Panel : PaintFixture {
  wa::ContextP ac;
  devices::Host h;
  devices::InstP in;
  std::shared_ptr<xl3Dev> d;
  std::vector<xlMsg> sent;
  void SetUp() override {
    PaintFixture::SetUp();
    ui::fixedNow = 50000;
    ac = wa::NewOffline(2, 4800, 48000);
    h.ac = ac;
    h.out = ac->Destination();
    h.name = "orbit";
    h.preset = base::newObj();
    h.scale = [] { return 1.0; };
    ac->Begin(&h);
    in = xl3Create(h);
    ac->End();
    d = xl3Of(*in);
    d->tap = [this](const xlMsg& m) { sent.push_back(m); };
    in->el->R = {0, 0, 900, 600};
    ui::ui.body->Add(in->el);
    in->layout();
    shot();
  }
  void TearDown() override {
    ui::ui.body->Remove(in->el.get());
    in.reset();
    d.reset();
    PaintFixture::TearDown();
    ui::fixedNow = -1;
  }
  Pixels shot() {
    in->draw();
    return paint(900, 600);
  }
  int count(xlKind k) const {
    int n = 0;
    for (auto& m : sent) n += m.t == k;
    return n;
  }
};

// A WAV file of `frames` frames: a 16- or 24-bit tone, with an extra chunk before the data.
std::string toneWav(int frames, int rate, int ch, int bits, uint32_t claimed = 0) {
  std::string b = "RIFF";
  auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; i++) b += char((v >> (8 * i)) & 255); };
  auto u16 = [&](uint32_t v) { b += char(v & 255), b += char((v >> 8) & 255); };
  const uint32_t align = uint32_t(ch * bits / 8), data = uint32_t(frames) * align;
  u32(4 + 8 + 16 + 8 + 5 + 1 + 8 + data);
  b += "WAVEfmt ";
  u32(16), u16(1), u16(uint32_t(ch)), u32(uint32_t(rate)), u32(uint32_t(rate) * align), u16(align), u16(uint32_t(bits));
  b += "note";
  u32(5);
  b += "hello";
  b += char(0);  // the pad byte of an odd chunk
  b += "data";
  u32(claimed ? claimed : data);
  for (int i = 0; i < frames; i++)
    for (int c = 0; c < ch; c++) {
      int32_t v = int32_t(std::lround((bits == 16 ? 12000 : 3000000) * std::sin(0.02 * i + c)));
      for (int k = 0; k < bits / 8; k++) b += char((uint32_t(v) >> (8 * k)) & 255);
    }
  return b;
}

TEST(TerrainSoundFiles, OnlyTheFirstSecondsOfAWavAreDecoded) {
  struct {
    const char* what;
    std::string file;
    double secs;
    int64_t frames;  // of the head, decoded; -1: the bytes come back as they were
  } cases[] = {
      {"8 s of mono 16-bit", toneWav(8 * 48000, 48000, 1, 16), 7, 7 * 48000},
      {"3 s, shorter than the cut", toneWav(3 * 48000, 48000, 1, 16), 7, -1},
      {"stereo 24-bit at 44.1 kHz", toneWav(8 * 44100, 44100, 2, 24), 7, 7 * 44100},
      {"a data size past the file's end", toneWav(48000, 48000, 1, 16, 0xFFFFFFF0u), 7, 48000},
      {"no WAV", "fLaC and more bytes", 7, -1},
      {"a header cut short", toneWav(100, 48000, 1, 16).substr(0, 30), 7, -1},
      {"a fraction of a second", toneWav(48000, 48000, 1, 16), 0.25, 12000},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string head = xlWavHead(c.file, c.secs);
    if (c.frames < 0) {
      EXPECT_EQ(head, c.file);
      continue;
    }
    media::pcm whole, cut;
    const auto view = [](const std::string& s) {
      return media::byteView(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    };
    ASSERT_EQ(media::decodeWav(view(head), cut), "");
    ASSERT_FALSE(cut.ch.empty());
    EXPECT_EQ(int64_t(cut.ch[0].size()), c.frames);
    if (media::decodeWav(view(c.file), whole).empty())
      for (size_t k = 0; k < cut.ch.size(); k++)
        for (size_t i = 0; i < cut.ch[k].size(); i += 997) ASSERT_EQ(cut.ch[k][i], whole.ch[k][i]);
  }
}

TEST(TerrainShift, Texts) {
  struct {
    std::string got, want;
  } cases[] = {
      {xlCutText(1), "20.5k"}, {xlCutText(0), "40"},        {xlTrimText(0.7), "-3.1 db"},
      {std::to_string(xlNextBars(2)), "4"}, {std::to_string(xlNextBars(4)), "8"}, {std::to_string(xlNextBars(8)), "1"},
      {std::to_string(xlNextBars(1)), "2"},
  };
  for (auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(TerrainShift, DrawnPathResampledByArcLength) {
  std::array<double, 64> out{};
  out.fill(7);
  EXPECT_FALSE(xlResamplePath({{0, 0}, {1, 0}, {1, 1}}, out));
  EXPECT_EQ(out[0], 7);
  // A square of side 1 (perimeter 4): point j lies 4 j / 32 along it from the first corner.
  ASSERT_TRUE(xlResamplePath({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, out));
  for (int j = 0; j < 32; j++) {
    double t = 4.0 * j / 32, x, y;
    if (t <= 1) x = t, y = 0;
    else if (t <= 2) x = 1, y = t - 1;
    else if (t <= 3) x = 3 - t, y = 1;
    else x = 0, y = 4 - t;
    EXPECT_NEAR(out[size_t(2 * j)], x, 1e-9) << j;
    EXPECT_NEAR(out[size_t(2 * j + 1)], y, 1e-9) << j;
  }
}

TEST_F(Panel, BarValuesRandomizeAndEvolve) {
  // A wheel notch of 0.02 on moons is 0.08 of a count: rounded away.
  d->setBarValue(3, d->ui.moons / 4.0 + 0.02);
  EXPECT_EQ(d->ui.moons, 0);
  d->setBarValue(0, 0.333);
  EXPECT_EQ(d->ui.size, 0.33);
  EXPECT_EQ(d->labels[0]->S, "size 33%");
  base::rndSeed(5);
  d->ui.dpath[0] = 0.5;
  for (int i = 0; i < 200; i++) {
    d->randomizeAll();
    ASSERT_NE(d->ui.path, 2);
  }
  EXPECT_EQ(d->ui.dpath[0], 0.5) << "a drawn path stays stored";
  d->land[1].img = std::vector<float>(4096, 0.5f);
  auto before = d->land;
  d->evolve();
  for (size_t j = 0; j < 8; j++) {
    EXPECT_LE(std::fabs(d->land[0].H[j].x - before[0].H[j].x), 0.06 + 1e-12);
    EXPECT_LE(std::fabs(d->land[0].H[j].y - before[0].H[j].y), 0.06 + 1e-12);
    EXPECT_EQ(d->land[1].H[j].x, before[1].H[j].x) << "a picture land's hills stay";
  }
}

TEST_F(Panel, DroppedFilesBecomeLands) {
  // Of three dropped files only the first is read; the name decides a picture, in any case.
  ui::Ev e = ui::ui.ev("drop");
  e.Drops = {{"PHOTO.JPEG", {1, 2, 3}}, {"b.wav", {}}, {"c.wav", {}}};
  sent.clear();
  ui::ui.dispatch(e, d->sh->stage, true);
  EXPECT_FALSE(d->land[0].img) << "bytes that are no picture leave the land";
  EXPECT_EQ(count(xlKind::land), 0);
  // A sound: one second of a tone, as a WAV file.
  std::string wav = "RIFF";
  auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; i++) wav += char((v >> (8 * i)) & 255); };
  auto u16 = [&](uint16_t v) { wav += char(v & 255), wav += char(v >> 8); };
  u32(36 + 96000);
  wav += "WAVEfmt ";
  u32(16), u16(1), u16(1), u32(48000), u32(96000), u16(2), u16(16);
  wav += "data";
  u32(96000);
  for (int i = 0; i < 48000; i++) u16(uint16_t(int16_t(12000 * std::sin(2 * M_PI * 440 * i / 48000.0))));
  d->loadLandFile("tone.WAV", wav);
  ASSERT_TRUE(d->land[0].img);
  EXPECT_EQ(d->land[0].name, "sound");
  EXPECT_EQ(count(xlKind::land), 1);
}

TEST_F(Panel, SoundFilesThatAreNoLandAreRefused) {
  // A one-second tone whose header is then broken one field at a time.
  const std::string good = toneWav(48000, 48000, 1, 16);
  auto with = [&](size_t at, uint32_t v, int bytes) {
    std::string b = good;
    for (int i = 0; i < bytes; i++) b[at + size_t(i)] = char((v >> (8 * i)) & 255);
    return b;
  };
  struct {
    const char* what;
    std::string file;
  } cases[] = {
      {"a rate of 0", with(24, 0, 4)},
      {"no channels", with(22, 0, 2)},
      {"1000 samples", toneWav(1000, 48000, 1, 16)},
      {"not audio", std::string(5000, 'q')},
      {"empty", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    base::noticeText.clear();
    sent.clear();
    auto before = d->land[0];
    d->loadLandFile("take.wav", c.file);
    EXPECT_EQ(base::noticeText, "could not read that file as a land");
    EXPECT_EQ(d->land[0].img.has_value(), before.img.has_value());
    EXPECT_EQ(count(xlKind::land), 0);
  }
  // A header claiming two hours over one second of samples reads the second that is there.
  base::noticeText.clear();
  d->loadLandFile("long.wav", toneWav(48000, 48000, 1, 16, 2u * 3600 * 48000 * 2));
  EXPECT_TRUE(d->land[0].img);
  EXPECT_EQ(d->land[0].name, "sound");
}

TEST_F(Panel, TypingKeysBendSlideAndShareTheHeldNotes) {
  auto& keys = d->sh->keys->keys;
  ASSERT_EQ(keys.size(), 13u);
  ui::El& k = *keys[4];
  ASSERT_GT(k.R.W, 0);
  auto ev = [&](const char* name, double x, double y) {
    ui::Ev e = ui::ui.ev(name);
    e.Button = 0;
    e.X = x, e.Y = y;
    ui::ui.dispatch(e, keys[4], true);
  };
  sent.clear();
  ev("pointerdown", 100, 300);
  ASSERT_EQ(count(xlKind::on), 1);
  EXPECT_EQ(sent.back().n, 52);
  EXPECT_EQ(sent.back().v, 0.8);
  EXPECT_TRUE(d->held.count(52));
  EXPECT_EQ(d->lastNote, 52);
  in->noteOn(52, 1);
  EXPECT_EQ(count(xlKind::on), 1) << "MIDI and the keys share one held set";
  // A drag: one key width and eight pixels sideways is a bend of 1; 60 px up a slide of 1.
  struct {
    double dx, dy, bend, slide;
  } moves[] = {{k.R.W + 8, 0, 1, 0.5}, {-(k.R.W + 8) / 2, -60, -0.5, 1}, {0, 30, 0, 0.25}, {0, 200, 0, 0}};
  for (auto& m : moves) {
    sent.clear();
    ev("pointermove", 100 + m.dx, 300 + m.dy);
    ASSERT_EQ(sent.size(), 2u) << m.dx << " " << m.dy;
    EXPECT_EQ(sent[0].kind, 0);
    EXPECT_NEAR(sent[0].v, m.bend, 1e-12);
    EXPECT_EQ(sent[1].kind, 2);
    EXPECT_NEAR(sent[1].v, m.slide, 1e-12);
    EXPECT_EQ(sent[0].n, 52);
  }
  sent.clear();
  ev("pointerup", 100, 300);
  EXPECT_EQ(count(xlKind::off), 1);
  EXPECT_FALSE(d->held.count(52));
  sent.clear();
  ev("pointermove", 140, 300);
  EXPECT_TRUE(sent.empty()) << "no bend once the key is up";
}

TEST_F(Panel, NoPreviewWhenTheSettingsSayNo) {
  auto keep = base::settings;
  struct {
    const char* json;
    int ons;
  } cases[] = {{R"({"autoPreview":false})", 0}, {R"({"autoPreview":true})", 3}, {R"({"autoPreview":0})", 3}, {"{}", 3}};
  for (auto& c : cases) {
    base::settings = base::parseJSON(c.json).first.objP();
    ASSERT_TRUE(base::settings);
    ui::fixedNow += 1000;
    ui::runTimers();
    sent.clear();
    d->previewChord();
    EXPECT_EQ(count(xlKind::on), c.ons) << c.json;
  }
  base::settings = keep;
}

TEST_F(Panel, FreezeWritesTheOrbitTable) {
  auto home = std::filesystem::temp_directory_path() / ("qv-terrain-" + std::to_string(getpid()));
  std::filesystem::create_directories(home / "Downloads");
  const char* old = std::getenv("HOME");
  std::string keep = old ? old : "";
  setenv("HOME", home.c_str(), 1);
  d->ui.shape = 0.3, d->ui.morph = 0.4;
  d->freezeTable();
  auto a = home / "Downloads" / "xl-3 orbit 64x2048.wav", b = home / "Downloads" / "xl-3 orbit 64x2048 (1).wav";
  EXPECT_EQ(base::noticeText, "saved 64 frames to " + a.string());
  ui::fixedNow += 300;
  d->freezeTable();
  EXPECT_EQ(base::noticeText, "saved 64 frames to " + b.string());
  // A home where no downloads folder can be made: the failed write says so and keeps the time.
  auto blocked = home / "not a folder";
  std::ofstream(blocked) << "x";
  setenv("HOME", blocked.c_str(), 1);
  d->freezeTable();
  setenv("HOME", keep.c_str(), 1);
  EXPECT_EQ(base::noticeText, "could not save xl-3 orbit 64x2048.wav");
  ASSERT_TRUE(std::filesystem::exists(a));
  EXPECT_TRUE(std::filesystem::exists(b));
  EXPECT_EQ(d->frozeAt, 50300);
  // The land view's action reads "saved 64 frames" for 1500 ms after the freeze.
  struct {
    double after;
    bool saved;
  } reads[] = {{0, true}, {1499, true}, {1500, false}, {4000, false}};
  for (auto& r : reads) {
    ui::fixedNow = 50300 + r.after;
    EXPECT_EQ(d->freezeText(), r.saved ? "saved 64 frames" : "freeze to table") << r.after;
  }
  ui::fixedNow = 50000;
  if (qvtest::modelsMissing().empty()) {
    // The model reads the file from a path without spaces.
    std::string copy = qvtest::tmpFile("orbit") + ".wav";
    std::filesystem::copy_file(a, copy);
    std::vector<float> ga(d->rasters[0]->begin(), d->rasters[0]->end()), gb(d->rasters[1]->begin(), d->rasters[1]->end());
    EXPECT_TRUE(qvtest::runModel("lands_model.py", {"freeze", copy, qvtest::writeF64(ga, "ga"),
                                                     qvtest::writeF64(gb, "gb"), "0.3", "0.4"}));
  }
  std::ifstream f(a, std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(f)), {});
  ASSERT_EQ(s.size(), 44u + 2 * 131072);
  auto rd16 = [&](size_t at) { return int(uint8_t(s[at])) | (int(uint8_t(s[at + 1])) << 8); };
  EXPECT_EQ(rd16(20), 1);
  EXPECT_EQ(rd16(22), 1);
  EXPECT_EQ(rd16(34), 16);
  auto tab = d->orbitTable();
  for (int fr : {0, 31, 63}) {
    double mean = 0, peak = 0;
    for (int j = 0; j < 2048; j++) {
      int16_t v = int16_t(rd16(44 + 2 * size_t(fr * 2048 + j)));
      mean += v / 32767.0 / 2048;
      peak = std::max(peak, std::fabs(v / 32767.0));
      ASSERT_NEAR(v / 32767.0, tab[size_t(fr * 2048 + j)], 1.0 / 32767 + 1e-9);
    }
    EXPECT_NEAR(mean, 0, 1e-4);
    EXPECT_NEAR(peak, 0.9, 1.0 / 32767 + 1e-6);
  }
  std::filesystem::remove_all(home);
}

TEST_F(Panel, NotesAndThePreview) {
  in->noteOn(62, 1);
  sent.clear();
  d->randomizeAll();
  EXPECT_EQ(count(xlKind::on), 0) << "no preview while a note is held";
  in->noteOff(62);
  EXPECT_EQ(d->lastNote, 62);
  sent.clear();
  d->previewChord();
  ASSERT_EQ(count(xlKind::on), 3);
  std::vector<double> ns;
  for (auto& m : sent)
    if (m.t == xlKind::on) {
      ns.push_back(m.n);
      EXPECT_EQ(m.v, 0.75);
    }
  EXPECT_EQ(ns, (std::vector<double>{62, 66, 69}));
  sent.clear();
  d->previewChord();
  EXPECT_EQ(count(xlKind::off), 3) << "a second preview ends the first";
  sent.clear();
  ui::fixedNow += 901;
  ui::runTimers();
  EXPECT_EQ(count(xlKind::off), 3);
  // Panic forgets the held keys and ends a pending preview.
  in->noteOn(50, 1);
  d->held.clear();
  d->previewChord();
  in->noteOn(55, 1);
  in->panic();
  EXPECT_TRUE(d->held.empty());
  EXPECT_EQ(d->previewId, 0);
}

// The preview chord ends its own voices only: a song's note on the chord's root keeps sounding
// through the preview's end, and a key held on the panel keeps its light.
TEST_F(Panel, ThePreviewsEndLeavesTheSongsNotesAlone) {
  // Voices of pitch n that still sound: the song's (started with id `song`) or the others.
  auto buf = wa::CreateBuffer(2, 4800, 48000);
  int64_t pos = 0;
  auto gated = [&](double n, int64_t song, bool mine) {
    ac->RenderRange(*buf, pos, pos + 128);  // the quantum that takes the messages up
    pos += 128;
    int k = 0;
    for (const xlVoice* v : d->proc->voices) k += v->n == n && v->gate && !v->kill && (v->sid == song) == mine;
    return k;
  };
  in->noteOn(60, 1);
  in->noteOff(60);
  in->trigger(60, 0.8, 0, 30);  // a long song note on the preview's root
  const int64_t song = d->ids;
  ASSERT_EQ(gated(60, song, true), 1);
  d->previewChord();
  ASSERT_EQ(gated(60, song, false), 1) << "the preview sounds its root beside the song's note";
  ui::fixedNow += 901;
  ui::runTimers();
  EXPECT_EQ(gated(60, song, false), 0) << "the preview's own voice ends";
  EXPECT_EQ(gated(60, song, true), 1) << "the song's note plays on";
  // A live note's end still releases every voice of its pitch, the song's too.
  in->noteOn(60, 1);
  in->noteOff(60);
  EXPECT_EQ(gated(60, song, true) + gated(60, song, false), 0);
  // A key pressed on the panel while the preview sounds its pitch: the preview's end takes its
  // own voice and leaves the key's voice and light.
  in->noteOn(48, 1);
  in->noteOff(48);
  d->previewChord();  // 48, 52, 55
  in->noteOn(52, 1);
  ASSERT_EQ(gated(52, -1, false), 2);
  ui::fixedNow += 901;
  ui::runTimers();
  EXPECT_EQ(gated(52, -1, false), 1);
  EXPECT_TRUE(d->sh->keys->dn[4]);
  in->noteOff(52);
  EXPECT_EQ(gated(52, -1, false), 0);
}

TEST_F(Panel, ViewTurnsAndGlides) {
  d->view.last = 0;
  d->view.yaw = 0.6;
  d->frameStep(1000);  // a stall of one second counts 50 ms
  EXPECT_NEAR(d->view.yaw, 0.6 + 0.05 * 0.05, 1e-12);
  EXPECT_NEAR(d->view.clock, 0.05, 1e-12);
  d->dg = xlDrag{-1, 0, 0, d->view.yaw, {}};
  double y0 = d->view.yaw;
  d->frameStep(1050);
  EXPECT_EQ(d->view.yaw, y0) << "no turn while dragging";
  d->dg.reset();
  d->land[0].H[0].x = 0.8;
  double x0 = d->land[0].D[0].x;
  sent.clear();
  d->frameStep(1060);
  EXPECT_NEAR(d->land[0].D[0].x, x0 + std::min(1.0, 7 * 0.01) * (0.8 - x0), 1e-12);
  EXPECT_EQ(count(xlKind::land), 1);
}

// At rest the land turns by 0.05 rad a second, a corner moving some 17 px: painted at every new
// turn it redrew the whole terrain every frame. Now it is painted again once a point would move by
// a device pixel, so a second of frames redraws on about 17 of them, each showing what a whole
// paint shows, and the picture never lags the turn by a pixel.
TEST_F(Panel, TheRestingLandIsPaintedAgainOncePerPixelOfTurn) {
  d->spin = 0;
  const double y0 = d->view.yaw;
  double lag = 0;
  const qvtest::Redrawn r = qvtest::redrawn(*c, 60, 1000.0 / 60, [&] {
    in->draw();
    lag = std::max(lag, std::fabs(d->view.yaw - d->view.shown));
  });
  EXPECT_NEAR(d->view.yaw - y0, 0.05, 0.002) << "the turn keeps its rate";
  EXPECT_EQ(r.mismatch, 0);
  EXPECT_GE(r.moved, 12) << "the land turns on the screen";
  EXPECT_LE(r.moved, 20) << "frames that redrew anything, of 60";
  EXPECT_LT(lag * 235 * std::numbers::sqrt2 * c->k, 1.0) << "device pixels the picture lagged";
  // Dragged by the pointer it follows every move at once.
  ui::Ev b;
  b.Button = 0;
  d->view.hits.clear();
  d->view.handles.clear();
  d->pointerDown(b, 5, 300);
  b.X = 1;  // a thousandth of a radian: under a pixel at the corners
  d->pointerMove(b, 6, 300);
  shot();
  EXPECT_EQ(d->view.shown, d->view.yaw);
  d->pointerUp();
}

// Over silence only the terrain moves (the land, the resting orbit and the hill handles on it):
// two frames two seconds apart differ within the terrain's bounds and are the same elsewhere, the
// texts, the morph and the wave box included.
TEST_F(Panel, OverSilenceOnlyTheTerrainMoves) {
  const ui::El& cv = *d->sh->cv;
  const double k = cv.ak;
  double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
  auto bound = [&] {
    for (auto& g : d->view.grid) {
      x0 = std::min(x0, cv.ax + k * g[0]), x1 = std::max(x1, cv.ax + k * g[0]);
      y0 = std::min(y0, cv.ay + k * g[1]), y1 = std::max(y1, cv.ay + k * g[1]);
    }
  };
  const Pixels a = shot();
  bound();
  for (int i = 0; i < 40; i++) {
    ui::fixedNow += 50;
    shot();
  }
  const Pixels b = shot();
  bound();
  // The handles' discs stand up to 7 px over their hill tops.
  const double m = 8 * k;
  int inside = 0, outside = 0;
  for (int y = 0; y < a.h; y++)
    for (int x = 0; x < a.w; x++) {
      if (a.at(x, y) == b.at(x, y)) continue;
      (x >= x0 - m && x <= x1 + m && y >= y0 - m && y <= y1 + m ? inside : outside)++;
    }
  EXPECT_GT(inside, 1000) << "the land turned";
  EXPECT_EQ(outside, 0) << "pixels that changed beside the terrain";
}

// Between two turns the terrain is sent from what was kept; each change of what stands on it or of
// what it is coloured with paints it afresh, and every frame shows what a fresh paint shows.
TEST_F(Panel, TheKeptTerrainFollowsEveryChangeOnIt) {
  ui::keepCheck = true;
  d->spin = 0;
  // The land held at one turn: only the cases change the terrain.
  auto frame = [&] {
    d->view.yaw = 0.6;
    ui::fixedNow += 1000.0 / 60;
    shot();
  };
  xlVisMsg one;
  one.n = 1;
  one.v[0].gate = true, one.v[0].amp = 0.5, one.v[0].ph = 0.3, one.v[0].rad = 0.4;
  one.v[0].mph = {0.1, 0.2, 0.3, 0.4};
  one.m = 0.2;
  const struct {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"nothing", [] {}},
      {"a hovered handle", [&] { d->hover = 2; }},
      {"the other land edited", [&] { d->editLand = 1; }},
      {"the morph", [&] { d->ui.morph = 0.7; }},
      {"a sounding voice", [&] { d->visual = one; }},
      {"its dot moved on", [&] { d->visual->v[0].ph = 0.35; }},
      {"its moons", [&] { d->ui.moons = 3; }},
      {"the orbit's size", [&] { d->ui.size = 0.9; }},
      {"the voice ended", [&] { d->visual.reset(); }},
      {"a light theme", [&] { look("light", "flat"); }},
  };
  frame();
  for (auto& k : cases) {
    ui::keepStats = {};
    k.change();
    frame();
    frame();
    EXPECT_EQ(ui::keepStats.wrong, 0) << k.what;
    EXPECT_GT(ui::keepStats.checked, 0) << k.what << ": the terrain was sent from what was kept";
  }
  ui::keepCheck = false;
}

TEST_F(Panel, StatusAndProjection) {
  d->view.W = 864, d->view.H = 400;
  struct {
    double yaw, x, y, z, sx, sy;
  } cases[] = {
      {0, 1, 0, 0, 432 + 235, 216},
      {0, 0, 1, 0.5, 432, 216 - 92 - 30},
      {std::numbers::pi / 2, 1, 0, 0, 432, 216 - 92},
  };
  for (auto& c : cases) {
    d->view.c = std::cos(c.yaw), d->view.s = std::sin(c.yaw);
    ui::pt p = d->project(c.x, c.y, c.z);
    EXPECT_NEAR(p.x, c.sx, 1e-9);
    EXPECT_NEAR(p.y, c.sy, 1e-9);
  }
  EXPECT_EQ(d->statusText(), "0 held   ellipse");
  d->land[0].H[2].h = 0.5, d->land[0].H[2].w = 0.2;
  d->hover = 2;
  EXPECT_EQ(d->statusText(), "hill 3   height +0.50   width 0.20");
  d->land[0].H[2].h = -0.4;
  EXPECT_EQ(d->statusText(), "hill 3   height -0.40   width 0.20");
  d->hover = -1;
  d->ui.tuned = true;
  EXPECT_EQ(d->statusText(), "0 held   ellipse   12 edo tuned");
}

TEST_F(Panel, EditingByPointer) {
  d->view.yaw = 0;
  d->view.last = ui::now();
  shot();
  ASSERT_EQ(d->view.handles.size(), 8u);
  d->view.yaw = 0;
  d->view.c = 1, d->view.s = 0;
  ui::pt h0 = d->view.handles[6];
  ui::Ev e;
  e.Button = 0;
  e.X = h0.x, e.Y = h0.y;
  sent.clear();
  d->pointerDown(e, h0.x, h0.y);
  ASSERT_TRUE(d->dg);
  EXPECT_EQ(d->dg->k, 6);
  EXPECT_EQ(count(xlKind::on), 1) << "a press on a handle plays the last note";
  double x0 = d->land[0].H[6].x, hh = d->land[0].H[6].h;
  e.X = h0.x + 47;  // 0.2 of a land unit at yaw 0
  e.Y = h0.y - 45;  // half a unit of height
  d->pointerMove(e, e.X, e.Y);
  EXPECT_NEAR(d->land[0].H[6].x, std::min(0.9, x0 + 0.2), 1e-9);
  EXPECT_NEAR(d->land[0].H[6].h, std::min(1.0, hh + 0.5), 1e-9);
  EXPECT_EQ(d->land[0].D[6].x, d->land[0].H[6].x) << "a dragged hill does not glide";
  d->pointerUp();
  EXPECT_FALSE(d->dg);
  EXPECT_EQ(count(xlKind::off), 1);
  // Bare land turns: 125 px is one radian.
  ui::Ev b;
  b.Button = 0;
  b.X = 5, b.Y = 300;
  d->view.handles.clear();
  d->view.hits.clear();
  d->pointerDown(b, 5, 300);
  b.X = 130;
  d->pointerMove(b, 130, 300);
  EXPECT_NEAR(d->view.yaw, 1, 1e-9);
  d->pointerUp();
  // The wheel keeps a width within 0.06..0.6.
  d->view.handles = {{100, 100}};
  ui::Ev w;
  w.Step = -100;
  EXPECT_TRUE(d->wheelAt(w, 101, 101));
  EXPECT_EQ(d->land[0].H[0].w, 0.6);
  w.Step = 100;
  d->wheelAt(w, 101, 101);
  EXPECT_EQ(d->land[0].H[0].w, 0.06);
  // Handles nearer than 14 px; of equal distances the lower index.
  d->view.handles = {{0, 0}, {20, 0}, {10, 0}};
  EXPECT_EQ(d->handleAt(10, 0), 2);
  EXPECT_EQ(d->handleAt(5, 0), 0);
  EXPECT_EQ(d->handleAt(0, 14), -1);
}

TEST_F(Panel, PaintsTheLandAndTheShiftLayer) {
  Pixels px = shot();
  EXPECT_GT(px.inked(16, 100, 880, 400), 20000) << "the terrain";
  d->shiftOn = true;
  Pixels sx = shot();
  EXPECT_GT(sx.inked(16, 60, 880, 400), 1000) << "the shift cells";
}

}  // namespace
