// The block synth's randomize, a thousand times on the process's seeded random source: the
// recipe's rules and the invariants of every result, each rack passing its own graph build and
// sounding; the device's randomize button and the way back.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include "base/json.h"
#include "base/random.h"
#include "rig.h"
#include "ui/timers.h"
#include "wa/wa.h"

using namespace blockrig;

namespace {

bool nearDefault(const xwNode& b, const std::string& k, double v) {
  const xwDef* d = xwFind(b.T);
  double def = d->ps[size_t(d->pm(k))].d;
  return v >= std::max(0.0, def - 0.25) - 1e-12 && v <= std::min(1.0, def + 0.25) + 1e-12;
}

TEST(Randomize, AThousandRacksKeepTheRecipesRules) {
  base::rndSeed(2026);
  std::map<std::string, int> firsts, shapers, shared;
  int withSecond = 0, extra = 0, vibrato = 0;
  for (int i = 0; i < 1000; i++) {
    xwRack r;
    r.rate = 22050;
    r.sample = std::make_shared<const std::vector<float>>(xwTine(22050));
    bench b(22050, uint32_t(i + 1));
    r.out = [&](xwMsg&& m) { b.send(std::move(m)); };
    xwState s = xwRandomRack(r);
    SCOPED_TRACE(xwRackText(s));
    // The envelope first, wired to the amp at 1; the amp last at 0.8; slot 3 the envelope's d.
    ASSERT_FALSE(s.Mods.empty());
    ASSERT_LE(s.Mods.size(), 3u);
    EXPECT_EQ(s.Mods[0]->T, "env");
    ASSERT_FALSE(s.Plugs.empty());
    ASSERT_LE(s.Plugs.size(), 5u);
    auto& amp = s.Voice.back();
    EXPECT_EQ(amp->T, "amp");
    bool f = false;
    EXPECT_EQ(amp->get("level", f), 0.8);
    EXPECT_EQ(s.Plugs[0].M, s.Mods[0]->ID);
    EXPECT_EQ(s.Plugs[0].B, amp->ID);
    EXPECT_EQ(s.Plugs[0].K, "amt");
    EXPECT_EQ(s.Plugs[0].Amt, 1);
    ASSERT_TRUE(s.Bar[2]);
    EXPECT_EQ(s.Bar[2]->ID, s.Mods[0]->ID);
    EXPECT_EQ(s.Bar[2]->K, "d");
    for (auto& slot : s.Bar) EXPECT_TRUE(slot);
    // Sources: the first never noise, its tune at 0 st; a second never of the first's type.
    xwNodeP first = s.Voice[0]->T == "split" ? s.Voice[0]->Cols[0][0] : s.Voice[0];
    EXPECT_NE(first->T, "noise");
    EXPECT_EQ(first->get("tune", f), 0.5);
    firsts[first->T]++;
    if (s.Voice[0]->T == "split") {
      withSecond++;
      auto& second = s.Voice[0]->Cols[1][0];
      EXPECT_NE(second->T, first->T);
      double t = second->get("tune", f);
      EXPECT_TRUE(t == 0.5 || t == 0.75 || t == 31.0 / 48) << t;
    }
    // At most two shapers, in their order; a filter's ranges; the slot of the first.
    std::vector<std::string> sh;
    for (size_t k = 1; k + 1 < s.Voice.size(); k++) sh.push_back(s.Voice[k]->T);
    EXPECT_LE(sh.size(), 2u);
    static const std::vector<std::string> order = {"comb", "fold", "ring", "drive", "filter"};
    for (size_t k = 1; k < sh.size(); k++)
      EXPECT_LT(std::find(order.begin(), order.end(), sh[k - 1]), std::find(order.begin(), order.end(), sh[k]));
    xwNodeP filter;
    for (size_t k = 1; k + 1 < s.Voice.size(); k++)
      if (s.Voice[k]->T == "filter") filter = s.Voice[k];
    for (auto& t : sh) shapers[t]++;
    if (filter) {
      double c = filter->get("cut", f), rs = filter->get("res", f), m = filter->get("mode", f);
      EXPECT_TRUE(c >= 0.35 && c <= 0.7 && rs >= 0 && rs <= 0.55);
      EXPECT_TRUE(m == 0 || m == 0.3 || m == 0.6);
      EXPECT_EQ(s.Bar[0]->ID, filter->ID);
    } else {
      EXPECT_EQ(s.Bar[0]->ID, amp->ID);
      EXPECT_EQ(s.Bar[0]->K, "level");
    }
    // The shared chain in its order; slot 4 its last block or the mix's spread.
    static const std::vector<std::string> sorder = {"chorus", "delay", "width", "verb"};
    for (size_t k = 1; k < s.Shared.size(); k++)
      EXPECT_LT(std::find(sorder.begin(), sorder.end(), s.Shared[k - 1]->T), std::find(sorder.begin(), sorder.end(), s.Shared[k]->T));
    for (auto& x : s.Shared) shared[x->T]++;
    if (s.Shared.empty()) {
      EXPECT_EQ(s.Bar[3]->ID, s.Mix->ID);
      EXPECT_EQ(s.Bar[3]->K, "spread");
    } else {
      EXPECT_EQ(s.Bar[3]->ID, s.Shared.back()->ID);
    }
    // Jittered values stay within 0.25 of the default, tune excepted.
    for (auto& x : xwBlocksIn(s.Voice)) {
      if (x->T == "filter" || x->T == "amp") continue;
      for (auto& [k, v] : x->P)
        if (k != "tune" && !(x->T == "noise" && k == "level" && x != first)) EXPECT_TRUE(nearDefault(*x, k, v)) << x->T << "." << k;
    }
    for (size_t k = 1; k < s.Mods.size(); k++) {
      if (s.Mods[k]->T == "lfo" && s.Plugs.back().M == s.Mods[k]->ID && s.Plugs.back().K == "pitch") {
        vibrato++;
        EXPECT_EQ(s.Plugs.back().B, first->ID);
        EXPECT_EQ(s.Plugs.back().Amt, 0.005);
      } else {
        extra++;
      }
    }
    // The rack passes its own graph build unchanged, and sounds.
    r.st = s;
    std::string text = r.stateText();
    r.sendGraph();
    EXPECT_EQ(r.stateText(), text);
    b.on(57, 0.8);
    b.on(64, 0.8);
    std::vector<float> L;
    b.run(8820, &L);
    ASSERT_TRUE(finite(L));
    // A tube whose breath the extra modulator drives blows only while that signal is above 0,
    // which a random step or a slow wave may not be for the whole phrase.
    bool blownByModulator = false;
    for (auto& p : s.Plugs) blownByModulator = blownByModulator || p.K == "breath";
    if (!blownByModulator) EXPECT_GT(20 * std::log10(rms(L) + 1e-30), -60);
  }
  // Every choice came up: a sanity check on the draws, not on their odds.
  for (const char* t : {"wave", "partials", "string", "plate", "tube", "sample"}) EXPECT_GT(firsts[t], 0) << t;
  for (const char* t : {"comb", "fold", "ring", "drive", "filter"}) EXPECT_GT(shapers[t], 0) << t;
  for (const char* t : {"chorus", "delay", "width", "verb"}) EXPECT_GT(shared[t], 0) << t;
  EXPECT_GT(withSecond, 0);
  EXPECT_GT(extra, 0);
  EXPECT_GT(vibrato, 0);
}

TEST(Randomize, JitterScattersAroundTheDefaultAndKeepsTheFixed) {
  base::rndSeed(5);
  xwRack r;
  for (int i = 0; i < 200; i++) {
    auto b = xwJitter(r.mkBlock("ring"), {{"mix", 0.9}, {"other", 0.3}});
    bool f = false;
    double ratio = b->get("ratio", f);
    EXPECT_TRUE(ratio >= 0 && ratio <= 0.35) << ratio;
    EXPECT_EQ(b->get("mix", f), 0.9);
    EXPECT_EQ(b->get("other", f), 0.3);
    auto w = xwJitter(r.mkBlock("wave"), {});
    EXPECT_EQ(w->get("tune", f), 0.5);
  }
}

TEST(Randomize, TheButtonReplacesTheRackAndTheSoundNameStays) {
  ui::fixedNow = 1000;
  auto ac = wa::NewOffline(2, 128, 48000);
  devices::Host h;
  h.ac = ac;
  h.out = ac->Destination();
  h.scale = [] { return 1.0; };
  ac->Begin(&h);
  auto in = xw24Create(h);
  ac->End();
  auto d = xwOf(*in);
  in->preset(2);
  std::string before = d->rack.stateText();
  int64_t ids = d->rack.idCounter;
  ui::Ev e = ui::ui.ev("click");
  ui::ui.dispatch(e, d->frame->rnd, false);
  EXPECT_NE(d->rack.stateText(), before);
  EXPECT_GT(d->rack.idCounter, ids) << "every block a new id";
  EXPECT_EQ(in->getParams()->Str("sound").first, "reed");
  // What "back" applies: the settings kept before each randomize.
  auto first = in->getParams();
  std::string firstText = base::toJSON(base::Value(first));
  ui::ui.dispatch(e, d->frame->rnd, false);
  in->setParams(*first);
  EXPECT_EQ(base::toJSON(base::Value(in->getParams())), firstText);
  for (auto id : h.timers) ui::clearInterval(id);
  ui::fixedNow = -1;
}

}  // namespace
