// The slicing sampler device through its create function on an offline context: the first "pads"
// before any note, the note-to-pad table, warp records, the pattern player on a pinned clock, the
// groove and clip exports, grab texts, the bar texts, and the saved settings (key order, numbers
// as floats, a record read back to the same bytes, the older pad form, repairs of bad records).
#include <gtest/gtest.h>

#include <cmath>

#include "base/jobs.h"
#include "base/json.h"
#include "builtin/samplers/slicer.h"
#include "song/groove.h"
#include "song/song.h"
#include "ui/timers.h"

namespace {

using namespace samplers;

struct Dev : ::testing::Test {
  wa::ContextP ac;
  devices::Host h;
  devices::InstP in;
  xsDevP d;
  std::vector<xsMsg> sent;
  double bpm = 120;
  int edo = 12;
  std::vector<song::ClipP> clips;
  bool roomy = true;
  void make(base::ObjP preset = nullptr) {
    ac = wa::NewOffline(2, 48000 * 4, 48000);
    h = {};
    h.ac = ac;
    h.out = ac->Destination();
    h.scale = [] { return 1.0; };
    h.bpm = [this] { return bpm; };
    h.edo = [this] { return edo; };
    h.addClip = [this](song::ClipP c) {
      if (!roomy) return false;
      clips.push_back(c);
      return true;
    };
    h.name = "vox";
    h.preset = preset;
    ac->Begin(&h);
    in = xs12Create(h);
    ac->End();
    d = xsDevOf(*in);
    ASSERT_TRUE(d);
    d->runBg = [](std::function<void()> f) { f(); };
  }
  void SetUp() override {
    ui::fixedNow = 100000;
    make();
    // The first messages of a new device, kept apart from what the tests send.
    d->tap = [this](const xsMsg& m) { sent.push_back(m); };
  }
  void TearDown() override { ui::fixedNow = -1; }
  std::string params() { return base::toJSON(base::Value(in->getParams())); }
  base::ObjP parse(const std::string& t) {
    auto [v, ok] = base::parseJSON(t);
    EXPECT_TRUE(ok) << t;
    return v.objP() ? v.objP() : base::newObj();
  }
};

TEST_F(Dev, ANewDevicePlaysBreakCutByRole) {
  EXPECT_EQ(d->builtin, "break");
  EXPECT_FALSE(d->user);
  EXPECT_EQ(d->snd.size(), 220500u);
  EXPECT_TRUE(d->pat.steps == 16 || d->pat.steps == 32);
  std::string roles;
  for (auto& p : d->pads) roles += p.role;
  EXPECT_TRUE(std::is_sorted(roles.begin(), roles.end(), [](char a, char b) {
    auto r = [](char c) { return c == 'k' ? 0 : c == 's' ? 1 : c == 'h' ? 2 : c == 't' ? 3 : 4; };
    return r(a) < r(b);
  })) << roles;
  // What the processor saw first: the sound, then the pads, before any note.
  make();
  std::vector<xsMsg> first;
  d->tap = [&](const xsMsg& m) { first.push_back(m); };
  d->noteOn(0, 1);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_TRUE(d->proc);
  auto b = ac->StartRendering();
  EXPECT_EQ(d->proc->pads[0].role, d->pads[0].role) << "the first pads message arrived";
}

// The pads of a role take notes in turn; a fresh start (an export's) starts the turn again, so an
// export's notes strike the same pads whatever was played live before it.
TEST_F(Dev, AFreshStartStartsTheRolesTurnAgain) {
  for (int i = 0; i < 12; i++) d->pads[size_t(i)].role = '-';
  d->pads[2].role = 'k', d->pads[5].role = 'k';
  auto struck = [this](int live) {
    for (int i = 0; i < live; i++) {
      d->noteOn(36, 1);
      d->noteOff(36);
    }
    in->fresh(3);
    sent.clear();
    for (int i = 0; i < 3; i++) in->trigger(36, 1, 0.1 * i, 0.05);
    std::vector<int> pads;
    for (auto& m : sent)
      if (m.t == xsKind::on) pads.push_back(m.pad);
    return pads;
  };
  const auto first = struck(0);
  EXPECT_EQ(first, (std::vector<int>{5, 2, 5}));
  for (int live : {1, 2, 3}) EXPECT_EQ(struck(live), first) << live << " notes played live before";
}

// The tuned pads play a copy of the sound retuned off the main thread. A fresh start (an export's,
// which renders faster than real time) must not begin before that copy is in: the export's first
// notes would sound from the untuned sound until it came, on whatever frame the background got
// there. Nor with the copy of an edo the channel no longer has, which the watch of the edo (a
// timer) would have replaced somewhere in the export. After a fresh start the processor holds the
// copy of the current sound and edo.
TEST_F(Dev, AFreshStartHasTheTunedCopyOfARetuneStillUnderWay) {
  std::vector<std::function<void()>> jobs;
  d->runBg = [&jobs](std::function<void()> f) { jobs.push_back(std::move(f)); };
  const auto copyFor = [this](int e) { return xsResample(xsTuneTimbre(d->snd, e, d->sndRate), d->sndRate, ac->SampleRate); };
  struct Case {
    const char* what;
    int edo;
    bool twice;    // a second retune (another edo) over the first, both under way
    bool watched;  // the watch of the edo (a timer) saw the new edo before the fresh start
  };
  for (const Case& c : {Case{"a pad tuned", 12, false, true}, Case{"the edo changed", 19, true, true},
                        Case{"the edo changed, not yet watched", 31, true, false}}) {
    SCOPED_TRACE(c.what);
    jobs.clear();
    d->pads[0].tuned = true;
    d->retune();
    if (c.twice) edo = c.edo;
    if (c.twice && c.watched) d->edoWatch();
    ASSERT_FALSE(jobs.empty());
    // What was sent before a fresh start has reached the processor, as the export has it.
    ac->Do(nullptr);
    in->fresh(3);
    ASSERT_TRUE(d->proc->buf2) << "the fresh start began without the tuned copy";
    EXPECT_TRUE(*d->proc->buf2 == copyFor(c.edo));
    // The background's copy comes later and changes nothing.
    const xsBufP had = d->proc->buf2;
    for (auto& j : jobs) j();
    base::drainMain();
    ac->Do(nullptr);
    EXPECT_EQ(d->proc->buf2, had);
    d->pads[0].tuned = false;
    d->proc->buf2.reset();
  }
}

TEST_F(Dev, NotesToPads) {
  for (int i = 0; i < 12; i++) d->pads[size_t(i)].role = '-';
  d->pads[2].role = 'k', d->pads[5].role = 'k', d->pads[7].role = 't', d->pads[9].role = 's';
  struct tc {
    double note;
    int pad;
  };
  for (auto c : std::vector<tc>{{0, 0}, {11, 11}, {4.4, 4}, {10.5, 11}, {36, 5}, {36, 2}, {35, 5}, {45, 7}, {12, 7},
                                {-5, 7}, {38, 9}, {42, -1}, {NAN, -1}}) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(d->noteToPad(c.note), c.pad);
  }
  sent.clear();
  d->noteOn(3, 0.5);
  d->noteOn(3, 0.7);
  ASSERT_EQ(sent.size(), 3u) << "the second note on ends the first voice";
  EXPECT_EQ(sent[1].t, xsKind::off);
  EXPECT_EQ(sent[1].id, sent[0].id);
  EXPECT_EQ(d->sel, 3);
  sent.clear();
  d->noteOn(42, 1);
  d->noteOn(NAN, 1);
  d->noteOn(1e300, 1);
  EXPECT_TRUE(sent.empty()) << "a hat note without hat pads, and notes that cannot play";
  sent.clear();
  d->trigger(0, 0.9, -5, 0.1);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].at, ac->CurrentTime()) << "a time in the past plays now";
  EXPECT_NEAR(sent[1].at - sent[0].at, 0.1, 1e-12);
  sent.clear();
  d->noteOn(5, 1);
  in->noteExpr(5, 0, 12);
  in->expr(devices::exprMsg{3, 0, 5, 0.4});
  in->expr(devices::exprMsg{0, 0, 5, 0.4});
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].kind, 0);
  EXPECT_EQ(sent[2].kind, 1);
  EXPECT_EQ(sent[2].v, 0.4);
}

TEST_F(Dev, WarpRecords) {
  d->an.bpm = 96, d->an.key = 9;
  d->warpOn = true;
  d->warpKey = 0;
  xsWarp w = d->warpRec();
  EXPECT_TRUE(w.on);
  EXPECT_EQ(w.ratio, 1.25);
  EXPECT_EQ(w.semi, 3);
  d->an.key = 0, d->warpKey = 9;
  EXPECT_EQ(d->warpRec().semi, -3);
  d->warpKey = -1;
  EXPECT_EQ(d->warpRec().semi, 0);
  d->warpOn = false;
  EXPECT_FALSE(d->warpRec().on);
}

TEST_F(Dev, ThePatternPlayer) {
  d->pat.steps = 16;
  d->pat.notes = {{0, 1, 2, 0.9}, {4, 2, 1, 0.5}, {2, -3, 1, 0.9}, {3, 40, 1, 0.9}};
  sent.clear();
  d->playStart();
  EXPECT_EQ(d->startAt, 0.06);
  d->tick();
  // Steps within 0.12 s of now: at 0.06 and 0.06 + 0.125 (> 0.12), so only the first.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].t, xsKind::on);
  EXPECT_EQ(sent[0].pad, 1);
  EXPECT_EQ(sent[0].at, 0.06);
  EXPECT_NEAR(sent[1].at - sent[0].at, 2 * 0.125 * 0.95, 1e-12);
  // Pads outside 0..11 play and flash nothing: step 2 and 3.
  sent.clear();
  for (int a = 1; a < 4; a++) d->playStep(a, 1);
  EXPECT_TRUE(sent.empty());
  // The groove moves a hit by its offset, scaled by the analysed over the song tempo, never before now.
  d->grooveOn = true;
  d->an.bpm = 60;
  d->groove[4] = {-5.0, 0.5, true};
  sent.clear();
  d->playStep(4, 1.0);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].at, 0) << "never before now";
  EXPECT_NEAR(sent[0].v, 0.7, 1e-12);
  d->groove[4] = {0.01, 0.5, true};
  sent.clear();
  d->playStep(4, 1.0);
  EXPECT_NEAR(sent[0].at, 1.005, 1e-12);
  // Kit link walks the pads of a role from bar to bar.
  for (auto& p : d->pads) p.role = '-';
  d->pads[3].role = 'k', d->pads[6].role = 'k';
  d->patSrc = 1;
  d->grooveOn = false;
  std::vector<int> kicks;
  for (int a : {0, 16, 32}) {
    sent.clear();
    d->playStep(a, 1);
    ASSERT_EQ(sent.size(), 2u);
    kicks.push_back(sent[0].pad);
  }
  EXPECT_EQ(kicks, (std::vector<int>{3, 6, 3}));
  sent.clear();
  d->playStop();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].t, xsKind::panic);
  EXPECT_FALSE(d->playing);
}

TEST_F(Dev, GrooveAndClipExports) {
  song::grooveReset();
  d->an.bpm = 96;
  d->groove = {};
  d->groove[0] = {0.01, 1, true};
  size_t before = song::groovePool.size();
  d->grooveToPool();
  EXPECT_EQ(song::groovePool.size(), before + 1);
  EXPECT_EQ(song::groovePool.back().id, "xs-xs-12-loop-96");
  EXPECT_EQ(song::groovePool.back().name, "xs-12 loop 96");
  EXPECT_NEAR(song::groovePool.back().t[0], std::floor(0.01 / (60.0 / 96 / 4) * 10000 + 0.5) / 10000, 1e-12);
  d->grooveToPool();
  EXPECT_EQ(song::groovePool.size(), before + 1) << "sent again, it replaces its entry";
  EXPECT_EQ(d->status, "the groove is in the groove pool: xs-12 loop 96");
  d->pat.steps = 32;
  d->pat.notes = {{6, 2, 3, 0.8}};
  d->loopToClip();
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(clips[0]->q, 8);
  ASSERT_EQ(clips[0]->notes.size(), 1u);
  EXPECT_EQ(clips[0]->notes[0].t, 1.5);
  EXPECT_EQ(clips[0]->notes[0].d, 0.75);
  EXPECT_EQ(clips[0]->notes[0].n, 2);
  EXPECT_EQ(d->status, "the loop is a clip now, in the first empty slot");
  roomy = false;
  d->loopToClip();
  EXPECT_EQ(d->status, "no empty slot for the clip");
}

TEST_F(Dev, GrabTexts) {
  sent.clear();
  d->grabBars = 2;
  d->grabNow();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].sec, 4);
  bpm = 20;
  sent.clear();
  d->grabNow();
  EXPECT_EQ(sent[0].sec, 24);
  d->grabbed(std::vector<float>(1000, 0.0005f), "grab", 48000);
  EXPECT_EQ(d->status, "nothing played in the last 2 bars");
  EXPECT_EQ(d->builtin, "break");
  std::vector<float> g(48000, 0.f);
  for (size_t i = 0; i < g.size(); i++) g[i] = float(0.5 * std::sin(i * 0.05) * std::exp(-double(i % 12000) / 1000));
  d->grabbed(g, "grab", 48000);
  EXPECT_EQ(d->status, "grabbed 2 bars and sliced them");
  EXPECT_EQ(d->sndName, "grab 2 bars");
  EXPECT_TRUE(d->user);
  d->loadFile("x/not audio.wav", "this is no sound");
  EXPECT_EQ(d->status, "cannot read that sound");
  EXPECT_EQ(d->sndName, "grab 2 bars");
}

TEST_F(Dev, LoadingPath) {
  // 30 s of a 48 kHz sound becomes 20 s; normalising holds the RMS at 0.16 under a 0.9 peak.
  std::vector<float> x(48000 * 30);
  for (size_t i = 0; i < x.size(); i++) x[i] = float(0.1 * std::sin(double(i) * 0.01));
  d->load(x, true, "transient", 48000);
  EXPECT_EQ(d->snd.size(), 48000u * 20);
  double e = 0, p = 0;
  for (float v : d->snd) e += double(v) * v, p = std::max(p, double(std::fabs(v)));
  EXPECT_NEAR(std::sqrt(e / double(d->snd.size())), 0.16, 1e-4);
  EXPECT_LE(p, 0.9 + 1e-6);
  EXPECT_EQ(d->peaks.size(), 1720u);
  // A gain capped at 20.
  std::vector<float> q(48000, 0.f);
  q[10] = 0.001f;
  d->load(q, true, "", 48000);
  EXPECT_NEAR(d->snd[10], 0.02, 1e-7);
  // The conversion to the context's rate.
  auto y = xsResample(std::vector<float>{0, 1, 2, 3}, 44100, 48000);
  ASSERT_EQ(y.size(), size_t(std::floor(48000.0 * 4 / 44100)));
  EXPECT_NEAR(y[1], 44100.0 / 48000, 1e-6);
  auto z = xsResample(std::vector<float>{0, 1, 2, 3}, 1, 2);
  ASSERT_EQ(z.size(), 8u);
  EXPECT_EQ(z[7], 3) << "only j inside: the last sample";
}

TEST_F(Dev, BarTexts) {
  struct tc {
    std::function<void(xsPad&)> set;
    int edo;
    std::string pitch, filt, rel, gain;
  };
  for (auto& c : std::vector<tc>{{[](xsPad&) {}, 12, "pitch +0 st", "lp 21.7k", "rel 80 ms", "gain -2db"},
                                 {[](xsPad& p) { p.semi = -3, p.ftype = 2, p.cut = 0, p.gain = 0; }, 12, "pitch -3 st", "hp 30", "rel 80 ms", "gain -80db"},
                                 {[](xsPad& p) { p.semi = 1.5, p.ftype = 1, p.cut = 0.5, p.R = 1.5; }, 24, "pitch +1.5 st", "bp 807", "rel 1.5 s", "gain -2db"}}) {
    xsPad p;
    c.set(p);
    EXPECT_EQ(xsPitchText(p, c.edo), c.pitch);
    EXPECT_EQ(xsFiltText(p), c.filt);
    EXPECT_EQ(xsRelText(p), c.rel);
    EXPECT_EQ(xsGainText(p), c.gain);
  }
}

TEST_F(Dev, TheEdoWatchRetunesOnlyAfterAFirstRetune) {
  auto retunes = [&] {
    int n = 0;
    for (auto& m : sent) n += m.t == xsKind::buf2;
    return n;
  };
  auto wait = [&](double ms) {
    double end = ui::fixedNow + ms;
    while (ui::fixedNow < end) {
      ui::fixedNow += 10;
      ui::runTimers();
      base::drainMain();
    }
  };
  // No pad plays the retuned copy yet: a new tuning changes nothing.
  edo = 19;
  wait(600);
  EXPECT_EQ(retunes(), 0);
  EXPECT_FALSE(d->tunedOnce);
  // The first retune, then a new tuning of the song is followed within 500 ms, once.
  d->pads[2].tuned = true;
  d->retune();
  base::drainMain();
  EXPECT_EQ(retunes(), 1);
  EXPECT_EQ(d->tuneEdo, 19);
  edo = 24;
  wait(510);
  EXPECT_EQ(retunes(), 2);
  EXPECT_EQ(d->tuneEdo, 24);
  wait(1000);
  EXPECT_EQ(retunes(), 2);
}

TEST_F(Dev, SavedSettingsRoundTrip) {
  d->pads[3].semi = 2.5, d->pads[3].role = 'h', d->pads[3].tuned = false, d->pads[4].ratchet = 5;
  d->pat.notes = {{1, 2, 3, 0.5}, {7, 11, 1, 1}};
  d->pat.steps = 48;
  d->warpOn = true, d->warpKey = 4, d->grooveOn = true;
  std::string a = params();
  auto o = parse(a);
  std::vector<std::string> keys;
  for (auto& kv : o->kv) keys.push_back(kv.K);
  EXPECT_EQ(keys, (std::vector<std::string>{"pads", "clip", "steps", "warp", "warpkey", "grooveon", "slice", "builtin", "sc"}));
  auto pads = o->Arr("pads").first;
  ASSERT_EQ(pads->size(), 12u);
  std::vector<std::string> pk;
  for (auto& kv : (*pads)[0].obj()->kv) {
    pk.push_back(kv.K);
    EXPECT_FALSE(kv.V.integer()) << kv.K << " is written as a float";
  }
  EXPECT_EQ(pk, (std::vector<std::string>{"start", "end", "role", "oneshot", "overlap", "choke", "a", "h", "r", "semi", "cents",
                                          "stretch", "ftype", "cut", "res", "fenv", "fdec", "loop", "xfade", "gain", "pan",
                                          "vlvl", "vcut", "vstart", "play", "ratchet", "crush", "tuned"}));
  make();
  in->setParams(*parse(a));
  EXPECT_EQ(params(), a) << "read back to the same bytes";
  // Defaults keep the sound and cut it by role; their even pads are not applied.
  auto before = d->snd;
  in->setParams(*in->defaults());
  EXPECT_EQ(d->snd, before);
  EXPECT_NE(d->pads[1].start, 1.0 / 12);
}

TEST_F(Dev, SavedSettingsEdgeCases) {
  struct tc {
    std::string name, rec;
    std::function<void(xsDev&)> check;
  };
  std::vector<tc> cases = {
      {"older pad", R"({"pads":[{"start":0.95,"len":0.1}]})", [](xsDev& x) {
         EXPECT_EQ(x.pads[0].end, 1);
         EXPECT_EQ(x.pads[0].role, 't');
         EXPECT_EQ(x.pads[0].H, 4);
         EXPECT_EQ(x.builtin, "classic");
       }},
      {"reversed older pad", R"({"pads":[{"start":0.1,"len":0.1,"rev":true,"semi":-12}]})", [](xsDev& x) {
         EXPECT_EQ(x.pads[0].play, 1);
         EXPECT_EQ(x.pads[0].semi, -12);
       }},
      {"ratchet 1, play 7", R"({"pads":[{"ratchet":1,"play":7}, {"ratchet":12}]})", [](xsDev& x) {
         EXPECT_EQ(x.pads[0].ratchet, 2);
         EXPECT_EQ(x.pads[0].play, 4);
         EXPECT_EQ(x.pads[1].ratchet, 8);
       }},
      {"steps 8 ignored", R"({"steps":8})", [](xsDev& x) { EXPECT_NE(x.pat.steps, 8); }},
      {"steps 48", R"({"steps":48})", [](xsDev& x) { EXPECT_EQ(x.pat.steps, 48); }},
      {"steps 1e12", R"({"steps":1e12})", [](xsDev& x) { EXPECT_EQ(x.pat.steps, 256); }},
      {"clip entries", R"({"pads":[],"clip":[[1,2,3],[4,2,0,0.5],[-1e9,-3,1,1],[1,40,2,"x"]]})", [](xsDev& x) {
         ASSERT_EQ(x.pat.notes.size(), 3u);
         EXPECT_EQ(x.pat.notes[0].ln, 1);
         EXPECT_EQ(x.pat.notes[1].pad, -3);
         EXPECT_EQ(x.pat.notes[2].vel, 0);
       }},
      {"warpkey 57", R"({"warpkey":57})", [](xsDev& x) { EXPECT_EQ(x.warpKey, 11); }},
      {"warpkey 1e300", R"({"warpkey":1e300})", [](xsDev& x) { EXPECT_EQ(x.warpKey, 11); }},
      {"huge pad fields", R"({"pads":[{"semi":1e308,"a":-1e308,"cut":"x","gain":true,"start":1e308,"end":-5,"role":""}]})",
       [](xsDev& x) {
         EXPECT_EQ(x.pads[0].semi, 24);
         EXPECT_EQ(x.pads[0].A, 0.0005);
         EXPECT_EQ(x.pads[0].cut, 1);
         EXPECT_EQ(x.pads[0].gain, 0.8);
         EXPECT_EQ(x.pads[0].start, 1);
         EXPECT_EQ(x.pads[0].end, 0);
         EXPECT_EQ(x.pads[0].role, 't');
       }},
      {"an unknown builtin", R"({"builtin":"nope"})", [](xsDev& x) {
         EXPECT_EQ(x.builtin, "nope");
         EXPECT_EQ(x.snd.size(), 220500u);
       }},
      {"grid sliced on the beat grid", R"({"builtin":"grid","slice":"grid","pads":[{"start":0.5}]})", [](xsDev& x) {
         EXPECT_EQ(x.builtin, "grid");
         EXPECT_EQ(x.pads[0].start, 0);
       }},
      {"grid with pads", R"({"builtin":"grid","slice":"","pads":[{"start":0.5}]})", [](xsDev& x) {
         EXPECT_EQ(x.pads[0].start, 0.5);
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    in->setParams(*parse(c.rec));
    c.check(*d);
    // Whatever was read, the processor gets no NaN.
    for (auto& p : d->pads) {
      for (double v : {p.start, p.end, p.A, p.H, p.R, p.semi, p.cut, p.gain}) ASSERT_TRUE(std::isfinite(v));
    }
  }
  // A user sound stays under an older-form patch.
  make();
  in->setSample(devices::Sample{"mine", std::vector<float>(48000, 0.1f), 48000});
  in->setParams(*parse(R"({"pads":[{"start":0,"len":0.1}]})"));
  EXPECT_TRUE(d->user);
  EXPECT_EQ(d->sndName, "mine");
  auto s = in->getSample();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->name, "mine");
  EXPECT_EQ(s->rate, 48000);
  make();
  auto b = in->getSample();
  EXPECT_TRUE(!b || b->data.empty()) << "a built-in sound is never stored";
}

}  // namespace
