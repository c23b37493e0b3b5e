// The modular synth device: what a new instance plays, the built-in sounds, the bar, saved
// settings and the key revision, the callbacks' edge cases, the randomizer, the audition, broken
// saved states and the factory patches.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <set>

#include "base/json.h"
#include "base/random.h"
#include "devices/patches.h"
#include "builtin/synths/synths.h"
#include "builtin/synths/tables.h"
#include "builtin/synths/modular_rig.h"

using namespace synths;
using qvtest::XyRig;

namespace {

// Checks the modular synth device from its patch data to its rendered sound. Patches are compared
// as text, either through describe, whose numbers this function prints, or through the saved form
// that xyWrite makes and xyRead takes back. Device tests run on an XyRig, which records the
// messages sent to the processor and renders audio; an edit has to settle before the processor
// holds it. Cases that depend on what was sent clear that record first, because creating or
// patching a device may already have added to it.
std::string g(double v) {
  char b[32];
  // Ten significant digits without trailing zeros: .5 gives "0.5" and 4/7 gives "0.5714285714".
  // This hides rounding in the last bits, so the typed tables can be matched exactly.
  std::snprintf(b, sizeof b, "%.10g", v);
  return b;
}

// A patch as one line per element, in a form typed from the sound tables, not from the code.
std::vector<std::string> describe(const xyS& s) {
  // The lines come in a fixed order: sources, effects lane by lane, modulators, routes and one
  // closing line of patch-wide settings. The comparison is therefore sensitive to the order inside
  // the patch too.
  std::vector<std::string> out;
  for (const auto& x : s.Gens)
    out.push_back(x.ID + " " + x.Type + " " + std::to_string(x.Lane) + " " + std::to_string(x.Uni) + " " + x.Tab + " " +
                  g(x.Lvl) + " " + g(x.Shape) + " " + g(x.Pitch) + " " + g(x.Det));
  // The lane is printed as its index from 0, so an effect that moves to another lane changes its
  // line even when its settings stay the same.
  for (int j = 0; j < 3; j++)
    for (const auto& f : s.Lanes[size_t(j)].Fx)
      out.push_back("lane " + std::to_string(j) + ": " + f.ID + " " + f.Type + " " + std::to_string(f.Mode) + " " +
                    g(f.A) + " " + g(f.B));
  for (const auto& m : s.Mods)
    out.push_back(m.ID + " " + m.Type + " " + std::to_string(m.Shape) + (m.Sync ? " on " : " off ") + g(m.A) + " " +
                  g(m.B) + " " + g(m.C) + " " + g(m.D));
  for (const auto& r : s.Routes) out.push_back(r.M + " > " + r.T + " " + g(r.A));
  std::string lanes;
  for (const auto& l : s.Lanes) lanes += " " + g(l.Lvl) + "/" + g(l.Pan);
  // The id counter closes the line. In the tables it equals the highest number used in an id, such
  // as 108 beside m108.
  out.push_back("amp " + g(s.Amp.A) + "/" + g(s.Amp.D) + "/" + g(s.Amp.S) + "/" + g(s.Amp.R) + " poly " +
                std::to_string(s.Poly) + " glide " + g(s.Glide) + " delay " + g(s.Delay) + " verb " + g(s.Reverb) +
                " lanes" + lanes + " uid " + std::to_string(s.UID));
  return out;
}

base::ObjP obj(std::initializer_list<std::pair<const char*, base::Value>> kv) {
  auto o = base::newObj();
  for (auto& [k, v] : kv) o->Set(k, v);
  return o;
}

// A comparison adds 1 or 0, so the result is the number of messages of that kind.
size_t count(const std::vector<xyMsg>& ms, msgT t) {
  size_t n = 0;
  for (auto& m : ms) n += m.t == t;
  return n;
}

}  // namespace

TEST(XyDevice, ANewInstancePlaysRazor) {
  XyRig r(.5);
  EXPECT_EQ(r.d->cur.Poly, 1);
  // The time grows with the square of the setting, up to half a second: .25 * .25 * .5 is .03125
  // s. The same rule gives the 125 ms that the bar shows for .5.
  EXPECT_DOUBLE_EQ(r.in->glide(), .03125);
  ASSERT_EQ(r.d->cur.Gens.size(), 3u);
  // The sizes are asserted before the elements are read, so a patch of another shape stops the
  // test instead of reading past the end.
  ASSERT_EQ(r.d->cur.Lanes[0].Fx.size(), 2u);
  EXPECT_EQ(r.d->cur.Lanes[0].Fx[0].Type, "filter");
  EXPECT_EQ(r.d->cur.Lanes[0].Fx[0].Mode, 0);
  EXPECT_EQ(r.d->cur.Lanes[0].Fx[1].Type, "drive");
  ASSERT_EQ(r.d->cur.Lanes[1].Fx.size(), 1u);
  EXPECT_EQ(r.d->cur.Lanes[1].Fx[0].Mode, 2);
  ASSERT_TRUE(r.d->proc->patch()) << "creation settles, so the processor has the patch";
  EXPECT_EQ(r.in->presets(), (std::vector<std::string>{"razor", "glass", "drift", "grit", "plain saw"}));
  EXPECT_EQ(r.in->notes->lo, 12);
  EXPECT_EQ(r.in->notes->hi, 108);
  r.in->noteOn(48, 1);
  r.render(.3);
  // The sum of squares over the left channel is above 0 as soon as one sample is not silent; it
  // sets no loudness.
  double e = 0;
  for (float x : r.L()) e += double(x) * x;
  EXPECT_GT(e, 0);
}

TEST(XyDevice, TheBuiltInSoundsAsTabled) {
  // One row per built-in sound, in the order of xyPresets. A source reads as id, type, lane,
  // unison, table, level, shape, pitch and detune, so "g101 table 0 2 growl 0.85 0.3 0.5 0.2" is a
  // two-voice source on lane 0 at level .85. Sources that are not tables still print a table name.
  const std::vector<std::vector<std::string>> want = {
      {"g101 table 0 2 growl 0.85 0.3 0.5 0.2", "g102 sub 0 1 fold 0.55 0.1 0.25 0.2",
       "g103 noise 1 1 fold 0.12 0.6 0.5 0.5", "lane 0: f104 filter 0 0.45 0.45", "lane 0: f105 drive 0 0.45 0.6",
       "lane 1: f106 filter 2 0.62 0.2", "m107 lfo 0 on 0.6 0.5 0.5 0.5", "m108 env 0 on 0 0.5 0.15 0.45",
       "m107 > g101.shape 0.5", "m107 > f104.a 0.3", "m108 > f104.a 0.25",
       "amp 0.1/0.6/1/0.35 poly 1 glide 0.25 delay 0.06 verb 0.08 lanes 0.8/0.5 0.5/0.5 0.8/0.5 uid 108"},
      {"g101 fm 0 1 fold 0.7 0.35 0.5 0.5714285714", "g102 wave 1 3 fold 0.45 0.62 0.5 0.3",
       "lane 0: f103 comb 0 0.5 0.78", "lane 1: f104 filter 0 0.35 0.3", "m105 env 0 on 0 0.5 0 0.5",
       "m105 > f104.a 0.5", "m105 > g101.shape 0.4",
       "amp 0.05/0.65/0/0.6 poly 8 glide 0 delay 0.35 verb 0.35 lanes 0.8/0.5 0.8/0.5 0.8/0.5 uid 105"},
      {"g101 table 0 4 vowel 0.75 0.2 0.5 0.35", "g102 wave 1 1 fold 0.3 0.33 0.75 0.2",
       "g103 noise 2 1 fold 0.1 0.3 0.5 0.9", "lane 0: f104 filter 0 0.62 0.2", "lane 2: f105 filter 1 0.55 0.65",
       "m106 lfo 0 off 0.2 0.5 0.5 0.5", "m107 rand 0 on 0.25 0.8 0.5 0.5", "m106 > g101.shape 0.5",
       "m107 > f105.a 0.3", "m106 > f104.a 0.12",
       "amp 0.77/0.8/0.85/0.82 poly 8 glide 0 delay 0.25 verb 0.6 lanes 0.8/0.5 0.8/0.5 0.8/0.5 uid 107"},
      {"g101 wave 0 3 fold 0.8 0.8 0.5 0.25", "g102 table 1 1 sync 0.4 0.3 0.5 0.2", "lane 0: f103 fold 0 0.3 0.1",
       "lane 0: f104 crush 0 0.3 0.08", "lane 0: f105 filter 0 0.7 0.3", "m106 lfo 1 on 0.4 0.5 0.5 0.5",
       "m107 vel 0 on 0.5 0.5 0.5 0.5", "m108 lfo 2 on 0.5 0.5 0.5 0.5", "m106 > f103.a 0.5", "m107 > f105.a 0.25",
       "m108 > g102.shape 0.6",
       "amp 0.1/0.6/1/0.4 poly 1 glide 0.25 delay 0.12 verb 0.1 lanes 0.8/0.5 0.8/0.5 0.8/0.5 uid 108"},
      {"g101 wave 0 1 fold 0.7 0.66 0.5 0.2", "lane 0: f102 filter 0 0.8 0.2",
       "amp 0.1/0.6/0.8/0.55 poly 8 glide 0 delay 0 verb 0.15 lanes 0.8/0.5 0.8/0.5 0.8/0.5 uid 102"},
  };
  auto ps = xyPresets();
  ASSERT_EQ(ps.size(), want.size());
  for (size_t i = 0; i < ps.size(); i++) {
    EXPECT_EQ(describe(ps[i].s), want[i]) << ps[i].name;
    // Starts as true so that the reader has to clear it; a reader that left the flag untouched
    // would fail the check.
    bool mended = true;
    xyS back;
    EXPECT_EQ(xyRead(xyWrite(ps[i].s), back, &mended), "");
    EXPECT_FALSE(mended) << ps[i].name << " needs no repair";
  }
}

TEST(XyDevice, BarTexts) {
  struct Case {
    std::function<void(xyS&)> set;
    size_t slot;
    const char* want;
  } cases[] = {
      {[](xyS& s) { s.Poly = 1; }, 0, "mono"},          {[](xyS& s) { s.Poly = 8; }, 0, "poly 8"},
      {[](xyS& s) { s.Glide = .005; }, 1, "glide off"}, {[](xyS& s) { s.Glide = .5; }, 1, "glide 125 ms"},
      {[](xyS& s) { s.Delay = .06; }, 2, "delay 6%"},   {[](xyS& s) { s.Reverb = .15; }, 3, "verb 15%"},
  };
  // One rig serves the whole table, and the text is read straight after the patch call, so the bar
  // has to be up to date when that call returns.
  XyRig r(.4);
  for (auto& c : cases) {
    r.patch(c.set);
    EXPECT_EQ(r.d->sh->vals[c.slot]->S, c.want);
  }
  // the echo and reverb levels follow the patch
  r.patch([](xyS& s) { s.Delay = .5, s.Reverb = 1; });
  // The gains are read after some audio has run, which gives them time to reach their new levels:
  // .55 * .5 is .275 for the echo and .7 * 1 for the reverb.
  r.render(.3);
  EXPECT_NEAR(r.d->echoG->Gain.Value(), .55 * .5, 1e-3);
  EXPECT_NEAR(r.d->revG->Gain.Value(), .7, 1e-3);
}

TEST(XyDevice, SavedSettingsInOrder) {
  XyRig r(.1);
  auto p = r.in->getParams();
  ASSERT_GE(p->kv.size(), 3u);
  EXPECT_EQ(p->kv[0].K, "state");
  EXPECT_EQ(p->kv[1].K, "sound");
  EXPECT_EQ(p->Str("sound").first, "razor");
  std::vector<std::string> keys;
  // The first two entries are the whole patch and the sound's name; the numeric settings start at
  // index 2.
  for (size_t i = 2; i < p->kv.size(); i++) keys.push_back(p->kv[i].K);
  std::vector<std::string> want = {"glide", "delay", "reverb", "amp.a", "amp.d", "amp.s", "amp.r", "L0.lvl", "L0.pan",
                                   "L1.lvl", "L1.pan", "L2.lvl", "L2.pan"};
  // The list follows the patch: 13 fixed keys, then 4 for each of three sources, 2 for each of
  // three effects and 4 for each of two modulators, 39 in all. A new element with its own keys
  // belongs in this order.
  for (const char* id : {"g101", "g102", "g103"})
    for (const char* k : {".lvl", ".shape", ".pitch", ".det"}) want.push_back(std::string(id) + k);
  for (const char* id : {"f104", "f105", "f106"})
    for (const char* k : {".a", ".b"}) want.push_back(std::string(id) + k);
  for (const char* id : {"m107", "m108"})
    for (const char* k : {".a", ".b", ".c", ".d"}) want.push_back(std::string(id) + k);
  EXPECT_EQ(keys, want);
  EXPECT_EQ(p->Num("glide").first, .25);
  EXPECT_EQ(p->Num("L1.lvl").first, .5);

  // a second instance loads them to the same patch; held keys stand as 0 inside "state"
  XyRig o(.1);
  // Written straight into the patch, so the loaded copy must carry the current value and not the
  // preset's .25.
  r.d->cur.Glide = .7;
  o.in->setParams(*r.in->getParams());
  EXPECT_EQ(xyWrite(o.d->cur), xyWrite(r.d->cur));
  // Holding a key zeroes it inside the state text but leaves its own entry at the real value, here
  // .7.
  auto h = r.in->hold({"glide"});
  xyS st;
  ASSERT_EQ(xyRead(h->Str("state").first, st), "");
  EXPECT_EQ(st.Glide, 0);
  EXPECT_EQ(h->Num("glide").first, .7);
  // A third value tells the outcomes apart: 0 would mean the state text won, .33 that the entry
  // was ignored.
  o.d->cur.Glide = .33;
  o.in->setParams(*h);
  EXPECT_EQ(o.d->cur.Glide, .7) << "a held key keeps the instance's value, then the entry applies";
}

TEST(XyDevice, TheKeyRevisionMovesOnAddRemoveAndLoad) {
  XyRig r(.1);
  // Holds the revisions seen so far. An insert that adds nothing means an old number came back,
  // which would let a cached key list pass as current.
  std::set<int> seen = {r.in->keyRev()};
  auto step = [&](const char* what, const std::function<void()>& fn) {
    fn();
    EXPECT_TRUE(seen.insert(r.in->keyRev()).second) << what;
  };
  step("add", [&] { r.d->cur.Gens.push_back(r.d->cur.gen("wave", 0, 1, "basic", 1, 0, .5, 0)); });
  // The lists are now as they were at the start, yet the revision must still be new, so it cannot
  // rest on the number of elements alone.
  step("remove", [&] { r.d->cur.Gens.pop_back(); });
  step("load the same patch", [&] { r.in->setParams(*r.in->getParams()); });
  step("load again", [&] { r.in->setParams(*r.in->getParams()); });
  auto keys = r.in->vals();
  r.d->cur.Mods.push_back(r.d->cur.mod("lfo", 0, false, .5, 0, 0, 0));
  // A modulator brings four keys, .a to .d. The earlier list is kept in a variable, so the two
  // sizes come from before and after the edit.
  EXPECT_EQ(r.in->vals()->kv.size(), keys->kv.size() + 4) << "the key list follows the new revision";
  // a counter near the top of its range wraps instead of overflowing
  r.d->cur.UID = uint64_t(1) << 53;
  // Times 1000003, this count ends less than 1000003 below the top of 64 bits, so adding a counter
  // of 2^53 passes the top. The call is made for its arithmetic alone; its result is not compared.
  r.d->loads = ~uint64_t(0) / 1000003;
  EXPECT_NO_FATAL_FAILURE(r.in->keyRev());
}

TEST(XyDevice, CallbackEdgeCases) {
  // Each case folds its checks into one bool, so a failure names the case and not the part that
  // failed.
  struct Case {
    const char* what;
    std::function<bool(XyRig&)> run;
  } cases[] = {
      {"two note-ons of 60 and one note-off send one on and one off",
       [](XyRig& r) {
         // Creating the rig may have sent messages already; without this the counts would include
         // them.
         r.sent.clear();
         r.in->noteOn(60, 1);
         r.in->noteOn(60, 1);
         r.in->noteOff(60);
         r.in->noteOff(60);
         return count(r.sent, msgT::on) == 1 && count(r.sent, msgT::off) == 1;
       }},
      {"a mono patch puts the key row at 48; a poly one with attack .6 at 60 and auditions the pad chord",
       [](XyRig& r) {
         r.patch([](xyS& s) { s.Poly = 1; });
         bool bass = r.d->sh->base == 48 && r.d->kind() == "bass";
         // Four voices with an attack of .6 make the device call itself a pad, which moves the key
         // row from 48 to 60 and picks the chord that the audition plays.
         r.patch([](xyS& s) { s.Poly = 4, s.Amp.A = .6; });
         r.sent.clear();
         r.d->audition();
         std::vector<double> ons;
         for (auto& m : r.sent)
           if (m.t == msgT::on) ons.push_back(m.n);
         // The chord is compared in the order sent, and the first message must be a panic, so the
         // audition silences what sounded before its own notes.
         return bass && r.d->sh->base == 60 && r.d->kind() == "pad" && ons == std::vector<double>{41, 53, 56, 60} &&
                r.sent[0].t == msgT::panic;
       }},
      {"preset -1 selects the last, preset 5 the first",
       [](XyRig& r) {
         // The index wraps at both ends of the five sounds: -1 gives 4 and 5 gives 0. Each step
         // also puts the patch it leaves on the back list, hence the two entries at the end.
         r.in->preset(-1);
         bool last = r.d->idx == 4 && xyWrite(r.d->cur) == xyWrite(xyPresets()[4].s);
         r.in->preset(5);
         return last && r.d->idx == 0 && r.d->back.size() == 2;
       }},
      {"randomize, then back restores the patch exactly",
       [](XyRig& r) {
         std::string before = xyWrite(r.d->cur);
         r.d->randomize();
         bool changed = xyWrite(r.d->cur) != before;
         r.d->goBack();
         // Going back takes the entry off the list as well, so after one randomize and one step
         // back it is empty.
         return changed && xyWrite(r.d->cur) == before && r.d->back.empty();
       }},
      {"randomize while playing plays no audition; stopped it does",
       [](XyRig& r) {
         r.play = true;
         r.sent.clear();
         r.d->randomize();
         bool quiet = count(r.sent, msgT::on) == 0;
         r.play = false;
         r.d->randomize();
         return quiet && count(r.sent, msgT::on) > 0 && r.d->back.size() == 2;
       }},
      {"a state with unison 9, an unknown table and poly 0 loads as 4, fold and 8",
       [](XyRig& r) {
         xyS s = xyBlank();
         s.Gens.push_back(s.gen("table", 0, 1, "basic", 1, 0, .5, 0));
         std::string t = xyWrite(s);
         // The edits are made in the text because the reader does the repairs. The lengths 7, 7
         // and 8 are those of the strings searched for. If one is not found, replace throws
         // instead of leaving the text unbroken.
         t.replace(t.find("\"Uni\":1"), 7, "\"Uni\":9");
         t.replace(t.find("\"basic\""), 7, "\"nope\"");
         t.replace(t.find("\"Poly\":8"), 8, "\"Poly\":0");
         r.in->setParams(*obj({{"state", t}}));
         // The repairs differ: unison 9 is clamped to the limit of 4, while the unknown table and
         // poly 0 fall back to the defaults fold and 8.
         return r.d->cur.Gens[0].Uni == 4 && r.d->cur.Gens[0].Tab == "fold" && r.d->cur.Poly == 8;
       }},
      {"tempo 120 to 90 moves the echo from .375 s toward .5 s",
       [](XyRig& r) {
         r.render(.01);
         // The echo time is 45 over the tempo: 45 / 120 is .375 s and 45 / 90 is .5 s.
         bool at120 = std::fabs(r.d->dL->DelayTime.Value() - .375) < 1e-9;
         r.bpmV = 90;
         r.d->watchTempo();
         r.render(.3);
         // The delay glides to its new time, so after .3 s it is close to .5 but still under it. A
         // jump would land on .5 and fail. The right side must move with the left.
         double t = r.d->dL->DelayTime.Value();
         return at120 && t > .49 && t < .5 && std::fabs(r.d->dR->DelayTime.Value() - t) < 1e-9;
       }},
      {"the defaults of an instance at the third preset carry the first patch and the third name",
       [](XyRig& r) {
         r.in->preset(2);
         auto d = r.in->defaults();
         return d->Str("state").first == xyWrite(xyPresets()[0].s) && d->Str("sound").first == "drift";
       }},
      {"an empty object changes nothing and does not settle; numbers alone apply clamped and settle",
       [](XyRig& r) {
         std::string before = xyWrite(r.d->cur);
         r.sent.clear();
         r.in->setParams(base::Obj{});
         bool still = xyWrite(r.d->cur) == before && r.sent.empty();
         // Glide 3 is held to 1 and pan -1 to 0, and the unknown key is passed over. The single
         // sound message shows that the entries settle together and not one by one.
         r.in->setParams(*obj({{"glide", 3.0}, {"L2.pan", -1.0}, {"nokey", .5}}));
         return still && r.d->cur.Glide == 1 && r.d->cur.Lanes[2].Pan == 0 && count(r.sent, msgT::sound) == 1;
       }},
      {"an unknown sound name keeps the preset and reference; a known one sets both",
       [](XyRig& r) {
         r.in->setParams(*obj({{"sound", "none such"}}));
         bool kept = r.d->idx == 0;
         r.in->setParams(*obj({{"sound", "grit"}}));
         return kept && r.d->idx == 3 && xyWrite(r.d->ref) == xyWrite(xyPresets()[3].s);
       }},
      {"panic also forgets held notes and key lights, so the next press plays",
       [](XyRig& r) {
         r.in->noteOn(50, 1);
         r.in->panic();
         r.sent.clear();
         r.in->noteOn(50, 1);
         return count(r.sent, msgT::on) == 1 && r.d->held.size() == 1 && r.d->lights[50] == 1;
       }},
      {"a synced lfo recompiles on a tempo change; a free one does not",
       [](XyRig& r) {
         r.patch([](xyS& s) { s.Mods.push_back(s.mod("lfo", 0, false, .4, 0, 0, 0)); });
         r.sent.clear();
         r.bpmV = 100;
         r.d->watchTempo();
         bool free = count(r.sent, msgT::sound) == 0;
         // Set directly on the patch with no mark, so the message counted below has to come from
         // the tempo change.
         r.d->cur.Mods[0].Sync = true;
         r.bpmV = 110;
         r.d->watchTempo();
         // At setting .4 a synced lfo runs once a beat, so 110 bpm gives 110 / 60, about 1.83 Hz.
         return free && count(r.sent, msgT::sound) == 1 && std::fabs(r.d->proc->patch()->mods[0].hz - 110.0 / 60) < 1e-12;
       }},
      {"the key row plays from 48 for a mono patch at velocity .9 and releases what it pressed",
       [](XyRig& r) {
         r.patch([](xyS& s) { s.Poly = 1; });
         r.sent.clear();
         r.d->sh->press(r.d->sh->base + 3);
         r.patch([](xyS& s) { s.Poly = 8; });  // the base moves between press and release
         // The release names the key by its number, 51. Working it out from the base, which is now
         // 60, would leave the pressed note held.
         r.d->sh->release(48 + 3);
         return r.sent.size() >= 2 && r.sent[0].t == msgT::on && r.sent[0].n == 51 && r.sent[0].v == .9 &&
                count(r.sent, msgT::off) == 1 && r.d->held.empty() && r.d->sh->base == 60;
       }},
      {"a trigger already past plays now for its full length",
       [](XyRig& r) {
         // Moves the clock to about .2 s, so the trigger time of .05 is past. The note then starts
         // at .2 and ends at .3; an end counted from the asked time would be .15, before the
         // start.
         r.render(.2);
         r.sent.clear();
         r.in->trigger(60, .5, .05, .1);
         return r.sent.size() == 2 && r.sent[0].t == msgT::on && std::fabs(r.sent[0].at - r.now()) < 1e-9 &&
                std::fabs(r.sent[1].at - (r.now() + .1)) < 1e-9 && r.sent[0].v == .5;
       }},
      {"a tempo of 0 counts as 140 for the echo",
       [](XyRig& r) {
         r.bpmV = 0;
         r.d->watchTempo();
         // A full second lets the glide come within a millionth of 45 / 140, about .321 s.
         r.render(1);
         return std::fabs(r.d->dL->DelayTime.Value() - 45.0 / 140) < 1e-6;
       }},
  };
  // A new rig for each case, so held notes, the tempo and the back list do not carry over.
  for (auto& c : cases) {
    XyRig r(1.5);
    EXPECT_TRUE(c.run(r)) << c.what;
  }
}

TEST(XyDevice, DrawSettlesBeforeThePanelHasASize) {
  XyRig r(.1);
  // States the precondition: the canvas has no width yet, so a draw that gave up early on an empty
  // panel would lose the edit.
  ASSERT_EQ(r.d->sh->cv->R.W, 0);
  r.d->cur.Poly = 3;
  // The edit above went straight into the patch, and the mark is what tells the next draw that
  // there is something to settle.
  r.d->mark();
  r.sent.clear();
  r.in->draw();
  ASSERT_EQ(count(r.sent, msgT::sound), 1u) << "an edit reaches the processor even before the first layout";
  EXPECT_EQ(r.d->proc->patch()->poly, 3);
  r.in->draw();
  EXPECT_EQ(count(r.sent, msgT::sound), 1u) << "and only once";
}

TEST(XyDevice, ValuesModulatedValuesAndRanges) {
  XyRig r(.1);
  r.patch([](xyS& s) {
    s.Gens.push_back(s.gen("wave", 0, 1, "basic", .8, 0, .5, 0));
    s.Mods.push_back(s.mod("lfo", 0, false, .5, 0, 0, 0));
    s.Routes.push_back({"m102", "g101.lvl", .5});
  });
  r.d->live["m102"] = .6;
  // The level .8 plus .5 times the live value .6 is 1.1, which is held to 1.
  EXPECT_EQ(r.d->modValue("g101.lvl"), 1);
  auto g = r.d->modRange("g101.lvl");
  EXPECT_TRUE(g.has);
  // The range runs from the setting itself to the setting plus the route's amount, .8 to 1.3, cut
  // at 1. With the amount at -.5 the setting becomes the upper end and .3 the lower.
  EXPECT_DOUBLE_EQ(g.lo, .8);
  EXPECT_DOUBLE_EQ(g.hi, 1);
  r.d->cur.Routes[0].A = -.5;
  g = r.d->modRange("g101.lvl");
  EXPECT_DOUBLE_EQ(g.lo, .8 - .5);
  EXPECT_DOUBLE_EQ(g.hi, .8);
  EXPECT_FALSE(r.d->modRange("g101.shape").has);
  EXPECT_EQ(r.d->value("g999.lvl"), 0);
  // Cleared first, so the flag shows whether the writes that follow touched the patch.
  r.d->changed = false;
  r.d->setValue("g999.lvl", .5);
  EXPECT_FALSE(r.d->changed) << "a key that names nothing writes nowhere";
  r.d->setValue("g101.shape", 4);
  EXPECT_TRUE(r.d->changed);
  EXPECT_EQ(r.d->cur.Gens[0].Shape, 1);
  // the back list keeps the 64 newest
  for (int i = 0; i < 70; i++) {
    r.d->cur.Glide = i / 100.0;
    r.d->pushBack();
  }
  ASSERT_EQ(r.d->back.size(), 64u);
  // Seventy entries went in and the six oldest, 0 to .05, fell off the front, so the first one
  // left is 6 / 100.
  EXPECT_EQ(r.d->back.front().Glide, .06);
}

TEST(XyDevice, RandomizeKeepsEveryRule) {
  base::rndSeed(1234);
  std::set<double> stPitch;
  // A pitch setting spans 48 semitones around .5: 12 up is .75 and 24 down is 0. The lookup below
  // is exact, so the patch maker's results must be the same doubles.
  for (double st : {0, 12, -12, 7, 19, -24}) stPitch.insert(.5 + st / 48);
  // Each patch is made from the one before it, so the id counter climbs through the run and the
  // check on fresh ids meets new starting points.
  xyS old = xyPresets()[0].s;
  int polys[9] = {}, types[5] = {};
  for (int n = 0; n < 1000; n++) {
    xyS s = xyRandomPatch(old);
    SCOPED_TRACE("patch " + std::to_string(n));
    // Also guards the tally on the next line, which is indexed by the voice count.
    ASSERT_TRUE(s.Poly >= 1 && s.Poly <= 8);
    polys[s.Poly]++;
    ASSERT_TRUE(s.Gens.size() >= 1 && s.Gens.size() <= 4);
    ASSERT_TRUE(s.Mods.size() >= 1 && s.Mods.size() <= 3);
    size_t nfx = 0;
    for (auto& l : s.Lanes) {
      ASSERT_LE(l.Fx.size(), 2u);
      nfx += l.Fx.size();
      ASSERT_TRUE(l.Lvl >= .5 && l.Lvl <= 1 && l.Pan >= .25 && l.Pan <= .75);
      for (auto& f : l.Fx) {
        if (f.Type == "filter") {
          // The allowed range of the first setting depends on the filter mode: .4 to .8 for mode
          // 1, 0 to .45 for mode 2 and .4 to 1 for mode 0.
          double lo = f.Mode == 1 ? .4 : f.Mode == 2 ? 0 : .4, hi = f.Mode == 1 ? .8 : f.Mode == 2 ? .45 : 1;
          ASSERT_TRUE(f.A >= lo && f.A <= hi && f.B <= .85) << f.Mode << " " << f.A;
        }
        if (f.Type == "crush") {
          ASSERT_LE(f.A, .7);
        }
        if (f.Type == "comb") {
          ASSERT_TRUE(f.B >= .1 && f.B <= .9);
        }
      }
    }
    const xyGen& first = s.Gens[0];
    // The first source has to carry the patch: a pitched type, on lane 0, at a level of at least
    // .6. Noise and sub may appear as later sources.
    ASSERT_TRUE(first.Type == "wave" || first.Type == "table" || first.Type == "fm");
    ASSERT_EQ(first.Lane, 0);
    ASSERT_TRUE(first.Lvl >= .6 && first.Lvl <= .9);
    for (auto& x : s.Gens) {
      types[xyIdx(xyGenTypes, x.Type)]++;
      ASSERT_TRUE(stPitch.count(x.Pitch)) << x.Pitch;
      // A pitch of exactly 0 stands for 24 semitones down, which a single-voice patch may not
      // have.
      ASSERT_TRUE(s.Poly > 1 || x.Pitch != 0) << "no -24 when mono";
      if (x.Type != "wave" && x.Type != "table") {
        ASSERT_EQ(x.Uni, 1);
      }
      if (&x != &first && x.Type == "noise") {
        ASSERT_TRUE(x.Lvl >= .05 && x.Lvl <= .3);
      }
    }
    // fresh ids: every id above the old counter, the counter at the last one
    std::vector<std::string> ids;
    for (auto& x : s.Gens) ids.push_back(x.ID);
    for (auto& l : s.Lanes)
      for (auto& f : l.Fx) ids.push_back(f.ID);
    for (auto& m : s.Mods) ids.push_back(m.ID);
    // Numbers run without gaps through sources, effects and modulators, starting 101 above the old
    // counter. From a counter of 108 the first source is g209. The gap keeps new ids apart from
    // those of the patch being replaced.
    for (size_t i = 0; i < ids.size(); i++) ASSERT_EQ(std::stoull(ids[i].substr(1)), old.UID + 100 + i + 1);
    ASSERT_EQ(s.UID, old.UID + 100 + ids.size());
    // A source offers four route targets and an effect two. The number of routes is capped by that
    // total, because a target is taken once.
    size_t cands = 4 * s.Gens.size() + 2 * nfx;
    ASSERT_TRUE(s.Routes.size() >= 1 && s.Routes.size() <= std::min<size_t>(4, cands));
    std::set<std::string> targets;
    for (auto& r : s.Routes) {
      ASSERT_TRUE(targets.insert(r.T).second) << "a candidate is taken once";
      ASSERT_TRUE(s.mod1(r.M));
      ASSERT_EQ(std::round(r.A * 100) / 100, r.A);
      ASSERT_TRUE(r.A >= -1 && r.A <= 1);
      const double* v = s.ptr(r.T);
      ASSERT_TRUE(v && xyModable(r.T)) << r.T;
      std::string par = r.T.substr(r.T.find('.') + 1);
      // The route may pull the first source's level down to .4, not to silence. The .005 allows
      // for amounts rounded to two decimals.
      if (r.T == first.ID + ".lvl") {
        ASSERT_GE(*v + r.A, .4 - .005);
      }
      if (r.T[0] == 'f' && par == "a" && s.fx1(r.T.substr(0, r.T.find('.')))->Type == "filter") {
        ASSERT_GE(*v + r.A, .35 - .005);
      }
      if (par == "pitch") {
        // Amounts are rounded to hundredths, so the intervals are not exact: 7 semitones is .1458,
        // kept as .15, which reads back as 7.2. The .3 covers that.
        double st = r.A * 48;
        ASSERT_TRUE(std::fabs(st - 12) < .3 || std::fabs(st - 7) < .3 || std::fabs(st + 12) < .3 ||
                    std::fabs(st - .5) < .3 || std::fabs(st + .5) < .3)
            << st;
      }
    }
    if (s.Poly > 1) {
      ASSERT_EQ(s.Glide, 0);
    }
    ASSERT_TRUE(s.Glide <= .6 && s.Delay <= .6 && s.Reverb <= .7);
    ASSERT_TRUE(s.Amp.D >= .3 && s.Amp.S >= .25 && s.Amp.R >= .2 && s.Amp.R <= .85);
    ASSERT_TRUE(s.Poly > 1 || s.Amp.A <= .4);
    for (auto& m : s.Mods) {
      ASSERT_TRUE(m.Shape >= 0 && m.Shape <= 5);
      ASSERT_TRUE(m.Type != "env" || m.A <= .6);
      ASSERT_TRUE(m.B >= .2 && m.D >= .2 && m.D <= .9);
    }
    bool mended = true;
    xyS back;
    ASSERT_EQ(xyRead(xyWrite(s), back, &mended), "");
    ASSERT_FALSE(mended) << "a random patch is a valid one";
    old = s;
  }
  // An even spread over eight voice counts would give 125 of the thousand patches to each. The
  // floor of 60 catches a count that has become rare and allows for chance.
  for (int p = 1; p <= 8; p++) EXPECT_GT(polys[p], 60) << "poly " << p;
  for (int t = 0; t < 5; t++) EXPECT_GT(types[t], 50) << xyGenTypes[size_t(t)];
}

TEST(XyDevice, BrokenSavedStatesLoadHeldInRange) {
  // Builds a valid state, lets the case break one part of the parsed tree and writes it out again,
  // so the text stays well-formed JSON and reaches the repairs. The added fm source is the fourth
  // and takes id 109, which is the number the counter cases expect back.
  auto state = [](const std::function<void(base::Obj&)>& edit) {
    xyS s = xyPresets()[0].s;
    s.Mods[0].Sync = true;
    s.Gens.push_back(s.gen("fm", 0, 1, "basic", .5, .5, .5, .5));
    auto [v, ok] = base::parseJSON(xyWrite(s));
    edit(*v.obj());
    return base::toJSON(v);
  };
  auto gen0 = [](base::Obj& o) -> base::Obj& { return *(*o.find("Gens")->list())[0].obj(); };
  struct Case {
    const char* what;
    std::string text;
    std::function<bool(const xyS&)> ok;
  } cases[] = {
      {"not json", "{\"Gens\":[", [](const xyS& s) { return s.Gens.size() == 3; }},
      {"lane 7", state([&](base::Obj& o) { gen0(o).Set("Lane", int64_t(7)); }),
       [](const xyS& s) { return s.Gens[0].Lane == 2; }},
      {"lane -1", state([&](base::Obj& o) { gen0(o).Set("Lane", int64_t(-1)); }),
       [](const xyS& s) { return s.Gens[0].Lane == 0; }},
      {"unison 9", state([&](base::Obj& o) { gen0(o).Set("Uni", int64_t(9)); }),
       [](const xyS& s) { return s.Gens[0].Uni == 4; }},
      {"mode 9", state([](base::Obj& o) {
         (*(*(*o.find("Lanes")->list())[0].obj()->find("Fx")->list())[0].obj()).Set("Mode", int64_t(9));
       }),
       [](const xyS& s) { return s.Lanes[0].Fx[0].Mode == 2; }},
      {"shape 12", state([](base::Obj& o) { (*(*o.find("Mods")->list())[0].obj()).Set("Shape", int64_t(12)); }),
       [](const xyS& s) { return s.Mods[0].Shape == 5; }},
      {"a synced lfo's A 5", state([](base::Obj& o) { (*(*o.find("Mods")->list())[0].obj()).Set("A", 5.0); }),
       [](const xyS& s) { return s.Mods[0].A == 5 && xyValText(s, s.Mods[0].ID + ".a", 5) == "1/32"; }},
      {"an fm det 3", state([](base::Obj& o) { (*(*o.find("Gens")->list())[3].obj()).Set("Det", 3.0); }),
       [](const xyS& s) { return xyValText(s, s.Gens[3].ID + ".det", 3) == "x7"; }},
      {"uid 2^62", state([](base::Obj& o) { o.Set("UID", int64_t(1) << 62); }),
       [](const xyS& s) { return s.UID == 109; }},
      {"uid 1e300", state([](base::Obj& o) { o.Set("UID", 1e300); }), [](const xyS& s) { return s.UID == 109; }},
      {"five lanes", state([](base::Obj& o) {
         // The two extra lanes are copies of the first two, which have effects. The first three
         // must survive in place and the third must stay empty, so the surplus is dropped and not
         // merged.
         auto l = o.find("Lanes")->list();
         l->push_back((*l)[0]);
         l->push_back((*l)[1]);
       }),
       [](const xyS& s) { return s.Lanes[0].Fx.size() == 2 && s.Lanes[2].Fx.empty(); }},
      {"sustain 1e300 and a negative smoothing",
       state([](base::Obj& o) {
         // Out-of-range numbers like this one stay in the patch as they were saved, so the code
         // that makes sound from them has to hold them in range.
         o.find("Amp")->obj()->Set("S", 1e300);
         (*(*o.find("Mods")->list())[1].obj()).Set("B", -5.0);
         (*(*o.find("Mods")->list())[1].obj()).Set("Type", "rand");
       }),
       [](const xyS& s) { return s.Amp.S == 1e300 && s.Mods[1].B == -5; }},
      {"fifty sources", state([](base::Obj& o) {
         auto l = o.find("Gens")->list();
         // Copied out before the list grows, since growth may move its elements. With 46 more the
         // list has 50 entries, and the reader keeps 6.
         base::Value one = (*l)[0];
         for (int i = 0; i < 46; i++) l->push_back(one);
       }),
       [](const xyS& s) { return s.Gens.size() == 6; }},
  };
  for (auto& c : cases) {
    XyRig r(.4);
    r.in->setParams(*obj({{"state", c.text}}));
    EXPECT_TRUE(c.ok(r.d->cur)) << c.what;
    // A repaired patch must also play: two notes are rendered, and the samples must be finite and
    // below 4 in size, which catches a runaway filter or feedback.
    r.in->noteOn(60, 1);
    r.in->noteOn(72, 1);
    r.render(.3);
    bool finite = true;
    for (float x : r.L()) finite &= std::isfinite(x) && std::fabs(x) < 4;
    EXPECT_TRUE(finite) << c.what;
  }
}

TEST(XyFactory, TheFileHoldsTheThirtySevenAsDescribed) {
  QV_NEED_MODELS();
  // The names are joined by bars into one argument. Adjacent literals are glued together, so a
  // name may run over a line break, as "bright mono lead" does.
  std::string names =
      "modular saw bass|fm punch bass|wobble growl|wide reese|acid line|clean sub|restless growl|bright mono "
      "lead|sync sweep lead|modular square|breathy whistle|soft saw pad|vowel choir pad|glassy pad|wind and "
      "tone|string ensemble|modular brass|tonewheel organ|fm electric piano|modular bell|saw pluck|plucked "
      "string|metal string hit|fm marimba|crushed chip|octave chip arp|noise riser|modular drone|gated "
      "chords|hoover|yoi lead|velocity keys|folded sine pluck|band pass talker|airy high pad|random filter "
      "bleeps|punch sub";
  // The single quotes keep the spaces and bars inside one argument.
  EXPECT_TRUE(qvtest::runModel("xy3.py", {"patches", QV_XY3_PATCHES, "'" + names + "'"}));
}

TEST(XyFactory, ThreePatchesAsDescribedAndNoneNeedsRepair) {
  const auto& ps = devices::factoryPatches("xy-3");
  ASSERT_EQ(ps.size(), 37u);
  // Three patches are compared in full, as typed from their descriptions. The others are checked
  // for reading without an error or a repair.
  std::map<std::string, std::vector<std::string>> want = {
      {"modular saw bass",
       {"g101 wave 0 3 basic 0.8 0.66 0.5 0.25", "g102 sub 0 1 basic 0.7 0 0.25 0.3", "lane 0: f103 filter 0 0.466 0.4",
        "lane 0: f104 drive 0 0.4 0.6", "m105 env 0 off 0 0.599 0 0.5", "m105 > f103.a 0.3",
        "amp 0.075/0.619/0.9/0.5 poly 1 glide 0.15 delay 0 verb 0.02 lanes 0.8/0.5 0.8/0.5 0.8/0.5 uid 105"}},
      {"plucked string",
       {"g101 noise 0 1 basic 0 0.6 0.5 0.2", "lane 0: f103 comb 0 0.5 1", "lane 0: f104 drive 0 0.8 0.5",
        "lane 0: f105 filter 0 0.767 0.1", "m102 env 0 off 0 0.425 0 0.369", "m102 > g101.lvl 1",
        "amp 0/0.825/0/0.675 poly 8 glide 0 delay 0 verb 0.25 lanes 1/0.5 0.8/0.5 0.8/0.5 uid 105"}},
      {"gated chords",
       {"g101 wave 0 4 basic 0.7 0.66 0.5 0.4", "lane 0: f102 filter 0 0.748 0.2", "m103 lfo 4 on 0.8 0.5 0.5 0.5",
        "m103 > L0.lvl -0.7",
        "amp 0.02/0.6/0.9/0.4 poly 8 glide 0 delay 0.2 verb 0.3 lanes 0.8/0.5 0.8/0.5 0.8/0.5 uid 103"}},
  };
  for (auto& p : ps) {
    auto [text, ok] = p.params->Str("state");
    ASSERT_TRUE(ok) << p.name;
    xyS s;
    bool mended = true;
    ASSERT_EQ(xyRead(text, s, &mended), "") << p.name;
    EXPECT_FALSE(mended) << p.name << " needs repair at load";
    // Asks before indexing, because operator[] on a map would add an empty row for a name that is
    // not there.
    if (want.count(p.name)) {
      EXPECT_EQ(describe(s), want[p.name]) << p.name;
    }
  }
  // Ties the number to its meaning: the gated chords' synced lfo has setting .8, which must be the
  // 1/16 row.
  EXPECT_EQ(xzSync[xzSyncRow(.8)].label, std::string("1/16"));
}

TEST(XyFactory, EachAuditionsBelowFullScaleAndAboveMinus45) {
  const auto& ps = devices::factoryPatches("xy-3");
  ASSERT_EQ(ps.size(), 37u);
  for (auto& p : ps) {
    // Seeded again for each patch, so its result does not depend on how many random numbers the
    // patches before it used.
    base::rndSeed(9);
    XyRig r(2.6, false);
    r.in->setParams(*p.params);
    r.d->audition();
    r.render(2.6);
    double peak = 0, e = 0;
    // The level is averaged over the first 2.2 s, while the peak is searched over the whole 2.6 s,
    // so a late overshoot still counts.
    size_t n = size_t(2.2 * XyRig::sr);
    for (size_t i = 0; i < r.L().size(); i++) {
      for (const auto* ch : {&r.L(), &r.R()}) peak = std::max(peak, double(std::fabs((*ch)[i])));
      if (i < n) e += double(r.L()[i]) * r.L()[i] + double(r.R()[i]) * r.R()[i];
    }
    // The sum covers two channels, hence 2 * n. The tiny addend keeps the logarithm finite for a
    // silent patch, which would read -300 dB and fail the limit.
    double rmsDb = 10 * std::log10(e / double(2 * n) + 1e-30);
    EXPECT_LT(peak, 1) << p.name;
    EXPECT_GT(rmsDb, -45) << p.name;
    std::printf("%-22s peak %6.1f dBFS, rms %6.1f dBFS\n", p.name.c_str(), 20 * std::log10(peak + 1e-30), rmsDb);
  }
}

// The fuzz target's checks (read or refuse, repairs, texts, compile, a few quanta, write and read
// back) over seeded mutations of the built-in and factory patches and of a record of bad values.
TEST(XyState, ReaderSurvivesMutatedTexts) {
  // A fixed seed gives the same mutations on each run, so a failure can be repeated.
  std::mt19937 g(5);
  std::vector<std::string> seeds;
  for (auto& p : xyPresets()) seeds.push_back(xyWrite(p.s));
  for (auto& p : devices::factoryPatches("xy-3")) seeds.push_back(p.params->Str("state").first);
  // A record that already breaks several rules: an id used twice, lanes 7 and -1, five lanes, a
  // route amount of 9 and numbers far out of range. Mutating it starts inside the repairs and not
  // at a clean patch.
  seeds.push_back(R"({"Gens":[{"ID":"g1","Type":"table","Lane":7,"Uni":9,"Tab":"x","Pitch":1e300},{"ID":"g1","Lane":-1}],)"
                  R"("Lanes":[{"Fx":[{"ID":"m1","Type":"comb","Mode":9,"A":-5}]},{},{},{},{}],)"
                  R"("Mods":[{"ID":"m2","Type":"lfo","Sync":true,"A":5,"Shape":12}],"Routes":[{"M":"m2","T":"g1.det","A":9}],)"
                  R"("Poly":0,"UID":1e300})");
  // Fragments that break the syntax or turn a number into an extreme: 1e400 is beyond a double,
  // and the last one is 2^62.
  std::vector<const char*> bits = {"9", "-", ".5", "e9", "\"", ",", "}", "[", "true", "1e400", "-0", "\"x\"", "99",
                                   "4611686018427387904"};
  // The callback returns true for a text the reader accepts, and those are what the count below
  // adds up.
  int read = qvtest::fuzzMutations(g, seeds, bits, 6000, [](const std::string& s) {
    xyS x;
    return xyRead(s, x).empty();
  });
  EXPECT_GT(read, 500);  // the mutations reach the repairs, not only the parser's refusals
}

TEST(XyState, TheRegistryRowAndABareHost) {
  // Comes first, so that the kind is in the registry when the next line asks for it by name.
  synths::registerSynths();
  qvtest::bareHost("xy-3", [](devices::Inst& in) { in.bend(2); });
}
