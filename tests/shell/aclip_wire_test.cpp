// Audio clip editing through the booted program: the player, the join, the painters and the
// arranger's menu reach the editing library, crossfade choices are undoable, and the edit record
// survives a project's save and load.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <cmath>
#include <fstream>

#include "aclip/aclip.h"
#include "base/jobs.h"
#include "../stretch/drums.h"
#include "boot.h"
#include "drain.h"
#include "export/export.h"
#include "media/export.h"
#include "song/arrange.h"
#include "base/toast.h"
#include "chan/chan.h"
#include "song/bars.h"
#include "edit/edit.h"
#include "shell/page.h"
#include "record/recording.h"
#include "screens/screens.h"
#include "shell/export_run.h"
#include "shell/hooks.h"
#include "shell/menu.h"
#include "shell/shell.h"
#include "song/channels.h"
#include "song/hooks.h"
#include "song/project.h"
#include "song/transport.h"
#include "ui/timers.h"
#include "views/actions.h"
#include "views/hooks.h"

namespace {

using qvtest::finishExport;
using qvtest::wavLeft;

using song::tracks;

struct AclipWired : ::testing::Test {
  shell::game g;
  plat::headless::Input in;
  void SetUp() override {
    shell::hooks = {};
    shell::ps = {};
    ASSERT_EQ(bootHeadless(), "");
    passSplash(g, in);
    ASSERT_FALSE(screens::splashOn);
  }
  void TearDown() override {
    if (song::isPlaying) song::stop();
    shell::closeSub();
    plat::headless::stop();
    ui::fixedNow = -1;
  }
  void frames(int n = 3) { pageFrames(g, in, n); }
  void down(double x, double y, int b = 0) { pointerDown(x, y, b); }
  void up(int b = 0) { pointerUp(b); }
  static int rowOf(const shell::Menu& m, const std::string& label) {
    for (size_t i = 0; i < m.items.size(); i++)
      if (m.items[i].label == label) return int(i);
    return -1;
  }
  void clickRow(shell::Menu& m, const std::string& label) {
    int i = rowOf(m, label);
    ASSERT_GE(i, 0) << "no row " << label;
    ui::ui.layoutDone();
    double y = m.el->ay + m.el->ak * (m.ys[size_t(i)] - m.sy + m.hs[size_t(i)] / 2);
    down(m.el->ax + 30 * m.el->ak, y);
    up();
  }
  // An audio channel at the end of the song with a clip of DC in slot 0 and a second in slot 1.
  int audioChannel() {
    int i = int(tracks.size());
    song::addChannel(i, false);
    song::TrackP t = tracks[size_t(i)];
    song::bSwapSource(*t, "audio");
    for (int s = 0; s < 2; s++) {
      auto c = std::make_shared<song::Clip>();
      c->q = 4;
      c->isAudio = true;
      c->audio = wa::CreateBuffer(1, 48000 * 2, 48000);
      for (auto& v : c->audio->Ch[0]) v = 0.5f;
      c->peaks = song::peaksOf(*c->audio);
      if (int(t->slots.size()) <= s) t->slots.resize(size_t(s) + 1);
      t->slots[size_t(s)] = c;
    }
    return i;
  }
};

}  // namespace

TEST_F(AclipWired, TheSeamsReachTheEditingLibrary) {
  for (const base::SeamBase* s :
       std::initializer_list<const base::SeamBase*>{&song::hooks.aPlanOf, &song::hooks.fadeGain, &song::hooks.warpReady,
                                                    &song::hooks.warpWarm, &song::hooks.fitFollow, &song::hooks.anaAdd,
                                                    &song::hooks.anaDone, &song::hooks.waveColors, &song::hooks.anaFile,
                                                    &views::hooks.aPeak, &views::hooks.aHue, &views::hooks.xfItems,
                                                    &views::hooks.xfDraw, &chan::hooks.aPeak, &chan::hooks.aHue,
                                                    &record::hooks.audTouch})
    EXPECT_TRUE(s->filled()) << s->nm;

  int i = audioChannel();
  song::ClipP c = tracks[size_t(i)]->slots[0];
  c->a = std::make_shared<song::AudioEdit>();
  c->a->fi = 0.25;
  // The painters' height follows the clip's own fade: half way through the fade-in, half height.
  const double h = views::hooks.aPeak(*c, 0.125);
  EXPECT_NEAR(h, 0.25, 1e-6);
  EXPECT_EQ(views::hooks.aPeak(*c, 99), -1);
  // The plan of a plain clip is its own buffer from the trim start.
  song::aPlanT p;
  ASSERT_TRUE(song::hooks.aPlanOf(*c, p));
  EXPECT_EQ(p.src, c->audio);
  EXPECT_EQ(p.key, "raw");
  // A warped clip waits for its render in the join.
  c->a->warp = {{0, 0}, {2, 4}};
  EXPECT_FALSE(song::hooks.warpReady(*c));
}

TEST_F(AclipWired, CrossfadeChoicesAreUndoableAndSaved) {
  int i = audioChannel();
  song::places.resize(tracks.size());
  auto a = std::make_shared<song::Placement>();
  auto b = std::make_shared<song::Placement>();
  a->bar = 10;
  b->bar = 11, b->slot = 1;
  song::places[size_t(i)] = {a, b};
  song::histStart();

  auto rows = views::hooks.xfItems(i, a);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[0].disabled);
  ASSERT_FALSE(rows[1].disabled);
  // The submenu reached the shell's table of submenus.
  ASSERT_EQ(shell::subMenus.count("xfade2"), 1u);
  auto& sub = shell::subMenus["xfade2"];
  ASSERT_EQ(sub.size(), 6u);
  EXPECT_EQ(sub[0].label, "10 ms default");
  EXPECT_EQ(sub[0].right, "on");
  ASSERT_TRUE(sub[3].run);
  sub[3].run();
  EXPECT_EQ(song::places[size_t(i)][1]->xf, 50);
  song::histTick(true);
  ASSERT_TRUE(song::canUndo());
  song::undo();
  ASSERT_EQ(song::places[size_t(i)].size(), 2u);
  EXPECT_LE(song::places[size_t(i)][1]->xf, 0) << "undo takes the crossfade back";
  song::redo();
  EXPECT_EQ(song::places[size_t(i)][1]->xf, 50);
}

TEST_F(AclipWired, TheEditRecordSurvivesSaveAndLoad) {
  int i = audioChannel();
  song::ClipP c = tracks[size_t(i)]->slots[0];
  c->a = std::make_shared<song::AudioEdit>();
  auto& e = *c->a;
  e.in = 0.125, e.fi = 0.2, e.fo = 0.3, e.fic = 2, e.foc = 1, e.wm = 1, e.wgran = 2, e.wfade = true, e.wgrain = 120,
  e.wflux = 0.5, e.wfk = true, e.st = true;
  e.warp = {{0, 0}, {1, 2}, {2, 4.5}};
  std::string err;
  song::bytes data = song::projectBytes(&err);
  ASSERT_TRUE(err.empty()) << err;
  std::string dir = std::filesystem::temp_directory_path().string() + "/aclip-wire-" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  std::string f = dir + "/a.quorvane";
  {
    std::ofstream o(f, std::ios::binary);
    o.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  }
  aclip::renderReset();
  song::replaceProject(f);
  ASSERT_LT(size_t(i), tracks.size());
  // Loading warms the warped clip's render.
  EXPECT_EQ(aclip::renderStats().warpRuns, 1);
  EXPECT_TRUE(drainUntil([] { return !aclip::renderBusy(); }));
  song::ClipP back = tracks[size_t(i)]->slots[0];
  ASSERT_TRUE(back && back->a);
  const auto& r = *back->a;
  EXPECT_EQ(r.in, 0.125);
  EXPECT_EQ(r.fic, 2);
  EXPECT_EQ(r.foc, 1);
  EXPECT_EQ(r.wm, 1);
  EXPECT_EQ(r.wgran, 2);
  EXPECT_TRUE(r.wfade && r.wfk && r.st);
  EXPECT_EQ(r.wgrain, 120);
  EXPECT_EQ(r.wflux, 0.5);
  ASSERT_EQ(r.warp.size(), 3u);
  EXPECT_EQ(r.warp[2].b, 4.5);
  std::filesystem::remove_all(dir);
}

namespace {

// The selected audio channel's clip page with a clip of `secs` seconds of a 100 Hz tone in slot 0.
song::ClipP openAudioClip(AclipWired& w, int i, double secs) {
  song::TrackP t = tracks[size_t(i)];
  auto c = std::make_shared<song::Clip>();
  c->q = 8;
  c->isAudio = true;
  c->audio = wa::CreateBuffer(1, int(48000 * secs), 48000);
  for (size_t k = 0; k < c->audio->Ch[0].size(); k++) c->audio->Ch[0][k] = float(0.5 * std::sin(k * 2 * M_PI * 100 / 48000));
  c->peaks = song::peaksOf(*c->audio);
  t->slots[0] = c;
  song::selectTrack(i);
  song::selSlot = 0;
  shell::setView(song::View::clip);
  w.frames();
  return c;
}

// A point of the clip editor's canvas in window pixels.
std::pair<double, double> onCanvas(double x, double y) {
  ui::ui.layoutDone();
  ui::El* cv = edit::hooks.canvas();
  return {cv->ax + x * cv->ak, cv->ay + y * cv->ak};
}

}  // namespace

TEST_F(AclipWired, TheToolbarsModeAndWarpControls) {
  int i = audioChannel();
  song::ClipP c = openAudioClip(*this, i, 2);
  ui::Btn* mode = aclip::toolBtn("mode");
  ASSERT_TRUE(mode && aclip::toolBtn("warp") && aclip::toolValue("grain"));
  EXPECT_EQ(mode->text(), "repitch");
  EXPECT_FALSE(mode->Hidden);
  EXPECT_TRUE(aclip::toolBtn("slices")->Hidden);
  EXPECT_TRUE(aclip::toolValue("grain")->Hidden);
  EXPECT_TRUE(aclip::toolBtn("formants")->Hidden);
  EXPECT_EQ(aclip::toolValue("grain")->Fn(), "grain 80 ms");

  auto choose = [&](ui::Btn* b, const std::string& label) {
    ui::ui.layoutDone();
    down(b->ax + 4, b->ay + 4);
    up();
    ASSERT_TRUE(shell::mainMenu && shell::mainMenu->open) << label;
    // Directly below the button.
    EXPECT_NEAR(shell::mainMenu->el->R.Y, b->ay + b->ak * b->R.H, 24) << label;
    clickRow(*shell::mainMenu, label);
    frames();
  };
  choose(mode, "tones");
  ASSERT_TRUE(c->a);
  EXPECT_TRUE(c->a->st);
  EXPECT_EQ(c->a->wm, 0);
  EXPECT_FALSE(aclip::toolBtn("formants")->Hidden);
  EXPECT_TRUE(aclip::toolBtn("slices")->Hidden);
  choose(mode, "texture");
  EXPECT_EQ(c->a->wm, 2);
  EXPECT_EQ(c->a->wgrain, 80);
  EXPECT_EQ(c->a->wflux, 0.25);
  EXPECT_FALSE(aclip::toolValue("grain")->Hidden);
  EXPECT_EQ(aclip::toolValue("flux")->Fn(), "flux 25%");
  c->a->wgrain = 120;
  choose(mode, "tones");
  choose(mode, "texture");
  EXPECT_EQ(c->a->wgrain, 120) << "a set grain is kept";
  choose(mode, "beats");
  EXPECT_FALSE(aclip::toolBtn("slices")->Hidden);
  EXPECT_TRUE(aclip::toolBtn("loop")->On) << "slices loop while wfade is off";
  choose(aclip::toolBtn("slices"), "1/8");
  EXPECT_EQ(c->a->wgran, 2);
  EXPECT_EQ(aclip::toolBtn("slices")->text(), "1/8");
  choose(mode, "repitch");
  EXPECT_FALSE(c->a->st);
  EXPECT_EQ(c->a->wm, 4);

  // "auto warp" on a silent clip finds nothing and changes nothing.
  std::fill(c->audio->Ch[0].begin(), c->audio->Ch[0].end(), 0.f);
  base::noticeText.clear();
  auto before = c->a->warp;
  ui::Btn* warp = aclip::toolBtn("warp");
  ui::ui.layoutDone();
  down(warp->ax + 4, warp->ay + 4);
  up();
  ASSERT_TRUE(shell::mainMenu->open);
  int clear = rowOf(*shell::mainMenu, "clear warp markers");
  ASSERT_GE(clear, 0);
  EXPECT_TRUE(shell::mainMenu->items[size_t(clear)].disabled);
  clickRow(*shell::mainMenu, "auto warp");
  EXPECT_EQ(base::noticeText, "no beats found in this clip");
  EXPECT_TRUE(c->a->warp.empty());
}

TEST_F(AclipWired, PointerGesturesEditTheClip) {
  int i = audioChannel();
  song::ClipP c = openAudioClip(*this, i, 4);
  song::histStart();
  const aclip::audGeom g = aclip::audGeomNow(c.get());
  const double ppb = 4 * g.step;
  // Drag the fade-in handle one beat right: 0.5 s at 120 bpm... at the song tempo.
  const double l = 60 / song::safeBpm();
  auto [x0, y0] = onCanvas(64, g.top);
  down(x0, y0);
  EXPECT_EQ(aclip::audEd.drag.kind, "fi");
  auto [x1, y1] = onCanvas(64 + ppb, g.top);
  ui::ui.pointerMove(x1, y1);
  up();
  ASSERT_TRUE(c->a);
  EXPECT_NEAR(c->a->fi, std::floor(l * 1e4 + 0.5) / 1e4, 1e-9);
  song::histTick(true);
  // Dragging far past the end stops at the audio's length.
  down(x1, y1);
  auto [x2, y2] = onCanvas(64 + 100 * ppb, g.top);
  ui::ui.pointerMove(x2, y2);
  up();
  auto [s0, s1] = aclip::aSpan(*c);
  EXPECT_NEAR(c->a->fi, std::floor((s1 - s0) * l * 1e4 + 0.5) / 1e4, 1e-9);
  song::histTick(true);
  song::undo();
  c = tracks[size_t(i)]->slots[0];
  ASSERT_TRUE(c && c->a);
  EXPECT_NEAR(c->a->fi, std::floor(l * 1e4 + 0.5) / 1e4, 1e-9) << "one undo step a drag";

  // A double click on the wave adds a marker; a right click on it removes it (two left: none).
  frames();
  auto [dx, dy] = onCanvas(64 + 2 * ppb, g.mid);
  down(dx, dy);
  up();
  down(dx, dy);
  up();
  ASSERT_TRUE(aclip::warped(*c));
  EXPECT_EQ(c->a->warp.size(), 3u);
  auto [mx, my] = onCanvas(std::floor(64 + c->a->warp[1].b * ppb + 0.5), g.mid);
  down(mx, my, 2);
  up(2);
  EXPECT_EQ(c->a->warp.size(), 2u);
  // The end marker lies past the canvas's right edge here; the first one sits inside the
  // fade-in, where a marker goes before the fade's zone.
  auto [ex, ey] = onCanvas(std::floor(64 + c->a->warp[0].b * ppb + 0.5), g.mid);
  down(ex, ey, 2);
  up(2);
  EXPECT_FALSE(aclip::warped(*c));

  // A right click in the fade-in opens its shape menu; choosing "slow" sets the shape.
  auto [fx, fy] = onCanvas(64 + 0.5 * ppb, g.mid);
  down(fx, fy, 2);
  up(2);
  ASSERT_TRUE(shell::mainMenu && shell::mainMenu->open);
  EXPECT_EQ(shell::mainMenu->items[0].label, "fade in");
  int lin = rowOf(*shell::mainMenu, "linear");
  ASSERT_GE(lin, 0);
  EXPECT_EQ(shell::mainMenu->items[size_t(lin)].right, "on");
  clickRow(*shell::mainMenu, "slow");
  EXPECT_EQ(c->a->fic, 2);
}

namespace {

// The frequency of a steady tone over [a, b) from its interpolated upward zero crossings.
double toneHz(const std::vector<double>& x, double rate, double a, double b) {
  double first = -1, last = -1;
  int n = 0;
  for (size_t k = size_t(a * rate); k + 1 < x.size() && k < size_t(b * rate); k++)
    if (x[k] < 0 && x[k + 1] >= 0) {
      const double t = double(k) + x[k] / (x[k] - x[k + 1]);
      if (first < 0) first = t;
      last = t;
      n++;
    }
  return n > 1 ? (n - 1) * rate / (last - first) : 0;
}

}  // namespace

// A 440 Hz clip of two seconds fitted to one bar and stretched, played at 150 bpm: the export
// waits for the stretch and then holds the tone at its own pitch for the bar's 1.6 s.
TEST_F(AclipWired, AStretchedClipExportsAtTheSongTempoKeepingItsPitch) {
  for (const base::SeamBase* s : std::initializer_list<const base::SeamBase*>{
           &song::hooks.stretchReady, &song::hooks.stretchWarm, &song::projHooks.stretchWarm, &exporter::hooks.exportWait})
    EXPECT_TRUE(s->filled()) << s->nm;
  // The boot reopens a project an earlier case saved and loaded: this song is ours alone.
  song::clearProject();
  aclip::renderReset();
  int i = audioChannel();
  song::TrackP t = tracks[size_t(i)];
  song::ClipP c = t->slots[0];
  for (size_t k = 0; k < c->audio->Ch[0].size(); k++) c->audio->Ch[0][k] = float(0.5 * std::sin(k * 2 * M_PI * 440 / 48000));
  c->a = std::make_shared<song::AudioEdit>();
  c->a->fit = c->a->st = true;
  t->slots[1].reset();
  song::places.resize(tracks.size());
  song::places[size_t(i)] = {std::make_shared<song::Placement>()};
  song::bpm = song::baseBpm = 150;

  std::string dir = std::filesystem::temp_directory_path().string() + "/aclip-export-" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  exporter::hooks.folder.replace([dir] { return dir; });
  auto& ex = exporter::ex;
  ex.what = "mix", ex.fmt = "wav", ex.bits = 24, ex.range = "custom", ex.from = ex.to = 0, ex.tail = 0.5;
  // The render is held on its task, so the export must wait for it.
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  aclip::st.renderHold = [&] {
    std::unique_lock l(m);
    cv.wait(l, [&] { return open; });
  };
  exporter::runExport();
  EXPECT_TRUE(media::exporting);
  EXPECT_EQ(ex.status, "preparing audio");
  EXPECT_FALSE(exporter::ex.pump) << "nothing renders before the stretch is in";
  ui::fixedNow += 100;
  ui::runTimers();
  EXPECT_FALSE(exporter::ex.pump);
  {
    std::lock_guard l(m);
    open = true;
    cv.notify_all();
  }
  ASSERT_TRUE(drainUntil([] { return !aclip::renderBusy(); }));
  aclip::st.renderHold = nullptr;
  finishExport();
  ASSERT_FALSE(media::exporting);
  ASSERT_EQ(ex.files.size(), 1u) << ex.status;
  double rate = 0;
  auto x = wavLeft(dir + "/" + ex.files[0].name, rate);
  ASSERT_EQ(rate, 48000);
  ASSERT_GT(x.size(), size_t(1.7 * rate));
  size_t on = 0, off = 0;
  for (size_t k = 0; k < x.size(); k++)
    if (std::fabs(x[k]) > 0.05) {
      if (!on) on = k;
      off = k;
    }
  EXPECT_NEAR(double(on) / rate, 0, 0.02);
  EXPECT_NEAR(double(off) / rate, 1.6, 0.01);
  const double hz = toneHz(x, rate, 0.1, 1.5);
  EXPECT_NEAR(1200 * std::log2(hz / 440), 0, 5) << hz << " Hz";
  // The tone fills the bar and stops with it.
  double late = 0, inBar = 0;
  for (size_t k = size_t(1.4 * rate); k < size_t(1.55 * rate); k++) inBar = std::max(inBar, std::fabs(x[k]));
  for (size_t k = size_t(1.65 * rate); k < size_t(1.75 * rate) && k < x.size(); k++) late = std::max(late, std::fabs(x[k]));
  EXPECT_GT(inBar, 0.1);
  EXPECT_LT(late, 0.01);
  exporter::hooks.folder.clear();
  std::filesystem::remove_all(dir);
  song::bpm = song::baseBpm = 120;
}

// A cancelled wait starts no export.
TEST_F(AclipWired, ACancelledWaitExportsNothing) {
  song::clearProject();
  aclip::renderReset();
  int i = audioChannel();
  song::ClipP c = tracks[size_t(i)]->slots[0];
  c->a = std::make_shared<song::AudioEdit>();
  c->a->st = true, c->a->semi = 3;
  song::places.resize(tracks.size());
  song::places[size_t(i)] = {std::make_shared<song::Placement>()};
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  aclip::st.renderHold = [&] {
    std::unique_lock l(m);
    cv.wait(l, [&] { return open; });
  };
  exporter::ex.range = "custom", exporter::ex.from = exporter::ex.to = 0;
  exporter::runExport();
  ASSERT_TRUE(media::exporting);
  exporter::ex.cancel = true;
  {
    std::lock_guard l(m);
    open = true;
    cv.notify_all();
  }
  ASSERT_TRUE(drainUntil([] { return !aclip::renderBusy(); }));
  aclip::st.renderHold = nullptr;
  ui::fixedNow += 100;
  ui::runTimers();
  EXPECT_FALSE(media::exporting);
  EXPECT_FALSE(exporter::ex.pump);
}

// The clip menu's "convert to midi" rows and the editor's conversion menu, through the wiring:
// a clip of four notes becomes a melody channel right after its own.
TEST_F(AclipWired, AClipConvertsToMelodyFromItsMenus) {
  EXPECT_TRUE(views::hooks.toMidiItems.filled());
  EXPECT_TRUE(aclip::hooks.toMidiMenu.filled());
  song::clearProject();
  int i = audioChannel();
  song::ClipP c = tracks[size_t(i)]->slots[0];
  auto& x = c->audio->Ch[0];
  std::fill(x.begin(), x.end(), 0.f);
  for (int k = 0; k < 4; k++)
    for (int j = 0; j < int(0.4 * 48000); j++) {
      const double u = j / 48000.0, hz = 440 * std::pow(2.0, (60 + 2 * k - 69) / 12.0);
      x[size_t(int((0.05 + 0.5 * k) * 48000) + j)] =
          float(0.3 * std::min({1.0, u / 0.01, (0.4 - u) / 0.03}) * std::sin(2 * M_PI * hz * u));
    }
  views::clipMenu(i, 0, 100, 100);
  ASSERT_EQ(shell::subMenus.count("tomidi"), 1u);
  auto sub = shell::subMenus["tomidi"];
  ASSERT_EQ(sub.size(), 4u);
  EXPECT_EQ(sub[1].label, "melody, exact pitch");
  shell::closeSub();
  if (shell::mainMenu) shell::mainMenu->open = false;
  const size_t before = tracks.size();
  ASSERT_TRUE(sub[0].run);
  sub[0].run();
  // The channel's header and strip say so while the conversion runs, and only of that channel.
  ASSERT_TRUE(views::hooks.frzLabel.filled());
  EXPECT_EQ(views::hooks.frzLabel(*tracks[size_t(i)]), "to midi");
  if (i > 0) {
    EXPECT_EQ(views::hooks.frzLabel(*tracks[0]), "");
  }
  ASSERT_TRUE(drainUntil([] { return !aclip::toMidiBusy(); }));
  EXPECT_EQ(base::noticeText, "converted to midi: 4 notes");
  EXPECT_EQ(views::hooks.frzLabel(*tracks[size_t(i)]), "");
  ASSERT_EQ(tracks.size(), before + 1);
  song::ClipP k = tracks[size_t(i) + 1]->slots[0];
  ASSERT_TRUE(k);
  ASSERT_EQ(k->notes.size(), 4u);
  for (int n = 0; n < 4; n++) EXPECT_EQ(k->notes[size_t(n)].n, 60 + 2 * n);
  EXPECT_EQ(tracks[size_t(i) + 1]->name, "melody");

  // The editor's menu: its header, the four rows, the stem row.
  aclip::hooks.toMidiMenu(i, 0, 200, 200);
  ASSERT_TRUE(shell::mainMenu && shell::mainMenu->open);
  std::vector<std::string> labels;
  for (auto& it : shell::mainMenu->items)
    if (!it.sep) labels.push_back(it.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"convert to midi", "melody", "melody, exact pitch", "drums", "harmony",
                                              "split into stems"}));
}

// A loop of hits played off the grid (±15 ms), warped with a marker 5 ms before each hit on its
// beat: in the song at 120 bpm the hits come exactly a beat apart.
TEST_F(AclipWired, AWarpedLoopPlaysItsHitsOnTheBeat) {
  song::clearProject();
  aclip::renderReset();
  int i = audioChannel();
  song::TrackP t = tracks[size_t(i)];
  song::ClipP c = t->slots[0];
  t->slots[1].reset();
  const double R = 48000;
  c->audio = wa::CreateBuffer(1, int(R * 2.4), R);
  const double jitter[4] = {0.0, 0.015, -0.015, 0.008};
  std::vector<double> at;
  uint32_t seed = 3;
  for (int k = 0; k < 4; k++) {
    at.push_back(0.1 + 0.55 * k + jitter[k]);
    const int64_t s = std::llround(at.back() * R);
    for (int j = 0; j < int(0.1 * R); j++) {
      seed = seed * 1664525u + 1013904223u;
      c->audio->Ch[0][size_t(s + j)] = float(0.8 * (double(seed >> 8) / double(1 << 24) * 2 - 1) * std::exp(-j / (0.01 * R)));
    }
  }
  c->a = std::make_shared<song::AudioEdit>();
  c->a->wm = 1;
  for (int k = 0; k < 4; k++) c->a->warp.push_back({at[size_t(k)] - 0.005, double(k)});
  c->a->warp.push_back({2.3, 4});
  song::places.resize(tracks.size());
  song::places[size_t(i)] = {std::make_shared<song::Placement>()};
  song::bpm = song::baseBpm = 120;
  std::string dir = std::filesystem::temp_directory_path().string() + "/aclip-warp-" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  exporter::hooks.folder.replace([dir] { return dir; });
  auto& ex = exporter::ex;
  ex.what = "mix", ex.fmt = "wav", ex.bits = 24, ex.range = "custom", ex.from = ex.to = 0, ex.tail = 0.2;
  exporter::runExport();
  ASSERT_TRUE(drainUntil([] { return !aclip::renderBusy(); }));
  finishExport();
  ASSERT_EQ(ex.files.size(), 1u) << ex.status;
  double rate = 0;
  auto x = wavLeft(dir + "/" + ex.files[0].name, rate);
  ASSERT_EQ(rate, R);
  // Each beat's hit: the first frame at a quarter of the peak near that beat.
  std::vector<double> on;
  for (int k = 0; k < 4; k++) {
    const size_t a = size_t(std::max(0.0, (0.5 * k - 0.05) * R)), z = std::min(x.size(), size_t((0.5 * k + 0.2) * R));
    double peak = 0;
    for (size_t j = a; j < z; j++) peak = std::max(peak, std::fabs(x[j]));
    ASSERT_GT(peak, 0.01) << "hit " << k;
    for (size_t j = a; j < z; j++)
      if (std::fabs(x[j]) > 0.25 * peak) {
        on.push_back(double(j) / R);
        break;
      }
  }
  ASSERT_EQ(on.size(), 4u);
  // The export's first milliseconds are its own business; the later hits land a beat apart.
  EXPECT_NEAR(on[0], 0.005, 0.015);
  for (int k = 2; k < 4; k++) EXPECT_NEAR(on[size_t(k)] - on[1], 0.5 * (k - 1), 0.001) << "hit " << k;
  exporter::hooks.folder.clear();
  std::filesystem::remove_all(dir);
}

// A quiet clip on the first beat exports at its full level from its first milliseconds: the
// master bus compressor, fresh at the start, reduces nothing of it, and its look-ahead delays
// nothing: the mix file starts with the song, as the stems do.
TEST_F(AclipWired, AClipExportsAtFullLevelFromItsStart) {
  song::clearProject();
  aclip::renderReset();
  int i = audioChannel();
  song::TrackP t = tracks[size_t(i)];
  song::ClipP c = t->slots[0];
  for (size_t k = 0; k < c->audio->Ch[0].size(); k++) c->audio->Ch[0][k] = float(0.1 * std::sin(k * 2 * M_PI * 2000 / 48000));
  c->a = std::make_shared<song::AudioEdit>();
  t->slots[1].reset();
  song::places.resize(tracks.size());
  song::places[size_t(i)] = {std::make_shared<song::Placement>()};
  std::string dir = std::filesystem::temp_directory_path().string() + "/aclip-onset-" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  exporter::hooks.folder.replace([dir] { return dir; });
  auto& ex = exporter::ex;
  ex.what = "mix", ex.fmt = "wav", ex.bits = 24, ex.range = "custom", ex.from = ex.to = 0, ex.tail = 0.5;
  exporter::runExport();
  ASSERT_TRUE(drainUntil([] { return !aclip::renderBusy(); }));
  finishExport();
  ASSERT_EQ(ex.files.size(), 1u) << ex.status;
  double rate = 0;
  auto x = wavLeft(dir + "/" + ex.files[0].name, rate);
  exporter::hooks.folder.clear();
  std::filesystem::remove_all(dir);
  ASSERT_EQ(rate, 48000);
  ASSERT_GT(x.size(), size_t(rate));
  auto peak = [&](double a, double b) {
    double m = 0;
    for (size_t k = size_t(a * rate); k < size_t(b * rate); k++) m = std::max(m, std::fabs(x[k]));
    return m;
  };
  const double steady = peak(0.5, 1.0);
  ASSERT_GT(steady, 0.01);
  size_t on = 0;
  while (on < x.size() && std::fabs(x[on]) < 0.02 * steady) on++;
  EXPECT_NEAR(double(on) / rate, 0, 0.0005) << "the clip sounds " << 1000 * double(on) / rate << " ms in";
  // Past the 3 ms fade that keeps a start from clicking, every millisecond at full level.
  for (double a = 0.004; a < 0.1; a += 0.001) EXPECT_GE(peak(a, a + 0.001), 0.97 * steady) << 1000 * a << " ms";
}

// The booted clip page in a palette of distinct colours: the editor's canvas shows the markers'
// handles and lines, the fade handles, a hovered marker lit, and the wave in its analysed colours.
TEST_F(AclipWired, TheBootedEditorPaintsItsMarksInTheirColours) {
  int i = audioChannel();
  song::ClipP c = openAudioClip(*this, i, 4);
  c->a = std::make_shared<song::AudioEdit>();
  c->a->fi = 0.5, c->a->fo = 0.5;
  c->a->warp = {{0, 0}, {2, 4}, {4, 8}};
  for (int k = 0; k < 600 && !aclip::waveColors(c->audio); k++) frames(1);
  ASSERT_TRUE(aclip::waveColors(c->audio));
  ui::pal[0] = "#ff2020";
  ui::pal[1] = "#20ffff";
  ui::pal[6] = "#ffff20";
  auto pixel = [&](double x, double y) {
    frames(2);
    auto [wx, wy] = onCanvas(x, y);
    plat::Image* s = plat::headless::screen();
    std::vector<uint8_t> px(size_t(s->width()) * size_t(s->height()) * 4);
    s->readPixels(px.data());
    const uint8_t* p = px.data() + (size_t(wy) * size_t(s->width()) + size_t(wx)) * 4;
    char hex[8];
    std::snprintf(hex, sizeof hex, "#%02x%02x%02x", p[0], p[1], p[2]);
    return std::string(hex);
  };
  const aclip::audGeom g = aclip::audGeomNow(c.get());
  const double mx = std::floor(64 + 4 * g.step * 4 + 0.5);
  auto [fi, fo] = aclip::audFadeX(*c, g);
  struct Case {
    const char* what;
    double x, y;
    std::string want;
  } cases[] = {
      {"marker handle", mx - 3, 27, "#ff2020"},
      {"marker line", mx, g.mid + g.half * 0.6, "#ff2020"},
      {"fade-in handle", std::floor(0.5 + fi), g.top, "#20ffff"},
      {"fade-out handle", std::floor(0.5 + fo), g.top, "#20ffff"},
  };
  for (auto& k : cases) EXPECT_EQ(pixel(k.x, k.y), k.want) << k.what;
  // The wave at its middle line, where every column is painted, in the analysis colour of its
  // place in the file.
  const double col = std::floor(64 + 4 * g.step * 3) + 5;
  const double t = (col - 64) / (g.steps * g.step) * 4;
  EXPECT_EQ(pixel(col, g.mid), aclip::waveColorAt(c->audio, "", t / 4));
  // Hovered, the middle marker's handle is lit.
  auto [hx, hy] = onCanvas(mx, g.mid);
  ui::ui.pointerMove(hx, hy);
  EXPECT_EQ(pixel(mx - 3, 27), "#ffff20");
}

// The loop the musician meets: 4.00 s of eight hits a beat apart at 120 bpm, its first hit on its
// first frame, in a song at 140 bpm. "fit", then "auto warp" from the warp menu: eight markers on
// eight hits, the clip two bars long; exported, the hits come a beat of the song apart, eight of
// them, no gap in the second bar; the editor paints the wave over the whole clip.
TEST_F(AclipWired, AutoWarpKeepsEveryBeatOfALoop) {
  song::clearProject();
  aclip::renderReset();
  int i = audioChannel();
  song::TrackP t = tracks[size_t(i)];
  t->slots[1].reset();
  const double R = 48000;
  song::ClipP c = openAudioClip(*this, i, 4);
  std::fill(c->audio->Ch[0].begin(), c->audio->Ch[0].end(), 0.f);
  uint32_t seed = 5;
  for (int k = 0; k < 8; k++)
    for (int j = 0; j < int(0.1 * R); j++) {
      seed = seed * 1664525u + 1013904223u;
      c->audio->Ch[0][size_t(k * 0.5 * R) + size_t(j)] =
          float(0.8 * (double(seed >> 8) / double(1 << 24) * 2 - 1) * std::exp(-j / (0.01 * R)));
    }
  c->peaks = song::peaksOf(*c->audio);
  song::bpm = song::baseBpm = 140;
  frames();
  ui::ui.layoutDone();
  ui::Btn* fit = shell::pg.fitBtn.get();
  ASSERT_TRUE(fit && fit->Shown());
  down(fit->ax + 4, fit->ay + 4);
  up();
  frames();
  ASSERT_TRUE(c->a && c->a->fit);
  ui::Btn* warp = aclip::toolBtn("warp");
  ui::ui.layoutDone();
  down(warp->ax + 4, warp->ay + 4);
  up();
  ASSERT_TRUE(shell::mainMenu->open);
  clickRow(*shell::mainMenu, "auto warp");
  frames();
  ASSERT_TRUE(aclip::warped(*c));
  const auto& w = c->a->warp;
  ASSERT_EQ(w.size(), 9u) << "a marker on each of the eight hits and one at the end";
  for (int k = 0; k < 8; k++) {
    EXPECT_NEAR(w[size_t(k)].s, 0.5 * k, 512 / R) << k;
    EXPECT_EQ(w[size_t(k)].b, k);
  }
  EXPECT_EQ(c->q, 8);
  // The wave over the whole clip: two bars at the song's tempo.
  const double secs = c->q * 60 / 140;
  for (double s = 0; s < secs - 0.01; s += 0.05) EXPECT_GE(aclip::aPeak(*c, s), 0) << s;

  song::places.resize(tracks.size());
  song::places[size_t(i)] = {std::make_shared<song::Placement>()};
  std::string dir = std::filesystem::temp_directory_path().string() + "/aclip-auto-" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  exporter::hooks.folder.replace([dir] { return dir; });
  auto& ex = exporter::ex;
  ex.what = "mix", ex.fmt = "wav", ex.bits = 24, ex.range = "custom", ex.from = 0, ex.to = 1, ex.tail = 0;
  exporter::runExport();
  ASSERT_TRUE(drainUntil([] { return !aclip::renderBusy(); }));
  finishExport();
  ASSERT_EQ(ex.files.size(), 1u) << ex.status;
  double rate = 0;
  auto x = wavLeft(dir + "/" + ex.files[0].name, rate);
  exporter::hooks.folder.clear();
  std::filesystem::remove_all(dir);
  ASSERT_EQ(rate, R);
  // Each beat of the two bars has its hit near it.
  const double beat = 60.0 / 140;
  for (int k = 0; k < 8; k++) {
    const size_t a = size_t(std::max(0.0, (beat * k - 0.03) * R)), z = std::min(x.size(), size_t((beat * k + 0.05) * R));
    double peak = 0;
    for (size_t j = a; j < z; j++) peak = std::max(peak, std::fabs(x[j]));
    EXPECT_GT(peak, 0.05) << "no hit on beat " << k + 1;
  }
}

namespace {

// The mix of the song from its start, exported as a wave file: its left channel at `rate`.
std::vector<double> exportedMix(const char* tag, double& rate) {
  std::string dir = std::filesystem::temp_directory_path().string() + "/aclip-" + tag + "-" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  exporter::hooks.folder.replace([dir] { return dir; });
  auto& ex = exporter::ex;
  ex.what = "mix", ex.fmt = "wav", ex.bits = 24, ex.range = "custom", ex.from = ex.to = 0, ex.tail = 0.5;
  exporter::runExport();
  drainUntil([] { return !aclip::renderBusy(); });
  finishExport();
  std::vector<double> x;
  if (ex.files.size() == 1) x = wavLeft(dir + "/" + ex.files[0].name, rate);
  exporter::hooks.folder.clear();
  std::filesystem::remove_all(dir);
  return x;
}

// The level of the partial at hz over [a, b) s, through a Hann window.
double partial(const std::vector<double>& x, double rate, double hz, double a, double b) {
  const size_t k0 = size_t(a * rate), k1 = std::min(x.size(), size_t(b * rate));
  double re = 0, im = 0;
  for (size_t k = k0; k < k1; k++) {
    const double w = 0.5 - 0.5 * std::cos(2 * M_PI * double(k - k0) / double(k1 - k0));
    re += w * x[k] * std::cos(2 * M_PI * hz * double(k) / rate);
    im += w * x[k] * std::sin(2 * M_PI * hz * double(k) / rate);
  }
  return std::hypot(re, im) / double(k1 - k0);
}

using testdrums::seed;
// Faded out over its last 20 ms: a sound cut off clicks, and a click is a hit of its own.
void drum(std::vector<float>& x, double R, double t, int k, double amp) {
  testdrums::drum(x, R, t, k, amp, 0.02);
}

}  // namespace

// A voice-like clip (a 100 Hz pulse train through a resonance at 1 kHz) raised a fifth in the
// complex stretch mode, exported: with "formants" on the resonance stays at 1 kHz, so of the raised
// voice's partials the one next to 1 kHz stays loud and the one next to 1.5 kHz quiet; with it
// off the resonance goes up with the pitch, and the two change places.
TEST_F(AclipWired, KeptFormantsStayPutInARaisedClip) {
  const double p = std::pow(2.0, 7 / 12.0), f0 = 100 * p;
  for (bool fk : {true, false}) {
    SCOPED_TRACE(fk ? "formants kept" : "formants moved");
    song::clearProject();
    aclip::renderReset();
    int i = audioChannel();
    song::TrackP t = tracks[size_t(i)];
    song::ClipP c = t->slots[0];
    const double rr = 0.99, th = 2 * M_PI * 1000 / 48000;
    double y1 = 0, y2 = 0;
    auto& a = c->audio->Ch[0];
    for (size_t j = 0; j < a.size(); j++) {
      const double y = (j % 480 == 0 ? 1.0 : 0.0) + 2 * rr * std::cos(th) * y1 - rr * rr * y2;
      y2 = y1, y1 = y;
      a[j] = float(0.05 * y);
    }
    c->a = std::make_shared<song::AudioEdit>();
    c->a->st = true, c->a->wm = 3, c->a->wfk = fk, c->a->semi = 7;
    t->slots[1].reset();
    song::places.resize(tracks.size());
    song::places[size_t(i)] = {std::make_shared<song::Placement>()};
    double rate = 0;
    auto x = exportedMix(fk ? "fk" : "nofk", rate);
    ASSERT_EQ(rate, 48000);
    ASSERT_GT(x.size(), size_t(1.6 * rate));
    // The raised voice: its seventh partial lies by 1 kHz, its tenth by 1.5 kHz.
    const double near1k = partial(x, rate, 7 * f0, 0.3, 1.5), near15 = partial(x, rate, 10 * f0, 0.3, 1.5);
    ASSERT_GT(near1k + near15, 1e-4) << "the clip is silent";
    if (fk) {
      EXPECT_GT(near1k, 2 * near15) << near1k << " " << near15;
    } else {
      EXPECT_GT(near15, 2 * near1k) << near1k << " " << near15;
    }
  }
}

// The clip menu's "drums" and "harmony" rows through the wiring: a kick, a snare and a hat become
// the drum synth's kick, snare and hat notes on a "drums" channel; a held chord of C, E and G
// becomes those three notes on a "harmony" channel of the chord synth.
TEST_F(AclipWired, AClipConvertsToDrumsAndHarmonyFromItsMenu) {
  struct Case {
    const char* row;
    std::function<void(std::vector<float>&)> play;
    const char* name;
    const char* dev;
    std::vector<std::pair<double, int>> want;  // start in seconds, note
  } cases[] = {
      {"drums",
       [](std::vector<float>& x) {
         seed = 3;
         drum(x, 48000, 0.2, 0, 0.8);
         drum(x, 48000, 0.7, 1, 0.6);
         drum(x, 48000, 1.2, 2, 0.4);
       },
       "drums", "di-8", {{0.2, 0}, {0.7, 1}, {1.2, 3}}},
      {"harmony",
       [](std::vector<float>& x) {
         for (double n : {60.0, 64.0, 67.0}) {
           const double hz = 440 * std::pow(2.0, (n - 69) / 12);
           for (int j = 0; j < int(1.5 * 48000); j++) {
             const double u = j / 48000.0, env = std::min({1.0, u / 0.01, (1.5 - u) / 0.03});
             double v = 0;
             for (int h = 1; h <= 4; h++) v += std::sin(2 * M_PI * hz * h * u) / h;
             x[size_t(int(0.1 * 48000) + j)] += float(0.15 * env * v);
           }
         }
       },
       "harmony", "ro-6", {{0.1, 60}, {0.1, 64}, {0.1, 67}}},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.row);
    song::clearProject();
    int i = audioChannel();
    song::ClipP c = tracks[size_t(i)]->slots[0];
    auto& x = c->audio->Ch[0];
    std::fill(x.begin(), x.end(), 0.f);
    k.play(x);
    views::clipMenu(i, 0, 100, 100);
    ASSERT_EQ(shell::subMenus.count("tomidi"), 1u);
    auto sub = shell::subMenus["tomidi"];
    shell::closeSub();
    if (shell::mainMenu) shell::mainMenu->open = false;
    auto row = std::find_if(sub.begin(), sub.end(), [&](const auto& m) { return m.label == k.row; });
    ASSERT_TRUE(row != sub.end() && row->run);
    const size_t before = tracks.size();
    row->run();
    ASSERT_TRUE(drainUntil([] { return !aclip::toMidiBusy(); }));
    EXPECT_EQ(base::noticeText, "converted to midi: " + std::to_string(k.want.size()) + " notes");
    ASSERT_EQ(tracks.size(), before + 1);
    const song::TrackP& n = tracks[size_t(i) + 1];
    EXPECT_EQ(n->name, k.name);
    EXPECT_EQ(n->dev, k.dev);
    ASSERT_TRUE(n->slots.size() >= 1 && n->slots[0]);
    std::vector<std::pair<double, int>> got;
    for (auto& m : n->slots[0]->notes) got.push_back({m.t, int(std::lround(m.n))});
    std::sort(got.begin(), got.end(), [](auto& a, auto& b) { return a.second < b.second; });
    std::string seen;
    for (auto& [b, m] : got) seen += " " + std::to_string(m) + "@" + std::to_string(b);
    ASSERT_EQ(got.size(), k.want.size()) << seen;
    for (size_t q = 0; q < got.size(); q++) {
      EXPECT_EQ(got[q].second, k.want[q].second);
      // The clip plays at its own rate: a second of it is bpm / 60 beats.
      EXPECT_NEAR(got[q].first, k.want[q].first * song::safeBpm() / 60, 0.05) << "note " << got[q].second;
    }
  }
}
