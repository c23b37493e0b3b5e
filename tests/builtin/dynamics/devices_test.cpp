// The eight effects through the device contract: saved settings, latency, bypass, bad input,
// the back history and randomize, the sidechain, the equaliser's chains, and a settings fuzz.
#include <gtest/gtest.h>

#include "builtin/dynamics/eq.h"
#include "rig.h"

using namespace dyntest;

namespace {

TEST(Settings, KeysComeInTheOrderOfTheTables) {
  const std::map<std::string, std::vector<std::string>> want = {
      {"xc-1", {"attack", "release", "makeup", "mix", "threshold", "ratio", "lows", "bypass", "sc"}},
      {"xq-1", {"nodes", "bypass", "range"}},
      {"xw-1", {"push", "ceiling", "bypass"}},
      {"xv-4", {"cut", "res", "drive", "env", "state", "bypass", "sc"}},
      {"xg-2", {"open", "range", "smooth", "rhythm", "state", "bypass", "sc"}},
      {"xb-3", {"down", "up", "time", "mix", "state", "bypass", "sc"}},
      {"xs-6", {"thresh", "freq", "range", "release", "state", "bypass"}},
      {"xw-2", {"width", "space", "time", "mono", "haas", "sum", "bypass"}},
  };
  for (auto& [code, keys] : want) {
    SCOPED_TRACE(code);
    Rig r;
    auto in = r.make(code);
    EXPECT_EQ(keysOf(*in->getParams()), keys);
  }
}

TEST(Settings, StateTextsNameTheirFieldsInOrder) {
  Rig r;
  auto state = [&](const char* code) { return parse(r.make(code)->getParams()->Str("state").first); };
  EXPECT_EQ(keysOf(*state("xb-3")), (std::vector<std::string>{"Down", "Up", "Time", "Mix", "X1", "X2", "In", "Out", "B"}));
  EXPECT_EQ(keysOf(*state("xg-2")),
            (std::vector<std::string>{"Thr", "Range", "Smooth", "Depth", "Hyst", "Look", "Sclo", "Schi", "Trig", "Steps"}));
  EXPECT_EQ(keysOf(*state("xs-6")), (std::vector<std::string>{"Thr", "Freq", "Range", "Rel", "Width", "Mode", "Listen"}));
  EXPECT_EQ(r.make("xv-4")->getParams()->Str("state").first,
            R"({"Cut":0,"Res":0,"Drive":0,"Env":0,"Mode":0,"Steps":[0,0,0,0,0.5,0,0,0,0,0,1,0,0.5,0,-0.5,0]})");
  auto b = state("xb-3")->Arr("B").first;
  ASSERT_EQ(b->size(), 3u);
  EXPECT_EQ(keysOf(*(*b)[0].obj()), (std::vector<std::string>{"Td", "Rd", "Tu", "Ru", "A", "R", "G", "Solo", "Off"}));
}

// A text written by getParams loads back byte for byte, through setParams and as a preset.
TEST(Settings, WrittenTextsLoadBackByteIdentical) {
  for (auto& code : codes) {
    SCOPED_TRACE(code);
    Rig r;
    auto a = r.make(code);
    if (auto* ops = dyn::opsOf(a.get())) ops->randomize();
    auto tweak = base::newObj();
    tweak->Set("bypass", true);
    a->setParams(*tweak);
    std::string text = base::toJSON(a->getParams());
    auto b = r.make(code);
    b->setParams(*parse(text));
    EXPECT_EQ(base::toJSON(b->getParams()), text);
    auto c = r.make(code, parse(text));
    c->setParams(*parse(text));
    EXPECT_EQ(base::toJSON(c->getParams()), text);
  }
}

TEST(Settings, CreationValuesBecomeTheDefaultsLaterOnesDoNot) {
  Rig r;
  auto in = r.make("xc-1", parse(R"({"attack":0.9,"threshold":-10,"ratio":0})"));
  auto d = in->defaults();
  EXPECT_EQ(d->Num("attack").first, 0.9);
  EXPECT_EQ(d->Num("threshold").first, -10);
  EXPECT_EQ(d->Num("ratio").first, 1) << "a ratio of 0 would divide by zero; it loads as 1";
  in->setParams(*parse(R"({"attack":0.1,"threshold":-1e308,"ratio":1e308})"));
  EXPECT_EQ(in->defaults()->Num("attack").first, 0.9);
  auto p = in->getParams();
  EXPECT_EQ(p->Num("threshold").first, -60);
  EXPECT_EQ(p->Num("ratio").first, 20);
  EXPECT_EQ(in->defaults()->Num("ratio").first, 1);
}

TEST(Settings, PressInitKeepsTheSidechainLink) {
  Rig r;
  r.key("kick", [](int64_t, int) { return 0.5f; });
  auto in = r.make("xb-3", parse(R"({"sc":"kick"})"));
  in->draw();  // the watcher links the remembered name
  EXPECT_EQ(r.hooked, 1);
  EXPECT_FALSE(in->defaults()->Has("sc"));
  in->setParams(*in->defaults());  // what "init" does
  EXPECT_EQ(r.hooked, 1);
  EXPECT_EQ(in->getParams()->Str("sc").first, "kick");
  // A removed channel unlinks at the next draw; the link keeps its id and name, so the channel
  // coming back (an undo of the deletion) is linked again by its id, and another channel that
  // only bears the name is not.
  auto kick = r.keys[0];
  auto src = r.keySrc[0];
  r.keys.clear();
  r.keySrc.clear();
  in->draw();
  EXPECT_EQ(r.hooked, 0);
  EXPECT_EQ(in->getParams()->Str("sc").first, "kick");
  EXPECT_EQ(in->getParams()->Num("scid").first, double(kick->id));
  r.key("kick", [](int64_t, int) { return 0.25f; }, kick->id + 100);
  in->draw();
  EXPECT_EQ(r.hooked, 0) << "a namesake with another id";
  r.keys.push_back(kick);
  r.keySrc.push_back(src);
  in->draw();
  EXPECT_EQ(r.hooked, 1) << "the channel back under its id";
}

TEST(Latency, FollowsTheLookAheadOfEachDevice) {
  Rig r48(48000), r44(44100);
  EXPECT_EQ(r48.make("xw-1")->latency(), 240);
  EXPECT_EQ(r44.make("xw-1")->latency(), 221);
  EXPECT_EQ(r48.make("xs-6")->latency(), 96);
  auto g = r48.make("xg-2");
  EXPECT_EQ(g->latency(), 192);
  dyn::opsOf(g.get())->bypass();
  EXPECT_EQ(g->latency(), 0);
  auto g2 = r48.make("xg-2", parse(R"({"state":"{\"Look\":1e308,\"Schi\":20000,\"Sclo\":30}"})"));
  EXPECT_EQ(g2->latency(), 480) << "a loaded look-ahead is held to 10 ms";
  for (const char* c : {"xc-1", "xq-1", "xb-3", "xv-4", "xw-2"}) EXPECT_FALSE(r48.make(c)->latency) << c;
}

// The gate's and the limiter's reported latency is the delay the sound actually gets.
TEST(Latency, EqualsTheMeasuredDelay) {
  for (const char* code : {"xw-1", "xg-2", "xs-6"}) {
    SCOPED_TRACE(code);
    Rig r(48000, 4096);
    auto in = r.make(code, parse(R"({"range":0,"rhythm":0,"ceiling":1,"push":0,"thresh":1})"));
    r.play(in, [](int64_t k, int) { return k == 1000 ? 0.25f : 0.f; });
    r.render(4096);
    auto& ch = r.buf->Ch[0];
    int64_t at = std::max_element(ch.begin(), ch.end(), [](float a, float b) { return std::abs(a) < std::abs(b); }) - ch.begin();
    EXPECT_EQ(at - 1000, in->latency());
  }
}

TEST(Bypass, PassesTheInputBitForBit) {
  for (const char* code : {"xc-1", "xg-2", "xv-4", "xw-2", "xb-3"}) {
    SCOPED_TRACE(code);
    Rig r(48000, 4096);
    auto in = r.make(code);
    if (auto* ops = dyn::opsOf(in.get()))
      ops->bypass();
    else
      in->setParams(*parse(R"({"bypass":true})"));
    auto fn = [](int64_t k, int c) { return float(std::sin(0.01 * double(k) * (c + 1))) * 0.7f; };
    r.play(in, fn);
    r.render(4096);
    for (int64_t k = 0; k < 4096; k++) ASSERT_EQ(r.buf->Ch[0][size_t(k)], fn(k, 0)) << k;
  }
}

TEST(BadInput, RefusedOrClampedAsTheDeviceSays) {
  std::string big(5 << 20, '[');
  struct Row {
    const char* code;
    std::string set;
    const char* key;  // a state field whose value must not change (empty: none)
  };
  auto st = [](const char* s) { return base::toJSON(base::Value(std::string(s))); };
  for (const Row& r : std::vector<Row>{
           {"xb-3", R"({"state":"not json"})", "X1"},
           {"xb-3", R"({"state":)" + st(R"({"X1":0,"X2":500})") + "}", "X2"},
           {"xb-3", R"({"state":)" + base::toJSON(base::Value(big)) + "}", "X1"},
           {"xv-4", R"({"state":)" + st(R"({"Mode":9,"Steps":[1,1,1]})") + "}", "Steps"},
           {"xv-4", R"({"state":)" + st(R"({"Mode":1e308})") + "}", "Mode"},
           {"xg-2", R"({"state":)" + st(R"({"Schi":0,"Look":3})") + "}", "Look"},
           {"xg-2", R"({"state":)" + st(R"([1,2])") + "}", "Hyst"},
           {"xs-6", R"({"state":)" + st(R"({"Width":0,"Mode":1})") + "}", "Mode"},
       }) {
    SCOPED_TRACE(r.set.substr(0, 80));
    Rig rig;
    auto in = rig.make(r.code);
    auto before = parse(in->getParams()->Str("state").first);
    in->setParams(*parse(r.set));
    auto after = parse(in->getParams()->Str("state").first);
    EXPECT_EQ(base::toJSON(*before->find(r.key)), base::toJSON(*after->find(r.key)));
  }
  Rig rig;
  auto g = rig.make("xg-2");
  g->setParams(*parse(R"({"state":)" + st(R"({"Schi":1e308,"Sclo":-5,"Look":-1,"Hyst":99,"Trig":7,"Steps":[9,-9,null]})") + "}"));
  auto s = parse(g->getParams()->Str("state").first);
  EXPECT_EQ(s->Num("Schi").first, 20000);
  EXPECT_EQ(s->Num("Sclo").first, 20);
  EXPECT_EQ(s->Num("Look").first, 0);
  EXPECT_EQ(s->Num("Hyst").first, 30);
  EXPECT_EQ(s->Num("Trig").first, 0);
  EXPECT_EQ(base::toJSON(s->Arr("Steps").first), "[1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]");

  auto q = rig.make("xq-1");
  auto many = base::newList();
  for (int i = 0; i < 10000; i++) {
    auto n = base::newObj();
    n->Set("f", double(20000 - i));
    n->Set("q", 0.0);
    n->Set("shape", "shelf");
    many->push_back(n);
  }
  auto o = base::newObj();
  o->Set("nodes", many);
  o->Set("range", 13.0);
  q->setParams(*o);
  auto p = q->getParams();
  auto nodes = p->Arr("nodes").first;
  ASSERT_EQ(nodes->size(), 16u);
  EXPECT_EQ((*nodes)[0].obj()->Num("f").first, 19985) << "the first 16 records, sorted";
  EXPECT_EQ((*nodes)[0].obj()->Num("q").first, 1);
  EXPECT_EQ((*nodes)[0].obj()->Str("shape").first, "bell");
  EXPECT_EQ(p->Num("range").first, 24);
}

TEST(Shell, BackKeepsSixtyFourSnapshotsNewestFirst) {
  for (const char* code : {"xb-3", "xg-2", "xs-6", "xv-4", "xw-2"}) {
    SCOPED_TRACE(code);
    Rig r;
    auto in = r.make(code);
    auto* ops = dyn::opsOf(in.get());
    ASSERT_TRUE(ops);
    std::vector<std::string> seen;
    for (int i = 0; i < 65; i++) {
      seen.push_back(base::toJSON(in->getParams()));
      ops->randomize();
    }
    EXPECT_EQ(ops->depth(), 64u);
    for (int i = 64; i >= 1; i--) {
      ops->back();
      ASSERT_EQ(base::toJSON(in->getParams()), seen[size_t(i)]) << i;
    }
    ops->back();  // empty: nothing happens
    EXPECT_EQ(base::toJSON(in->getParams()), seen[1]);
  }
}

TEST(Shell, RandomizeStaysInsideItsTables) {
  for (int i = 0; i < 200; i++) {
    Rig r;
    auto b = r.make("xb-3");
    dyn::opsOf(b.get())->randomize();
    auto p = b->getParams();
    dyn::xb3P s;
    ASSERT_TRUE(dyn::xb3StateFrom(p->Str("state").first, s));
    EXPECT_GE(s.X2, 4 * s.X1 - 1e-9);
    EXPECT_EQ(s.In, 0);
    EXPECT_EQ(s.Out, 0);
    for (auto& band : s.B) {
      EXPECT_FALSE(band.Solo || band.Off);
      EXPECT_LE(band.Tu, band.Td - 8 + 1e-9);
    }
    EXPECT_GE(p->Num("down").first, 0.3);
    auto v = r.make("xv-4");
    dyn::opsOf(v.get())->randomize();
    auto vs = parse(v->getParams()->Str("state").first);
    for (auto& x : *vs->Arr("Steps").first) EXPECT_LE(std::abs(*x.num()), 1);
    double env = v->getParams()->Num("env").first;
    EXPECT_TRUE(std::abs(env - 0.5) >= 0.12 - 1e-9 && std::abs(env - 0.5) <= 0.45 + 1e-9) << env;
    auto w = r.make("xw-2");
    dyn::opsOf(w.get())->randomize();
    auto wp = w->getParams();
    EXPECT_GE(wp->Num("width").first, 0.42);
    EXPECT_LE(wp->Num("width").first, 0.9);
    EXPECT_EQ(wp->Num("haas").first, 0);
  }
}

TEST(Equaliser, ChainsOfOldNodesAreReleased) {
  Rig r;
  auto in = r.make("xq-1");
  in->input->Connect(r.ac->Destination());
  in->output->Connect(r.ac->Destination());
  in->setParams(*parse(R"({"nodes":[{"f":100,"g":0,"q":1,"shape":"bell"}]})"));
  r.ac->Drain();
  r.render(128);
  r.ac->Drain();
  size_t first = r.ac->NodeCount();
  const char* shapes[] = {"hard cut up", "bell", "hard cut down", "notch"};
  for (int i = 0; i < 1000; i++) {
    in->setParams(*parse(std::string(R"({"nodes":[{"f":100,"g":0,"q":1,"shape":")") + shapes[i % 4] + R"("}]})"));
    if (i % 50 == 0) r.ac->Drain();
  }
  in->setParams(*parse(R"({"nodes":[{"f":100,"g":0,"q":1,"shape":"bell"}]})"));
  r.render(128);
  r.ac->Drain();
  r.ac->Drain();
  EXPECT_LE(r.ac->NodeCount(), first);
}

TEST(Equaliser, ShapeChangesAndRetunes) {
  dyn::xqEq e;
  Rig r;
  e.ac = r.ac;
  e.in = r.ac->CreateGain();
  e.out = r.ac->CreateGain();
  e.nodes = dyn::xqDefaultNodes();
  e.rebuild();
  auto bell = e.nodes[1];
  bell->q = 4;
  e.setShape(bell, "ramp up");
  EXPECT_NEAR(bell->q, 0.7071, 1e-4);
  e.setShape(bell, "hard cut down");
  EXPECT_NEAR(bell->q, 0.7071, 1e-4) << "cut to cut keeps q";
  dyn::xqSpec sp[4];
  ASSERT_EQ(dyn::xqSpecs(*bell, sp), 4);
  const double wantQ[4] = {-5.85, -4.42, -0.92, 8.17};
  for (int i = 0; i < 4; i++) EXPECT_NEAR(sp[i].q, wantQ[i], 0.01);
  e.setShape(bell, "bell");
  EXPECT_EQ(bell->q, 1);
  for (int i = 0; i < 20; i++) e.add("bell", 1000 + i, 0);
  EXPECT_EQ(e.nodes.size(), 16u);
  EXPECT_NEAR(dyn::xqWidestGap({}), std::sqrt(20.0 * 20000), 1e-9);
  auto one = std::make_shared<dyn::xqNode>();
  one->f = 1000;
  // 20..1000 is the wider gap (a ratio of 50 against 20), so its middle is the answer
  EXPECT_NEAR(dyn::xqWidestGap({one}), std::sqrt(20.0 * 1000), 1e-9);
  one->f = 60;
  EXPECT_NEAR(dyn::xqWidestGap({one}), std::sqrt(60.0 * 20000), 1e-9);
  while (!e.nodes.empty()) e.remove(0);
  EXPECT_EQ(e.sel, -1);
}

// A retune glides the biquads with a 10 ms time constant: after 0.1 s the sound is the new one.
TEST(Equaliser, ARetuneSettlesWithinATenthOfASecond) {
  Rig r(48000, 48000);
  dyn::xqEq e;
  e.ac = r.ac;
  e.in = r.ac->CreateGain();
  e.out = r.ac->CreateGain();
  e.nodes = {std::make_shared<dyn::xqNode>(dyn::xqNode{200, 12, 2, "bell"})};
  e.rebuild();
  r.source([](int64_t k, int) { return float(0.1 * std::sin(2 * M_PI * 1000 * double(k) / 48000)); })->Connect(e.in);
  e.out->Connect(r.ac->Destination());
  r.render(4800);
  double before = r.peak(2400, 4800);
  e.nodes[0]->f = 1000;  // the panel drags the node onto the tone
  e.retune(e.nodes[0]);
  EXPECT_EQ(e.links[0].fs.size(), 1u) << "a retune keeps the chain";
  r.render(4800 + 960);
  double want = 0.1 * std::pow(10.0, 12 / 20.0);
  EXPECT_LT(before, want * 0.8);
  EXPECT_NEAR(r.peak(4800 + 4800, 4800 + 5760), want, want * 0.0058);  // 0.05 dB
}

// The gate keyed by another channel: the key opens it, and the link goes through the host's tap.
TEST(Sidechain, AKeyChannelOpensTheGate) {
  Rig r(48000, 48000);
  r.key("kick", [](int64_t k, int) { return (k / 12000) % 2 ? 0.f : float(0.5 * std::sin(0.1 * double(k))); }, 7);
  auto in = r.make("xg-2", parse(R"({"sc":"kick","range":1,"rhythm":0,"smooth":0})"));
  EXPECT_EQ(r.hooked, 1) << "a name a channel bears links at once";
  in->setParams(*parse(R"({"scid":7})"));
  EXPECT_EQ(r.hooked, 1);
  EXPECT_EQ(in->getParams()->Num("scid").first, 7);
  r.play(in, [](int64_t, int) { return 0.25f; });
  r.render(48000);
  EXPECT_GT(r.peak(2400, 4800), 0.2f) << "open while the key plays";
  EXPECT_LT(r.peak(22000, 23000), 0.001f) << "closed at the floor while it rests";
  in->setParams(*parse(R"({"sc":""})"));
  EXPECT_EQ(r.hooked, 0);
}

TEST(Registry, EightKindsInTheirOrder) {
  devices::devDefs.clear();
  devices::devByCode.clear();
  dyn::registerDynamics();
  std::vector<std::string> got;
  for (auto& d : devices::devDefs) got.push_back(d->code + " " + d->label);
  EXPECT_EQ(got, (std::vector<std::string>{"xc-1 compressor", "xq-1 eq", "xw-1 limiter", "xv-4 filter", "xg-2 gate",
                                           "xb-3 press", "xs-6 hush", "xw-2 wide"}));
  for (auto& d : devices::devDefs) {
    EXPECT_EQ(d->kind, "effect");
    EXPECT_EQ(d->h, 300);
  }
  devices::devDefs.clear();
  devices::devByCode.clear();
}

// Seeded random settings between quanta over noise, squares, DC and silence: nothing that is not a
// finite number ever leaves a device.
TEST(Fuzz, NoNaNOrInfinityEverLeaves) {
  std::mt19937_64 g(20261227);
  auto u = [&] { return std::uniform_real_distribution<double>(0, 1)(g); };
  auto wild = [&]() -> base::Value {
    switch (g() % 10) {
      case 0: return 1e308;
      case 1: return -1e308;
      case 2: return 0.0;
      case 3: return 1.0;
      case 4: return std::string("x");
      case 5: return true;
      case 6: return base::Value();
      case 7: return -1.0;
      default: return u();
    }
  };
  const std::vector<std::string> stateFields = {"X1", "X2", "In", "Out", "Hyst", "Look", "Sclo", "Schi", "Trig",
                                                "Mode", "Width", "Listen", "Down", "Cut"};
  for (auto& code : codes) {
    SCOPED_TRACE(code);
    Rig r(48000, 128 * 400);
    auto in = r.make(code);
    auto keys = keysOf(*in->getParams());
    int sig = 0;
    r.play(in, [&sig](int64_t k, int c) -> float {
      switch (sig) {
        case 0: return float(((k * 2654435761u + c * 40503u) % 2001) / 1000.0 - 1);
        case 1: return (k / 37) % 2 ? 1.f : -1.f;
        case 2: return 1.f;
        default: return 0.f;
      }
    });
    for (int round = 0; round < 100; round++) {
      auto s = base::newObj();
      for (auto& k : keys)
        if (g() % 2) s->Set(k, wild());
      if (g() % 2) {
        auto st = base::newObj();
        for (auto& f : stateFields)
          if (g() % 2) st->Set(f, wild());
        if (g() % 3 == 0) {
          auto steps = base::newList();
          for (int i = 0; i < 16; i++) steps->push_back(wild());
          st->Set("Steps", steps);
        }
        s->Set("state", base::toJSON(st));
      }
      if (code == "xq-1" && g() % 2) {
        auto l = base::newList();
        for (int i = 0; i < int(g() % 20); i++) {
          auto n = base::newObj();
          n->Set("f", wild());
          n->Set("g", wild());
          n->Set("q", wild());
          n->Set("shape", g() % 2 ? base::Value(std::string(dyn::xqShapes[g() % 8].name)) : wild());
          l->push_back(n);
        }
        s->Set("nodes", l);
      }
      in->setParams(*s);
      if (auto* ops = dyn::opsOf(in.get()); ops && g() % 5 == 0) ops->randomize();
      sig = int(round / 25);
      r.render(512);
      ASSERT_TRUE(r.finite(r.at - 512, r.at)) << base::toJSON(s).substr(0, 300);
    }
  }
}

}  // namespace

namespace {

// A transport for the rig's host: the song's sixteenths every 0.125 s (120 bpm) from 0, the
// channel's clip playing from `from` to `to`; the steps heard by the context's clock, and the
// steps scheduled a tenth of a second ahead, as the transport has them.
struct FakeTransport {
  wa::ContextP ac;
  double from = 0.5, to = 1.0;
  devices::playStep at(int k) const {
    devices::playStep s;
    s.at = 0.125 * k;
    s.on = s.at >= from - 1e-9 && s.at < to - 1e-9;
    s.beat = s.on ? 2 * (s.at - from) : 0;
    return s;
  }
  int heard() const { return int(std::floor(ac->CurrentTime() / 0.125 + 1e-9)); }
  void bind(devices::Host& h) {
    h.playing = [this] { return at(heard()).on; };
    h.beat = [this] {
      const devices::playStep s = at(heard());
      return s.on ? s.beat + std::min(0.25, 2 * (ac->CurrentTime() - s.at)) : 0.0;
    };
    h.steps = [this] {
      std::vector<devices::playStep> out;
      for (int k = heard(); at(k).at <= ac->CurrentTime() + 0.1; k++) out.push_back(at(k));
      return out;
    };
  }
};

// The rhythm grid of the gate and the filter follows the clip the channel plays: step 0 moves to
// the clip's start when it starts, and back to the context's time 0 when it stops. Foreseen on
// the transport's scheduled steps, it moves on those steps' times, however the device's 25 ms
// look falls against the render (it moved on the first quantum after the look: two exports of one
// song parted for 75 ms where a clip behind a gate stopped).
TEST(RhythmGrid, MovesOnTheStepsTimesWhereverTheLookFalls) {
  struct Kind {
    const char* code;
    const char* preset;
  };
  const Kind kinds[] = {
      {"xg-2", R"({"open":0,"range":1,"smooth":0,"rhythm":1,"state":"{\"Look\":0,\"Sclo\":30,\"Schi\":20000,\"Steps\":[1,0,1,0,0,1,0,1,1,0,1,0,0,1,0,1]}"})"},
      {"xv-4", nullptr},
  };
  // The device's output over 1.5 s, rendered `chunk` frames at a time with the interface clock
  // (and so its look) `offset` ms into the render's frames; the clip stops at `to`.
  auto run = [](const Kind& k, int64_t chunk, double offset, double to) {
    Rig r(48000, 48000 * 2);
    FakeTransport tr;
    tr.ac = r.ac;
    tr.to = to;
    tr.bind(r.h);
    ui::fixedNow = 1000 + offset;
    auto in = r.make(k.code, k.preset ? parse(k.preset) : nullptr);
    r.play(in, [](int64_t i, int) { return float(0.5 * std::sin(2 * M_PI * 220 * double(i) / 48000 + 1)); });
    while (r.at < 72000) {
      r.render(chunk);
      ui::fixedNow += 1000.0 * double(chunk) / 48000;
      ui::runTimers();
    }
    for (int64_t id : r.h.timers) ui::clearInterval(id);
    ui::fixedNow = -1;
    return std::vector<float>(r.buf->Ch[0].begin(), r.buf->Ch[0].begin() + 72000);
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.code);
    const auto a = run(k, 1024, 0, 1.0), b = run(k, 384, 11, 1.0), c = run(k, 1024, 16, 1.0);
    auto parting = [](const std::vector<float>& x, const std::vector<float>& y) {
      for (size_t i = 0; i < x.size(); i++)
        if (x[i] != y[i]) return int64_t(i);
      return int64_t(-1);
    };
    EXPECT_EQ(parting(a, b), -1) << "frame";
    EXPECT_EQ(parting(a, c), -1) << "frame";
    // Not a comparison of steady sounds: the grid moved where the clip stopped.
    EXPECT_EQ(parting(a, run(k, 1024, 0, 9.0)), 48000) << "the grid moves on the clip's last step";
  }
}

}  // namespace
