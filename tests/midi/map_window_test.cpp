// Map mode over "ru-1" with two links, in a real window under a display (Xvfb in the test run),
// painted as the program paints and read back against a golden image (QV_UPDATE_GOLDEN=1 writes
// it). Without a display the test is skipped.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/jobs.h"
#include "base/settings.h"
#include "builtin/midi/midi_out.h"
#include "devices/keys.h"
#include "midi/maps.h"
#include "midi/midi.h"
#include "shot.h"
#include "song/fixture.h"
#include "song/song.h"
#include "ui/gfx.h"
#include "ui/kit.h"

namespace {

struct Scene {
  std::shared_ptr<song::Track> t;
  devices::DeviceP d;

  // The instrument on its channel's frame, map mode on, the cutoff tile linked to cc 74 and the
  // mod tile to cc 1 on channel 2.
  std::string show() {
    qvtest::resetSong();
    base::settings = base::defaults();
    base::syncSET();
    midi::midiReset();
    midi::hooks = {};
    midi::maps = {};
    t = std::make_shared<song::Track>();
    t->name = "bass";
    song::tracks.push_back(t);
    d = std::make_shared<devices::Device>();
    d->code = "ru-1";
    d->host.ac = song::ac;
    d->host.scale = [] { return 1.0; };
    d->host.name = "bass";
    d->inst = midiout::xm1Create(d->host);
    song::frameOf(d);
    d->fr->R = {0, 0, 900, 600};
    ui::ui.body->Add(d->fr);
    t->instDev = d;
    devices::hooks.chanOf = [this](const devices::Device& x) {
      return &x == d.get() ? t : std::shared_ptr<song::Track>();
    };
    devices::hooks.learnOn = [] { return midi::maps.on; };
    devices::hooks.drawMaps = midi::drawMaps;
    midi::maps.on = true;
    ui::ui.layoutDone();
    int linked = 0;
    for (auto& z : devices::zonesOf(*d)) {
      if (!z.el) continue;
      const int cc = z.el->Title.rfind("cc 74:", 0) == 0 ? 74 : z.el->Title.rfind("cc 1:", 0) == 0 ? 1 : -1;
      if (cc < 0) continue;
      midi::midiBind b = midi::fromTarget(z.b);
      b.t = t;
      b.cc = cc;
      b.ch = 1;
      midi::maps.midi.push_back(midi::newBind(b));
      linked++;
    }
    return linked == 2 ? "" : "the two tiles were not found among the zones";
  }
  ~Scene() {
    midi::maps = {};
    devices::hooks = {};
    if (d) {
      for (auto id : d->host.timers) ui::clearInterval(id);
      if (d->inst && d->inst->dispose) d->inst->dispose();
    }
    base::drainMain();
    midi::midiReset();
  }
};

TEST(Window, MapModeWithTwoLinksMatchesItsGoldenImage) {
  const char* disp = std::getenv("DISPLAY");
  if (!disp || !*disp) GTEST_SKIP() << "no DISPLAY";
  ASSERT_EQ(qvtest::shotWindow("map mode test"), "");
  Scene sc;
  std::string err;
  qvtest::Screens g;
  ASSERT_EQ(qvtest::shootScreens(1, [&](size_t) { err = sc.show(); }, {}, g), "");
  ASSERT_EQ(err, "");
  ASSERT_EQ(g.shots.size(), 1u);
  if (!g.shapesOK)
    GTEST_SKIP() << "this display's renderer drew no filled shapes (text only): pictures not compared";
  EXPECT_EQ(qvtest::matchGolden(g.shots[0], QV_MIDI_GOLDEN, "window-map-two-links.ppm"), "");
  ui::fixedNow = -1;
}

}  // namespace
