// Audio start, the master bus, a channel's audio and note paths, and the device contract.
#include <cmath>

#include "base/home.h"
#include "base/store.h"
#include "song/fixture.h"
#include "wa/analyser.h"
#include "wa/compressor.h"

using namespace song;
using namespace qvtest;

namespace {

// Checks how audio starts from the stored settings and how a channel's audio and notes run through
// its devices to the master bus. The tests on this fixture build channels from device codes, then
// render frames or trigger notes and compare the sound, the recorded links or the calls the
// devices saw. A device kind has to be registered before a channel that uses it is built, because
// building is what creates the devices. The audio context, the channel list, the transport values
// and the pinned clock are globals, so tests that change the context or the clock themselves put
// them back at the end.
struct WiringTest : SongTest {
  // The effect codes go into fxSpecs before buildTrack runs, since that is where the specs become
  // the devices in fx.
  TrackP built(const std::string& name, const std::string& dev, std::vector<std::string> fx = {}) {
    auto t = addTrack(name, dev);
    for (auto& c : fx) t->fxSpecs.push_back({c, nullptr, nullptr, ""});
    buildTrack(*t);
    return t;
  }
  // The level at the destination after a short render.
  float level() {
    auto s = renderLeft(0, 1024);
    // The last frame is read rather than the first, so whatever settles within 1024 frames does
    // not show in the result.
    return s.back();
  }
};

// A finite positive number is rounded and then held between 8000 and 192000: 44100.4 gives 44100,
// 100 gives 8000 and 1e9 gives 192000. Text, null, zero, negative and NaN give 48000. So does
// infinity, which is not clamped to the upper limit as 1e9 is.
TEST(AudioStart, SampleRateSetting) {
  struct Case {
    base::Value v;
    double rate;
  } cases[] = {
      {44100.0, 44100}, {"system", 48000}, {0.0, 48000}, {-1.0, 48000}, {1e9, 192000},
      {100.0, 8000},    {44100.4, 44100},  {NAN, 48000}, {INFINITY, 48000}, {base::Null{}, 48000},
      {int64_t(96000), 96000},
  };
  for (auto& c : cases) EXPECT_DOUBLE_EQ(sampleRateOf(c.v), c.rate);
}

// Text that does not parse and a value that is not an object both fall back to 48000 instead of
// stopping the start. With a repeated key the first one counts, so the last case gives 22050 and
// not 44100.
TEST(AudioStart, ReadsTheStoredSettings) {
  tempHome();
  struct Case {
    std::string stored;
    double rate;
  } cases[] = {
      {R"({"sampleRate":44100})", 44100},
      {R"({"sampleRate":"system"})", 48000},
      {R"({"sampleRate":1e9})", 192000},
      {R"({"sampleRate":)", 48000},
      {R"([44100])", 48000},
      {R"({"sampleRate":22050,"sampleRate":44100})", 22050},
  };
  for (auto& c : cases) {
    // The setting has to be stored before initAudio, which reads it while making the context. Each
    // pass makes a new context at its own rate, still suspended.
    base::storeSet("settings", c.stored);
    initAudio();
    ASSERT_TRUE(ac);
    EXPECT_DOUBLE_EQ(ac->SampleRate, c.rate) << c.stored;
    EXPECT_EQ(ac->State(), "suspended");
    ASSERT_TRUE(masterGain);
    EXPECT_DOUBLE_EQ(masterGain->Gain.Value(), 0.7);
  }
  base::storeDel("settings");
  initAudio();
  EXPECT_DOUBLE_EQ(ac->SampleRate, 48000);
  // The context is a global, so it is let go here rather than left for the next test.
  ac.reset();
}

TEST(AudioStart, TheMasterBusCompressesIntoTheAnalyser) {
  startAudio(wa::NewOffline(2, 48000, 48000));
  auto comp = std::dynamic_pointer_cast<wa::CompressorNode>(busComp);
  ASSERT_TRUE(comp);
  EXPECT_DOUBLE_EQ(comp->Threshold.Value(), -14);
  EXPECT_DOUBLE_EQ(comp->Ratio.Value(), 3);
  auto an = std::dynamic_pointer_cast<wa::AnalyserNode>(busAnalyser);
  ASSERT_TRUE(an);
  EXPECT_EQ(an->FftSize(), 512);
  // A steady 1.0 into the 0.7 master gain comes out through the compressor (its look-ahead holds
  // the first frames back, its curve and make-up gain move the level), and the analyser on the
  // way to the destination sees it.
  auto src = ac->CreateProcessor(std::make_shared<DcProc>(), 0, {2});
  // The source feeds masterGain directly, with no channel involved, so what arrives is shaped by
  // the master bus alone.
  src->Connect(masterGain);
  auto out = qvtest::renderLeft(0, 48000);
  EXPECT_EQ(out[100], 0.0f);
  EXPECT_GT(out.back(), 0.5f);
  // Without the compressor in the path a steady 1.0 would come out as exactly 0.7, so a difference
  // above 0.001 shows that the signal really passes through it.
  EXPECT_GT(std::fabs(out.back() - 0.7f), 1e-3f);
  std::vector<float> seen(512);
  an->GetFloatTimeDomainData(seen);
  // The analyser hands back its latest 512 samples, so the last of them must match the last
  // rendered frame.
  EXPECT_NEAR(seen.back(), out.back(), 1e-6);
  ac.reset();
}

TEST_F(WiringTest, EffectsInOrderNoteDevicesLeftOut) {
  auto t = built("a", "tr-1", {"te-1", "tn-1", "te-1"});
  ASSERT_EQ(t->fx.size(), 3u);
  // Index 1 is the note device, which has no place in the audio path. The expected links therefore
  // run from the input gain through effects 0 and 2 to pdi.
  auto A = t->fx[0]->inst, B = t->fx[2]->inst;
  std::vector<std::pair<wa::NodeP, wa::NodeP>> want = {
      {t->in, A->input}, {A->output, B->input}, {B->output, t->pdc->pdi}};
  EXPECT_EQ(t->links, want);
  // Wiring again must rebuild the same three links and not append to them.
  wire(*t);
  EXPECT_EQ(t->links, want);

  // Only note devices: the input gain goes straight on.
  auto u = built("b", "tr-1", {"tn-1"});
  EXPECT_EQ(u->links, (std::vector<std::pair<wa::NodeP, wa::NodeP>>{{u->in, u->pdc->pdi}}));
}

TEST_F(WiringTest, TheAudioPathReachesTheMasterBus) {
  registerDc();
  auto t = built("a", "td-1", {"te-1", "tn-1", "te-1"});
  EXPECT_NEAR(level(), 0.7, 1e-6);  // 1.0 through unity gains into the master gain of 0.7
  // Two more calls must leave a single path: a second one in parallel would add its signal and
  // lift the level above 0.7.
  wire(*t);
  wire(*t);
  EXPECT_NEAR(level(), 0.7, 1e-6);

  // A frozen channel gets no links at all, so its devices fall silent. The flag takes effect
  // through wire, which is why each change of it is followed by a call.
  t->frozen = true;
  wire(*t);
  EXPECT_TRUE(t->links.empty());
  EXPECT_NEAR(level(), 0, 1e-9);
  t->frozen = false;
  wire(*t);
  EXPECT_NEAR(level(), 0.7, 1e-6);

  t->mute = true;
  updateGains();
  // A full 48000 frames are rendered and the last one is read, so a gain that glides down to zero
  // has time to get there.
  auto s = renderLeft(0, 48000);
  EXPECT_NEAR(s.back(), 0, 1e-6);
}

// The "out" channel takes its sound from a and follows it in all four states: silent when b alone
// is soloed, back when a is soloed too, silent again when a is muted. Mute wins over solo on the
// same channel, and the return stays audible throughout.
TEST_F(WiringTest, MuteAndSolo) {
  auto a = built("a", "tr-1"), b = built("b", "tr-1"), r = built("r", "return"), o = built("o", "out");
  o->outSrc = a->id;
  auto sounds = [&] { return std::vector<bool>{audible(*a), audible(*b), audible(*r), audible(*o)}; };
  EXPECT_EQ(sounds(), (std::vector<bool>{true, true, true, true}));
  EXPECT_EQ(r->ret, "a");
  b->solo = true;
  EXPECT_EQ(sounds(), (std::vector<bool>{false, true, true, false}));
  a->solo = true;
  EXPECT_EQ(sounds(), (std::vector<bool>{true, true, true, true}));
  a->mute = true;
  EXPECT_EQ(sounds(), (std::vector<bool>{false, true, true, false}));
}

TEST_F(WiringTest, NotesTravelThroughNoteDevicesInOrder) {
  auto t = built("a", "tr-1", {"tn-1", "te-1", "tn-1", "tn-1"});
  ASSERT_TRUE(t->head);
  // The note enters at the head of the chain. Each "tn-1" raises it by one and the audio effect
  // between them is passed over, so 60 reaches the instrument as 63.
  t->head->trigger(60, 0.5, 1, 0.25);
  ASSERT_EQ(hits().size(), 1u);
  EXPECT_EQ(hits()[0].p, 63);  // three note devices, a semitone each

  // With no instrument at the end there is nothing for the note device to lead to, so no head is
  // made.
  auto u = built("b", "", {"tn-1"});
  EXPECT_FALSE(u->head);
  EXPECT_FALSE(u->inst);
}

TEST_F(WiringTest, ListenersHearNotesBeforeTheInstrument) {
  std::vector<std::string> calls;
  // The code is captured by copy because the loop's string is gone by the time the listener runs,
  // while calls outlives the channel's use of it.
  for (std::string code : {"tl-1", "tl-2"})
    devices::registerKind(devices::DevDef{code, "effect", "ear", 900, 300, false, [&calls, code](devices::Host& h) {
                                            auto i = std::make_shared<devices::Inst>();
                                            auto g = h.ac->CreateGain();
                                            i->input = i->output = g;
                                            i->listen = [&calls, code](double p, double, double t, bool on) {
                                              calls.push_back(code + (on ? " on " : " off ") + numText(p) + "@" +
                                                              numText(t));
                                            };
                                            return i;
                                          }});
  devices::registerKind(devices::DevDef{"tr-2", "instrument", "instrument", 900, 600, false, [&calls](devices::Host&) {
                                          auto i = std::make_shared<devices::Inst>();
                                          i->trigger = [&calls](double, double, double, double) { calls.push_back("inst"); };
                                          i->noteOn = [&calls](double, double) { calls.push_back("inst on"); };
                                          return i;
                                        }});
  auto t = built("a", "tr-2", {"tl-1", "tn-1", "tl-2"});
  // The note starts at 2 and lasts 0.5, so each listener gets an on at 2 and an off at 2.5, both
  // before the instrument is triggered.
  t->head->trigger(60, 1, 2, 0.5);
  // The note device is before the listen tap: listeners hear its transposed note.
  EXPECT_EQ(calls, (std::vector<std::string>{"tl-1 on 61@2", "tl-1 off 61@2.5", "tl-2 on 61@2", "tl-2 off 61@2.5",
                                             "inst"}));
  calls.clear();
  // The tap is built here without the note device in front, so 64 arrives untransposed. A live
  // noteOn carries no start time, and listeners get -1 in its place.
  auto tap = listenTap(t->fx, t->inst);
  tap->noteOn(64, 1);
  EXPECT_EQ(calls, (std::vector<std::string>{"tl-1 on 64@-1", "tl-2 on 64@-1", "inst on"}));
  // No instrument gives no tap, and with no effects to listen the instrument itself is returned,
  // unwrapped.
  EXPECT_EQ(listenTap(t->fx, nullptr), nullptr);
  EXPECT_EQ(listenTap({}, t->inst), t->inst);
}

// A name counts as default when it is "channel" alone or "channel" with a space and a number.
// "channel 3" becomes "tester 2" because the first case's channel is still in the song and already
// holds "tester". Near misses such as "channel " and "channels" are kept.
TEST_F(WiringTest, SetSourceRenamesDefaultNames) {
  nicknames["tr-1"] = "tester";
  struct Case {
    std::string name, want;
  } cases[] = {{"channel", "tester"}, {"channel 3", "tester 2"}, {"bass", "bass"}, {"channel x", "channel x"},
               {"channel ", "channel "}, {"channels", "channels"}};
  for (auto& c : cases) {
    auto t = addTrack(c.name);
    buildTrack(*t);
    setSource(*t, "tr-1");
    EXPECT_EQ(t->name, c.want) << c.name;
    EXPECT_TRUE(t->inst);
    EXPECT_TRUE(t->head);
    EXPECT_EQ(t->dev, "tr-1");
  }
  nicknames.erase("tr-1");
  auto t = built("x", "tr-1");
  setSource(*t, "zz-9");  // an unregistered kind leaves the channel without instrument
  EXPECT_FALSE(t->inst);
  EXPECT_FALSE(t->head);
}

TEST_F(WiringTest, HostMembersReadTheChannelLive) {
  devices::DeviceP dev;
  auto a = built("a", "tr-1");
  auto b = built("b", "tr-1");
  // Holding the device keeps its host, and so the reference h, valid after the channel itself is
  // released at the end of the test.
  dev = a->instDev;
  auto& h = dev->host;
  EXPECT_EQ(h.ac, ac);
  EXPECT_EQ(h.out, a->in);
  a->name = "renamed";
  // The name is the one the device was made with, unlike the tempo below, which is read anew at
  // each call.
  EXPECT_EQ(h.name, "a");
  EXPECT_EQ(h.bpm(), 140);
  bpm = 97;
  EXPECT_EQ(h.bpm(), 97);
  EXPECT_EQ(h.sig().num, 4);
  EXPECT_TRUE(h.pitched());
  EXPECT_EQ(h.exprTo(), a->inst);
  EXPECT_EQ(h.edo(), 12);
  EXPECT_EQ(h.press(), 0);

  EXPECT_FALSE(h.playing());
  isPlaying = true;
  EXPECT_FALSE(h.playing());  // nothing at the step now sounding
  // Entry 0 belongs to channel 0, the owner of this host. Both the running transport and a source
  // at the heard step are needed before playing() is true.
  heardSrc[0] = srcInfo{0, 0};
  EXPECT_TRUE(h.playing());
  // The steps from the one heard through those scheduled ahead, where the channel plays.
  heardAny = true;
  heardTime = 1;
  heardSrc[0] = srcInfo{0, 0.5};
  visQueue.push_back({1.125, 0, 1, 0, SrcList{srcInfo{0, 0.75}, std::nullopt}, 1});
  visQueue.push_back({1.25, 0, 2, 0, SrcList{std::nullopt, srcInfo{0, 0}}, 2});
  {
    const auto st = h.steps();
    ASSERT_EQ(st.size(), 3u);
    // The first row is the heard step, the others come from the queue. In the last one channel 0
    // has no source, so it is off with beat 0, even though channel 1 plays there.
    const double want[3][3] = {{1, 1, 0.5}, {1.125, 1, 0.75}, {1.25, 0, 0}};
    for (size_t k = 0; k < 3; k++) {
      EXPECT_EQ(st[k].at, want[k][0]) << k;
      EXPECT_EQ(st[k].on, want[k][1] != 0) << k;
      EXPECT_EQ(st[k].beat, want[k][2]) << k;
    }
  }
  visQueue.clear();
  heardAny = false;
  isPlaying = false;
  EXPECT_TRUE(h.steps().empty()) << "the transport stands";

  auto list = h.sidechain.list();
  // The list leaves out the channel that asks, so of a and b just b remains.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].ref.lock(), b);
  EXPECT_EQ(list[0].name, "b");
  EXPECT_TRUE(h.sidechain.alive(*b));
  Track gone;
  EXPECT_FALSE(h.sidechain.alive(gone));

  EXPECT_EQ(h.sends(), (std::array<bool, 2>{false, false}));
  auto rb = built("rb", "return");
  // The first return built takes "a", so it is moved to "b" by hand to light the second flag
  // alone. That frees "a" for the next return.
  rb->ret = "b";
  EXPECT_EQ(h.sends(), (std::array<bool, 2>{false, true}));
  auto ra = built("ra", "return");
  EXPECT_EQ(ra->ret, "a");
  // A return channel's own devices see no sends.
  EXPECT_EQ(mkDev(*ra, "te-1", nullptr, nullptr)->host.sends(), (std::array<bool, 2>{false, false}));

  EXPECT_FALSE(h.multiOn());
  auto o = built("o", "out");
  o->outSrc = a->id;
  EXPECT_TRUE(h.multiOn());

  std::vector<std::string> shown;
  int picked = -1;
  hooks.openMenu = [&](const std::vector<std::string>& l, double, double, std::function<void(int)> pick) {
    shown = l;
    pick(1);
  };
  h.menu({"x", "y"}, 10, 20, [&](int i) { picked = i; });
  EXPECT_EQ(shown, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(picked, 1);

  // Once the channel is gone, the members answer as for no channel.
  tracks.erase(tracks.begin());
  places.erase(places.begin());
  EXPECT_FALSE(h.sidechain.alive(*a));
  a.reset();
  EXPECT_FALSE(h.pitched());
  EXPECT_EQ(h.beat(), 0);
  EXPECT_FALSE(h.clip());
}

TEST_F(WiringTest, AddClipTakesTheFirstEmptySlot) {
  auto t = built("a", "tr-1");
  auto h = t->instDev->host;
  selTrack = 0;
  // Notes are sorted by time, and at equal times the higher pitch goes first. Times 1 and
  // 1.0000005 count as equal, so 67 comes before 60, and the whole order is 64, 62, 67, 60.
  auto k = clipOfLen(4, {note(1, 1, 60), note(0.5, 1, 62), note(1.0000005, 1, 67), note(0.5, 1, 64)});
  // With slot 0 taken the clip lands in slot 1, and the selected slot moves there with it.
  t->slots[0] = clipOfLen(2);
  EXPECT_TRUE(h.addClip(k));
  EXPECT_EQ(t->slots[1], k);
  EXPECT_EQ(selSlot, 1);
  std::vector<double> order;
  for (auto& n : k->notes) order.push_back(n.n);
  EXPECT_EQ(order, (std::vector<double>{64, 62, 67, 60}));

  // A frozen channel refuses a clip even with empty slots, and a full one refuses instead of
  // replacing a clip.
  t->frozen = true;
  EXPECT_FALSE(h.addClip(clipOfLen(1)));
  t->frozen = false;
  for (auto& s : t->slots) s = clipOfLen(1);
  EXPECT_FALSE(h.addClip(clipOfLen(1)));
  EXPECT_FALSE(h.addClip(nullptr));
}

TEST_F(WiringTest, BuildingAChannel) {
  auto t = addTrack("a", "zz-9");  // an instrument nobody registered
  // These are leftovers of a previous state that building must clear: mute and solo go off and
  // queued returns to -1.
  t->mute = t->solo = true;
  t->queued = 3;
  t->fxSpecs = {{"te-1", nullptr, nullptr, "first"}, {"qq-1", nullptr, nullptr, ""}, {"tn-1", nullptr, nullptr, ""}};
  buildTrack(*t);
  EXPECT_FALSE(t->mute);
  EXPECT_FALSE(t->solo);
  EXPECT_EQ(t->queued, -1);
  EXPECT_EQ(t->slots.size(), 16u);
  EXPECT_EQ(t->id, 1);
  EXPECT_FALSE(t->inst);
  // The unknown instrument and effect stay, in their places, as stand-ins that keep their codes.
  ASSERT_EQ(t->fx.size(), 3u);
  EXPECT_EQ(t->fx[0]->name, "first");
  EXPECT_EQ(t->fx[1]->code, "qq-1");
  EXPECT_TRUE(isStandIn(*t->fx[1]));
  EXPECT_EQ(t->fx[2]->code, "tn-1");
  ASSERT_TRUE(t->instDev);
  EXPECT_EQ(t->instDev->code, "zz-9");
  EXPECT_TRUE(isStandIn(*t->instDev));
  EXPECT_EQ(devsOf(*t).size(), 1 + t->fx.size() + (t->masterDev ? 1 : 0));

  // Saved parameters reach the instrument after it is made.
  base::ObjP seen;
  devices::registerKind(devices::DevDef{"tp-1", "instrument", "instrument", 900, 600, false, [&seen](devices::Host&) {
                                          auto i = std::make_shared<devices::Inst>();
                                          // The object is copied because the parameter is a
                                          // reference that need not outlast the call.
                                          i->setParams = [&seen](const base::Obj& o) { seen = std::make_shared<base::Obj>(o); };
                                          return i;
                                        }});
  auto u = addTrack("b", "tp-1");
  u->instParams = base::newObj();
  u->instParams->Set("cut", 0.25);
  buildTrack(*u);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->Num("cut").first, 0.25);
  EXPECT_EQ(u->id, 2);
  EXPECT_EQ(devsOf(*u).front(), u->instDev);
}

// Counts how often the audio graph runs it. The counter belongs to the test and must outlive the
// processor, which holds a bare pointer to it.
struct CountProc : wa::Proc {
  int* n;
  explicit CountProc(int* c) : n(c) {}
  void Process(std::span<const wa::Port>, std::span<const wa::Port>, double) override { ++*n; }
};

TEST_F(WiringTest, DisposingADeviceStopsItsTimersAndNodes) {
  int fired = 0, runs = 0, disposed = 0;
  wa::NodeP made;
  devices::registerKind(devices::DevDef{"tt-1", "effect", "timed", 900, 300, false, [&](devices::Host& h) {
                                          auto i = std::make_shared<devices::Inst>();
                                          // Handing the timer to the host is what lets disposeDev
                                          // stop it, as the device has no other record of it.
                                          h.timers.push_back(ui::setInterval([&] { fired++; }, 10));
                                          // A tap: no output, so it runs every quantum on its own.
                                          made = h.ac->CreateProcessor(std::make_shared<CountProc>(&runs), 1, {});
                                          i->dispose = [&] { disposed++; };
                                          return i;
                                        }});
  auto t = built("a", "tr-1");
  // The clock is pinned before the device is made, so its 10 ms interval counts from 0.
  ui::fixedNow = 0;
  auto d = mkDev(*t, "tt-1", nullptr, nullptr);
  ASSERT_TRUE(d);
  // Nodes created while a device is being made are marked with it as owner, which ties them to its
  // disposal.
  EXPECT_EQ(made->Owner(), d.get());
  auto after = ac->CreateGain();
  EXPECT_EQ(after->Owner(), nullptr);  // the scope ended with the device
  ui::fixedNow = 25;
  ui::runTimers();
  // At 25 ms the interval has been due twice, yet it fires once: missed rounds are not made up.
  EXPECT_EQ(fired, 1);
  renderLeft(0, 1024);
  // 1024 frames in blocks of 128 make 8 runs.
  EXPECT_EQ(runs, 8);
  disposeDev(d);
  EXPECT_EQ(disposed, 1);
  ui::fixedNow = 100;
  ui::runTimers();
  EXPECT_EQ(fired, 1);
  renderLeft(1024, 1024);
  EXPECT_EQ(runs, 8);
  disposeDev(nullptr);
  // The pinned time of 100 must not carry over into later tests.
  ui::fixedNow = -1;
}

TEST_F(WiringTest, AFailingKindIsNotMade) {
  devices::registerKind(devices::DevDef{"tx-1", "effect", "broken", 900, 300, false, [](devices::Host& h) -> devices::InstP {
                                          h.ac->CreateGain();
                                          throw std::runtime_error("no");
                                        }});
  auto t = built("a", "tr-1");
  EXPECT_FALSE(mkDev(*t, "tx-1", nullptr, nullptr));
  // The kind throws after it has already made a node. The owner scope must end on that way out
  // too, or later nodes would be credited to a device that was never made.
  EXPECT_EQ(ac->CreateGain()->Owner(), nullptr);
  EXPECT_FALSE(mkDev(*t, "nope", nullptr, nullptr));
  // Called directly, mkDev returns nothing for a kind that throws, while building a channel fills
  // the place so that the effects after it keep their positions.
  t->fxSpecs = {{"tx-1", nullptr, nullptr, ""}, {"te-1", nullptr, nullptr, ""}};
  buildTrack(*t);
  // The channel keeps the failing one as a stand-in in its place.
  ASSERT_EQ(t->fx.size(), 2u);
  EXPECT_TRUE(isStandIn(*t->fx[0]));
  EXPECT_EQ(t->fx[0]->code, "tx-1");
  EXPECT_FALSE(isStandIn(*t->fx[1]));
}

TEST_F(WiringTest, FramesHoldThePanelAndMarkTheDeviceHeld) {
  devices::registerKind(devices::DevDef{"tu-1", "effect", "panel", 900, 300, false, [](devices::Host&) {
                                          auto i = std::make_shared<devices::Inst>();
                                          i->el = ui::newEl("panel");
                                          auto old = ui::newEl("old");
                                          // The panel already sits in another element, so making
                                          // the frame has to move it: its parent must end up being
                                          // the frame.
                                          old->Add(i->el);
                                          return i;
                                        }});
  auto t = built("a", "tr-1");
  auto d = mkDev(*t, "tu-1", nullptr, nullptr);
  ASSERT_TRUE(d && d->fr);
  EXPECT_EQ(d->fr->Class, "frame");
  EXPECT_TRUE(d->fr->Clip);
  ASSERT_EQ(d->fr->Kids.size(), 1u);
  EXPECT_EQ(d->fr->Kids[0], d->inst->el);
  EXPECT_EQ(d->inst->el->Parent, d->fr.get());
  // The cast needs the exact type stored, a plain pointer to Device, and throws on any other,
  // including a shared pointer.
  EXPECT_EQ(std::any_cast<devices::Device*>(d->fr->Data), d.get());
  ui::Ev e;
  e.Name = "pointerdown";
  // The capture listeners are called by hand in place of a real press. They mark the device as
  // held, and it stays so until unholdAll.
  for (auto& l : *d->fr->Cap.find("pointerdown")) l(e);
  EXPECT_TRUE(d->held);
  devices::unholdAll();
  EXPECT_FALSE(d->held);
}

}  // namespace
