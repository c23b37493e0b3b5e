// The slicing sampler in the running program: the demo's "vox" channel plays it (its stem through
// the export engine sounds, and is silent without the kind), the picker's "sampler" card makes it
// playing "break", a pad press is heard, a dropped WAV is sliced, and a saved project brings a
// loaded sound back from its samples entry with the same pads, pattern and stem.
#include <gtest/gtest.h>

#include <cmath>

#include "base/jobs.h"
#include "builtin/samplers/slicer.h"
#include "chan/chan.h"
#include "devices/devices.h"
#include "export/export.h"
#include "export/kinds.h"
#include "rig.h"
#include "shell/demo_boot.h"
#include "shell/safe.h"
#include "song/channels.h"
#include "song/groove.h"
#include "song/project.h"
#include "song/song.h"
#include "song/transport.h"

namespace {

using song::tracks;
using namespace samplers;

// Drives the slicing sampler inside a booted demo song: through picker cards, dispatched panel
// events, rendered stems and saved projects. A test gets its device from xsDevOf, acts on it, then
// reads the song's data, the device's recorded messages or the level in dBFS of a stem. To make a
// stem sound, a clip goes into the channel's slots and place then points bar 0 at slot 0. Tracks,
// places and the registered kinds are shared state, so a kind taken out is put back, and a device
// is looked up again after a project load or an undo.
struct Booted : DemoBoot {
  // A new channel made from the picker's "sampler" card.
  xsDevP fromSamplerCard() {
    // A card that makes no instrument gives a null device here, so callers assert the result
    // before they read a member.
    devices::Inst* made = fromCard("xs-12");
    return made ? xsDevOf(*made) : nullptr;
  }
  // Places the channel's first clip at bar 0.
  void place(int ch) {
    // The list is indexed by channel and may be shorter than the tracks, so it grows before the
    // write; a list that is long enough is left alone. The channel's own entry is then replaced
    // whole, so no earlier placement adds to the stem.
    if (song::places.size() < tracks.size()) song::places.resize(tracks.size());
    auto blk = std::make_shared<song::Placement>();
    blk->bar = 0;
    blk->slot = 0;
    song::places[size_t(ch)] = {blk};
  }
};

TEST_F(Booted, TheDemosVoxPlaysTheSlicer) {
  int k = channel("vox");
  ASSERT_GE(k, 0);
  ASSERT_TRUE(tracks[size_t(k)]->inst) << "xs-12 is registered";
  auto d = xsDevOf(*tracks[size_t(k)]->inst);
  ASSERT_TRUE(d) << "the channel's instrument is the slicer, not a stand-in";
  EXPECT_EQ(d->builtin, "break");
  EXPECT_FALSE(d->user);
  auto vox = stem(k, 15, 16);  // "chops"
  ASSERT_FALSE(vox.empty());
  EXPECT_GT(dbfs(vox), -40);

  // The definition is kept so that the last line can register the kind again. The checks in
  // between are EXPECTs, which do not leave the test, so a failed one still reaches that line.
  auto def = withoutKind(k, "xs-12");
  EXPECT_TRUE(!tracks[size_t(k)]->inst || !xsDevOf(*tracks[size_t(k)]->inst));
  auto quiet = stem(k, 15, 16);
  // The limit is relative because the channel's effects leave some level of their own: with vox at
  // -15 dBFS the second stem must be under -35.
  EXPECT_LT(dbfs(quiet), dbfs(vox) - 20) << "only the effects' own floor is left";
  devices::registerKind(def);
}

TEST_F(Booted, TheSamplerCardPlaysBreakAndAPadPressIsHeard) {
  auto d = fromSamplerCard();
  ASSERT_TRUE(d) << "the sampler card makes the slicer";
  EXPECT_EQ(d->builtin, "break");
  // Integer arithmetic with the division last: 44100 * 2 * 16 * 15 is 21168000, and over 96 that
  // is exactly 220500. Taking 15 / 96 first would give 0.
  EXPECT_EQ(d->snd.size(), size_t(44100 * 2 * 16 * 15 / 96));
  EXPECT_TRUE(d->pat.steps == 16 || d->pat.steps == 32);
  std::vector<xsMsg> sent;
  // The tap records what the panel sends, so the press is checked as messages first and as sound
  // further down.
  d->tap = [&](const xsMsg& m) { sent.push_back(m); };
  ui::Ev down = ui::ui.ev("pointerdown");
  down.Button = 0;
  ui::ui.dispatch(down, d->padEls[0], true);
  ui::Ev up = ui::ui.ev("pointerup");
  up.Button = 0;
  ui::ui.dispatch(up, d->padEls[0], true);
  // An ASSERT, since the next lines index the first two messages; they must be the on and then the
  // off, with nothing between them.
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[0].t, xsKind::on);
  EXPECT_EQ(sent[0].pad, 0);
  EXPECT_EQ(sent[1].t, xsKind::off);
  // The off must carry the id of the on, which makes the two messages one press.
  EXPECT_EQ(sent[1].id, sent[0].id);
  // The press through the real graph: the channel's clip plays pad 1 and its stem sounds.
  song::ClipP c = std::make_shared<song::Clip>();
  c->name = "test";
  c->q = 4;
  song::Note nt;
  nt.t = 0, nt.d = 0.5, nt.n = 0, nt.v = 0.9;
  c->notes.push_back(nt);
  // The clip becomes the channel's whole slot list, so the slot 0 that place names is this one.
  tracks[0]->slots.assign(1, c);
  place(0);
  auto s = stem(0, 0, 1);
  EXPECT_GT(dbfs(s), -40);
}

TEST_F(Booted, ADroppedWavIsSlicedAndASavedProjectBringsItBack) {
  auto d = fromSamplerCard();
  ASSERT_TRUE(d);
  // Four clicks a half second apart, in a two-second WAV.
  int sr = 44100;
  std::vector<float> x(size_t(2 * sr), 0.f);
  // The clicks start at samples 0, 22050, 44100 and 66150. Each lasts 2000 samples and has decayed
  // to about a thousandth by its end, so silence separates them and the last one ends well inside
  // the 88200.
  for (int h = 0; h < 4; h++)
    for (int i = 0; i < 2000; i++)
      x[size_t(h * sr / 2 + i)] = float(0.8 * std::exp(-i / 300.0) * std::sin(2 * M_PI * 180 * i / sr));
  ui::Ev drop = ui::ui.ev("drop");
  // Both files hold the same audio, so the name is what tells which of them was taken.
  for (const char* name : {"loops/hits.wav", "loops/other.wav"}) {
    ui::Drop f;
    f.Name = name;
    f.Data = xmtest::wavBytes(x, sr);
    drop.Drops.push_back(std::move(f));
  }
  // The checks follow without a wait, so the sound has to be loaded and sliced before dispatch
  // returns.
  ui::ui.dispatch(drop, d->frame->el, true);
  EXPECT_TRUE(d->user);
  // The name loses its folder and its extension: "loops/hits.wav" becomes "hits".
  EXPECT_EQ(d->sndName, "hits") << "the first file only";
  EXPECT_TRUE(d->builtin.empty());
  int sliced = 0;
  for (auto& p : d->pads) sliced += p.role != '-';
  EXPECT_GE(sliced, 4);

  song::ClipP c = std::make_shared<song::Clip>();
  c->name = "test";
  c->q = 4;
  for (int p = 0; p < 4; p++) {
    song::Note nt;
    nt.t = p, nt.d = 0.5, nt.n = p, nt.v = 0.9;
    c->notes.push_back(nt);
  }
  tracks[0]->slots.assign(1, c);
  place(0);
  // This first render is thrown away, so that whatever the drop left queued on the graph has
  // played out before the level to compare is measured.
  stem(0, 0, 1);
  auto before = stem(0, 0, 1);
  EXPECT_GT(dbfs(before), -40);
  // Kept as JSON text, so the later comparison covers the values and the order of the keys
  // together.
  auto padsBefore = base::toJSON(base::Value(d->getParams()));

  const std::string path = tempHome() + "/slices.quorvane";
  ASSERT_TRUE(shell::saveTo(path));
  // The sound rides in the project as samples/NN-hits.wav, a float32 WAV that scipy reads.
  {
    // The script prints the number of matching entries, the rate, the sample type, the length and
    // sample 1000. Another library's reader checks the file format itself, which a round trip
    // through the program's own reader would not. With no matching entry n[0] raises, and nothing
    // reaches standard output.
    std::string cmd = "/usr/bin/python3 -c \"import zipfile, io, re, scipy.io.wavfile as w; z = zipfile.ZipFile('" + path +
                      "'); n = [x for x in z.namelist() if re.fullmatch(r'samples/[0-9][0-9]-hits[.]wav', x)]; "
                      "r, d = w.read(io.BytesIO(z.read(n[0]))); print(len(n), r, d.dtype, d.shape[0], repr(float(d[1000])))\"";
    FILE* f = popen(cmd.c_str(), "r");
    ASSERT_TRUE(f);
    // The zeroed buffer is filled to 255 bytes at most, so the text stays terminated.
    char buf[256] = {0};
    size_t got = fread(buf, 1, sizeof buf - 1, f);
    pclose(f);
    // The cast prints the rate as a whole number, as scipy does; to_string of a double would add
    // six decimals. The closing space keeps a longer length from matching as a prefix.
    std::string want = "1 " + std::to_string(int64_t(d->sndRate)) + " float32 " + std::to_string(d->snd.size()) + " ";
    ASSERT_GT(got, 0u);
    std::string out(buf);
    EXPECT_EQ(out.substr(0, want.size()), want) << out;
    // Sample 1000 lies inside the first click, where the dropped wave is about 0.014, so an entry
    // full of zeros would not match it.
    EXPECT_NEAR(std::atof(out.substr(want.size()).c_str()), d->snd[1000], 1e-7) << out;
  }
  song::replaceProject(path);
  pageFrames(g, in, 2);
  ASSERT_FALSE(tracks.empty());
  auto d2 = xsDevOf(*tracks[0]->inst);
  ASSERT_TRUE(d2);
  EXPECT_TRUE(d2->user);
  EXPECT_EQ(d2->sndName, "hits");
  ASSERT_EQ(d2->snd.size(), d->snd.size());
  // Every 97th sample is compared, about 910 of an 88200-sample sound, and exactly, because
  // float32 keeps the values unchanged.
  for (size_t i = 0; i < d->snd.size(); i += 97) ASSERT_EQ(d2->snd[i], d->snd[i]) << i;
  EXPECT_EQ(base::toJSON(base::Value(d2->getParams())), padsBefore);
  auto after = stem(0, 0, 1);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_NEAR(dbfs(after), dbfs(before), 0.05);
}

TEST_F(Booted, TheLoopFillsTheFirstEmptySlotAndTheGrooveJoinsThePoolAndSaves) {
  auto d = fromSamplerCard();
  ASSERT_TRUE(d);
  ASSERT_FALSE(d->pat.notes.empty());
  song::Track& t = *tracks.back();
  // Gives the index of the first null slot, or the size of the list when it is full, which is
  // where an appended clip would go.
  auto empty = [&] {
    for (size_t i = 0; i < t.slots.size(); i++)
      if (!t.slots[i]) return int(i);
    return int(t.slots.size());
  };
  t.slots.assign(3, nullptr);
  t.slots[0] = std::make_shared<song::Clip>();
  // Taken before the call, because afterwards the slot is filled and the same search would give 2.
  int first = empty();
  ASSERT_EQ(first, 1);
  d->loopToClip();
  ASSERT_GT(t.slots.size(), size_t(first));
  ASSERT_TRUE(t.slots[size_t(first)]);
  EXPECT_EQ(t.slots[size_t(first)]->name, "loop");
  EXPECT_EQ(t.slots[size_t(first)]->notes.size(), d->pat.notes.size());
  EXPECT_EQ(d->status, "the loop is a clip now, in the first empty slot");
  // The groove of the built-in loop at 96 bpm.
  d->grooveToPool();
  const std::string id = "xs-xs-12-loop-96";
  ASSERT_TRUE(song::grooveByID.count(id));
  const std::string path = tempHome() + "/groove.quorvane";
  ASSERT_TRUE(shell::saveTo(path));
  song::replaceProject(path);
  pageFrames(g, in, 2);
  EXPECT_TRUE(song::grooveByID.count(id)) << "the groove came back with the project";
}

TEST_F(Booted, ANoteWrittenOnTheStageMarksTheProjectChangedAndUndoTakesItBack) {
  auto d = fromSamplerCard();
  ASSERT_TRUE(d);
  // The stage's measures and the canvas scale are needed to aim the pointer, so the panel has to
  // be painted first.
  pageFrames(g, in, 2);
  const xsStage& st = d->stage;
  ASSERT_GT(st.W, 0) << "the stage is painted";
  ASSERT_GT(d->stageCv->ak, 0);
  d->patSrc = 0;
  // A free cell of the pattern: the last step of pad 12's row.
  const int step = d->pat.steps - 1, row = 11;
  // A note covers its steps from s up to but not including s + ln: with 16 steps, a note at 14 of
  // length 2 would cover the last one.
  for (auto& n : d->pat.notes) ASSERT_FALSE(n.pad == row && n.s <= step && step < n.s + n.ln);
  const size_t count = d->pat.notes.size();
  const ui::El& cv = *d->stageCv;
  const double cw = st.cw(d->pat.steps), rh = (st.y5 - st.y4) / 12;
  // Goes from a cell to a page position: 40 units of margin, then the middle of the cell, scaled
  // by the canvas factor and moved to its origin. Row 11 of a band 120 units high is 10 high, with
  // its middle 115 below the band's top.
  auto ev = [&](const char* name) {
    ui::Ev e = ui::ui.ev(name);
    e.Button = 0;
    e.X = cv.ax + (40 + cw * (step + 0.5)) * cv.ak;
    e.Y = cv.ay + (st.y4 + rh * (row + 0.5)) * cv.ak;
    ui::ui.dispatch(e, d->stageBox, true);
  };
  // Brings the history up to the song as it stands, so that the tick after the press has the new
  // note to record. The mark is cleared next, so a true value later comes from the press.
  song::histTick(true);
  base::changeMark = false;
  ev("pointerdown");
  ev("pointerup");
  if (d->stageBox->HasCapture()) d->stageBox->ReleaseCapture();
  ASSERT_EQ(d->pat.notes.size(), count + 1);
  EXPECT_TRUE(base::changeMark) << "the new note marks the project changed";
  song::histTick(false);
  ASSERT_TRUE(song::canUndo());
  song::undo();
  pageFrames(g, in, 1);
  auto back = xsDevOf(*tracks.back()->inst);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pat.notes.size(), count) << "undo takes the note back";
}

TEST_F(Booted, TheMultiOutButtonGivesEachPadAChannelAndTakesThemBack) {
  auto d = fromSamplerCard();
  ASSERT_TRUE(d);
  std::shared_ptr<song::Track> t;
  for (auto& x : tracks)
    if (x && x->inst && xsDevOf(*x->inst) == d) t = x;
  ASSERT_TRUE(t);
  // Runs afresh on each call, so it sees the channels and the id as they are then. The id must be
  // above 0, or channels whose source is 0 would match a channel that has no id.
  auto outs = [&] {
    std::vector<std::string> names;
    for (auto& x : tracks)
      if (x && x->dev == "out" && t->id > 0 && x->outSrc == t->id) names.push_back(x->name);
    return names;
  };
  size_t n0 = tracks.size();
  ui::Ev click = ui::ui.ev("click");
  ui::ui.dispatch(click, d->multiB, true);
  auto names = outs();
  ASSERT_EQ(names.size(), 12u);
  EXPECT_EQ(tracks.size(), n0 + 12);
  EXPECT_EQ(names[0], t->name + " pad 1");
  EXPECT_EQ(names[11], t->name + " pad 12");
  // The button's lit state is read after a frame has run, here and after the second click.
  pageFrames(g, in, 1);
  EXPECT_TRUE(d->multiB->On);
  ui::ui.dispatch(click, d->multiB, true);
  EXPECT_TRUE(outs().empty());
  EXPECT_EQ(tracks.size(), n0);
  pageFrames(g, in, 1);
  EXPECT_FALSE(d->multiB->On);
}

}  // namespace
