// The plug-in devices: the tile grid, search, dragging and keys of the live panel, its saved
// settings in order (read with Python's json), the placeholder's pass-through and box, and the
// picker section and menu.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>

#include "base/home.h"
#include "base/jobs.h"
#include "devices/contract.h"
#include "devices/frames.h"
#include "plugins/device.h"
#include "plugins/plugins.h"
#include "song/song.h"
#include "plat/plat.h"
#include "testback.h"
#include "ui/gfx.h"
#include "ui/kit.h"
#include "ui/timers.h"
#include "ui/ui.h"

namespace {

using namespace plugins;

TEST(Grid, Geometry) {
  struct row {
    size_t count;
    double w, h, scroll;
    double contentH, pulled;
    size_t pool;
    int row0;
  };
  const row rows[] = {
      {9, 866, 446, 0, 136, 0, (10 + 2) * 4, 0},
      {0, 866, 446, 50, 0, 0, 48, 0},
      {100, 866, 200, 5000, 1192, 992, 7 * 4, 20},
      {100, 866, 200, 100, 1192, 100, 28, 2},
      {4, 866, 40, NAN, 40, 0, 12, 0},
  };
  for (const row& r : rows) {
    gridGeo g = tileGrid(r.count, r.w, r.h, r.scroll);
    EXPECT_EQ(g.contentH, r.contentH) << r.count;
    EXPECT_EQ(g.scroll, r.pulled) << r.count;
    EXPECT_EQ(g.pool, r.pool) << r.count;
    EXPECT_EQ(g.row0, r.row0) << r.count;
    EXPECT_DOUBLE_EQ(g.colW, (r.w - 24) / 4);
  }
  plugParam p;
  p.v = 0.5;
  EXPECT_EQ(tileValue(p), "50%");
  p.v = 0.004;
  EXPECT_EQ(tileValue(p), "0%");
  p.text = "3 db";
  EXPECT_EQ(tileValue(p), "3 db");
}

// The transport follow against the last transport sent (120 bpm from beat 8 at 10 s, 4/4, sent at
// 10 s): nothing while the prediction holds, a fresh transport from the song position otherwise.
TEST(Follow, SendsOnlyWhatThePlugInCannotPredict) {
  plugTr playing;
  playing.bpm = 120, playing.beat0 = 8, playing.t0 = 10, playing.play = 1;
  plugTr stopped = playing;
  stopped.play = 0;
  struct row {
    const char* what;
    const plugTr& sent;
    double sentAt;
    double bpm;
    bool play;
    int num, den;
    double beat, now;
    bool sends;
  };
  const row rows[] = {
      {"nothing sent yet", playing, -1, 120, true, 4, 4, 10, 11, true},
      {"on its prediction", playing, 10, 120, true, 4, 4, 10, 11, false},
      {"0.02 beats ahead", playing, 10, 120, true, 4, 4, 10.02, 11, false},
      {"0.02 beats behind", playing, 10, 120, true, 4, 4, 9.98, 11, false},
      {"0.03 beats ahead", playing, 10, 120, true, 4, 4, 10.03, 11, true},
      {"a located song", playing, 10, 120, true, 4, 4, 32, 11, true},
      {"a new tempo", playing, 10, 121, true, 4, 4, 10, 11, true},
      {"stopped", playing, 10, 120, false, 4, 4, 10, 11, true},
      {"3/4", playing, 10, 120, true, 3, 4, 10, 11, true},
      {"4/8", playing, 10, 120, true, 4, 8, 10, 11, true},
      {"sent 2 s ago", playing, 10, 120, true, 4, 4, 12, 12, false},
      {"sent 2.5 s ago", playing, 10, 120, true, 4, 4, 13, 12.5, true},
      {"still stopped", stopped, 10, 120, false, 4, 4, 8, 11.5, false},
      {"moved while stopped", stopped, 10, 120, false, 4, 4, 8.5, 11, true},
      {"started", stopped, 10, 120, true, 4, 4, 8, 11, true},
  };
  for (const row& r : rows) {
    std::optional<plugTr> t = followStep(r.sent, r.sentAt, r.bpm, r.play, r.num, r.den, r.beat, r.now);
    EXPECT_EQ(bool(t), r.sends) << r.what;
    if (!t) continue;
    EXPECT_EQ(t->bpm, r.bpm) << r.what;
    EXPECT_EQ(t->beat0, r.beat) << r.what;
    EXPECT_EQ(t->t0, r.now) << r.what;
    EXPECT_EQ(t->play, r.play ? 1 : 0) << r.what;
    EXPECT_EQ(t->num, r.num) << r.what;
    EXPECT_EQ(t->den, r.den) << r.what;
  }
}

struct DeviceTest : ::testing::Test {
  qvtest::testFactory fac;
  wa::ContextP ac;
  devices::Host h;
  bool editedFlag = false;
  void SetUp() override {
    tempHome();
    hst.pumpTask = false;
    fac.install();
    ac = std::make_shared<wa::Context>(48000);
    h.ac = ac;
    h.out = ac->Destination();
    h.name = "Keys One";
    h.scale = [] { return 1.0; };
    h.bpm = [] { return 120.0; };
    h.playing = [] { return false; };
    h.beat = [] { return 0.0; };
    h.edited = [this] { editedFlag = true; };
  }
  void TearDown() override { hst.factory = nullptr; }
  devices::InstP make(const std::string& code, const std::string& kind, std::vector<plugPI> params) {
    plugInfo p;
    p.code = code;
    p.format = "clap";
    p.id = code.substr(code.find(':') + 1);
    p.name = "Test Synth";
    p.vendor = " Acme ";
    p.kind = kind;
    plugAdopt({p});
    auto b = std::make_unique<qvtest::fnBack>();
    b->params = std::move(params);
    fac.next.push_back(std::move(b));
    ac->Begin(&h);
    auto in = plugCreate(h, code);
    ac->End();
    return in;
  }
  static void fire(ui::El& e, const std::string& name, ui::Ev& ev) {
    if (auto* ls = e.On.find(name))
      for (auto& l : *ls) l(ev);
  }
};

TEST_F(DeviceTest, NineParametersSearchAndZones) {
  auto ps = qvtest::someParams(9);
  ps[3].module = "Filter/Env";
  ps[8].flags = 1;  // hidden
  auto in = make("clap.i:synth", "instrument", ps);
  ASSERT_TRUE(in);
  ASSERT_FALSE(isPlaceholder(in.get()));
  panelView* pv = panelOf(in.get());
  ASSERT_TRUE(pv);
  EXPECT_EQ(pv->listed.size(), 8u);
  EXPECT_EQ(pv->list->CH, 88);
  EXPECT_EQ(pv->list->R.H, 600 - 42 - 32 - 80);
  size_t shown = 0;
  for (int s : pv->shown) shown += s >= 0;
  EXPECT_EQ(shown, 8u);
  EXPECT_EQ(h.zones.size(), 8u);
  EXPECT_EQ(pv->tiles.size(), size_t(std::ceil(pv->list->R.H / 48) + 2) * 4);
  struct row {
    const char* q;
    size_t n;
  };
  for (const row& r : {row{"p1", 1}, row{" P2 ", 1}, row{"filter/", 1}, row{"env", 1}, row{"50%", 0}, row{"   ", 8}}) {
    pv->search->setValue(r.q);
    ui::Ev e;
    fire(*pv->search, "textinput", e);
    EXPECT_EQ(pv->listed.size(), r.n) << r.q;
    EXPECT_EQ(h.zones.size(), r.n) << r.q;
  }
  in->dispose();
}

TEST_F(DeviceTest, DragWheelKeysAndDefaults) {
  auto ps = qvtest::someParams(2);
  ps[0].v = 0;
  ps[1].steps = 2;
  ps[1].v = 0;
  auto in = make("clap.e:fx", "effect", ps);
  panelView* pv = panelOf(in.get());
  ASSERT_TRUE(pv);
  ui::El& t0 = *pv->tiles[0];
  ASSERT_EQ(pv->shown[0], 0);
  ui::Ev down;
  down.X = 100;
  down.Y = 100;
  fire(t0, "pointerdown", down);
  ASSERT_TRUE(t0.HasCapture());
  struct step {
    double x, y;
    bool shift;
    double want;
  };
  // Up by 120 then right by 120: 1; past the end and back: the overshoot is undone first.
  for (const step& s : {step{100, -20, false, 0.5}, step{220, -20, false, 1}, step{340, -20, false, 1},
                        step{220, -20, false, 1}, step{100, -20, false, 0.5}, step{100, -260, true, 0.6}}) {
    ui::Ev m;
    m.X = s.x;
    m.Y = s.y;
    m.Shift = s.shift;
    fire(t0, "pointermove", m);
    EXPECT_NEAR(pv->host->ps[0].v, s.want, 1e-9) << s.x << " " << s.y;
  }
  ui::Ev up;
  fire(t0, "pointerup", up);
  EXPECT_TRUE(editedFlag);
  ui::Ev dbl;
  fire(t0, "dblclick", dbl);
  EXPECT_DOUBLE_EQ(pv->host->ps[0].v, 0.25);
  ui::Ev wheel;
  wheel.Fine = 0.05;
  fire(t0, "wheel", wheel);
  EXPECT_DOUBLE_EQ(pv->host->ps[0].v, 0.2);
  EXPECT_TRUE(wheel.prevented);
  ui::El& t1 = *pv->tiles[1];
  for (bool shift : {false, true}) {
    ui::Ev k;
    k.Key = "ArrowUp";
    k.Shift = shift;
    fire(t1, "keydown", k);
  }
  EXPECT_DOUBLE_EQ(pv->host->ps[1].v, 1);
  in->dispose();
}

TEST_F(DeviceTest, SavedSettingsInOrderAndBack) {
  auto ps = qvtest::someParams(3);
  ps[1].flags = 8;
  auto in = make("clap.e:fx2", "effect", ps);
  auto o = in->getParams();
  std::string f = tempHome() + "/fx.json";
  std::ofstream(f) << base::toJSON(base::Value(o));
  std::string cmd = "python3 -c \"import json; d=json.load(open('" + f +
                    "')); print(list(d), list(d['params']), d['bypass'], d['state'])\"";
  FILE* p = popen(cmd.c_str(), "r");
  char buf[512] = {};
  size_t n = fread(buf, 1, sizeof buf - 1, p);
  pclose(p);
  EXPECT_EQ(std::string(buf, n), "['plugin', 'name', 'state', 'params', 'bypass'] ['p1', 'p3'] False c3RhdGUtMA==\n");
  // "params" alone sets each known key; with "state" only the state; top-level numbers after both.
  auto s = base::newObj();
  auto params = base::newObj();
  params->Set("p1", base::Value(0.75));
  params->Set("nope", base::Value(1.0));
  s->Set("params", base::Value(params));
  s->Set("p3", base::Value(0.1));
  s->Set("bypass", base::Value(true));
  in->setParams(*s);
  panelView* pv = panelOf(in.get());
  EXPECT_DOUBLE_EQ(pv->host->ps[0].v, 0.75);
  EXPECT_DOUBLE_EQ(pv->host->ps[2].v, 0.1);
  EXPECT_TRUE(pv->bypass->On);
  auto withState = base::newObj();
  withState->Set("state", base::Value(b64enc("other")));
  withState->Set("params", base::Value(params));
  params->Set("p1", base::Value(0.0));
  // A value the plug-in reports from its audio side reaches the panel through the mail.
  pv->host->proc->outParam(2, 0.625);
  ac->Drain();
  EXPECT_DOUBLE_EQ(pv->host->ps[2].v, 0.625);
  auto* k = static_cast<qvtest::fnBack*>(pv->host->b.get());
  k->vals = {0.9, 0.5, 0.2};  // what the plug-in reports once the state is in
  in->setParams(*withState);
  EXPECT_DOUBLE_EQ(pv->host->ps[0].v, 0.9);
  EXPECT_EQ(k->loaded, "other");
  in->dispose();
}

// Saved settings that are broken or absurd: nothing crashes, and only what they rightly name
// changes (huge values clamped into 0..1, values that are no finite numbers left out); a state
// that is no base64 never reaches the plug-in.
TEST_F(DeviceTest, BrokenSavedSettingsChangeOnlyWhatTheyRightlyName) {
  std::string bigBad(10 << 20, 'A');
  bigBad.back() = '!';
  std::string longName(10000, 'n');
  std::string badUtf8 = "bad \xff\xfe\xc3 name";
  struct row {
    const char* what;
    std::function<void(base::Obj&)> fill;
    double p1, p2;  // the values after
    bool loads;
  };
  auto num = [](double v) { return base::Value(v); };
  const row rows[] = {
      {"state not base64", [](base::Obj& o) { o.Set("state", base::Value(std::string("!!not base64!!"))); }, 0.5, 0.5,
       false},
      {"a state of 10 MB that is not base64", [&](base::Obj& o) { o.Set("state", base::Value(bigBad)); }, 0.5, 0.5, false},
      {"params not an object", [&](base::Obj& o) { o.Set("params", num(3)); }, 0.5, 0.5, false},
      {"params of a list", [&](base::Obj& o) { o.Set("params", base::Value(base::newList())); }, 0.5, 0.5, false},
      // Values that are no numbers at all are left out.
      {"NaN", [&](base::Obj& o) { o.Set("p1", num(NAN)); }, 0.5, 0.5, false},
      {"1e300 and -1e300",
       [&](base::Obj& o) {
         o.Set("p1", num(1e300));
         o.Set("p2", num(-1e300));
       },
       1, 0, false},
      {"infinity in params",
       [&](base::Obj& o) {
         auto ps = base::newObj();
         ps->Set("p2", num(INFINITY));
         o.Set("params", base::Value(ps));
       },
       0.5, 0.5, false},
      {"unknown keys and texts for values",
       [&](base::Obj& o) {
         o.Set("zzz", num(0.1));
         o.Set("p1", base::Value(std::string("0.9")));
         o.Set("bypass", num(1));
       },
       0.5, 0.5, false},
      {"a name of 10,000 characters", [&](base::Obj& o) { o.Set("name", base::Value(longName)); }, 0.5, 0.5, false},
      {"a name of broken UTF-8", [&](base::Obj& o) { o.Set("name", base::Value(badUtf8)); }, 0.5, 0.5, false},
      {"a good state", [](base::Obj& o) { o.Set("state", base::Value(b64enc("fine"))); }, 0.5, 0.5, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    auto in = make("clap.e:bad", "effect", qvtest::someParams(2));
    panelView* pv = panelOf(in.get());
    ASSERT_TRUE(pv);
    auto* k = static_cast<qvtest::fnBack*>(pv->host->b.get());
    auto o = base::newObj();
    r.fill(*o);
    in->setParams(*o);
    EXPECT_DOUBLE_EQ(pv->host->ps[0].v, r.p1);
    EXPECT_DOUBLE_EQ(pv->host->ps[1].v, r.p2);
    EXPECT_EQ(k->loaded, r.loads ? "fine" : "");
    EXPECT_FALSE(pv->bypass->On);
    // What it saves next is still whole: the plug-in's code, its state, the two keys.
    auto back = in->getParams();
    EXPECT_EQ(back->Str("plugin").first, "clap.e:bad");
    EXPECT_EQ(back->Str("state").first, b64enc(r.loads ? "fine" : "state-0"));
    auto [params, isObj] = back->Rec("params");
    ASSERT_TRUE(isObj);
    EXPECT_EQ(params->Num("p1").first, r.p1);
    EXPECT_EQ(params->Num("p2").first, r.p2);
    in->dispose();
  }
}

TEST_F(DeviceTest, ACrashHidesTheTilesUntilARestart) {
  auto in = make("clap.i:crashy", "instrument", qvtest::someParams(5));
  panelView* pv = panelOf(in.get());
  ASSERT_TRUE(pv);
  auto* k = static_cast<qvtest::fnBack*>(pv->host->b.get());
  EXPECT_TRUE(pv->restart->Hidden);
  EXPECT_TRUE(pv->editor->Disabled);  // no window of its own
  k->why_ = 2;
  pv->host->crashed();
  EXPECT_FALSE(pv->restart->Hidden);
  EXPECT_TRUE(pv->listed.empty());
  EXPECT_TRUE(h.zones.empty());
  // A restart that fails keeps the crashed panel.
  k->relaunchErr = "the host did not start";
  ui::Ev click;
  fire(*pv->restart, "click", click);
  EXPECT_FALSE(pv->restart->Hidden);
  k->relaunchErr.clear();
  k->why_ = 0;
  fire(*pv->restart, "click", click);
  EXPECT_TRUE(pv->restart->Hidden);
  EXPECT_EQ(pv->listed.size(), 5u);
  in->dispose();
}

TEST_F(DeviceTest, FailedOpenAndMissingPlugInsGivePlaceholders) {
  auto b = std::make_unique<qvtest::fnBack>();
  b->activateOK = false;
  plugInfo p;
  p.code = "clap.e:dead";
  p.format = "clap";
  p.id = "dead";
  p.name = "Dead";
  p.kind = "effect";
  plugAdopt({p});
  fac.next.push_back(std::move(b));
  auto in = plugCreate(h, "clap.e:dead");
  ASSERT_TRUE(in);
  EXPECT_TRUE(isPlaceholder(in.get()));
  EXPECT_TRUE(in->input && in->output);
  auto gp = in->getParams();
  EXPECT_EQ(base::toJSON(base::Value(gp)), R"({"plugin":"clap.e:dead","name":"Dead"})");
  in->dispose();
  EXPECT_FALSE(isPlaceholder(in.get()));
  scn.skipped["clap.i:gone"] = "crashed while loading";
  auto g = plugCreate(h, "clap.i:gone");
  ASSERT_TRUE(g);
  EXPECT_TRUE(isPlaceholder(g.get()));
  EXPECT_TRUE(g->notes);
  EXPECT_FALSE(g->input);
  scn.skipped.clear();
}

TEST_F(DeviceTest, PlaceholderEffectPassesItsInputToTheBit) {
  auto off = wa::NewOffline(2, 1024, 48000);
  devices::Host ho;
  ho.ac = off;
  plugInfo p;
  p.code = "vst3.e:gone";
  p.format = "vst3";
  p.kind = "effect";
  p.missing = true;
  auto in = plugMissing(ho, p, "x");
  auto buf = std::make_shared<wa::AudioBuffer>();
  buf->SampleRate = 48000;
  buf->Ch.assign(2, std::vector<float>(1024));
  for (int i = 0; i < 1024; i++) {
    buf->Ch[0][size_t(i)] = std::sin(i * 0.05f) * 0.7f;
    buf->Ch[1][size_t(i)] = float(i % 17) / 23.f - 0.3f;
  }
  auto src = off->CreateBufferSource();
  src->SetBuffer(buf);
  src->Connect(in->input);
  in->output->Connect(off->Destination());
  src->Start(0);
  auto out = off->StartRendering();
  ASSERT_TRUE(out);
  for (int c = 0; c < 2; c++)
    for (int i = 0; i < 1024; i++) ASSERT_EQ(out->Ch[size_t(c)][size_t(i)], buf->Ch[size_t(c)][size_t(i)]) << c << " " << i;
}

TEST(Picker, SectionMenuAndKey) {
  auto mk = [](int n, int vendors) {
    std::vector<plugInfo> l;
    for (int i = 0; i < n; i++) {
      plugInfo p;
      p.id = "s" + std::to_string(100 + i);
      p.code = "clap.i:" + p.id;
      p.format = "clap";
      p.name = "Synth " + std::to_string(100 + i);
      p.vendor = vendors && i % vendors ? "Maker " + std::to_string(i % vendors) : "";
      p.kind = "instrument";
      l.push_back(p);
    }
    return l;
  };
  auto t = std::make_shared<song::Track>();
  for (int n : {0, 8, 9}) {
    plugAdopt(mk(n, 0));
    auto parent = ui::newEl("body");
    plugPick s = plugPickSection(*t, parent);
    EXPECT_EQ(bool(s.head), n > 0);
    EXPECT_EQ(s.btns.size(), size_t(std::min(n, 8)));
    if (n == 9) EXPECT_EQ(s.btns[7]->Title, "pick from every instrument plugin that was found");
    if (n == 8) EXPECT_EQ(s.btns[0]->Title, "synth 100: a clap instrument");
    s.layout(500);
    if (n == 9) {
      EXPECT_EQ(s.btns[5]->R.X, 229);
      EXPECT_EQ(s.btns[5]->R.Y, 580);
      EXPECT_EQ(s.head->R.Y, 516);
    }
  }
  auto flat = plugMenuItems(mk(16, 3));
  EXPECT_EQ(flat.size(), 16u);
  EXPECT_EQ(flat[0].act, "clap.i:s100");
  auto grouped = plugMenuItems(mk(17, 3));
  ASSERT_EQ(grouped.size(), 3u);
  EXPECT_EQ(grouped[0].label, "maker 1");
  EXPECT_EQ(grouped[2].label, "other");
  EXPECT_EQ(grouped[2].right, "6");
  EXPECT_EQ(grouped[2].act, "plugv:other");
  // A vendor opens its own list in place.
  std::vector<menuItem> opened;
  double ox = 0;
  plugins::dhooks.openMenu.replace([&](std::vector<menuItem> items, double x, double, std::function<void(const std::string&)>) {
    opened = items;
    ox = x;
  });
  EXPECT_TRUE(plugMenuAct("plugv:other", mk(17, 3), nullptr, 40, 50));
  EXPECT_FALSE(plugMenuAct("clap.i:s100", mk(17, 3), nullptr, 40, 50));
  ui::fixedNow = ui::now() + 10;
  ui::runTimers();
  ui::fixedNow = -1;
  ASSERT_EQ(opened.size(), 7u);
  EXPECT_TRUE(opened[0].header);
  EXPECT_EQ(opened[0].label, "other");
  EXPECT_EQ(ox, 40);
  plugins::dhooks.openMenu = nullptr;
  // A new effect alone leaves the key as it was.
  auto l = mk(3, 0);
  plugAdopt(l);
  std::string key = plugPickKey();
  plugInfo fx;
  fx.code = "clap.e:new";
  fx.format = "clap";
  fx.id = "new";
  fx.kind = "effect";
  l.push_back(fx);
  plugAdopt(l);
  EXPECT_EQ(plugPickKey(), key);
}

}  // namespace

namespace {

// The live panel painted headless as the page paints it, read back pixel by pixel.
struct PaintedPanel : DeviceTest {
  std::unique_ptr<ui::Ctx> c;
  std::unique_ptr<plat::Image> img;
  std::vector<uint8_t> px;
  int W = 900, H = 600;
  void SetUp() override {
    DeviceTest::SetUp();
    ui::ui = ui::UI{};
    ui::hooks = ui::Hooks{};
    ui::hooks.winSize = [this](double& w, double& h) { w = W, h = H; };
    ui::fixedNow = 10000;
    ui::ui.init();
    plat::headless::start(W, H);
    ASSERT_EQ(ui::loadFonts(), "");
    ui::uiKit.skin = "flat";
    ui::uiKit.theme("dark", 1);
    c = ui::newCtx();
  }
  void TearDown() override {
    c.reset();
    img.reset();
    plat::headless::stop();
    ui::fixedNow = -1;
    DeviceTest::TearDown();
  }
  void paint(devices::Inst& in) {
    if (!in.el->Parent) ui::ui.body->Add(in.el);
    in.el->R = {0, 0, 900, 600};
    in.layout();
    paintPage();
  }
  // Whether the pixel is the colour, fully painted.
  bool is(double x, double y, const std::string& colour) const {
    int xi = int(x), yi = int(y);
    if (xi < 0 || yi < 0 || xi >= W || yi >= H) return false;
    const uint8_t* p = px.data() + (size_t(yi) * size_t(W) + size_t(xi)) * 4;
    ui::rgba k = ui::parseColor(colour);
    return p[3] > 240 && std::abs(p[0] - k.r * 255) <= 6 && std::abs(p[1] - k.g * 255) <= 6 &&
           std::abs(p[2] - k.b * 255) <= 6;
  }
  // Whether the pixel shows the colour at half coverage or more (pixels are painted over a
  // transparent image, so partly covered ones hold the colour scaled by their alpha).
  bool partly(int x, int y, const std::string& colour) const {
    if (x < 0 || y < 0 || x >= W || y >= H) return false;
    const uint8_t* p = px.data() + (size_t(y) * size_t(W) + size_t(x)) * 4;
    ui::rgba k = ui::parseColor(colour);
    double a = p[3] / 255.0;
    return p[3] >= 100 && std::abs(p[0] - k.r * 255 * a) <= 6 && std::abs(p[1] - k.g * 255 * a) <= 6 &&
           std::abs(p[2] - k.b * 255 * a) <= 6;
  }
  // Rows of an element's left edge (less 8 at either end) where its 1 px outline of the colour
  // shows: half over the pixel column at its x, over what lies 3 columns further left.
  int edgeRows(const ui::El& t, const std::string& col) const {
    ui::rgba k = ui::parseColor(col);
    int n = 0;
    for (int yy = int(t.ay) + 8; yy < int(t.ay + t.R.H) - 8; yy++) {
      const uint8_t* q = px.data() + (size_t(yy) * size_t(W) + size_t(t.ax)) * 4;
      const uint8_t* bg = px.data() + (size_t(yy) * size_t(W) + size_t(t.ax) - 3) * 4;
      n += std::abs(q[0] - (k.r * 255 + bg[0]) / 2) <= 5 && std::abs(q[1] - (k.g * 255 + bg[1]) / 2) <= 5 &&
           std::abs(q[2] - (k.b * 255 + bg[2]) / 2) <= 5;
    }
    return n;
  }
  // Text over the dark page: the pixels brighter than the outlines (channel above 60), where they
  // lie, and the brightest of them (the text's own colour where a stroke covers a whole pixel;
  // the palette's greys differ only in brightness).
  struct ink {
    int n = 0, left = 1 << 30, right = -1;
    int top = 0;  // the brightest pixel's largest channel
    std::array<int, 3> rgb{};
  };
  ink inkIn(double x0, double y0, double x1, double y1) const {
    ink k;
    for (int y = std::max(0, int(y0)); y < std::min(H, int(y1)); y++)
      for (int x = std::max(0, int(x0)); x < std::min(W, int(x1)); x++) {
        const uint8_t* q = px.data() + (size_t(y) * size_t(W) + size_t(x)) * 4;
        int m = std::max({q[0], q[1], q[2]});
        if (m <= 60) continue;
        k.n++;
        k.left = std::min(k.left, x);
        k.right = std::max(k.right, x);
        if (m > k.top) k.top = m, k.rgb = {q[0], q[1], q[2]};
      }
    return k;
  }
  static int bright(const std::string& col) {
    ui::rgba c = ui::parseColor(col);
    return int(std::lround(std::max({c.r, c.g, c.b}) * 255));
  }
  static ui::El* findClass(ui::El& e, const std::string& cls) {
    if (e.Class == cls) return &e;
    for (auto& k : e.Kids)
      if (auto* f = findClass(*k, cls)) return f;
    return nullptr;
  }
  // Lays the page out and paints it.
  void paintPage() {
    img = std::make_unique<plat::Image>(W, H);
    c->begin(*img);
    ui::ui.layoutDone();
    ui::ui.paint(*c, *ui::ui.body);
    c->flush();
    px.assign(size_t(W) * size_t(H) * 4, 0);
    img->readPixels(px.data());
  }
  // Pixels of the colour in the rectangle (window pixels), and the rightmost column holding one.
  int count(double x0, double y0, double x1, double y1, const std::string& colour, int* right = nullptr) const {
    int n = 0;
    for (int y = int(y0); y < int(y1); y++)
      for (int x = int(x0); x < int(x1); x++)
        if (is(x, y, colour)) {
          n++;
          if (right) *right = std::max(*right, x);
        }
    return n;
  }
};

// Each tile's value bar: 2 px high at 10 px above its bottom, max(2, b x v) long over a track of b
// = width - 24 in slot 4, in the accent of its parameter's index mod 4 (slot 9 when read-only).
TEST_F(PaintedPanel, TilesPaintTheirValueBarsInTheirParametersColours) {
  auto ps = qvtest::someParams(6);
  const double vs[] = {0.5, 0, 1, 0.5, 0.25, 0.75};
  for (size_t i = 0; i < ps.size(); i++) ps[i].v = vs[i];
  ps[3].flags = 2;  // read-only
  auto in = make("clap.e:bars", "effect", ps);
  panelView* pv = panelOf(in.get());
  ASSERT_TRUE(pv);
  paint(*in);
  struct row {
    const char* what;
    const char* filter;
    size_t tile;
    int pi, slot;
    double v;
  };
  const row rows[] = {
      {"half", "", 0, 0, 0, 0.5},          {"zero: still 2 px", "", 1, 1, 1, 0},
      {"full", "", 2, 2, 2, 1},            {"read-only", "", 3, 3, 9, 0.5},
      {"the fifth wraps", "", 4, 4, 0, 0.25}, {"sixth", "", 5, 5, 1, 0.75},
      // Alone in the first tile, the sixth parameter keeps its own colour.
      {"filtered", "p6", 0, 5, 1, 0.75},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    pv->search->setValue(r.filter);
    ui::Ev e;
    fire(*pv->search, "textinput", e);
    paint(*in);
    ASSERT_LT(r.tile, pv->tiles.size());
    ASSERT_EQ(pv->shown[r.tile], r.pi);
    ui::El& t = *pv->tiles[r.tile];
    ASSERT_FALSE(t.Hidden);
    const double x = t.ax + 12, y = t.ay + t.R.H - 10, b = t.R.W - 24;
    const double len = std::max(2.0, b * r.v);
    const std::string& vc = ui::pal[size_t(r.slot)];
    // The bar's two rows over its length, the track after it.
    int bar = count(x, y, x + len, y + 2, vc);
    EXPECT_GE(bar, int(2 * std::floor(len) - 4)) << len;
    EXPECT_LE(bar, int(2 * std::ceil(len) + 2)) << len;
    if (len < b - 2) EXPECT_GT(count(x + len + 1, y, x + b, y + 2, ui::pal[4]), int(2 * (b - len) - 6));
    // Nothing of the bar's colour just above or below it.
    EXPECT_EQ(count(x, y - 2, x + len, y, vc), 0);
    EXPECT_EQ(count(x, y + 2, x + len, y + 4, vc), 0);
    auto edge = [&](const std::string& col) { return edgeRows(t, col); };
    const int rowsOfEdge = int(t.R.H) - 16;
    EXPECT_EQ(edge(ui::pal[4]), rowsOfEdge);
    t.Hot = true;
    paint(*in);
    EXPECT_EQ(edge(ui::pal[size_t(r.pi % 4)]), rowsOfEdge);
    EXPECT_EQ(edge(ui::pal[4]), 0);
    t.Hot = false;
  }
  in->dispose();
}

// The list's own lines: the crash banner (what failed in slot 3, what it means below in slot 5)
// instead of the tiles, and the line of a plug-in without parameters.
TEST_F(PaintedPanel, TheBannerAndTheEmptyListLine) {
  struct row {
    const char* what;
    size_t params;
    int why;  // -1 running
    bool banner, empty;
  };
  const row rows[] = {
      {"crashed", 3, 1, true, false},
      {"stopped answering", 3, 2, true, false},
      {"no parameters", 0, -1, false, true},
      {"running", 3, -1, false, false},
  };
  int crashedRight = 0, hungRight = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    auto in = make(std::string("clap.e:") + (r.params ? "three" : "none"), "effect", qvtest::someParams(int(r.params)));
    panelView* pv = panelOf(in.get());
    ASSERT_TRUE(pv);
    auto* k = static_cast<qvtest::fnBack*>(pv->host->b.get());
    if (r.why >= 0) {
      k->why_ = r.why;
      pv->host->crashed();
    }
    paint(*in);
    ui::El& l = *pv->list;
    int right = 0;
    int head = count(l.ax, l.ay, l.ax + l.R.W, l.ay + 20, ui::pal[3], &right);
    int below = count(l.ax, l.ay + 28, l.ax + l.R.W, l.ay + 44, ui::pal[5]);
    int top = count(l.ax, l.ay, l.ax + l.R.W, l.ay + 16, ui::pal[5]);
    EXPECT_EQ(head > 20, r.banner) << head;
    EXPECT_EQ(below > 20, r.banner) << below;
    EXPECT_EQ(top > 20, r.empty) << top;
    if (r.why == 1) crashedRight = right;
    if (r.why == 2) hungRight = right;
    // No tile bar shows under the banner.
    int bars = 0;
    for (int s = 0; s < 4; s++) bars += count(l.ax, l.ay, l.ax + l.R.W, l.ay + l.R.H, ui::pal[size_t(s)]);
    if (r.banner) EXPECT_EQ(bars, head);
    if (!r.banner && r.params) EXPECT_GT(bars, 100);
    ui::ui.body->Remove(in->el.get());
    in->dispose();
  }
  // "the plugin stopped answering" runs further than "the plugin crashed".
  EXPECT_GT(hungRight, crashedRight + 40);
}

// The placeholder's box: what is missing in slot 3, the saved name, format and id in slot 6, the
// reason and the promise about the saved state in slot 5, one line under the other inside the box.
TEST_F(PaintedPanel, ThePlaceholderBoxSaysWhatIsMissing) {
  plugInfo p;
  p.code = "vst3.i:gone";
  p.format = "vst3";
  p.id = "GONE";
  p.name = "Gone";
  p.kind = "instrument";
  p.missing = true;
  auto in = plugMissing(h, p, "This Plugin Is Not Installed");
  ASSERT_TRUE(in);
  auto kept = base::newObj();
  kept->Set("plugin", base::Value(std::string("vst3.i:gone")));
  kept->Set("name", base::Value(std::string("My Old Synth")));
  in->setParams(*kept);
  paint(*in);
  ui::El* box = findClass(*in->el, "box missing");
  ASSERT_TRUE(box);
  const double x0 = box->ax, y0 = box->ay, Wb = box->R.W;
  struct band {
    const char* what;
    double top, bottom;
    int slot;
  };
  std::vector<ink> inks;
  for (const band& b : {band{"missing plugin", 16, 36, 3}, band{"name, format and id", 44, 60, 6},
                        band{"the reason", 68, 84, 5}, band{"the saved state", 88, 104, 5}}) {
    SCOPED_TRACE(b.what);
    ink k = inkIn(x0, y0 + b.top, x0 + Wb, y0 + b.bottom);
    EXPECT_GT(k.n, 40);
    EXPECT_GE(k.left, x0 + 16);
    EXPECT_LT(k.left, x0 + 24);
    EXPECT_LE(k.right, x0 + Wb - 16);
    EXPECT_NEAR(k.top, bright(ui::pal[size_t(b.slot)]), 10);
    inks.push_back(k);
  }
  // The head in the orange of slot 3; nothing between the lines.
  EXPECT_GT(inks[0].rgb[0], 2 * inks[0].rgb[1]);
  EXPECT_EQ(inkIn(x0, y0 + 36, x0 + Wb, y0 + 44).n, 0);
  EXPECT_EQ(inkIn(x0, y0 + 104, x0 + Wb, y0 + box->R.H).n, 0);
  // "my old synth  vst3  gone", the saved name, runs further than "missing plugin" would.
  EXPECT_GT(inks[1].right, inks[0].right);
  EXPECT_EQ(edgeRows(*box, ui::pal[4]), int(box->R.H) - 16);
  in->dispose();
}

// The picker's plug-in buttons: the label in slot 6 at the left, cut before the right-hand text
// (slot 5, at the right); the outline in slot 4, slot 6 while hovered.
TEST_F(PaintedPanel, PickerButtonsShowLabelFormatAndHover) {
  std::vector<plugInfo> l;
  for (int i = 0; i < 9; i++) {
    plugInfo q;
    q.id = "s" + std::to_string(i);
    q.code = "clap.i:" + q.id;
    q.format = "clap";
    q.name = i == 1 ? "A Synth With A Name Far Too Long For Its Button" : "Synth " + std::to_string(i);
    q.kind = "instrument";
    l.push_back(q);
  }
  plugAdopt(l);
  auto t = std::make_shared<song::Track>();
  plugPick s = plugPickSection(*t, ui::ui.body);
  ASSERT_EQ(s.btns.size(), 8u);
  s.layout(0);
  paintPage();
  struct row {
    size_t i;
    std::string right;
    bool cut;
  };
  // The buttons go by label: the long one first.
  ASSERT_EQ(s.btns[0]->Title.rfind("a synth with", 0), 0u);
  for (const row& r : {row{0, "clap", true}, row{1, "clap", false}, row{7, "9", false}}) {
    SCOPED_TRACE(r.i);
    ui::El& b = *s.btns[r.i];
    const double x0 = b.ax, y0 = b.ay, Wb = b.R.W, Hb = b.R.H;
    const double rw = ui::textW(r.right, devices::valueFont);
    // The right-hand text ends at W - 12; the label, from x 12, ends before W - 24 - rw.
    ink right = inkIn(x0 + Wb - 12 - rw - 2, y0 + 2, x0 + Wb, y0 + Hb - 2);
    ink label = inkIn(x0, y0 + 2, x0 + Wb - 12 - rw - 2, y0 + Hb - 2);
    EXPECT_GT(right.n, 10);
    EXPECT_GE(right.right, x0 + Wb - 12 - 3);
    EXPECT_LE(right.right, x0 + Wb - 12);
    EXPECT_GT(label.n, 20);
    EXPECT_GE(label.left, x0 + 12);
    EXPECT_LT(label.left, x0 + 16);
    EXPECT_LE(label.right, x0 + 12 + (Wb - 36 - rw) + 1);
    if (r.cut) EXPECT_GT(label.right, x0 + 12 + (Wb - 36 - rw) - 24);
    EXPECT_NEAR(label.top, bright(ui::pal[6]), 10);
    EXPECT_NEAR(right.top, bright(ui::pal[5]), 12);
    EXPECT_EQ(edgeRows(b, ui::pal[4]), int(Hb) - 16);
    b.Hot = true;
    paintPage();
    EXPECT_EQ(edgeRows(b, ui::pal[6]), int(Hb) - 16);
    b.Hot = false;
    paintPage();
  }
}

}  // namespace
