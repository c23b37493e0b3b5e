// Sidechain links and multi-output channels: their states as tables and their rendered paths.
#include <cmath>

#include "audio/mixfix.h"
#include "song/project.h"

using namespace mixtest;

namespace {

// A device that turns its input down to a tenth while its key input sounds, and records the
// first frame each input carried sound.
struct DuckProc final : wa::Proc {
  // Both hold absolute context frames, and -1 means the input has not yet carried a sample above
  // 0.5. Each is set once, so later sound does not move it.
  int64_t firstMain = -1, firstKey = -1;
  void Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double time) override {
    // The block's start comes in seconds. Rounding, not truncating, keeps a product such as
    // 127.9999 from landing one frame early, and f0 + i is then the exact frame of sample i.
    int64_t f0 = std::llround(time * song::ac->SampleRate);
    for (int i = 0; i < wa::Quantum; i++) {
      // A port with nothing connected has no channels, so it is read as silence instead of being
      // indexed.
      float m = in[0].n ? in[0][0][i] : 0, k = in[1].n ? in[1][0][i] : 0;
      if (std::fabs(m) > 0.5f && firstMain < 0) firstMain = f0 + i;
      if (std::fabs(k) > 0.5f && firstKey < 0) firstKey = f0 + i;
      float y = std::fabs(k) > 0.01f ? 0.1f * m : m;
      for (int c = 0; c < out[0].n; c++) out[0][c][i] = y;
    }
  }
};

// What a test sees of one built device: the processor with its recorded frames, the link under
// test, and how often the link reported a change of source.
struct duckDev {
  std::shared_ptr<DuckProc> proc;
  devices::scLinkP link;
  int changes = 0;
};
// Every duck the factory built, newest last, so a test reaches the device it just added with
// back(). The list owns the devices, so clearing it is what lets them go.
std::vector<std::shared_ptr<duckDev>>& ducks() {
  static std::vector<std::shared_ptr<duckDev>> d;
  return d;
}

// Registers the kind "tk-1", whose factory wires a two-input processor: the channel's sound goes
// to input 0 and the link's key gain to input 1, the order DuckProc reads them in.
void registerDuck() {
  devices::registerKind(devices::DevDef{"tk-1", "effect", "duck", 900, 300, false, [](devices::Host& h) {
                                          auto d = std::make_shared<duckDev>();
                                          d->proc = std::make_shared<DuckProc>();
                                          auto n = h.ac->CreateProcessor(d->proc, 2, {2});
                                          auto in = h.ac->CreateGain();
                                          auto key = h.ac->CreateGain();
                                          in->Connect(n, 0, 0);
                                          key->Connect(n, 0, 1);
                                          // The callback is kept by the link, which the device
                                          // itself owns. A shared pointer here would make the
                                          // device hold itself alive, so a plain one is captured.
                                          auto* dp = d.get();
                                          d->link = devices::newScLink(h, key, [dp] { dp->changes++; });
                                          ducks().push_back(d);
                                          auto i = std::make_shared<devices::Inst>();
                                          i->input = in;
                                          i->output = n;
                                          // The instance must not keep the device alive through
                                          // its closures. Once ducks() is cleared, getParams
                                          // returns an empty object and setParams does nothing.
                                          std::weak_ptr<duckDev> w = d;
                                          i->getParams = [w] {
                                            auto p = w.lock();
                                            return p ? p->link->save() : base::newObj();
                                          };
                                          i->setParams = [w](const base::Obj& s) {
                                            if (auto p = w.lock()) p->link->load(s);
                                          };
                                          return i;
                                        }});
}

// Adds the duck device to the mixer fixture and replaces the popup menu: opening one stores its
// rows in menu and its callback in pick, and a test chooses a row by calling pick with its index.
struct LinkTest : MixTest {
  void SetUp() override {
    MixTest::SetUp();
    ducks().clear();
    registerDuck();
    song::hooks.openMenu = [this](const std::vector<std::string>& l, double, double, std::function<void(int)> f) {
      menu = l;
      pick = std::move(f);
    };
  }
  void TearDown() override {
    ducks().clear();
    MixTest::TearDown();
  }
  std::vector<std::string> menu;
  std::function<void(int)> pick;

  song::fxSpec duck(base::ObjP preset = nullptr) {
    song::fxSpec f;
    f.code = "tk-1";
    f.preset = preset;
    return f;
  }
  // Taps the key channels' inputs make into the devices' key nodes.
  size_t taps() { return audio::pdcSides.size(); }
};

// Builds a saved link. A null name or an empty id leaves that key out altogether, and the id is a
// raw value so that cases can store a text or an absurd number in it.
base::ObjP saved(const char* sc, std::optional<base::Value> scid) {
  auto o = base::newObj();
  if (sc) o->Set("sc", sc);
  if (scid) o->Set("scid", *scid);
  return o;
}

// How a saved name and id choose the source. A usable id decides alone, even when it matches
// nothing; an unusable one falls back to the name. For example "b" with id 3 gives channel c,
// index 1, while "c" with id -4 is found by name, also index 1.
TEST_F(LinkTest, BindingTable) {
  struct Case {
    const char* name;
    base::ObjP s;
    int want;  // index into the key channels (b, c, b2) or -1
  };
  const std::vector<Case> cases = {
      {"id beats the name", saved("b", 3.0), 1},          {"an id no channel has binds nothing", saved("b", 99.0), -1},
      {"a name alone binds the first match", saved("b", {}), 0}, {"an id as text is no id", saved("c", base::Value("2")), 1},
      {"a negative id is no id", saved("c", -4.0), 1},    {"an id of 1e300 is no id", saved("c", 1e300), 1},
      {"empty: no source", saved("", {}), -1},
  };
  for (auto& c : cases) {
    start();
    ducks().clear();
    registerDuck();
    auto b = add("b", "tf-1");
    auto cc = add("c", "tf-1");
    auto b2 = add("b", "tf-1");
    ASSERT_EQ(cc->id, 2);
    cc->id = 3;  // the channel with id 3 is named "c"
    auto t = add("main", "tf-1", {duck(c.s)});
    auto& l = *ducks().back()->link;
    l.watch();
    std::vector<song::TrackP> keys{b, cc, b2};
    // The link refers to its source weakly, so an unbound link or a vanished channel both show up
    // as a null pointer here.
    auto got = l.ref.lock();
    if (c.want < 0)
      EXPECT_FALSE(got) << c.name;
    else
      EXPECT_EQ(got, keys[size_t(c.want)]) << c.name;
    EXPECT_EQ(taps(), got ? 1u : 0u) << c.name;
  }
}

TEST_F(LinkTest, MenuSaveLoadDeleteAndRebase) {
  auto k = add("key", "tf-1");
  auto t = add("main", "tf-1", {duck()});
  auto& d = *ducks().back();
  auto& l = *d.link;
  // The menu starts with "none", so the channels' rows count from 1. The device's own channel
  // "main" is not offered.
  l.pick(0, 0, 10, 10);
  ASSERT_EQ(menu, (std::vector<std::string>{"none", "key"}));
  pick(1);
  EXPECT_EQ(l.ref.lock(), k);
  EXPECT_EQ(d.changes, 1);
  l.pick(0, 0, 10, 10);
  pick(1);  // the bound channel again: tapped anew, no change
  EXPECT_EQ(d.changes, 1);
  EXPECT_EQ(taps(), 1u);
  // Both keys are written: the id finds the exact channel again, and the name serves when there is
  // no usable id.
  auto s = l.save();
  EXPECT_EQ(s->Str("sc").first, "key");
  EXPECT_EQ(s->Num("scid").first, double(k->id));
  l.load(*saved("key", {}));
  EXPECT_EQ(d.changes, 1) << "the same name changes nothing";
  EXPECT_EQ(taps(), 1u);

  // The source goes: unbound at the next watch, its id wanted; back again (undo): bound.
  deleteChannel(0);
  l.watch();
  EXPECT_FALSE(l.ref.lock());
  EXPECT_EQ(l.id, k->id);
  EXPECT_EQ(taps(), 0u);
  // The same track object returns with its old id, which the link kept while unbound, so the next
  // watch can match it.
  insertTrack(0, k);
  l.watch();
  EXPECT_EQ(l.ref.lock(), k);

  l.pick(0, 0, 10, 10);
  int before = d.changes;
  pick(0);
  EXPECT_FALSE(l.ref.lock());
  EXPECT_EQ(d.changes, before + 1);
  EXPECT_EQ(taps(), 0u);

  // A source that is the very channel the device sits on would feed the device its own channel, so
  // the name is emptied and the id removed.
  auto own = devices::scRebase(*saved("main", double(t->id)), t, *t);
  EXPECT_EQ(own->Str("sc").first, "");
  EXPECT_FALSE(own->Has("scid"));
  // With k given as the source channel, the saved name "x" gives way to that channel's present
  // name.
  auto other = devices::scRebase(*saved("x", 1.0), k, *t);
  EXPECT_EQ(other->Str("sc").first, "key");
}

// The key ducks the main tone only while it sounds; with "none" it does not; a 64-frame effect
// before the device is matched on the key's tap.
TEST_F(LinkTest, RenderedDuckingAndAlignment) {
  // The generator is set before the add of the channel that plays it. This key sounds from 24000
  // up to 48000, the middle third of the 72000 frames rendered, and the checks sit in the middle
  // of each third.
  nextFn() = [](int64_t f, int) { return f >= 24000 && f < 48000 ? 0.5f : 0.0f; };
  auto k = add("key", "tf-1");
  nextFn() = [](int64_t, int) { return 1.0f; };
  auto t = add("main", "tf-1", {duck(saved("key", {}))});
  ducks().back()->link->watch();
  auto b = render(72000);
  EXPECT_NEAR(b->Ch[0][12000], 1.0 + 0.0, 1e-4);
  // Main ducked to a tenth plus the key itself on the master.
  EXPECT_NEAR(b->Ch[0][36000], 0.1 + 0.5, 1e-3);
  EXPECT_NEAR(b->Ch[0][60000], 1.0, 1e-4);

  start();
  ducks().clear();
  registerDuck();
  nextFn() = [](int64_t f, int) { return f >= 24000 && f < 48000 ? 0.5f : 0.0f; };
  add("key", "tf-1");
  nextFn() = [](int64_t, int) { return 1.0f; };
  add("main", "tf-1", {duck(saved("", {}))});
  ducks().back()->link->watch();
  b = render(48000);
  // Without a source the main tone stays whole: 1.0 plus the key's own 0.5 on the master.
  EXPECT_NEAR(b->Ch[0][36000], 1.5, 1e-3) << "no source, no ducking";

  start();
  ducks().clear();
  registerDuck();
  // One generator serves both channels added below, so each plays the same single-frame click at
  // 10000. Its height of 1 passes the 0.5 that DuckProc needs to note a frame.
  nextFn() = [](int64_t f, int) { return f == 10000 ? 1.0f : 0.0f; };
  add("key", "tf-1");
  add("main", "tf-1", {latent(64), duck(saved("key", {}))});
  ducks().back()->link->watch();
  // Runs after watch, because it is watch that makes the key's tap and the tap must exist to be
  // given its delay.
  audio::pdcSync();
  render(20000);
  auto& p = *ducks().back()->proc;
  // The click at 10000 passes the 64-frame effect and arrives at 10064. An undelayed key would
  // arrive at 10000 and duck too early.
  EXPECT_EQ(p.firstMain, 10064);
  EXPECT_EQ(p.firstKey, p.firstMain);
}

// ---- multi-output ----

TEST_F(MixTest, MultiSetMakesVoiceChannels) {
  auto g = std::make_shared<song::Group>();
  g->name = "g";
  auto d = std::make_shared<song::Track>();
  d->name = "drums";
  d->dev = "tv-2";
  d->color = "#123456";
  d->grp = g;
  insertTrack(0, d);
  add("after", "tf-1");
  audio::multiSet(*d, true);
  // The source, its two voices and "after": the voice channels go in directly behind their source,
  // not at the end.
  ASSERT_EQ(song::tracks.size(), 4u);
  EXPECT_EQ(song::tracks[1]->name, "drums kick");
  EXPECT_EQ(song::tracks[2]->name, "drums snare");
  for (int i : {1, 2}) {
    EXPECT_EQ(song::tracks[size_t(i)]->dev, "out");
    EXPECT_EQ(song::tracks[size_t(i)]->color, "#123456");
    EXPECT_EQ(song::tracks[size_t(i)]->grp, g);
    EXPECT_EQ(song::tracks[size_t(i)]->outSrc, d->id);
    // Voices count from 0 while their channels start at index 1, so channel 1 plays voice 0, the
    // kick.
    EXPECT_EQ(song::tracks[size_t(i)]->outV, i - 1);
  }
  EXPECT_EQ(song::selTrack, 0);
  EXPECT_EQ(audio::outLabel(*song::tracks[2]), "out snare");
  audio::multiSet(*d, true);
  EXPECT_EQ(song::tracks.size(), 4u) << "twice makes them once";
  d->frozen = true;
  // Emptied first, so the text checked below can only come from the refused call.
  base::noticeText.clear();
  audio::multiSet(*d, false);
  EXPECT_EQ(base::noticeText, "unfreeze the channel first");
  EXPECT_EQ(song::tracks.size(), 4u);
  d->frozen = false;
  audio::multiSet(*d, false);
  EXPECT_EQ(song::tracks.size(), 2u);
  // Names already taken get the usual suffix.
  add("drums kick", "tf-1");
  audio::multiSet(*d, true);
  EXPECT_EQ(song::tracks[1]->name, "drums kick 2");
}

TEST_F(MixTest, OutSyncMasks) {
  auto d = add("drums", "tv-2");
  audio::multiSet(*d, true);
  audio::outSync();
  ASSERT_FALSE(seps().empty());
  // One bit for each voice that has a channel of its own: kick is bit 0 and snare bit 1, together
  // 3. With the kick's channel deleted only bit 1 is left, which is 2.
  EXPECT_EQ(seps().back(), 3u);
  size_t n = seps().size();
  audio::outSync();
  EXPECT_EQ(seps().size(), n) << "an unchanged mask is not sent again";
  deleteChannel(1);  // kick by hand: its voice returns to the main output
  audio::outSync();
  EXPECT_EQ(seps().back(), 2u);
  // A voice past the mask's 32 bits connects but sets no bit; bad voices connect nothing.
  voices() = 41;
  auto big = add("big", "tv-2");
  // Edges are counted on the node of voice 0. A connection of voice 40 shows up there as well, so
  // one counter serves all three cases.
  wa::NodeP v0 = big->inst->multi->node(0);
  struct Case {
    double voice;
    bool connected;
  };
  for (Case c : std::vector<Case>{{-1, false}, {1e9, false}, {40, true}}) {
    size_t edges = wa::Probe::outEdges(*v0), sent = seps().size();
    auto o = std::make_shared<song::Track>();
    o->name = "o";
    o->dev = "out";
    base::Obj r;
    auto out = base::newObj();
    out->Set("src", double(big->id));
    out->Set("voice", c.voice);
    r.Set("out", out);
    audio::outLoad(*o, r);
    insertTrack(int(song::tracks.size()), o);
    audio::outSync();
    EXPECT_EQ(wa::Probe::outEdges(*v0), edges + (c.connected ? 1 : 0)) << c.voice;
    EXPECT_EQ(seps().size(), sent) << c.voice << ": no bit, so no mask to send";
    deleteChannel(int(song::tracks.size()) - 1);
    audio::outSync();
    EXPECT_EQ(wa::Probe::outEdges(*v0), edges) << c.voice << " after its channel went";
  }
  // A text where a record belongs is ignored, and the channel keeps 0 as its source.
  base::Obj junk;
  junk.Set("out", std::string("nope"));
  auto o = std::make_shared<song::Track>();
  audio::outLoad(*o, junk);
  EXPECT_EQ(o->outSrc, 0);
}

TEST_F(MixTest, RenderedVoicesOnTheirChannels) {
  auto d = add("drums", "tv-2");
  audio::multiSet(*d, true);
  audio::outSync();
  // Listens behind the channel's gain, so mute and solo show in what is read.
  auto level = [&](const song::TrackP& t) {
    auto a = song::ac->CreateAnalyser();
    a->SetFftSize(256);
    t->gain->Connect(a);
    return a;
  };
  auto am = level(song::tracks[0]), ak = level(song::tracks[1]), as = level(song::tracks[2]);
  int64_t at = 0;
  // Renders the next n frames on from where the last step ended. The buffer reaches from frame 0
  // to the new end because the range is given in absolute frames.
  auto step = [&](int64_t n) {
    auto b = wa::CreateBuffer(2, int(at + n), 48000);
    song::ac->RenderRange(*b, at, at + n);
    at += n;
  };
  auto read = [](const wa::AnalyserP& a) {
    std::vector<float> v(256);
    a->GetFloatTimeDomainData(v);
    // The window holds the latest 256 samples, so the last one is the level at the end of the
    // step, after the gains have had 9600 frames (0.2 s) to settle.
    return double(v[255]);
  };
  step(9600);
  EXPECT_NEAR(read(am), 0, 1e-6) << "both voices left the main output";
  EXPECT_NEAR(read(ak), 0.25, 1e-6);
  EXPECT_NEAR(read(as), 0.5, 1e-6);
  d->mute = true;
  // Setting the flags alone does not move the gains; this call applies them.
  song::updateGains();
  step(9600);
  EXPECT_NEAR(read(ak), 0, 1e-4);
  EXPECT_NEAR(read(as), 0, 1e-4);
  d->mute = false;
  d->solo = true;
  song::updateGains();
  step(9600);
  EXPECT_NEAR(read(ak), 0.25, 1e-4) << "soloing the source keeps its voices";
  EXPECT_NEAR(read(as), 0.5, 1e-4);
}

}  // namespace

namespace {

// Everything the mixer adds to a song goes when the project is cleared: the graph's node count
// and always-run list return to those of the empty song.
TEST_F(LinkTest, NewSongLeavesTheGraphAsItStarted) {
  song::projHooks.clearOthers.clear();
  // The mixer's own clearing is the one hook left, so the counts below depend on it and on
  // clearProject alone.
  song::projHooks.clearOthers.add("mixer", audio::mixClear);
  ui::fixedNow = 1000;
  // Drained before counting, so that work still pending does not end up in the baseline.
  song::ac->Drain();
  size_t nodes0 = song::ac->NodeCount(), autos0 = wa::Probe::autoCount(*song::ac);
  auto k = add("key", "tf-1");
  add("a", "tf-1", {latent(64), duck(saved("key", {}))});
  add("b", "tf-1", {latent(256)});
  auto d = add("drums", "tv-2");
  add("ra", "return", {latent(128)});
  auto rb = add("rb", "return");
  rb->ret = "b";
  for (auto& t : song::tracks) {
    base::Obj s;
    s.Set("sendA", 0.5);
    s.Set("sendB", 0.25);
    t->masterDev->inst->setParams(s);
  }
  ducks().back()->link->watch();
  audio::multiSet(*d, true);
  audio::sendSync();
  audio::pdcSync();
  audio::outSync();
  for (auto& t : song::tracks) audio::mixTapOf(t->masterDev->inst->output);
  render(9600);
  // Proves that the mixer really added nodes; otherwise the equal counts at the end could hold
  // without anything having been cleared.
  EXPECT_GT(song::ac->NodeCount(), nodes0);
  song::clearProject();
  // The test's own pointers would keep these tracks, and the nodes they own, alive past the
  // clearing, so they are dropped before the count. The list of ducks is emptied for the same
  // reason.
  k.reset();
  d.reset();
  rb.reset();
  ducks().clear();
  // The clock is pinned, so timers do not come due by themselves: it is moved on 200 ms and they
  // are run by hand before the graph is drained.
  ui::fixedNow += 200;
  ui::runTimers();
  for (int i = 0; i < 40; i++) song::ac->Drain();
  EXPECT_EQ(song::ac->NodeCount(), nodes0);
  EXPECT_EQ(wa::Probe::autoCount(*song::ac), autos0);
  ui::fixedNow = -1;
  // These hooks are global, so they are emptied to keep this test's setup out of the tests that
  // run after it.
  song::projHooks = {};
}

}  // namespace
