// The wave-terrain synth in the running program: the demo song's "orbit" channel plays it (its
// stem through the export engine's taps sounds, and is silent without the kind), its "shape"
// automation reaches the device one key a frame, the picker's "orbit" card makes it on a new
// channel whose clip is heard, a file dropped on the window becomes a land, and a saved project
// with a picture land brings its settings back byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>

#include "audio/audio.h"
#include "base/json.h"
#include "builtin/terrain/terrain.h"
#include "devices/devices.h"
#include "song/project.h"
#include "shell/demo_boot.h"
#include "song/channels.h"
#include "song/song.h"
#include "song/transport.h"

namespace {

using song::tracks;

using Booted = DemoBoot;

TEST_F(Booted, TheDemosOrbitChannelSounds) {
  int k = channel("orbit");
  ASSERT_GE(k, 0);
  ASSERT_TRUE(tracks[size_t(k)]->inst);
  auto d = terrain::xl3Of(*tracks[size_t(k)]->inst);
  ASSERT_TRUE(d) << "the channel plays the real device";
  EXPECT_EQ(d->ui.size, 0.5);
  EXPECT_EQ(d->ui.shape, 0.25);
  auto s = stem(k, 24, 40);
  ASSERT_FALSE(s.empty());
  EXPECT_GT(dbfs(s), -45);
  EXPECT_LT(peakOf(s), 1.0);
}

TEST_F(Booted, WithoutTheKindTheOrbitIsSilent) {
  int k = channel("orbit");
  ASSERT_GE(k, 0);
  auto def = withoutKind(k, "xl-3");
  EXPECT_TRUE(!tracks[size_t(k)]->inst || !terrain::xl3Of(*tracks[size_t(k)]->inst));
  auto quiet = stem(k, 24, 28);
  EXPECT_LT(dbfs(quiet), -60) << "only the effects' own floor is left";
  devices::registerKind(def);
}

TEST_F(Booted, TheShapeAutomationSendsOneKeyAFrame) {
  int k = channel("orbit");
  ASSERT_GE(k, 0);
  auto& inst = *tracks[size_t(k)]->inst;
  ASSERT_TRUE(terrain::xl3Of(inst));
  auto d = terrain::xl3Of(inst);
  std::vector<std::vector<std::string>> calls;
  auto real = inst.setParams;
  inst.setParams = [&](const base::Obj& o) {
    std::vector<std::string> keys;
    for (auto& kv : o.kv) keys.push_back(kv.K);
    calls.push_back(keys);
    real(o);
  };
  song::play(24, true, false);
  std::vector<float> buf(2 * 768);
  const int64_t lands = d->landsSent;
  for (int i = 0; i < 30; i++) {
    pageFrames(g, in, 1);
    audio::outRender(buf.data(), buf.size());
  }
  song::stop();
  inst.setParams = real;
  ASSERT_GE(calls.size(), 20u) << "the automation plays";
  for (auto& c : calls) EXPECT_EQ(c, std::vector<std::string>{"shape"});
  EXPECT_EQ(d->landsSent, lands) << "a change of shape rebuilds no land";
}

std::vector<uint8_t> toneWav(int frames, int rate) {
  std::vector<uint8_t> b;
  auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i))); };
  auto u16 = [&](uint16_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); };
  b.insert(b.end(), {'R', 'I', 'F', 'F'});
  u32(36 + uint32_t(frames * 2));
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  u32(16), u16(1), u16(1), u32(uint32_t(rate)), u32(uint32_t(rate * 2)), u16(2), u16(16);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  u32(uint32_t(frames * 2));
  for (int i = 0; i < frames; i++) u16(uint16_t(int16_t(9000 * std::sin(0.031 * i) + 4000 * std::sin(0.17 * i))));
  return b;
}

TEST_F(Booted, TheOrbitCardAClipADroppedFileAndASavedProject) {
  devices::Inst* made = fromCard("xl-3");
  ASSERT_TRUE(made);
  auto& t = *tracks[0];
  auto d = terrain::xl3Of(*made);
  ASSERT_TRUE(d) << "the orbit card makes the wave-terrain synth";
  pageFrames(g, in, 2);

  // A chord on the channel's first clip is heard at the master.
  song::ClipP c = clipOnFirstSlot(t, {{0, 3, 48}, {0, 3, 55}, {0, 3, 64}});
  auto heard = stem(0, 0, 1);
  ASSERT_FALSE(heard.empty());
  EXPECT_GT(dbfs(heard), -40);
  EXPECT_LT(peakOf(heard), 1.0);

  // A sound file dropped on the window over the land view becomes the edited land.
  namespace fs = std::filesystem;
  fs::path dir = fs::path(tempHome()) / "lands";
  fs::create_directories(dir);
  auto bytes = toneWav(24000, 48000);
  std::ofstream(dir / "Tone.WAV", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  ASSERT_TRUE(d->sh && d->sh->stage);
  const ui::El& st = *d->sh->stage;
  ASSERT_GT(st.R.W, 0) << "the land view is laid out";
  in.cx = int(st.ax + st.ak * st.R.W / 2);
  in.cy = int(st.ay + st.ak * st.R.H / 2);
  pageFrames(g, in, 1);
  in.drops = {(dir / "Tone.WAV").string()};
  pageFrames(g, in, 1);
  in.drops.clear();
  pageFrames(g, in, 1);
  ASSERT_TRUE(d->land[size_t(d->editLand)].img) << "the dropped sound is a land";
  EXPECT_EQ(d->land[size_t(d->editLand)].name, "sound");

  // A picture land a, saved and opened again, comes back byte for byte.
  terrain::grid pic{};
  for (int i = 0; i < 4096; i++) pic[size_t(i)] = float(std::sin(0.01 * i) * std::cos(0.37 * (i % 64)));
  d->editLand = 0;
  d->setLandData(pic, "photo");
  auto s = base::newObj();
  s->Set("size", 0.71), s->Set("moons", 3.0), s->Set("tuned", true);
  t.inst->setParams(*s);
  const std::string saved = base::toJSON(base::Value(t.inst->getParams()));
  EXPECT_NE(saved.find("\"landA\""), std::string::npos);
  const std::string path = tempHome() + "/orbit.quorvane";
  ASSERT_TRUE(shell::saveTo(path));
  song::replaceProject(path);
  pageFrames(g, in, 2);
  ASSERT_FALSE(tracks.empty());
  ASSERT_TRUE(tracks[0]->inst && terrain::xl3Of(*tracks[0]->inst));
  EXPECT_EQ(base::toJSON(base::Value(tracks[0]->inst->getParams())), saved);
}

// A preview chord while the song plays ends only its own notes: the song's long note on the
// preview's root keeps sounding.
TEST_F(Booted, APreviewWhileTheSongPlaysLeavesItsNotesSounding) {
  devices::Inst* made = fromCard("xl-3");
  ASSERT_TRUE(made);
  auto& t = *tracks[0];
  auto d = terrain::xl3Of(*made);
  ASSERT_TRUE(d);
  pageFrames(g, in, 2);
  song::ClipP c = clipOnFirstSlot(t, {{0, 16, 48}}, "drone");
  // The song's voice of 48, started with a note id of the song's trigger.
  auto songVoice = [&]() -> const terrain::xlVoice* {
    for (const terrain::xlVoice* v : d->proc->voices)
      if (v->n == 48 && v->sid != 0 && v->gate && !v->kill) return v;
    return nullptr;
  };
  song::play(0, true, false);
  std::vector<float> buf(2 * 768);
  for (int i = 0; i < 40 && !songVoice(); i++) {
    pageFrames(g, in, 1);
    audio::outRender(buf.data(), buf.size());
  }
  const terrain::xlVoice* v = songVoice();
  ASSERT_TRUE(v) << "the song plays its note";
  const int64_t sid = v->sid;
  d->lastNote = 48;
  d->previewChord();
  d->endPreview();  // what the next preview, or the chord's own timer, does
  for (int i = 0; i < 3; i++) {
    pageFrames(g, in, 1);
    audio::outRender(buf.data(), buf.size());
  }
  bool sounds = false;
  for (const terrain::xlVoice* x : d->proc->voices)
    if (x->sid == sid) sounds = x->gate && !x->kill;
  song::stop();
  EXPECT_TRUE(sounds) << "the preview's end does not release the song's note";
}

}  // namespace
