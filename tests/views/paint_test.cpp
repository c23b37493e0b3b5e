// The grid painters on the real canvases, read back as pixels.
#include <functional>

#include "fix.h"
#include "ui/keep.h"

using namespace vtest;

namespace {

struct Paint : GridPane {
  void SetUp() override {
    GridPane::SetUp();
    testPalette();
  }
  void TearDown() override {
    song::isPlaying = false;
    GridPane::TearDown();
  }
  Pixels frame() {
    settle();
    return paint(800, 600, [](ui::Ctx& c) {
      views::drawLaunch(c);
      views::drawSticky(c);
      views::drawLevels(c);
    });
  }
  // A canvas point's pixel colour test.
  bool is(const Pixels& p, const ui::ElP& e, double x, double y, int slot) {
    return p.is(int(e->ax + x), int(e->ay + y), ui::pal[size_t(slot)]);
  }
};

TEST_F(Paint, RowsGrowToTheHighestUsedRowPlusNineAndNeverShrink) {
  auto t = instTrack("a");
  instTrack("b");
  t->slots.resize(12);
  t->slots[11] = clip("k");
  frame();
  EXPECT_EQ(song::gridRows, 20);
  for (auto& c : song::tracks) EXPECT_EQ(c->slots.size(), 20u);
  EXPECT_DOUBLE_EQ(views::ge.grid->R.H, 44 * 20);
  EXPECT_DOUBLE_EQ(views::ge.gridScroll->CH, 44 * 20);
  EXPECT_DOUBLE_EQ(views::ge.headWrap->CW, views::colX(2));
  t->slots[11] = nullptr;
  frame();
  EXPECT_EQ(song::gridRows, 20);
}

TEST_F(Paint, AFarRowGrowsTheGridOnceAndOnlyTheRowsInViewArePainted) {
  auto t = instTrack("a");
  t->slots.resize(100001);
  t->slots[100000] = clip("far");
  size_t verts = 0;
  c->onFlush = [&](const ui::Ctx& x) { verts += x.vs.size(); };
  frame();
  EXPECT_EQ(song::gridRows, 100009);
  EXPECT_LT(verts, 60000u);
  views::ge.gridScroll->SetScroll(0, 44 * 100000 - 40);
  verts = 0;
  Pixels p = frame();
  EXPECT_EQ(song::gridRows, 100009);
  EXPECT_LT(verts, 60000u);
  // The far clip's play corner is in view now.
  double x0 = views::colX(0);
  EXPECT_TRUE(is(p, views::ge.grid, x0 + 9, 44 * 100000 + 12, 5));
}

TEST_F(Paint, CellOutlinesDropTargetOverQueuedBlinkOverSelection) {
  auto t = instTrack("a");
  t->slots[1] = clip("k");
  double x0 = views::colX(0), y = 44 + 20;
  song::selTrack = 0;
  struct Case {
    bool sel, queued, target;
    double now;
    int slot;  // -1: the cell's own fill
  };
  std::vector<Case> cases = {
      {false, false, false, 0, -1}, {true, false, false, 0, 6},   {true, true, false, 0, 3},
      {true, true, false, 300, 6},  {false, true, false, 260, -1}, {true, true, true, 0, 0},
      {false, false, true, 300, 0},
  };
  for (auto& k : cases) {
    ui::fixedNow = k.now;
    song::selSlot = k.sel ? 1 : -1;
    t->queued = k.queued ? 1 : -1;
    views::clipDrag.reset();
    if (k.target) {
      views::dragT d;
      d.on = true;
      d.toTi = 0;
      d.toSl = 1;
      views::clipDrag = d;
    }
    Pixels p = frame();
    // The 1 px outline covers half of the edge pixel over the cell's slot 4 fill.
    std::string want = k.slot < 0 ? ui::pal[4] : ui::mix(ui::pal[size_t(k.slot)], ui::pal[4], 0.5);
    EXPECT_TRUE(p.is(int(views::ge.grid->ax + x0), int(views::ge.grid->ay + y), want, 8))
        << k.sel << k.queued << k.target << k.now;
  }
  // An empty cell: slot 9 when selected, slot 4 otherwise, the same precedence above.
  t->slots[1] = nullptr;
  views::clipDrag.reset();
  t->queued = -1;
  song::selSlot = 1;
  EXPECT_TRUE(is(frame(), views::ge.grid, x0, y, 9));
  song::selSlot = -1;
  EXPECT_TRUE(is(frame(), views::ge.grid, x0, y, 4));
  ui::fixedNow = 0;
  t->queued = 1;
  EXPECT_TRUE(is(frame(), views::ge.grid, x0, y, 3));
}

TEST_F(Paint, PlayCornerStripeAndThePlayLine) {
  auto g = std::make_shared<song::Group>();
  g->color = "#808000";
  auto t = instTrack("a");
  t->grp = g;
  t->color = "#008080";
  auto k = clip("k");
  k->color = "#800080";
  t->slots[0] = k;
  t->slots[1] = clip("m");
  double x0 = views::colX(0);
  Pixels p = frame();
  EXPECT_TRUE(p.is(int(views::ge.grid->ax + x0 + 2), int(views::ge.grid->ay + 20), k->color));
  EXPECT_TRUE(p.is(int(views::ge.grid->ax + x0 + 2), int(views::ge.grid->ay + 44 + 20), t->color));
  EXPECT_TRUE(is(p, views::ge.grid, x0 + 9, 12, 5)) << "the play triangle";
  t->color = "";
  p = frame();
  EXPECT_TRUE(p.is(int(views::ge.grid->ax + x0 + 2), int(views::ge.grid->ay + 44 + 20), g->color));

  t->launched = song::Launched{1};
  song::isPlaying = true;
  song::heardSrc[0] = song::srcInfo{1, 5};  // 5 quarters into a 4-quarter clip: p = 1
  p = frame();
  EXPECT_TRUE(is(p, views::ge.grid, x0 + 14, 44 + 15, 3)) << "the launched square";
  EXPECT_FALSE(is(p, views::ge.grid, x0 + 14, 44 + 17, 3));
  int line = int(std::floor(44 + 22 + 14 * 1.0 / 4 + 0.5));
  for (double x : {x0 + 4, x0 + 60, x0 + 115}) EXPECT_TRUE(is(p, views::ge.grid, x, line, 3)) << x;
  EXPECT_FALSE(is(p, views::ge.grid, x0 + 60, line - 1, 3));
  EXPECT_FALSE(is(p, views::ge.grid, x0 + 60, line + 1, 3));
  EXPECT_TRUE(is(p, views::ge.grid, x0 + 9, 12, 5)) << "the other clip is not sounding";
}

TEST_F(Paint, ABarCountShiftsTheFollowMark) {
  auto t = instTrack("a");
  t->slots[0] = clip("one", 4);
  t->slots[1] = clip("two", 8);
  std::vector<double> xs;
  views::hooks.followMark = [&](ui::Ctx&, const song::Clip&, const std::string&, double x, double) {
    xs.push_back(x);
  };
  // The hook is watched on every paint: no cell is sent from what it kept.
  ui::keepOn = false;
  settle();
  xs.clear();
  frame();
  ui::keepOn = true;
  ASSERT_EQ(xs.size(), 4u) << "two painted frames";
  double x0 = views::colX(0);
  EXPECT_DOUBLE_EQ(xs[0], x0 + 112);
  EXPECT_DOUBLE_EQ(xs[1], x0 + 112 - (ui::textW("2", ui::Font{false, ui::uiKit.fontSize, 0, false}) + 4));
}

TEST_F(Paint, AGroupMovesHeadersLaneHeadersAndLevelBarsDown) {
  auto t = instTrack("a");
  t->color = "#008080";
  t->level = 1;
  t->lanes = {lane(100, true)};
  instTrack("b");
  double x0 = views::colX(0), lx = x0 + 124;
  for (double band : {0.0, 22.0}) {
    if (band > 0) t->grp = std::make_shared<song::Group>();
    Pixels p = frame();
    auto& h = views::ge.head;
    EXPECT_TRUE(p.is(int(h->ax + x0 + 2), int(h->ay + band + 10), t->color)) << band;
    EXPECT_TRUE(is(p, h, x0 + 60, band + 40, 6)) << "level bar " << band;
    EXPECT_FALSE(is(p, h, x0 + 60, band + 43, 6));
    // A folded lane's header is a bar in the lane colour (slot 0 for automation index 0).
    EXPECT_TRUE(is(p, h, lx + 7, band + 20, 0)) << "lane header " << band;
    EXPECT_FALSE(is(p, h, lx + 7, band + 42, 0));
  }
  EXPECT_DOUBLE_EQ(views::ge.head->R.H, 48 + 22 + 4);
}

TEST_F(Paint, LevelBarsStartAtTheStickyColumnsEdge) {
  auto t = instTrack("a");
  t->level = 1;
  for (int i = 0; i < 8; i++) instTrack("x" + std::to_string(i));
  views::lanesOn = false;
  settle();
  views::ge.gridScroll->SetScroll(100, 0);
  views::ge.headWrap->SX = 100;
  Pixels p = frame();
  auto& h = views::ge.head;
  // x0 + 8 = 44 lies under the sticky column: the bar starts at 36 + 100.
  EXPECT_FALSE(is(p, h, 134, 40, 6));
  EXPECT_TRUE(is(p, h, 137, 40, 6));
  EXPECT_TRUE(is(p, h, 147, 41, 6));
  EXPECT_FALSE(is(p, h, 150, 40, 6)) << "a full bar ends at x0 + 112";
}

TEST_F(Paint, AQueuedStopBlinksTheStopButton) {
  auto t = instTrack("a");
  t->queued = -2;
  double x0 = views::colX(0);
  ui::fixedNow = 0;
  EXPECT_TRUE(is(frame(), views::ge.foot, x0, 16, 3));
  ui::fixedNow = 250;
  EXPECT_TRUE(is(frame(), views::ge.foot, x0, 16, 4));
  t->queued = -1;
  t->stopped = true;
  EXPECT_TRUE(is(frame(), views::ge.foot, x0 + 28, 16, 6)) << "a stopped channel's square";
  t->mute = true;
  Pixels p = frame();
  EXPECT_TRUE(is(p, views::ge.foot, x0 + 66, 8, 6)) << "mute on is a key cap";
  EXPECT_FALSE(is(p, views::ge.foot, x0 + 96, 8, 6));
}

TEST_F(Paint, TheStickyColumnsShowArrowsAndTheLaunchTiming) {
  instTrack("a");
  Pixels p = frame();
  auto& s = views::ge.scene;
  EXPECT_TRUE(is(p, s, 34, 44 * 3 + 20, 16));
  EXPECT_TRUE(is(p, s, 14, 44 * 3 + 20, 5)) << "the scene arrow";
  EXPECT_EQ(views::timingShort("16"), "1/16");
  EXPECT_EQ(views::timingShort("1b"), "1b");
  EXPECT_EQ(views::timingShort("8"), "");
  auto& q = views::ge.timing;
  int ink = p.count(int(q->ax), int(q->ay + 26), int(q->ax + 32), int(q->ay + 40), ui::pal[6]);
  EXPECT_GT(ink, 0) << "the label";
  song::launchQ = "7";
  p = frame();
  EXPECT_EQ(p.count(int(q->ax), int(q->ay + 26), int(q->ax + 32), int(q->ay + 40), ui::pal[6]), 0);
}

struct Thumb : Views {
  size_t verts = 0;  // of the last draw
  Pixels draw(const song::Track& t, const song::Clip& k, const std::string& colour = "#ffffff",
              double scale = 1) {
    const int w = int(std::ceil(104 * scale)), h = int(std::ceil(14 * scale));
    img = std::make_unique<plat::Image>(w, h);
    c->begin(*img);
    c->setTransform(scale, 0, 0);
    verts = 0;
    c->onFlush = [this](const ui::Ctx& x) { verts += x.vs.size(); };
    views::preview(*c, t, &k, colour, 0, 0, 104, 14);
    c->flush();
    c->onFlush = nullptr;
    Pixels p;
    p.w = w;
    p.h = h;
    p.px.resize(size_t(w) * size_t(h) * 4);
    img->readPixels(p.px.data());
    return p;
  }
};

// Marks that continue each other in one pixel column are drawn as one rectangle when the colour
// is opaque; a colour a hair from opaque draws every mark alone, so the two must show the same
// pixels (within one level) however the notes lie.
TEST_F(Thumb, RepeatedNotesInAColumnShowAsTheirOwnMarks) {
  struct Case {
    const char* name;
    std::vector<song::Note> notes;
    bool drum = false;
    double scale = 1;
    bool fewer = false;  // the opaque colour needs fewer vertices
  };
  auto run = [](double d, double every, int n, double pitch) {
    std::vector<song::Note> v;
    for (int i = 0; i < n; i++) v.push_back(qvtest::note(i * every, d, pitch));
    return v;
  };
  auto alternating = run(0.25, 0.25, 16, 60);
  for (size_t i = 1; i < alternating.size(); i += 2) alternating[i].n = 64;
  auto overlapping = run(1.5, 0.5, 8, 62);
  overlapping.push_back(qvtest::note(0.1, 0.25, 50));
  const std::vector<Case> cases = {
      {"sixteenths on one pitch", run(0.25, 0.25, 16, 60), false, 1, true},
      // 1.5 quarters of 4 at 14 px is 4.25 px: off the pixel grid, so these draw alone either way.
      {"overlapping long notes and a lone one", overlapping},
      {"two pitches in turn", alternating},
      {"drum hits on one key", run(0.1, 0.25, 16, 40), true, 1, true},
      {"scaled off the pixel grid", run(0.25, 0.25, 16, 60), false, 1.37},
      {"scaled by two", run(0.25, 0.25, 16, 60), false, 2, true},
  };
  for (const Case& k : cases) {
    auto t = instTrack("a");
    t->grid = k.drum;
    if (k.drum) {
      t->inst->notes->lo = 36;
      t->inst->notes->hi = 48;
    }
    auto cl = clip("k");
    cl->notes = k.notes;
    Pixels merged = draw(*t, *cl, "#ffffff", k.scale);
    size_t mergedVerts = verts;
    Pixels alone = draw(*t, *cl, "rgba(255, 255, 255, 0.999)", k.scale);
    size_t aloneVerts = verts;
    int differ = 0;
    for (int y = 0; y < merged.h; y++)
      for (int x = 0; x < merged.w; x++) {
        auto a = merged.at(x, y), b = alone.at(x, y);
        for (int ch = 0; ch < 4; ch++) differ += std::abs(a[size_t(ch)] - b[size_t(ch)]) > 1;
      }
    EXPECT_GT(merged.inked(0, 0, merged.w, merged.h), 8) << k.name;
    EXPECT_EQ(differ, 0) << k.name;
    if (k.fewer)
      EXPECT_LT(mergedVerts, aloneVerts) << k.name;
    else
      EXPECT_EQ(mergedVerts, aloneVerts) << k.name;
    song::tracks.clear();
  }
}

// A clip of hundreds of thousands of notes has a thumbnail of a few thousand pixels: its drawing
// (which the calm frames keep) held every note's rectangle, hundreds of MB for a million notes.
// It draws what its distinct notes draw, in a few vertices a pixel at most.
TEST_F(Thumb, AClipOfManyNotesDrawsWhatItsDistinctNotesDraw) {
  struct Case {
    const char* name;
    bool drum;
    std::function<song::Note(int)> at;  // the note of a pattern of 64
  };
  const Case cases[] = {
      {"chords, one pitch after another", false, [](int i) { return qvtest::note((i / 4) * 0.25, 0.25, 48 + 5 * (i % 4)); }},
      {"long notes off the pixel grid", false, [](int i) { return qvtest::note((i % 16) * 0.23, 1.1, 40 + i % 40); }},
      {"drum hits", true, [](int i) { return qvtest::note((i % 16) * 0.25, 0.1, 36 + i % 12); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto t = instTrack("a");
    t->grid = k.drum;
    if (k.drum) {
      t->inst->notes->lo = 36;
      t->inst->notes->hi = 48;
    }
    auto few = clip("few"), many = clip("many");
    for (int i = 0; i < 64; i++) few->notes.push_back(k.at(i));
    for (int r = 0; r < 5000; r++)
      for (int i = 0; i < 64; i++) many->notes.push_back(k.at(i));
    Pixels want = draw(*t, *few);
    Pixels got = draw(*t, *many);
    EXPECT_GT(want.inked(0, 0, want.w, want.h), 8);
    EXPECT_EQ(got.px, want.px);
    EXPECT_LT(verts, size_t(104 * 14 * 4));
    song::tracks.clear();
  }
}

TEST_F(Thumb, ASingleNoteSitsInTheMiddle) {
  auto t = instTrack("a");
  auto k = clip("k");
  k->notes = {qvtest::note(0, 1, 60)};
  Pixels p = draw(*t, *k);
  // Range 54..66: step 104 / 13 = 8, the note at floor(8 * 6 + 0.5) = 48, 2 wide, 14 / 4 - 1 tall.
  EXPECT_EQ(p.inked(0, 0, 104, 14), p.inked(48, 0, 50, 3));
  EXPECT_GE(p.inked(48, 0, 50, 3), 4) << "2 wide, 2.5 tall";
}

TEST_F(Thumb, NotesAtTheEndAreLeftOutAndLongOnesAreCut) {
  auto t = instTrack("a");
  auto k = clip("k");
  k->notes = {qvtest::note(4, 1, 60), qvtest::note(3, 4, 62)};
  Pixels p = draw(*t, *k);
  EXPECT_EQ(p.inked(0, 0, 104, 10), 0);
  EXPECT_GT(p.inked(0, 11, 104, 14), 0);
  k->notes.clear();
  EXPECT_EQ(draw(*t, *k).inked(0, 0, 104, 14), 0);
}

TEST_F(Thumb, DrumChannelsUseTheInstrumentsRangeAndDashes) {
  auto t = instTrack("d");
  t->grid = true;
  t->inst->notes->lo = 36;
  t->inst->notes->hi = 48;
  auto k = clip("k");
  k->notes = {qvtest::note(0, 2, 36)};
  Pixels p = draw(*t, *k);
  // 13 pitches, step 8: a 7 px dash one pixel tall at x 0.
  EXPECT_EQ(p.inked(0, 0, 104, 14), 7);
  EXPECT_EQ(p.inked(0, 0, 7, 1), 7);
}

TEST_F(Thumb, AudioBarsStopAtTheEndOfTheAudio) {
  auto t = audioTrack("au");
  auto k = clip("w");
  k->isAudio = true;
  k->audio = std::make_shared<wa::AudioBuffer>();
  k->peaks = {1};
  views::hooks.aPeak = [](const song::Clip&, double s) { return s < 0.5 ? 0.5 : -1.0; };
  Pixels p = draw(*t, *k);
  // 4 quarters at 140 bpm: 1.714 s over 14 px; bars every 2 px while under 0.5 s (r = 0, 2, 4).
  EXPECT_EQ(p.inked(0, 0, 104, 14), 3 * 52);
  EXPECT_EQ(p.inked(26, 0, 78, 1), 52);
  EXPECT_EQ(p.inked(26, 2, 78, 3), 52);
}

}  // namespace
