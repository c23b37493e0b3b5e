// The modulator column and the tray: card heights and hits, tile rows, their disabled states at
// four modulators and 32 blocks, and the wire discs' colours and rings.
#include <gtest/gtest.h>

#include "rig.h"

using namespace blockrig;

namespace {

TEST(ModColumn, CardsTheirHeightsAndHits) {
  xwRack r;
  r.st = xwSounds[0].make(r);
  struct {
    const char* t;
    double h;
  } heights[] = {{"env", 52 + 56}, {"lfo", 52 + 42}, {"random", 52 + 28}, {"steps", 52 + 14}};
  for (auto& row : heights) EXPECT_EQ(modCardH(*r.mkBlock(row.t)), row.h) << row.t;
  r.st.Mods.push_back(r.mkBlock("steps"));
  xwView v;
  auto cards = modCards(r, v, 0, {});
  ASSERT_EQ(cards.size(), 3u);
  EXPECT_EQ(cards[0].y, 40);
  EXPECT_EQ(cards[1].y, 40 + 108 + 8);
  EXPECT_EQ(cards[2].y, 40 + 108 + 8 + 94 + 8);
  const xwHit* h = hitAt(v, 30, cards[2].y + 30);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->kind, "bars") << "a steps card's face";
  h = hitAt(v, 30, cards[0].y + 62);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->kind, "val");
  EXPECT_EQ(h->k, "a");
  EXPECT_EQ(hitAt(v, 14, 60), nullptr);
  // A new card is lit for 0.6 s; a value bound to a bar slot is in that slot's colour.
  r.st.Bar[1] = xwSlotRef{r.st.Mods[0]->ID, "d"};
  std::map<std::string, double> born = {{r.st.Mods[1]->ID, 10.0}};
  auto lit = modCards(r, v, 10.5, born);
  EXPECT_TRUE(lit[1].lit);
  EXPECT_FALSE(lit[0].lit);
  EXPECT_EQ(lit[0].valSlot[1], 101);
  EXPECT_EQ(lit[0].valSlot[0], 5);
  EXPECT_FALSE(modCards(r, v, 10.7, born)[1].lit);
  EXPECT_EQ(modByID(r.st, r.st.Mods[1]->ID), r.st.Mods[1]);
  EXPECT_EQ(modByID(r.st, r.st.Voice[1]->ID), nullptr) << "modulators only";
}

TEST(ModColumn, TrayRowsAndDisabledTiles) {
  xwRack r;
  r.st = r.freshRack();
  xwView v;
  double f = 0;
  auto tiles = trayTiles(r.st, v, f);
  ASSERT_EQ(tiles.size(), 22u);
  // The rows' extents: 40-92, 108-160, 176-256, 272-352, 368-420; the removal box to 432.
  struct {
    size_t first, last;
    double top, bottom;
  } rows[] = {{0, 3, 40, 92}, {4, 7, 108, 160}, {8, 12, 176, 256}, {13, 17, 272, 352}, {18, 21, 368, 420}};
  for (auto& row : rows) {
    EXPECT_EQ(tiles[row.first].y, row.top);
    double bottom = 0;
    for (size_t i = row.first; i <= row.last; i++) bottom = std::max(bottom, tiles[i].y + 24);
    EXPECT_EQ(bottom, row.bottom);
  }
  EXPECT_EQ(f, 436);
  EXPECT_EQ(36 + (f - 40), 432) << "the removal box spans 36 to 432";
  EXPECT_EQ(tiles[1].x, 794);
  EXPECT_EQ(v.hits.size(), 22u);
  // Four modulators disable the modulator tiles only; 32 blocks all others.
  for (int i = 0; i < 4; i++) r.st.Mods.push_back(r.mkBlock("lfo"));
  xwView v2;
  tiles = trayTiles(r.st, v2, f);
  for (auto& t : tiles) EXPECT_EQ(t.disabled, xwIsMod(t.t)) << t.t;
  EXPECT_EQ(v2.hits.size(), 18u);
  r.st.Mods.clear();
  for (int i = 0; i < 32; i++) r.st.Voice.push_back(r.mkBlock("amp"));
  xwView v3;
  v3.roomForBlock = blockCount(r.st) < 32;
  tiles = trayTiles(r.st, v3, f);
  for (auto& t : tiles) {
    EXPECT_EQ(t.disabled, !xwIsMod(t.t)) << t.t;
    EXPECT_EQ(t.outline, t.disabled ? 4 : 8);
  }
}

TEST(ModColumn, WireDiscsColoursAndRings) {
  xwRack r;
  r.st = xwSounds[0].make(r);
  r.sendGraph();
  // env -> filter cut with the filter's cut on the first bar slot: the bar's colour.
  const xwPlug& envCut = r.st.Plugs[0];
  const xwPlug& lfoCut = r.st.Plugs[1];
  xwView v;
  EXPECT_EQ(plugColor(r, v, envCut, false), 100);
  EXPECT_EQ(plugColor(r, v, envCut, true), 6);
  const xwPlug& envAmp = r.st.Plugs[2];
  EXPECT_EQ(plugColor(r, v, envAmp, false), 5);
  // Hovering the modulator's card lights all its wires.
  v.hover = xwHit{"card", envCut.M};
  EXPECT_EQ(plugColor(r, v, envCut, false), 6);
  EXPECT_EQ(plugColor(r, v, envAmp, false), 6);
  EXPECT_EQ(plugColor(r, v, lfoCut, false), 100);
  // Rings: an lfo's from its control value, an env's from its level.
  xwVis vis;
  vis.ver = r.graphVer;
  vis.n = int(r.graphIDs.size());
  for (size_t i = 0; i < r.graphIDs.size(); i++) {
    if (r.graphIDs[i] == lfoCut.M) vis.pk[i] = 0.9f, vis.cv[i] = 0.0f;
    if (r.graphIDs[i] == envCut.M) vis.pk[i] = 0.25f;
  }
  r.onVis(vis);
  EXPECT_EQ(plugRing(r, lfoCut), 0.5) << "half full at a control value of 0";
  EXPECT_EQ(plugRing(r, envCut), 0.25);
  xwPlug stray{"n99", "n6", "cut", 0.5};
  EXPECT_EQ(plugColor(r, v, stray, false), -1);
}

}  // namespace
