// Joining blocks: the notes a joined MIDI clip plays through the transport against the blocks it
// replaced, the joined audio against numpy's interpolation of the sources, the join set's rules
// and the failures that must leave the song as it was.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <filesystem>
#include <map>
#include <random>

#include <unistd.h>

#include "base/home.h"
#include "base/jobs.h"
#include "base/toast.h"
#include "song/arrange.h"
#include "song/fixture.h"
#include "song/outside.h"
#include "song/project.h"

using namespace song;
using namespace qvtest;

namespace {

struct JoinTest : SongTest {
  void SetUp() override {
    SongTest::SetUp();
    base::noticeText.clear();
  }
  void TearDown() override {
    arrSnap = "bar";
    SongTest::TearDown();
  }
};

// A block of a row at a position, not yet in any channel.
PlacementP blockAt(int slot, double q, double ln, double off) {
  auto p = std::make_shared<Placement>();
  p->slot = slot;
  p->ln = ln;
  p->off = off;
  setPosQ(*p, q);
  return p;
}

// Note-ons the instrument got while the transport played the loop once, as (seconds after the
// first step, pitch, velocity), in time order.
struct On {
  double t, p, v;
};

std::vector<On> playLoopOnce(int bars) {
  hits().clear();
  const double rate = ac->SampleRate;
  static wa::BufferP buf;
  static int64_t at = 0;
  if (!buf || buf->SampleRate != rate) {
    buf = wa::CreateBuffer(2, int(rate * 200), rate);
    at = 0;
  }
  const double t0 = acNow() + 0.06;
  double secs = 0;
  for (int b = 0; b < bars; b++) secs += sigAt(b).qpb * 60 / bpm;
  play(loopA, true);
  const int64_t end = at + int64_t((secs - 0.02) * rate);
  for (; at < end; at += 512) {
    ac->RenderRange(*buf, at, at + 512);
    tick();
  }
  stop();
  std::vector<On> out;
  for (auto& h : hits()) out.push_back({h.t - t0, h.p, h.v});
  std::stable_sort(out.begin(), out.end(), [](const On& a, const On& b) { return a.t < b.t || (a.t == b.t && a.p < b.p); });
  return out;
}

TEST_F(JoinTest, AJoinedMidiClipPlaysTheSameNotes) {
  resetSong(8000, 8000 * 300);
  registerTestKinds();
  auto t = addTrack("keys", "tr-1");
  buildTrack(*t);
  auto A = clipOfLen(4, {note(0, 0.5, 60), note(0.5, 0.25, 62), note(1.25, 1, 64, 0.5), note(3.75, 0.5, 67)});
  auto B = clipOfLen(3, {note(0, 0.25, 70), note(1, 0.25, 71), note(2.5, 2, 72)});
  A->name = "a";
  t->slots = {A, B, nullptr};
  auto put = [&](int slot, double q, double ln, double off) {
    auto p = blockAt(slot, q, ln, off);
    normOff(0, *p);
    insertPlace(0, p);
  };
  put(0, 0, 10, 1);      // an offset and repetitions
  put(1, 12.5, 1.5, 0);  // shorter than its clip
  put(0, 16, 0, 2.5);
  put(1, 21, 7, 0.5);  // repeats with an offset, ends in bar 6
  loopA = 0;
  loopB = 7;
  auto before = playLoopOnce(8);
  ASSERT_GT(before.size(), 20u);
  selPlace = {};
  selTrack = 0;
  arrJoin();
  ASSERT_EQ(places[0].size(), 1u) << base::noticeText;
  EXPECT_EQ(t->slots[2]->name, "a joined");
  auto after = playLoopOnce(8);
  ASSERT_EQ(after.size(), before.size());
  for (size_t k = 0; k < before.size(); k++) {
    EXPECT_NEAR(after[k].t, before[k].t, 1e-6) << k;
    EXPECT_EQ(after[k].p, before[k].p) << k;
    EXPECT_EQ(after[k].v, before[k].v) << k;
  }
}

TEST_F(JoinTest, TheJoinedClip) {
  auto t = addTrack("a");
  auto c = clipOfLen(4, {note(0, 1, 60), note(3, 3, 64)});
  c->name = "riff";
  c->color = "#E5484D";
  c->edo = 19;
  ClipAuto lane;
  lane.d = -1;
  lane.k = "cut";
  lane.pts = {{0, 0.1, true}, {2, 0.9, false}};
  c->autos = {lane};
  t->slots = {c};
  auto a = std::make_shared<Placement>();
  insertPlace(0, a);
  auto b = std::make_shared<Placement>();
  b->bar = 2;
  b->ln = 2;  // shorter: the note at 3 stays out
  insertPlace(0, b);
  auto [i, set] = joinSet();
  ASSERT_EQ(set.size(), 2u);
  auto [j, msg] = joinClip(0, {a, b}, 0, 10);
  ASSERT_TRUE(j) << msg;
  EXPECT_EQ(j->name, "riff joined");
  EXPECT_EQ(j->q, 10);
  EXPECT_EQ(j->edo, 19);
  EXPECT_EQ(j->color, "#E5484D");
  ASSERT_EQ(j->notes.size(), 3u);
  EXPECT_EQ(j->notes[0].t, 0);
  EXPECT_EQ(j->notes[1].t, 3);
  EXPECT_EQ(j->notes[1].d, 3);  // reaches past its block: kept whole
  EXPECT_EQ(j->notes[2].t, 8);
  ASSERT_EQ(j->autos.size(), 1u);
  ASSERT_EQ(j->autos[0].pts.size(), 3u);
  EXPECT_EQ(j->autos[0].pts[2].t, 8);
  EXPECT_FALSE(j->autos[0].pts[0].h);
  // Two whole blocks of a 4-beat clip at bars 0 and 2 give 12 beats, the notes 8 apart.
  b->ln = 0;
  auto [k, m2] = joinClip(0, {a, b}, 0, 12);
  EXPECT_EQ(k->q, 12);
  EXPECT_EQ(k->notes.size(), 4u);
  EXPECT_EQ(k->notes[2].t, 8);
  // An offset of 1 starts with the clip's notes from beat 1 on.
  a->off = 1;
  auto [o, m3] = joinClip(0, {a}, 0, 4);
  ASSERT_EQ(o->notes.size(), 2u);
  EXPECT_EQ(o->notes[0].t, 2);  // the note at 3
  EXPECT_EQ(o->notes[1].t, 3);  // the next repetition's note at 0
  // No clip in any block.
  a->slot = 5;
  b->slot = 5;
  EXPECT_EQ(joinClip(0, {a, b}, 0, 12).second, "the blocks have no clip");
}

TEST_F(JoinTest, TheJoinSet) {
  auto t = addTrack("a");
  t->slots = {clipOfLen(4)};
  std::vector<PlacementP> bs;
  for (int bar : {0, 1, 2, 6}) {
    auto p = std::make_shared<Placement>();
    p->bar = bar;
    insertPlace(0, p);
    bs.push_back(p);
  }
  loopA = 0;
  loopB = 2;
  EXPECT_EQ(joinSet().second.size(), 3u);
  selPlace = {0, bs[3]};  // outside the loop: it and the next after it, here none
  EXPECT_TRUE(joinSet().second.empty());
  selPlace = {0, bs[0]};
  EXPECT_EQ(joinSet().second.size(), 3u);
  loopA = loopB = 9;
  selPlace = {0, bs[1]};
  auto s = joinSet().second;
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[1], bs[2]);
  // An inverted loop is the same bars.
  selPlace = {};
  loopA = 2;
  loopB = 0;
  EXPECT_EQ(joinSet().second.size(), 3u);
  selTrack = 5;
  EXPECT_TRUE(joinSet().second.empty());
}

TEST_F(JoinTest, FailuresLeaveTheSongAlone) {
  auto t = addTrack("a");
  t->slots = {clipOfLen(4)};
  auto p = std::make_shared<Placement>();
  insertPlace(0, p);
  loopA = 0;
  loopB = 3;
  arrJoin();
  EXPECT_EQ(base::noticeText, "select a block with another after it, or set the loop over the blocks to join");
  auto q = std::make_shared<Placement>();
  q->bar = 1;
  insertPlace(0, q);
  t->frozen = true;
  arrJoin();
  EXPECT_EQ(base::noticeText, "unfreeze the channel to join blocks");
  t->frozen = false;
  // An audio channel without the audio clip player: not ready, never silence.
  t->audio = true;
  t->slots[0]->isAudio = true;
  t->slots[0]->audio = wa::CreateBuffer(1, 1000, 48000);
  arrJoin();
  EXPECT_EQ(base::noticeText, "the audio is still being prepared. try again in a moment");
  EXPECT_EQ(places[0].size(), 2u);
  EXPECT_EQ(t->slots.size(), 1u);
  // Warped audio whose rendering is missing starts it and fails.
  int warmed = 0;
  hooks.aPlanOf = [](Clip& c, aPlanT& p) {
    p.src = c.audio;
    p.rate = 48000;
    p.e = c.q;
    p.sspb = 60 / bpm;
    return true;
  };
  hooks.warpWarm = [&](Clip&) { warmed++; };
  t->slots[0]->a = std::make_shared<AudioEdit>();
  t->slots[0]->a->warp = {{0, 0}, {1, 1}};
  arrJoin();
  EXPECT_EQ(warmed, 1);
  EXPECT_EQ(places[0].size(), 2u);
  t->slots[0]->a->warp.clear();
  hooks.stretchReady = [](Clip&) { return false; };
  base::noticeText.clear();
  arrJoin();
  EXPECT_EQ(base::noticeText, "the audio is still being prepared. try again in a moment");
  EXPECT_EQ(places[0].size(), 2u);
}

TEST_F(JoinTest, AHugeAudioJoinGivesANoticeAndChangesNothing) {
  // A long span at a low tempo and a high rate: well over a gigabyte of samples.
  resetSong(192000, 1024);
  bpm = 20;
  auto t = addTrack("a");
  t->audio = true;
  auto c = clipOfLen(4);
  c->isAudio = true;
  c->audio = wa::CreateBuffer(2, 100, 192000);
  t->slots = {c};
  hooks.aPlanOf = [](Clip& k, aPlanT& p) {
    p.src = k.audio;
    p.rate = 192000;
    p.e = k.q;
    p.sspb = 3;
    return true;
  };
  for (int bar : {0, 99}) {
    auto p = std::make_shared<Placement>();
    p->bar = bar;
    insertPlace(0, p);
  }
  auto keep = places[0];
  arrJoin();
  EXPECT_EQ(base::noticeText, "the joined audio is too long to hold in memory. join fewer or shorter blocks");
  EXPECT_EQ(places[0], keep);
  EXPECT_EQ(t->slots.size(), 1u);
  EXPECT_EQ(gridRows, 16);
}

TEST_F(JoinTest, AFullColumnGetsANewRowAndEightSpareRows) {
  auto t = addTrack("a");
  auto u = addTrack("b");
  for (int k = 0; k < 3; k++) t->slots.push_back(clipOfLen(4));
  u->slots = {clipOfLen(4)};
  for (int bar : {0, 1}) {
    auto p = std::make_shared<Placement>();
    p->bar = bar;
    p->slot = bar;
    insertPlace(0, p);
  }
  loopA = 0;
  loopB = 1;
  gridRows = 2;
  arrJoin();
  ASSERT_EQ(t->slots.size(), 12u);
  EXPECT_TRUE(t->slots[3]);
  EXPECT_EQ(gridRows, 12);
  EXPECT_EQ(u->slots.size(), 12u);
  ASSERT_EQ(places[0].size(), 1u);
  EXPECT_EQ(places[0][0]->slot, 3);
  EXPECT_EQ(places[0][0]->ln, 0);
  EXPECT_EQ(selPlace.p, places[0][0]);
  EXPECT_EQ(selSlot, 3);
}

// ---- audio against numpy ----

void writeF32(const std::string& path, const std::vector<float>& v) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size() * 4));
}

const char* const interpScript = R"PY(
import json, sys
import numpy as np
d = sys.argv[1]
cfg = json.load(open(d + "/cfg.json"))
R, spb, N, chans = cfg["R"], cfg["spb"], cfg["N"], cfg["chans"]
want = np.zeros((chans, N))
for b in cfg["blocks"]:
    src = [np.fromfile(d + "/" + f, dtype=np.float32).astype(np.float64) for f in b["src"]]
    q, off, dd, L, m, e = b["q"], b["off"], b["d"], b["L"], b["m"], b["e"]
    j0 = max(0, int(np.floor(dd * spb * R + 0.5)))
    j1 = min(N, int(np.floor((dd + L) * spb * R + 0.5)))
    j = np.arange(j0, j1, dtype=np.float64)
    l = np.fmod(off + j / R / spb - dd, q)
    l[l < 0] += q
    x = (b["t0"] + b["sspb"] * (l - m)) * b["Rs"]
    n = len(src[0])
    ok = (l >= m) & (l < min(e, q)) & (x >= 0) & (np.floor(x) + 1 < n)
    gain = np.minimum(1.0, l / 0.5)  # the fake fade: in over half a beat
    for k in range(chans):
        s = src[min(k, len(src) - 1)]
        v = gain * np.interp(x, np.arange(n), s)
        want[k, j0:j1] += np.where(ok, v, 0)
got = np.fromfile(d + "/got.f32", dtype=np.float32).astype(np.float64).reshape(chans, N)
print("%.3e" % np.max(np.abs(got - want)))
)PY";

TEST_F(JoinTest, JoinedAudioEqualsNumpyInterpolation) {
  if (!have("/usr/bin/python3") || run("/usr/bin/python3 -c 'import numpy' 2>/dev/null").second != 0)
    GTEST_SKIP() << "/usr/bin/python3 with numpy is not here";
  auto t = addTrack("a");
  t->audio = true;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1, 1);
  auto noise = [&](int chans, int n, double rate) {
    auto b = wa::CreateBuffer(chans, n, rate);
    for (auto& ch : b->Ch)
      for (auto& s : ch) s = u(rng);
    return b;
  };
  auto stereo = clipOfLen(2);
  stereo->isAudio = true;
  stereo->audio = noise(2, 30000, 44100);
  auto mono = clipOfLen(1.5);
  mono->isAudio = true;
  mono->audio = noise(1, 20000, 32000);
  t->slots = {stereo, mono};
  struct Plan {
    double rate, m, e, t0, sspb;
  };
  // Plans that start late, end early and read the sources at other speeds than the song.
  std::map<Clip*, Plan> plans{{stereo.get(), {44100, 0.25, 1.75, 0.05, 0.31}}, {mono.get(), {32000, 0, 1.5, 0, 0.4}}};
  hooks.aPlanOf = [&](Clip& c, aPlanT& p) {
    auto& x = plans.at(&c);
    p.src = c.audio;
    p = {c.audio, x.rate, x.m, x.e, x.t0, x.sspb};
    return true;
  };
  hooks.fadeGain = [](Clip&, double l, double, double) { return std::min(1.0, l / 0.5); };
  // Overlapping blocks go into the list as a file may hold them: they are summed.
  auto mk = [&](int slot, double q, double ln, double off) {
    places[0].push_back(blockAt(slot, q, ln, off));
    return places[0].back();
  };
  std::vector<PlacementP> bl = {mk(0, 0, 5, 0.5), mk(1, 1.25, 3.5, 0.2), mk(1, 5.5, 1, 0)};
  Clip out;
  const double a = 0, b = 6.5;
  out.q = b - a;
  ASSERT_EQ(joinAudio(0, bl, out, a), "");
  ASSERT_TRUE(out.audio);
  const int chans = out.audio->NumberOfChannels();
  ASSERT_EQ(chans, 2);
  EXPECT_FALSE(out.peaks.empty());

  std::string dir = tempHome() + "/join" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  std::vector<float> got;
  for (auto& ch : out.audio->Ch) got.insert(got.end(), ch.begin(), ch.end());
  writeF32(dir + "/got.f32", got);
  std::string cfg = "{\"R\":" + numText(ac->SampleRate) + ",\"spb\":" + numText(60 / bpm) +
                    ",\"N\":" + std::to_string(out.audio->Length()) + ",\"chans\":" + std::to_string(chans) + ",\"blocks\":[";
  for (size_t k = 0; k < bl.size(); k++) {
    Clip* c = t->slots[size_t(bl[k]->slot)].get();
    Plan& x = plans.at(c);
    std::string files;
    for (int ch = 0; ch < c->audio->NumberOfChannels(); ch++) {
      std::string f = "s" + std::to_string(k) + "_" + std::to_string(ch) + ".f32";
      writeF32(dir + "/" + f, c->audio->Ch[size_t(ch)]);
      files += (ch ? ",\"" : "\"") + f + "\"";
    }
    cfg += std::string(k ? "," : "") + "{\"src\":[" + files + "],\"q\":" + numText(c->q) + ",\"off\":" +
           numText(bl[k]->off) + ",\"d\":" + numText(posQ(*bl[k]) - a) + ",\"L\":" + numText(plen(0, *bl[k])) +
           ",\"m\":" + numText(x.m) + ",\"e\":" + numText(x.e) + ",\"t0\":" + numText(x.t0) + ",\"sspb\":" +
           numText(x.sspb) + ",\"Rs\":" + numText(x.rate) + "}";
  }
  cfg += "]}";
  writeFile(dir + "/cfg.json", cfg);
  writeFile(dir + "/s.py", interpScript);
  auto [res, rc] = run("/usr/bin/python3 " + dir + "/s.py " + dir + " 2>&1");
  ASSERT_EQ(rc, 0) << res;
  EXPECT_LT(std::stod(res), 1e-6) << res;
  // Sound reaches both channels from the mono block alone (at beat 5.5, after the others).
  size_t j = size_t(std::llround(5.9 * 60 / bpm * ac->SampleRate));
  EXPECT_NE(out.audio->Ch[0][j], 0.f);
  EXPECT_EQ(out.audio->Ch[0][j], out.audio->Ch[1][j]);
}

}  // namespace
