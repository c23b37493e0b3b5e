// The additive instruments through the booted program: the demo's "sub", "arp" and "aurora"
// channels get their devices from the real wiring with the demo's settings, sound, and come back
// byte for byte from a saved project; a new channel of either kind takes its nickname. Through the
// export engine the demo's stems sound with the family and are silent without it, and the
// picker's "synth" and "aurora" cards make channels whose clips are heard, saved and reopened with
// the same settings and the same sound.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <unistd.h>

#include "base/json.h"
#include "demo_boot.h"
#include "export_run.h"
#include "media/export.h"
#include "builtin/additive/additive_bass.h"
#include "builtin/additive/curtain_synth.h"
#include "audio/audio.h"
#include "audio/mixer.h"
#include "devices/patches.h"
#include "screens/screens.h"
#include "shell/safe.h"
#include "song/channels.h"
#include "song/project.h"
#include "song/song.h"

namespace {

song::TrackP channel(const std::string& name) {
  for (auto& t : song::tracks)
    if (t->name == name) return t;
  return nullptr;
}

std::string saved(const song::Track& t) {
  return t.inst && t.inst->getParams ? base::toJSON(base::Value(t.inst->getParams())) : "";
}

// A fresh instance of the kind on its own offline context with the settings, a chord played
// into it: the level of the second after the start.
double soundOf(devices::InstP (*create)(devices::Host&), const std::string& settings) {
  auto [v, ok] = base::parseJSON(settings);
  EXPECT_TRUE(ok);
  auto ac = wa::NewOffline(2, 48000, 48000);
  devices::Host h;
  h.ac = ac;
  h.out = ac->Destination();
  h.scale = [] { return 1.0; };
  h.preset = v.objP();
  ac->Begin(&h);
  auto in = create(h);
  ac->End();
  for (double n : {41.0, 48.0, 53.0}) in->trigger(n, 0.8, 0.02, 0.6);
  auto b = ac->StartRendering();
  double s = 0;
  for (float x : b->Ch[0]) s += double(x) * x;
  return std::sqrt(s / double(b->Ch[0].size()));
}

TEST(AdditiveWired, TheDemosChannelsPlayTheFamilyAndComeBackFromASavedProject) {
  shell::game g;
  plat::headless::Input in;
  ASSERT_EQ(bootHeadless(), "");
  passSplash(g, in, true);
  auto sub = channel("sub"), arp = channel("arp"), aurora = channel("aurora");
  ASSERT_TRUE(sub && arp && aurora) << "the demo song is open";
  ASSERT_TRUE(sub->inst && arp->inst && aurora->inst);
  auto bass = additive::xr2Of(*sub->inst);
  ASSERT_TRUE(bass) << "du-2 is registered and made by the channel";
  ASSERT_TRUE(additive::xr2Of(*arp->inst));
  ASSERT_TRUE(additive::xo3Of(*aurora->inst));
  // The demo's older keys: one voice with glide is legato, 60 ms of glide is 0.540.
  EXPECT_EQ(bass->ui.mode, 2);
  EXPECT_EQ(bass->ui.voices, 1);
  EXPECT_NEAR(bass->ui.glide, 0.540, 0.001);
  EXPECT_EQ(bass->ui.wave, 0);
  EXPECT_GT(soundOf(additive::xr2Create, saved(*sub)), 0.005);
  EXPECT_GT(soundOf(additive::xr2Create, saved(*arp)), 0.005);
  EXPECT_GT(soundOf(additive::xo3Create, saved(*aurora)), 0.002);

  // The kick link: picked on the bar's sidechain button, kept through a factory patch.
  auto drums = channel("drums");
  ASSERT_TRUE(drums);
  bass->link->set(drums);
  ASSERT_TRUE(bass->linked());
  EXPECT_TRUE(bass->proc && bass->scBtn);
  const std::string* pt = devices::embeddedPatches("du-2");
  ASSERT_TRUE(pt);
  auto ps = devices::parseFactory(*pt);
  ASSERT_EQ(ps.size(), 48u);
  sub->inst->setParams(*devices::overDefaults(*sub->instDev, *ps[1].params));
  EXPECT_TRUE(bass->linked()) << "loading a patch keeps the link";
  EXPECT_EQ(bass->ui.slope, 24);
  EXPECT_EQ(bass->ui.acc, 0.9);
  auto withLink = sub->inst->getParams();
  EXPECT_EQ(withLink->Str("sc").first, "drums");
  EXPECT_TRUE(withLink->Has("scid"));

  const std::string before[3] = {saved(*sub), saved(*arp), saved(*aurora)};
  const std::string path = tempHome() + "/additive.quorvane";
  ASSERT_TRUE(shell::saveTo(path));
  song::replaceProject(path);
  sub = channel("sub"), arp = channel("arp"), aurora = channel("aurora");
  ASSERT_TRUE(sub && arp && aurora);
  EXPECT_EQ(saved(*sub), before[0]);
  // Reopened, the link finds its channel again by id within its half-second watch.
  for (int i = 0; i < 40 && !additive::xr2Of(*sub->inst)->linked(); i++) pageFrames(g, in, 1);
  EXPECT_TRUE(additive::xr2Of(*sub->inst)->linked());
  EXPECT_EQ(additive::xr2Of(*sub->inst)->link->ref.lock(), channel("drums"));
  EXPECT_EQ(saved(*arp), before[1]);
  EXPECT_EQ(saved(*aurora), before[2]);

  // A new channel of each kind is named after it.
  song::clearProject();
  for (int i = int(song::tracks.size()); i < 2; i++) song::addChannel(i, false);
  song::bSwapSource(*song::tracks[0], "du-2");
  song::bSwapSource(*song::tracks[1], "xo-3");
  EXPECT_TRUE(additive::xr2Of(*song::tracks[0]->inst));
  EXPECT_TRUE(additive::xo3Of(*song::tracks[1]->inst));
  song::releaseClaim();
  plat::headless::stop();
}

using Booted = DemoBoot;

struct stemCase {
  const char* name;
  const char* code;
  int from, to;  // bars
};

// The channel's stem over bars [from, to] through the program's export run (its pump runs the
// page's timers, which the note effects before the arp's bass play on), read back from its file.
std::vector<double> exportedStem(const song::TrackP& t, int from, int to) {
  const std::string dir = std::filesystem::temp_directory_path().string() + "/additive-stems-" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  exporter::hooks.folder.replace([dir] { return dir; });
  auto& ex = exporter::ex;
  ex = {};
  ex.what = "stems", ex.fmt = "wav", ex.bits = 24, ex.range = "custom", ex.from = from, ex.to = to, ex.tail = 0;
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

TEST_F(Booted, TheDemosStemsSoundWithTheFamilyAndAreSilentWithout) {
  // Four bars at the start of each channel's section keep the export short.
  const stemCase cases[] = {{"sub", "du-2", 24, 27}, {"arp", "du-2", 56, 59}, {"aurora", "xo-3", 0, 3}};
  auto level = [](const std::vector<double>& x) {
    double s = 0, p = 0;
    for (double v : x) s += v * v, p = std::max(p, std::fabs(v));
    return std::pair{x.empty() ? -400 : 10 * std::log10(s / double(x.size()) + 1e-40), p};
  };
  for (const stemCase& k : cases) {
    SCOPED_TRACE(k.name);
    auto s = exportedStem(track(k.name), k.from, k.to);
    ASSERT_FALSE(s.empty()) << exporter::ex.status;
    auto [db, peak] = level(s);
    EXPECT_GT(db, -45);
    EXPECT_LT(peak, 1.0);
  }
  // Out of the registry, the same channels are stand-ins and their stems fall silent.
  auto bass = withoutKind(channel("sub"), "du-2");
  song::bSwapSource(*track("arp"), "du-2");
  auto curtains = withoutKind(channel("aurora"), "xo-3");
  for (const stemCase& k : cases) {
    SCOPED_TRACE(k.name);
    auto t = track(k.name);
    EXPECT_TRUE(!t->inst || (!additive::xr2Of(*t->inst) && !additive::xo3Of(*t->inst)));
    EXPECT_LT(level(exportedStem(t, k.from, k.to)).first, -60) << "only the effects' own floor is left";
  }
  devices::registerKind(bass);
  devices::registerKind(curtains);
}

struct cardCase {
  const char* code;
  const char* card;
  bool (*ours)(const devices::Inst&);
  const char* settings;  // what the test sets before saving
  // How far a reopened channel's stem may stray from the one before, sample by sample: the
  // curtains drift on the page's clock, so a reopened curtain synth stands elsewhere in its drift
  // and only its level is compared.
  double near;
};

const cardCase cards[] = {
    {"du-2", "synth", [](const devices::Inst& i) { return bool(additive::xr2Of(i)); },
     R"({"wave":0.6,"cut":0.45,"pluck":0.3,"unison":3,"drive":0.4})", 1e-3},
    {"xo-3", "aurora", [](const devices::Inst& i) { return bool(additive::xo3Of(i)); },
     R"({"p":[0.3,0.6,0.4,0.8]})", 1},
};

TEST_F(Booted, TheCardsMakeChannelsWhoseClipsAreHeardSavedAndReopened) {
  for (const cardCase& k : cards) {
    SCOPED_TRACE(k.code);
    EXPECT_EQ(song::nicknames[k.code], k.card);
    devices::Inst* made = fromCard(k.code);
    ASSERT_TRUE(made);
    ASSERT_TRUE(k.ours(*made)) << "the card makes the device, not a stand-in";
    auto& t = *song::tracks[0];
    EXPECT_EQ(t.name, k.card) << "the channel takes the card's name";
    pageFrames(g, in, 2);

    auto [v, ok] = base::parseJSON(k.settings);
    ASSERT_TRUE(ok && v.obj());
    t.inst->setParams(*v.obj());
    song::ClipP c = std::make_shared<song::Clip>();
    c->name = "test";
    c->q = 4;
    for (double n : {45.0, 52.0, 57.0, 60.0}) {
      song::Note nt;
      nt.t = (n - 45) / 8, nt.d = 1.5, nt.n = n, nt.v = 0.9;
      c->notes.push_back(nt);
    }
    t.slots.assign(1, c);
    if (song::places.size() < song::tracks.size()) song::places.resize(song::tracks.size());
    auto blk = std::make_shared<song::Placement>();
    blk->bar = 0;
    blk->slot = 0;
    song::places[0] = {blk};
    stem(0, 0, 1);
    auto heard = stem(0, 0, 1);
    ASSERT_FALSE(heard.empty());
    EXPECT_GT(dbfs(heard), -45);
    EXPECT_LT(peakOf(heard), 1.0);
    for (float x : heard) ASSERT_TRUE(std::isfinite(x));

    const std::string before = ::saved(*song::tracks[0]);
    // Through the program's export run, which starts every device fresh from a seed of its
    // channel and place, twice the same and the same after reopening.
    auto first = exportedStem(song::tracks[0], 0, 1);
    ASSERT_FALSE(first.empty()) << exporter::ex.status;
    EXPECT_EQ(exportedStem(song::tracks[0], 0, 1), first) << "an export renders the same notes twice";
    const std::string path = tempHome() + "/" + k.card + ".quorvane";
    ASSERT_TRUE(shell::saveTo(path));
    song::replaceProject(path);
    pageFrames(g, in, 2);
    ASSERT_FALSE(song::tracks.empty());
    ASSERT_TRUE(song::tracks[0]->inst && k.ours(*song::tracks[0]->inst));
    EXPECT_EQ(::saved(*song::tracks[0]), before);
    auto again = exportedStem(song::tracks[0], 0, 1);
    ASSERT_EQ(again.size(), first.size());
    std::vector<float> a(first.begin(), first.end()), b(again.begin(), again.end());
    EXPECT_LE(maxDiff(a, b), k.near) << "the reopened channel renders the same stem";
    EXPECT_NEAR(dbfs(b), dbfs(a), 0.2) << "at the same level";
  }
}

// The aurora's panel shown while the demo plays: where its stage steps change the screen, its
// picture replaces what lies under it (the page, the panel and the stage box are left out there),
// so the frames draw each pixel they redraw about twice at most, as with the drums' panel shown,
// whose meters and lanes draw over the page; and every frame shows what a whole paint shows. (Each
// step once drew the page's layers under a clear picture: 2.6 pixels drawn for each redrawn, where
// the stage that replaces them comes to 1.8 to 2.2 and the drums to 2.0 to 2.2: the two are not
// compared with each other, as they lie too close and move from run to run.)
TEST_F(Booted, TheAurorasStageDrawsItsRedrawnPixelsAboutOnceWhileTheDemoPlays) {
  screens::fpsCap = 0;
  std::vector<float> buf(2 * 768);
  std::map<std::string, double> perPixel;
  for (const char* name : {"drums", "aurora"}) {
    ASSERT_GE(DemoBoot::channel(name), 0) << name;
    song::selectTrack(DemoBoot::channel(name));
    pageFrames(g, in, 5);
    plat::checkFrameDamage(true);
    if (!song::isPlaying) song::play(-1, true);
    int64_t area = 0, drawn = 0, copied = 0;
    for (int i = 0; i < 150; i++) {
      ui::fixedNow += 16;
      plat::headless::step(g, in);
      audio::outRender(buf.data(), buf.size());
      const plat::FrameDamage d = plat::frameDamage();
      if (d.draws == 0 || d.early || d.whole) continue;
      ASSERT_EQ(d.mismatch, 0) << name << " frame " << i;
      area += d.area;
      drawn += d.drawn;
      copied += d.copied;
    }
    ASSERT_GT(area, 0) << name;
    perPixel[name] = double(drawn) / double(area);
    std::printf("%s: %lld pixels redrawn, %lld drawn, %lld of them copied\n", name, static_cast<long long>(area),
                static_cast<long long>(drawn), static_cast<long long>(copied));
    if (std::string(name) == "aurora") EXPECT_GT(copied, 0) << "the stage's picture lands as its pixels";
  }
  EXPECT_LE(perPixel["aurora"], 2.4);
  song::stop();
  plat::checkFrameDamage(false);
}

}  // namespace
