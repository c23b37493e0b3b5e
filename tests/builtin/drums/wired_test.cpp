// The drum synth in the running program: the demo song's "drums" and "perc" channels play it (their
// stems through the export engine's taps sound, and are silent without the kind); the step strip
// of a booted channel writes the clip the grid shows; the picker's "drums" card makes the drum
// machine on a new channel whose kick is heard at its steps, a WAV dropped through the page on a
// row becomes that voice, and a saved project brings the kit, the samples and the stem back.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <unistd.h>

#include "builtin/drums/drum_panel.h"
#include "builtin/drums/drums.h"
#include "shell/demo_boot.h"
#include "shell/export_run.h"
#include "media/export.h"
#include "song/channels.h"
#include "song/song.h"
#include "song/transport.h"
#include "ui/ui.h"

namespace {

using song::tracks;

using Booted = DemoBoot;

TEST_F(Booted, TheDemosDrumChannelsSound) {
  int dr = channel("drums"), pc = channel("perc");
  ASSERT_GE(dr, 0);
  ASSERT_GE(pc, 0);
  for (int c : {dr, pc}) {
    ASSERT_TRUE(tracks[size_t(c)]->inst) << "di-8 is registered";
    auto d = drums::devOf(*tracks[size_t(c)]->inst);
    ASSERT_TRUE(d);
    ASSERT_TRUE(tracks[size_t(c)]->inst->notes);
    EXPECT_EQ(tracks[size_t(c)]->inst->notes->names.size(), 8u) << "a drum-grid channel";
  }
  auto half = stem(dr, 24, 25);  // "half"
  ASSERT_FALSE(half.empty());
  EXPECT_GT(dbfs(half), -40);
  EXPECT_LT(peakOf(half), 1.0);
  auto toms = stem(pc, 41, 42);  // "toms"
  ASSERT_FALSE(toms.empty());
  EXPECT_GT(dbfs(toms), -40);
  EXPECT_LT(peakOf(toms), 1.0);

  // Without the kind both channels are silent stand-ins.
  auto def = withoutKind(dr, "di-8");
  song::bSwapSource(*tracks[size_t(pc)], "di-8");
  for (int c : {dr, pc}) EXPECT_TRUE(!tracks[size_t(c)]->inst || !drums::devOf(*tracks[size_t(c)]->inst));
  EXPECT_LT(dbfs(stem(dr, 24, 25)), -60) << "only the effects' own floor is left";
  EXPECT_LT(dbfs(stem(pc, 41, 42)), -60);
  devices::registerKind(def);
}

TEST_F(Booted, StepsPressedOnTheStripWriteTheClip) {
  int dr = channel("drums");
  ASSERT_GE(dr, 0);
  auto d = drums::devOf(*tracks[size_t(dr)]->inst);
  ASSERT_TRUE(d && d->panel);
  song::ClipP c = d->host.clip ? d->host.clip() : nullptr;
  ASSERT_TRUE(c) << "the channel's current clip";
  auto& p = *d->panel;
  drums::stripUpdate(p, *d);
  int edits = 0;
  size_t before = c->notes.size();
  // a step of the cow row, empty in the demo: on, then off again
  drums::setStep(p, *d, 7, 5, true);
  ASSERT_EQ(c->notes.size(), before + 1);
  EXPECT_EQ(c->notes.back().n, 7);
  EXPECT_EQ(c->notes.back().t, 1.25);
  EXPECT_EQ(c->notes.back().d, 0.25);
  drums::setStep(p, *d, 7, 5, false);
  EXPECT_EQ(c->notes.size(), before);
  (void)edits;
}

// A mono 16-bit WAV of a decaying 150 Hz tone, `frames` long.
std::vector<uint8_t> toneWav(int frames, int rate) {
  std::vector<uint8_t> b;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
  };
  auto u16 = [&](uint16_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); };
  auto tag = [&](const char* t) { b.insert(b.end(), t, t + 4); };
  tag("RIFF"), u32(uint32_t(36 + 2 * frames)), tag("WAVE"), tag("fmt "), u32(16);
  u16(1), u16(1), u32(uint32_t(rate)), u32(uint32_t(rate * 2)), u16(2), u16(16);
  tag("data"), u32(uint32_t(2 * frames));
  for (int i = 0; i < frames; i++) {
    double x = 0.5 * std::exp(-4.0 * i / rate) * std::sin(2 * M_PI * 150 * i / rate);
    u16(uint16_t(int16_t(std::lround(x * 32767))));
  }
  return b;
}

// The frames at which sound starts after at least `gap` frames of silence.
std::vector<size_t> onsets(const std::vector<float>& x, size_t gap) {
  std::vector<size_t> at;
  size_t quiet = gap;
  for (size_t i = 0; i < x.size(); i++) {
    if (std::fabs(x[i]) > 1e-3) {
      if (quiet >= gap) at.push_back(i);
      quiet = 0;
    } else {
      quiet++;
    }
  }
  return at;
}

// The channel's stem over bars [from, to] through the program's export run, read back from its
// file.
std::vector<double> exportedStem(const song::TrackP& t, int from, int to) {
  const std::string dir = std::filesystem::temp_directory_path().string() + "/drum-stems-" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  exporter::hooks.folder.replace([dir] { return dir; });
  auto& ex = exporter::ex;
  ex = {};
  ex.what = "stems", ex.fmt = "wav", ex.bits = 24, ex.range = "custom", ex.from = from, ex.to = to, ex.tail = 0.5;
  std::map<int64_t, bool> pick;
  for (auto& c : song::tracks) pick[c->id] = c == t;
  ex.chans = pick;
  exporter::runExport();
  qvtest::finishExport();
  std::vector<double> x;
  double rate = 0;
  for (auto& f : ex.files)
    if (f.name.find(t->name) != std::string::npos) x = qvtest::wavLeft(dir + "/" + f.name, rate);
  exporter::hooks.folder.clear();
  std::filesystem::remove_all(dir);
  return x;
}

// The cell of (row, step) on the strip in page coordinates.
std::pair<double, double> cellAt(const drums::panelT& p, int row, int step) {
  const ui::El& el = *p.strip.el;
  double x = drums::stepX(p.strip, step) + p.strip.stepW / 2, y = 15.4 + 28 * row + 13;
  return {el.ax + x * el.ak, el.ay + y * el.ak};
}

TEST_F(Booted, TheDrumsCardStepsADroppedWavAndAReopenedProject) {
  devices::Inst* made = fromCard("di-8");
  ASSERT_TRUE(made);
  auto& t = *tracks[0];
  auto d = drums::devOf(*made);
  ASSERT_TRUE(d && d->panel) << "the drums card makes the drum machine";
  EXPECT_EQ(song::nicknames.at("di-8"), "drums");
  ASSERT_TRUE(made->notes);
  ASSERT_EQ(made->notes->names.size(), 8u) << "a drum-grid channel";
  for (size_t i = 0; i < 8; i++) EXPECT_EQ(made->notes->names[i], drums::voiceNames[i]);

  // A one-bar clip; kicks pressed on the strip at steps 0 and 8, a second apart at 120 bpm, each
  // kick of 0.9 s ending before the next.
  song::bpm = 120;
  song::ClipP c = clipOnFirstSlot(t, {}, "beat");
  ASSERT_TRUE(d->host.clip && d->host.clip() == c) << "the strip edits the channel's clip";
  pageFrames(g, in, 2);
  auto& p = *d->panel;
  drums::stripUpdate(p, *d);
  ASSERT_GT(p.strip.el->ak, 0) << "the strip is laid out on the page";
  auto press = [&](int row, int step) {
    auto [x, y] = cellAt(p, row, step);
    ui::Ev e = ui::ui.ev("pointerdown");
    e.X = x, e.Y = y;
    ui::ui.dispatch(e, p.strip.el, true);
    ui::Ev u = ui::ui.ev("pointerup");
    ui::ui.dispatch(u, p.strip.el, true);
  };
  press(0, 0), press(0, 8);
  ASSERT_EQ(c->notes.size(), 2u);
  EXPECT_EQ(c->notes[1].t, 2.0);

  // A press may audition its voice (when the last preview is long enough ago, which depends on
  // the machine's speed); that waits on the live graph the helper renders: one render plays it out.
  stem(0, 0, 0, 0.5);
  auto heard = stem(0, 0, 0, 0.5);
  ASSERT_FALSE(heard.empty());
  EXPECT_LT(peakOf(heard), 1.0);
  auto at = onsets(heard, 2400);
  const double sr = song::ac->SampleRate;
  ASSERT_EQ(at.size(), 2u) << "one onset a kick";
  // The main path's compressor looks 6 ms ahead; past that each kick starts within a quantum of
  // its step.
  const double steps[2] = {0, 8}, look = std::round(0.006 * sr);
  for (int k = 0; k < 2; k++)
    EXPECT_NEAR(double(at[size_t(k)]), steps[k] * 60 / 120.0 / 4 * sr + look, 128) << "the kick of step " << steps[k];

  // A WAV file dropped through the page onto row 5 becomes the tom.
  namespace fs = std::filesystem;
  fs::path wav = fs::path(tempHome()) / "Low Tom.wav";
  {
    auto bytes = toneWav(22050, 44100);
    std::ofstream(wav, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  auto [x5, y5] = cellAt(p, 5, 2);
  in.cx = int(x5), in.cy = int(y5);
  pageFrames(g, in, 1);
  ASSERT_EQ(ui::ui.target(ui::ui.px, ui::ui.py).get(), p.strip.el.get()) << "the pointer is over the strip";
  in.drops = {wav.string()};
  pageFrames(g, in, 1);
  in.drops.clear();
  for (auto* k : {&d->state.A, &d->state.B}) {
    EXPECT_EQ((*k)[5].Model, 4) << "the tom plays the sample in both kits";
    EXPECT_EQ((*k)[5].Name, "low tom");
  }
  ASSERT_EQ(d->samples.size(), 1u);
  press(5, 2);
  ASSERT_EQ(c->notes.size(), 3u);

  // Saved and reopened: the kit and the samples byte for byte, and the same stem through the
  // program's export run, which starts every device fresh from a seed of its channel and place.
  auto before = exportedStem(tracks[0], 0, 0);
  ASSERT_FALSE(before.empty()) << exporter::ex.status;
  EXPECT_EQ(exportedStem(tracks[0], 0, 0), before) << "an export renders the same hits twice";
  auto params = made->getParams();
  const std::string kit = params->Str("kit").first;
  const std::string samples = base::toJSON(*params->find("samples"));
  const std::string path = tempHome() + "/drums.quorvane";
  ASSERT_TRUE(shell::saveTo(path));
  song::replaceProject(path);
  pageFrames(g, in, 2);
  ASSERT_FALSE(tracks.empty());
  ASSERT_TRUE(tracks[0]->inst);
  auto d2 = drums::devOf(*tracks[0]->inst);
  ASSERT_TRUE(d2) << "the reopened channel plays the drum machine";
  auto again = tracks[0]->inst->getParams();
  EXPECT_EQ(again->Str("kit").first, kit);
  ASSERT_TRUE(again->find("samples"));
  EXPECT_EQ(base::toJSON(*again->find("samples")), samples);
  auto after = exportedStem(tracks[0], 0, 0);
  ASSERT_EQ(after.size(), before.size());
  // The tom's sample was recorded at 48 kHz and comes back as its saved form, every second point:
  // only the tom's half second may differ; every kick is the same sample for sample.
  const size_t tomAt = size_t(0.5 * 60 / 120.0 * sr), tomEnd = tomAt + size_t(0.52 * sr);
  size_t outside = 0;
  for (size_t i = 0; i < after.size(); i++) outside += after[i] != before[i] && (i < tomAt || i >= tomEnd);
  EXPECT_EQ(outside, 0u) << "the kicks render the same after reopening";
  // Saved and reopened once more, the sample already in its saved form: the same stem throughout.
  ASSERT_TRUE(shell::saveTo(path));
  song::replaceProject(path);
  pageFrames(g, in, 2);
  ASSERT_TRUE(!tracks.empty() && tracks[0]->inst && drums::devOf(*tracks[0]->inst));
  EXPECT_EQ(tracks[0]->inst->getParams()->Str("kit").first, kit);
  EXPECT_EQ(exportedStem(tracks[0], 0, 0), after) << "the reopened channel renders the same stem, sample for sample";
}

}  // namespace
