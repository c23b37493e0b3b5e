// The reverb's impulses: the built-in room, impulse files (decoding, keys, the store, project
// entries, rendering) and the device around them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>

#include "base/random.h"
#include "base/toast.h"
#include "devices/devices.h"
#include "builtin/time/model.h"
#include "builtin/time/rig.h"
#include "builtin/time/time.h"
#include "media/codec.h"
#include "ui/timers.h"
#include "wa/wa.h"

using namespace timefx;
using qvtest::num;

namespace {

std::string writeBytes(const media::bytes& b) {
  std::string p = qvtest::tmpFile("raw");
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  return p;
}

std::function<double()> uniform(uint32_t seed) {
  auto g = std::make_shared<std::mt19937_64>(seed);
  return [g] { return std::uniform_real_distribution<double>(0, 1)(*g); };
}

// A decaying noise burst with some silence in front: rt seconds to fall 60 dB.
std::vector<std::vector<float>> tail(double sr, double secs, double rt, int chans, double lead = 0.02) {
  std::mt19937 g(3);
  std::normal_distribution<float> n(0, 0.2f);
  size_t N = size_t(secs * sr), L = size_t(lead * sr);
  std::vector<std::vector<float>> ch(size_t(chans), std::vector<float>(N, 0.f));
  for (auto& c : ch)
    for (size_t i = L; i < N; i++) c[i] = float(n(g) * std::pow(10.0, -3 * double(i - L) / sr / rt));
  return ch;
}

media::bytes wav16(const std::vector<std::vector<float>>& ch, double sr) {
  media::bytes b;
  EXPECT_EQ(media::encodeWav(ch, 16, sr, b), "");
  return b;
}

// A WAV header with the fields given, followed by `data` bytes.
media::bytes rawWav(int fmt, int chans, uint32_t rate, int bits, uint32_t dataSize, const media::bytes& data) {
  media::bytes b;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
  };
  auto u16 = [&](uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
  };
  auto tag = [&](const char* t) { b.insert(b.end(), t, t + 4); };
  tag("RIFF");
  u32(uint32_t(36 + data.size()));
  tag("WAVE");
  tag("fmt ");
  u32(16);
  u16(uint16_t(fmt));
  u16(uint16_t(chans));
  u32(rate);
  u32(rate * uint32_t(chans * bits / 8));
  u16(uint16_t(chans * bits / 8));
  u16(uint16_t(bits));
  tag("data");
  u32(dataSize);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

media::bytes floats(const std::vector<float>& v) {
  media::bytes b(v.size() * 4);
  std::memcpy(b.data(), v.data(), b.size());
  return b;
}

}  // namespace

// ---- the built-in room ----

TEST(Room, LengthAndDecay) {
  QV_NEED_MODELS();
  const double sr = 48000;
  for (double decay : {0.0, 0.5, 1.0}) {
    double rt = 0.3 * std::pow(30.0, decay);
    // At full damping frequency: a lower one glides the noise darker over the first 1/6 s,
    // which shortens the early decay (T20 of the default room is about 10% short).
    auto ch = xv1Room(sr, 0.4, decay, 1, false, uniform(1));
    EXPECT_EQ(ch[0].size(), size_t(std::floor(sr * std::min(10.0, 1.1 * rt + 0.1))));
    EXPECT_TRUE(qvtest::runModel("ir.py", {"t20", num(sr), num(rt), "0.05", qvtest::writeF64(ch[0]),
                                           qvtest::writeF64(ch[1])}))
        << "decay " << decay;
    double w = 0.008 + 0.08 * 0.4;
    EXPECT_TRUE(qvtest::runModel("ir.py", {"corr", num(sr), num(w), "0.1", qvtest::writeF64(ch[0]), qvtest::writeF64(ch[1])}));
  }
  auto fz = xv1Room(sr, 0.4, 0.5, 0.55, true, uniform(2));
  EXPECT_EQ(fz[0].size(), size_t(10 * sr));
  EXPECT_EQ(fz[0].back(), 0.f);  // the frozen room fades out instead of stopping at -30 dB
  EXPECT_TRUE(qvtest::runModel("ir.py", {"slope", num(sr), "-3", "0.1", qvtest::writeF64(fz[0]), qvtest::writeF64(fz[1])}));
}

// ---- impulse files ----

TEST(Impulses, Names) {
  struct Case {
    const char* key;
    const char* want;
  } cases[] = {
      {"impulses/0123abcd-big-hall.wav", "big-hall"},
      {"impulses/0123abcd-Big-Hall.WAV", "big-hall"},
      {"impulses/0123abcd-a-very-long-name-of-a-church-hall.flac", "a-very-long-name-of-a-ch"},
      {"plain.wav", "plain"},
      {"impulses/", ""},
      {"impulses/ab-dir.x/noext", "dir.x/noext"},
      // 23 ASCII bytes and then a two-byte character: the cut keeps whole characters.
      {"impulses/x-abcdefghijklmnopqrstuvw\xc3\xa9z.wav", "abcdefghijklmnopqrstuvw"},
  };
  for (const auto& c : cases) EXPECT_EQ(xv1IRName(c.key), c.want) << c.key;
  EXPECT_EQ(packName("big hall.wav"), "big-hall.wav");
  EXPECT_EQ(packName("../../etc/x y.FLAC"), "x-y.flac");
  EXPECT_EQ(packName(".wav"), "audio.wav");
  EXPECT_EQ(packName("  "), "audio");
}

TEST(Impulses, DecodeTrimsAndNormalises) {
  QV_NEED_MODELS();
  for (int chans : {1, 2}) {
    auto ch = tail(44100, 1.5, 0.8, chans, 0.3);
    auto file = wav16(ch, 44100);
    xv1IR ir;
    bool cut = true;
    ASSERT_EQ(xv1DecodeIR(file, ir, cut), "");
    EXPECT_FALSE(cut);
    std::vector<std::string> args = {"decode", writeBytes(file), "44100"};
    for (const auto& c : ir.ch) args.push_back(qvtest::writeF64(c));
    EXPECT_TRUE(qvtest::runModel("ir.py", args));
    std::vector<std::string> rt = {"rt60", "44100", num(ir.rt)};
    for (const auto& c : ir.ch) rt.push_back(qvtest::writeF64(c));
    EXPECT_TRUE(qvtest::runModel("ir.py", rt));
  }
}

TEST(Impulses, RT60Fallbacks) {
  // An even body and a last frame holding `spike` of the energy: the backward sum never falls
  // below that share.
  auto withSpike = [](double spike) {
    const size_t N = 96000;
    std::vector<std::vector<float>> ch(1, std::vector<float>(N, 0.1f));
    double body = 0.01 * double(N - 1);
    ch[0][N - 1] = float(std::sqrt(spike / (1 - spike) * body));
    return ch;
  };
  auto firstBelow = [](const std::vector<float>& x, double db) {
    std::vector<double> S(x.size() + 1, 0);
    for (size_t i = x.size(); i-- > 0;) S[i] = S[i + 1] + double(x[i]) * x[i];
    for (size_t i = 0; i < x.size(); i++)
      if (S[i] <= S[0] * std::pow(10, db / 10)) return double(i);
    return -1.0;
  };
  auto a = withSpike(0.02);  // falls 15 dB, never 25: six times the 10 dB fall
  EXPECT_EQ(firstBelow(a[0], -25), -1);
  EXPECT_DOUBLE_EQ(xv1RT60(a, 48000), 6 * (firstBelow(a[0], -15) - firstBelow(a[0], -5)) / 48000);
  auto b = withSpike(0.1);  // never falls 15 dB: half the length
  EXPECT_DOUBLE_EQ(xv1RT60(b, 48000), 1.0);
  std::vector<std::vector<float>> silent(1, std::vector<float>(100, 0.f));
  EXPECT_DOUBLE_EQ(xv1RT60(silent, 48000), 0.1);
}

TEST(Impulses, KeysStoreAndProjectEntries) {
  QV_NEED_MODELS();
  clearImpulses();
  // A 12 s file is kept as its first 10 s, written as a float WAV.
  auto longFile = wav16(tail(48000, 12, 3, 2, 0), 48000);
  std::string err;
  std::string k1 = xv1AddIR("long room.wav", longFile, err);
  ASSERT_EQ(err, "");
  EXPECT_EQ(k1.substr(0, 9), "impulses/");
  EXPECT_EQ(k1.substr(17), "-long-room.wav");
  auto ir = xv1GetIR(k1);
  ASSERT_TRUE(ir);
  EXPECT_TRUE(qvtest::runModel("ir.py", {"key", writeBytes(ir->raw), k1}));
  EXPECT_TRUE(qvtest::runModel("ir.py", {"floatwav", writeBytes(ir->raw), "10"}));
  // A 3 s FLAC is kept byte for byte.
  media::bytes flac;
  ASSERT_EQ(media::encodeFlac(tail(48000, 3, 1, 1), 16, 48000, flac), "");
  std::string k2 = xv1AddIR("Hall.flac", flac, err);
  ASSERT_EQ(err, "");
  EXPECT_EQ(k2.substr(17), "-Hall.flac");
  EXPECT_EQ(xv1GetIR(k2)->raw, flac);
  EXPECT_TRUE(qvtest::runModel("ir.py", {"key", writeBytes(flac), k2}));
  // The same file twice: one key; two devices naming it: one entry.
  EXPECT_EQ(xv1AddIR("Hall.flac", flac, err), k2);
  std::vector<packEntry> files;
  auto s = base::newObj();
  s->Set("ir", k2);
  impulse(files, *s);
  impulse(files, *s);
  s->Set("ir", k1);
  impulse(files, *s);
  s->Set("ir", std::string("impulses/00000000-nothing.wav"));
  impulse(files, *s);
  s->Set("ir", 5.0);
  impulse(files, *s);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].path, k2);
  EXPECT_EQ(files[0].data, flac);
  // A cleared store finds the impulse again in the project's media; a broken entry gives none.
  std::map<std::string, media::bytes> media{{k2, flac}, {"impulses/deadbeef-broken.wav", {1, 2, 3}}};
  projectMedia = [&](const std::string& p) -> const media::bytes* {
    auto it = media.find(p);
    return it == media.end() ? nullptr : &it->second;
  };
  clearImpulses();
  auto back = xv1GetIR(k2);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->name, "hall");
  EXPECT_FALSE(xv1GetIR("impulses/deadbeef-broken.wav"));
  EXPECT_FALSE(xv1GetIR(""));
  projectMedia = nullptr;
  clearImpulses();
}

TEST(Impulses, BadFilesAreRefused) {
  std::vector<float> ok(4800);
  for (size_t i = 0; i < ok.size(); i++) ok[i] = float(std::pow(0.999, double(i)));
  std::vector<float> nan = ok, inf = ok, zeros(4800, 0.f), short63(63, 0.5f);
  nan[100] = NAN;
  inf[200] = INFINITY;
  auto good = rawWav(3, 1, 48000, 32, uint32_t(ok.size() * 4), floats(ok));
  media::bytes truncated(good.begin(), good.begin() + 200);
  struct Case {
    const char* what;
    media::bytes file;
  } cases[] = {
      {"not audio", media::bytes(1000, 'x')},
      {"empty", {}},
      {"truncated", truncated},
      // The reader takes what the file holds of a longer claim: here 50 frames, too short.
      {"claims 2^31 frames", rawWav(1, 1, 48000, 8, 0x80000000u, media::bytes(50, 200))},
      {"no channels", rawWav(3, 0, 48000, 32, uint32_t(ok.size() * 4), floats(ok))},
      {"rate 0", rawWav(3, 1, 0, 32, uint32_t(ok.size() * 4), floats(ok))},
      {"rate 1", rawWav(3, 1, 1, 32, uint32_t(ok.size() * 4), floats(ok))},
      {"rate 4 GHz", rawWav(3, 1, 4000000000u, 32, uint32_t(ok.size() * 4), floats(ok))},
      {"63 frames", rawWav(3, 1, 48000, 32, 63 * 4, floats(short63))},
      {"only zeros", rawWav(3, 1, 48000, 32, uint32_t(zeros.size() * 4), floats(zeros))},
      {"nan", rawWav(3, 1, 48000, 32, uint32_t(nan.size() * 4), floats(nan))},
      {"inf", rawWav(3, 1, 48000, 32, uint32_t(inf.size() * 4), floats(inf))},
  };
  for (const auto& c : cases) {
    xv1IR ir;
    bool cut = false;
    std::string why = xv1DecodeIR(c.file, ir, cut);
    EXPECT_NE(why, "") << c.what;
    std::string err;
    EXPECT_EQ(xv1AddIR("x.wav", c.file, err), "") << c.what;
    EXPECT_NE(err, "") << c.what;
  }
  xv1IR ir;
  bool cut = false;
  EXPECT_EQ(xv1DecodeIR(good, ir, cut), "");
}

TEST(Impulses, RenderDecayAndFreeze) {
  QV_NEED_MODELS();
  auto file = wav16(tail(48000, 4, 1.5, 2), 48000);
  xv1IR ir;
  bool cut = false;
  ASSERT_EQ(xv1DecodeIR(file, ir, cut), "");
  for (double dk : {0.5, 1.0, 1.5})
    for (double c : {0.8, 1.0, 1.3}) {
      auto ch = xv1Render(ir, false, 48000, c, dk, 16000);
      ASSERT_EQ(ch.size(), 2u);
      EXPECT_EQ(ch[0].back(), 0.f);
      EXPECT_TRUE(qvtest::runModel("ir.py", {"t20", "48000", num(dk * c * ir.rt), "0.05", qvtest::writeF64(ch[0]),
                                             qvtest::writeF64(ch[1])}))
          << "dk " << dk << " c " << c;
    }
  // A short impulse frozen: ten seconds, faded at its real end, falling 3 dB a second.
  auto shortFile = wav16(tail(48000, 1.2, 0.8, 1), 48000);
  ASSERT_EQ(xv1DecodeIR(shortFile, ir, cut), "");
  auto fz = xv1Render(ir, true, 48000, 1, 1, 16000);
  ASSERT_EQ(fz[0].size(), 480000u);
  EXPECT_EQ(fz[0].back(), 0.f);
  EXPECT_EQ(fz[0], fz[1]);  // a mono impulse is duplicated
  EXPECT_TRUE(qvtest::runModel("ir.py", {"slope", "48000", "-3", "0.1", qvtest::writeF64(fz[0])}));
  // No silent gap before the real end: the old fade sat where the impulse ended before the hold.
  double mid = 0;
  for (size_t i = size_t(1.2 * 48000); i < size_t(1.3 * 48000); i++) mid = std::max(mid, double(std::fabs(fz[0][i])));
  EXPECT_GT(mid, 1e-3);
}

// A frozen room is the same every time it is held: its grains do not go on from where the last
// hold (of this impulse or another) left a generator.
TEST(Impulses, AFrozenRoomIsTheSameEveryTimeItIsHeld) {
  xv1IR ir, other;
  bool cut = false;
  ASSERT_EQ(xv1DecodeIR(wav16(tail(48000, 1.2, 0.8, 1), 48000), ir, cut), "");
  ASSERT_EQ(xv1DecodeIR(wav16(tail(48000, 0.9, 0.6, 2), 48000), other, cut), "");
  const auto first = xv1Render(ir, true, 48000, 1, 1, 16000);
  for (const xv1IR* between : {&ir, &other}) {
    xv1Render(*between, true, 48000, 1.2, 0.8, 12000);
    const auto again = xv1Render(ir, true, 48000, 1, 1, 16000);
    ASSERT_EQ(again.size(), first.size());
    for (size_t c = 0; c < first.size(); c++) EXPECT_TRUE(again[c] == first[c]) << "channel " << c;
  }
}

// ---- the device ----

namespace {
struct Rev : qvtest::TimeRig {
  explicit Rev(base::ObjP preset = nullptr) : TimeRig("xv-1", std::move(preset), 48000 * 3) {}
  int renders() { return int(in->aux(0)); }
};
}  // namespace

TEST(Reverb, WetImpulseLength) {
  base::rndSeed(3);  // the room's noise comes from the process's random source
  Rev r;
  std::vector<float> x(48000 * 3, 0.f);
  x[0] = 1;
  r.feed(x);
  auto out = r.ac->StartRendering();
  size_t pre = size_t(std::llround(0.06 * 0.4 * 48000));
  size_t N = size_t(std::floor(48000 * std::min(10.0, 1.1 * 0.3 * std::pow(30.0, 0.5) + 0.1)));
  EXPECT_NEAR(double(N) / 48000, 1.91, 0.005);
  for (int c = 0; c < 2; c++) {
    const auto& y = out->Ch[size_t(c)];
    size_t first = 1;
    while (first < y.size() && y[first] == 0) first++;
    EXPECT_EQ(first, pre) << c;
    // The partitioned transform leaves rounding noise where an exact sum is 0: measure against it.
    double peak = 0, end = 0, after = 0;
    for (size_t i = pre; i < y.size(); i++) peak = std::max(peak, double(std::fabs(y[i])));
    for (size_t i = pre + N - 200; i < pre + N; i++) end = std::max(end, double(std::fabs(y[i])));
    for (size_t i = pre + N + 2; i < y.size(); i++) after = std::max(after, double(std::fabs(y[i])));
    EXPECT_GT(end, 1e-5 * peak) << c;
    EXPECT_LT(after, 1e-6 * peak) << c;
    EXPECT_LT(after, 0.02 * end) << c;
  }
}

TEST(Reverb, RerendersAfterTheLastChangeOnly) {
  ui::fixedNow = 1000;
  Rev r;
  ui::runTimers();  // made a turn of the main loop ago
  int base = r.renders();
  auto drag = [&](const char* k, double v) {
    auto s = base::newObj();
    s->Set(k, v);
    r.in->setParams(*s);
  };
  drag("size", 0.5);
  ui::fixedNow += 30;
  ui::runTimers();
  drag("size", 0.6);
  ui::fixedNow += 50;
  ui::runTimers();
  EXPECT_EQ(r.renders(), base);
  ui::fixedNow += 15;
  ui::runTimers();
  EXPECT_EQ(r.renders(), base + 1);
  drag("mix", 0.9);
  ui::fixedNow += 200;
  ui::runTimers();
  EXPECT_EQ(r.renders(), base + 1);
  auto s = base::newObj();
  s->Set("freeze", true);
  r.in->setParams(*s);
  EXPECT_EQ(r.renders(), base + 2);  // at once
  r.in->setParams(*s);
  EXPECT_EQ(r.renders(), base + 2);  // unchanged
  ui::fixedNow = -1;
}

// The settings a reverb is given as it is made (a loaded song's) make their room there and then,
// once, so that what the room costs is part of what making the device did; settings that leave
// the room as it is make none.
TEST(Reverb, SettingsGivenAtTheMakingRenderAtOnce) {
  ui::fixedNow = 1000;
  struct Row {
    const char* what;
    const char* settings;
    int more;  // renders beyond the one of the making
  } rows[] = {{"a larger room", R"({"size":1,"decay":1})", 1},
              {"the same room", R"({"size":0.4,"decay":0.5,"damp":0.55,"mix":0.9})", 0},
              {"frozen", R"({"freeze":true})", 1}};
  for (const Row& w : rows) {
    SCOPED_TRACE(w.what);
    Rev r;
    const int base = r.renders();
    auto [s, ok] = base::parseJSON(w.settings);
    ASSERT_TRUE(ok && s.obj());
    r.in->setParams(*s.obj());
    EXPECT_EQ(r.renders(), base + w.more) << "at once";
    ui::fixedNow += 500;
    ui::runTimers();
    EXPECT_EQ(r.renders(), base + w.more) << "and no more later";
  }
  ui::fixedNow = -1;
}

TEST(Reverb, ImpulseSelection) {
  clearImpulses();
  std::string err;
  auto file = wav16(tail(48000, 1, 0.5, 2), 48000);
  std::string k = xv1AddIR("room.wav", file, err);
  ASSERT_FALSE(k.empty());
  Rev r;
  auto s = base::newObj();
  s->Set("ir", k);
  r.in->setParams(*s);
  EXPECT_EQ(*r.in->getParams()->find("ir")->str(), k);
  EXPECT_EQ(r.edits, 1);
  int n = r.renders();
  r.in->setParams(*s);  // the same key: nothing
  EXPECT_EQ(r.renders(), n);
  EXPECT_EQ(r.edits, 1);
  // A key whose file is gone gives the room and saves as empty.
  s->Set("ir", std::string("impulses/00000000-gone.wav"));
  r.in->setParams(*s);
  EXPECT_EQ(*r.in->getParams()->find("ir")->str(), "");
  auto pre = base::newObj();
  pre->Set("ir", std::string("impulses/00000000-gone.wav"));
  Rev q(pre);
  EXPECT_EQ(*q.in->getParams()->find("ir")->str(), "");
  EXPECT_EQ(q.edits, 0);
  // Saved settings load back byte-identical.
  auto t = base::toJSON(base::Value(r.in->getParams()));
  auto [v, ok] = base::parseJSON(t);
  Rev c(v.objP());
  c.in->setParams(*v.obj());
  EXPECT_EQ(base::toJSON(base::Value(c.in->getParams())), t);
  std::vector<std::string> keys;
  auto got = c.in->getParams();
  for (const auto& e : got->kv) keys.push_back(e.K);
  EXPECT_EQ(keys, (std::vector<std::string>{"size", "decay", "damp", "mix", "freeze", "bypass", "ir"}));
  clearImpulses();
}

TEST(Reverb, UnreadableDropGivesNotice) {
  Rev r;
  base::noticeText.clear();
  ui::Ev e;
  e.Name = "drop";
  e.Drops.push_back({"junk.wav", media::bytes(500, 7)});
  auto* ls = r.in->el->On.find("drop");
  ASSERT_TRUE(ls);
  for (auto& f : *ls) f(e);
  EXPECT_EQ(base::noticeText, "xv-1 can not read that file");
  EXPECT_EQ(*r.in->getParams()->find("ir")->str(), "");
}
