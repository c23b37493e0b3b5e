// Audio-to-MIDI conversion: notes mapped onto the clip's beats (trim, transpose, fit, tuning),
// merging, the menu rows, and a whole conversion from a clip to a new channel with its notices.
#include "aclip/aclip.h"
#include "base/settings.h"
#include "base/toast.h"
#include "shell/drain.h"
#include "song/arrange.h"
#include "song/bars.h"
#include "song/chanfix.h"

using namespace song;
using namespace qvtest;

namespace {

// A harmonic tone of note n over [t, t + d) seconds.
void tone(std::vector<float>& x, double R, double t, double d, double n) {
  // Equal temperament around 69 = 440 Hz: n 60 gives about 261.6 Hz, and a fractional n falls
  // between semitones.
  const double hz = 440 * std::pow(2.0, (n - 69) / 12);
  for (int64_t i = int64_t(t * R); i < int64_t((t + d) * R) && i < int64_t(x.size()); i++) {
    const double u = double(i) / R - t;
    // Fades in over 10 ms and out over 30 ms, so a tone has no hard edge that could sound like an
    // extra onset.
    const double env = std::min({1.0, u / 0.01, (d - u) / 0.03});
    x[size_t(i)] += float(0.3 * env * (std::sin(2 * M_PI * hz * u) + 0.5 * std::sin(4 * M_PI * hz * u)));
  }
}

struct ToMidi : ChanTest {
  TrackP t;
  void SetUp() override {
    ChanTest::SetUp();
    // At this tempo a beat lasts 0.5 s, so the expected beats below are seconds times two.
    bpm = baseBpm = 120;
    t = built("aud", "audio");
    t->audio = true;
    base::noticeText.clear();
    if (!base::settings) base::settings = std::make_shared<base::Obj>();
    base::settings->Set("clipEdo", base::Value(12.0));
  }
  void TearDown() override {
    // An ASSERT that fails mid-conversion leaves the test body with the job still running; waiting
    // here keeps its result out of the next test.
    drainUntil([] { return !aclip::toMidiBusy(); });
    // The settings object outlives the fixture, and one test switches it to 19 steps.
    if (base::settings) base::settings->Set("clipEdo", base::Value(12.0));
    ChanTest::TearDown();
  }
  // Puts the clip in the slot of t, replacing what was there. The length q is in beats and
  // independent of the buffer's length, which the fit case relies on.
  ClipP audioClip(wa::BufferP b, double q, int slot = 0) {
    auto c = clipOfLen(q);
    c->isAudio = true;
    c->audio = std::move(b);
    c->name = "riff";
    if (int(t->slots.size()) <= slot) t->slots.resize(size_t(slot) + 1);
    t->slots[size_t(slot)] = c;
    return c;
  }
  // Four notes of 0.4 s every half second (a beat at 120 bpm) from 0.05 s.
  ClipP melodyClip() {
    // Notes 60, 62, 64 and 66; the last one ends at 1.95 s, inside both the 2.2 s buffer and the
    // clip's 4 beats (2 s).
    const double R = 48000;
    auto b = wa::CreateBuffer(2, int(R * 2.2), R);
    for (int k = 0; k < 4; k++) tone(b->Ch[0], R, 0.05 + 0.5 * k, 0.4, 60 + 2 * k);
    b->Ch[1] = b->Ch[0];
    return audioClip(b, 4);
  }
  static stretch::anaNote an(double t, double d, double n, double v = 0.8) { return {t, d, n, v}; }
};

}  // namespace

TEST_F(ToMidi, NotesLandOnTheClipsBeats) {
  auto c = audioClip(wa::CreateBuffer(1, 48000 * 4, 48000), 4);
  // Input times are seconds in the audio, wanted times are beats. With the trim, (1 - 0.5) s * 2
  // gives beat 1. With fit, 4 s of audio squeeze into the clip's 2 s, so 1 s lands on beat 1 and
  // the pitch rises an octave, 60 to 72. The warp also puts 0.25 s on beat 1, as 1 s spans 4
  // beats, but leaves the pitch alone. A note from -0.25 s keeps only its part after 0: half a
  // beat.
  struct Case {
    const char* name;
    std::function<void(Clip&)> edit;
    std::vector<stretch::anaNote> in;
    double offset;
    bool snap;
    std::vector<std::array<double, 3>> want;  // t, d, n
  } cases[] = {
      {"plain", nullptr, {an(0.5, 0.5, 60.2)}, 0, true, {{1, 1, 60}}},
      {"exact pitch", nullptr, {an(0.5, 0.5, 60.23456)}, 0, false, {{1, 1, 60.2346}}},
      {"analysis offset", nullptr, {an(0.25, 0.5, 62)}, 0.25, true, {{1, 1, 62}}},
      {"trim start", [](Clip& c) { c.a->in = 0.5; }, {an(1, 0.5, 64)}, 0, true, {{1, 1, 64}}},
      {"+12 semitones", [](Clip& c) { c.a->semi = 12; }, {an(0, 0.25, 57)}, 0, true, {{0, 0.25, 69}}},
      {"fit twice as fast", [](Clip& c) { c.a->fit = true; }, {an(1, 1, 60)}, 0, true, {{1, 1, 72}}},
      {"starts before the clip", nullptr, {an(-0.25, 0.5, 60)}, 0, true, {{0, 0.5, 60}}},
      {"beyond the length", nullptr, {an(2.5, 0.5, 60)}, 0, true, {}},
      {"shorter than 1/64 beat", nullptr, {an(1, 0.003, 60)}, 0, true, {}},
      {"above 127", [](Clip& c) { c.a->semi = 48; }, {an(0, 0.5, 100)}, 0, true, {}},
      {"warped", [](Clip& c) { c.a->warp = {{0, 0}, {1, 4}}; }, {an(0.25, 0.25, 60)}, 0, true, {{1, 1, 60}}},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.name);
    c->q = 4;
    // Fresh edits for each case, or one case's trim or transpose would carry over into the next.
    c->a = std::make_shared<AudioEdit>();
    if (k.edit) k.edit(*c);
    int edo = 0;
    auto got = aclip::tmNotes(*c, "melody", k.snap, k.in, {}, k.offset, edo);
    EXPECT_EQ(edo, 12);
    ASSERT_EQ(got.size(), k.want.size());
    for (size_t i = 0; i < got.size(); i++) {
      EXPECT_NEAR(got[i].t, k.want[i][0], 1e-9);
      EXPECT_NEAR(got[i].d, k.want[i][1], 1e-9);
      EXPECT_NEAR(got[i].n, k.want[i][2], 1e-9);
    }
  }
  // Drum hits: class to pad, a quarter beat long, cut at the clip's end.
  c->a = std::make_shared<AudioEdit>();
  int edo = 0;
  // Class 2 goes to pad 3, while 0 and 1 keep their numbers. The hit at 1.9 s is beat 3.8, so only
  // 0.2 of its quarter beat fits before beat 4; the one at 2.5 s is beat 5 and drops out.
  auto d = aclip::tmNotes(*c, "drums", true, {}, {{0.5, 0, 1}, {0.5, 2, 0.5}, {1.9, 1, 0.7}, {2.5, 0, 1}}, 0, edo);
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0].n, 0);
  EXPECT_EQ(d[1].n, 3);
  EXPECT_EQ(d[2].n, 1);
  EXPECT_NEAR(d[2].d, 0.2, 1e-9);
  // A tuning of 19 steps: notes on 60 + 12 k / 19, the clip's edo 19; drums keep 12.
  ASSERT_TRUE(base::settings);
  base::settings->Set("clipEdo", base::Value(19.0));
  // 61.3 is 1.3 * 19 / 12 = 2.06 steps above 60, so it snaps to step 2, about 61.263; 57.1 snaps
  // to step -5, about 56.842.
  auto e = aclip::tmNotes(*c, "melody", true, {an(0, 0.5, 61.3), an(1, 0.5, 57.1)}, {}, 0, edo);
  EXPECT_EQ(edo, 19);
  ASSERT_EQ(e.size(), 2u);
  for (auto& n : e) {
    const double k = (n.n - 60) * 19 / 12;
    EXPECT_NEAR(k, std::round(k), 1e-3) << n.n;
  }
  EXPECT_NEAR(e[0].n, 60 + 12 * 2 / 19.0, 1e-4);
  // edo still holds 19 from the call before, so reading 12 shows that drums set it even without
  // hits.
  aclip::tmNotes(*c, "drums", true, {}, {}, 0, edo);
  EXPECT_EQ(edo, 12);
}

TEST_F(ToMidi, MergeJoinsOverlapsOfOnePitch) {
  auto N = [](double t, double d, double n, double v) {
    Note x;
    x.t = t, x.d = d, x.n = n, x.v = v;
    return x;
  };
  // Overlapping melody notes become one that spans both and takes the higher v: 0 to 1 and 0.5 to
  // 1.5 give 0 to 1.5. Drum hits are never lengthened: 0.01 apart they count as one hit of the
  // first's length, and 0.125 apart the first is cut where the second starts.
  struct Case {
    const char* name;
    std::vector<Note> in;
    bool drums;
    std::vector<std::array<double, 4>> want;
  } cases[] = {
      {"melody overlap", {N(0, 1, 60, 0.5), N(0.5, 1, 60, 0.9)}, false, {{0, 1.5, 60, 0.9}}},
      {"melody touching", {N(0, 1, 60, 0.5), N(1, 1, 60, 0.9)}, false, {{0, 1, 60, 0.5}, {1, 1, 60, 0.9}}},
      {"other pitches", {N(0, 1, 62, 0.5), N(0.5, 1, 60, 0.9)}, false, {{0, 1, 62, 0.5}, {0.5, 1, 60, 0.9}}},
      {"drums within 1/64", {N(0, 0.25, 0, 0.5), N(0.01, 0.25, 0, 0.9)}, true, {{0, 0.25, 0, 0.9}}},
      {"drums later", {N(0, 0.25, 1, 0.5), N(0.125, 0.25, 1, 0.9)}, true, {{0, 0.125, 1, 0.5}, {0.125, 0.25, 1, 0.9}}},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto got = aclip::tmMerge(k.in, k.drums);
    ASSERT_EQ(got.size(), k.want.size());
    for (size_t i = 0; i < got.size(); i++) {
      EXPECT_NEAR(got[i].t, k.want[i][0], 1e-9);
      EXPECT_NEAR(got[i].d, k.want[i][1], 1e-9);
      EXPECT_EQ(got[i].n, k.want[i][2]);
      EXPECT_EQ(got[i].v, k.want[i][3]);
    }
  }
}

TEST_F(ToMidi, RegionAndRows) {
  auto c = audioClip(wa::CreateBuffer(1, 48000 * 4, 48000), 4);
  c->a = std::make_shared<AudioEdit>();
  c->a->in = 0.5, c->a->out = 3, c->a->hasOut = true;
  EXPECT_EQ(aclip::tmRegion(*c), std::make_pair(0.5, 3.0));
  c->a->rev = true;
  // Reversed, the region is mirrored in the 4 s buffer: 4 - 3 = 1 and 4 - 0.5 = 3.5.
  EXPECT_EQ(aclip::tmRegion(*c), std::make_pair(1.0, 3.5));
  c->a->rev = false;
  // Markers pair a second with a beat. Beat 0 is halfway between the first two, at 1.5 s; beat 4
  // is 3/5 of the way from beat 1 to beat 6, at 2.6 s.
  c->a->warp = {{1, -1}, {2, 1}, {3, 6}};
  // Beats 0..4 of the clip through the markers.
  auto r = aclip::tmRegion(*c);
  EXPECT_NEAR(r.first, 1.5, 1e-12);
  EXPECT_NEAR(r.second, 2.6, 1e-12);
  auto rows = aclip::toMidiItems(0, 0, nullptr);
  std::vector<std::string> labels;
  for (auto& it : rows) labels.push_back(it.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"melody", "melody, exact pitch", "drums", "harmony"}));
}

TEST_F(ToMidi, AClipBecomesMelodyNotesOnANewChannel) {
  auto c = melodyClip();
  places.resize(tracks.size());
  auto blk = std::make_shared<Placement>();
  blk->bar = 2;
  places[0] = {blk};
  aclip::toMidi(0, 0, nullptr, "melody", true);
  EXPECT_TRUE(aclip::toMidiBusy());
  EXPECT_EQ(base::noticeText.substr(0, 18), "converting to midi");
  // Asked again before any draining, so the first job is still busy; it must go on undisturbed and
  // give its four notes.
  aclip::toMidi(0, 0, nullptr, "melody", true);
  EXPECT_EQ(base::noticeText, "a convert to midi is running");
  ASSERT_TRUE(drainUntil([] { return !aclip::toMidiBusy(); }));
  EXPECT_EQ(base::noticeText, "converted to midi: 4 notes");
  ASSERT_EQ(tracks.size(), 2u);
  Track& n = *tracks[1];
  EXPECT_EQ(n.name, "melody");
  EXPECT_EQ(n.dev, "du-2");
  EXPECT_EQ(selTrack, 1);
  ClipP k = slotClip(n, 0);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->name, "riff");
  EXPECT_EQ(k->q, 4);
  ASSERT_EQ(k->notes.size(), 4u);
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(k->notes[size_t(i)].n, 60 + 2 * i);
    // The tone at 0.05 s is beat 0.1 and its 0.4 s are 0.8 beats; the tolerances allow the
    // detection 20 ms on the start and 40 ms on the length.
    EXPECT_NEAR(k->notes[size_t(i)].t, 0.1 + i, 0.04);
    EXPECT_NEAR(k->notes[size_t(i)].d, 0.8, 0.08);
  }
  ASSERT_EQ(places.size(), 2u);
  ASSERT_EQ(places[1].size(), 1u);
  EXPECT_EQ(places[1][0]->bar, 2) << "the new channel plays where the source did";
  // Compares pointers: a shared Placement would make an edit of one channel's block change the
  // other's too.
  EXPECT_NE(places[1][0], blk);

  // Again: "melody 2".
  aclip::toMidi(0, 0, nullptr, "melody", true);
  ASSERT_TRUE(drainUntil([] { return !aclip::toMidiBusy(); }));
  ASSERT_EQ(tracks.size(), 3u);
  // The new channel goes in right after its source, so the earlier "melody" is now at index 2.
  EXPECT_EQ(tracks[1]->name, "melody 2");
}

TEST_F(ToMidi, RefusalsAndAGoneClip) {
  audioClip(wa::CreateBuffer(1, int(48000 * 0.04), 48000), 4);
  aclip::toMidi(0, 0, nullptr, "melody", true);
  EXPECT_EQ(base::noticeText, "this clip is too short to convert");
  // The refusal comes at once, with no job started and nothing to drain.
  EXPECT_FALSE(aclip::toMidiBusy());

  // Silence: nothing to find.
  audioClip(wa::CreateBuffer(1, 48000, 48000), 4);
  aclip::toMidi(0, 0, nullptr, "harmony", true);
  ASSERT_TRUE(drainUntil([] { return !aclip::toMidiBusy(); }));
  EXPECT_EQ(base::noticeText, "no notes found in this clip");
  EXPECT_EQ(tracks.size(), 1u);

  // The slot holds another clip when the result arrives.
  melodyClip();
  aclip::toMidi(0, 0, nullptr, "drums", true);
  // Same content but another object: the result is matched to the clip itself, not to its slot or
  // looks.
  melodyClip();
  ASSERT_TRUE(drainUntil([] { return !aclip::toMidiBusy(); }));
  EXPECT_EQ(base::noticeText, "the clip is gone, nothing converted");
  EXPECT_EQ(tracks.size(), 1u);

  // No audio: nothing happens at all.
  base::noticeText.clear();
  t->slots[0] = clipOfLen(4);
  aclip::toMidi(0, 0, nullptr, "melody", true);
  // Index 5 is past the only channel and must be ignored like a clip without audio.
  aclip::toMidi(5, 0, nullptr, "melody", true);
  EXPECT_EQ(base::noticeText, "");
}
