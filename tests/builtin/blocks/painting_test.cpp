// The block synth's stage painted headless: the card outline with its notch and tab and its black
// body, unfed cards, a bound value in its slot's colour from creation time, the chain line's
// dashes moving with the clock, held keys, voice dots, the voice chain's "x1" / "x8" titles, the
// scroll shadows and the thumb fading, the bar slots' texts, ghosts and a new block's outline.
#include "stage.h"
#include "ui/scroll.h"

using namespace blockstage;

namespace {

struct Painting : Stage {
  // One paint of the given drawing into a fresh transparent image.
  Pixels draw(const std::function<void(ui::Ctx&)>& fn) {
    auto im = std::make_unique<plat::Image>(900, 600);
    c->begin(*im);
    fn(*c);
    c->flush();
    Pixels p;
    p.w = 900, p.h = 600;
    p.px.resize(900 * 600 * 4);
    im->readPixels(p.px.data());
    return p;
  }
  xwLB card(const xwNodeP& b, double x, double w, char sect = 'v') {
    xwLB k;
    k.it = b;
    k.x = x, k.w = w;
    k.sect = sect;
    k.c = blockCells(*b, w);
    k.h = k.c->h;
    k.arr = &d->rack.st.Voice;
    k.idx = 0;
    return k;
  }
  xwNodeP byType(const std::string& t) {
    for (auto& b : d->rack.allBlocks())
      if (b->T == t) return b;
    return nullptr;
  }
  static bool inked(const Pixels& p, int x, int y) { return p.at(x, y)[3] > 0; }
};

TEST_F(Painting, TheCardOutlineHasANotchAndATabAroundABlackBody) {
  auto f = d->rack.mkBlock("filter");
  xwLB k = card(f, 100, 528);
  int y = 50, h = int(k.h);
  Pixels p = draw([&](ui::Ctx& cx) { d->paintBlock(cx, k, false, y, 100); });
  struct {
    int x, y;
    bool outline;
    const char* what;
  } rows[] = {
      {105, y, true, "top edge left of the notch"},
      {128, y, false, "the notch leaves the top edge"},
      {128, y + 4, true, "the notch's floor"},
      {116, y + 2, true, "the notch's left side"},
      {140, y + 2, true, "the notch's right side"},
      {300, y, true, "top edge right of the notch"},
      {100 + 527, y + 20, true, "right edge at x + w - 1"},
      {100, y + 20, true, "left edge"},
      {128, y + h, false, "the tab leaves the bottom edge"},
      {128, y + h + 4, true, "the tab's floor"},
      {105, y + h, true, "bottom edge"},
      {105, y + h + 4, false, "nothing under the tab's sides"},
  };
  for (auto& r : rows) EXPECT_EQ(p.is(r.x, r.y, ui::pal[8]), r.outline) << r.what;
  EXPECT_TRUE(p.is(100 + 520, y + h - 3, "#000000")) << "the body inside the outline";
  EXPECT_TRUE(p.is(100 + 2, y + 2, "#000000"));
  EXPECT_FALSE(inked(p, 128, y + 2 + h)) << "inside the tab: nothing";
}

TEST_F(Painting, UnfedCardsAndTheMixDimToSlot8AndStayUnlit) {
  auto f = d->rack.mkBlock("filter");
  xwLB k = card(f, 100, 528);
  d->rack.levels[f->ID].lv = 0.5;  // reported as sounding
  for (bool unfed : {false, true}) {
    d->rack.unfed = unfed ? std::vector<std::string>{f->ID} : std::vector<std::string>{};
    d->view.texts.clear();
    Pixels p = draw([&](ui::Ctx& cx) { d->paintBlock(cx, k, false, 50, 100); });
    auto& tx = d->view.texts;
    ASSERT_FALSE(tx.empty());
    EXPECT_EQ(tx[0].s, "filter");
    EXPECT_EQ(tx[0].col, unfed ? ui::pal[8] : ui::pal[5]) << "the name";
    for (size_t i = 1; i < tx.size(); i++) {
      if (tx[i].s.empty() || tx[i].s == "cut" || tx[i].s == "res") continue;  // socket keys stay slot 9
      bool label = tx[i].s.back() == ' ';
      EXPECT_EQ(tx[i].col, unfed ? ui::pal[8] : label ? ui::pal[9] : ui::pal[5]) << "[" << tx[i].s << "]";
    }
    // The chain line at x + 8: dashed in slot 3 while lit, solid slot 4 when unfed.
    int lit = 0, solid = 0;
    for (int yy = 58; yy < 50 + int(k.h) - 4; yy++) lit += p.is(108, yy, ui::pal[3]), solid += p.is(108, yy, ui::pal[4]);
    if (unfed) {
      EXPECT_EQ(lit, 0);
      EXPECT_GE(solid, int(k.h) - 14);
    } else {
      EXPECT_GT(lit, 4);
      EXPECT_EQ(solid, 0);
    }
  }
  // The mix bar: unfed, its name and values in slot 8 and its line solid even while it sounds.
  d->rack.unfed = {d->rack.st.Mix->ID};
  d->rack.levels[d->rack.st.Mix->ID].lv = 0.9;
  d->view.texts.clear();
  Pixels p = draw([&](ui::Ctx& cx) { d->paintKeysMix(cx, 40, 76, 100); });
  const xwView::txt* mix = nullptr;
  for (auto& t : d->view.texts)
    if (t.s == "mix") mix = &t;
  ASSERT_TRUE(mix);
  EXPECT_EQ(mix->col, ui::pal[8]);
  EXPECT_EQ(mix->x, 204);
  EXPECT_EQ(mix->y, 94);
  int solid = 0;
  for (int yy = 84; yy < 100; yy++) solid += p.is(136, yy, ui::pal[4]);
  EXPECT_EQ(solid, 16) << "chain line at x 128 + 8, solid";
}

TEST_F(Painting, ABoundValueKeepsItsSlotColourFromCreationAndTurnsHotUnderThePointer) {
  auto f = byType("filter");  // "string and saw": cut is on the first slot
  ASSERT_TRUE(f);
  d->rack.st.Bar[2] = xwRack::mkSlotRef(f, "res");
  std::string third = d->slotColors[2];
  EXPECT_EQ(third, ui::pal[2]);
  ui::uiKit.theme("light", 1);
  ASSERT_NE(ui::pal[2], third) << "the light look has another third colour";
  xwLB k = card(f, 152, 528);
  auto resText = [&] {
    auto cells = blockCells(*f, 528);
    for (size_t i = 0; i < cells.vals.size(); i++)
      if (cells.vals[i].k == "res")
        for (auto& t : d->view.texts)
          if (t.s == cells.vals[i].s2 && t.x == std::round(152 + cells.vals[i].x + cells.vals[i].w1)) return t;
    return xwView::txt{};
  };
  d->view.texts.clear();
  Pixels p = draw([&](ui::Ctx& cx) { d->paintBlock(cx, k, false, 60, 100); });
  auto t = resText();
  EXPECT_EQ(t.col, third) << "slot 2 as it was at creation, after the theme change";
  EXPECT_GT(p.count(int(t.x), int(t.y) - 9, int(t.x) + 30, int(t.y) + 2, third), 0) << "and painted in it";
  // Hovered: slot 6 of the current look.
  const xwHit* hv = nullptr;
  for (auto& hh : d->view.hits)
    if (hh.kind == "val" && hh.k == "res") hv = &hh;
  ASSERT_TRUE(hv);
  for (auto& v : blockCells(*f, 528).vals)
    if (v.k == "res") {
      EXPECT_EQ(hv->x0, 152 + v.x - 2);
      EXPECT_EQ(hv->y0, 60 + v.y - 11);
      EXPECT_EQ(hv->x1 - hv->x0, v.w + 4);
      EXPECT_EQ(hv->y1 - hv->y0, 15);
    }
  d->view.hover = *hv;
  d->view.texts.clear();
  draw([&](ui::Ctx& cx) { d->paintBlock(cx, k, false, 60, 100); });
  EXPECT_EQ(resText().col, ui::pal[6]);
  d->view.hover.reset();
  ui::uiKit.theme("dark", 1);
}

TEST_F(Painting, TheChainLineDashesRunDownAt40PixelsASecond) {
  auto f = d->rack.mkBlock("filter");
  xwLB k = card(f, 100, 528);
  d->rack.levels[f->ID].lv = 0.5;
  auto column = [&](double now) {
    Pixels p = draw([&](ui::Ctx& cx) { d->paintBlock(cx, k, false, 50, now); });
    std::vector<bool> on;
    for (int yy = 58; yy < 50 + int(k.h) - 4; yy++) on.push_back(p.is(108, yy, ui::pal[3]));
    return on;
  };
  auto a = column(10.0), b = column(10.05);  // 2 pixels later
  ASSERT_EQ(a.size(), b.size());
  int lit = 0;
  for (size_t i = 3; i + 3 < a.size(); i++) {
    EXPECT_EQ(b[i], a[i - 2]) << "pixel " << i << " of the line";
    lit += a[i];
  }
  EXPECT_GT(lit, 4);
  EXPECT_LT(lit, int(a.size()) - 4) << "dashes, not a solid line";
  auto c2 = column(10.1);
  EXPECT_EQ(c2, column(10.3)) << "the pattern repeats every 8 pixels (0.2 s)";
}

TEST_F(Painting, HeldNotesLightTheirPitchClassAndTheVoiceDotsCountVoices) {
  d->rack.heldNotes = {60};
  d->rack.voiceCount = 2;
  struct {
    double voices;
    int dots;
  } rows[] = {{0, 1}, {0.25, 2}, {0.5, 4}, {0.75, 6}, {1, 8}};
  for (auto& r : rows) {
    d->rack.st.Keys->put("voices", r.voices);
    d->view.hits.clear();
    Pixels p = draw([&](ui::Ctx& cx) { d->paintKeysMix(cx, 40, 76, 100); });
    for (int i = 0; i < 13; i++) {
      int note = 48 + i, pc = note % 12;
      bool blackKey = pc == 1 || pc == 3 || pc == 6 || pc == 8 || pc == 10;
      int cx = 144 + 14 * i + 6, cy = 58;
      if (note == 48 || note == 60) EXPECT_TRUE(p.is(cx, cy, ui::pal[3])) << note << " is held (pitch class 0)";
      else if (blackKey) EXPECT_TRUE(p.is(cx, cy, ui::pal[4])) << note;
      else EXPECT_TRUE(p.is(cx, cy, "#000000")) << note << ": a white key is an outline";
    }
    int keys = 0;
    for (auto& hh : d->view.hits)
      if (hh.kind == "key") {
        keys++;
        EXPECT_EQ(hh.x1 - hh.x0, 12);
      }
    EXPECT_EQ(keys, 13);
    for (int i = 0; i < 9; i++) {
      int x = 664 - 12 * i;
      if (i < std::min(r.dots, 2)) EXPECT_TRUE(p.is(x, 58, ui::pal[3])) << r.voices << " dot " << i << " sounds";
      else if (i < r.dots) {
        EXPECT_FALSE(p.is(x, 58, ui::pal[3]));
        EXPECT_GT(p.count(x - 4, 54, x + 5, 63, ui::pal[9], 40), 0) << r.voices << " dot " << i << " is a ring";
      } else
        EXPECT_EQ(p.count(x - 4, 54, x + 5, 63, ui::pal[9], 40), 0) << r.voices << " no dot " << i;
    }
  }
}

TEST_F(Painting, VoiceChainEffectsNameTheirVoiceCount) {
  struct {
    double voices;
    char sect;
    const char* title;
  } rows[] = {{0, 'v', "delay x1"}, {1, 'v', "delay x8"}, {0.5, 'v', "delay x4"}, {1, 's', "delay"}};
  auto dl = d->rack.mkBlock("delay");
  for (auto& r : rows) {
    d->rack.st.Keys->put("voices", r.voices);
    d->view.texts.clear();
    xwLB k = card(dl, 152, r.sect == 'v' ? 528 : 552, r.sect);
    draw([&](ui::Ctx& cx) { d->paintBlock(cx, k, false, 60, 100); });
    ASSERT_FALSE(d->view.texts.empty());
    EXPECT_EQ(d->view.texts[0].s, r.title);
  }
}

TEST_F(Painting, ScrollShadowsAndTheThumbFade) {
  look("light", "flat");  // a light plate, so the black shadows show
  xwState s = d->rack.freshRack();
  for (int i = 0; i < 14; i++) s.Voice.push_back(d->rack.mkBlock("filter"));
  useRack(std::move(s));
  shot();
  ASSERT_GT(d->view.scrollMax, 100);
  double T = d->view.viewH - 32;
  // At the top: no top shadow, a bottom one.
  d->view.scrollGoal = d->view.scrollY = 0;
  d->view.scrollSeen = ui::now();
  Pixels p = shot();
  // The frame's plate lies under the stage: colours are compared with the plate's own.
  auto rgb = [&](const Pixels& q, double x, double y) { return q.at(px(x), py(y)); };
  auto near = [](std::array<int, 4> a, std::array<double, 3> b, int tol) {
    return std::abs(a[0] - b[0]) <= tol && std::abs(a[1] - b[1]) <= tol && std::abs(a[2] - b[2]) <= tol;
  };
  auto plate = rgb(p, 684, 300);
  ASSERT_GT(plate[0] + plate[1] + plate[2], 300) << "the light look's plate";
  EXPECT_TRUE(p.is(px(684), py(d->view.viewH - 1), "#000000", 24)) << "the bottom shadow, black at the edge";
  EXPECT_FALSE(p.is(px(684), py(33), "#000000", 24)) << "no top shadow at the top";
  // Scrolled to the middle: both shadows.
  d->view.scrollGoal = d->view.scrollY = d->view.scrollMax / 2;
  p = shot();
  EXPECT_TRUE(p.is(px(684), py(32), "#000000", 24)) << "top shadow at the top";
  EXPECT_TRUE(near(rgb(p, 684, 63), {double(plate[0]), double(plate[1]), double(plate[2])}, 16)) << "and clear at its end";
  EXPECT_TRUE(p.is(px(684), py(d->view.viewH - 1), "#000000", 24));
  // The thumb: slot 12 at full opacity within 2 s of a scroll, half way through the fade at 2.3 s.
  auto th = scrollThumb(d->view);
  ASSERT_TRUE(th);
  EXPECT_NEAR(th->second, std::max(24.0, (T - 8) * T / (T + d->view.scrollMax)), 1e-9);
  double mid = th->first + th->second / 2;
  d->view.scrollSeen = ui::now() - 5000;
  auto bg = rgb(shot(), 687, mid);
  ui::rgba s12 = ui::parseColor(ui::pal[12]);
  struct {
    double ago, alpha;
  } rows[] = {{100, 1}, {1900, 1}, {2300, 0.5}, {2700, 0}};
  for (auto& r : rows) {
    d->view.scrollSeen = ui::now() - r.ago;
    double a = ui::barAlpha(false, d->view.scrollSeen);
    EXPECT_NEAR(a, r.alpha, 0.05) << r.ago;
    p = shot();
    std::array<double, 3> want = {bg[0] * (1 - a) + 255 * s12.r * a, bg[1] * (1 - a) + 255 * s12.g * a,
                                  bg[2] * (1 - a) + 255 * s12.b * a};
    EXPECT_TRUE(near(rgb(p, 687, mid), want, 6)) << r.ago << " ms after the last scroll";
    const xwHit* sb = hit("sbar");
    ASSERT_TRUE(sb) << "registered even when the thumb is not visible";
    EXPECT_EQ(sb->x0, 682);
    EXPECT_EQ(sb->x1, 694);
  }
}

TEST_F(Painting, BarSlotTextsAndTheirMissingBlocks) {
  shot();
  // "string and saw": cut, shape, decay, mix.
  EXPECT_EQ(d->slotTexts[0], "cut " + d->rack.xwFmt(*byType("filter"), "cut"));
  EXPECT_EQ(d->slots[0]->S, d->slotTexts[0]);
  d->rack.st.Bar[3] = xwSlotRef{"n99", "cut"};
  shot();
  EXPECT_EQ(d->slotTexts[3], "\xc2\xb7") << "a block not in the last graph";
  d->rack.st.Bar[3].reset();
  shot();
  EXPECT_EQ(d->slotTexts[3], "\xc2\xb7") << "an unbound slot";
}

TEST_F(Painting, GhostsRegisterNothingAndNewBlocksAreOutlinedForAMoment) {
  auto f = d->rack.mkBlock("filter");
  xwLB k = card(f, 100, 528);
  d->view.hits.clear();
  d->view.socks.clear();
  draw([&](ui::Ctx& cx) { d->paintBlock(cx, k, true, 50, 100); });
  EXPECT_TRUE(d->view.hits.empty());
  EXPECT_TRUE(d->view.socks.empty());
  auto sp = d->rack.mkSplit({d->rack.mkBlock("wave")}, {d->rack.mkBlock("noise")});
  xwLB g;
  g.it = sp, g.x = 100, g.w = 528, g.split = true, g.colW = splitColW(528), g.h = splitH(*sp, 528);
  Pixels p = draw([&](ui::Ctx& cx) { d->paintSplit(cx, g, true, 50, 100); });
  EXPECT_TRUE(d->view.hits.empty());
  EXPECT_TRUE(d->view.socks.empty());
  EXPECT_TRUE(p.is(105, 50, ui::pal[6])) << "a ghost is highlighted";
  // A real card: slot 6 for 0.6 s after it was put in, slot 8 after.
  struct {
    double age;
    int slot;
  } rows[] = {{0.1, 6}, {0.59, 6}, {0.61, 8}, {5, 8}};
  for (auto& r : rows) {
    d->view.bornAt[f->ID] = 100 - r.age;
    Pixels q = draw([&](ui::Ctx& cx) { d->paintBlock(cx, k, false, 50, 100); });
    EXPECT_TRUE(q.is(105, 50, ui::pal[size_t(r.slot)])) << r.age;
  }
  EXPECT_EQ(d->view.hits.front().kind, "block");
}

TEST_F(Painting, SocketsShowAmountsAndTheKeyOfAWireBeingDragged) {
  shot();  // "string and saw": env -> filter cut at 0.35, lfo -> cut at 0.05, env -> amp amt at 1
  auto f = byType("filter");
  const xwSock* s = sock(f->ID, "cut");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->sect, 'v');
  ASSERT_GE(s->plug, 0);
  EXPECT_EQ(d->rack.st.Plugs[size_t(s->plug)].Amt, 0.05) << "the last wire of the list is shown";
  EXPECT_TRUE(text("+5%"));
  EXPECT_TRUE(text("+100%"));
  EXPECT_FALSE(text("cut"));
  const xwHit* pm = hit("pamt");
  ASSERT_TRUE(pm);
  EXPECT_EQ(pm->y0, s->cy + 10);
  // Picked up live: its socket shows the key again and holds no wire, and the disc follows the pointer.
  const xwHit* pl = nullptr;
  for (auto& hh : d->view.hits)
    if (hh.kind == "plug" && hh.plug == s->plug) pl = &hh;
  ASSERT_TRUE(pl);
  double cx = s->cx, cy = s->cy;
  press(cx, cy);
  dragTo(cx - 200, cy + 30);
  Pixels p = shot();
  ASSERT_TRUE(d->drag && d->drag->live);
  EXPECT_EQ(d->drag->kind, "plug");
  const xwSock* s2 = sock(f->ID, "cut");
  ASSERT_TRUE(s2);
  EXPECT_EQ(d->rack.st.Plugs[size_t(s2->plug)].Amt, 0.35) << "the other wire into cut shows now";
  EXPECT_TRUE(p.is(px(cx - 200), py(cy + 30 - 7), ui::pal[6])) << "the dragged disc at the pointer";
  up();
}

// The tray's removal box: an outline in slot 6 from (690, 36) to (890, 432), shown only while
// something already in the rack is dragged to x 688 or past.
TEST_F(Painting, TheTrayMarksRemovalOnlyForWhatIsAlreadyInTheRack) {
  auto grip = [&](const char* kind, const std::string& id, const std::string& k = "") {
    const xwHit* x = hit(kind, id, k);
    EXPECT_TRUE(x) << kind << " " << id << " " << k;
    if (!x) return std::pair{0.0, 0.0};
    if (std::string(kind) == "block") return std::pair{x->x0 + 8, x->y0 + 6};
    if (std::string(kind) == "card") return std::pair{x->x0 + 48, x->y0 + 6};
    return std::pair{(x->x0 + x->x1) / 2, (x->y0 + x->y1) / 2};
  };
  struct {
    const char* what;
    const char* kind;
    const char* id;
    const char* k;
    double toX;
    bool box;
  } rows[] = {
      {"a block of the rack over the tray", "block", "n7", "", 790, true},
      {"a wire drawn from a modulator card over the tray", "card", "n11", "", 790, true},
      {"a wire picked up from its socket over the tray", "plug", "", "", 790, true},
      {"a new block from the tray over the tray", "tile", "", "fold", 790, false},
      {"a block of the rack short of x 688", "block", "n7", "", 640, false},
  };
  // The outline is a 1-pixel stroke on whole coordinates: it covers the two pixels beside each
  // edge by half; those over the stage's black (one at least on every edge) show half of slot 6.
  ui::rgba c6 = ui::parseColor(ui::pal[6]);
  auto half = [&](const Pixels& p, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; y++)
      for (int x = x0; x < x1; x++) {
        auto q = p.at(x, y);
        n += q[3] == 255 && std::abs(q[0] - 127.5 * c6.r) <= 10 && std::abs(q[1] - 127.5 * c6.g) <= 10 &&
             std::abs(q[2] - 127.5 * c6.b) <= 10 && q[0] + q[1] + q[2] > 60;
      }
    return n;
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.what);
    shot();
    auto [x, y] = grip(r.kind, r.id, r.k);
    press(x, y);
    dragTo(r.toX, 300);
    Pixels p = shot();
    ASSERT_TRUE(d->drag && d->drag->live);
    int left = half(p, px(689), py(60), px(691), py(420));
    int right = half(p, px(889), py(60), px(891), py(420));
    int top = half(p, px(700), py(35), px(880), py(37));
    int bottom = half(p, px(700), py(431), px(880), py(433));
    if (r.box) {
      EXPECT_GT(left, int(0.8 * (py(420) - py(60)))) << "the left edge at x 690 (a ghost may cover some)";
      EXPECT_GT(right, int(0.8 * (py(420) - py(60)))) << "the right edge at x 890";
      EXPECT_GT(top, 170) << "the top edge at y 36";
      EXPECT_GT(bottom, 170) << "the bottom edge at y 432";
    } else {
      EXPECT_EQ(left + right + top + bottom, 0);
    }
    EXPECT_EQ(half(p, px(700), py(436), px(880), py(445)), 0) << "nothing below the box";
    ui::ui.cancelPointer();
    d->drag.reset();
    d->view = xwView{};
    d->rack.idCounter = 0;  // ids from n1 again
    d->preset(0);
  }
}

// The modulator cards' parameter rows: keys in slot 9, values in slot 5, in the bar colour of
// creation time when bound to a bar slot, in slot 6 when hot.
TEST_F(Painting, ModulatorRowsTakeTheirBarColourOrTurnHot) {
  auto env = byType("env");
  ASSERT_TRUE(env);
  d->rack.st.Bar[1] = xwRack::mkSlotRef(env, "d");
  d->rack.st.Bar[2] = xwRack::mkSlotRef(env, "r");
  const std::string second = d->slotColors[1], third = d->slotColors[2];
  shot();
  const xwHit* card = hit("card", env->ID);
  ASSERT_TRUE(card);
  const double cy = card->y0;
  const xwHit* sVal = hit("val", env->ID, "s");
  ASSERT_TRUE(sVal);
  d->view.hover = *sVal;
  // Rows a, d, s, r of the env card at card y + 62 + 14 j: the colour each text was written in,
  // and where the second bar slot's green shows (the value right-aligned at 104).
  auto check = [&](const std::vector<std::string>& cols) {
    Pixels p = shot();
    for (size_t j = 0; j < cols.size(); j++) {
      const char* key = xwFind("env")->ps[j].k.c_str();
      SCOPED_TRACE(key);
      double ry = cy + 62 + 14 * double(j);
      const xwView::txt* k = nullptr;
      const xwView::txt* val = nullptr;
      for (auto& t : d->view.texts) {
        if (t.y != ry) continue;
        if (t.x == 24 && t.s == key) k = &t;
        if (t.x == 104) val = &t;
      }
      ASSERT_TRUE(k && val);
      EXPECT_EQ(k->col, ui::pal[9]);
      EXPECT_EQ(val->col, cols[j]);
      int green = 0;
      for (int y = py(ry - 10); y < py(ry + 3); y++)
        for (int x = px(60); x < px(106); x++) {
          auto q = p.at(x, y);
          green += q[1] > q[0] + 30 && q[1] > q[2] + 20;
        }
      if (cols[j] == second) EXPECT_GT(green, 5) << "painted green";
      else EXPECT_EQ(green, 0) << "no green";
    }
  };
  check({ui::pal[5], second, ui::pal[6], third});
  // In another look the bound rows keep the colours of creation time.
  ui::uiKit.theme("light", 1);
  ASSERT_NE(ui::pal[2], third) << "the light look has another third colour";
  d->view.hover.reset();
  check({ui::pal[5], second, ui::pal[5], third});
  ui::uiKit.theme("dark", 1);
}

}  // namespace
