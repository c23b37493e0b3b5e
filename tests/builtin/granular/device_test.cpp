// The granular synth device, flock and view through the create function on an offline context
// with a pinned clock and a seeded random source: the texts, saved settings and their repair,
// sources chosen by settings and files, the flock's rules and the view's texts and overview.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include <cmath>

#include "base/json.h"
#include "base/random.h"
#include "builtin/granular/granular.h"
#include "devices/patches.h"
#include "ui/timers.h"
#include "wa/wa.h"

using namespace granular;

namespace {

struct Rig {
  wa::ContextP ac;
  devices::Host h;
  devices::InstP in;
  xbDevP d;
  std::vector<xbMsg> sent;
  explicit Rig(base::ObjP preset = base::newObj(), int64_t frames = 48000) {
    ui::fixedNow = 50000;
    base::rndSeed(21);
    ac = wa::NewOffline(2, frames, 48000);
    h.ac = ac;
    h.out = ac->Destination();
    h.name = "flock";
    h.preset = std::move(preset);
    h.scale = [] { return 1.0; };
    ac->Begin(&h);
    in = xb24Create(h);
    ac->End();
    d = xbOf(*in);
    d->tap = [this](const xbMsg& m) {
      xbMsg c;
      c.t = m.t, c.at = m.at, c.n = m.n, c.v = m.v, c.id = m.id, c.b = m.b, c.grain = m.grain, c.drive = m.drive;
      sent.push_back(c);
    };
  }
  ~Rig() { ui::fixedNow = -1; }
};

base::ObjP parse(const std::string& s) {
  auto [v, ok] = base::parseJSON(s);
  return ok && v.obj() ? std::make_shared<base::Obj>(*v.obj()) : base::newObj();
}

std::vector<uint8_t> wav(int frames, int ch, int rate) {
  std::vector<uint8_t> b;
  auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i))); };
  auto u16 = [&](uint16_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); };
  b.insert(b.end(), {'R', 'I', 'F', 'F'});
  u32(36 + uint32_t(frames * ch * 2));
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  u32(16), u16(1), u16(uint16_t(ch)), u32(uint32_t(rate)), u32(uint32_t(rate * ch * 2)), u16(uint16_t(ch * 2)), u16(16);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  u32(uint32_t(frames * ch * 2));
  for (int i = 0; i < frames * ch; i++) u16(uint16_t(int16_t(8000 * std::sin(0.05 * i))));
  return b;
}

// Broken or tiny files: refused ones leave the source (its name says so), tiny ones become the
// source; either way a held note then plays finite samples, and nothing hangs or grows.
TEST(GranularDevice, BrokenAndTinyFilesPlaySafely) {
  auto claiming = wav(64, 1, 48000);
  // The data chunk claims 2^31 frames of 16-bit stereo beyond the 64 that are there.
  for (int i = 0; i < 4; i++) claiming[40 + size_t(i)] = 0xFF;
  struct {
    const char* what;
    std::vector<uint8_t> bytes;
    bool taken;
  } cases[] = {
      {"not audio", std::vector<uint8_t>(4096, 0x5a), false},
      {"empty", {}, false},
      {"one sample", wav(1, 1, 48000), true},
      {"sixteen samples", wav(16, 1, 48000), true},
      {"twenty stereo samples", wav(20, 2, 44100), true},
      {"a header claiming 2^31 frames", claiming, true},
      {"a header cut short", std::vector<uint8_t>(claiming.begin(), claiming.begin() + 30), false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r;
    auto before = r.d->src;
    r.d->fileSource("broken.wav", c.bytes);
    ASSERT_TRUE(r.d->src);
    if (c.taken) {
      EXPECT_FALSE(r.d->src->gen);
      EXPECT_EQ(r.d->src->name, "broken");
      EXPECT_LE(r.d->src->data.size(), 200u);
    } else {
      EXPECT_EQ(r.d->src->data, before->data) << "the source stays";
      EXPECT_EQ(r.d->src->name, "can not read the file");
    }
    r.d->setP(1, 1);
    r.in->noteOn(60, 0.9);
    r.in->noteOn(96, 0.9);
    auto b = r.ac->StartRendering();
    ASSERT_TRUE(b);
    for (auto& ch : b->Ch)
      for (float x : ch) ASSERT_TRUE(std::isfinite(x));
  }
}

// The shipped factory file: 42 patches grouped by source kind in their order ("grain rain" last),
// the telling rows, and every patch loading into a fresh instance without repair.
TEST(GranularDevice, TheFactoryFileAsShipped) {
  const std::string* file = devices::embeddedPatches("xb-24");
  ASSERT_TRUE(file);
  auto patches = devices::parseFactory(*file);
  const std::vector<std::vector<std::string>> byKind = {
      {"grain growl", "talking growl", "vowel choir", "yawn bass", "gritty growl", "still vowel", "chattering mouth",
       "soft hum", "growl swarm", "barking lead", "grain rain"},
      {"neuro bass", "metal neuro", "neuro screech", "clean fm tone", "fm glass pad", "broken radio", "neuro wobble",
       "bell cloud", "tight neuro stab", "rusty engine"},
      {"filter sweep pad", "closed square bass", "open bright lead", "rising swarm", "buzz granules",
       "soft sweep strings", "dirty sweep", "fluttering pulse", "mid square stab", "dark sweep drone"},
      {"reese bass", "dark reese", "wide reese pad", "distorted reese", "reese stutter", "phasing saws",
       "thin reese lead", "reese storm", "slow reese drone", "grainy reese", "deep sub reese"}};
  ASSERT_EQ(patches.size(), 42u);
  EXPECT_EQ(patches.back().name, "grain rain");
  std::vector<std::vector<std::string>> seen(4);
  for (auto& p : patches) {
    SCOPED_TRACE(p.name);
    auto [k, isNum] = p.params->Num("kind");
    ASSERT_TRUE(isNum);
    ASSERT_TRUE(k >= 0 && k <= 3 && k == std::floor(k));
    seen[size_t(k)].push_back(p.name);
    Rig r;
    r.in->setParams(*p.params);
    EXPECT_EQ(base::toJSON(base::Value(r.in->getParams())), base::toJSON(base::Value(p.params))) << "loads without repair";
  }
  EXPECT_EQ(seen, byKind);
  struct {
    const char* name;
    std::array<double, 4> p;
    int kind;
  } rows[] = {{"grain growl", {0.25, 0.35, 0.6, 0.25}, 0},  {"still vowel", {0.05, 0.05, 0.7, 0.2}, 0},
              {"broken radio", {0.9, 1.0, 0.05, 0.55}, 1},  {"soft sweep strings", {0.7, 0.15, 1.0, 0.0}, 2},
              {"reese storm", {1.0, 1.0, 0.4, 0.75}, 3},    {"grain rain", {0.95, 0.55, 0.0, 0.3}, 0}};
  for (auto& row : rows) {
    auto at = std::find_if(patches.begin(), patches.end(), [&](const devices::factoryPatch& p) { return p.name == row.name; });
    ASSERT_NE(at, patches.end()) << row.name;
    std::string want = "{\"p\":[";
    for (size_t i = 0; i < 4; i++) want += (i ? "," : "") + base::jsNum(row.p[i]);
    want += "],\"kind\":" + base::jsNum(row.kind) + "}";
    EXPECT_EQ(base::toJSON(base::Value(at->params)), want) << row.name;
  }
}

TEST(GranularDevice, TextsSettingsAndSources) {
  Rig r;
  const char* texts[4] = {"spread 25%", "speed 35%", "grain 121 ms", "drive 25%"};
  for (int i = 0; i < 4; i++) EXPECT_EQ(r.d->sh->vals[size_t(i)]->S, texts[i]);
  EXPECT_EQ(base::toJSON(base::Value(r.in->getParams())), R"({"p":[0.25,0.35,0.6,0.25],"kind":0})");
  EXPECT_EQ(r.d->src->name, "growl");
  r.in->setParams(*parse(R"({"p":[null,1]})"));
  EXPECT_EQ(base::toJSON(base::Value(r.in->getParams())), R"({"p":[0.25,1,0.6,0.25],"kind":0})");
  r.in->setParams(*parse(R"({"kind":2.7})"));
  EXPECT_EQ(r.d->src->name, "sweep");
  r.in->setParams(*parse(R"({"kind":4})"));
  EXPECT_EQ(r.d->src->kind, 2);
  for (const char* bad : {R"({"kind":1e300})", R"({"p":[1e300,-5,"x",0.5,0.5,0.5]})", R"({"p":"no"})"}) r.in->setParams(*parse(bad));
  EXPECT_EQ(r.d->src->kind, 2);
  EXPECT_EQ(r.d->p[0], 1);
  EXPECT_EQ(r.d->p[1], 0);
  auto o = base::newObj();
  o->Set("kind", std::nan(""));
  r.in->setParams(*o);
  EXPECT_EQ(r.d->src->kind, 2);
  // a file: the kind leaves the settings, the sample carries it; settings never replace it
  r.d->fileSource("Take 2.wav", wav(4800, 2, 48000));
  ASSERT_FALSE(r.d->src->gen);
  EXPECT_EQ(r.d->src->name, "take 2");
  EXPECT_EQ(base::toJSON(base::Value(r.in->getParams())).find("kind"), std::string::npos);
  auto s = r.in->getSample();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->name, "take 2");
  EXPECT_EQ(s->data.size(), 4800u);
  r.in->setParams(*parse(R"({"kind":1})"));
  EXPECT_FALSE(r.d->src->gen);
  r.d->fileSource("noise.bin", std::vector<uint8_t>(64, 7));
  EXPECT_EQ(r.d->src->name, "can not read the file");
  EXPECT_EQ(r.d->src->data.size(), 4800u);
  r.d->randomize();
  EXPECT_FALSE(r.d->src->gen) << "randomize keeps a file";
  EXPECT_EQ(r.d->p[1], 0) << "and the speed";
  // a saved sample comes back as it was
  Rig x;
  x.in->setSample({"my loop", std::vector<float>(1000, 0.25f), 44100});
  EXPECT_EQ(x.d->src->name, "my loop");
  EXPECT_NEAR(x.d->src->dur, 1000 / 44100.0, 1e-12);
  x.in->setSample({"bad", std::vector<float>(10, 0.25f), std::nan("")});
  EXPECT_EQ(x.d->src->name, "my loop");
}

TEST(GranularDevice, TheFlocksRules) {
  Rig r;
  // created scattered over the field, not at (0, 0)
  double spread = 0;
  for (auto& b : r.d->birds) spread += std::fabs(r.d->birdPos(b) - r.d->birdPos(r.d->birds[0]));
  EXPECT_GT(spread, 1);
  xbBird b;
  b.x = r.d->W - 24;
  b.y = 44;
  EXPECT_EQ(r.d->birdPos(b), 1);
  EXPECT_EQ(r.d->birdSide(b), -1);
  xbFlock f = r.d->fl;
  for (double s : {0.0, 1.0}) {
    f.speed = s;
    double vmax = 40 + 320 * s, vmin = vmax / 4;
    for (int i = 0; i < 30; i++) f.step(1 / 60.0);
    for (auto& x : f.b) {
      double v = std::hypot(x.vx, x.vy);
      EXPECT_LE(v, vmax * (1 + 1e-9));
      EXPECT_GE(v, vmin * (1 - 1e-9));
    }
  }
  // the pointer outside the field holds the target on its edge
  f.pointer = true;
  f.px = -50, f.py = 1e6;
  auto [tx, ty] = f.target();
  EXPECT_EQ(tx, 24);
  EXPECT_EQ(ty, xbFlock::Y());
}

// The flock flies in the processor on the frames it renders: with no panel painting at all the
// birds move and the grains read other places of the source as they do; and a held note rendered
// while the panel's frames run fast, slow or not at all, after a fresh start, gives the same
// samples. (The flock once flew only in painted frames: standing still when the panel was not
// shown, and every export after the channel had been shown read other places.)
TEST(GranularDevice, TheFlockFliesOnTheRenderedTimeNotOnThePanel) {
  auto run = [](int framesPerChunk, std::array<float, 48>* moved) {
    Rig r(base::newObj(), 96000);
    // The panel at the instrument frame's size, so that its frames would fly a flock that flew
    // in them.
    r.in->el->R = {0, 0, 900, 600};
    r.in->layout();
    auto buf = wa::CreateBuffer(2, 96000, 48000);
    r.in->fresh(9);
    const std::array<float, 48> start = r.d->proc->birds;
    r.in->trigger(48, 0.9, 0, 1.8);
    double t = 50000;
    for (int64_t at = 0; at < 96000; at += 4800) {
      r.ac->RenderRange(*buf, at, at + 4800);
      for (int i = 0; i < framesPerChunk; i++) {
        ui::fixedNow = t += 1000.0 / 60;
        r.in->draw();
      }
    }
    if (moved) {
      *moved = r.d->proc->birds;
      float most = 0;
      for (size_t k = 0; k < 48; k++) most = std::max(most, std::fabs((*moved)[k] - start[k]));
      EXPECT_GT(most, 0.05f) << "the flock flies with no panel painting";
    }
    return buf->Ch;
  };
  std::array<float, 48> moved{};
  const auto still = run(0, &moved), painted = run(6, nullptr), fast = run(30, nullptr);
  double level = 0, worst = 0;
  for (size_t ch = 0; ch < 2; ch++)
    for (size_t i = 0; i < still[ch].size(); i++) {
      level = std::max(level, double(std::fabs(still[ch][i])));
      worst = std::max({worst, double(std::fabs(still[ch][i] - painted[ch][i])), double(std::fabs(still[ch][i] - fast[ch][i]))});
    }
  EXPECT_GT(level, 0.05) << "the note sounds";
  EXPECT_EQ(worst, 0) << "the panel's frames changed what the device plays";
}

TEST(GranularDevice, TheViewsTexts) {
  Rig r;
  r.d->buildOverview(408);
  EXPECT_EQ(r.d->columns, 408);
  EXPECT_EQ(r.d->statusText(), "24 birds   ");
  r.d->lit = {36, 43};
  EXPECT_EQ(r.d->statusText(), "24 birds   c2 g2");
  EXPECT_EQ(r.d->bottomLeft(), "growl   4.0 s");
  for (auto& b : r.d->birds) b.x = 0;
  EXPECT_EQ(r.d->bottomRight(), "flock at 0.00 s");
  // a firing bird lights 2·7 + 1 columns at the default grain over 4 s
  xbFired f;
  f.n = 1;
  f.f[0] = 3;
  r.d->birds[3].x = 24 + 0.5 * (r.d->W - 48);
  r.d->onFired(f);
  int lit = 0;
  for (float h : r.d->heat) lit += h == 1;
  EXPECT_EQ(lit, 15);
  EXPECT_EQ(r.d->birds[3].fire, r.d->clock);
  // hostile notes and bends send nothing
  r.sent.clear();
  for (double n : {std::nan(""), 1e9, double(INFINITY)}) {
    r.in->noteOn(n, 1);
    r.in->trigger(n, 1, 0, 1);
  }
  EXPECT_TRUE(r.sent.empty());
  r.in->noteOn(48, 0.8);
  r.in->noteOn(48, 0.8);
  EXPECT_EQ(r.sent.size(), 1u) << "a held note plays once";
}

}  // namespace
