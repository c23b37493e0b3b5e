// "ru-1" playing a clip, on its frame in a real window under a display (Xvfb in the test run),
// painted as the program paints and read back against a golden image (QV_UPDATE_GOLDEN=1 writes
// it). Without a display the test is skipped.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/jobs.h"
#include "base/settings.h"
#include "builtin/midi/midi_out.h"
#include "midi/midi.h"
#include "shot.h"
#include "song/fixture.h"
#include "ui/gfx.h"
#include "ui/kit.h"

namespace {

struct Scene {
  devices::Host h;
  devices::InstP in;
  midiout::xm1P d;

  // A connected port, a program, a few controllers moved, and a clip's bass line scheduled
  // through the device, the audio clock then run on to the middle of it: notes that have ended,
  // one sounding and some to come.
  void show() {
    qvtest::resetSong();
    base::settings = base::defaults();
    base::syncSET();
    midi::midiReset();
    midi::hooks = {};
    auto p = std::make_unique<midi::FakePorts>();
    p->outs = {"synth"};
    midi::usePorts(std::move(p));
    midi::initMidiOut();
    h.ac = song::ac;
    h.scale = [] { return 1.0; };
    h.name = "bass";
    in = midiout::xm1Create(h);
    d = midiout::xm1Of(*in);
    d->setPort("synth");
    d->setCh(1);
    d->setProg(38);
    const double vals[8] = {0.3, 0.8, 0.35, 1, 0.45, 0.6, 0.15, 0.4};
    for (int i = 0; i < 8; i++) {
      d->ps[size_t(i)].V = vals[i];
      if (i != 3) d->act[size_t(i)] = true;
    }
    const double line[] = {36, 36, 43, 48, 39, 36, 46, 41, 36, 43, 48, 51, 39};
    for (size_t i = 0; i < std::size(line); i++) d->trigger(line[i], 0.6 + 0.03 * double(i % 4), 0.25 * double(i), 0.2);
    qvtest::renderLeft(0, int64_t(song::ac->SampleRate * 2.3));
    in->el->R = {0, 0, 900, 600};
    ui::ui.body->Add(in->el);
    in->layout();
  }
  ~Scene() {
    for (auto id : h.timers) ui::clearInterval(id);
    if (in && in->dispose) in->dispose();
    base::drainMain();
    midi::midiReset();
  }
};

TEST(Window, TheMidiOutPanelPlayingAClipMatchesItsGoldenImage) {
  const char* disp = std::getenv("DISPLAY");
  if (!disp || !*disp) GTEST_SKIP() << "no DISPLAY";
  ASSERT_EQ(qvtest::shotWindow("ru-1 test"), "");
  Scene sc;
  qvtest::Screens g;
  ASSERT_EQ(qvtest::shootScreens(1, [&sc](size_t) { sc.show(); }, {}, g), "");
  ASSERT_EQ(g.shots.size(), 1u);
  if (!g.shapesOK)
    GTEST_SKIP() << "this display's renderer drew no filled shapes (text only): pictures not compared";
  EXPECT_EQ(qvtest::matchGolden(g.shots[0], QV_MIDI_OUT_GOLDEN, "window-ru-1-playing.ppm"), "");
  ui::fixedNow = -1;
}

}  // namespace
