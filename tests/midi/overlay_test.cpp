// The mapping overlays painted headless on a pinned clock: a device frame's zones, links, hints and
// the ring of the link just learned (drawn by the frame's own over-painter), and a global target's
// box, tag and fading flash. Colours are checked as composited over a transparent image.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "devices/keys.h"
#include "midi/maps.h"
#include "midi/midi.h"
#include "song/fixture.h"
#include "song/song.h"
#include "ui/kit.h"
#include "ui/paint.h"

namespace {

struct Layer {
  std::string colour;
  // Multiplied with the alpha of the colour itself, so an opaque palette colour with 0.18 here
  // covers 18 % of what lies below.
  double a;
};

// The premultiplied pixel of layers painted over nothing, in order.
std::array<double, 4> over(const std::vector<Layer>& ls) {
  double r = 0, g = 0, b = 0, a = 0;
  for (auto& l : ls) {
    ui::rgba c = ui::parseColor(l.colour);
    const double s = l.a * c.a;
    // Source-over with premultiplied sums: each layer adds its colour times its strength and keeps
    // 1 - s of what is below. The dim and then an opaque colour at 0.18 give an alpha of 0.18 +
    // 0.5 * 0.82 = 0.59, about 150 of 255.
    r = c.r * s + r * (1 - s);
    g = c.g * s + g * (1 - s);
    b = c.b * s + b * (1 - s);
    a = s + a * (1 - s);
  }
  return {r * 255, g * 255, b * 255, a * 255};
}

::testing::AssertionResult shows(const Pixels& p, int x, int y, const std::vector<Layer>& ls, int tol = 3) {
  auto want = over(ls);
  auto got = p.at(x, y);
  // All four channels are compared, alpha included, because the image starts out transparent and a
  // wrong opacity shows there even where the colour is black.
  for (int i = 0; i < 4; i++)
    if (std::abs(got[size_t(i)] - want[size_t(i)]) > tol)
      return ::testing::AssertionFailure() << "at " << x << "," << y << " got " << got[0] << " " << got[1] << " "
                                           << got[2] << " " << got[3] << ", want " << want[0] << " " << want[1]
                                           << " " << want[2] << " " << want[3];
  return ::testing::AssertionSuccess();
}

// The black veil at half strength that comes first in each device frame case below; the global
// target cases go without it.
const Layer dim{"rgba(0,0,0,1)", 0.5};

// One track holding one device with three zones: a knob tied to the parameter "cut", a button that
// listens for clicks and a pad that listens for presses. The tests alter midi::maps and the
// pointer, then paint and read single pixels.
struct Overlay : PaintFixture {
  std::shared_ptr<song::Track> t;
  devices::DeviceP d;
  ui::ElP panel, knob, btn, pad;

  void SetUp() override {
    PaintFixture::SetUp();
    qvtest::resetSong();
    midi::maps = {};
    midi::hooks = {};
    t = std::make_shared<song::Track>();
    t->name = "keys";
    song::tracks.push_back(t);
    d = std::make_shared<devices::Device>();
    d->code = "zz-1";
    d->inst = std::make_shared<devices::Inst>();
    d->inst->getParams = [] {
      auto o = std::make_shared<base::Obj>();
      o->Set("cut", base::Value(0.5));
      return o;
    };
    panel = ui::newEl("panel");
    panel->R = {0, 0, 300, 200};
    d->inst->el = panel;
    knob = box(panel, 20, 40, 60, 60, "knob");
    devices::zoneAll(d->host, knob.get(), "cut");
    btn = box(panel, 110, 40, 60, 30, "button");
    btn->Listen("click", [](ui::Ev&) {});
    pad = box(panel, 200, 40, 80, 100, "pad");
    pad->Listen("pointerdown", [](ui::Ev&) {});
    song::frameOf(d);
    // Frame and panel both start at the origin, so a box's coordinates are image coordinates too:
    // the knob at (20, 40), 60 by 60, has its centre at (50, 70).
    d->fr->R = {0, 0, 300, 200};
    ui::ui.body->Add(d->fr);
    t->instDev = d;
    // This lambda holds the fixture's this pointer, so TearDown has to clear the hooks before the
    // fixture goes away.
    devices::hooks.chanOf = [this](const devices::Device& x) {
      return &x == d.get() ? t : std::shared_ptr<song::Track>();
    };
    // Reads the flag at each call, so a test can leave map mode just by setting maps.on.
    devices::hooks.learnOn = [] { return midi::maps.on; };
    devices::hooks.drawMaps = midi::drawMaps;
    midi::maps.on = true;
    // Parks the pointer outside all three zones, so nothing is hovered until a test moves it.
    move(5, 190);
  }
  void TearDown() override {
    midi::maps = {};
    devices::hooks = {};
    // The frame was added to the shared body in SetUp; it is taken out while d still leads to it,
    // or it would stay there for the next test.
    if (d && d->fr && d->fr->Parent) d->fr->Parent->Remove(d->fr.get());
    d.reset();
    qvtest::resetSong();
    PaintFixture::TearDown();
  }
  // Builds a bind without a controller number. The knob is named by its parameter, the other boxes
  // by their element path; lx and ly count from the box's own corner and are ignored for the knob.
  midi::midiBind target(const ui::ElP& el, double lx = 0, double ly = 0) {
    midi::midiBind b;
    midi::setDev(b, d.get());
    b.t = t;
    if (el == knob) {
      b.k = "cut";
    } else {
      b.path = devices::elPath(*d, el.get());
      b.point = el == pad;
      b.lx = lx;
      b.ly = ly;
    }
    return b;
  }
  // Returns the same object that goes into the list, so a test can also name it as the link just
  // learned.
  midi::bindP link(const ui::ElP& el, int cc, double lx = 0, double ly = 0) {
    midi::midiBind b = target(el, lx, ly);
    b.cc = cc;
    auto p = midi::newBind(b);
    midi::maps.midi.push_back(p);
    return p;
  }
  Pixels frame() { return paint(320, 220); }
};

TEST_F(Overlay, ZonesAreDimmedAndFilledByTheirState) {
  const std::string& a0 = ui::pal[0];
  const std::string& a3 = ui::pal[3];
  struct Case {
    const char* what;
    std::function<void()> setup;
    int x, y;
    std::vector<Layer> want;
  } cases[] = {
      {"outside every zone only the dim", [] {}, 8, 8, {dim}},
      {"a value zone", [] {}, 26, 94, {dim, {a0, 0.18}}},
      {"a button zone", [] {}, 116, 64, {dim, {a0, 0.18}}},
      {"a point zone", [] {}, 206, 134, {dim, {a0, 0.07}}},
      {"the hovered value zone", [this] { move(50, 95); }, 26, 94, {dim, {a0, 0.38}}},
      {"the picked zone", [this] { midi::maps.pick = target(knob); }, 26, 94, {dim, {a0, 0.6}}},
      {"picked wins over hovered", [this] { midi::maps.pick = target(knob); move(50, 95); }, 26, 94, {dim, {a0, 0.6}}},
      {"key map mode takes slot 3", [] { midi::maps.kind = "key"; }, 26, 94, {dim, {a3, 0.18}}},
      {"a pick on another device fills nothing more",
       [this] {
         // The same parameter name but no device: a match on the name alone would wrongly give the
         // picked fill of 0.6.
         midi::midiBind b = target(knob);
         b.d = nullptr;
         midi::maps.pick = b;
       },
       26, 94, {dim, {a0, 0.18}}},
  };
  // The pick, the mode and the pointer go back to neutral before each setup, so no case depends on
  // the one before it. The zones are probed 6 units in from the left and bottom edges, clear of
  // outlines and centred tags.
  for (auto& c : cases) {
    midi::maps.pick.reset();
    midi::maps.kind = "midi";
    move(5, 190);
    c.setup();
    Pixels p = frame();
    EXPECT_TRUE(shows(p, c.x, c.y, c.want)) << c.what;
  }
  // The hovered and the picked zone are outlined in the accent: the box's left edge is more opaque
  // than its inside, and an unmarked zone has no outline.
  midi::maps.pick.reset();
  move(5, 190);
  Pixels plain = frame();
  // x = 21 is just inside the knob's left edge at 20, where an outline would run; x = 26 is plain
  // fill.
  EXPECT_EQ(plain.at(21, 94), plain.at(26, 94));
  move(50, 95);
  Pixels hov = frame();
  EXPECT_GT(hov.at(21, 94)[3], hov.at(26, 94)[3] + 20);
  // Alpha alone would also rise under a black outline; the blue channel shows that the line has
  // colour.
  EXPECT_GT(hov.at(21, 94)[2], hov.at(26, 94)[2] + 20);
}

TEST_F(Overlay, LinksHintsAndTheUnlinkedPick) {
  const std::string& a0 = ui::pal[0];
  const std::string& ink = ui::pal[7];
  // The knob's centre is (50, 70); a tag is 18 high around its y.
  struct Case {
    const char* what;
    std::function<void()> setup;
    int x, y;
    std::vector<Layer> want;
  } cases[] = {
      {"no link leaves the zone fill where a tag would be", [] {}, 50, 62, {dim, {a0, 0.18}}},
      {"a value link's tag in the accent on its zone's centre", [this] { link(knob, 7); }, 50, 62,
       {dim, {a0, 0.18}, {a0, 1}}},
      {"a point link's dot on the pressed spot", [this] { link(pad, 9, 30, 60); }, 230, 100,
       {dim, {a0, 0.07}, {a0, 1}}},
      {"a point link's tag 18 higher", [this] { link(pad, 9, 30, 60); }, 230, 74, {dim, {a0, 0.07}, {a0, 1}}},
      {"the hovered free point says press here in slot 7", [this] { move(230, 100); }, 230, 100,
       {dim, {a0, 0.07}, {ink, 1}}},
      {"press here's tag above the dot", [this] { move(230, 100); }, 230, 74, {dim, {a0, 0.07}, {ink, 1}}},
      {"a hovered point within 6 units of its link is not hinted", [this] {
         link(pad, 9, 30, 60);
         // 3 units off both ways is about 4.2 from the link at (230, 100), which is the pad's
         // corner (200, 40) plus (30, 60).
         move(233, 103);
       },
       230, 100, {dim, {a0, 0.07}, {a0, 1}}},
      {"a hovered point 6 units away is hinted", [this] {
         link(pad, 9, 30, 60);
         // Exactly 6 units away is already far enough for a hint; the limit itself does not count
         // as near.
         move(236, 100);
       },
       236, 100, {dim, {a0, 0.07}, {ink, 1}}},
      {"the unlinked pick's question tag", [this] { midi::maps.pick = target(knob); }, 50, 62,
       {dim, {a0, 0.6}, {a0, 1}}},
      {"a linked pick shows its link, no question", [this] {
         link(knob, 7);
         midi::maps.pick = target(knob);
       },
       50, 62, {dim, {a0, 0.6}, {a0, 1}}},
      {"a hovered value zone's name tag sits above it in slot 7", [this] { move(50, 95); }, 50, 20,
       {dim, {ink, 1}}},
  };
  for (auto& c : cases) {
    // Starts from empty maps because these cases add links, which would otherwise pile up; map
    // mode must then be switched on again.
    midi::maps = {};
    midi::maps.on = true;
    move(5, 190);
    c.setup();
    Pixels p = frame();
    EXPECT_TRUE(shows(p, c.x, c.y, c.want)) << c.what;
  }
  // The question tag holds its letter and is narrower than a link's "cc 7" tag in its place.
  midi::maps = {};
  midi::maps.on = true;
  midi::maps.pick = target(knob);
  Pixels q = frame();
  // The pick stays set, so the same zone goes from the question tag to the link's tag. Both have
  // the accent at (50, 62), so their widths are compared to tell them apart.
  link(knob, 7);
  Pixels l = frame();
  auto width = [&](const Pixels& p) {
    int n = 0;
    // Row 62 crosses the tag just below its top edge, above the letters, so the count of accent
    // pixels is the tag's width. The zone's weaker fill does not match the full accent.
    for (int x = 0; x < 120; x++) n += p.is(x, 62, a0);
    return n;
  };
  int letter = 0;
  for (int y = 63; y < 78; y++)
    for (int x = 46; x < 55; x++) letter += !q.is(x, y, a0, 12);
  // Counts pixels around the tag's centre that differ clearly from the accent; a tag without its
  // letter would give none.
  EXPECT_GT(letter, 4) << "the question mark";
  EXPECT_GE(width(q), 14);
  EXPECT_GT(width(l), width(q) + 10) << "\"cc 7\" is wider than \"?\"";
}

TEST_F(Overlay, TheLearnedLinkRingsOutAndFades) {
  auto b = link(knob, 7);
  midi::maps.lastLearned = b;
  const double t0 = ui::fixedNow;
  // A learning time in the future draws no ring, so this baseline has the same zones and tag as
  // the later frames, and any difference from it is the ring.
  midi::maps.learnedAt = t0 + 5000;
  Pixels none = frame();
  // The ring's radius is 10 + 30 e for e of 600 ms, centred on the zone; it fades to nothing.
  struct Case {
    double ms;
    // At 150 ms e is 150 / 600 = 0.25, so the radius is 10 + 30 * 0.25 = 17.5.
    double r;
  } cases[] = {{0, 10}, {150, 17.5}, {300, 25}, {540, 37}};
  for (auto& c : cases) {
    midi::maps.learnedAt = t0 - c.ms;
    Pixels p = frame();
    int near = 0, far = 0;
    for (int y = 0; y < p.h; y++)
      for (int x = 0; x < p.w; x++) {
        if (p.at(x, y) == none.at(x, y)) continue;
        // The half units measure from the middle of the pixel to the zone's centre at (50, 70).
        const double dist = std::hypot(x + 0.5 - 50, y + 0.5 - 70);
        (std::abs(dist - c.r) <= 3 ? near : far)++;
      }
    // A closed ring more than a pixel wide changes more pixels than its circumference is long; one
    // with large gaps would fall short.
    EXPECT_GT(near, int(2 * M_PI * c.r)) << c.ms << " ms: the ring is drawn whole";
    EXPECT_EQ(far, 0) << c.ms << " ms: nothing but the ring changes";
  }
  // Fading: the ring's strongest pixel loses strength as it grows.
  double last = 1e9;
  for (double ms : {0.0, 300.0, 540.0}) {
    midi::maps.learnedAt = t0 - ms;
    Pixels p = frame();
    double most = 0;
    for (int y = 0; y < p.h; y++)
      for (int x = 0; x < p.w; x++) {
        auto a = p.at(x, y), n = none.at(x, y);
        // A pixel's change is summed over its four channels, and the largest sum in the frame must
        // fall strictly from one time to the next.
        double dd = 0;
        for (int i = 0; i < 4; i++) dd += std::abs(a[size_t(i)] - n[size_t(i)]);
        most = std::max(most, dd);
      }
    EXPECT_LT(most, last) << ms << " ms";
    last = most;
  }
  // The ring lives from 0 up to but not including 600 ms; -1 stands for a learning time still
  // ahead of the clock.
  for (double ms : {600.0, 2000.0, -1.0}) {
    midi::maps.learnedAt = t0 - ms;
    Pixels p = frame();
    EXPECT_EQ(p.px, none.px) << ms << " ms: no ring outside its 600 ms";
  }
  // A ring only for the device the link is on, and not outside map mode.
  midi::maps.learnedAt = t0 - 300;
  // 300 ms is halfway through the ring's life, so only the mode being off can keep it from
  // showing.
  midi::maps.on = false;
  Pixels off = frame();
  EXPECT_EQ(off.inked(0, 0, 300, 200), 0) << "map mode off paints no overlay";
}

TEST_F(Overlay, GlobalTargetsBoxTagAndFlash) {
  auto play = ui::newEl("button");
  play->R = {10, 0, 80, 40};
  play->Data = midi::gTag{"play"};
  ui::ui.body->Add(play);
  midi::gBind(*play);
  // Hides the device frame, whose veil and zones would otherwise cover the same corner of the
  // image.
  d->fr->Hidden = true;
  const std::string& a0 = ui::pal[0];
  const std::string& s6 = ui::pal[6];
  midi::midiBind g;
  g.g = "play";
  struct Case {
    const char* what;
    std::function<void()> setup;
    int x, y;
    std::vector<Layer> want;
  } cases[] = {
      {"a global target", [] {}, 14, 36, {{a0, 0.18}}},
      {"hovered", [this] { move(30, 30); }, 14, 36, {{a0, 0.38}}},
      {"chosen", [g] { midi::maps.pick = g; }, 14, 36, {{a0, 0.6}}},
      {"the chosen one's question tag", [g] { midi::maps.pick = g; }, 50, 12, {{a0, 0.6}, {a0, 1}}},
      {"a linked one's tag", [g] {
         // The captured g is const inside the lambda, so the controller number goes on a copy and
         // the other cases keep an unlinked target.
         auto b = g;
         b.cc = 20;
         midi::maps.midi.push_back(midi::newBind(b));
       },
       50, 12, {{a0, 0.18}, {a0, 1}}},
      {"the learned flash at its start", [g] {
         // This bind is not put in maps.midi, so the target flashes without counting as linked.
         midi::maps.lastLearned = midi::newBind(g);
         midi::maps.learnedAt = ui::fixedNow;
       },
       14, 36, {{a0, 0.18}, {s6, 0.7}}},
      {"half faded", [g] {
         midi::maps.lastLearned = midi::newBind(g);
         // Halfway through the 600 ms the flash has half its strength: 0.7 * 0.5 = 0.35.
         midi::maps.learnedAt = ui::fixedNow - 300;
       },
       14, 36, {{a0, 0.18}, {s6, 0.35}}},
      {"gone after 600 ms", [g] {
         midi::maps.lastLearned = midi::newBind(g);
         midi::maps.learnedAt = ui::fixedNow - 600;
       },
       14, 36, {{a0, 0.18}}},
      {"another target's flash", [] {
         midi::midiBind s;
         // The flash belongs to the target named in the learned link, so "play" keeps its plain
         // fill.
         s.g = "stop";
         midi::maps.lastLearned = midi::newBind(s);
         midi::maps.learnedAt = ui::fixedNow;
       },
       14, 36, {{a0, 0.18}}},
  };
  for (auto& c : cases) {
    midi::maps = {};
    midi::maps.on = true;
    // Away from the button, and outside the 120 by 60 image as well.
    move(300, 190);
    c.setup();
    Pixels p = paint(120, 60);
    EXPECT_TRUE(shows(p, c.x, c.y, c.want)) << c.what;
  }
  midi::maps.on = false;
  EXPECT_EQ(paint(120, 60).inked(0, 0, 120, 60), 0) << "nothing outside map mode";
  // TearDown removes only the device's frame, so this button has to leave the shared body here.
  play->Parent->Remove(play.get());
}

}  // namespace
