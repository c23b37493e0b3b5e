// The booted program standing still in each state a musician leaves it in: once the settle time
// has passed, the painter paints no busy frame and nothing on the screen is drawn again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "audio/audio.h"
#include "base/toast.h"
#include "midi/held.h"
#include "shell/boot.h"
#include "shell/drain.h"
#include "shell/hooks.h"
#include "shell/keymap_run.h"
#include "shell/painter.h"

namespace {

// The settle time: the half second of activity after input, the signature frames up to calm,
// the meters' fall after a stop.
constexpr int settleMs = 3000;

struct stillLog {
  int frames = 0, busy = 0, redrawn = 0, whole = 0;
  int ticking = 0;  // frames after which the window loop would tick again at once
  std::string first;  // when the first busy or redrawn frame came, and what it was
};

struct Still : ::testing::Test {
  shell::game g;
  plat::headless::Input in;
  std::vector<float> buf = std::vector<float>(2 * 768);

  void TearDown() override {
    if (song::isPlaying) song::stop();
    screens::closeModal();
    if (screens::tourOn) screens::tourEnd();
    audio::inRec = false;
    audio::inCur = nullptr;
    shell::ptrHeld = false;
    // The pinned clock is left where it is, and the next boot goes on from there: the interval
    // timers a boot starts once in a process (the delay compensation's) stay due on it. Begun
    // again from the real clock, which the pinned one runs well ahead of, they would stand still
    // for the next test's first minute or so and come back in the middle of it.
    plat::headless::stop();
    base::storeSet("settings", R"({"setupDone":true,"tourDone":true})");
  }
  void boot(bool returning) {
    tempHome();
    base::storeSet("settings", returning ? R"({"setupDone":true,"tourDone":true})" : "{}");
    ASSERT_EQ(bootHeadless(), "");
    passSplash(g, in, true);
    // A started program's painter is awake: its first layout finds the window's size new. A later
    // boot in this process finds the last one's size and would go on asleep from the last test.
    shell::rouse();
    ASSERT_FALSE(song::tracks.empty()) << "the demo song is open";
    screens::fpsCap = 0;
    // The start-up's own changes come first: its notices (no sound output here) run out, and the
    // page shows what the first seconds bring.
    frames(15000);
    for (int t = 0; t < 20000 && !base::noticeText.empty(); t += 16) frame();
    ASSERT_EQ(base::noticeText, "");
  }
  // One 16 ms frame on the pinned clock, with the sound of those 16 ms rendered as an output
  // renders it (the song's clock, the meters). The render runs as fast as the machine lets it,
  // not in time with a device: on a busy machine it takes longer than its 16 ms, which the
  // output watcher would count as dropouts, and it would then raise the buffer, restart the
  // output (a fade of silent buffers) and say so in a notice that wakes a rested output and
  // redraws the window.
  void frame() {
    ui::fixedNow += 16;
    plat::headless::step(g, in);
    const int64_t drops = audio::outDrops.load();
    audio::outRender(buf.data(), buf.size());
    audio::outDrops.store(drops);
  }
  void frames(int ms) {
    for (int t = 0; t < ms; t += 16) frame();
  }
  void key(const std::string& k) {
    shell::wake();
    ui::ui.key("keydown", k, false);
    ui::ui.key("keyup", k, false);
  }
  // The settle time, then five seconds of frames: what the painter and the screen did in them.
  stillLog still(int settle = settleMs) {
    // What the background tasks bring (an audio clip's picture, a scan) is a change of its own.
    EXPECT_TRUE(drainUntil([] { return aclip::taskCount() == 0; }));
    frames(settle);
    // On a busy machine a background result can come late and change the page once more: the
    // window has settled when the painter has checked its layers and found them the same.
    for (int t = 0; t < 20000 && !(shell::paint.calm && shell::quietFrames >= 16); t += 16) frame();
    EXPECT_TRUE(shell::paint.calm && shell::quietFrames >= 16) << "the painter settled";
    stillLog l;
    const int64_t b0 = shell::paint.busyFrames;
    for (int t = 0; t < 5000; t += 16) {
      const int64_t b = shell::paint.busyFrames, p = shell::paint.painted;
      frame();
      l.frames++;
      plat::FrameDamage d = plat::frameDamage();
      const bool busy = shell::paint.busyFrames != b;
      const bool drawn = shell::paint.painted != p && (d.ran > 0 || d.early);
      l.redrawn += drawn;
      l.ticking += g.restMs() <= 0;
      if ((busy || drawn) && l.first.empty()) {
        static const char* const whys[] = {"playing", "exporting",  "pumping",      "pointer held",
                                           "dialog rebuilt", "animation", "activity", "modulation",
                                           "tour moving",   "freeze jobs"};
        std::string why;
        for (int i = 0; i < 10; i++)
          if (busy && (shell::paint.busyWhy >> i & 1)) why += std::string(" ") + whys[i];
        char s[200];
        std::snprintf(s, sizeof s, "at %d ms: %s%s%s, %d draws run, %d tiles%s", t, busy ? "busy (" : "",
                      busy ? (why.substr(why.empty() ? 0 : 1) + ") ").c_str() : "", drawn ? "redrawn" : "", d.ran,
                      d.tiles, d.early ? ", read the screen" : "");
        l.first = s;
      }
    }
    l.busy = int(shell::paint.busyFrames - b0);
    return l;
  }
};

void expectStill(const stillLog& l, const char* state) {
  EXPECT_EQ(l.busy, 0) << state << ": busy frames after the settle time; the first " << l.first;
  EXPECT_EQ(l.redrawn, 0) << state << ": frames that drew again (" << l.whole << " of them whole); the first "
                          << l.first;
  EXPECT_EQ(l.ticking, 0) << state << ": frames after which the window loop would not wait for input";
}

}  // namespace

// A first start: the welcome over the blurred page, then the tour it leads to.
TEST_F(Still, TheFirstRunDialogAndThenTheTour) {
  boot(false);
  frames(200);
  ASSERT_EQ(screens::modalKind, "setup");
  expectStill(still(), "the first-run dialog");
  key("Escape");
  frames(200);
  ASSERT_TRUE(screens::modalKind.empty());
  ASSERT_TRUE(screens::tourOn) << "the tour follows the welcome";
  expectStill(still(), "the tour");
  // A step further: the tour stands still again once the new step is built.
  key("Enter");
  expectStill(still(), "the tour's second step");
}

// A returning user's demo: played and stopped, a dialog opened and closed, a dialog left open.
TEST_F(Still, AfterAStopAndWithAndAfterADialog) {
  boot(true);
  frames(500);
  const double t0 = song::acNow();
  song::play(-1, true);
  frames(4000);
  ASSERT_GT(song::acNow(), t0 + 3) << "the song's clock ran";
  song::stop();
  // The song's tails ring on for seconds (the pad's and the aurora's releases into their reverbs),
  // and the meters show them: the window stands still once the output is silent.
  for (int t = 0; t < 30000 && shell::hooks.meterLevel() > 1e-4; t += 16) frame();
  ASSERT_LE(shell::hooks.meterLevel(), 1e-4) << "the output fell silent";
  expectStill(still(6000), "after a stop");
  shell::wake();
  shell::runGlobal("export");
  frames(200);
  ASSERT_EQ(screens::modalKind, "export");
  expectStill(still(), "the export dialog open");
  key("Escape");
  frames(200);
  ASSERT_TRUE(screens::modalKind.empty());
  expectStill(still(), "after the export dialog closed");
  for (const char* kind : {"settings", "keys"}) {
    shell::wake();
    screens::openModal(kind);
    frames(500);
    ASSERT_EQ(screens::modalKind, kind);
    expectStill(still(), kind);
    key("Escape");
    frames(200);
    ASSERT_TRUE(screens::modalKind.empty()) << kind;
    expectStill(still(), (std::string("after ") + kind + " closed").c_str());
  }
}

// Stopped and rung out, the output plays silence without rendering the graph (the context rests
// and its clock stands) until something may sound again; a key played then is heard at once.
TEST_F(Still, AQuietStoppedSongRestsTheOutputUntilSomethingMaySound) {
  boot(true);
  auto peak = [this] {
    frame();
    float p = 0;
    for (float x : buf) p = std::max(p, std::fabs(x));
    return p;
  };
  // Tails ring on for seconds after a stop or a note, and the hush waits for two quiet seconds
  // after them: the output rests within half a minute, and only once the meters are silent.
  auto fallSilent = [this](const char* after) {
    for (int t = 0; t < 30000 && song::ac->State() == "running"; t += 16) frame();
    EXPECT_LE(shell::hooks.meterLevel(), 1e-4) << "the output rested while it sounded, after " << after;
  };
  // The keyboard plays the first instrument channel.
  for (size_t i = 0; i < song::tracks.size(); i++)
    if (song::tracks[i]->inst && song::tracks[i]->head && !song::tracks[i]->audio) {
      song::selTrack = int(i);
      break;
    }
  ASSERT_GE(song::selTrack, 0);
  song::play(-1, true);
  frames(2000);
  song::stop();
  fallSilent("the stop");
  ASSERT_EQ(song::ac->State(), "suspended") << "a stopped, silent song rests the output";
  const double c = song::ac->CurrentTime();
  frames(1000);
  EXPECT_EQ(song::ac->CurrentTime(), c) << "the output rendered the graph while it rested";

  // Whatever may sound keeps the output rendering while it lasts.
  struct Case {
    const char* what;
    std::function<void()> on, off;
  };
  const Case cases[] = {
      // An input armed to record, standing for one a channel monitors: the input watcher keeps
      // it open while it is wanted and closes it after.
      {"an open input",
       [] {
         audio::inRec = true;
         audio::inCurDev = "default";
         audio::inCur = std::make_shared<audio::inStream>();
       },
       [] { audio::inRec = false; }},
      {"a pointer held", [] { shell::ptrHeld = true; }, [] { shell::ptrHeld = false; }},
      // However quiet its sound: a struck note dies away while its key is still held.
      {"a key's note held", [] { ui::ui.key("keydown", "a", false); }, [] { ui::ui.key("keyup", "a", false); }},
      // The same from a MIDI keyboard, and a note its pedal holds after the key went up.
      {"a MIDI key held", [] { midi::midiHeld[{"keys", 0, 60}] = {}; }, [] { midi::midiHeld.clear(); }},
      {"a note the pedal holds", [] { midi::sustained.push_back({}); }, [] { midi::sustained.clear(); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    k.on();
    frames(5000);
    EXPECT_EQ(song::ac->State(), "running");
    const double at = song::ac->CurrentTime();
    frames(500);
    EXPECT_GT(song::ac->CurrentTime(), at + 0.4) << "the output renders while it lasts";
    k.off();
    fallSilent(k.what);
    EXPECT_EQ(song::ac->State(), "suspended") << "the output rests again once it is over";
  }

  // A key played on the rested output is heard no later than on one that renders: the buffers
  // after the press up to its note are no more (the channel's own delay, which lines it up with
  // the slowest channel, is in both).
  auto onset = [&] {
    ui::ui.key("keydown", "a", false);
    int at = -1;
    for (int i = 0; i < 20 && at < 0; i++)
      if (peak() > 1e-3) at = i;
    ui::ui.key("keyup", "a", false);
    return at;
  };
  shell::ptrHeld = true;
  frames(500);
  ASSERT_EQ(song::ac->State(), "running");
  const int awake = onset();
  ASSERT_GE(awake, 0) << "the key plays a note";
  shell::ptrHeld = false;
  fallSilent("the note");
  ASSERT_EQ(song::ac->State(), "suspended");
  EXPECT_LE(onset(), awake) << "buffers rendered after the press before its note was heard";
}
