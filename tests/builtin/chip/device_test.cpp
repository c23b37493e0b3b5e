// The device "xn-2" on an offline context: its saved state against Python's JSON, the reading
// rules and their repairs, settle's messages, the tile texts and gestures, the note input and
// randomize.
#include <map>

#include "base/random.h"
#include "base/settings.h"
#include "ui/timers.h"
#include "builtin/chip/device.h"
#include "devices/devices.h"
#include "devices/patches.h"
#include "rig.h"
#include "ui/ui.h"
#include "wa/context.h"

using namespace chiptest;
using qvtest::runModel;

namespace {

// Builds a device on a one-second stereo offline context (48000 frames at 48000 Hz) and records
// the messages it sends. The lambdas hold this, so a Rig must stay where it was built: a copy or a
// move would leave them pointing at the old object.
struct Rig {
  wa::ContextP ac = wa::NewOffline(2, 48000, 48000);
  devices::Host h;
  devices::InstP in;
  xnDevP d;
  std::vector<xnTapMsg> sent;
  bool playing = false;
  explicit Rig(base::ObjP preset = nullptr) {
    tables();
    h.ac = ac;
    h.out = ac->Destination();
    h.preset = preset;
    h.scale = [] { return 2.0; };
    // Reads the field at call time, so a test can switch playing on and off after the device
    // exists.
    h.playing = [this] { return playing; };
    h.edited = [] {};
    ac->Begin(&h);
    in = xn2Create(h);
    ac->End();
    d = xnDevOf(*in);
    // The tap goes in after creation, so whatever the device sends while it is being built is not
    // in sent. Tests that count patch messages settle and clear first, so that work left over from
    // creation is not counted either.
    d->tap = [this](const xnTapMsg& m) { sent.push_back(m); };
  }
  std::string params() const { return base::toJSON(base::Value(in->getParams())); }
  int count(const std::string& t) const {
    int n = 0;
    for (auto& m : sent) n += m.t == t;
    return n;
  }
};

// EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile in a
// function that returns one.
base::ObjP obj(const std::string& text) {
  auto [v, ok] = base::parseJSON(text);
  EXPECT_TRUE(ok) << text;
  return v.objP();
}

std::string stateOf(const base::Obj& o) { return o.Str("state").first; }

TEST(ChipState, DefaultMatchesPythonsJson) {
  QV_NEED_MODELS();
  Rig r;
  std::string st = stateOf(*r.in->defaults());
  EXPECT_TRUE(runModel("state.py", {"'" + st + "'", "'" + r.params() + "'"}));
  // A written state reads back to the very same text.
  xnPatch p = randomPatch();
  // Write, read and write again: comparing the two texts covers every field the text holds without
  // naming them here.
  std::string t = xnStateText(p);
  xnPatch q;
  ASSERT_EQ(xnReadState(t, q), "");
  EXPECT_EQ(xnStateText(q), t);
}

// The live patch starts at Rate 50 while a state without Rate loads 60, so the rate tells what
// happened: 50 afterwards means the state was refused and the patch left alone, 60 means it was
// read and the gap filled. The state is itself JSON inside a string; "tone" and "out" beside it
// are separate numbers, and "out" applies even when the state is refused.
TEST(ChipState, ReadingRules) {
  struct {
    const char* name;
    std::string saved;
    std::function<void(const xnPatch&)> check;
    // True by default, because a refused state still sends its one patch message. The empty object
    // is the one case that sends none.
    bool sends = true;
  } cases[] = {
      {"tone alone", R"({"tone":0.2})", [](const xnPatch& p) { EXPECT_EQ(p.Tone, 0.2); EXPECT_EQ(p.Rate, 50); }},
      {"a state without Rate loads 60 over a live 50", R"({"state":"{\"Chip\":\"gb\"}"})",
       [](const xnPatch& p) { EXPECT_EQ(p.Rate, 60); EXPECT_EQ(p.Chip.sv(), "gb"); }},
      {"Rate 500 loads 240", R"({"state":"{\"Rate\":500}"})", [](const xnPatch& p) { EXPECT_EQ(p.Rate, 240); }},
      {"Rate 5 loads 12", R"({"state":"{\"Rate\":5}"})", [](const xnPatch& p) { EXPECT_EQ(p.Rate, 12); }},
      {"Len 0, Loop -3 load 1, 0", R"({"state":"{\"T\":{\"Vol\":{\"Len\":0,\"Loop\":-3}}}"})",
       [](const xnPatch& p) { EXPECT_EQ(p.T.Vol.Len, 1); EXPECT_EQ(p.T.Vol.Loop, 0); }},
      {"Len 40, Loop 39 load 32, 31", R"({"state":"{\"T\":{\"Vol\":{\"Len\":40,\"Loop\":39}}}"})",
       [](const xnPatch& p) { EXPECT_EQ(p.T.Vol.Len, 32); EXPECT_EQ(p.T.Vol.Loop, 31); }},
      {"an unknown chip is ignored whole", R"({"state":"{\"Chip\":\"c128\",\"Rate\":100}"})",
       [](const xnPatch& p) { EXPECT_EQ(p.Chip.sv(), "nes"); EXPECT_EQ(p.Rate, 50); }},
      {"not json", R"({"state":"{Chip"})", [](const xnPatch& p) { EXPECT_EQ(p.Rate, 50); }},
      {"a fraction where an integer belongs", R"({"state":"{\"Kind\":1.5,\"Rate\":100}"})",
       [](const xnPatch& p) { EXPECT_EQ(p.Rate, 50); }},
      {"an integer past 2^31 refuses the state", R"({"state":"{\"Kind\":1e300}"})",
       [](const xnPatch& p) { EXPECT_EQ(p.Kind, 0); EXPECT_EQ(p.Rate, 50); }},
      {"integers past 2^53", R"({"state":"{\"Voices\":9007199254740993}"})",
       [](const xnPatch& p) { EXPECT_EQ(p.Voices, 2); }},
      {"text where a number belongs", R"({"state":"{\"Rate\":\"fast\"}"})", [](const xnPatch& p) { EXPECT_EQ(p.Rate, 50); }},
      {"a state that is not text", R"({"state":5,"out":0.25})",
       [](const xnPatch& p) { EXPECT_EQ(p.Rate, 50); EXPECT_EQ(p.Out, 0.25); }},
      {"cells clamp to their lane, fewer than 32 fill with the last",
       R"({"state":"{\"T\":{\"Arp\":{\"D\":[1000000000,-3],\"Len\":2},\"Pit\":{\"D\":[-1000000000]}},\"Wave\":[3,99]}"})",
       [](const xnPatch& p) {
         // 1000000000 is cut to the Arp lane's top of 12, and -3 fits as it is. Two cells were
         // given, so cells 2 to 31 repeat the second. The single Pit cell, cut to -8, fills its
         // lane the same way, which is why index 5 can be checked.
         EXPECT_EQ(p.T.Arp.D[0], 12);
         EXPECT_EQ(p.T.Arp.D[1], -3);
         EXPECT_EQ(p.T.Arp.D[31], -3);
         EXPECT_EQ(p.T.Pit.D[5], -8);
         EXPECT_EQ(p.Wave[0], 3);
         EXPECT_EQ(p.Wave[1], 15);
         EXPECT_EQ(p.Wave[31], 15);
       }},
      {"more than 32 cells are cut", "{\"state\":\"{\\\"Wave\\\":[" + [] {
         // The cells count 0 to 15 over and over, so cell 31, the last one kept, holds 31 % 16 =
         // 15. The other 9968 are dropped.
         std::string s;
         for (int i = 0; i < 10000; i++) s += (i ? "," : "") + std::to_string(i % 16);
         return s;
       }() + "]}\"}",
       [](const xnPatch& p) { EXPECT_EQ(p.Wave[31], 15); }},
      {"Kind -5 and 99 are kept for the readers to clamp", R"({"state":"{\"Kind\":99,\"Voices\":0}"})",
       [](const xnPatch& p) { EXPECT_EQ(p.Kind, 99); EXPECT_EQ(p.Voices, 0); }},
      {"an empty object sends nothing", "{}", [](const xnPatch& p) { EXPECT_EQ(p.Rate, 50); }, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    // The field is written directly, then settled and cleared, so the count below sees the message
    // of setParams alone. There is no settle after setParams: loading sends its patch by itself
    // and does not wait for a paint.
    r.d->p.Rate = 50;
    r.d->settle();
    r.sent.clear();
    r.in->setParams(*obj(c.saved));
    c.check(r.d->p);
    EXPECT_EQ(r.count("p"), c.sends ? 1 : 0);
  }
  // A 5 MB text is refused whole.
  Rig r;
  // Leading spaces are valid JSON, so the 5242880 of them hide a plain empty state. If it were
  // read, the missing Rate would load 60; staying at 50 shows that the length alone refuses it.
  r.d->p.Rate = 50;
  auto o = base::newObj();
  o->Set("state", std::string(5 << 20, ' ') + "{}");
  r.in->setParams(*o);
  EXPECT_EQ(r.d->p.Rate, 50);
}

// A held key is written as 0 inside the state text, while its real value travels as a number
// beside it and the live patch is not touched. On loading, the state's 0 for a held key must not
// reach the patch.
TEST(ChipState, HoldZeroesHeldKeysInsideTheStateOnly) {
  Rig r;
  r.d->p.Tone = 0.7;
  auto o = r.in->hold({"tone"});
  ASSERT_EQ(o->kv.size(), 4u);
  EXPECT_EQ(o->kv[0].K, "state");
  EXPECT_EQ(o->kv[1].K, "hold");
  // The comma after the 0 matters: it makes the search match exactly zero, where "\"Tone\":0"
  // alone would also be found in "\"Tone\":0.7".
  EXPECT_NE(stateOf(*o).find("\"Tone\":0,"), std::string::npos);
  EXPECT_EQ(o->Num("tone").first, 0.7);
  EXPECT_EQ(r.d->p.Tone, 0.7);
  // Loading it keeps the live value of the held key.
  r.d->p.Tone = 0.3;
  r.in->setParams(*o);
  EXPECT_EQ(r.d->p.Tone, 0.7) << "the object's own tone number still applies";
}

// Edits change the patch and mark it dirty; settle turns whatever has gathered since the last one
// into at most one "p" message. That message carries a prepared processor when the chip differs
// from the one the processor has, and just the patch otherwise.
TEST(ChipState, SettleSendsOneCopyAPaint) {
  Rig r;
  ASSERT_GE(r.sent.size(), 0u);
  r.d->settle();
  r.sent.clear();
  r.d->settle();
  EXPECT_EQ(r.count("p"), 0) << "a paint without edits sends nothing";
  // Two edits before one settle: the first value, 0.1, is never sent, and the single message
  // carries 0.2.
  r.d->p.Tone = 0.1, r.d->markDirty();
  r.d->p.Tone = 0.2, r.d->markDirty();
  r.d->settle();
  ASSERT_EQ(r.count("p"), 1);
  EXPECT_FALSE(r.sent[0].prepared);
  EXPECT_EQ(r.sent[0].p->Tone, 0.2);
  r.sent.clear();
  r.d->setChip("gb");
  r.d->settle();
  ASSERT_EQ(r.count("p"), 1);
  EXPECT_TRUE(r.sent[0].prepared) << "a chip change rides with a prepared processor";
  r.sent.clear();
  // The processor already runs "gb" from the step before. What counts is the chip at settle time
  // against the one last delivered, not how often it changed in between, so no new processor is
  // built.
  r.d->setChip("nes");
  r.d->setChip("gb");
  r.d->settle();
  ASSERT_EQ(r.count("p"), 1);
  EXPECT_FALSE(r.sent[0].prepared) << "chip and back: the processor already has it";
  // The processor met a chip it lacks: the device prepares one.
  r.sent.clear();
  // Sets the flag by hand to stand for a processor that was given a chip it could not make. settle
  // has to look at it even though no edit marked the patch dirty, or the device would stay without
  // its chip.
  r.d->proc->lacking = true;
  r.d->settle();
  ASSERT_EQ(r.count("p"), 1);
  EXPECT_TRUE(r.sent[0].prepared);
}

TEST(ChipDevice, TileTexts) {
  // Tile positions run from 0 to 1. For the tick tile the scale is logarithmic from 12 to 240 Hz,
  // so a rate sits at log(hz / 12) / log(20), 20 being 240 / 12. Rates close to 50 and 60 snap to
  // them: 49 lands on 50 and 58 on 60, while 63 is far enough away to stay.
  struct {
    const char* chip;
    int tile;
    std::function<void(xnDev&)> set;
    const char* text;
  } cases[] = {
      {"nes", 0, [](xnDev& d) { d.p.Rate = 60; }, "tick 60 hz ntsc"},
      {"nes", 0, [](xnDev& d) { d.tiles[0].set(std::log(49.0 / 12) / std::log(20.0)); }, "tick 50 hz pal"},
      {"nes", 0, [](xnDev& d) { d.tiles[0].set(std::log(58.0 / 12) / std::log(20.0)); }, "tick 60 hz ntsc"},
      {"nes", 0, [](xnDev& d) { d.tiles[0].set(std::log(63.0 / 12) / std::log(20.0)); }, "tick 63 hz"},
      {"nes", 0, [](xnDev& d) { d.tiles[0].set(0); }, "tick 12 hz"},
      {"nes", 0, [](xnDev& d) { d.tiles[0].set(1); }, "tick 240 hz"},
      {"nes", 1, [](xnDev& d) { d.p.Tone = 0.5; }, "sweep off"},
      {"nes", 1, [](xnDev& d) { d.p.Tone = 1; }, "sweep up 7"},
      {"nes", 1, [](xnDev& d) { d.p.Tone = 0; }, "sweep dn 7"},
      {"gb", 1, [](xnDev& d) { d.p.Tone = 0.5; }, "pan r"},
      {"6581", 1, [](xnDev& d) { d.p.Tone = 0.45; }, "cutoff 3.6k"},
      {"6581", 1, [](xnDev& d) { d.p.Tone = 0.99; }, "filter off"},
      {"sms", 1, [](xnDev& d) { d.p.Tone = 0.2; }, "lfsr sega 16"},
      {"sms", 1, [](xnDev& d) { d.p.Tone = 1; }, "lfsr ti 15"},
      {"tia", 1, [](xnDev& d) { d.p.Tone = 1; }, "mix tia"},
      {"tia", 1, [](xnDev& d) { d.p.Tone = 0.2; }, "mix linear"},
      {"pce", 1, [](xnDev& d) { d.p.Tone = 0.5; }, "pan ff"},
      {"pce", 1, [](xnDev& d) { d.p.Tone = 0; }, "pan f0"},
      {"gen", 1, [](xnDev& d) { d.p.Tone = 3 / 7.0; }, "lfo pms 3"},
      {"snes", 1, [](xnDev& d) { d.p.Tone = 1; }, "echo 96 ms"},
      {"snes", 1, [](xnDev& d) { d.p.Tone = 0.01; }, "echo off"},
      {"ay", 1, [](xnDev& d) { d.p.Tone = 0.6; }, "noise 19"},
      {"nes", 2, [](xnDev& d) { d.p.Out = 1; }, "out nes"},
      {"nes", 2, [](xnDev& d) { d.p.Out = 0; }, "out raw"},
      {"nes", 2, [](xnDev& d) { d.p.Out = 0.98; }, "out 98%"},
      {"nes", 3, [](xnDev& d) { d.p.Kind = 1; }, "voices 1"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    Rig r;
    // The chip comes first, since the same Tone means something else on each: 0.5 is "sweep off"
    // on "nes" and "pan r" on "gb". settle then runs before the text is read.
    r.d->setChip(c.chip);
    c.set(*r.d);
    r.d->settle();
    EXPECT_EQ(r.d->sh->vals[size_t(c.tile)]->S, c.text);
  }
  {
    SCOPED_TRACE("a one-channel kind: voices at 0, one wheel step moves a whole position");
    Rig r;
    // With one channel there is nothing between the lowest and the highest voice count, so a
    // position worked out over that range would divide by zero. get has to give a plain 0 and step
    // a plain 1.
    r.d->p.Kind = 1;
    r.d->p.Voices = 1;  // as the kind card leaves it
    EXPECT_EQ(r.d->tiles[3].get(), 0);
    EXPECT_EQ(r.d->tiles[3].step(), 1);
  }
}

TEST(ChipDevice, TileGestures) {
  Rig r;
  // A reference to the tile's text object, which is updated in place, so the same name shows the
  // new text after each settle. The blocks below share this rig and run in order: the double click
  // starts from the 98% the wheel left.
  ui::Txt& out = *r.d->sh->vals[2];
  {
    SCOPED_TRACE("the wheel steps by the tile's step");
    ui::Ev e = ui::ui.ev("wheel");
    // One positive step lowers the value by 2%, from the full 100% that reads as "out nes" to 98%.
    e.Step = 1;
    ui::ui.dispatch(e, r.d->sh->vals[2], false);
    r.d->settle();
    EXPECT_EQ(out.S, "out 98%");
  }
  {
    SCOPED_TRACE("a double click gives the default");
    ui::Ev e = ui::ui.ev("dblclick");
    ui::ui.dispatch(e, r.d->sh->vals[2], false);
    r.d->settle();
    EXPECT_EQ(out.S, "out nes");
  }
  {
    SCOPED_TRACE("400 window pixels at scale 2 cover the whole tick range");
    ui::Ev dn = ui::ui.ev("pointerdown");
    dn.X = 100, dn.Y = 100, dn.Button = 0;
    ui::ui.dispatch(dn, r.d->sh->vals[0], false);
    ui::Ev mv = ui::ui.ev("pointermove");
    // The pointer ends at X -300, which is 400 window pixels left of the press. The host's scale
    // of 2 makes that 200 interface pixels, the whole travel, so the rate ends at its lower limit
    // of 12.
    mv.X = 100 - 400, mv.Y = 100;
    ui::ui.dispatch(mv, r.d->sh->vals[0], false);
    r.d->settle();
    EXPECT_EQ(r.d->p.Rate, 12) << r.d->sh->vals[0]->S;
    // ui::ui is shared by all tests, so the drag is closed here and not left open on a tile whose
    // rig is about to go.
    ui::Ev up = ui::ui.ev("pointerup");
    ui::ui.dispatch(up, r.d->sh->vals[0], false);
  }
}

// The device remembers which pitches are held: a second on for a held pitch and an off for one
// that is not held are both swallowed. All cases run on the same rig, so what one leaves held
// would change the next.
TEST(ChipDevice, NoteInput) {
  Rig r;
  r.d->settle();
  r.sent.clear();
  struct {
    const char* name;
    std::function<void(Rig&)> act;
    int ons, offs;
  } cases[] = {
      {"a note on", [](Rig& x) { x.in->noteOn(60, 1); }, 1, 0},
      {"the same pitch again sends nothing", [](Rig& x) { x.in->noteOn(60, 1), x.in->noteOn(60, 1); }, 1, 0},
      {"an off for a pitch not held sends nothing", [](Rig& x) { x.in->noteOff(61); }, 0, 0},
      {"on then off", [](Rig& x) { x.in->noteOn(62, 1), x.in->noteOff(62); }, 1, 1},
      {"NaN, infinities, 1e9 and a negative velocity are ignored",
       [](Rig& x) {
         // The bad values cover each argument in turn: pitch, velocity, start time and length.
         // None may send half a note, so the case expects no on and no off.
         x.in->noteOn(std::nan(""), 1), x.in->noteOn(INFINITY, 1), x.in->noteOn(-INFINITY, 1);
         x.in->noteOn(1e9, 1), x.in->noteOn(64, -1);
         x.in->trigger(60, 1, std::nan(""), 1), x.in->trigger(60, 1, 0, INFINITY);
       },
       0, 0},
      {"a trigger sends on and off", [](Rig& x) { x.in->trigger(65, 0.5, -10, 0.25); }, 1, 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Releases what the previous case left held. The clear must follow it, so that messages sent
    // by the panic itself are not counted.
    r.in->panic();
    r.sent.clear();
    c.act(r);
    EXPECT_EQ(r.count("on"), c.ons);
    EXPECT_EQ(r.count("off"), c.offs);
  }
  {
    SCOPED_TRACE("a trigger in the past plays now");
    r.sent.clear();
    r.in->trigger(65, 0.5, -10, 0.25);
    ASSERT_EQ(r.count("on"), 1);
    // The start of -10 must not be passed on as it is; the message carries a time of 0 or later.
    EXPECT_GE(r.sent[0].at, 0);
  }
  {
    SCOPED_TRACE("panic clears the held notes, so the next press of a key sounds");
    r.in->noteOn(70, 1);
    // If the pitch stayed in heldNotes, the second noteOn(70) would be taken for a repeat of a
    // held note and send nothing.
    r.in->panic();
    EXPECT_TRUE(r.d->heldNotes.empty());
    EXPECT_TRUE(r.d->heldKeys.empty());
    r.sent.clear();
    r.in->noteOn(70, 1);
    EXPECT_EQ(r.count("on"), 1);
  }
  {
    SCOPED_TRACE("bends: NaN and infinity are dropped");
    r.sent.clear();
    r.in->bend(std::nan("")), r.in->bend(INFINITY), r.in->bend(2);
    EXPECT_EQ(r.count("bend"), 1);
  }
  {
    SCOPED_TRACE("audition never while playing or while a key is held");
    r.in->panic();
    r.sent.clear();
    r.playing = true;
    // Two auditions are tried, one while playing and one while key 50 is down. The single "on"
    // counted at the end is that of key 50, so neither audition sent a note.
    r.d->audition();
    r.playing = false;
    r.in->noteOn(50, 1);
    r.d->audition();
    EXPECT_EQ(r.count("on"), 1);
  }
}

// Both notes start at 0.05 s and last 0.3 s, well inside the one-second buffer. The RMS covers the
// silence around them too, so its limit is low, and the peak below 1 shows that two voices
// together do not reach full scale.
TEST(ChipDevice, PlaysThroughTheOfflineContext) {
  Rig r;
  r.in->trigger(60, 1, 0.05, 0.3);
  r.in->trigger(67, 1, 0.05, 0.3);
  auto b = r.ac->StartRendering();
  ASSERT_TRUE(b && !b->Ch.empty());
  double peak = 0;
  for (float x : b->Ch[0]) peak = std::max(peak, double(std::fabs(x)));
  EXPECT_GT(rms(b->Ch[0]), 0.01);
  EXPECT_LT(peak, 1.0);
}

TEST(ChipRandomize, RulesOverManyDraws) {
  // A fixed seed makes the draws the same on every run, so the statistical limits below cannot
  // fail now and then by chance.
  base::rndSeed(1234);
  std::map<std::string, int> chips;
  int n = 1000;
  for (int i = 0; i < n; i++) {
    xnPatch p = randomPatch();
    chips[std::string(p.Chip.sv())]++;
    const xnMeta& m = *metaOf(p.Chip.sv());
    const xnKind& k = kindOf(m, p.Kind);
    if (k.ch.size() == 1) EXPECT_EQ(p.Voices, 1);
    EXPECT_GE(p.Voices, 1);
    EXPECT_LE(p.Voices, int64_t(k.ch.size()));
    // Such a kind has no steps between silent and full, so a drawn volume cell must be 0 or 15.
    // Cells past Len are not played and are not checked.
    if (std::string_view(k.vq) == "on/off")
      for (int j = 0; j < p.T.Vol.Len; j++) EXPECT_TRUE(p.T.Vol.D[size_t(j)] == 0 || p.T.Vol.D[size_t(j)] == 15);
    // Clean: reading its own state changes nothing.
    std::string t = xnStateText(p);
    xnPatch q;
    ASSERT_EQ(xnReadState(t, q), "");
    EXPECT_EQ(xnStateText(q), t);
  }
  // Weights: nes, snes, gen two each of 13, the others one.
  for (auto& [key, w] : std::map<std::string, double>{{"nes", 2}, {"snes", 2}, {"gen", 2}, {"gb", 1}, {"6581", 1},
                                                      {"8580", 1}, {"tia", 1}, {"pce", 1}, {"ay", 1}, {"sms", 1}}) {
    // The count of a chip is binomial. For "nes", p is 2/13, so the mean is 153.8 of 1000, the
    // deviation about 11.4 and the tolerance about 57. A chip that is never drawn reads as 0 from
    // the map and fails, since even weight 1 expects 76.9 with a tolerance of about 42.
    double p = w / 13, mean = n * p, sd = std::sqrt(n * p * (1 - p));
    EXPECT_NEAR(chips[key], mean, 5 * sd) << key;
  }
}

TEST(ChipRandomize, ThePhraseSoundsAndNotWhilePlaying) {
  base::rndSeed(99);
  for (int i = 0; i < 12; i++) {
    Rig r;
    r.d->randomize();
    EXPECT_GT(r.count("on"), 0) << "a phrase after randomize";
    auto b = r.ac->StartRendering();
    ASSERT_TRUE(b && !b->Ch.empty());
    // Adding 1e-30 keeps the logarithm finite: a silent buffer gives -600 dB and a readable
    // failure instead of minus infinity. The limit of -60 dB is an RMS of 0.001.
    EXPECT_GT(20 * std::log10(rms(b->Ch[0]) + 1e-30), -60) << r.d->p.Chip.sv() << " kind " << r.d->p.Kind;
  }
  Rig r;
  r.playing = true;
  r.sent.clear();
  r.d->randomize();
  EXPECT_EQ(r.count("on"), 0);
}

}  // namespace

namespace {

TEST(ChipPatches, EachReadsBackCleanAndSounds) {
  tables();
  const std::string* text = devices::embeddedPatches("xn-2");
  ASSERT_TRUE(text) << "the factory file is part of the build";
  auto list = devices::parseFactory(*text);
  // The number of factory patches is fixed here, so adding or removing one means changing it.
  ASSERT_EQ(list.size(), 46u);
  std::map<std::string, int> perChip;
  // Every call builds a fresh rig and plays the same four notes, so two results differ through the
  // settings alone. A null pointer leaves the device at its defaults, which gives the reference
  // sound.
  auto render = [](const base::Obj* settings) {
    Rig r;
    if (settings) r.in->setParams(*settings);
    // The pitches are 48, 53, 58 and 63, starting at 0.05, 0.25, 0.45 and 0.65 s. Each lasts 0.18
    // s, so they do not overlap and the last ends at 0.83 s.
    for (int i = 0; i < 4; i++) r.in->trigger(48 + 5 * i, 0.8, 0.05 + 0.2 * i, 0.18);
    auto b = r.ac->StartRendering();
    return b && !b->Ch.empty() ? b->Ch[0] : std::vector<float>{};
  };
  auto init = render(nullptr);
  for (auto& p : list) {
    SCOPED_TRACE(p.name);
    ASSERT_EQ(p.params->kv.size(), 1u);
    EXPECT_EQ(p.params->kv[0].K, "state");
    std::string st = p.params->Str("state").first;
    xnPatch q;
    ASSERT_EQ(xnReadState(st, q), "");
    // Equal text means that the reader had nothing to clamp, fill or cut, so a factory state must
    // be stored exactly as xnStateText writes it.
    EXPECT_EQ(xnStateText(q), st) << "no repair";
    perChip[std::string(q.Chip.sv())]++;
    auto s = render(p.params.get());
    double peak = 0;
    for (float x : s) peak = std::max(peak, double(std::fabs(x)));
    EXPECT_LT(peak, 1.0);
    EXPECT_GT(20 * std::log10(rms(s) + 1e-30), -45);
    // A different length already counts as different, which also keeps the loop from reading past
    // the end of init. Otherwise one sample more than 1e-4 away is enough.
    bool differs = s.size() != init.size();
    for (size_t i = 0; i < s.size() && !differs; i++) differs = std::fabs(s[i] - init[i]) > 1e-4f;
    EXPECT_TRUE(differs) << "sounds like init";
  }
  EXPECT_EQ(perChip.size(), 10u);
  for (auto& [k, n] : perChip) EXPECT_GE(n, 3) << k;
}

}  // namespace

namespace {

// Checks which phrase playDemo picks and when its notes fall, by handing the sent notes to the
// Python model. The two "snes" cases differ in the arpeggio length alone: one cell gives the
// chord, three cells give the melody.
TEST(ChipDevice, DemoPhrasesReadBack) {
  QV_NEED_MODELS();
  struct {
    const char* chip;
    int kind;
    int64_t voices, arpLen;
    const char* phrase;
  } cases[] = {{"nes", 0, 2, 1, "melody"}, {"nes", 2, 1, 1, "noise"}, {"nes", 1, 1, 1, "low"},
               {"snes", 1, 4, 1, "chord"}, {"snes", 1, 4, 3, "melody"}, {"gen", 0, 6, 1, "low"}};
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.chip) + " " + c.phrase);
    Rig r;
    r.d->setChip(c.chip);
    r.d->p.Kind = c.kind;
    r.d->p.Voices = c.voices;
    r.d->p.T.Arp.Len = c.arpLen;
    r.d->settle();
    r.sent.clear();
    // Taken before playDemo, because the model needs the clock from which the phrase's note times
    // are counted.
    double now = r.d->now();
    r.d->playDemo(64);
    std::vector<double> rows;
    // These point into r.sent, which is safe to do because nothing is sent while the loop runs;
    // growing the vector would leave them dangling.
    std::vector<const xnTapMsg*> ons;
    for (auto& m : r.sent) {
      if (m.t == "on") ons.push_back(&m);
      if (m.t == "off") {
        ASSERT_FALSE(ons.empty());
        // One row per note: start, pitch, velocity and end. An off is joined to the latest on
        // before it, so the order of the messages matters here.
        rows.insert(rows.end(), {ons.back()->at, ons.back()->n, ons.back()->v, m.at});
      }
    }
    EXPECT_EQ(r.sent.front().t, "panic");
    int root = int(r.d->baseNote());
    EXPECT_TRUE(runModel("demo.py", {qvtest::num(r.d->curMeta().bpm), std::to_string(root), c.phrase, "64",
                                     qvtest::num(now), qvtest::writeF64(rows)}));
  }
}

}  // namespace

namespace {

TEST(ChipDevice, PreviewNoteLastsAndFollowsTheSetting) {
  // Puts the interface clock back even when an ASSERT leaves the test early. It is declared before
  // the rig, so it is destroyed after it.
  struct Pin {
    ~Pin() { ui::fixedNow = -1; }
  } pin;
  ui::fixedNow = 1000;
  Rig r;
  r.d->settle();
  r.sent.clear();
  r.d->previewNote();
  ASSERT_EQ(r.count("on"), 1);
  EXPECT_EQ(r.sent.back().n, 67) << "7 above the base note";
  ui::fixedNow = 1000 + 250;
  ui::runTimers();
  EXPECT_EQ(r.count("off"), 0);
  // Timers run when runTimers is called, against the pinned clock. At 250 ms the release is not
  // yet due; at 261 ms it is one millisecond past.
  ui::fixedNow = 1000 + 261;
  ui::runTimers();
  EXPECT_EQ(r.count("off"), 1) << "released after 260 ms";
  // The settings are global, so the old object is kept and put back at the end. The checks in
  // between are EXPECTs, which do not return early and skip that.
  auto keep = base::settings;
  auto s = base::newObj();
  s->Set("autoPreview", false);
  base::settings = s;
  r.sent.clear();
  r.d->previewNote();
  EXPECT_EQ(r.count("on"), 0) << "autoPreview false: no preview";
  // base::settings shares this object, so the change takes effect without assigning it again.
  s->Set("autoPreview", "no");
  r.d->previewNote();
  EXPECT_EQ(r.count("on"), 1) << "a value that is not a boolean counts as on";
  base::settings = keep;
}

TEST(ChipRandomize, RatioTablesAreCutTo32LoopingFromZero) {
  base::rndSeed(5);
  const xnMeta& sid = *metaOf("6581");
  const xnKind& sync = sid.kinds[5];
  bool cut = false, whole = false;
  // One draw shows one shape, so many are made until both have appeared: a ramp with its mirror
  // that fills all 32 cells and loops from 0, and a table whose loop point is its last cell.
  for (int i = 0; i < 400; i++) {
    xnTable t = dutyShape(sync, "6581");
    EXPECT_LE(t.Len, 32);
    if (t.Len == 32 && t.Loop == 0) cut = true;
    if (t.Loop == t.Len - 1) whole = true;
  }
  EXPECT_TRUE(cut) << "a ramp with its mirror, cut to 32 cells, loops from 0";
  EXPECT_TRUE(whole) << "a plain ramp holds its last cell";
}

}  // namespace

namespace {

TEST(ChipRandomize, KindZeroWeighsThree) {
  base::rndSeed(77);
  std::map<std::string, std::pair<int, int>> seen;  // chip: kind 0 draws, all draws
  for (int i = 0; i < 4000; i++) {
    xnPatch p = randomPatch();
    auto& s = seen[std::string(p.Chip.sv())];
    s.first += p.Kind == 0;
    s.second++;
  }
  for (auto& [key, s] : seen) {
    // Kind 0 weighs 3 and the other K - 1 kinds weigh 1 each, a total of K + 2. With four kinds
    // its share is 3/6, half of that chip's draws. With a single kind the share is 1 and the
    // tolerance 0, so every draw has to be kind 0.
    double K = double(metaOf(key)->kinds.size()), q = 3 / (K + 2), n = s.second;
    EXPECT_NEAR(s.first, n * q, 5 * std::sqrt(n * q * (1 - q))) << key;
  }
}

TEST(ChipDevice, KeyLightsFollowTheAudioClock) {
  Rig r;
  r.in->trigger(62, 1, 0.5, 0.25);
  // The lights wait for the audio clock; an offline context at 0 has not reached them yet.
  EXPECT_TRUE(r.d->heldKeys.empty());
  r.in->noteOn(64, 1);
  EXPECT_EQ(r.d->heldKeys[64], 1);
  // 64 and 64.4 are two held notes but light one key, so the key holds a count. Each is released
  // by its own pitch, and the entry is erased once the count falls to zero.
  r.in->noteOn(64.4, 1);
  EXPECT_EQ(r.d->heldKeys[64], 2) << "keys are counted by the nearest integer";
  r.in->noteOff(64);
  r.in->noteOff(64.4);
  EXPECT_EQ(r.d->heldKeys.count(64), 0u);
}

TEST(ChipDevice, TimedKeyLightsComeOnWhenTheAudioClockReachesThem) {
  // Timers and the pinned clock are shared by the whole test program. Clearing them at both ends
  // keeps timers of other tests from firing here, and those of this one from firing later.
  struct Pin {
    Pin() { ui::timers.clear(), ui::fixedNow = 1000; }
    ~Pin() { ui::timers.clear(), ui::fixedNow = -1; }
  } pin;
  Rig r;
  // The audio clock stands at 0.2 s: a note at 0.5 s lights 300 ms of interface time from now.
  auto buf = wa::CreateBuffer(2, 48000, 48000);
  // 9600 samples at 48000 Hz move the audio clock to 0.2 s, so audio time and interface time start
  // from different points and a mix-up of the two would show.
  r.ac->RenderRange(*buf, 0, 9600);
  ASSERT_NEAR(r.d->now(), 0.2, 1e-9);
  r.in->trigger(62, 1, 0.5, 0.25);
  r.in->trigger(65.3, 1, 0.6, 0.1);
  ASSERT_TRUE(r.d->sh && r.d->sh->keys);
  ui::Ctx c;
  c.beginSize(900, 560);
  // The pitch of the first key in the row, which has 13 keys. Subtracting it turns a pitch into an
  // index, and a pitch outside the row counts as unlit.
  const int64_t base = int64_t(std::trunc(12 * r.d->sh->oct + r.d->baseNote()));
  // The key row's light for a key, as the panel's paint sets it.
  auto lit = [&](int64_t key) {
    // The order matters: due timers change the held keys, the paint copies them into the row, and
    // then the light can be read.
    ui::runTimers();
    r.d->paint(c, 868, 500);
    const int64_t k = key - base;
    return k >= 0 && k < 13 && r.d->sh->keys->dn[size_t(k)];
  };
  // The times lie on each change and 1 ms before it. Note 62 lights at 1000 + (0.5 - 0.2) × 1000 =
  // 1300 and goes out 250 ms later at 1550; 65.3 is lit from 1400 to 1500. They must rise, since a
  // timer that has fired does not come back.
  struct {
    double ms;
    bool d, f;  // the lights of 62 and of 65 (65.3's nearest key)
  } steps[] = {{1299, false, false}, {1300, true, false}, {1399, true, false}, {1400, true, true},
               {1499, true, true}, {1500, true, false}, {1549, true, false}, {1550, false, false}, {5000, false, false}};
  for (auto& s : steps) {
    ui::fixedNow = s.ms;
    EXPECT_EQ(lit(62), s.d) << s.ms;
    EXPECT_EQ(lit(65), s.f) << s.ms;
  }
  EXPECT_TRUE(r.d->heldKeys.empty());
}

}  // namespace
