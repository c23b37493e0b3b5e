// The FM synth device through its create function on an offline context: saved settings, the
// previews of edits on a pinned clock, the stage's keys and wheel, the per-note amount, the
// flashes of the code buttons, hostile settings and notes, and the helix's geometry.
#include <gtest/gtest.h>

#include <cmath>

#include "base/json.h"
#include "base/random.h"
#include "base/settings.h"
#include "builtin/fm/fm.h"
#include "devices/patches.h"
#include "ui/timers.h"
#include "ui/ui.h"
#include "wa/wa.h"

using namespace fm;

namespace {

struct Rig {
  wa::ContextP ac;
  devices::Host h;
  devices::InstP in;
  xhDevP d;
  std::vector<std::tuple<double, double, genes>> starts;
  explicit Rig(base::ObjP preset = base::newObj(), double secs = 1) {
    ui::fixedNow = 100000;
    ac = wa::NewOffline(2, int64_t(secs * 48000), 48000);
    h.ac = ac;
    h.out = ac->Destination();
    h.name = "lead";
    h.preset = std::move(preset);
    h.scale = [] { return 1.0; };
    ac->Begin(&h);
    in = xh16Create(h);
    ac->End();
    d = xhOf(*in);
    d->tap = [this](double n, double v, const genes& g) { starts.emplace_back(n, v, g); };
  }
  ~Rig() {
    if (in && in->dispose) in->dispose();
    ui::fixedNow = -1;
  }
  std::vector<float> render() {
    auto b = ac->StartRendering();
    return b && !b->Ch.empty() ? b->Ch[0] : std::vector<float>{};
  }
  ui::Ev key(const std::string& k, bool shift = false) {
    ui::Ev e;
    e.Name = "keydown";
    e.Key = k;
    e.Shift = shift;
    d->stageKey(e);
    return e;
  }
};

base::ObjP parse(const std::string& s) {
  auto [v, ok] = base::parseJSON(s);
  return ok && v.obj() ? std::make_shared<base::Obj>(*v.obj()) : base::newObj();
}

// The shipped factory file: its 42 names in order, "per" 0 but on the two mutating patches, the
// telling codes, and every patch loading into a fresh instance without repair.
TEST(FmDevice, TheFactoryFileAsShipped) {
  const std::string* file = devices::embeddedPatches("xh-16");
  ASSERT_TRUE(file);
  auto patches = devices::parseFactory(*file);
  const std::vector<std::string> names = {
      "electric piano", "dark e.piano", "fm bell", "tubular bell", "glass bell", "helix marimba", "fm vibraphone",
      "fm bass", "deep fm bass", "slap bass", "fm brass", "fm flute", "fm clarinet", "oboe", "church organ",
      "reed organ", "harpsichord", "clav", "fm kalimba", "steel drum", "nylon pluck", "sitar drone", "metal gong",
      "fm strings", "fm pad", "growl lead", "hard lead", "hollow lead", "metal hit", "wood block", "music box",
      "celesta", "harmonica", "wobble bass", "acid fm", "evolving texture", "fm echo pluck", "space bells", "chime",
      "fm toy piano", "soft keys", "mutating pluck"};
  std::vector<std::string> got;
  for (auto& p : patches) got.push_back(p.name);
  EXPECT_EQ(got, names);
  struct {
    const char* name;
    const char* code;  // null: any
    double per;
  } rows[] = {{"electric piano", "107af06500cc88c000ac3396bc1d6851", 0},
              {"wood block", "a098000000ff00c0002a0036bc1d0040", 0},
              {"evolving texture", "4072a0a130339c76aab299cc8e31aebf", 0.45},
              {"mutating pluck", "7088908740cc43c0007f0080a531728f", 0.35}};
  for (auto& p : patches) {
    SCOPED_TRACE(p.name);
    std::vector<std::string> keys;
    for (auto& kv : p.params->kv) keys.push_back(kv.K);
    EXPECT_EQ(keys, (std::vector<std::string>{"code", "per"}));
    double per = 0;
    const char* code = nullptr;
    for (auto& r : rows)
      if (p.name == r.name) per = r.per, code = r.code;
    auto [c, isText] = p.params->Str("code");
    ASSERT_TRUE(isText);
    if (code) EXPECT_EQ(c, code);
    EXPECT_EQ(p.params->Num("per").first, per);
    Rig r;
    r.in->setParams(*p.params);
    EXPECT_EQ(base::toJSON(base::Value(r.in->getParams())), base::toJSON(base::Value(p.params))) << "loads without repair";
  }
}

TEST(FmDevice, SettingsRoundTripAndRepair) {
  std::string saved = R"({"code":"107af06500cc88c000ac3396bc1d6851","per":0.35})";
  Rig r(parse(saved));
  EXPECT_EQ(base::toJSON(base::Value(r.in->getParams())), saved);
  // "init" is the code the instance started with, not the built-in default
  EXPECT_EQ(base::toJSON(base::Value(r.in->defaults())), R"({"code":"107af06500cc88c000ac3396bc1d6851","per":0.15})");
  Rig dashed(parse(R"({"code":"10-73-b0-80-20-c0-60-42-00-a0-30-70-c0-20-80-60"})"));
  EXPECT_EQ(base::toJSON(base::Value(dashed.in->getParams())), R"({"code":"1073b08020c0604200a03070c0208060","per":0.15})");
  struct {
    std::string json;
    std::string code;
    double per;
  } bad[] = {
      {R"({"code":"1073b08020c0604200a03070c020806"})", defaultCode, 0.15},
      {R"({"code":"1073b08020c0604200a03070c02080600"})", defaultCode, 0.15},
      {R"({"code":12})", defaultCode, 0.15},
      {R"({"per":-1})", defaultCode, 0},
      {R"({"per":1e300})", defaultCode, 1},
      {R"({"per":"x"})", defaultCode, 0.15},
      {R"({"per":0.123})", defaultCode, 0.12},
  };
  for (auto& b : bad) {
    Rig x;
    x.in->setParams(*parse(b.json));
    EXPECT_EQ(xhCodeText(x.d->g), b.code) << b.json;
    EXPECT_EQ(x.d->per, b.per) << b.json;
  }
  Rig x;
  auto o = base::newObj();
  o->Set("per", std::nan(""));
  o->Set("code", std::string(1 << 20, '7'));
  x.in->setParams(*o);
  EXPECT_EQ(x.d->per, 0.15);
  EXPECT_EQ(xhCodeText(x.d->g), defaultCode);
  // setParams never previews
  x.in->setParams(*parse(saved));
  EXPECT_TRUE(x.starts.empty());
  EXPECT_EQ(x.d->perLabel->S, "per note 35%");
}

TEST(FmDevice, PreviewsOnAPinnedClock) {
  Rig r;
  r.d->sel = 3;
  r.key("arrowup");
  ASSERT_EQ(r.starts.size(), 1u);
  EXPECT_EQ(std::get<0>(r.starts[0]), 60);
  EXPECT_EQ(std::get<1>(r.starts[0]), 0.8);
  EXPECT_EQ(std::get<2>(r.starts[0]), r.d->g) << "previews play the exact genes";
  ui::fixedNow += 100;
  r.key("arrowup");
  EXPECT_EQ(r.starts.size(), 1u) << "two edits 100 ms apart preview once";
  ui::fixedNow += 40;
  r.key("arrowup");
  EXPECT_EQ(r.starts.size(), 2u);
  EXPECT_NE(r.d->previewId, 0);
  // the preview ends 380 ms later
  ui::fixedNow += 381;
  ui::runTimers();
  EXPECT_EQ(r.d->previewId, 0);
  // none while the pitch is held
  r.in->noteOn(60, 1);
  size_t n = r.starts.size();
  ui::fixedNow += 500;
  r.key("arrowup");
  EXPECT_EQ(r.starts.size(), n);
  r.in->noteOff(60);
  // none with "autoPreview" false
  auto keep = base::settings;
  base::settings = base::newObj();
  base::settings->Set("autoPreview", false);
  ui::fixedNow += 500;
  r.key("arrowup");
  EXPECT_EQ(r.starts.size(), n);
  base::settings->Set("autoPreview", "no");
  ui::fixedNow += 500;
  r.key("arrowup");
  EXPECT_EQ(r.starts.size(), n + 1) << "a setting of another type previews";
  base::settings = keep;
}

TEST(FmDevice, StageKeysAndWheel) {
  Rig r;
  r.d->sel = 3;
  r.key("7");
  EXPECT_TRUE(r.d->half);
  EXPECT_EQ(r.d->g[3] >> 4, 7);
  EXPECT_EQ(r.d->sel, 3);
  r.key("F");
  EXPECT_EQ(r.d->g[3], 0x7f);
  EXPECT_EQ(r.d->sel, 4);
  EXPECT_FALSE(r.d->half);
  r.key("7");
  r.key("Escape");
  EXPECT_EQ(r.d->g[4] >> 4, 7);
  EXPECT_EQ(r.d->sel, -1);
  r.d->sel = 15;
  r.key("ArrowRight");
  EXPECT_EQ(r.d->sel, 0);
  r.key("ArrowLeft");
  EXPECT_EQ(r.d->sel, 15);
  int v = r.d->g[15];
  r.key("ArrowDown", true);
  EXPECT_EQ(r.d->g[15], std::max(0, v - 16));
  auto e = r.key("q");
  EXPECT_FALSE(e.stopped) << "other keys pass on";
  ui::Ev c;
  c.Key = "v";
  c.Ctrl = true;
  r.d->stageKey(c);
  EXPECT_FALSE(c.prevented);

  // the wheel: a gene under the pointer gets selected and moved in the same event
  r.d->sh->cv->R = {1, 1, 864, 440};
  r.d->sh->stage->ak = 1;
  r.d->sh->stage->ax = 0;
  double cw = (864 - 36) / 16.0;
  ui::Ev w;
  w.X = 18 + 5.5 * cw;
  w.Step = 1;
  int g5 = r.d->g[5];
  r.d->stageWheel(w);
  EXPECT_EQ(r.d->sel, 5);
  EXPECT_EQ(r.d->g[5], std::max(0, g5 - 2));
  w.Shift = true;
  w.Step = -1;
  r.d->stageWheel(w);
  EXPECT_EQ(r.d->g[5], std::min(255, std::max(0, g5 - 2) + 16));
  EXPECT_EQ(r.d->geneAt(17), -1);
  EXPECT_EQ(r.d->geneAt(18 + 16 * cw + 1), -1);
  EXPECT_EQ(r.d->geneAt(18 + 15.5 * cw), 15);
}

TEST(FmDevice, PerNoteAndFlashes) {
  Rig r;
  EXPECT_EQ(r.d->perLabel->S, "per note 15%");
  r.d->setPer(0.004);
  EXPECT_EQ(r.d->perLabel->S, "per note 0%");
  base::rndSeed(5);
  r.in->noteOn(62, 0.7);
  EXPECT_EQ(std::get<2>(r.starts.back()), r.d->g) << "per 0: the exact genes";
  r.d->setPer(1);
  r.in->noteOn(64, 0.7);
  EXPECT_NE(std::get<2>(r.starts.back()), r.d->g);
  // the flashes of the code buttons restore their label after 900 ms, even flashed twice
  flashText(r.d->pasteB, "no code");
  ui::fixedNow += 500;
  flashText(r.d->pasteB, "no code");
  EXPECT_EQ(r.d->pasteB->S, "no code");
  ui::fixedNow += 901;
  ui::runTimers();
  EXPECT_EQ(r.d->pasteB->S, "paste");
  flashText(r.d->copyB, "done");
  ui::fixedNow += 901;
  ui::runTimers();
  EXPECT_EQ(r.d->copyB->S, "copy");
  // a paste event with a code pastes and prevents the default; other text does nothing
  genes before = r.d->g;
  ui::Ev p;
  p.Name = "paste";
  p.Text = std::string(10 << 20, 'z');
  ui::ui.dispatch(p, r.d->sh->d->el, true);
  EXPECT_FALSE(p.prevented);
  EXPECT_EQ(r.d->g, before);
  p.Text = "7088908740cc43c0007f0080a531728f";
  ui::ui.dispatch(p, r.d->sh->d->el, true);
  EXPECT_TRUE(p.prevented);
  EXPECT_EQ(xhCodeText(r.d->g), p.Text);
}

TEST(FmDevice, HostileNotesAndBends) {
  Rig r;
  for (double n : {std::nan(""), double(INFINITY), -double(INFINITY), 1e9}) {
    r.in->noteOn(n, 1);
    r.in->trigger(n, 1, 0, 0.5);
  }
  EXPECT_TRUE(r.starts.empty());
  r.in->noteOff(61);  // never held: nothing
  r.in->bend(1e6);
  r.in->bend(std::nan(""));
  r.in->trigger(60, 1, 0, 0.3);
  auto out = r.render();
  EXPECT_EQ(r.d->proc->bend, 48);
  double peak = 0;
  for (float x : out) {
    ASSERT_TRUE(std::isfinite(x));
    peak = std::max(peak, double(std::fabs(x)));
  }
  EXPECT_GT(peak, 0.01);
}

TEST(FmDevice, HelixGeometry) {
  Rig r;
  r.d->levelS = 3;
  r.d->lastRnd = -9;
  EXPECT_NEAR(r.d->radius(400, 864), 88 * 1.15, 1e-9) << "the swell stops at 1.5";
  r.d->randomize();
  EXPECT_NEAR(r.d->reveal[15] - r.d->clock, 0.925, 1e-12);
  EXPECT_NEAR(r.d->reveal[0] - r.d->clock, 0.25, 1e-12);
  EXPECT_EQ(r.d->statusText().size(), 16u * 3 - 1);
  r.d->sel = 4;
  EXPECT_EQ(r.d->statusText().rfind("gene 04   feedbk   ", 0), 0u);
  // frames: dt capped at 50 ms, energy decays, the spin runs at 0.35 rad/s with no energy
  r.d->energy = 0;
  r.d->frame(1000);
  double s0 = r.d->spin;
  r.d->frame(1200);
  EXPECT_NEAR(r.d->spin - s0, 0.05 * 0.35, 1e-12);
}

}  // namespace
