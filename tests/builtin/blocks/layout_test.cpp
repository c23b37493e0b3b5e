// The block synth's rack layout, headless with the embedded font: the cells of every type at the
// four card widths and the layout of each built-in sound against the Python model in
// ref/layout.py (fed the C++ label widths), the layout's edge cases, scrolling on a pinned clock,
// the scroll bar's thumb and the hit registry.
#include <gtest/gtest.h>

#include <fstream>

#include "builtin/time/model.h"
#include "rig.h"

using namespace blockrig;

namespace {

// Flattens one card's cells into JSON for the model. The face goes out as a bare list, so ix, iy,
// iw, ih, nx, ny must keep this order; values keep their names, and a socket is a triple of key,
// cx, cy.
base::Value cellsVal(const xwCells& c) {
  auto o = base::newObj();
  o->Set("h", c.h);
  o->Set("face", base::Value([&] {
           auto l = base::newList();
           for (double x : {c.ix, c.iy, c.iw, c.ih, c.nx, c.ny}) l->push_back(x);
           return l;
         }()));
  auto vs = base::newList();
  for (auto& v : c.vals) {
    auto x = base::newObj();
    x->Set("k", v.k), x->Set("s1", v.s1), x->Set("s2", v.s2), x->Set("x", v.x), x->Set("y", v.y), x->Set("w", v.w);
    x->Set("line", double(v.line));
    vs->push_back(x);
  }
  o->Set("vals", vs);
  auto ss = base::newList();
  for (auto& s : c.socks) {
    auto x = base::newList();
    x->push_back(s.k), x->push_back(s.cx), x->push_back(s.cy);
    ss->push_back(x);
  }
  o->Set("socks", ss);
  return o;
}

// Gathers cells, sounds and label widths in one object and hands it to the model in a single run.
// The widths come last because they are measured for texts collected from the other two.
TEST(Layout, CellsAndSoundLayoutsAgreeWithTheModel) {
  QV_NEED_MODELS();
  auto out = base::newObj();
  auto cells = base::newList();
  auto widths = base::newObj();
  xwRack r;
  for (auto& [t, d] : xwDefs()) {
    auto b = r.mkBlock(t);
    for (double w : {528.0, 552.0, 252.0, 264.0}) {
      auto x = base::newObj();
      x->Set("t", t);
      x->Set("w", w);
      auto vals = base::newList();
      for (double v : xwValues(*b)) vals->push_back(v);
      x->Set("values", vals);
      auto texts = base::newList();
      for (size_t k = 0; k < d.ps.size(); k++) texts->push_back(xwShow(d, k, xwValues(*b)));
      x->Set("texts", texts);
      x->Set("cells", cellsVal(blockCells(*b, w)));
      cells->push_back(x);
    }
  }
  out->Set("cells", cells);
  // Each sound's placed cards.
  auto sounds = base::newList();
  for (auto& snd : xwSounds) {
    xwState s = snd.make(r);
    xwView v;
    auto L = rackLayout(s, v, false);
    auto x = base::newObj();
    x->Set("name", snd.name);
    x->Set("rack", xwRackText(s));
    x->Set("mixY", L.mixY);
    x->Set("bottom", L.bottom);
    auto cards = base::newList();
    // A card is positional too: x, y, w, h, then ID and section letter. The texts added below are
    // keyed by that same ID, which ties a card to its value texts.
    for (auto& c : L.blocks) {
      auto k = base::newList();
      for (double y : {c.x, c.y, c.w, c.h}) k->push_back(y);
      k->push_back(c.it->ID);
      k->push_back(std::string(1, c.sect));
      cards->push_back(k);
    }
    x->Set("cards", cards);
    auto tx = base::newObj();
    // allBlocks reads a rack's own state, so the sound's state goes into a scratch rack instead of
    // replacing the one in r.
    xwRack rr;
    rr.st = s;
    for (auto& b : rr.allBlocks()) {
      const xwDef* d = xwFind(b->T);
      auto l = base::newList();
      for (size_t k = 0; k < d->ps.size(); k++) l->push_back(xwShow(*d, k, xwValues(*b)));
      tx->Set(b->ID, l);
    }
    x->Set("texts", tx);
    sounds->push_back(x);
  }
  out->Set("sounds", sounds);
  // Every label width the model needs, measured by the program.
  std::set<std::string> texts;
  for (auto& [t, d] : xwDefs()) {
    std::string title = t;
    if (t == "delay" || t == "verb" || t == "chorus") title += " x8";
    texts.insert(title);
    // The key is measured with its trailing space, as the cells carry it in s1 ("glide "); without
    // the space the text would be a different entry in the widths.
    for (auto& p : d.ps) texts.insert(p.k + " ");
  }
  // Collects the strings stored under s1 or s2 at any depth. It is a std::function because a
  // lambda needs a name to call itself.
  std::function<void(const base::Value&)> walk = [&](const base::Value& v) {
    if (auto* o = v.obj()) {
      for (auto& kv : o->kv) {
        if (kv.K == "s2" || kv.K == "s1")
          if (auto* s = kv.V.str()) texts.insert(*s);
        walk(kv.V);
      }
    } else if (auto* l = v.list()) {
      for (auto& x : *l) walk(x);
    }
  };
  walk(base::Value(out));
  // The sounds hold their value texts under block IDs, which the walk passes over, so they are
  // gathered here from freshly made states. The set drops repeats.
  for (auto& snd : xwSounds) {
    xwState s = snd.make(r);
    xwRack rr;
    rr.st = s;
    for (auto& b : rr.allBlocks()) {
      const xwDef* d = xwFind(b->T);
      for (size_t k = 0; k < d->ps.size(); k++) texts.insert(xwShow(*d, k, xwValues(*b)));
    }
  }
  for (auto& t : texts) widths->Set(t, labelW(t));
  out->Set("widths", widths);
  std::string path = qvtest::tmpFile("layout") + ".json";
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // the model opens it.
  std::ofstream(path) << base::toJSON(base::Value(out));
  EXPECT_TRUE(qvtest::runModel("layout.py", {path}));
}

TEST(Layout, EdgeCases) {
  xwRack r;
  xwState s = r.freshRack();
  xwView v;
  auto L = rackLayout(s, v, false);
  EXPECT_EQ(L.mixY, 76) << "an empty voice chain puts the mix right under the keys";
  ASSERT_EQ(L.blocks.size(), 1u);
  EXPECT_EQ(L.blocks[0].y, 76 + 28) << "an empty shared chain puts the out card under the mix";
  EXPECT_TRUE(L.blocks[0].fixed);
  // Sockets from the right edge, 40 apart; audio inputs have none.
  struct {
    const char* t;
    size_t n;
    std::vector<double> xs;
  } socks[] = {{"filter", 2, {488, 528}}, {"string", 2, {488, 528}}, {"amp", 1, {528}}, {"mix", 0, {}}, {"env", 1, {528}}};
  for (auto& row : socks) {
    auto cc = blockCells(*r.mkBlock(row.t), 552);
    ASSERT_EQ(cc.socks.size(), row.n) << row.t;
    // Index 0 is the leftmost socket: at width 552 the last sits at 552 - 24 = 528 and the one
    // before it at 528 - 40 = 488.
    for (size_t k = 0; k < row.n; k++) EXPECT_EQ(cc.socks[k].cx, row.xs[k]) << row.t;
  }
  // A value text naming its key gets no label ("keys" "voices" reads "6 voices").
  auto keys = blockCells(*s.Keys, 552);
  EXPECT_EQ(keys.vals[0].s1, "");
  EXPECT_EQ(keys.vals[0].w, std::ceil(labelW("6 voices")));
  EXPECT_EQ(keys.vals[1].s1, "glide ");
  // A narrow delay places its face after "delay x8".
  auto d = blockCells(*r.mkBlock("delay"), 252);
  EXPECT_EQ(d.ix, 16 + labelW("delay x8") + 8);
  EXPECT_EQ(d.iw, 36);
  // An empty split is 52 high.
  auto sp = r.mkSplit({}, {});
  EXPECT_EQ(splitH(*sp, 528), 52);
  s.Voice = {sp};
  L = rackLayout(s, v, false);
  EXPECT_EQ(L.blocks[0].h, 52);
  EXPECT_EQ(L.mixY, 76 + 52);
  // Drop slots: x 80..119 still a slot, 688 none; no new block at 32.
  EXPECT_TRUE(dropSlot(s, v, 80, 100));
  EXPECT_TRUE(dropSlot(s, v, 119, 100));
  EXPECT_FALSE(dropSlot(s, v, 79.5, 100));
  EXPECT_FALSE(dropSlot(s, v, 688, 100));
  auto in = dropSlot(s, v, 300, 100);
  ASSERT_TRUE(in);
  // A slot points at the chain itself, not at a copy, so the test compares addresses.
  EXPECT_EQ(in->arr, &sp->Cols[0]) << "inside the split's first column";
  EXPECT_EQ(in->w, splitColW(528));
  auto below = dropSlot(s, v, 300, L.mixY + 20);
  ASSERT_TRUE(below);
  EXPECT_EQ(below->arr, &s.Shared);
  // The split stays in the chain, so the count is past the limit and the flag comes out false. The
  // two calls after it differ in isNew alone.
  for (int i = 0; i < 32; i++) s.Voice.push_back(r.mkBlock("amp"));
  v.roomForBlock = blockCount(s) < 32;
  EXPECT_FALSE(v.roomForBlock);
  v.drag.isNew = true;
  EXPECT_FALSE(dropSlot(s, v, 300, 100)) << "no new block once 32 are in";
  v.drag.isNew = false;
  EXPECT_TRUE(dropSlot(s, v, 300, 100)) << "moving one still works";
}

TEST(Layout, ScrollingOnThePinnedClock) {
  xwRack r;
  xwState s = xwSounds[0].make(r);
  xwView v;
  v.viewH = 300;
  scrollStep(s, v, 0.016, 1000);
  auto L = rackLayout(s, v, true);
  EXPECT_EQ(v.scrollMax, std::max(0.0, L.bottom + 16 - 300));
  ASSERT_GT(v.scrollMax, 0);
  // The goal must lie within scrollMax for the numbers below, since a larger goal is pulled back
  // to it.
  v.scrollGoal = 100;
  scrollStep(s, v, 0.02, 1016);
  // Each step closes 1 - exp(-dt / 0.04) of the gap: dt 0.02 closes about 39%, giving 39.35. The
  // next step, capped at 0.05, leaves 60.65 x 0.2865 = 17.38, so the offset is about 82.62.
  EXPECT_NEAR(v.scrollY, 100 * (1 - std::exp(-0.02 / 0.04)), 1e-9);
  EXPECT_EQ(v.scrollSeen, 1016);
  scrollStep(s, v, 1.0, 2016);
  double once = v.scrollY;
  EXPECT_NEAR(once, 100 - (100 - 100 * (1 - std::exp(-0.5))) * std::exp(-0.05 / 0.04), 1e-9) << "dt capped at 0.05";
  // Easing alone would only approach 100. The gap shrinks 17.38, 4.98, 1.43, 0.41, so a few steps
  // bring it under 0.5 and the exact comparison holds.
  for (int i = 0; i < 40; i++) scrollStep(s, v, 0.05, 3000 + i);
  EXPECT_EQ(v.scrollY, 100) << "snaps within 0.5";
  v.scrollGoal = 1e9;
  scrollStep(s, v, 0.05, 5000);
  EXPECT_EQ(v.scrollGoal, v.scrollMax);
  // The thumb: length and top.
  v.scrollY = v.scrollMax / 2;
  auto th = scrollThumb(v);
  ASSERT_TRUE(th);
  // T is the track, 268 here, with 8 kept free and a thumb of at least 24. If scrollMax were 268,
  // the thumb would be 260 x 268 / 536 = 130 long and, at half scroll, its top at 36 + 0.5 x 130 =
  // 101.
  double T = 300 - 32, Lt = std::max(24.0, (T - 8) * T / (T + v.scrollMax));
  EXPECT_NEAR(th->second, Lt, 1e-9);
  EXPECT_NEAR(th->first, 36 + 0.5 * (T - 8 - Lt), 1e-9);
  // Autoscroll while moving a block below the view: 16 x overshoot x dt.
  v.scrollGoal = v.scrollY = 0;
  v.drag.live = v.drag.block = true;
  v.drag.blk = s.Voice[1];
  v.px = 300, v.py = 290;
  scrollStep(s, v, 0.05, 6000);
  // The pointer is 22 past 268, which is viewH less 32, so one step adds 16 x 22 x 0.05 = 17.6.
  // The same step also fills in the drop slot.
  EXPECT_NEAR(v.scrollGoal, 16 * (290 - 268) * 0.05, 1e-9);
  EXPECT_TRUE(v.drag.slot);
  // scrollToBlock on a short rack leaves the offset at 0.
  xwView tall;
  tall.viewH = 5000;
  scrollToBlock(s, tall, s.Shared[1]->ID);
  EXPECT_EQ(tall.scrollGoal, 0);
  xwView small;
  small.viewH = 200;
  scrollToBlock(s, small, s.Shared[1]->ID);
  EXPECT_GT(small.scrollGoal, 0);
}

TEST(Layout, HitsTakeTheLaterAndSkipClippedOnesOutsideTheView) {
  xwView v;
  v.viewH = 400;
  addHit(v, {"block", "a"}, 100, 20, 100, 400);
  // The flag is stamped on a hit when it is added: "b" stays clipped although the flag is cleared
  // before the lookups.
  v.clip = true;
  addHit(v, {"val", "b"}, 120, 20, 50, 400);
  v.clip = false;
  struct {
    double x, y;
    const char* want;
  } rows[] = {{130, 50, "b"}, {130, 25, "a"}, {130, 405, "a"}, {180, 50, "a"}, {100, 20, "a"}, {99, 50, ""}, {200, 420, "a"}};
  // Where both areas overlap, "b" wins at y 50 but gives way to "a" at y 25 and 405, outside the
  // view. The corners (100, 20) and (200, 420) still count as "a", so edges are inclusive; a miss
  // returns null, shown as an empty id.
  for (auto& r : rows) {
    const xwHit* h = hitAt(v, r.x, r.y);
    EXPECT_EQ(h ? h->id : "", r.want) << r.x << "," << r.y;
  }
}

}  // namespace
