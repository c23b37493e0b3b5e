// The built-in demo song: its channel records and clips, the arrangement it lays and the
// automation rows, against the counts worked out by hand from its tables.
#include <gtest/gtest.h>

#include <map>

#include "fixture.h"
#include "song/project.h"

namespace {

using namespace song;

struct Demo : ::testing::Test {
  void SetUp() override { qvtest::resetSong(); }
  void TearDown() override { qvtest::resetSong(); }
  static ClipP clipNamed(const std::vector<TrackP>& ts, const std::string& name) {
    for (auto& t : ts)
      for (auto& c : t->slots)
        if (c && c->name == name) return c;
    return nullptr;
  }
};

TEST_F(Demo, ChannelsInOrderWithTheirDevices) {
  auto ts = demoTracks();
  const std::vector<std::pair<std::string, std::string>> want = {
      {"drums", "di-8"}, {"perc", "di-8"},   {"sub", "du-2"},  {"orbit", "xl-3"}, {"flock", "xb-24"},
      {"stabs", "xh-16"}, {"lead", "xh-16"}, {"aurora", "xo-3"}, {"pad", "ro-6"},  {"arp", "du-2"},
      {"keys", "xm-128"}, {"vox", "xs-12"},  {"riser", "audio"}};
  ASSERT_EQ(ts.size(), want.size());
  for (size_t i = 0; i < ts.size(); i++) {
    EXPECT_EQ(ts[i]->name, want[i].first);
    EXPECT_EQ(ts[i]->dev, want[i].second);
    ASSERT_TRUE(ts[i]->master);
    EXPECT_TRUE(ts[i]->master->Num("volume").second) << ts[i]->name;
  }
  // The chains in order, codes only.
  auto codes = [](const Track& t) {
    std::vector<std::string> v;
    for (auto& f : t.fxSpecs) v.push_back(f.code);
    return v;
  };
  EXPECT_EQ(codes(*ts[0]), (std::vector<std::string>{"xq-1", "xb-3", "xv-1", "xw-1"}));
  EXPECT_EQ(codes(*ts[6]), (std::vector<std::string>{"xt-53", "xp-24", "xt-4", "xv-1"}));
  EXPECT_EQ(codes(*ts[11]), (std::vector<std::string>{"xk-7", "xs-6", "xc-60", "xt-4", "xv-1"}));
  // Key order of the settings as stored.
  EXPECT_EQ(base::toJSON(base::Value(ts[2]->preset)),
            R"({"wave":0,"filt":0.3,"rel":0.25,"echo":0,"voices":1,"glide":true,"glideMs":60})");
  EXPECT_EQ(base::toJSON(base::Value(ts[5]->master)),
            R"({"volume":0.773,"macro 1":0.3,"macros":"[[{\"dev\":1,\"k\":\"mix\",\"lo\":0.15,\"hi\":0.55},{\"dev\":2,\"k\":\"size\",\"lo\":0.4,\"hi\":0.85}]]"})");
  EXPECT_EQ(base::toJSON(base::Value(ts[0]->fxSpecs[0].preset)).rfind(R"({"nodes":[{"f":30,"g":0,"q":0.7,"shape":"ramp up"},{"f":70,"g")", 0), 0u);
  EXPECT_EQ(ts[2]->fxSpecs[2].preset->Str("sc").first, "drums");
  // Only the last channel is audio, with one clip: "riser", 8 quarters, no data.
  for (size_t i = 0; i + 1 < ts.size(); i++)
    for (auto& c : ts[i]->slots) EXPECT_FALSE(c->isAudio) << c->name;
  ASSERT_EQ(ts[12]->slots.size(), 1u);
  EXPECT_TRUE(ts[12]->slots[0]->isAudio);
  EXPECT_EQ(ts[12]->slots[0]->name, "riser");
  EXPECT_EQ(ts[12]->slots[0]->q, 8);
  EXPECT_FALSE(ts[12]->slots[0]->audio);
}

TEST_F(Demo, ClipLengthsAndNoteCounts) {
  auto ts = demoTracks();
  std::map<std::string, double> q;
  for (auto& t : ts)
    for (auto& c : t->slots) q[c->name] = c->q;
  for (const char* n : {"half", "half b", "half fill", "rim", "toms", "tease", "long", "growl", "fm", "db eb"})
    EXPECT_EQ(q.at(n), 8) << n;
  for (const char* n : {"fill", "hats", "kick", "shaker", "chops", "hits", "sweep"}) EXPECT_EQ(q.at(n), 4) << n;
  for (const char* n : {"sub a", "sub b", "bass a", "bass b", "talk", "hook", "fm db", "eb cm", "high f", "high eb",
                        "chords", "keys a", "keys b"})
    EXPECT_EQ(q.at(n), 16) << n;
  struct Count {
    const char* clip;
    size_t n;
  };
  for (Count k : {Count{"half", 15}, {"half b", 18}, {"half fill", 19}, {"shaker", 16}, {"fm", 12}, {"db eb", 12},
                  {"fm db", 8}, {"eb cm", 8}, {"chords", 8}, {"keys a", 32}, {"keys b", 32}, {"sub a", 9},
                  {"bass a", 9}, {"talk", 8}})
    EXPECT_EQ(clipNamed(ts, k.clip)->notes.size(), k.n) << k.clip;
  // The octave copy: same times, 12 up, velocity 0.8.
  auto sub = clipNamed(ts, "sub b"), bass = clipNamed(ts, "bass b");
  ASSERT_EQ(sub->notes.size(), bass->notes.size());
  for (size_t i = 0; i < sub->notes.size(); i++) {
    EXPECT_EQ(bass->notes[i].t, sub->notes[i].t);
    EXPECT_EQ(bass->notes[i].d, sub->notes[i].d);
    EXPECT_EQ(bass->notes[i].n, sub->notes[i].n + 12);
    EXPECT_EQ(bass->notes[i].v, 0.8);
  }
  // Each clip owns its notes: the hat pattern shared by three clips is three copies.
  clipNamed(ts, "half")->notes.back().v = 0.99;
  EXPECT_EQ(clipNamed(ts, "half b")->notes[16].v, 0.14);
  EXPECT_EQ(clipNamed(ts, "half fill")->notes.back().v, 0.14);
  // At 3/4 a bar is three quarters; the audio clip keeps its 8.
  songNum = 3;
  auto ts3 = demoTracks();
  EXPECT_EQ(clipNamed(ts3, "half")->q, 6);
  EXPECT_EQ(clipNamed(ts3, "riser")->q, 8);
}

TEST_F(Demo, StabsFallOnSteps6And14OfTwoBars) {
  auto a = stabs({56, 60, 63, 65}, 0);
  ASSERT_EQ(a.size(), 16u);
  const double t0[4] = {1.5, 3.5, 5.5, 7.5}, v0[4] = {0.95, 0.5, 0.95, 0.5};
  for (size_t i = 0; i < 16; i++) {
    EXPECT_EQ(a[i].t, t0[i / 4]);
    EXPECT_EQ(a[i].v, v0[i / 4]);
    EXPECT_EQ(a[i].d, 0.5);
    EXPECT_EQ(a[i].n, (std::vector<double>{56, 60, 63, 65})[i % 4]);
  }
  auto b = stabs({56, 60, 63, 65}, 32);
  for (size_t i = 0; i < 16; i++) EXPECT_EQ(b[i].t, t0[i / 4] + 8);
}

TEST_F(Demo, ArrangementBlocksPerChannel) {
  tracks = demoTracks();
  places.assign(tracks.size(), {});
  demoSong();
  const std::map<std::string, size_t> want = {{"drums", 56}, {"perc", 51}, {"sub", 17},   {"orbit", 18}, {"flock", 14},
                                              {"stabs", 28}, {"lead", 7},  {"aurora", 22}, {"pad", 6},    {"arp", 6},
                                              {"keys", 10},  {"vox", 23},  {"riser", 2}};
  size_t all = 0;
  int end = 0;
  for (size_t i = 0; i < tracks.size(); i++) {
    EXPECT_EQ(places[i].size(), want.at(tracks[i]->name)) << tracks[i]->name;
    all += places[i].size();
    for (auto& p : places[i]) {
      EXPECT_FALSE(p->recd);
      EXPECT_EQ(p->ln, 0);
      EXPECT_EQ(p->off, 0);
      EXPECT_EQ(p->in, 0);
      end = std::max(end, p->bar + clipBars(*tracks[i]->slots[size_t(p->slot)]));
    }
  }
  EXPECT_EQ(all, 260u);
  EXPECT_EQ(end, 104);
  // "aurora" "eb cm" at bar 100 is the last block.
  auto& au = places[7];
  EXPECT_EQ(au.back()->bar, 100);
  EXPECT_EQ(au.back()->slot, 1);
  // A channel missing from the song skips its rows; the others still apply.
  tracks.erase(tracks.begin());
  places.assign(tracks.size(), {});
  demoSong();
  EXPECT_EQ(places[0].size(), 51u);
}

TEST_F(Demo, AutomationRowsAndTheirInstallation) {
  auto rows = demoAuto();
  ASSERT_EQ(rows.size(), 13u);
  const size_t counts[13] = {3, 37, 27, 38, 78, 24, 15, 27, 8, 4, 5, 5, 4};
  for (size_t i = 0; i < 13; i++) EXPECT_EQ(rows[i].pts.size(), counts[i]) << i << " " << rows[i].k;
  EXPECT_EQ(rows[6].pts[13].t, 104);
  EXPECT_EQ(rows[6].pts[14].t, 104);
  // Two saws joined: every cycle restarts where the last ended, the second from bar 56.
  auto& fat = rows[3].pts;
  EXPECT_EQ(fat[0].t, 0);
  EXPECT_EQ(fat[0].v, 0.3);
  EXPECT_EQ(fat[1].t, 8);
  EXPECT_EQ(fat[1].v, 0.62);
  EXPECT_EQ(fat[14].t, 56);
  EXPECT_EQ(fat[15].t, 60);
  EXPECT_EQ(fat[15].v, 0.7);
  EXPECT_EQ(fat.back().t, 104);
  EXPECT_TRUE(sawPts(0, 10, 0, 0, 1).empty());
  EXPECT_EQ(sawPts(0, 10, 4, 0, 1).back().t, 10);  // the last cycle ends at the end

  // Installed on channels that have the device and the key; the rest skipped.
  tracks = {qvtest::addTrack("drums"), qvtest::addTrack("aurora")};
  auto rev = std::make_shared<devices::Device>();
  rev->code = "xv-1";
  rev->inst = std::make_shared<devices::Inst>();
  rev->inst->getParams = [] {
    auto o = base::newObj();
    o->Set("mix", 0.2);
    o->Set("size", 0.3);
    return o;
  };
  tracks[0]->fx = {rev};
  installAuto(rows);
  ASSERT_EQ(tracks[0]->lanes.size(), 2u);
  EXPECT_EQ(tracks[0]->lanes[0].k, "mix");
  EXPECT_EQ(tracks[0]->lanes[0].d, 0);
  EXPECT_TRUE(tracks[0]->lanes[0].fold);
  EXPECT_EQ(tracks[0]->lanes[1].k, "size");
  EXPECT_TRUE(tracks[1]->lanes.empty());
  ASSERT_EQ(songTrack->lanes.size(), 1u);
  EXPECT_EQ(songTrack->lanes[0].k, "tempo");
  EXPECT_EQ(songTrack->lanes[0].d, -1);
}

}  // namespace
