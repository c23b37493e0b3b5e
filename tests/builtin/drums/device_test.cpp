// The drum synth device through its create function: automation values, notes, saved kits and
// samples (checked again by Python), hostile saved states, the main path and the split outputs,
// dropped samples and the factory patches.
#include <gtest/gtest.h>

#include <set>

#include "base/random.h"
#include "base/settings.h"
#include "devices/patches.h"
#include "media/codec.h"
#include "rig.h"

using namespace drums;
using namespace drumtest;

namespace {

// Builds the argument of a setParams call from literal pairs, so a test can change the few keys it
// names; the pairs go in the order they are written.
base::ObjP objOf(std::initializer_list<std::pair<const char*, base::Value>> kv) {
  auto o = base::newObj();
  for (auto& [k, v] : kv) o->Set(k, v);
  return o;
}

// The list is the morph followed by four keys (pitch, noise, length, level) for each of eight
// voices: 1 + 8 * 4 = 33. A voice's keys start at 1 + 4 * voice, so the last voice's level is at 1
// + 28 + 3 = 32.
TEST(Device, ValsHaveTheirKeysInOrder) {
  Rig r;
  auto v = r.in->vals();
  ASSERT_EQ(v->kv.size(), 33u);
  EXPECT_EQ(v->kv[0].K, "morph");
  EXPECT_EQ(v->kv[1].K, "kick pitch");
  EXPECT_EQ(v->kv[2].K, "kick noise");
  EXPECT_EQ(v->kv[3].K, "kick length");
  EXPECT_EQ(v->kv[4].K, "kick level");
  EXPECT_EQ(v->kv[32].K, "cow level");
  // Pitch is reported on a logarithmic scale from 25 to 2000, a ratio of 80. The kick's default of
  // 50 is twice the bottom, hence log 2 / log 80.
  EXPECT_NEAR(*v->kv[1].V.num(), std::log(2.0) / std::log(80.0), 1e-12);
  // a level of 2 reports as 1
  r.d->state.A[0].Lvl = 2;
  EXPECT_EQ(*r.in->vals()->kv[4].V.num(), 1.0);
}

TEST(Device, AutomationAndNotes) {
  Rig r;
  // The morph in the same object decides which kit the pitch edit lands on: at 0.7 it goes to kit
  // B and kit A keeps its default of 50. At 0, below, the edits go to kit A.
  r.in->setParams(*objOf({{"morph", 0.7}, {"kick pitch", 1.0}}));
  EXPECT_NEAR(r.d->state.B[0].F, 2000, 1e-9);
  EXPECT_EQ(r.d->state.A[0].F, 50);
  // Both ends of the scales: pitch 0 is 25, length 1 is 2 seconds, and a level is stored as given.
  r.in->setParams(*objOf({{"morph", 0.0}, {"kick pitch", 0.0}, {"snare length", 1.0}, {"hat level", 0.25}}));
  EXPECT_NEAR(r.d->state.A[0].F, 25, 1e-9);
  EXPECT_NEAR(r.d->state.A[1].Len, 2, 1e-9);
  EXPECT_EQ(r.d->state.A[3].Lvl, 0.25);
  // NaN and infinities are skipped
  r.in->setParams(*objOf({{"kick pitch", double(NAN)}, {"morph", double(INFINITY)}}));
  EXPECT_NEAR(r.d->state.A[0].F, 25, 1e-9);
  EXPECT_EQ(r.d->state.M, 0);
  // A note is rounded to the nearest voice before the range is checked: 2.5 goes up to 3, -0.4
  // becomes 0 and 7.4 becomes 7, while -0.6 rounds to -1 and is dropped. NaN and infinity have no
  // defined conversion to int in C++, so they have to be turned away before one.
  struct {
    double n;
    int voice;  // -1: nothing
  } notes[] = {{2.5, 3}, {-0.4, 0}, {8, -1}, {-0.6, -1}, {7.4, 7}, {NAN, -1}, {1e9, -1}, {-1e9, -1}, {INFINITY, -1}};
  for (auto& c : notes) {
    // Emptied for each case, so that the one queued hit read below belongs to this note.
    r.d->proc->q.clear();
    // An accepted note adds exactly one timer and a refused one must add none, so the count is
    // taken before the trigger.
    size_t timers = ui::timers.size();
    r.in->trigger(c.n, 0.8, 0.5, 0.25);
    if (c.voice < 0) {
      EXPECT_TRUE(r.d->proc->q.empty()) << c.n;
      EXPECT_EQ(ui::timers.size(), timers) << c.n;
    } else {
      ASSERT_EQ(r.d->proc->q.size(), 1u) << c.n;
      EXPECT_EQ(r.d->proc->q[0].i, c.voice);
      EXPECT_EQ(r.d->proc->q[0].at, 0.5);
      EXPECT_EQ(ui::timers.size(), timers + 1);
    }
  }
  // bad velocities and times
  r.d->proc->q.clear();
  r.in->trigger(1, NAN, 0.5, 0.25);
  EXPECT_TRUE(r.d->proc->q.empty());
  r.in->trigger(1, 1, NAN, 0.25);
  // The notes accepted above were timed for 0.5 s and waited in q; a count of 1 shows that none of
  // them had moved to hs.
  EXPECT_EQ(r.d->proc->hs.size(), 1u);  // handled at once at the current time
}

TEST(Device, PreviewEditSpacing) {
  Rig r;
  ui::fixedNow = 100000;
  auto hits = [&] { return r.d->proc->hs.size(); };
  r.d->previewEdit();
  EXPECT_EQ(hits(), 1u);
  ui::fixedNow += 130;  // kick of 0.9 s: clamp gives 450 ms
  r.d->previewEdit();
  EXPECT_EQ(hits(), 1u);
  // 130 + 330 = 460 ms since the hit that sounded, just over the 450. The refused call in between
  // must not restart the wait, or only 330 ms would have passed and this one would be refused too.
  ui::fixedNow += 330;
  r.d->previewEdit();
  EXPECT_EQ(hits(), 2u);
  // a short voice waits 140 ms
  r.d->selectVoice(3);
  r.d->settle();
  ui::fixedNow += 1000;
  r.d->previewEdit();
  ui::fixedNow += 139;
  r.d->previewEdit();
  EXPECT_EQ(hits(), 3u);
  ui::fixedNow += 2;
  r.d->previewEdit();
  EXPECT_EQ(hits(), 4u);
  // nothing while the transport plays or with auto preview off
  r.play = true;
  // Long past the 140 ms wait, so the playing transport alone can be what holds the hit back. The
  // same holds for the setting below, since no hit has sounded in between.
  ui::fixedNow += 1000;
  r.d->previewEdit();
  EXPECT_EQ(hits(), 4u);
  r.play = false;
  auto keep = base::settings;
  base::settings = objOf({{"autoPreview", false}});
  r.d->previewEdit();
  EXPECT_EQ(hits(), 4u);
  base::settings = keep;
  // The clock is global; a value left here would carry over into the tests that follow.
  ui::fixedNow = -1;
}

// Compares the saved text and not the numbers, so a digit lost in writing or reading a value shows
// up. The fixed seed makes a failing kit repeatable.
TEST(Saved, KitRoundTripsByteIdentical) {
  Rig r;
  base::rndSeed(11);
  r.d->randomize();
  r.d->finishMorph();
  std::string a = *r.in->getParams()->find("kit")->str();
  EXPECT_NE(a.find("\"F\":"), std::string::npos);
  Rig r2;
  r2.in->setParams(*r.in->getParams());
  std::string b = *r2.in->getParams()->find("kit")->str();
  EXPECT_EQ(a, b);
  std::string d = *Rig().in->getParams()->find("kit")->str();
  // Whole numbers are written without a fraction; the comma in the pattern makes sure the number
  // ends there.
  EXPECT_NE(d.find("\"F\":50,"), std::string::npos);
  EXPECT_EQ(d.find("50.0"), std::string::npos);
}

TEST(Saved, SamplesAsThePythonCheckReadsThem) {
  QV_NEED_NUMPY();
  Rig r;
  // The two higher rates are halved on saving and the two lower ones kept. An odd last point is
  // dropped: 1001 points at 48000 become 500 at 24000.
  struct {
    double sr;
    size_t n;
    double savedSr;
    size_t points;
  } cases[] = {{48000, 1001, 24000, 500}, {44100, 1000, 22050, 500}, {22050, 777, 22050, 777}, {16000, 640, 16000, 640}};
  int k = 0;
  std::string want;
  for (auto& c : cases) {
    auto s = std::make_shared<xd8Smp>();
    s->sr = c.sr;
    for (size_t i = 0; i < c.n; i++) s->x.push_back(float(std::sin(0.01 * double(i)) * 0.7));
    std::string id = "s" + std::to_string(++k) + "_1";
    r.d->addSample(id, "n" + std::to_string(k), s);
    r.d->state.A[size_t(k)].Model = 4, r.d->state.A[size_t(k)].Smp = id;
    r.d->state.B[size_t(k)].Model = 4, r.d->state.B[size_t(k)].Smp = id;  // used twice, saved once
    want += id + ":" + base::jsNum(c.savedSr) + ":" + std::to_string(c.points) + ",";
  }
  // No voice refers to this one, so it must be missing from the saved list; the expected string
  // names only the four above.
  r.d->addSample("unused", "x", std::make_shared<xd8Smp>(xd8Smp{{0.1f, 0.2f}, 48000}));
  auto p = r.in->getParams();
  auto dir = tmpDir("smp");
  writeText(dir / "p.json", base::toJSON(base::Value(p)));
  // Reads the data as little-endian signed 16-bit points scaled by 32767. A halved sample has to
  // hold every second point itself: the mean of two neighbours would lie half a point off the sine
  // and miss the tolerance of about one step.
  std::string check = R"(
import base64, json, struct, sys, math
p = json.load(open(sys.argv[1]))
got = ""
for t in p["samples"]:
    e = json.loads(t, object_pairs_hook=lambda kv: kv)
    assert [k for k, _ in e] == ["Id", "Name", "Sr", "Data"], e
    e = dict(e)
    raw = base64.b64decode(e["Data"], validate=True)
    pts = struct.unpack("<%dh" % (len(raw) // 2), raw)
    step = {24000: 2, 22050: 2 if e["Id"] == "s2_1" else 1, 16000: 1}[e["Sr"]]
    for j, v in enumerate(pts[:50]):
        want = math.sin(0.01 * j * step) * 0.7
        assert abs(v / 32767 - want) < 1 / 32767 + 1e-7, (e["Id"], j, v, want)
    got += "%s:%s:%d," % (e["Id"], json.dumps(e["Sr"]), len(pts))
assert got == sys.argv[2], (got, sys.argv[2])
print("ok")
)";
  writeText(dir / "check.py", check);
  // A failed assert makes Python exit with a nonzero status, which is how the script's verdict
  // gets back here.
  EXPECT_EQ(std::system((std::string(python) + " " + (dir / "check.py").string() + " " + (dir / "p.json").string() + " '" + want + "'").c_str()), 0);
  std::filesystem::remove_all(dir);
  // saved, read and saved again: the same bytes
  Rig r2;
  r2.in->setParams(*p);
  // Catches an entry that is halved again on the second save, such as 24000 turning into 12000.
  EXPECT_EQ(base::toJSON(base::Value(r2.in->getParams())), base::toJSON(base::Value(p)));
}

TEST(Saved, PointsRoundToTheNearest) {
  // The scale is 32767 on both sides, so 1 and -1 come back exactly. 0.5 * 32767 = 16383.5 is
  // stored as 16384, where cutting off the fraction would give 16383.
  xd8Smp s{{1.0f, -1.0f, 0.5f}, 22050};
  std::string t = smpSave("a", "", s);
  EXPECT_NE(t.find("\"Data\":\"/38BgABA\""), std::string::npos) << t;
  auto back = smpLoad(t);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->smp.x[0], 1.0f);
  EXPECT_EQ(back->smp.x[1], -1.0f);
  // load then save is the identity, however often
  base::rndSeed(5);
  xd8Smp r{{}, 22050};
  for (int i = 0; i < 5000; i++) r.x.push_back(float(2 * base::rnd() - 1));
  // The first save may move a point by up to half a step; after that nothing may move. If the
  // fraction were cut off, v / 32767 * 32767 could land just under v and lose a step on each
  // round.
  std::string once = smpSave("a", "n", smpLoad(smpSave("a", "n", r))->smp);
  std::string twice = smpSave("a", "n", smpLoad(once)->smp);
  EXPECT_EQ(once, twice);
}

TEST(Saved, HostileStatesAreRepairedOrRefused) {
  std::string good = kitJSON(defaultState());
  // Swaps the first match, which for a voice's field is the first voice of kit A. `from` has to
  // match the default kit's text exactly, as a pattern that is not found leaves the kit unchanged.
  // The search resumes after the inserted text, because a replacement may contain the pattern
  // itself.
  auto sub = [&](const std::string& from, const std::string& to, bool all = false) {
    std::string s = good;
    for (size_t at = s.find(from); at != std::string::npos; at = all ? s.find(from, at + to.size()) : std::string::npos)
      s.replace(at, from.size(), to);
    return s;
  };
  // The span from v0 to v1 is the first voice with its trailing comma. Removing or doubling it
  // leaves well-formed JSON, so the number of voices is the only thing wrong.
  size_t v0 = good.find("[{") + 1, v1 = good.find("},{", v0) + 2;
  std::string seven = good, nine = good, long1000 = good;
  seven.erase(v0, v1 - v0);
  nine.insert(v0, good.substr(v0, v1 - v0));
  std::string pts = "\"Pe\":[";
  // A curve has 48 points; 952 more make 1000.
  for (int i = 0; i < 952; i++) pts += "0,";
  long1000.replace(long1000.find("\"Pe\":["), 6, pts);
  // `valid` means that the kit is taken with its bad values repaired; otherwise it is refused
  // whole. The 5 MB case is a good kit behind spaces, which JSON allows, so its size alone rules
  // it out.
  struct {
    const char* name;
    std::string kit;
    bool valid;
  } cases[] = {
      {"not JSON", "{", false},
      {"5 MB", std::string(5 << 20, ' ') + good, false},
      {"7 voices", seven, false},
      {"9 voices", nine, false},
      {"curve of 1000", long1000, false},
      {"Len 1e9", sub("\"Len\":0.9", "\"Len\":1e9"), true},
      {"Len -1", sub("\"Len\":0.9", "\"Len\":-1"), true},
      {"Lvl 1e30", sub("\"Lvl\":1,", "\"Lvl\":1e30,"), true},
      {"Nq 7", sub("\"Nq\":0.1", "\"Nq\":7"), true},
      {"Model 7", sub("\"Model\":0", "\"Model\":7"), true},
      {"Sq 0", sub("\"Sq\":6", "\"Sq\":0"), true},
      {"F text", sub("\"F\":50", "\"F\":\"x\""), true},
      {"curve of texts", sub("\"Pe\":[", "\"Pe\":[\"a\","), false},
      {"curve of 47", sub("\"Pe\":[0.2,", "\"Pe\":["), false},
      {"Sel 9", sub("\"Sel\":0", "\"Sel\":9"), true},
      {"M NaN-ish", sub("\"M\":0", "\"M\":-5"), true},
  };
  for (auto& c : cases) {
    Rig r;
    // A marker that differs from the default of 50: finding it afterwards proves that a refused
    // kit wrote nothing, not even the defaults.
    r.d->state.A[0].F = 77;
    r.in->setParams(*objOf({{"kit", c.kit}}));
    const xd8State& s = r.d->state;
    if (!c.valid) {
      EXPECT_EQ(s.A[0].F, 77) << c.name;
      continue;
    }
    for (const xd8Kit* k : {&s.A, &s.B})
      for (auto& v : *k) {
        EXPECT_TRUE(v.Len >= 0.02 && v.Len <= 2) << c.name;
        EXPECT_TRUE(v.Nq >= 0 && v.Nq <= 1) << c.name;
        EXPECT_TRUE(v.Lvl >= 0 && v.Lvl <= 2) << c.name;
        EXPECT_TRUE(v.Model >= 0 && v.Model <= 4 && v.Sq >= 2 && v.Sq <= 6) << c.name;
        EXPECT_TRUE(std::isfinite(v.F) && v.F >= 1) << c.name;
      }
    EXPECT_TRUE(s.Sel >= 0 && s.Sel < 8 && s.M >= 0 && s.M <= 1) << c.name;
    for (auto& p : r.d->previews) {
      EXPECT_LE(p.size(), 32000u) << c.name;
      for (float x : p) ASSERT_TRUE(std::isfinite(x)) << c.name;
    }
  }
  // The three that take the built-in value or the bounds.
  Rig r;
  // A value of the wrong type falls back to the built-in one, while a number out of range goes to
  // the nearest bound, as Model 7 becoming 4 shows.
  r.in->setParams(*objOf({{"kit", sub("\"F\":50", "\"F\":\"x\"")}}));
  EXPECT_EQ(r.d->state.A[0].F, 50);
  r.in->setParams(*objOf({{"kit", sub("\"Model\":0", "\"Model\":7")}}));
  EXPECT_EQ(r.d->state.A[0].Model, 4);
  // samples
  auto smp = [](const std::string& sr, const std::string& data) {
    return "{\"Id\":\"q\",\"Name\":\"n\",\"Sr\":" + sr + ",\"Data\":\"" + data + "\"}";
  };
  // A sample needs at least two points: the two bytes of the short case are one point and are
  // refused, while five bytes give two points and a leftover byte. Unlike the kit's numbers, a bad
  // rate is not clamped but costs the whole entry.
  struct {
    const char* name;
    std::string entry;
    bool kept;
  } scases[] = {
      {"good", smp("22050", "/38BgABA"), true},
      {"bad base64", smp("22050", "/38B*ABA"), false},
      {"misplaced padding", smp("22050", "/3=BgABA"), false},
      {"too short", smp("22050", "/38="), false},
      {"odd byte ignored", smp("22050", "/38BgAA="), true},
      {"Sr 0", smp("0", "/38BgABA"), false},
      {"Sr negative", smp("-48000", "/38BgABA"), false},
      {"Sr 1e12", smp("1e12", "/38BgABA"), false},
      {"Sr text", smp("\"x\"", "/38BgABA"), false},
      {"not JSON", "{", false},
      {"50 MB", smp("22050", std::string(50 << 20, 'A')), false},
  };
  for (auto& c : scases) {
    Rig rs;
    auto l = base::newList();
    l->push_back(c.entry);
    // An entry that is not a string, next to the tested one, must be passed over without taking a
    // good neighbour with it.
    l->push_back(int64_t(5));
    rs.in->setParams(*objOf({{"samples", l}}));
    EXPECT_EQ(rs.d->samples.count("q"), c.kept ? 1u : 0u) << c.name;
  }
}

TEST(Device, MainPathAndSplitOutputs) {
  {
    Rig r;
    EXPECT_EQ(r.d->comp->Threshold.Value(), -8);
    EXPECT_EQ(r.d->comp->Ratio.Value(), 3);
    EXPECT_EQ(r.d->comp->Knee.Value(), 6);
    EXPECT_NEAR(r.d->outGain->Gain.Value(), 0.9, 1e-7);
    r.in->trigger(0, 1, 0.01, 0.1);
    auto x = r.render();
    EXPECT_GT(rms(x), 0.01);
  }
  // a multi-out channel of "hat" carries only the hat
  auto splitRender = [](int voice) {
    Rig r(0.3);
    // With the main path cut, only the hat's own output reaches the destination, so whatever is
    // heard came through the split. The kick then has to give exact silence, not just a low level.
    r.d->outGain->Disconnect();
    r.in->multi->node(3)->Connect(r.ac->Destination());
    r.in->multi->sep(1u << 3);
    r.in->trigger(voice, 1, 0.01, 0.1);
    return r.render();
  };
  EXPECT_EQ(rms(splitRender(0)), 0);
  EXPECT_GT(rms(splitRender(3)), 0.001);
  EXPECT_EQ(Rig().in->multi->names.size(), 8u);
  EXPECT_EQ(Rig().in->notes->names[5], "tom");
}

TEST(Device, OfflineRendersAtSeveralRates) {
  for (double sr : {16000.0, 44100.0, 48000.0, 96000.0}) {
    Rig r(0.5, sr);
    base::rndSeed(2);
    // The starts are 20 ms apart, so the voices overlap, and their sum still has to peak below 1
    // at each rate.
    for (int k = 0; k < 8; k++) r.in->trigger(k, 1, 0.02 * k, 0.1);
    auto x = r.render();
    double peak = 0;
    for (float v : x) {
      ASSERT_TRUE(std::isfinite(v));
      peak = std::max(peak, double(std::fabs(v)));
    }
    EXPECT_GT(peak, 0.05) << sr;
    EXPECT_LT(peak, 1.0) << sr;
  }
}

// Encodes one inner vector per channel as a 16-bit WAV, to stand for a dropped file.
std::vector<uint8_t> wav(const std::vector<std::vector<float>>& ch, double rate) {
  media::bytes b;
  EXPECT_EQ(media::encodeWav(ch, 16, rate, b), "");
  return std::vector<uint8_t>(b.begin(), b.end());
}

TEST(Device, DroppedSamples) {
  Rig r(1, 48000);
  std::vector<float> a(48000 * 3);
  for (size_t i = 0; i < a.size(); i++) a[i] = float(0.3 * std::sin(0.02 * double(i)));
  // Three seconds are cut to two, the name loses its extension in whatever case and is lowered,
  // and both kits get the voice, so a morph does not fade the sample away.
  ASSERT_TRUE(r.d->loadSample(3, "Kick_01.WAV", wav({a}, 48000)));
  for (const xd8Kit* k : {&r.d->state.A, &r.d->state.B}) {
    const xd8V& v = (*k)[3];
    EXPECT_EQ(v.Model, 4);
    EXPECT_EQ(v.Name, "kick_01");
    EXPECT_NEAR(v.Slen, 2, 1e-9);
    EXPECT_EQ(v.F, smpBase);
  }
  const xd8Smp& s = *r.d->samples.at(r.d->state.A[3].Smp);
  // 2 s * 48000: in memory the sample keeps its full rate, as the halving belongs to saving.
  EXPECT_EQ(s.x.size(), 96000u);
  double peak = 0;
  for (float x : s.x) peak = std::max(peak, double(std::fabs(x)));
  // The peak of 0.3 is raised to 0.9.
  EXPECT_NEAR(peak, 0.9, 1e-4);
  EXPECT_EQ(r.d->state.Sel, 3);
  {
    // saved and loaded again, the sample comes back with the same bytes
    Rig r2(1, 48000);
    r2.in->setParams(*r.in->getParams());
    EXPECT_TRUE(base::toJSON(base::Value(r2.in->getParams())) == base::toJSON(base::Value(r.in->getParams())));
  }
  // an opposite-phase stereo file is silent, still a sample
  std::vector<float> neg(a.begin(), a.begin() + 4800);
  for (auto& x : neg) x = -x;
  ASSERT_TRUE(r.d->loadSample(5, "a.b.c.wav", wav({std::vector<float>(a.begin(), a.begin() + 4800), neg}, 48000)));
  EXPECT_EQ(r.d->state.A[5].Name, "a.b.c");
  // The channels are mixed to one and cancel out, leaving a peak of 0. Scaling to 0.9 must not
  // divide by it: a NaN would fail this comparison.
  for (float x : r.d->samples.at(r.d->state.A[5].Smp)->x) ASSERT_EQ(x, 0.0f);
  // Nothing would remain without the extension, so the name is kept whole.
  ASSERT_TRUE(r.d->loadSample(6, ".wav", wav({{0.1f, 0.2f, 0.3f}}, 48000)));
  EXPECT_EQ(r.d->state.A[6].Name, ".wav");
  ASSERT_TRUE(r.d->loadSample(7, "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9.wav", wav({{0.1f, 0.2f}}, 48000)));
  // Seven letters of two bytes each make 14; the 12 that are kept are the length of six whole
  // letters.
  EXPECT_EQ(r.d->state.A[7].Name.size(), 12u);
  // not audio, or no audio: nothing changes
  xd8State before = r.d->state;
  EXPECT_FALSE(r.d->loadSample(1, "x.wav", {1, 2, 3}));
  EXPECT_FALSE(r.d->loadSample(1, "x.wav", {}));
  EXPECT_EQ(kitJSON(before), kitJSON(r.d->state));
}

TEST(Device, FactoryPatches) {
  const std::string* text = devices::embeddedPatches("di-8");
  ASSERT_TRUE(text);
  auto ps = devices::parseFactory(*text);
  ASSERT_EQ(ps.size(), 42u);
  const char* first[] = {"analog boom", "hard digital", "round 80s box"};
  for (int i = 0; i < 3; i++) EXPECT_EQ(ps[size_t(i)].name, first[i]);
  EXPECT_EQ(ps[41].name, "bell and drum");
  std::set<std::string> kits;
  std::vector<std::vector<float>> renders;
  for (auto& p : ps) {
    auto k = p.params->Str("kit");
    ASSERT_TRUE(k.second) << p.name;
    auto s = parseKit(k.first);
    ASSERT_TRUE(s) << p.name;
    EXPECT_EQ(s->M, 0) << p.name;
    EXPECT_EQ(s->Sel, 0) << p.name;
    for (const xd8Kit* kit : {&s->A, &s->B})
      for (auto& v : *kit) {
        // Model 4 plays a sample, and a patch's kit must not name one, so the factory voices stay
        // at 3 or below.
        EXPECT_LE(v.Model, 3) << p.name;
        EXPECT_LE(v.Lvl, 2) << p.name;
        EXPECT_TRUE(v.Smp.empty()) << p.name;
      }
    // Parsing and writing give the same text back, so no factory value is repaired or reformatted
    // on loading.
    EXPECT_EQ(kitJSON(*s), k.first) << p.name;
    kits.insert(k.first);
  }
  // The set drops duplicates, so 42 entries mean that no two patches share a kit.
  EXPECT_EQ(kits.size(), 42u);
}

}  // namespace
