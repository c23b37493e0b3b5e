// The pitch effects in the running program: added to a channel from the picker's "pitch" section
// through the effect bar's add button, heard through the export's taps, back from a saved project
// with the same settings, removed without leaving nodes or timers behind, and on the demo song's
// channels.
#include <gtest/gtest.h>

#include <cmath>

#include "base/json.h"
#include "audio/audio.h"
#include "audio/mixer.h"
#include "builtin/pitch/pitch.h"
#include "builtin/pitch/recorded.h"
#include "builtin/pitch/rig.h"
#include "chan/chan.h"
#include "devices/pickers.h"
#include "export/export.h"
#include "export/kinds.h"
#include "shell/demo_boot.h"
#include "plat/plat.h"
#include "shell/safe.h"
#include "shell/shell.h"
#include "song/channels.h"
#include "song/hooks.h"
#include "song/project.h"
#include "song/song.h"
#include "song/transport.h"
#include "ui/timers.h"

namespace {

using song::tracks;

using Booted = DemoBoot;

// Answers the next menu with the entry named `want`, keeping the labels it offered.
struct menuPick {
  std::string want;
  std::vector<std::string> seen;
  std::function<void(const std::vector<std::string>&, double, double, std::function<void(int)>)> keep;
  explicit menuPick(std::string w) : want(std::move(w)) {
    keep = song::hooks.openMenu.get();
    song::hooks.openMenu.replace(
        [this](const std::vector<std::string>& labels, double, double, std::function<void(int)> pick) {
          seen = labels;
          for (size_t i = 0; i < labels.size(); i++)
            if (labels[i] == want) pick(int(i));
        });
  }
  ~menuPick() { song::hooks.openMenu.replace(keep); }
};

double dB(const std::vector<float>& a, const std::vector<float>& b) { return 20 * std::log10(rms(a) / rms(b)); }

// Every device starts fresh as an export starts them: with the output thread held out of the
// render, since a device's fresh start replaces what its processor works on.
void freshStart() {
  std::lock_guard<std::mutex> hold(audio::outLock);
  exporter::freshStart(*song::ac);
}

TEST_F(Booted, TheTunerIsPickedPassesTheSoundIsSavedAndRemoved) {
  auto t = track("aurora");
  ASSERT_TRUE(t && t->inst) << "the demo's aurora channel plays an instrument";
  auto d = addFromPicker(*t, "xt-53", "pitch");
  ASSERT_TRUE(d && d->inst);
  EXPECT_EQ(d->code, "xt-53");
  // Each render starts fresh, as an export does: the channel's dust then crackles the same way
  // both times, and the renders differ by the tuner alone.
  freshStart();
  auto through = stem(t, 2, 3, 0.2);
  d->inst->setParams(objOf(R"({"bypass":true})"));
  freshStart();
  auto dry = stem(t, 2, 3, 0.2);
  ASSERT_FALSE(through.empty());
  ASSERT_EQ(through.size(), dry.size());
  EXPECT_GT(rms(through), 1e-3) << "not silent";
  // The level stays.
  EXPECT_NEAR(20 * std::log10(rms(through) / rms(dry)), 0, 1.5);
  d->inst->setParams(objOf(R"({"bypass":false,"state":"{\"View\":0,\"Mute\":true}"})"));
  EXPECT_EQ(rms(stem(t, 2, 3, 0.2)), 0) << "muted, the channel is silent";
  d->inst->setParams(objOf(R"({"a":0.6,"edo":0.75,"state":"{\"View\":1,\"Mute\":false}"})"));
  // Over the ring the window shows the hand that grabs it.
  {
    auto tu = pitch::xt53Of(*d->inst);
    ASSERT_TRUE(tu);
    ui::ElP st = tu->fr->stage;
    st->Cursor = tu->cursorAt(120, 40);
    ASSERT_EQ(st->Cursor, "grab");
    ui::ui.hover = st;
    shell::setCursor();
    EXPECT_EQ(plat::headless::cursor(), plat::CursorShape::Pointer);
    ui::ui.hover = nullptr;
    shell::setCursor();
  }

  t = reopened("aurora", "xt-53", "pitch.quorvane");
  ASSERT_TRUE(t);
  addedAndRemovedLeaveNothing(*t, "xt-53");
}

TEST_F(Booted, TheRetuneIsPickedHeardSavedAndRemoved) {
  auto t = track("aurora");
  ASSERT_TRUE(t && t->inst);
  auto d = addFromPicker(*t, "xk-7", "pitch");
  ASSERT_TRUE(d && d->inst);
  EXPECT_EQ(d->code, "xk-7");
  // Pulled onto the steps of the key c at once (speed 0): the channel's notes move.
  d->inst->setParams(objOf(R"({"speed":0,"key":0,"state":"{\"Edo\":0,\"Scale\":0}"})"));
  freshStart();
  auto through = stem(t, 2, 3, 0.2);
  d->inst->setParams(objOf(R"({"bypass":true})"));
  freshStart();
  auto dry = stem(t, 2, 3, 0.2);
  ASSERT_FALSE(through.empty());
  ASSERT_EQ(through.size(), dry.size());
  EXPECT_GT(rms(through), 1e-3) << "not silent";
  EXPECT_GT(maxDiff(through, dry), 1e-3) << "the retune changes the sound";
  d->inst->setParams(objOf(R"({"bypass":false,"human":0.4,"formant":0.7})"));

  t = reopened("aurora", "xk-7", "retune.quorvane");
  ASSERT_TRUE(t);
  addedAndRemovedLeaveNothing(*t, "xk-7");
}

TEST_F(Booted, TheDemosLeadSoundsTheSameThroughItsTuner) {
  auto t = track("lead");
  ASSERT_TRUE(t);
  devices::DeviceP tu;
  for (auto& d : t->fx)
    if (d->code == "xt-53") tu = d;
  ASSERT_TRUE(tu && tu->inst) << "the tuner is made from the demo's settings";
  auto d = pitch::xt53Of(*tu->inst);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->ps[2].V, 0.3);
  // The hook plays from bar 60 of the arrangement. Two renders of the lead differ even with the
  // tuner left on (by up to 0.056 here: the chain's other devices do not start the same twice), so
  // the tuner's own pass-through is compared bit for bit in the tuner's tests; here the level.
  auto with = stem(t, 62, 64, 0.2);
  ASSERT_GT(rms(with), 1e-3) << "the lead is heard";
  tu->inst->setParams(objOf(R"({"bypass":true})"));
  auto without = stem(t, 62, 64, 0.2);
  tu->inst->setParams(objOf(R"({"bypass":false})"));
  ASSERT_EQ(with.size(), without.size());
  EXPECT_NEAR(20 * std::log10(rms(with) / rms(without)), 0, 1.5) << "the tuner leaves the lead's level as it is";

  // Played, the tuner's readings (as its panel takes them) follow the hook: c5, d#5, f5, which
  // comes round twice in its four bars.
  song::play(60, true, false);
  const int hook[] = {72, 75, 77};
  size_t at = 0;
  std::string seen;
  int last = -1;
  const double until = ui::now() + 12000;
  while (ui::now() < until && at < 3) {
    pageFrames(g, in, 1);
    const double f = d->proc->lf.get(), cf = d->proc->lc.get(), lv = d->proc->lr.get();
    if (!(f > 0 && cf > 0.6 && lv > 0.002)) continue;
    const int note = int(std::lround(69 + 12 * std::log2(f / 440)));
    if (note == last) continue;
    last = note;
    seen += std::to_string(note) + " ";
    if (note == hook[at]) at++;
    else if (note == hook[0]) at = 1;
  }
  song::stop();
  EXPECT_EQ(at, 3u) << "the readings were " << seen;
}

TEST_F(Booted, TheDemosVoxRetunesToFMinorAndItsDelayIsCompensated) {
  auto t = track("vox");
  ASSERT_TRUE(t);
  devices::DeviceP rt;
  for (auto& d : t->fx)
    if (d->code == "xk-7") rt = d;
  ASSERT_TRUE(rt && rt->inst) << "the retune is made from the demo's settings";
  auto d = pitch::xk7Of(*rt->inst);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->fr->vals[0]->S, "key f");
  EXPECT_EQ(d->fr->vals[3]->S, "speed 0ms");
  EXPECT_EQ(d->rec.Scale, 1);
  EXPECT_EQ(d->rec.St, pitch::scaleMask(12, 1)) << "f minor, from the scale";
  EXPECT_EQ(d->sent.key, 5);

  // The channel's compensation follows the retune's delay within the 100 ms look.
  ASSERT_TRUE(t->pdc);
  ui::fixedNow = ui::now();
  ui::fixedNow += 150;
  pageFrames(g, in, 2);
  const int before = t->pdc->lat;
  EXPECT_GE(before, 1884);
  ui::Ev e = ui::ui.ev("click");
  ui::ui.dispatch(e, d->fr->extra[0], false);
  EXPECT_TRUE(d->rec.Low);
  ui::fixedNow += 110;
  pageFrames(g, in, 2);
  EXPECT_EQ(t->pdc->lat, before - (1884 - 958));
}

// The vox's chain fed a recorded trumpet's a4 (its attack a little flat): the demo's retune, f
// minor at full speed, puts it on a flat 4, 415.30 Hz.
TEST_F(Booted, TheDemosVoxRetunesATrumpetOntoAFlat) {
  QV_NEED_RECORDINGS();
  auto t = track("vox");
  ASSERT_TRUE(t);
  devices::DeviceP rt;
  for (auto& d : t->fx)
    if (d->code == "xk-7") rt = d;
  ASSERT_TRUE(rt && rt->inst && rt->inst->input);
  const double sr = song::ac->SampleRate;
  // Bars 0 to 2, where the vox's own clips are silent.
  const auto quiet = stem(t, 0, 2, 0.2);
  ASSERT_FALSE(quiet.empty());
  EXPECT_LT(rms(quiet), 1e-3) << "the vox's instrument is silent here";
  // The recording loops from the first frame of the graph's next render; it is longer than the
  // stem, so no seam falls inside it.
  const auto& horn = qvtest::recorded("trumpet", sr).x;
  ASSERT_GT(horn.size(), size_t(11 * sr));
  auto buf = wa::CreateBuffer(2, int(horn.size()), sr);
  std::copy(horn.begin(), horn.end(), buf->Ch[0].begin());
  std::copy(horn.begin(), horn.end(), buf->Ch[1].begin());
  wa::BufferSourceP src;
  {
    std::lock_guard<std::mutex> hold(audio::outLock);
    src = song::ac->CreateBufferSource();
    src->SetBuffer(buf);
    src->SetLoop(true);
    src->Connect(rt->inst->input);
    src->Start(0);
  }
  // The tape after the retune wavers in pitch by design: the effects after it are bypassed, so the
  // stem carries the retune's pitch through the rest of the chain's wiring.
  std::vector<devices::DeviceP> after;
  for (size_t i = 0; i < t->fx.size(); i++)
    if (t->fx[i] == rt) after.assign(t->fx.begin() + long(i) + 1, t->fx.end());
  EXPECT_FALSE(after.empty());
  for (auto& d : after)
    if (d->inst && d->inst->setParams) d->inst->setParams(objOf(R"({"bypass":true})"));
  const auto fed = stem(t, 0, 2, 0.2);
  for (auto& d : after)
    if (d->inst && d->inst->setParams) d->inst->setParams(objOf(R"({"bypass":false})"));
  {
    std::lock_guard<std::mutex> hold(audio::outLock);
    src->Stop();
    src->Disconnect();
  }
  ASSERT_GT(fed.size(), size_t(2 * sr));
  EXPECT_GT(rms(fed), 1e-2) << "the trumpet is heard through the vox's chain";
  std::vector<float> last(fed.end() - long(sr) - long(0.2 * sr), fed.end() - long(0.2 * sr));
  EXPECT_NEAR(qvtest::cents(qvtest::peakHz(last, sr, 415.3047), 415.3047), 0, 0.5);
}

TEST_F(Booted, TheVocoderPlaysTheChannelsNotesOrASidechainIsSavedAndRemoved) {
  auto t = track("aurora");
  ASSERT_TRUE(t && t->inst);
  auto dv = addFromPicker(*t, "xv-40", "pitch");
  ASSERT_TRUE(dv && dv->inst);
  EXPECT_EQ(dv->code, "xv-40");
  auto d = pitch::xv40Of(*dv->inst);
  ASSERT_TRUE(d);
  // The channel's notes reach the built-in carrier through the note path: with the carrier on
  // noise the voice's bands come out as hiss, far from the plain channel.
  // No hiss pass: whatever comes out is the carrier shaped by the voice.
  dv->inst->setParams(
      objOf(R"({"unvoiced":0,"state":"{\"Lo\":100,\"Hi\":8000,\"Atk\":4,\"Rel\":30,\"Wave\":2}"})"));
  freshStart();
  auto voc = stem(t, 2, 3, 0.2);
  ASSERT_FALSE(voc.empty());
  EXPECT_GT(rms(voc), 1e-3) << "the vocoder speaks";
  EXPECT_GT(d->proc->lCar.get() + d->proc->lEm[8].get(), 0) << "the carrier and the bands ran";
  dv->inst->setParams(objOf(R"({"mix":0})"));
  freshStart();
  auto dry = stem(t, 2, 3, 0.2);
  ASSERT_EQ(voc.size(), dry.size());
  EXPECT_GT(maxDiff(voc, dry), 0.01) << "the vocoder changes the sound";
  dv->inst->setParams(objOf(R"({"mix":1})"));

  // A channel picked on the bar's sidechain button becomes the carrier at once.
  {
    menuPick m("drums");
    ui::Ev e = ui::ui.ev("click");
    ui::ui.dispatch(e, d->scB, false);
    ASSERT_FALSE(m.seen.empty());
    EXPECT_EQ(m.seen[0], "none");
  }
  ASSERT_TRUE(d->linked());
  EXPECT_TRUE(d->sent.sc);
  auto p = dv->inst->getParams();
  EXPECT_EQ(p->Str("sc").first, "drums");
  EXPECT_EQ(p->kv.back().K, "scid");
  pageFrames(g, in, 2);
  freshStart();
  // The drums play from bar 8.
  auto keyed = stem(t, 8, 9, 0.2);
  EXPECT_GT(rms(keyed), 1e-4) << "the drums speak through the voice";
  {
    menuPick m("none");
    ui::Ev e = ui::ui.ev("click");
    ui::ui.dispatch(e, d->scB, false);
  }
  EXPECT_FALSE(d->linked());
  EXPECT_FALSE(d->sent.sc) << "back to the synth";
  // The carrier's channel deleted while the song plays: the vocoder goes back to the synth.
  d->link->set(track("drums"));
  ASSERT_TRUE(d->sent.sc);
  song::play(0, true, false);
  pageFrames(g, in, 3);
  song::deleteChannel(channel("drums"));
  for (int k = 0; k < 8 && d->sent.sc; k++) {
    ui::fixedNow = ui::now() + 600;
    pageFrames(g, in, 2);
  }
  ui::fixedNow = -1;
  song::stop();
  EXPECT_FALSE(d->linked());
  EXPECT_FALSE(d->sent.sc) << "a deleted carrier hands back to the synth";
  dv->inst->setParams(objOf(R"({"bands":0.7,"formant":0.3,"unvoiced":0.6})"));

  t = reopened("aurora", "xv-40", "vocoder.quorvane");
  ASSERT_TRUE(t);
  auto back = pitch::xv40Of(*t->fx.back()->inst);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->fr->vals[0]->S, "bands 30");
  addedAndRemovedLeaveNothing(*t, "xv-40");
}

TEST_F(Booted, TheDemosFlockTalksThroughTheVocoder) {
  auto t = track("flock");
  ASSERT_TRUE(t);
  devices::DeviceP vc;
  for (auto& d : t->fx)
    if (d->code == "xv-40") vc = d;
  ASSERT_TRUE(vc && vc->inst) << "the vocoder is made from the demo's settings";
  auto d = pitch::xv40Of(*vc->inst);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->sent.n, 21);
  EXPECT_EQ(d->rec.Wave, 3);
  EXPECT_EQ(d->rec.Lo, 80);
  EXPECT_EQ(d->fr->vals[3]->S, "mix 50");
  // The talk clip plays from bar 72.
  freshStart();
  auto with = stem(t, 72, 74, 0.2);
  ASSERT_GT(rms(with), 1e-3) << "the flock is heard";
  vc->inst->setParams(objOf(R"({"bypass":true})"));
  freshStart();
  auto without = stem(t, 72, 74, 0.2);
  ASSERT_EQ(with.size(), without.size());
  EXPECT_GT(maxDiff(with, without), 0.01) << "the vocoder changes the flock";
  EXPECT_NE(dB(with, without), 0);
}

}  // namespace
