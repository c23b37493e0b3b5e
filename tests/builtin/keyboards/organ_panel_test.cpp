// The tonewheel organ's stage laid out in the standard instrument frame and painted headless:
// the header, lit and leaking wheels, drawbar handles, the contact traces' reveal, the preamp
// curve, the panel's own rotor model; and the pointer: drawbars from y, a wheel sounding while
// held, the rotor cabinet's click and drag, the scanner drag, the wheel and the hover.
#include <gtest/gtest.h>

#include <cmath>

#include "panel_fixture.h"

using namespace keyboards;

namespace {

struct OrganPanel : qvtest::KeysPanel<xt9Dev, xt9Create, xt9Of, xt9Msg> {
  // Pixels within r window pixels of a logical point that show the colour at some coverage over
  // the stage's background (read at an empty place): the pixel lies on the way from the
  // background to the colour, at least a third of the way.
  int near(const Pixels& px, double lx, double ly, const std::string& colour, int r = 1) const {
    const ui::rgba c = ui::parseColor(colour);
    const auto bg = px.at(int(wx(515)), int(wy(200)));
    const double cv[3] = {c.r * 255 - bg[0], c.g * 255 - bg[1], c.b * 255 - bg[2]};
    const double len2 = cv[0] * cv[0] + cv[1] * cv[1] + cv[2] * cv[2];
    int n = 0;
    for (int X = int(wx(lx)) - r; X <= int(wx(lx)) + r; X++)
      for (int Y = int(wy(ly)) - r; Y <= int(wy(ly)) + r; Y++) {
        auto p = px.at(X, Y);
        const double d[3] = {double(p[0] - bg[0]), double(p[1] - bg[1]), double(p[2] - bg[2])};
        const double t = (d[0] * cv[0] + d[1] * cv[1] + d[2] * cv[2]) / std::max(1.0, len2);
        double off = 0;
        for (int i = 0; i < 3; i++) off = std::max(off, std::fabs(d[i] - t * cv[i]));
        n += t > 0.33 && t < 1.2 && off < 12;
      }
    return n;
  }
  bool paintedText(const std::string& s) const {
    return std::find(d->painted.begin(), d->painted.end(), s) != d->painted.end();
  }
};

TEST_F(OrganPanel, TheHeaderAndTheRegions) {
  ASSERT_GT(d->sc, 0);
  EXPECT_NEAR(d->sc, d->sh->hero.h / 512, 1e-12) << "the logical canvas is 512 high";
  ASSERT_FALSE(d->painted.empty());
  EXPECT_EQ(d->painted[0], "jazz  88 8000 000  0 keys  c3  horn 0.8 hz");
  EXPECT_TRUE(paintedText("91 tonewheels, 12 shafts"));
  EXPECT_TRUE(paintedText("perc 3rd 0.26 s"));
  EXPECT_TRUE(paintedText("c3 chorus"));
  EXPECT_TRUE(paintedText("drive 25%"));
  EXPECT_TRUE(paintedText("x4.5"));
  EXPECT_TRUE(paintedText("1' off: perc"));
  EXPECT_TRUE(paintedText("slow"));
  // 91 wheels, nine drawbars, then percussion, scanner, preamp and rotor; all inside the canvas.
  ASSERT_EQ(d->regs.size(), 91u + 9 + 4);
  std::vector<int> seen;
  for (size_t i = 0; i < 91; i++) seen.push_back(d->regs[i].wheel);
  std::sort(seen.begin(), seen.end());
  for (int w = 0; w < 91; w++) EXPECT_EQ(seen[size_t(w)], w);
  for (int k = 0; k < 9; k++) EXPECT_EQ(d->regs[91 + size_t(k)].db, k);
  const int keys[4] = {3, 0, 2, 1};
  for (int i = 0; i < 4; i++) EXPECT_EQ(d->regs[100 + size_t(i)].key, keys[i]);
  EXPECT_TRUE(d->regs[103].les);
  for (auto& r : d->regs) {
    EXPECT_GE(r.x, 0);
    EXPECT_GE(r.y, 0);
    EXPECT_LE(r.x + r.w, W() + 1e-9);
    EXPECT_LE(r.y + r.h, 512 + 1e-9) << "reachable: the cabinet ends at 496";
  }
  // The style and the drawbar digits follow the registration.
  d->P.Db = {0, 0, 8, 4, 0, 0, 0, 0, 2};
  d->P.Perc = 0;
  d->P.Scan = 0.5;
  d->style = "ballad";
  shot();
  EXPECT_EQ(d->painted[0], "ballad  00 8400 002  0 keys  v3  horn 0.8 hz");
  EXPECT_TRUE(paintedText("perc off"));
  EXPECT_FALSE(paintedText("1' off: perc"));
  EXPECT_TRUE(paintedText("v3 vibrato"));
}

TEST_F(OrganPanel, WheelsLightAndLeakFromTheProcessor) {
  d->P.Db = {0, 0, 8, 0, 0, 0, 0, 0, 0};
  d->P.Perc = 0;
  d->dirty = true;
  d->settle();
  rig->in->noteOn(60, 0.9);  // the 8' of 60 is wheel 36 (shaft c, octave 3)
  rig->render(0.3);
  auto px = shot();
  EXPECT_GT(d->obs.A[36], 0.01);
  EXPECT_EQ(d->obs.held, 1);
  EXPECT_EQ(d->painted[0].substr(0, 29), "jazz  00 8000 000  1 keys  c3");
  const double y = 50, xs = 152 + 46 * 3, xl = 152 + 46 * 4;
  EXPECT_GT(d->obs.lk[48], 0.0002) << "an octave up leaks";
  EXPECT_GT(near(px, xs + 7, y, ui::pal[3]), 0) << "sounding";
  EXPECT_GT(near(px, xl + 7, y, ui::pal[5]), 0) << "leaking";
  EXPECT_EQ(near(px, xl + 7, y, ui::pal[3]), 0);
  EXPECT_EQ(near(px, 152 + 7, 50 + 17 * 5, ui::pal[3]), 0) << "a quiet wheel";
  // The wire from the 8' busbar's wheel to its drawbar is painted while the key is held, and
  // the 8' handle lights.
  EXPECT_GT(near(px, 560 + 34 * 2 + 5, 60 + 21 * 8 - 4, ui::pal[3]), 0);
}

TEST_F(OrganPanel, DrawbarHandlesStandAtTheirSteps) {
  for (int s : {0, 3, 8}) {
    d->P.Db[4] = s;
    auto px = shot();
    const double x = 560 + 34 * 4;
    for (int t : {0, 3, 8})
      EXPECT_EQ(near(px, x + 5, 56 + 21 * t, ui::pal[9]) > 0, t == s) << "handle at " << s << ", looking at " << t;
  }
}

TEST_F(OrganPanel, ContactTracesAreRevealedOverHalfASecond) {
  // With no note played yet the whole press set drawn at creation shows.
  auto full = shot();
  for (size_t k = 0; k < 9; k++) EXPECT_GT(near(full, 255, 314 + 12 * k, ui::pal[9], 2) + near(full, 255, 308 + 12 * k, ui::pal[9], 2), 0) << k;
  d->lastNoteAt = ui::now() - 100;  // 0.1 s ago: a fifth of the 5 ms shows
  auto part = shot();
  for (size_t k = 0; k < 9; k++) {
    EXPECT_GT(near(part, 52 + 204 * 0.2 - 3, 314 + 12 * k, ui::pal[9], 1) + near(part, 52 + 204 * 0.2 - 3, 308 + 12 * k, ui::pal[9], 1), 0);
    EXPECT_EQ(near(part, 150, 314 + 12 * k, ui::pal[9], 2) + near(part, 150, 308 + 12 * k, ui::pal[9], 2), 0) << k;
  }
}

TEST_F(OrganPanel, ThePreampCurveFollowsTheDrive) {
  // The curve at input 0.1 stands at 372 - 52 * 2 * shaper(0.1).
  const double x = 500 + 112 * 0.6;
  for (double drive : {0.0, 1.0}) {
    d->P.Drive = drive;
    auto px = shot();
    const double y = 372 - 52 * std::clamp(2 * xt9Shaper(0.1, drive), -1.0, 1.0);
    const double other = 372 - 52 * std::clamp(2 * xt9Shaper(0.1, 1 - drive), -1.0, 1.0);
    EXPECT_GT(near(px, x, y, ui::pal[6]), 0) << drive;
    EXPECT_EQ(near(px, x, other, ui::pal[6]), 0) << drive;
  }
  EXPECT_NEAR(xt9Shaper(0, 0.7), 0, 1e-15);
  EXPECT_NEAR(xt9Shaper(0.3, 0), std::tanh(0.3), 1e-15);
}

TEST_F(OrganPanel, ThePanelsOwnRotorsStandInUntilTheProcessorRuns) {
  d->P.Leslie = 1;
  ui::fixedNow = 1050;
  d->heardAt = ui::now();  // as if the organ sounded: the panel moves
  shot();
  const double h = xt9HornHz(d->P);
  EXPECT_NEAR(d->obs.hs, 0.8 + (h - 0.8) * (1 - std::exp(-0.05 / 0.7)), 1e-12);
  EXPECT_NEAR(d->obs.ds, 0.67 + (xt9DrumHz(d->P) - 0.67) * (1 - std::exp(-0.05 / 3.8)), 1e-12);
  EXPECT_EQ(d->obs.ah, d->loc.ah);
  // A long pause advances by at most 0.05 s.
  const double hs = d->loc.hs;
  ui::fixedNow = 60000;
  d->heardAt = ui::now();
  shot();
  EXPECT_NEAR(d->loc.hs, hs + (h - hs) * (1 - std::exp(-0.05 / 0.7)), 1e-12);
  // Once the processor runs, its own rotors are shown.
  rig->render(0.1);
  shot();
  EXPECT_EQ(d->obs.hs, d->proc->copyObs().hs);
  EXPECT_NE(d->obs.hs, d->loc.hs);
}

// An organ with eight seconds of render, for the panel's motion over silence and sound.
struct OrganMotion : OrganPanel {
  double secs() const override { return 8; }
  // Runs the organ and the panel for ms of interface time, a frame every 50 ms with its audio
  // rendered and the processor's reports taken in; the last frame's pixels.
  Pixels run(double ms) {
    Pixels px;
    for (double t = 0; t < ms; t += 50) {
      ui::fixedNow += 50;
      rig->render(0.05);
      rig->ac->Drain();
      px = shot();
    }
    return px;
  }
};

TEST_F(OrganMotion, ThePanelMovesOnlyWhileTheOrganSounds) {
  // Frames a second apart, the processor running on over silence: once the panel has settled,
  // a frame draws what the one before drew, with the motor, rotors and scanner where they were.
  auto still = [&](const char* when) {
    run(2000);
    const double ah = d->obs.ah, ad = d->obs.ad, sc = d->obs.sc, T = d->runT;
    auto a = run(50);
    auto b = run(1000);
    EXPECT_EQ(d->runT, T) << when;
    EXPECT_EQ(d->obs.ah, ah) << when;
    EXPECT_EQ(d->obs.ad, ad) << when;
    EXPECT_EQ(d->obs.sc, sc) << when;
    EXPECT_TRUE(a.px == b.px) << when << ": the panel changed while nothing sounds";
  };
  still("before any note");

  // A key sounds: the reports say so, and the motor, the horn and the scanner turn.
  rig->in->noteOn(60, 0.9);
  run(200);
  const double T = d->runT, ah = d->obs.ah, sc = d->obs.sc;
  auto a = run(50);
  auto b = run(250);
  EXPECT_GT(d->runT, T + 0.2);
  EXPECT_NE(d->obs.ah, ah);
  EXPECT_NE(d->obs.sc, sc);
  EXPECT_FALSE(a.px == b.px) << "the panel stood still while the organ sounds";

  // The key is let go: once its contacts have opened, the sound and the percussion have faded,
  // the panel stops.
  rig->in->noteOff(60);
  still("after the note");
}

TEST_F(OrganPanel, DrawbarsFromYAndTheWheel) {
  const double x = 560 + 34 * 3;
  struct row {
    double y;
    int step;
  } rows[] = {{58, 0}, {70.4, 0}, {70.6, 1}, {123, 3}, {217.4, 7}, {217.5, 8}, {234, 8}};
  for (auto& r : rows) {
    d->P.Db[3] = 5;
    move(wx(x), wy(r.y));
    down();
    EXPECT_EQ(d->P.Db[3], r.step) << r.y;
    up();
  }
  // Dragged above the slot it reads 0, below the slot 8.
  move(wx(x), wy(100));
  down();
  move(wx(x), wy(-40));
  EXPECT_EQ(d->P.Db[3], 0);
  move(wx(x), wy(400));
  EXPECT_EQ(d->P.Db[3], 8);
  up();
  d->P.Db[3] = 4;
  move(wx(x), wy(100));
  wheel(0, 100);
  EXPECT_EQ(d->P.Db[3], 5) << "one step out";
  d->P.Db[3] = 8;
  wheel(0, 100);
  EXPECT_EQ(d->P.Db[3], 8);
  // Over a control the wheel lowers by 0.02, over the scanner by one position.
  d->P.Drive = 0.5;
  move(wx(556), wy(372));
  wheel(0, 100);
  EXPECT_NEAR(d->P.Drive, 0.48, 1e-12);
  d->P.Scan = 1;
  move(wx(300), wy(320));
  wheel(0, 100);
  EXPECT_EQ(xt9ScanPos(d->P.Scan), 5);
}

TEST_F(OrganPanel, AWheelSoundsWhileHeld) {
  // Wheel 36 sits on shaft 0, octave 3.
  const double x = 152 + 46 * 3, y = 50;
  move(wx(x), wy(y));
  EXPECT_EQ(d->sh->stage->Cursor, "pointer");
  auto px = shot();
  EXPECT_TRUE(d->drag == std::nullopt);
  got.clear();
  down(2);
  EXPECT_TRUE(got.empty()) << "the secondary button does nothing";
  up(2);
  down();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].t, xt9K::on);
  EXPECT_EQ(got[0].n, 60);
  EXPECT_EQ(got[0].v, 0.9);
  move(wx(-50), wy(700));  // out of the stage: the capture keeps the note
  EXPECT_EQ(got.size(), 1u);
  up();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].t, xt9K::off);
  EXPECT_EQ(got[1].n, 60);
  // Hovering an empty place shows the default cursor; a wheel shows no tip.
  move(wx(W() - 10), wy(20));
  EXPECT_EQ(d->sh->stage->Cursor, "default");
  move(wx(x), wy(y));
  const size_t before = d->painted.size();
  shot();
  EXPECT_EQ(d->painted.size(), before);
  move(wx(560), wy(100));
  EXPECT_EQ(d->sh->stage->Cursor, "ns-resize");
  shot();
  EXPECT_EQ(d->painted.back(), "16' 8") << "a drawbar's tip";
  move(wx(700), wy(400));
  shot();
  EXPECT_EQ(d->painted.back(), "rotor slow");
}

TEST_F(OrganPanel, TheRotorCabinetTogglesOnAClickAndDragsOtherwise) {
  struct row {
    double from, to;
  } rows[] = {{0.2, 1}, {1, 0.2}, {0.55, 1}, {0.56, 0.2}};
  for (auto& r : rows) {
    d->P.Leslie = r.from;
    move(wx(740), wy(400));
    down();
    move(wx(740), wy(402));  // 2 units: still a click
    up();
    EXPECT_EQ(d->P.Leslie, r.to) << r.from;
  }
  d->P.Leslie = 0.5;
  move(wx(740), wy(400));
  down();
  move(wx(740), wy(396));  // 4 units up
  EXPECT_NEAR(d->P.Leslie, 0.5 + 4.0 / 160, 1e-12);
  move(wx(740), wy(384));
  EXPECT_NEAR(d->P.Leslie, 0.6, 1e-12);
  up();
  EXPECT_NEAR(d->P.Leslie, 0.6, 1e-12) << "a drag does not toggle";
  // The scanner drags sideways: 180 units from off to c3.
  d->P.Scan = 0;
  move(wx(280), wy(320));
  down();
  move(wx(460), wy(320));
  up();
  EXPECT_NEAR(d->P.Scan, 1, 1e-12);
  // Percussion drags up.
  d->P.Perc = 0.2;
  move(wx(100), wy(480));
  down();
  move(wx(100), wy(464));
  up();
  EXPECT_NEAR(d->P.Perc, 0.3, 1e-12);
}

TEST_F(OrganPanel, APressOnALabelKeepsTheSettingsFirst) {
  // Each of the four labels: a primary press keeps the settings as they were before the drag
  // moves the value; the secondary button keeps nothing.
  for (int i = 0; i < 4; i++) {
    ui::Txt& t = *d->sh->vals[size_t(i)];
    const double x = t.ax + 0.5 * t.R.W * t.ak, y = t.ay + 0.5 * t.R.H * t.ak;
    rig->kept.clear();
    d->ctl(i) = 0.5;
    const std::string before = base::toJSON(base::Value(rig->in->getParams()));
    move(x, y);
    down(2);
    up(2);
    EXPECT_TRUE(rig->kept.empty()) << i;
    down();
    ASSERT_EQ(rig->kept.size(), 1u) << i;
    EXPECT_EQ(rig->kept[0], before) << i;
    move(x + 40, y);
    up();
    EXPECT_GT(d->ctl(i), 0.5) << i << " the drag moved the value";
    EXPECT_EQ(rig->kept.size(), 1u) << i << " one entry for the whole drag";
  }
}

TEST_F(OrganPanel, AStageOfNoWidthPaintsNothing) {
  rig->in->el->R = {0, 0, 0, 0};
  d->sh->cv->R.W = 0;
  d->regs.clear();
  paint(900, 600);
  EXPECT_TRUE(d->regs.empty());
}

}  // namespace
